// The search loop's pieces: special positions of the candidates, the limit table, the
// strategy's first choice of atom count and types, and the limit fraction from the
// cross table. Expected values worked by hand from the rules quoted in each test.
#include <gtest/gtest.h>

#include "blorm/search.hpp"
#include "blorm/tests/fixtures.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/text_files.hpp"

namespace blorm {
namespace {

using korx::testing::contains;
using korx::testing::read_lines;
using testing::Job;

const korx::Cell MONO{7.5, 10.2, 8.3, 90, 105.3, 90};

TEST(SearchLoop, CandidatesNearSpecialPositionsAreLockedIn) {
    Job job;
    Blorm b;
    b.crys = testing::crystal({10, 10, 10, 90, 90, 90}, testing::P21C, 2, 2);
    // 0.05 A and 0.3 A (along a) from the inversion centre (0, 0, 0); a general position.
    std::vector<Rec5> pk{{0.005, 0, 0, 200, 0}, {0.03, 0, 0, 190, 0}, {0.2, 0.3, 0.1, 180, 0}};
    std::vector<Rec5> copy;
    occupa(job.ctx, b, false, pk, copy, 3);
    ASSERT_EQ(copy.size(), 3U);
    EXPECT_NEAR(copy[0][0], 0.0, 1e-9);
    EXPECT_NEAR(copy[0][4], 0.5, 1e-12);
    EXPECT_NEAR(copy[1][0], 0.0, 1e-9);
    EXPECT_NEAR(copy[2][4], 1.0, 1e-12);
    EXPECT_NEAR(copy[2][0], 0.2, 1e-12);
    EXPECT_NEAR(pk[1][0], 0.0, 1e-9);  // the peak list itself is changed too
    korx::filclo(job.ctx, korx::slot(korx::Slot::Lis1), korx::CloseKey::Keep);
    const auto lis1 = read_lines("test.lis1");
    EXPECT_FALSE(contains(lis1, " Atom   1 locked in"));
    EXPECT_TRUE(contains(lis1, " Atom   2 locked in: peak shifted over  0.30 Angstrom"));
}

Blorm one_heavy_type() {
    Blorm b;
    b.crys = testing::crystal(MONO, testing::P21C, 2, 2);
    b.elema(el::NTYPE) = 2;
    b.elema(el::IZ) = 35;
    b.elema(el::IZ + 1) = 6;
    b.elemb = {"BR", "C "};
    b.elema(el::LIGHTEST_HEAVY) = 1;
    b.elema(el::LAST_TYPE) = 1;
    b.elema.real(el::HEAVY_ASU) = 1.0;
    b.patdat.real(pd::PER_Z2) = 0.1;
    b.patdat.real(pd::ZERO) = 25.0;
    b.patdat.real(pd::PLIM) = 40.0;
    return b;
}

TEST(SearchLoop, LimitTableOfTheFirstCall) {
    Job job;
    Blorm b = one_heavy_type();
    const std::vector<Rec5> pk{{0, 0, 0, 150, 1}, {0, 0, 0, 140, 1}, {0, 0, 0, 130, 1}, {0, 0, 0, 120, 1},
                               {0, 0, 0, 110, 1}};
    // Theoretical Br-Br height 35**2 x 0.1 + 25 = 147.5; PLIM = 25 + 1.25 x 0.3 x 122.5
    // = 70.94 (the fourth candidate, 120, is higher); FRAC = 0.8 x 45.94 / 122.5 = 0.3.
    const int nout = pathli(job.ctx, b, pk, 5);
    EXPECT_EQ(nout, 5);
    EXPECT_NEAR(job.ctx.systa.real(sy::FRAC), 0.3, 1e-12);
    EXPECT_NEAR(b.patdat.real(pd::self(1)), 1.25 * 0.3 * 122.5 + 25.0, 1e-9);
    EXPECT_NEAR(b.patdat.real(pd::cross(1, 1)), 0.3 * 122.5 + 25.0, 1e-9);
    // PLIM falls to the lowest limit of the table: the self-vector limit of carbon.
    EXPECT_NEAR(b.patdat.real(pd::self(2)), 1.25 * 0.3 * 3.6 + 25.0, 1e-9);
    EXPECT_NEAR(b.patdat.real(pd::PLIM), 1.25 * 0.3 * 3.6 + 25.0, 1e-9);
    EXPECT_EQ(b.patdat.real(pd::cross(1, 2)), -1.0);                  // type 2 is not searched
    // A candidate below the self-vector limit ends the list.
    const std::vector<Rec5> low{{0, 0, 0, 150, 1}, {0, 0, 0, 60, 1}, {0, 0, 0, 59, 1}};
    EXPECT_EQ(pathli(job.ctx, b, low, 3), 1);
}

TEST(SearchLoop, LeadingGroupBeforeAClearStepDown) {
    Job job;
    Blorm b;
    b.crys = testing::crystal(MONO, testing::P21C, 2, 2);
    // Z 80 and 50 (50**2 < 0.6 x 80**2), two of each per asymmetric unit.
    b.elema(el::NTYPE) = 3;
    b.elema(el::IZ) = 80;
    b.elema(el::IZ + 1) = 50;
    b.elema(el::IZ + 2) = 6;
    b.elema(el::LIGHTEST_HEAVY) = 2;
    b.elema(el::NASU) = 2;
    b.elema(el::NASU + 1) = 2;
    b.elema(el::NHEAVY) = 4;
    b.elema.real(el::HEAVY_ASU) = 4.0;
    Ncosta nc{};
    for (int n = 1; n <= MAX_COUNT; ++n) nc[static_cast<std::size_t>(n)] = n >= 2 && n <= 4 ? COUNT_TO_SEARCH : COUNT_EXCLUDED;
    EXPECT_FALSE(evalux(job.ctx, b, 0, nc));
    EXPECT_EQ(b.elema(el::LEAD_TYPE), 1);
    EXPECT_EQ(b.elema(el::NLEAD), 2);
    EXPECT_EQ(b.elema(el::NSOUGHT), 2);
    EXPECT_EQ(b.elema(el::NSEARCH), 2);
    EXPECT_EQ(b.elema(el::NSEARCH + 1), 0);
    EXPECT_EQ(b.elema(el::LAST_TYPE), 1);
    EXPECT_EQ(nc[2], COUNT_CHOSEN);
    EXPECT_EQ(nc[3], COUNT_TO_SEARCH);
}

TEST(SearchLoop, OneHeavyAtomIsReadyAtOnceAndP1ModeSkipsOddCounts) {
    Job job;
    Blorm b = one_heavy_type();
    Ncosta nc{};
    nc.fill(COUNT_EXCLUDED);
    EXPECT_TRUE(evalux(job.ctx, b, 0, nc));
    EXPECT_EQ(b.elema(el::NSOUGHT), 1);
    // P 21 searched in P1 mode: the screw translation 1/2 leaves only even counts.
    Blorm p = one_heavy_type();
    p.crys = testing::crystal(MONO, testing::P21, 2, 2);
    p.p1mode = true;
    p.elema(el::NASU) = 6;
    p.elema(el::NHEAVY) = 6;
    p.elema.real(el::HEAVY_ASU) = 6.0;
    for (int n = 1; n <= MAX_COUNT; ++n) nc[static_cast<std::size_t>(n)] = n >= 2 && n <= 5 ? COUNT_TO_SEARCH : COUNT_EXCLUDED;
    evalux(job.ctx, p, 0, nc);
    EXPECT_EQ(nc[3], COUNT_EXCLUDED);
    EXPECT_EQ(nc[5], COUNT_EXCLUDED);
    EXPECT_EQ(p.elema(el::NSOUGHT) % 2, 0);
}

// Two heavy types of two atoms per asymmetric unit each (Z 80 and 70: no clear step
// down, 70**2 > 0.6 x 80**2), counts 2 to 4 open.
Blorm two_heavy_types(Ncosta& nc) {
    Blorm b;
    b.crys = testing::crystal(MONO, testing::P21C, 2, 2);
    b.elema(el::NTYPE) = 3;
    b.elema(el::IZ) = 80;
    b.elema(el::IZ + 1) = 70;
    b.elema(el::IZ + 2) = 6;
    b.elema(el::LIGHTEST_HEAVY) = 2;
    b.elema(el::NASU) = 2;
    b.elema(el::NASU + 1) = 2;
    b.elema(el::NHEAVY) = 4;
    b.elema.real(el::HEAVY_ASU) = 4.0;
    for (int n = 1; n <= MAX_COUNT; ++n) nc[static_cast<std::size_t>(n)] = n >= 2 && n <= 4 ? COUNT_TO_SEARCH : COUNT_EXCLUDED;
    return b;
}

TEST(SearchLoop, AfterACycleWithoutNewSetsTheCountStopsWhereTheLeadingTypeIsFull) {
    Job job;
    Ncosta nc{};
    Blorm b = two_heavy_types(nc);
    // First call: all four atoms, two of each type (ELEMA 46, 47 = 2, 2).
    EXPECT_FALSE(evalux(job.ctx, b, 0, nc));
    ASSERT_EQ(b.elema(el::NSOUGHT), 4);
    ASSERT_EQ(b.elema(el::NSEARCH + 1), 2);
    // No new sets: count 4 is excluded, 3 and 2 remain (maxc 3, minc 2). With the two
    // atoms of type 1 placed (j = 2 = minc) the next type would start only when
    // maxc >= 2 (the count recorded for type 2) + 2; 3 is less, so the count is cut
    // back to the nearest open one: 2 atoms, both of type 1.
    EXPECT_FALSE(evalux(job.ctx, b, 0, nc));
    EXPECT_EQ(b.elema(el::NSOUGHT), 2);
    EXPECT_EQ(b.elema(el::NSEARCH), 2);
    EXPECT_EQ(b.elema(el::LAST_TYPE), 1);
    EXPECT_EQ(nc[2], COUNT_CHOSEN);
    EXPECT_EQ(nc[3], COUNT_TO_SEARCH);
    EXPECT_EQ(nc[4], COUNT_EXCLUDED);
}

TEST(SearchLoop, NoCountLeftEndsWithoutOneAtomSetsWhenTheBestSetScoresHigh) {
    // Counts 2 and 3 searched, nothing open: the count becomes 1; a best set scoring
    // above PATDAT(5) (IMULT Z(1))**2 = 0.001 (4 x 80)**2 = 102.4 ends the search with
    // the count 2 (no one-atom sets); a lower one leaves the count 1.
    for (const double fom : {5000.0, 100.0}) {
        SCOPED_TRACE(fom);
        Job job;
        Ncosta nc{};
        Blorm b = two_heavy_types(nc);
        b.strategy.first = false;
        b.elema(el::NSOUGHT) = 3;
        nc.fill(COUNT_EXCLUDED);
        nc[2] = nc[3] = COUNT_SEARCHED;
        b.patdat.real(pd::WEIGHT2) = 0.001;
        SetRecord best{};
        best[as::NAT - 1] = 3.0;
        best[as::FOM - 1] = fom;
        b.sets.add(best);
        EXPECT_TRUE(evalux(job.ctx, b, 1, nc));
        EXPECT_EQ(b.elema(el::NSOUGHT), fom > 102.4 ? 2 : 1);
    }
}

TEST(SearchLoop, LimitFractionNeverFallsBelowThePreviousCycle) {
    // Count 4 searched, 3 and 2 open: each later call chooses 3 atoms, two of type 1 and
    // one of type 2 (below the largest count searched), and raises FRAC from the best
    // set: S = (2 x 4 x 80 + 1 x 4 x 70)**2 with IMULT 4, FRAC = max(0.667 FOM / S, FRAC
    // of the previous cycle). Type 2 was adjusted for before, so the cross table is not
    // consulted. A best set worth 0.8, then one worth 0.5: the second cycle keeps 0.8.
    Job job;
    Ncosta nc{};
    Blorm b = two_heavy_types(nc);
    b.strategy.first = false;
    b.strategy.frac = 0.3;
    b.strategy.ltfra = 2;
    b.patdat.real(pd::WEIGHT2) = 1.9;
    job.ctx.systa.real(sy::FRAC) = 0.3;
    const double s = 920.0 * 920.0;
    for (const double worth : {0.8, 0.5}) {
        SCOPED_TRACE(worth);
        nc.fill(COUNT_EXCLUDED);
        nc[2] = nc[3] = COUNT_TO_SEARCH;
        nc[4] = COUNT_SEARCHED;
        b.sets.clear();
        SetRecord best{};
        best[as::NAT - 1] = 4.0;
        best[as::MIN1 - 1] = 1.0;
        best[as::MINAV - 1] = 1.0;
        best[as::FOM - 1] = worth * s / 0.667;
        b.sets.add(best);
        EXPECT_FALSE(evalux(job.ctx, b, 1, nc));
        ASSERT_EQ(b.elema(el::NSOUGHT), 3);
        ASSERT_EQ(b.elema(el::LAST_TYPE), 2);
        EXPECT_NEAR(job.ctx.systa.real(sy::FRAC), 0.8, 1e-9);
    }
}

// A cross table of 10 positions (45 pairs): 20 pairs at 100, 10 at 62, 15 at 30.
Blorm with_table() {
    Blorm b = one_heavy_type();
    b.patdat.real(pd::PER_Z2) = 100.0 / (35.0 * 35.0);  // pt = 100
    b.elema(el::NSOUGHT) = 3;
    b.cross.n = 10;
    b.cross.table.assign(55, 300.0);
    int pair = 0;
    for (int i = 1; i <= 10; ++i) {
        for (int j = i + 1; j <= 10; ++j, ++pair) {
            b.cross.table[static_cast<std::size_t>(ipoin1(i, j, 10) - 1)] = pair < 20 ? 100.0 : pair < 30 ? 62.0 : 30.0;
        }
    }
    return b;
}

TEST(SearchLoop, LimitFractionWhereTheWantedNumberOfPairsRemains) {
    Job job;
    const Blorm b = with_table();
    // Levels 25 + 100 (0.3 + 0.05 (m - 2)): 55, 60, 65, ...; counts 30, 30, 20, 20, ...
    // With 25 pairs wanted: between level 3 (0.35, 30 pairs) and level 4 (20 pairs):
    // 0.35 + 0.05 x (30 - 25) / (30 - 20) = 0.375.
    EXPECT_NEAR(fralim(job.ctx, b, 0.3, 0.7, 25), 0.375, 1e-12);
    // Fewer than 25 pairs wanted than remain at the top level: F2.
    EXPECT_NEAR(fralim(job.ctx, b, 0.3, 0.7, 15), 0.7, 1e-12);
    // More pairs wanted than reach the lowest level: F1.
    EXPECT_NEAR(fralim(job.ctx, b, 0.3, 0.7, 40), 0.3, 1e-12);
    // Fewer pairs above F1 than a set of 9 atoms needs (36): nothing.
    Blorm nine = with_table();
    nine.elema(el::NSOUGHT) = 9;
    EXPECT_EQ(fralim(job.ctx, nine, 0.3, 0.7, 25), 0.0);
}

TEST(SearchLoop, LimitFractionTableIsListedOnlyWhenEnoughPairsReachTheLowestFraction) {
    for (const int nsought : {3, 9}) {
        SCOPED_TRACE(nsought);
        Job job;
        Blorm b = with_table();
        b.elema(el::NSOUGHT) = nsought;  // 3 pairs wanted of 30 at F1; 36 wanted: too few
        fralim(job.ctx, b, 0.3, 0.7, 25);
        korx::filclo(job.ctx, korx::slot(korx::Slot::Lis2), korx::CloseKey::Keep);
        const auto lis2 = read_lines("test.lis2");
        EXPECT_EQ(contains(lis2, "       F      FPT      IPT"), nsought == 3);
        EXPECT_EQ(contains(lis2, "       NCRH     IFPL"), nsought == 3);
    }
}

}  // namespace
}  // namespace blorm
