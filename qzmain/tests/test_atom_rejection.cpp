// Tests of the atom rejection: the limits, criteria and choice of the atoms to delete,
// the partial structure factors of fcalc7, the replanning at stage 8, and a whole
// rejection run on a small synthetic structure with one false atom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "qzmain/atom_rejection.hpp"
#include "qzmain/model.hpp"
#include "qzmain/rejection.hpp"
#include "qzmain/state.hpp"
#include "qzmain/structure_factors.hpp"
#include "qzmain/tests/merge_fixture.hpp"
#include "qzmain/tests/synthetic_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;

// ---------------------------------------------------------------------------
// Limits before the pass
// ---------------------------------------------------------------------------

struct LimitCase {
    const char* what;
    int nat, nats, natl, nrecy, natend;
    int ndelm, natfix, istart, istore, istorm, natl_after;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, Table) {
    const LimitCase& c = GetParam();
    int natl = c.natl;
    const RejectionLimits lim = initial_limits(c.nat, c.nats, natl, c.nrecy, c.natend);
    EXPECT_EQ(lim.ndelm, c.ndelm) << c.what;
    EXPECT_EQ(lim.natfix, c.natfix) << c.what;
    EXPECT_EQ(lim.istart, c.istart) << c.what;
    EXPECT_EQ(lim.istore, c.istore) << c.what;
    EXPECT_EQ(lim.istorm, c.istorm) << c.what;
    EXPECT_EQ(natl, c.natl_after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, Limits,
    ::testing::Values(
        // first run: min(NAT - natend/6, NAT/2); a heavy-atom start of 2 atoms is a fixed group
        LimitCase{"first run, heavy-atom start", 12, 2, 0, 0, 12, 6, 2, 3, 3, 2, 2},
        LimitCase{"first run, no fixed group", 12, 5, 0, 0, 60, 2, 0, 1, 2, 1, 5},
        LimitCase{"cycle 2", 30, 10, 20, 13, 30, 6, 0, 1, 2, 1, 20},         // (30 - 20)/2 + 1
        LimitCase{"cycle 3", 30, 10, 20, 23, 30, 7, 0, 1, 2, 1, 20},         // 2 x 10/3 + 1
        LimitCase{"cycle 4, few new peaks", 30, 10, 28, 33, 30, 2, 0, 1, 2, 1, 28},  // NAT - NATL
        LimitCase{"cycle 5", 30, 10, 20, 43, 30, 7, 0, 1, 2, 1, 20},         // 30/4
        LimitCase{"cycle 7", 30, 10, 20, 63, 30, 7, 0, 1, 2, 1, 20},         // max(7, 30/5)
        LimitCase{"stage 8 of cycle 4", 30, 10, 20, 38, 30, 0, 0, 1, 2, 1, 20},
        LimitCase{"NATL raised to NATS", 30, 25, 20, 13, 30, 3, 0, 1, 2, 1, 25},
        LimitCase{"large set: only the last 500 singly", 600, 10, 20, 13, 600, 291, 0, 100, 100, 99, 20}));

// ---------------------------------------------------------------------------
// Criteria and the final limit
// ---------------------------------------------------------------------------

struct CriteriaCase {
    const char* what;
    double avcr, sdcr, psq;
    int icycl;
    double r2x, r2exp;
    double crtest, crtes1;
};
void PrintTo(const CriteriaCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

class CriteriaTable : public ::testing::TestWithParam<CriteriaCase> {};

TEST_P(CriteriaTable, HeavyAndLight) {
    const CriteriaCase& c = GetParam();
    const Criteria got = acceptance_criteria(c.avcr, c.sdcr, c.psq, c.icycl, c.r2x, c.r2exp);
    EXPECT_NEAR(got.crtest, c.crtest, 1e-12) << c.what;
    EXPECT_NEAR(got.crtes1, c.crtes1, 1e-12) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CriteriaTable,
    ::testing::Values(
        CriteriaCase{"cycle 4, close contributions", 0.10, 0.01, 0.7, 4, 0.25, 0.20, 0.12, 0.12},
        CriteriaCase{"cycle 4, wide spread: capped at 0.5", 0.10, 0.5, 0.7, 4, 0.25, 0.20, 0.5, 0.5},
        CriteriaCase{"first run, negative mean", -0.20, 0.05, 0.5, 1, 0.25, 0.20, -0.10, -0.10},
        CriteriaCase{"first run, positive mean: cap 0.75", 0.30, 0.5, 0.5, 1, 0.25, 0.20, 0.75, 0.75},
        // R2 far above its expected value: light atoms against avcr + 0.1 sdcr / dR
        CriteriaCase{"high R2", 0.10, 0.10, 0.5, 1, 0.45, 0.20, 0.30, 0.14},
        // p**2 above 0.9: the heavy criterion is at least p**2 / 2
        CriteriaCase{"nearly complete model", 0.10, 0.05, 0.96, 1, 0.25, 0.20, 0.48, 0.20}));

struct FinalCase {
    const char* what;
    int ndelm, nat, icycl;
    double r2x, r2exp, psq;
    int candidates, expected;
};
void PrintTo(const FinalCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

class FinalLimit : public ::testing::TestWithParam<FinalCase> {};

TEST_P(FinalLimit, Table) {
    const FinalCase& c = GetParam();
    EXPECT_EQ(final_deletion_limit(c.ndelm, c.nat, c.icycl, c.r2x, c.r2exp, c.psq, c.candidates), c.expected)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalLimit,
    ::testing::Values(
        // X = 0.2, INT(X / 1.0) = 0 does not raise it; the cap 2 x 10/3 = 6
        FinalCase{"cap of two thirds", 7, 10, 4, 0.22, 0.20, 0.5, 10, 6},
        FinalCase{"cycle 8: below 5 % of NAT is nothing", 4, 100, 8, 0.22, 0.20, 0.5, 10, 0},
        FinalCase{"cycle 8: 6 % stays", 6, 100, 8, 0.22, 0.20, 0.5, 10, 6},
        // X = 9: 9 / 1.7 = 5.3, then 9 / 0.85 = 10.6 for more than 19 atoms and p**2 above 0.8
        FinalCase{"raised by the excess of R2", 2, 30, 2, 0.5, 0.2, 0.85, 20, 10},
        FinalCase{"no more than the candidates", 2, 30, 2, 0.5, 0.2, 0.85, 3, 3}));

// ---------------------------------------------------------------------------
// The choice of the atom to delete
// ---------------------------------------------------------------------------

TEST(ChooseDeletion, HeavyAtomContributionIsScaledDown) {
    // atoms 1..4: C 0.30, U 0.90, O 0.35, U -0.2; mean Z 8: sqrt(92/8) = 3.39
    const std::vector<double> cr{0.0, 0.30, 0.90, 0.35, -0.2};
    const std::vector<int> z{0, 6, 92, 8, 92};
    std::vector<bool> deleted(5, false);
    double value = 0.0;
    EXPECT_EQ(choose_deletion(cr, deleted, z, 8.0, 1, value), 3);
    EXPECT_DOUBLE_EQ(value, 0.35);

    deleted[3] = true;  // then the carbon atom: 0.90 / 3.39 = 0.265 < 0.30
    EXPECT_EQ(choose_deletion(cr, deleted, z, 8.0, 1, value), 1);
    deleted[1] = true;
    EXPECT_EQ(choose_deletion(cr, deleted, z, 8.0, 1, value), 2);
    EXPECT_NEAR(value, 0.90 / std::sqrt(92.0 / 8.0), 1e-12);
    EXPECT_EQ(choose_deletion(cr, deleted, z, 8.0, 3, value), 4);  // istart 3: only atom 4 is left
}

TEST(ChooseDeletion, TiesAndNothingLeft) {
    // equal contributions: the later atom does not exceed the best one and does not compete
    const std::vector<double> equal{0.0, 0.4, 0.4};
    const std::vector<int> carbon{0, 6, 6};
    std::vector<bool> deleted(3, false);
    double value = 0.0;
    EXPECT_EQ(choose_deletion(equal, deleted, carbon, 6.0, 1, value), 1);
    // a heavy atom (sqrt(32/8) = 2) whose scaled value equals the best: the later atom wins
    const std::vector<double> scaled{0.0, 0.3, 0.6};
    const std::vector<int> z{0, 6, 32};
    EXPECT_EQ(choose_deletion(scaled, deleted, z, 8.0, 1, value), 2);
    EXPECT_DOUBLE_EQ(value, 0.3);
    deleted[1] = deleted[2] = true;
    EXPECT_EQ(choose_deletion(scaled, deleted, z, 8.0, 1, value), 0);
}

TEST(ExpectedCounts, NonHydrogenAtomsPerAsymmetricUnit) {
    korx::Crystal crys;
    korx::Fcalca fc;
    crys.a(korx::crysa::NTYPE) = 3;
    crys.a(korx::crysa::IMULT) = 4;
    const double formul[] = {24.0, 40.0, 9.5};  // C, H, Br per cell
    const double model[] = {20.0, 8.0, 4.0};
    const int z[] = {6, 1, 35};
    for (int t = 1; t <= 3; ++t) {
        crys.a.real(korx::crysa::FORMUL + t - 1) = formul[t - 1];
        fc(fa::IZTYP + t - 1) = z[t - 1];
        fc.real(fa::POPTYP + t - 1) = model[t - 1];
    }
    const ExpectedCounts c = expected_counts(crys, fc);
    EXPECT_EQ(c.natend, 8);  // INT(24 + 9.5) / 4
    EXPECT_EQ(c.natnow, 6);  // (20 + 4) / 4
    EXPECT_EQ(c.natres, 2);
}

// ---------------------------------------------------------------------------
// A synthetic structure in P-1
// ---------------------------------------------------------------------------

using Rejection = SyntheticFixture;

TEST_F(Rejection, Fcalc7TermsAddUpToTheStructureFactor) {
    setup(11, {});
    q.fc.real(fa::HE) = 2.0;
    q.fc.real(fa::HE + 1) = -1.0;
    q.fc.real(fa::HE + 2) = 3.0;
    const korx::Stl stl = korx::hklstl(q.crys, {2.0, -1.0, 3.0});
    q.fc.real(fa::STL) = stl.stl;
    q.fc.real(fa::STL2) = stl.stl2;
    std::vector<AtomTerm> terms;
    const double eta = fcalc7(q.crys, q.fc, q.tables, q.sym, korx::KEYT_NO_B, q.model.atoms, q.itype, terms);
    ASSERT_EQ(terms.size(), 11u);
    double a = 0.0, b = 0.0;
    for (const AtomTerm& t : terms) {
        a += t.a;
        b += t.b;
    }
    EXPECT_NEAR(a, q.fc.real(fa::SUM_AB), 1e-9);
    EXPECT_DOUBLE_EQ(b, 0.0);  // centrosymmetric
    // the direct sum over the cell (tables: 0.0025 steps in s, 10000 steps in phase)
    const double direct = structure_amplitude(truth, {2.0, -1.0, 3.0}, 2.0);
    EXPECT_NEAR(q.fc.real(fa::BINFC_ITEM), direct, 0.01 * direct + 0.05);
    EXPECT_NEAR(std::abs(q.fc.real(fa::BINFC_ITEM + 1) - 180.0), 180.0, 1e-6);  // 0 or 180 degrees
    // the whole structure is in the model: the expected intensity is sum f**2 at BP
    EXPECT_NEAR(eta, sum_nf2(stl.stl) * std::exp(-2.0 * 2.0 * stl.stl2), 0.02 * eta);
}

TEST_F(Rejection, FalseAtomIsDeletedAndTheRestRecalculated) {
    setup(9, {{0.37, 0.81, 0.12}});
    ASSERT_EQ(q.model.nat(), 10);
    int natl = 0, nrecy = 0;
    autofr(ctx, q, 0, natl, nrecy, 1);

    EXPECT_EQ(q.model.nat(), 9);
    const auto kept = names();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "C90"), 0) << ::testing::PrintToString(kept);
    EXPECT_EQ(q.itype.size(), 9u);
    EXPECT_EQ(q.dd(difdif::OPTION), 1);
    EXPECT_EQ(nrecy, 0);
    const auto lis1 = file("test.lis1");
    EXPECT_TRUE(contains(lis1, " Atom  10 = C90    is deleted! (Rel. contribution to R2 ="))
        << ::testing::PrintToString(lis1);
    EXPECT_EQ(count_of(lis1, "is deleted!"), 1);
    EXPECT_TRUE(contains(platform.output, " Nr of atoms deleted because of R2:    1"));

    // BINFC of the reduced set: header NAT 9, one item per reflection
    korx::BinaryFile bf;
    std::array<float, BINFC_NIT> item{};
    korx::biniff(ctx, 1, BINFC_SLOT, "BINFC", item, bf);
    EXPECT_EQ(bf.h(binfc::NAT), 9.0f);
    int items = 0;
    for (;;) {
        korx::biniff(ctx, 0, BINFC_SLOT, "BINFC", item, bf);
        if (bf.ipos < 0) break;
        ++items;
    }
    EXPECT_EQ(items, nref);
}

TEST_F(Rejection, CorrectModelKeepsEveryAtom) {
    setup(9, {});
    int natl = 0, nrecy = 0;
    autofr(ctx, q, 0, natl, nrecy, 1);
    EXPECT_EQ(q.model.nat(), 9);
    EXPECT_TRUE(contains(file("test.lis2"), " AUTOFR finished: All input atoms accepted!"));
    EXPECT_TRUE(contains(file("test.lis1"), " Expected  : <E2> = 1.000  <|E2-1|> = 0.968"));  // centrosymmetric
}

TEST_F(Rejection, HeavyAtomStartIsAFixedGroupNeverDeleted) {
    setup(9, {});
    std::vector<std::string> lines = set_lines(9, {});
    lines.insert(lines.begin() + 1, atom_card("C90", {0.37, 0.81, 0.12}));  // the false atom first
    write_lines("test.atoms", lines);
    prepare(1);
    int natl = 0, nrecy = 0;
    autofr(ctx, q, 1, natl, nrecy, 1);  // one input atom: a fixed group of one
    ASSERT_GE(q.model.nat(), 1);
    EXPECT_EQ(korx::rtrim(q.model.atoms.front().name), "C90");
    EXPECT_FALSE(contains(file("test.lis1"), "C90    is deleted!"));
}

// Three input atoms held as a fixed group but only two in the model: no atom is left to
// judge, and the shouted warning keeps its first letter on the terminal (column 1 is the
// carriage control).
TEST_F(Rejection, NoAtomOutsideTheFixedGroupIsSaidWhole) {
    setup(2, {});
    int natl = 0, nrecy = 0;
    autofr(ctx, q, 3, natl, nrecy, 1);
    EXPECT_TRUE(contains(platform.output, " All atoms increase R2: wrong atom set?"))
        << ::testing::PrintToString(platform.output);
}

TEST_F(Rejection, NorecyDeletesNothing) {
    setup(9, {{0.37, 0.81, 0.12}});
    ctx.systa(korx::NORECY) = 1;
    int natl = 0, nrecy = 0;
    autofr(ctx, q, 0, natl, nrecy, 1);
    EXPECT_EQ(q.model.nat(), 10);
    EXPECT_TRUE(contains(file("test.lis2"), " No rejections if NORECY is given in automatic mode"));
}

TEST_F(Rejection, DeletionAtStage8ReplansAFinalMap) {
    setup(9, {{0.37, 0.81, 0.12}});
    ctx.systb.set(korx::TITLE, "synthetic test structure");
    write_lines("qzsyst", {"KELMOR", "QZMAIN", "VERO", "STOP"});
    int natl = 0, nrecy = 8;
    autofr(ctx, q, 0, natl, nrecy, 1);
    ASSERT_EQ(q.model.nat(), 9);
    EXPECT_EQ(nrecy, 7);
    EXPECT_EQ(q.dd(difdif::OPTION), 3);
    EXPECT_EQ(file("test.conda"),
              (std::vector<std::string>{"CONDA  TEST   generated by AUTOFR", "TITLE synthetic test structure",
                                        "PROGRAM  VERO  NRECY   7", "PROGRAM  KLOB AT2X", "FINISH"}));
    EXPECT_EQ(file("qzsyst"), (std::vector<std::string>{"VERO", "KLOB", "STOP"}));
}

TEST_F(Rejection, DeletedInputAtomGivesTheNewCountInTheLog) {
    // the job log says that this run's ATOMS holds ten input atoms
    write_lines("test.qzlog", {"QZLOG  TEST   GENERATION DATE 1261217 DO NOT DESTROY",
                               "QZSTART 1261217 RUN   3 ATOMS NAT=   10 KPROG   2", "END", "END"});
    setup(9, {{0.37, 0.81, 0.12}});
    ASSERT_EQ(q.run.nats, 10);
    int natl = 0, nrecy = 0;
    autofr(ctx, q, q.run.nats, natl, nrecy, 1);
    ASSERT_EQ(q.model.nat(), 9);
    const auto log = file("test.qzlog");
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[2], "QZMAIN  1261217 RUN   3 NEW   NAT=    9 KPROG   2");
}

