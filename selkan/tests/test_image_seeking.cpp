// The image-seeking function: the choice of vectors per set and of M, the figure over
// the lowest ratios, and the map reads.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "selkan/image_seeking.hpp"
#include "selkan/vector_sets.hpp"

namespace selkan {
namespace {

// A store with the given set sizes; vector i of a set has weight W2 = 1 + (i * 7 % 11)
// so that the ranking by weight differs from the file order.
VectorStore store_of(const std::vector<int>& sizes) {
    VectorStore s;
    int total = 0;
    for (int n : sizes) {
        for (int i = 0; i < n; ++i) {
            PatVector v;
            v.w = 1.0;
            v.w2 = 1.0 + (i * 7 % 11);
            v.x = {0.01 * i, 0.0, 0.0};
            s.v.push_back(v);
        }
        total += n;
        s.end.push_back(total);
    }
    return s;
}

// Set sizes -> vectors kept per set and M (with L1 = 24, L2 = 48, CAP = 960 / NVSET):
// four sets of 30: every set keeps 30, M = min(200, INT(0.3 x 30)) = 9;
// 500 and 700: both over L2, each keeps its 100 heaviest, M = 30;
// 10 and 3: NMIN2 = 3, M = 0 -> 3 -> at most NMIN2 - 2 = 1;
// 48 sets of 30: CAP = 20 lowers L2 to 20 and L1 to 19; every set over L2 keeps
// MAXNVS = min(30, CAP) = 20; M = 6;
// 60 and 20 (not every set over L2): MINVCS = L1 = 24 caps the larger set, M = 6.
TEST(ImageSeeking, SelectionAndMTable) {
    struct Case {
        std::vector<int> sizes;
        std::vector<int> kept;
        int m;
        int l1;
        int l2;
    };
    const std::vector<Case> cases{
        {{30, 30, 30, 30}, {30, 30, 30, 30}, 9, 24, 48},
        {{500, 700}, {100, 100}, 30, 24, 48},
        {{10, 3}, {10, 3}, 1, 24, 48},
        {std::vector<int>(48, 30), std::vector<int>(48, 20), 6, 19, 20},
        {{60, 20}, {24, 20}, 6, 24, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sizes));
        const VectorStore store = store_of(c.sizes);
        SetLimits limits;
        Selection sel;
        int m = M_START;
        const int nvset = static_cast<int>(c.sizes.size());
        selvec(store, nvset, limits, sel, m);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(limits.l1, c.l1);
        EXPECT_EQ(limits.l2, c.l2);
        ASSERT_EQ(sel.set_end.size(), c.kept.size());
        for (int n = 1; n <= nvset; ++n) {
            const int from = n == 1 ? 0 : sel.set_end[n - 2];
            EXPECT_EQ(sel.set_end[n - 1] - from, c.kept[n - 1]) << "set " << n;
            // Each set's part is its heaviest vectors in falling W2, the earlier of equal weights first.
            for (int i = from + 1; i < sel.set_end[n - 1]; ++i) {
                const PatVector& a = store.v[sel.index[i - 1]];
                const PatVector& b = store.v[sel.index[i]];
                EXPECT_TRUE(a.w2 > b.w2 || (a.w2 == b.w2 && sel.index[i - 1] < sel.index[i]));
                EXPECT_GE(sel.index[i], store.first(n));
                EXPECT_LT(sel.index[i], store.last(n));
            }
        }
    }
}

// M carries from selection to selection: after the 10/3 sets (M = 1) the 500/700 sets
// give min(1, 30) = 1, raised to the floor of 3, not the 30 of a fresh run.
TEST(ImageSeeking, MCarriesOverBetweenSelections) {
    SetLimits limits;
    Selection sel;
    int m = M_START;
    selvec(store_of({10, 3}), 2, limits, sel, m);
    EXPECT_EQ(m, 1);
    selvec(store_of({500, 700}), 2, limits, sel, m);
    EXPECT_EQ(m, 3);
}

// isf: the mall lowest ratios P/W, ties in list order. Ratios 2, 0.5, 1, 0.5, 3
// (P, W given): the three lowest are vectors 2, 4, 3: (1 + 2 + 3) / (2 + 4 + 3) = 6 / 9.
TEST(ImageSeeking, FigureOverTheLowestRatios) {
    std::vector<Selected> v(5);
    const double p[] = {4, 1, 3, 2, 9};
    const double w[] = {2, 2, 3, 4, 3};
    for (int i = 0; i < 5; ++i) {
        v[i].p = p[i];
        v[i].w = w[i];
        v[i].pw = p[i] / w[i];
    }
    EXPECT_NEAR(isf(3, v), 6.0 / 9.0, 1e-12);
    EXPECT_NEAR(isf(1, v), 1.0 / 2.0, 1e-12);
    EXPECT_NEAR(isf(99, v), 19.0 / 14.0, 1e-12);  // more than there are: all of them
    EXPECT_EQ(isf(0, v), 0.0);
    EXPECT_EQ(isf(3, {}), 0.0);
}

// calisf reads the map at every selected vector and takes min(NVSET M, 200) of the
// lowest ratios over all sets together: with the map P = 100 x, four vectors of
// weight 1 at x = 0.1, 0.4, 0.2, 0.3 and NVSET 2, M 1: the two lowest, (10 + 20) / 2.
TEST(ImageSeeking, CalisfReadsTheMapAtTheSelectedVectors) {
    std::vector<Selected> v(4);
    const double xs[] = {0.1, 0.4, 0.2, 0.3};
    for (int i = 0; i < 4; ++i) {
        v[i].x = {xs[i], 0.0, 0.0};
        v[i].w = 1.0;
    }
    const double f = calisf(v, 2, 1, [](const korx::Vec3& x) { return 100.0 * x[0]; });
    EXPECT_NEAR(f, 15.0, 1e-12);
    EXPECT_NEAR(v[1].p, 40.0, 1e-12);
    EXPECT_NEAR(v[1].pw, 40.0, 1e-12);
}

}  // namespace
}  // namespace selkan
