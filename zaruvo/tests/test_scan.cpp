// Rotation scan: the M values of a cycle, the default parameter sets, the minimum
// function of one orientation, and the ranking of a scan over a grid that holds the
// true orientation of a synthetic Patterson map (P 21/c and P 21 21 21).
#include <gtest/gtest.h>

#include <algorithm>

#include "context_fixture.hpp"
#include "job_fixture.hpp"
#include "zaruvo/input.hpp"
#include "zaruvo/patterson.hpp"
#include "zaruvo/scan.hpp"
#include "zaruvo/vectors.hpp"

namespace zaruvo::testing {
namespace {

struct MCase {
    const char* what;
    int nmin;
    std::array<int, 3> m;
    double fraction;
    std::array<int, 4> minx;
    int cycle;
    int nvs;
    std::array<int, 3> expected;
    bool reset;
};

// Expected values worked by hand from the rules (integer divisions).
const MCase M_CASES[] = {
    {"10 vectors, defaults: 10/4+1, 9/3+2+4/6, 9/2+2", 0, {}, -1, {}, 1, 10, {3, 5, 6}, false},
    {"3 vectors: M(3) dropped below 5", 0, {}, -1, {}, 1, 3, {1, 2, 0}, false},
    {"1 vector: M(2) dropped", 0, {}, -1, {}, 1, 1, {1, 0, 0}, false},
    {"20 vectors: M(2) the mean of 6 and 11", 0, {}, -1, {}, 1, 20, {6, 8, 11}, false},
    {"MIN 12 on 10 vectors: reset to 10", 1, {12, 0, 0}, -1, {}, 1, 10, {10, 0, 0}, true},
    {"MIN 0.3 on 10 vectors: INT(4.0)", 0, {}, 0.3, {}, 1, 10, {4, 0, 0}, false},
    {"MIN 2 3 4 5 in cycle 3", 0, {}, -1, {2, 3, 4, 5}, 3, 10, {4, 0, 0}, false},
    {"MIN 3 6 in cycle 1", 2, {3, 6, 0}, -1, {}, 1, 10, {3, 6, 0}, false},
};

TEST(ScanM, ValuesOfACycle) {
    FakePlatform platform;
    korx::Context ctx(platform);
    for (const MCase& c : M_CASES) {
        Scanda scan;
        scan.nmin = c.nmin;
        scan.m = c.m;
        scan.fraction = c.fraction;
        scan.minx = c.minx;
        choose_m(ctx, scan, c.cycle, c.nvs);
        EXPECT_EQ(scan.mm, c.expected) << c.what;
        int nm = 0;
        while (nm < 3 && c.expected[static_cast<std::size_t>(nm)] > 0) ++nm;
        EXPECT_EQ(scan.nm, nm) << c.what;
    }
}

TEST(ScanM, CardValuesScaledAfterTheFirstCycle) {
    // MIN 3 6 with 10 vectors: facm = 6 / (10/2) = 1.2; cycle 2: M(2) = NINT(0.5 x 1.2 x
    // 10 + 1) = 7, M(1) = NINT(0.4 x 1.2 x 10 + 1) = 6 (limits 12 and 6 do not bite).
    FakePlatform platform;
    korx::Context ctx(platform);
    Scanda scan;
    scan.nmin = 2;
    scan.m = {3, 6, 0};
    choose_m(ctx, scan, 1, 10);
    EXPECT_DOUBLE_EQ(scan.facm, 1.2);
    choose_m(ctx, scan, 2, 10);
    EXPECT_EQ(scan.mm, (std::array<int, 3>{6, 7, 0}));
    // cycle 2 limits each to twice the card's value: MIN 1 2 on 30 vectors gives facm
    // 2/15, M(1) = NINT(0.4 x 2/15 x 30 + 1) = 3, cut to 2; M(2) = NINT(3) = 3 (limit 4)
    Scanda s2;
    s2.nmin = 2;
    s2.m = {1, 2, 0};
    choose_m(ctx, s2, 1, 30);
    choose_m(ctx, s2, 2, 30);
    EXPECT_EQ(s2.mm, (std::array<int, 3>{2, 3, 0}));
}

class ScanSets : public ZaruvoRoutine {};

TEST_F(ScanSets, DefaultSetsPerSymmetryCode) {
    // Orientations of the nine sets (A count x B count x C count), by hand: code 1 has two
    // B values per set and 7 in set 9: 2 x (1+6+6+6+12+12+24+24) + 36 x 7 = 434 lines.
    struct Case {
        int code;
        double crange;
        long long orientations;
        int c_count;
    };
    const Case cases[] = {{1, 360.0, 434LL * 36, 36}, {2, 360.0, 235LL * 36, 36}, {3, 360.0, 118LL * 36, 36},
                          {2, 60.0, 235LL * 6, 6}};
    for (const Case& c : cases) {
        ctx.systa(sw::PATSYM) = c.code;
        z->scan.crange = c.crange;
        z->vec.nv = 5;
        params(ctx, *z);
        ASSERT_EQ(z->scan.mpar, 9);
        long long n = 0;
        for (int i = 0; i < 9; ++i) {
            const ParamSet& s = z->scan.sets[static_cast<std::size_t>(i)];
            n += static_cast<long long>(s.count[0]) * s.count[1] * s.count[2];
            EXPECT_EQ(s.count[2], c.c_count);
        }
        EXPECT_EQ(n, c.orientations) << "code " << c.code;
    }
    // with two B values they are b0 and 180 - b0
    const ParamSet& s4 = z->scan.sets[3];
    EXPECT_DOUBLE_EQ(s4.start[1] + s4.incr[1], 180.0 - s4.start[1]);
    // a single accepted vector: one C value
    z->vec.nv = 1;
    params(ctx, *z);
    EXPECT_EQ(z->scan.sets[0].count[2], 1);
}

TEST(ScanIsf, MinimumFunctionOfOneOrientation) {
    // P/W = 40/36, 30/36, 50/72, 60/36: taken in the order 3, 2, 1, 4.
    // MIN(1) = INT(1800 x 50/72) = 1250, MIN(2) = INT(1800 x 80/108) = 1333,
    // MIN(4) = INT(1800 x 180/180) = 1800.
    Scanda scan;
    Vecdat vec;
    const double p[4] = {40, 30, 50, 60}, w[4] = {36, 36, 72, 36};
    vec.nvs = 4;
    for (int i = 0; i < 4; ++i) {
        vec.vs[static_cast<std::size_t>(i)].p = p[i];
        vec.vs[static_cast<std::size_t>(i)].w = w[i];
        vec.vs[static_cast<std::size_t>(i)].pw = p[i] / w[i];
    }
    scan.nm = 3;
    scan.mm = {1, 2, 4};
    isf(scan, vec, 7);
    EXPECT_EQ(scan.minf[7], (std::array<int, 3>{1250, 1333, 1800}));
    // the ratios are left as they were
    EXPECT_DOUBLE_EQ(vec.vs[2].pw, 50.0 / 72.0);
}

struct RankCase {
    const char* name;
    korx::Crystal (*crystal)();
    Orient truth;
    Vec3 centre;
    int nx, ny, nz;
    ParamSet grid;   // holds the true orientation as one of its points
};

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

const RankCase RANKS[] = {
    {"P21c", p21c, {35.0, 62.0, 117.0}, {0.21, 0.13, 0.32}, 36, 42, 44, {{5, 2, 7}, {10, 10, 10}, {18, 18, 36}}},
    {"P212121", p212121, {105.0, 142.0, 155.0}, {0.16, 0.27, 0.09}, 38, 44, 50, {{5, 2, 5}, {10, 10, 10}, {18, 18, 36}}},
};

class Rank : public ZaruvoJob, public ::testing::WithParamInterface<RankCase> {};

TEST_P(Rank, TrueOrientationRanksFirst) {
    // Every orientation of a 10-degree grid is scored with the trilinear read-out; the best
    // MIN(M) of the first M lies at the true orientation or a Patterson-equivalent one.
    const RankCase& rc = GetParam();
    const korx::Crystal c = rc.crystal();
    const Model m = toluene();
    make_job(c, m, rc.truth, rc.centre, rc.nx, rc.ny, rc.nz);
    korx::Context ctx(platform);
    korx::testing::number_units(ctx);
    korx::testing::name_run(ctx, "MONOS", "ZARUVO");
    auto z = std::make_unique<Zaruvo>();
    orvin(ctx, *z);
    orvec(ctx, *z);
    ordek(ctx, *z);
    select_vectors(ctx, *z, 20.0);
    choose_m(ctx, z->scan, 1, z->vec.nvs);
    z->map.set_mode(READOUT_TRILINEAR);
    z->scan.sets[0] = rc.grid;
    int best = -1;
    Orient best_at{};
    const ParamSet& g = rc.grid;
    scan_set(*z, 1, [&](int ia, int ib) {
        for (int ic = 0; ic < g.count[2]; ++ic) {
            if (z->scan.minf[static_cast<std::size_t>(ic)][0] > best) {
                best = z->scan.minf[static_cast<std::size_t>(ic)][0];
                best_at = {g.start[0] + ia * g.incr[0], g.start[1] + ib * g.incr[1], g.start[2] + ic * g.incr[2]};
            }
        }
    });
    const double err = orientation_error(c, m, zaruvo::matabc(best_at.a, best_at.b, best_at.c),
                                         zaruvo::matabc(rc.truth.a, rc.truth.b, rc.truth.c));
    EXPECT_LT(err, 0.5) << best_at.a << " " << best_at.b << " " << best_at.c;
}

std::string rank_name(const ::testing::TestParamInfo<RankCase>& p) { return p.param.name; }
INSTANTIATE_TEST_SUITE_P(Groups, Rank, ::testing::ValuesIn(RANKS), rank_name);

}  // namespace
}  // namespace zaruvo::testing