TEST_F(Rejection, EveryAtomSetIsRankedByR2AndNothingIsDeleted) {
    setup(9, {{0.37, 0.81, 0.12}});
    std::vector<std::string> lines = set_lines(5, {{0.37, 0.81, 0.12}, {0.6, 0.1, 0.9}});
    for (const auto& set : {set_lines(11, {}), set_lines(8, {})}) lines.insert(lines.end(), set.begin(), set.end());
    write_lines("test.atoms", lines);
    prepare(7);
    ASSERT_EQ(q.model.nat(), 7);
    int natl = 0, nrecy = 0;
    autofr(ctx, q, 0, natl, nrecy, 1);

    EXPECT_FALSE(std::filesystem::exists("test.binfc"));
    const auto& out = platform.output;
    EXPECT_TRUE(contains(out, " Set No.  Nr.atoms  p**2  expected R2  actual R2"));
    EXPECT_TRUE(contains(out, korx::fmt::line("(I7,I8)", {1L, 7L})));
    EXPECT_TRUE(contains(out, korx::fmt::line("(I7,I8)", {2L, 11L})));
    EXPECT_TRUE(contains(out, korx::fmt::line("(I7,I8)", {3L, 8L})));
    EXPECT_TRUE(contains(out, " Note: Lowest value of R2 = 0.000 for set nr.  2")) << ::testing::PrintToString(out);
    const auto lis2 = file("test.lis2");
    EXPECT_EQ(count_of(lis2, " Atom  10 C90    contr. to R2 ="), 0);
    EXPECT_EQ(count_of(lis2, " Set  1 Atom  6 C90    contr. to R2 ="), 1);
    EXPECT_EQ(count_of(lis2, " Set  2 Atom 11 C11    contr. to R2 ="), 1);
    EXPECT_FALSE(contains(file("test.lis1"), "is deleted!"));
}

