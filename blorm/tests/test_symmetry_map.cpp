// The symmetry map: Harker operators, map cell, region and grid for a table of space
// groups; the map function against a direct calculation on an analytic Patterson map;
// and the heavy atom found as the highest map peak in synthetic maps. Expected operators,
// weights, repeats and regions were worked by hand from the operators of each group
// (the Harker vector of x and its image inv (R x + t) is (I - inv R) x - inv t).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blorm/harker.hpp"
#include "blorm/scale.hpp"
#include "blorm/symmetry_map.hpp"
#include "blorm/tests/fixtures.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"

namespace blorm {
namespace {

using testing::Job;

const korx::Cell MONO{7.5, 10.2, 8.3, 90, 105.3, 90};
const korx::Cell ORTHO{7.1, 9.3, 11.7, 90, 90, 90};
const korx::Cell TRIC{7.2, 8.4, 9.6, 84.0, 79.0, 88.0};

struct GroupCase {
    const char* name;
    korx::Crystal crys;
    Origins origins;
    int nsy;                       // Harker operators, the null operator included
    std::vector<double> weights;   // of operators 2..NSY
    korx::Vec3 usx;
    int nt;
    int ilats;
    korx::Vec3 upper;              // region for the map (after the repeat)
};

std::vector<GroupCase> group_cases() {
    using testing::crystal;
    std::vector<GroupCase> c;
    // P 21/c: H = diag(2,0,2) (from 21, paired with the inverted screw: weight 2), 2I
    // (inversion), diag(0,2,0) (glide, paired with the screw: weight 2).
    c.push_back({"P21/c", crystal(MONO, testing::P21C, 2, 2), testing::eight_origins(), 4, {2, 1, 2},
                 {0.5, 0.5, 0.5}, 1, 1, {0.25, 0.25, 0.5}});
    // P 21, y free: origins along x and z only; the map is the section y = 0.
    c.push_back({"P21", crystal(MONO, testing::P21, 2, 2),
                 testing::origins_of({{0, 0, 0}, {0.5, 0, 0}, {0, 0, 0.5}, {0.5, 0, 0.5}}, 1, {0, 1, 0}), 2, {1},
                 {0.5, 0.0, 0.5}, 1, 1, {0.25, 0.0, 0.5}});
    c.push_back({"P212121", crystal(ORTHO, testing::P212121, 3), testing::eight_origins(), 4, {1, 1, 1},
                 {0.5, 0.5, 0.5}, 1, 1, {0.25, 0.25, 0.25}});
    // C 2/c: as P 21/c, the lattice making (0, 1/2, 0) an origin too.
    c.push_back({"C2/c", crystal(MONO, testing::C2C, 2, 2),
                 testing::origins_of({{0, 0, 0}, {0.5, 0, 0}, {0, 0, 0.5}, {0.5, 0, 0.5}}), 4, {2, 1, 2},
                 {0.5, 0.5, 0.5}, 1, 1, {0.25, 0.25, 0.5}});
    c.push_back({"P-1", crystal(TRIC, testing::PM1, 1), testing::eight_origins(), 2, {1}, {0.5, 0.5, 0.5}, 1, 1,
                 {0.25, 0.5, 0.5}});
    // F m m m with the origin alone: the three face translations all enter the map cell.
    // Seven Harker operators: three twofold axes (I - R: each vector from two pairs), the
    // inversion 2I (one pair) and three mirrors (I + R: from four pairs, e.g. (0, 0, 2z)
    // from x with -R2 x, and from the images 2, 3 and 4 with -x, -R4 x and -R3 x).
    c.push_back({"Fmmm", crystal(ORTHO, testing::FMMM, 3), testing::origins_of({{0, 0, 0}}), 8,
                 {2, 2, 2, 1, 4, 4, 4}, {1, 1, 1}, 4, 6, {0.25, 0.25, 0.5}});
    return c;
}

TEST(SymmetryMap, HarkerOperatorsRegionAndGridOfTheGroups) {
    for (GroupCase& g : group_cases()) {
        SCOPED_TRACE(g.name);
        const std::vector<HarkerOp> ops = hamawt(g.crys);
        ASSERT_EQ(static_cast<int>(ops.size()), g.nsy);
        EXPECT_EQ(ops[0].weight, 0.0);
        for (int k = 2; k <= g.nsy; ++k) EXPECT_EQ(ops[static_cast<std::size_t>(k - 1)].weight, g.weights[static_cast<std::size_t>(k - 2)]) << k;
        const MapCell m = unitcs(g.crys, g.origins);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.usx[i], g.usx[i], 1e-12) << i;
        EXPECT_EQ(static_cast<int>(m.tsv.size()), g.nt);
        EXPECT_EQ(m.ilats, g.ilats);
        std::array<double, 6> r = asympp(g.crys, m.ilats);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[2 * i + 1] * m.usx[i], g.upper[i], 1e-12) << i;
    }
}

