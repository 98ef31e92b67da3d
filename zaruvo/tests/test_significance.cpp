// Significance and refinement: the neighbour tests, the sort, the regions after the
// first cycle (their 5-degree sets and the sets of polar orientations) and the end of
// the refinement after the third selection.
#include <gtest/gtest.h>

#include "context_fixture.hpp"
#include "zaruvo/significance.hpp"

namespace zaruvo::testing {
namespace {

Orientation at(double a, double b, double c, int isig = 100, int ipars = 1) {
    Orientation o;
    o.a = a;
    o.b = b;
    o.c = c;
    o.isig = isig;
    o.sigs = {isig, 0, 0};
    o.ipars = ipars;
    return o;
}

class Significance : public ZaruvoRoutine {
protected:
    void SetUp() override {
        ZaruvoRoutine::SetUp();
        ctx.systa(sw::CYCLE) = 1;
        ctx.systa(sw::PATSYM) = 2;
        z->list.nm = 1;
        z->list.isigmin = 0;
    }
};

TEST_F(Significance, NeighboursWithAndWithoutThePeriodOfTheAngles) {
    std::vector<Orientation> e = {at(10, 50, 20), at(370, 50, 20 - 360), at(190, -10, 220), at(10, 10, 40)};
    nebor_setup(ctx, e, 9.0, 10.0);
    // 360 degrees apart in A (A + C equal): neighbours only with the period
    EXPECT_FALSE(nebor(e[0], e[1], 9.0, 10.0));
    EXPECT_TRUE(nebors(e[0], e[1], 9.0, 10.0, 360.0, 2));
    // (A + 180, -B, C + 180) is the same orientation as (A, B, C)
    EXPECT_TRUE(nebors(e[2], e[3], 9.0, 10.0, 360.0, 2));
    EXPECT_FALSE(nebor(e[2], e[3], 9.0, 10.0));
    // C folded by the range of C (SYMX 3: 120): A + C 100 and 220 coincide
    std::vector<Orientation> f = {at(40, 60, 60), at(40, 60, 180)};
    nebor_setup(ctx, f, 9.0, 10.0);
    EXPECT_TRUE(nebors(f[0], f[1], 9.0, 10.0, 120.0, 2));
    EXPECT_FALSE(nebors(f[0], f[1], 9.0, 10.0, 360.0, 2));
}

TEST(Sort4, DecreasingAndStable) {
    std::vector<Orientation> e = {at(1, 0, 0, 5), at(2, 0, 0, 9), at(3, 0, 0, 5), at(4, 0, 0, 7)};
    sort4(e);
    EXPECT_EQ(e[0].a, 2);
    EXPECT_EQ(e[1].a, 4);
    EXPECT_EQ(e[2].a, 1);
    EXPECT_EQ(e[3].a, 3);
}

TEST_F(Significance, RegionOfNeighboursGetsFiveDegreeSteps) {
    // Three neighbours at A = 0, 6, 12 (B 60, C 100): one region, A from -5 with
    // INT(17/5 + 2.1) = 5 values, B from 55 with INT(5/5 + 2.1) = 3, C likewise.
    z->list.e = {at(0, 60, 100, 500), at(6, 60, 100, 450), at(12, 60, 100, 400)};
    region(ctx, *z);
    ASSERT_EQ(z->scan.mpar, 1);
    const ParamSet& s = z->scan.sets[0];
    EXPECT_EQ(s.start, (std::array<double, 3>{-5, 55, 95}));
    EXPECT_EQ(s.incr, (std::array<double, 3>{5, 5, 5}));
    EXPECT_EQ(s.count, (std::array<int, 3>{5, 3, 3}));
    EXPECT_TRUE(mentions(listing(SLOT_LIS2), " Maximum ISIG found in regions:  500"));
}

TEST_F(Significance, PolarOrientationsGetSetsAlongTheirAxis) {
    // B = 170 (within 12 of 180): five sets of one A, four B values from 167 and three
    // C values; A steps by 12.5 and C back by 12.5, keeping A + C.
    z->list.e = {at(30, 170, 50, 400)};
    region(ctx, *z);
    ASSERT_EQ(z->scan.mpar, 5);
    for (int k = 0; k < 5; ++k) {
        const ParamSet& s = z->scan.sets[static_cast<std::size_t>(k)];
        EXPECT_DOUBLE_EQ(s.start[0], 5.0 + 12.5 * k);
        EXPECT_DOUBLE_EQ(s.start[1], 167.0);
        EXPECT_DOUBLE_EQ(s.start[2], 71.0 - 12.5 * k);
        EXPECT_EQ(s.count, (std::array<int, 3>{1, 4, 3}));
        EXPECT_DOUBLE_EQ(s.incr[1], 2.0);
        EXPECT_DOUBLE_EQ(s.incr[2], 4.0);
    }
    // exactly polar (B = 2): six sets 60 degrees apart in A from B = 1
    z->scan.mpar = 0;
    z->list.e = {at(30, 2, 50, 400)};
    region(ctx, *z);
    ASSERT_EQ(z->scan.mpar, 6);
    EXPECT_DOUBLE_EQ(z->scan.sets[5].start[0], 330.0);
    EXPECT_DOUBLE_EQ(z->scan.sets[5].start[1], 1.0);
    EXPECT_DOUBLE_EQ(z->scan.sets[5].start[2], 46.0 - 300.0 + 360.0);
    EXPECT_TRUE(mentions(listing(SLOT_LIS2), " ... only polar regions found:"));
}

TEST_F(Significance, RefinementStepsAndItsEnd) {
    // A default run: steps 2.0, 0.8, 0.32; 4 x 4 x 4 sets around each survivor after the
    // first two selections, none after the third.
    ctx.systa(sw::CYCLE) = 2;
    const std::vector<Orientation> list = {at(40, 60, 100, 900, 1), at(140, 30, 10, 850, 2)};
    z->list.e = list;
    EXPECT_DOUBLE_EQ(sigsel(ctx, *z), 2.0);
    ASSERT_EQ(z->scan.mpar, 2);
    EXPECT_EQ(z->scan.sets[0].start, (std::array<double, 3>{37, 57, 97}));
    EXPECT_EQ(z->scan.sets[0].count, (std::array<int, 3>{4, 4, 4}));
    z->scan.mpar = 0;
    z->list.e = list;
    EXPECT_NEAR(sigsel(ctx, *z), 0.8, 1e-12);
    EXPECT_EQ(z->scan.mpar, 2);
    z->scan.mpar = 0;
    z->list.e = list;
    EXPECT_NEAR(sigsel(ctx, *z), 0.32, 1e-12);
    EXPECT_EQ(z->scan.mpar, 0);
    EXPECT_EQ(z->list.npts(), 2);
}

TEST_F(Significance, ThirdSelectionOfAParamsRunIsFinal) {
    // DELC 10 from the PARAMS cards: steps 4.0, 1.6, 0.64; the third is final although
    // above 0.35.
    z->scan.nparam = 1;
    z->scan.delc = 10.0;
    const std::vector<Orientation> list = {at(40, 60, 100, 900, 1)};
    for (double step : {4.0, 1.6, 0.64}) {
        z->scan.mpar = 0;
        z->list.e = list;
        EXPECT_NEAR(sigsel(ctx, *z), step, 1e-12);
    }
    EXPECT_EQ(z->scan.mpar, 0);
}

TEST_F(Significance, NeighbourOfABetterOrientationIsDropped) {
    ctx.systa(sw::CYCLE) = 2;
    z->list.e = {at(40, 60, 100, 900, 1), at(43, 61, 98, 880, 2), at(140, 30, 10, 850, 3)};
    sigsel(ctx, *z);
    ASSERT_EQ(z->list.npts(), 2);
    EXPECT_EQ(z->list.e[1].a, 140);
    EXPECT_TRUE(mentions(listing(SLOT_LIS2), " After rejecting neighbors   2 points left"));
}

TEST_F(Significance, MoreThan501KeptOrientationsTakeASecondPass) {
    // 600 orientations of ISIG 1000 down to 401: the first pass keeps 1000..500 (half the
    // best), 501 entries; the second pass starts at the value above which 451 of them lie
    // (about 550 from the histogram), and the list ends with at most 501 entries.
    for (int i = 0; i < 600; ++i) z->list.e.push_back(at(i, 60, 0, 1000 - i, i + 1));
    const int np = rdmaps(ctx, *z, 4);
    EXPECT_LE(np, 501);
    EXPECT_GE(np, 440);
    EXPECT_EQ(z->list.e.front().isig, 1000);
    EXPECT_GE(z->list.e.back().isig, 540);
    const auto lis2 = listing(SLOT_LIS2);
    EXPECT_TRUE(mentions(lis2, " Number of ABC points sent by MAPSIG =  501"));
    EXPECT_TRUE(mentions(lis2, " Reset min. value for ISIG to "));
}

}  // namespace
}  // namespace zaruvo::testing