TEST_F(Rejection, LateCycleTakesTheScaleOfTheModel) {
    setup(9, {});
    int natl = 9, nrecy = 33;  // cycle 4, no new atoms: nothing to analyse
    autofr(ctx, q, 9, natl, nrecy, 1);
    ASSERT_LE(q.run.r2x, 0.3);
    EXPECT_EQ(ctx.systa(korx::KNEWSC), 1);
    // sum Fc**2 / sum Fo**2 of 9 of the 11 atoms
    const double s98 = std::sqrt(q.dd.real(difdif::SUM_EXPECTED) / q.dd.real(difdif::SUM_OBSERVED));
    EXPECT_DOUBLE_EQ(q.fc.real(fa::SCALE), s98);
    EXPECT_NEAR(s98, std::sqrt(9.0 / 11.0), 0.05);
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " $TE SCALE, New scale accepted ..."));
    EXPECT_TRUE(contains(lis2, " AUTOFR finished: All input atoms accepted!"));
    EXPECT_FALSE(contains(lis2, "Averaged relative contribution"));
}

TEST_F(Rejection, StageSixKeepsTheScale) {
    setup(9, {});
    int natl = 9, nrecy = 36;
    autofr(ctx, q, 9, natl, nrecy, 1);
    EXPECT_EQ(ctx.systa(korx::KNEWSC), 0);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::SCALE), 1.0);
    EXPECT_TRUE(contains(file("test.lis2"), " $TE SCALE, new scale ignored ..."));
}

}  // namespace
}  // namespace qzmain::testing
