// Vector sets of a positioned model: allowed pairs and the VMAX rule, operator
// differences and their equivalence table, the vectors and their overlap weights.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/job_setup.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "../../korx/tests/checks.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "selkan/tests/selkan_fixture.hpp"
#include "selkan/vector_sets.hpp"

namespace selkan {
namespace {

using korx::Vec3;
using namespace selkan::testing;

std::vector<Vec3> to_cartesian(const korx::Crystal& crys, const std::vector<Vec3>& frac) {
    std::vector<Vec3> out;
    for (const Vec3& f : frac) out.push_back(korx::matxv3(crys.a.matrix(korx::crysa::FRAC2C), f));
    return out;
}

// A compact cluster of n atoms on a 1.5 A cubic lattice (every pair within 10 A for n <= 125).
std::vector<Vec3> cluster(int n) {
    std::vector<Vec3> xc;
    for (int i = 0; static_cast<int>(xc.size()) < n; ++i) xc.push_back({1.5 * (i % 5), 1.5 * (i / 5 % 5), 1.5 * (i / 25)});
    return xc;
}

struct VmaxRun : ::testing::Test {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    VmaxRun() {
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, "TEST", "SELKAN");
        korx::testing::open_listings(ctx);
    }
};

// The pair budget NVALLM = 3600 / NVSET - NAT: VMAX is lowered until the allowed pairs
// fit it (then NVSET (pairs + NAT) vectors fit the 3600-vector store); only when not even
// the self vectors fit (NVALLM < 0) is the model bypassed. 86 and 90 atoms are no longer
// bypassed for having more than 3600 pairs.
TEST_F(VmaxRun, PairBudgetLowersVmaxOrBypassesTable) {
    struct Case {
        int nat;
        int nvset;
        int nvallm;       // 3600 / nvset - nat
        bool lowered;
        bool bypass;
    };
    const Case cases[] = {
        {3, 1, 3597, false, false},  {86, 1, 3514, true, false},  {90, 8, 360, true, false},
        {60, 48, 15, true, false},   {75, 48, 0, true, false},    {76, 48, -1, false, true},
        {213, 48, -138, false, true}, {40, 4, 860, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NAT " << c.nat << " NVSET " << c.nvset);
        const auto xc = cluster(c.nat);
        const int all_pairs = classify_pairs(xc, VMAX_START).nallowed;
        double vmax = VMAX_START;
        const PairList pairs = veclco(ctx, xc, c.nvset, vmax);
        if (c.bypass) {
            EXPECT_EQ(vmax, VMAX_BYPASS);
            continue;
        }
        EXPECT_LE(pairs.nallowed, c.nvallm);
        EXPECT_LE(c.nvset * (pairs.nallowed + c.nat), MAX_VECTORS);
        EXPECT_EQ(vmax < VMAX_START, c.lowered);
        if (!c.lowered) {
            EXPECT_EQ(pairs.nallowed, all_pairs);
        }
        // Every pair that stays allowed is at most VMAX long, and no pair within VMAX is left out.
        EXPECT_EQ(pairs.nallowed, classify_pairs(xc, vmax).nallowed);
    }
    korx::filclo(ctx, 7, korx::CloseKey::Keep);
    const auto lis1 = korx::testing::read_lines("test.lis1");
    EXPECT_TRUE(korx::testing::contains(lis1, " SELKAN is bypassed."));
}

// The lowered VMAX cuts just below the first pair that does not fit: with 90 atoms on
// a 1.5 A lattice and 360 pairs allowed, the 361st shortest pair is 2.12 A (the
// 1.5 A neighbours number 5*5*4 (x) ... counted here directly).
TEST_F(VmaxRun, LoweredVmaxIsJustBelowTheFirstPairThatDoesNotFit) {
    const auto xc = cluster(90);
    std::vector<double> d;
    for (std::size_t j = 0; j < xc.size(); ++j) {
        for (std::size_t k = j + 1; k < xc.size(); ++k) {
            const Vec3 v = frac_minus(xc[k], xc[j]);
            d.push_back(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        }
    }
    std::sort(d.begin(), d.end());
    double vmax = VMAX_START;
    veclco(ctx, xc, 8, vmax);
    EXPECT_NEAR(vmax, d[360] - VMAX_STEP, 1e-9);
}

// iarreq: equal, opposite, neither; an all-zero matrix counts as equal.
TEST(VectorSets, IarreqComparesIntegerWords) {
    const int a[3] = {1, 0, -2}, b[3] = {-1, 0, 2}, c[3] = {1, 0, 2}, z[3] = {0, 0, 0};
    EXPECT_EQ(iarreq(a, a, 3), 1);
    EXPECT_EQ(iarreq(a, b, 3), -1);
    EXPECT_EQ(iarreq(a, c, 3), 0);
    EXPECT_EQ(iarreq(z, z, 3), 1);
}

// P 21/c: D = I - in R with R = diag(-1, 1, -1): sets 1..4 are (1,+), (2,+), (1,-), (2,-):
// D1 = 0, D2 = diag(2,0,2), D3 = diag(2,2,2), D4 = diag(0,2,0). R D2 = -D2 gives the pair
// (2, -2); R D4 = D4 the pair (4, 2); D3 has no partner. By hand.
TEST(VectorSets, EquivalenceTableOfP21c) {
    const OperatorSets sets = scadir(p21c_crystal());
    ASSERT_EQ(sets.nvset, 4);
    EXPECT_EQ(sets.op, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(sets.sign, (std::vector<int>{1, 1, -1, -1}));
    EXPECT_EQ(sets.d[1], (korx::IMat3{2, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(sets.d[3], (korx::IMat3{0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(sets.eqt, (std::vector<int>{2, 2, -2, 0, 4, 4, 2, 0, 0}));
    EXPECT_TRUE(geqtvs(sets, 1, 1, -2));   // set 1 meets itself under every image
    EXPECT_TRUE(geqtvs(sets, 2, 2, 1));    // identity
    EXPECT_TRUE(geqtvs(sets, 2, 2, -2));
    EXPECT_FALSE(geqtvs(sets, 2, 2, 2));
    EXPECT_FALSE(geqtvs(sets, 3, 2, 1));
    EXPECT_FALSE(geqtvs(sets, 3, 3, -1));
    EXPECT_TRUE(geqtvs(sets, 4, 4, 2));
    EXPECT_FALSE(geqtvs(sets, 4, 2, 2));
    EXPECT_EQ(scadir(p1_crystal()).nvset, 1);
    EXPECT_EQ(scadir(p1_crystal()).eqt, (std::vector<int>{0}));
}

// Three atoms in P1: one set, the allowed pairs only (1-3 is 10.12 A long, beyond
// VMAX), no self vectors, W = Zj Zk, v = x_k - x_j.
TEST(VectorSets, P1ModelHasOnlyItsAllowedPairs) {
    const korx::Crystal crys = p1_crystal();
    const std::vector<Vec3> rf{{0.1, 0.1, 0.1}, {0.3, 0.1, 0.1}, {0.4, 0.1, 1.2}};
    const std::vector<int> iz{6, 8, 7};
    const auto pairs = classify_pairs(to_cartesian(crys, rf), VMAX_START);
    EXPECT_EQ(pairs.allowed, (std::vector<char>{1, 0, 1}));
    const OperatorSets sets = scadir(crys);
    VectorStore store;
    EXPECT_TRUE(veccal(crys, sets, rf, iz, pairs, store));
    ASSERT_EQ(store.v.size(), 2u);
    EXPECT_EQ(store.end, (std::vector<int>{2}));
    const Vec3 v12{0.2, 0.0, 0.0}, v23{0.1, 0.0, 1.1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(store.v[0].x[i], v12[i], 1e-12);
        EXPECT_NEAR(store.v[1].x[i], v23[i], 1e-12);
    }
    EXPECT_EQ(store.v[0].w, 48.0);
    EXPECT_EQ(store.v[1].w, 56.0);
}

// P 21/c, centric: four sets. Set 1 the pair within the model, sets 2-4 the pair and the
// self vectors (k = j, weight Z**2 halved and doubled for the centre). Atom 1 sits on
// the centre of symmetry at (1/2, 0, 1/2): its self vector of set 3, 2 x1 = (1, 0, 1),
// is a lattice point and is dropped. Expected vectors written out from x_k - in S_s x_j.
TEST(VectorSets, P21cSetsHoldPairsAndSelfVectors) {
    const korx::Crystal crys = p21c_crystal();
    const std::vector<Vec3> rf{{0.5, 0.0, 0.5}, {0.62, 0.13, 0.41}};
    const std::vector<int> iz{6, 8};
    const auto pairs = classify_pairs(to_cartesian(crys, rf), VMAX_START);
    const OperatorSets sets = scadir(crys);
    VectorStore store;
    veccal(crys, sets, rf, iz, pairs, store);
    auto s2 = [](const Vec3& x) { return Vec3{-x[0], x[1] + 0.5, -x[2] + 0.5}; };
    auto neg = [](const Vec3& x) { return Vec3{-x[0], -x[1], -x[2]}; };
    const Vec3& a = rf[0];
    const Vec3& b = rf[1];
    struct Expected {
        Vec3 v;
        double w;
        int j, k;
    };
    const std::vector<Expected> expected{
        {frac_minus(b, a), 96, 1, 2},                                                           // set 1
        {frac_minus(a, s2(a)), 36, 1, 1}, {frac_minus(b, s2(a)), 96, 1, 2}, {frac_minus(b, s2(b)), 64, 2, 2},  // set 2
        {frac_minus(b, neg(a)), 96, 1, 2}, {frac_minus(b, neg(b)), 64, 2, 2},                   // set 3
        {frac_minus(a, neg(s2(a))), 36, 1, 1}, {frac_minus(b, neg(s2(a))), 96, 1, 2},
        {frac_minus(b, neg(s2(b))), 64, 2, 2}};                                                 // set 4
    EXPECT_EQ(store.end, (std::vector<int>{1, 4, 6, 9}));
    ASSERT_EQ(store.v.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(store.v[i].x[c], expected[i].v[c], 1e-12);
        EXPECT_EQ(store.v[i].w, expected[i].w);
        EXPECT_EQ(store.v[i].j, expected[i].j);
        EXPECT_EQ(store.v[i].k, expected[i].k);
    }
}

// CHANGED: always for the first model; not for a model with the same counts per set
// (the same fragment shifted); again when a set's count differs.
TEST(VectorSets, ChangedOnlyWhenASetCountDiffers) {
    const korx::Crystal crys = p21c_crystal();
    const std::vector<int> iz{6, 6, 6};
    const std::vector<Vec3> model{{0.1, 0.2, 0.3}, {0.25, 0.2, 0.3}, {0.1, 0.3, 0.35}};
    const OperatorSets sets = scadir(crys);
    const auto pairs = classify_pairs(to_cartesian(crys, model), VMAX_START);
    VectorStore store;
    EXPECT_TRUE(veccal(crys, sets, model, iz, pairs, store));
    std::vector<Vec3> shifted = model;
    for (Vec3& x : shifted) x = {x[0] + 0.07, x[1] - 0.11, x[2] + 0.05};
    EXPECT_FALSE(veccal(crys, sets, shifted, iz, pairs, store));
    // Atom 1 on the centre of symmetry: its self vector of set 3 is dropped.
    std::vector<Vec3> on_centre = model;
    const Vec3 shift = frac_minus({0.5, 0.0, 0.5}, model[0]);
    for (Vec3& x : on_centre) x = {x[0] + shift[0], x[1] + shift[1], x[2] + shift[2]};
    EXPECT_TRUE(veccal(crys, sets, on_centre, iz, pairs, store));
}

// Overlap in P1 with a profile linear in r**2: the vectors A->B (0.2, 0, 0) and B->C
// (0.2, 0.02, 0) lie 0.16 A apart (r2 = 0.0256, overlap 0.9488), and each raises the
// other's W2 by the overlap times its W; A->C (2.8 A from both) keeps W2 = W. The
// inverted image of a vector, -v, meets w when v ~ -w: D->E (-0.2, 0.01, 0) lies
// 0.08 A from the inverse of A->B (r2 = 0.0064).
TEST(VectorSets, OverlapRaisesTheWeightsOfNeighbouringVectors) {
    const korx::Crystal crys = p1_crystal();
    const Profix profile = linear_profile();
    const std::vector<Vec3> rf{{0.1, 0.1, 0.1}, {0.3, 0.1, 0.1}, {0.5, 0.12, 0.1}};
    const std::vector<int> iz{6, 6, 6};
    const OperatorSets sets = scadir(crys);
    VectorStore store;
    veccal(crys, sets, rf, iz, classify_pairs(to_cartesian(crys, rf), VMAX_START), store);
    ovltab(crys, sets, profile, store);
    ASSERT_EQ(store.v.size(), 3u);  // pairs (1,2), (1,3), (2,3)
    const double ovl = linear_overlap(0.02 * 0.02 * 64);
    EXPECT_NEAR(store.v[0].w2, 36 + ovl * 36, 1e-9);
    EXPECT_NEAR(store.v[1].w2, 36, 1e-12);
    EXPECT_NEAR(store.v[2].w2, 36 + ovl * 36, 1e-9);

    // Two atoms O, N whose vector is nearly the inverse of the C-C vector A->B.
    const std::vector<Vec3> rf2{{0.1, 0.1, 0.1}, {0.3, 0.1, 0.1}, {0.3, 0.6, 0.5}, {0.1, 0.61, 0.5}};
    const std::vector<int> iz2{6, 6, 8, 7};
    const auto xc2 = to_cartesian(crys, rf2);
    VectorStore store2;
    veccal(crys, sets, rf2, iz2, classify_pairs(xc2, VMAX_START), store2);
    ovltab(crys, sets, profile, store2);
    // Pairs in order: (1,2) (1,3) (1,4) (2,3) (2,4) (3,4); (3,4) = (-0.2, 0.01, 0).
    ASSERT_EQ(store2.v.size(), 6u);
    const double ovl2 = linear_overlap(0.01 * 0.01 * 64);
    EXPECT_NEAR(store2.v[0].w2, 36 + ovl2 * 56, 1e-9);
    EXPECT_NEAR(store2.v[5].w2, 56 + ovl2 * 36, 1e-9);
}

// A vector on a symmetry element of the Patterson meets its own image: in P 21/c the
// Harker vector (0, 1/2 + 2y, 1/2) of a lone atom's set 2 is its own image under the
// twofold (R v = (0, v_y, -1/2), one cell from v) and gains W2 = W + 1.0 W.
TEST(VectorSets, HarkerVectorOverlapsItsOwnImage) {
    const korx::Crystal crys = p21c_crystal();
    const std::vector<Vec3> rf{{0.0, 0.1, 0.0}, {0.15, 0.1, 0.0}};
    const OperatorSets sets = scadir(crys);
    VectorStore store;
    veccal(crys, sets, rf, {6, 6}, classify_pairs(to_cartesian(crys, rf), VMAX_START), store);
    ovltab(crys, sets, linear_profile(), store);
    // Set 2, atom 1's self vector: x1 - S x1 = (0, -0.5, -0.5).
    const PatVector& harker = store.v[store.first(2)];
    ASSERT_EQ(harker.j, 1);
    ASSERT_EQ(harker.k, 1);
    EXPECT_NEAR(harker.w2, 2 * harker.w, 1e-9);
}

// The overlap profile is read linearly between its points.
TEST(VectorSets, ProfileIsInterpolatedLinearly) {
    Profix t;
    t.p[0] = 1.0;
    t.p[1] = 0.8;
    t.p[2] = 0.5;
    EXPECT_NEAR(profile_at(t, 0.0), 1.0, 1e-12);
    EXPECT_NEAR(profile_at(t, 0.005), 0.9, 1e-12);
    EXPECT_NEAR(profile_at(t, 0.0175), 0.575, 1e-12);
}

}  // namespace
}  // namespace selkan