TEST(SymmetryMap, P21cHarkerVectorsAndTheirPairs) {
    const std::vector<HarkerOp> ops = hamawt(testing::crystal(MONO, testing::P21C, 2, 2));
    ASSERT_EQ(ops.size(), 4U);
    // (2x, -1/2, 2z - 1/2) from x and its 21 image; the pair -x, x + screw gives it too.
    EXPECT_EQ(ops[1].h, (korx::IMat3{2, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_NEAR(ops[1].t[1], -0.5, 1e-12);
    EXPECT_EQ(ops[1].nsdh[0], -2);
    EXPECT_EQ(ops[3].h, (korx::IMat3{0, 0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(ops[3].nsdh[0], 2);
}

TEST(SymmetryMap, GridShrinksUntilTheMapFitsAndStopsBelowThePattersonGrid) {
    Job job;
    Blorm b;
    b.crys = testing::crystal(MONO, testing::P21C, 2, 2);
    set_box(b.store.dekdat, {20, 20, 20}, {0, 0, -10}, {10, 10, 10});  // 11 x 11 x 21 points
    b.region = {0, 0.25, 0, 0.25, 0, 0.5};
    systop(job.ctx, b);
    // Factor 2: N = 40 per axis; x, y 0..10 + 2 spare each side, z 0..20 + 2.
    EXPECT_EQ(b.symdek.grid(0), 40);
    EXPECT_EQ(b.symdek.low(0), -2);
    EXPECT_EQ(b.symdek.high(2), 22);
    EXPECT_EQ(b.symdek.address(-2, -2, -2), b.store.dekdat(dek::POINTS) + 1);
    EXPECT_EQ(b.store.cell(b.symdek.address(3, 3, 3)), STORE_MAX);
    // A store with little room: 1.9, 1.8, ... until the map fits.
    Blorm small;
    small.crys = b.crys;
    small.store = MapStore(b.store.dekdat(dek::POINTS) + 3000);
    small.store.dekdat = b.store.dekdat;
    small.region = b.region;
    systop(job.ctx, small);
    // 1.5 x 20 = 30: 13 x 13 x 20 = 3380 points do not fit; 1.4: 12 x 12 x 19 = 2736 do.
    EXPECT_EQ(small.symdek.grid(0), 28);
    Blorm none;
    none.crys = b.crys;
    none.store = MapStore(b.store.dekdat(dek::POINTS) + 100);
    none.store.dekdat = b.store.dekdat;
    none.region = b.region;
    EXPECT_THROW(systop(job.ctx, none), korx::ErrorStop);
}

// The map function by hand: for every Harker operator the analytic Patterson value at
// H x + t on the stored scale, weight-2 operators reduced to 25 + (P - 25) / 1.5 unless
// the two images coincide; the smallest over the operators.
double direct_minimum(const Blorm& b, const testing::AnalyticPatterson& p, double scalor, const korx::Vec3& x) {
    double best = STORE_MAX;
    for (std::size_t k = 1; k < b.harker.size(); ++k) {
        const HarkerOp& op = b.harker[k];
        const korx::Vec3 v = harvec(op.h, op.t, x);
        const double f = std::min(0.1 * p(v) * scalor + MAP_ZERO, STORE_MAX / STORE_UNIT);
        const double w = op.weight > 1.5 ? 1.5 : 1.0;
        best = std::min(best, MAP_ZERO + (f - MAP_ZERO) / w);
    }
    return best;
}

TEST(SymmetryMap, FunctionMatchesADirectCalculationOnAnAnalyticMap) {
    Job job;
    const korx::Crystal crys = testing::crystal(MONO, testing::P21C, 2, 2);
    const std::vector<korx::Vec3> atoms{{0.2757, 0.5502, 0.5639}, {0.05, 0.2, 0.1}};
    const std::vector<double> z{35, 6};
    Blorm b = testing::state_with_map(job, crys, testing::eight_origins(), atoms, z, {30, 40, 32});
    b.harker = hamawt(crys);
    b.region = {0, 0.25, 0, 0.25, 0, 0.5};
    systop(job.ctx, b);
    const testing::AnalyticPatterson p = testing::patterson_of(crys, atoms, z);
    const double scalor = 150.0 / (0.1 * 35 * 35);
    b.store.mode = MODE_INTERPOLATE;
    int kmin = 0;
    for (const korx::Vec3& x : {korx::Vec3{0.2757, 0.5502, 0.5639}, korx::Vec3{0.11, 0.31, 0.23},
                                korx::Vec3{0.17, 0.09, 0.41}}) {
        const double direct = direct_minimum(b, p, scalor, x);
        EXPECT_NEAR(ssminf(b, x, 1, 1, kmin), direct, 0.03 * (direct - MAP_ZERO) + 1.0) << x[0] << " " << x[1];
        EXPECT_GE(kmin, 2);
    }
    // Near an inversion centre the inversion's Harker vector 2x lies within 1.5 map grid
    // steps (1.5 / 80 along b) of a lattice point: that operator gives no information and
    // the others decide.
    const korx::Vec3 q{0.5, 0.005, 0.0};
    EXPECT_EQ(ssminf(b, q, 3, 0, kmin), STORE_MAX);
    EXPECT_EQ(kmin, 0);
    EXPECT_LT(ssminf(b, q, 1, 0, kmin), STORE_MAX);
    EXPECT_NE(kmin, 3);
}

TEST(SymmetryMap, PeakRefinementFindsTheAtomWithinATenthOfAStep) {
    // One bromine atom in P 21 21 21 on an analytic Patterson map: the refinement from
    // a trial point half a step or a quarter step away from the atom along one axis (in
    // either direction) ends on the atom; the trial shifts are -0.5 .. +0.5 steps in
    // quarters. (Off along two axes, an operator that depends on both is estimated low
    // at the atom, and the first of equal estimates may be a quarter step off along an
    // axis that operator does not depend on.)
    const korx::Crystal crys = testing::crystal(ORTHO, testing::P212121, 3);
    const korx::Vec3 step{1.0 / 24, 1.0 / 32, 1.0 / 40};
    const korx::Vec3 atom{0.1634, 0.2172, 0.0716};
    const korx::Vec3 offsets[] = {{-0.5, 0.0, 0.0}, {0.0, -0.5, 0.0}, {0.0, 0.0, -0.5},
                                  {0.5, 0.0, 0.0}, {0.0, 0.25, 0.0}, {0.0, 0.0, -0.25}};
    Job job;
    Blorm b = testing::state_with_map(job, crys, testing::eight_origins(), {atom}, {35}, {48, 64, 80});
    b.harker = hamawt(crys);
    b.region = {0, 0.25, 0, 0.25, 0, 0.25};
    systop(job.ctx, b);
    b.store.mode = MODE_INTERPOLATE;
    for (const korx::Vec3& o : offsets) {
        SCOPED_TRACE(std::to_string(o[0]) + " " + std::to_string(o[1]) + " " + std::to_string(o[2]));
        const korx::Vec3 trial{atom[0] - o[0] * step[0], atom[1] - o[1] * step[1], atom[2] - o[2] * step[2]};
        const Refined r = smaxmn(b, trial, step);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.x[a], atom[a], 0.1 * step[a]) << "axis " << a;
        EXPECT_GT(r.height, MAP_ZERO + 100.0);
    }
}

TEST(SymmetryMap, WeightFallsToOneWhereTheTwoImagesCoincide) {
    // P 2/m: the twofold Harker vector (2x, 0, 2z) comes from x with its twofold image
    // and from the mirror image (x, -y, z) with the inverted one: weight 2. On the
    // mirror (y = 0) the mirror image is x itself and the weight falls to 1.
    const testing::Group p2m{{"X,Y,Z", "-X,Y,-Z"}, 2, 1, 2};
    Blorm b;
    b.crys = testing::crystal(MONO, p2m, 2, 2);
    b.harker = hamawt(b.crys);
    ASSERT_EQ(b.harker[1].weight, 2.0);
    EXPECT_NEAR(havwgt(b, 2, {0.11, 0.3, 0.2}, 0, 175.0), 25.0 + 150.0 / 1.5, 1e-12);
    EXPECT_NEAR(havwgt(b, 2, {0.11, 0.0, 0.2}, 0, 175.0), 175.0, 1e-12);
    EXPECT_NEAR(havwgt(b, 2, {0.11, 0.0, 0.2}, 1, 175.0), 25.0 + 150.0 / 1.5, 1e-12);  // check skipped
}

// Whether x is the site s under the operators, inversion, lattice and origins.
bool same_site(const korx::Crystal& crys, const Origins& o, const korx::Vec3& x, const korx::Vec3& s, double tol) {
    const std::array<Rec5, 1> list{Rec5{s[0], s[1], s[2], 0, 0}};
    for (int no = 1; no <= o.norig(); ++no) {
        if (iequx(crys, o, x, list, 1, false, true, true, tol, no) == 1) return true;
    }
    return false;
}

struct FindCase {
    const char* name;
    korx::Crystal crys;
    korx::IVec3 grid;
};

TEST(SymmetryMap, HighestPeakIsTheHeavyAtomOfASyntheticMap) {
    const FindCase cases[] = {
        {"P21/c", testing::crystal(MONO, testing::P21C, 2, 2), {30, 40, 32}},
        {"P212121", testing::crystal(ORTHO, testing::P212121, 3), {28, 36, 44}},
    };
    const std::vector<korx::Vec3> atoms{{0.2757, 0.1302, 0.3639}, {0.05, 0.2, 0.1}, {0.41, 0.33, 0.02},
                                        {0.18, 0.45, 0.27}};
    const std::vector<double> z{35, 6, 8, 6};
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        Blorm b = testing::state_with_map(job, c.crys, testing::eight_origins(), atoms, z, c.grid);
        b.elema.real(el::RADIUS) = 1.5;
        b.patdat.real(pd::PLIM) = 60.0;
        remori(b);
        symmpk(job.ctx, b);
        ASSERT_FALSE(b.sympeaks.empty());
        const Rec5& top = b.sympeaks.front();
        EXPECT_TRUE(same_site(b.crys, b.origins, {top[0], top[1], top[2]}, atoms[0], 0.3))
            << top[0] << " " << top[1] << " " << top[2] << " height " << top[3];
    }
}

TEST(SymmetryMap, NoInformationPlateauIsNeverAPeakInPMinus1) {
    Job job;
    const korx::Crystal crys = testing::crystal(TRIC, testing::PM1, 1);
    const std::vector<korx::Vec3> atoms{{0.1989, 0.3054, 0.1446}, {0.42, 0.11, 0.33}, {0.05, 0.37, 0.41}};
    Blorm b = testing::state_with_map(job, crys, testing::eight_origins(), atoms, {27, 7, 8}, {24, 28, 32});
    b.elema.real(el::RADIUS) = 1.5;
    b.patdat.real(pd::PLIM) = 40.0;
    remori(b);
    symmpk(job.ctx, b);
    ASSERT_FALSE(b.sympeaks.empty());
    for (const Rec5& p : b.sympeaks) EXPECT_LT(p[3], STORE_MAX / STORE_UNIT - 1.0);
    const Rec5& top = b.sympeaks.front();
    EXPECT_TRUE(same_site(b.crys, b.origins, {top[0], top[1], top[2]}, atoms[0], 0.3))
        << top[0] << " " << top[1] << " " << top[2];
}

TEST(SymmetryMap, OneAtomSetsStopBelowHalfTheFirstFullPeak) {
    Blorm b;
    b.elema.real(el::HEAVY_ASU) = 1.0;
    b.patdat.real(pd::PLIM) = 150.0;
    // A half-occupied site first, then a full one (height 185: the limit falls from PLIM
    // to 25 + 160 / 2 = 105), then peaks above and below that limit.
    const std::vector<Rec5> pk{{0, 0, 0, 200, 0.5}, {0.1, 0.2, 0.3, 185, 1.0}, {0.2, 0.1, 0.3, 120, 1.0},
                               {0.3, 0.1, 0.2, 100, 1.0}, {0.4, 0.1, 0.2, 150, 2.0}};
    RankedList sets(im::WORDS, im::KEY, im::MAX_RECORDS);
    pos1s(b, pk, 5, sets);
    ASSERT_EQ(sets.size(), 3);
    EXPECT_DOUBLE_EQ(sets.ranked(1)[im::KEY - 1], (STORE_MAX - 150.0) * 1.0 + 185.0);
    EXPECT_DOUBLE_EQ(sets.ranked(2)[im::KEY - 1], (STORE_MAX - 150.0) * 1.0 + 120.0);
    EXPECT_DOUBLE_EQ(sets.ranked(3)[3], 0.5);
}

}  // namespace
}  // namespace blorm
