// Tests of the recycling state: kering, the R2 history from ATOLD, the stability test,
// the restore of the best earlier set and the replanning as a final Fourier map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/runctl.hpp"
#include "qzmain/recycling.hpp"
#include "qzmain/state.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "qzmain/driver.hpp"
#include "qzmain/tests/merge_fixture.hpp"
#include "qzmain/tests/synthetic_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace qzmain::testing {
namespace {

// The header of a set written by the Fourier program (a date of the last century, whose
// six digits stand apart from the word date).
std::string vero_header(int run, int cycle, double r2x, long date = 991217L) {
    // The date goes into a field of exactly seven columns: 991217 leaves a blank after the word
    // date, while 1261217 fills the field and joins it as "date1261217". The integers are passed
    // as long, and the scale is fixed at 1.0.
    return korx::fmt::line("('ATOMS ',A6,' < VERO date',I7,' RUN',I4,' CY=',I3,' R2X=',F6.3,'  SC=',F10.6)",
                           {std::string("TEST"), date, long{run}, long{cycle}, r2x, 1.0});
}

// The header of a set rewritten by QZMAIN.
std::string qzmain_header(int run, int cycle, double r2) {
    // The label here is R2= and not R2X=, which is what lets a search for R2X= pass over these
    // sets. The seven digits join "qz", so the number is part of a word.
    return korx::fmt::line("('ATOMS ',A6,' < QZMAIN qz',I7,' RUN',I4,' CY=',I3,'  R2=',F6.3,'  SC=',F10.6)",
                           {std::string("TEST"), 1261217L, long{run}, long{cycle}, r2, 1.0});
}

// A set of n carbon atoms whose x tells the set apart.
std::vector<std::string> set_of(const std::string& header, double tag, int n) {
    // Tests compare whole files with these lines, so header, tag and atom count together show
    // which set was copied.
    std::vector<std::string> lines{header};
    for (int i = 1; i <= n; ++i) {
        // The atom number has a one-column field, so n must stay at 9 or below. The tag keeps five
        // decimals, and y grows by 0.1 per atom, which makes a lost or swapped atom show.
        lines.push_back(korx::fmt::line("('ATOM  C',I1,4X,3F9.5)", {long{i}, tag, 0.1 * i, 0.2}));
    }
    lines.emplace_back("END");
    return lines;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// ---------------------------------------------------------------------------
// kering
// ---------------------------------------------------------------------------

struct KeringCase {
    std::string card;
    std::string key;
    // Position of the number among the numbers on the card, counted from 1, or one of the
    // KERING_NO_ codes when the word or its number is absent.
    int expected;
};
// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter, so it has to stay in the same namespace as KeringCase.
void PrintTo(const KeringCase& c, std::ostream* os) { *os << korx::testing::case_name(c.key + " in " + c.card); }

// MergeFixture supplies ctx and is already a test class, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class Kering : public MergeFixture, public ::testing::WithParamInterface<KeringCase> {};

TEST_P(Kering, IndexOfTheNumberAfterTheWord) {
    // kering takes no card argument: it works on the card parsed last into ctx, so this call has
    // to come first.
    korx::parse_card(ctx, GetParam().card);
    EXPECT_EQ(kering(ctx, GetParam().key), GetParam().expected) << GetParam().card;
}

// The index counts numbers and not words: date 1, run 2, cycle 3, R2X 4, scale 5. A word directly
// followed by another word gives KERING_NO_NUMBER, even if a number stands before it or further
// on.
INSTANTIATE_TEST_SUITE_P(
    Cards, Kering,
    ::testing::Values(KeringCase{vero_header(3, 4, 0.253), "R2X=", 4},  // date, run, cycle, R2X, scale
                      KeringCase{vero_header(3, 4, 0.253), "RUN", 2},
                      KeringCase{vero_header(3, 4, 0.253), "CY=", 3},
                      KeringCase{vero_header(3, 4, 0.253), "SC=", 5},
                      // a seven-digit date joins the word before it: one number fewer
                      KeringCase{vero_header(3, 4, 0.253, 1261217L), "R2X=", 3},
                      KeringCase{qzmain_header(3, 4, 0.253), "R2X=", KERING_NO_WORD},
                      KeringCase{"ATOMS TEST RUN CY= 4", "RUN", KERING_NO_NUMBER},
                      KeringCase{"ATOMS TEST 12 CY=", "CY=", KERING_NO_NUMBER},
                      KeringCase{"ATOMS TEST 7 RUN 5", "RUN", 2}));

// ---------------------------------------------------------------------------
// The stability test
// ---------------------------------------------------------------------------

R2History history(std::initializer_list<double> values) {
    // Values go to cycles 1, 2, ... in order and the rest stay R2_UNKNOWN; a gap is made by
    // passing R2_UNKNOWN itself. The list must not be longer than the history.
    R2History h{};
    h.fill(R2_UNKNOWN);
    int c = 0;
    for (const double v : values) h[c++] = v;
    return h;
}

struct StabilityCase {
    const char* what;
    // R2 of cycles 1 to n, stored at index cycle - 1; r2x below then counts as cycle n + 1.
    std::vector<double> recorded;
    double r2x;
    // The cycle number handed to the test separately from the history length: the cases with 8 and
    // 9 still hold six recorded values.
    int icycl;
    bool unstable;
    double r2min;
    // Cycle of the lowest R2, counted from 1. It can be the current cycle, as in the falling case,
    // where 0.22 is cycle 7.
    int nr2min;
};
void PrintTo(const StabilityCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

class Stability : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(Stability, Verdict) {
    const StabilityCase& c = GetParam();
    R2History h{};
    h.fill(R2_UNKNOWN);
    for (std::size_t i = 0; i < c.recorded.size(); ++i) h[i] = c.recorded[i];
    // The second argument is the number of recorded cycles, so the function places r2x right
    // behind them.
    const R2Verdict v = judge_r2_history(h, static_cast<int>(c.recorded.size()), c.r2x, c.icycl);
    EXPECT_EQ(v.unstable, c.unstable) << c.what;
    EXPECT_DOUBLE_EQ(v.r2min, c.r2min) << c.what;
    EXPECT_EQ(v.nr2min, c.nr2min) << c.what;
}

// Lowest at cycle 5 (0.25) with a slight rise at cycle 6. The driver tests below use it too, so a
// change here alters their expected files and listing lines.
const std::vector<double> RISING{0.45, 0.41, 0.32, 0.27, 0.25, 0.26};

// S(n) is the mean of cycles n-2 to n, e.g. S(7) = (0.25 + 0.26 + 0.29) / 3 = 0.267. With 0.275,
// S(7) = 0.262 still exceeds S(6) = 0.260, but the rise is under 10 %; such a rise is tolerated at
// cycles 7 and 8 and counts as unstable at cycle 9.
INSTANTIATE_TEST_SUITE_P(
    Histories, Stability,
    ::testing::Values(
        // S(7) = 0.267 >= S(6) = 0.260 and 0.29 >= 1.1 x 0.260 = 0.286
        StabilityCase{"rise of more than 10 %", RISING, 0.29, 7, true, 0.25, 5},
        // 0.275 < 0.286 and 0.275 < 1.1 x S(5) = 0.308
        StabilityCase{"small rise, early cycle", RISING, 0.275, 7, false, 0.25, 5},
        StabilityCase{"small rise, cycle 8", RISING, 0.275, 8, false, 0.25, 5},
        StabilityCase{"small rise, late cycle", RISING, 0.275, 9, true, 0.25, 5},
        StabilityCase{"falling", {0.45, 0.40, 0.35, 0.30, 0.27, 0.25}, 0.22, 7, false, 0.22, 7},
        // the first cycle is not a candidate for the lowest R2
        StabilityCase{"low first cycle", {0.10, 0.40, 0.30, 0.24, 0.22, 0.21}, 0.20, 7, false, 0.20, 7},
        StabilityCase{"rise over a low first cycle", {0.10, 0.40, 0.30, 0.24, 0.20, 0.21}, 0.26, 7, true, 0.20, 5},
        // only one cycle recorded: the lowest R2 stays 9.999
        StabilityCase{"one cycle", {0.30}, 0.40, 6, false, 9.999, 2}));

TEST(StabilitySmoothing, ThreePointMeansSkipUnknownCycles) {
    // Cycle 4 is the gap. R2_UNKNOWN is negative, so if it were treated as a value it would pull
    // down the means and win the minimum.
    const R2History h = history({0.45, 0.41, 0.32, R2_UNKNOWN, 0.25, 0.26, 0.27});
    const R2Verdict v = judge_r2_history(h, 7, 0.28, 8);
    // Seven recorded cycles plus the current one; 0.28 therefore lands at index 7.
    EXPECT_EQ(v.m, 8);
    EXPECT_DOUBLE_EQ(v.r2cyc[7], 0.28);
    EXPECT_NEAR(v.r2cyca[2], (0.45 + 0.41 + 0.32) / 3.0, 1e-12);
    // Cycles 1 and 2 have fewer than three values behind them; the windows of 4, 5 and 6 all
    // contain the unknown cycle 4. Cycle 7 is the first whose window, 5 to 7, is whole again.
    for (const int c : {1, 2, 4, 5, 6}) EXPECT_EQ(v.r2cyca[c - 1], R2_UNKNOWN) << "cycle " << c;
    EXPECT_NEAR(v.r2cyca[6], 0.26, 1e-12);
    EXPECT_NEAR(v.r2cyca[7], 0.27, 1e-12);
    EXPECT_EQ(v.nr2min, 5);  // the unknown cycle 4 takes no part in the minimum
}

// ---------------------------------------------------------------------------
// The history in ATOLD
// ---------------------------------------------------------------------------

class History : public MergeFixture {
protected:
    // ATOLD with the Fourier sets of run 3, cycles 1..n with the given R2X, each followed
    // (from cycle 2 on) by the QZMAIN rewrite of the next cycle with one atom fewer.
    void write_atold(const std::vector<double>& r2x, bool rewrites = true) {
        // The sets that follow all carry run 3, the run the tests ask for.
        std::vector<std::string> lines{"ATOLD TEST   file (= ATOMS OLD) created: DAY 2026 12 17 RUN   3", ""};
        for (std::size_t i = 0; i < r2x.size(); ++i) {
            const int cycle = static_cast<int>(i) + 1;
            append(lines, set_of(vero_header(3, cycle, r2x[i]), 0.01 * cycle, 5));
            // The rewrite carries the next cycle number: Fourier cycle 2 (x 0.02, five atoms) is
            // followed by a QZMAIN set with CY= 3 (x 0.52, four atoms). The distinct x and atom
            // count let the restore tests tell the two apart.
            if (rewrites) append(lines, set_of(qzmain_header(3, cycle + 1, 0.3), 0.5 + 0.01 * cycle, 4));
        }
        lines.emplace_back("FINISH");
        write_lines("test.atold", lines);
    }
};

TEST_F(History, CollectsTheR2OfTheRunsFourierSets) {
    std::vector<std::string> lines;
    append(lines, set_of(vero_header(2, 5, 0.11), 0.9, 2));  // another run
    append(lines, set_of(vero_header(3, 1, 0.45), 0.1, 2));
    append(lines, set_of(qzmain_header(3, 2, 0.40), 0.2, 2));  // no R2X=
    append(lines, set_of(vero_header(3, 3, 12.0), 0.3, 2));    // R2X out of range
    append(lines, set_of(vero_header(3, 4, 0.27), 0.4, 2));
    append(lines, set_of(vero_header(3, 2, 0.41), 0.2, 2));    // last entry, not the largest cycle
    lines.emplace_back("FINISH");
    append(lines, set_of(vero_header(3, 6, 0.20), 0.6, 2));    // after FINISH
    write_lines("test.atold", lines);

    R2History r2{};
    // Cycle 0 asks for the whole history. The result is the cycle of the last entry taken, here 2,
    // although cycle 4 was also stored.
    EXPECT_EQ(getr2x(ctx, 0, ATOLD_SLOT, 3, r2), 2);
    // Cycle 3 stays unknown because 12.0 is refused, and the later entry for cycle 2 still finds
    // its own place, so file order does not matter when collecting.
    EXPECT_EQ(r2, history({0.45, 0.41, R2_UNKNOWN, 0.27}));
    EXPECT_FALSE(ctx.units.is_open(ATOLD_SLOT));
}

TEST_F(History, NoAtoldNoHistory) {
    R2History r2{};
    EXPECT_EQ(getr2x(ctx, 0, ATOLD_SLOT, 3, r2), 0);
    // r2 started as zeros, so this shows that the history is reset to unknown even when there is
    // no file to read.
    EXPECT_EQ(r2, history({}));
    // Asking for a particular cycle without a file also gives 0 and no stop; a set that is found
    // gives 1.
    EXPECT_EQ(getr2x(ctx, 4, ATOLD_SLOT, 3, r2), 0);
}

TEST_F(History, PositionsAtTheHeaderOfTheCycle) {
    write_atold({0.45, 0.41, 0.32});
    R2History unused{};
    // Asking for cycle 3 looks for the Fourier set of cycle 2, since that set is the input of
    // cycle 3. The slot stays open, placed so that the next read returns the header.
    ASSERT_EQ(getr2x(ctx, 3, ATOLD_SLOT, 3, unused), 1);
    std::string line;
    ASSERT_EQ(ctx.units.read_line(ATOLD_SLOT, line), korx::IO_OK);
    EXPECT_EQ(line, vero_header(3, 2, 0.41));
}

TEST_F(History, ALaterCycleBeforeTheWantedOneStops) {
    std::vector<std::string> lines;
    // Cycle 3 needs Fourier cycle 2, but cycle 5 comes first. The search stops there with an error
    // and does not go on to the matching set behind it.
    append(lines, set_of(vero_header(3, 5, 0.30), 0.5, 2));
    append(lines, set_of(vero_header(3, 2, 0.41), 0.2, 2));
    write_lines("test.atold", lines);
    R2History unused{};
    try {
        getr2x(ctx, 3, ATOLD_SLOT, 3, unused);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.code, 823);
        EXPECT_EQ(stop.routine, "GETR2X");
    }
}

TEST_F(History, RestoreTakesTheQzmainRewriteThatFollows) {
    write_atold({0.45, 0.41, 0.32});
    // The old file has seven atoms, more than the restored four, so any remainder of it would show
    // in the comparison.
    write_lines("test.atoms", set_of(vero_header(3, 4, 0.5), 0.99, 7));
    R2History unused{};
    ASSERT_EQ(getr2x(ctx, 3, ATOLD_SLOT, 3, unused), 1);
    // restore_atom_set gets no cycle: it copies from where getr2x left ATOLD, so the two calls
    // must come in this order. Here it passes from the Fourier set of cycle 2 to the rewrite with
    // CY= 3.
    restore_atom_set(ctx);
    EXPECT_EQ(file("test.atoms"), set_of(qzmain_header(3, 3, 0.3), 0.52, 4));
}

TEST_F(History, RestoreOfASetWithoutRewrite) {
    write_atold({0.45, 0.41, 0.32}, false);
    R2History unused{};
    // Cycle 2 leads to Fourier cycle 1. The next header is another Fourier set, not a rewrite, so
    // the set at the position is itself restored, with its five atoms.
    ASSERT_EQ(getr2x(ctx, 2, ATOLD_SLOT, 3, unused), 1);
    restore_atom_set(ctx);
    EXPECT_EQ(file("test.atoms"), set_of(vero_header(3, 1, 0.45), 0.01, 5));
}

// ---------------------------------------------------------------------------
// The test in the driver: restore and replanning
// ---------------------------------------------------------------------------

class StabilityRun : public History {
protected:
    // The state before cycle 7: an ATOMS file of nine atoms at x 0.99 that matches no set in
    // ATOLD, and a program list that would go on to KELMOR. A test can thus see whether either was
    // replaced.
    StabilityRun() {
        ctx.systa(ICYCL) = 7;
        write_lines("test.atoms", set_of(qzmain_header(3, 7, 0.29), 0.99, 9));
        write_lines("qzsyst", {"KELMOR", "QZMAIN", "VERO", "KLOB", "STOP"});
        write_lines("test.conda", {"CONDA  TEST", "PROGRAM KELMOR", "FINISH"});
    }
    Qzmain q;
};

TEST_F(StabilityRun, RisingR2RestoresTheBestSetAndPlansAFinalMap) {
    write_atold(RISING);
    q.run.r2x = 0.29;
    // This overload judges, restores and replans in one call, and ends the run by throwing
    // NormalEnd, so the files are checked after the exception.
    EXPECT_THROW(getr2x(ctx, q), korx::NormalEnd);

    // the lowest R2 is that of cycle 5: the atoms of Fourier cycle 4, as QZMAIN rewrote them
    EXPECT_EQ(file("test.atoms"), set_of(qzmain_header(3, 5, 0.3), 0.54, 4));
    // The program list no longer begins with KELMOR, so the loop is left, and the CONDA file below
    // is rewritten to agree with it.
    EXPECT_EQ(file("qzsyst"), (std::vector<std::string>{"QZMAIN", "VERO", "KLOB", "STOP"}));
    EXPECT_EQ(file("test.conda"),
              (std::vector<std::string>{"CONDA TEST     2026  12  17", "PROGRAM QZMAIN", "OPTION 3 VERO", "PROGRAM VERO",
                                        "NORECY", "PROGRAM KLOB  AT2X", "FINISH"}));
    const auto log = file("test.qzlog");
    EXPECT_TRUE(contains(log, " CALL QZMAINX NORECY NOFREE")) << ::testing::PrintToString(log);
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " TEMP99 KEND  6"));
    EXPECT_TRUE(contains(lis2, " R2 values:   0.450 0.410 0.320 0.270 0.250 0.260 0.290"));
    // The first two cycles have no mean and print as -1.000, which fills its six columns and
    // leaves no blank between them. The third is (0.45 + 0.41 + 0.32) / 3 = 0.393.
    EXPECT_TRUE(contains(lis2, " Smoothed :  -1.000-1.000 0.393 0.333 0.280 0.260 0.267"));
    EXPECT_TRUE(contains(lis2, " The atoms set with the lowest R2 value retrieved"));
}

TEST_F(StabilityRun, StableR2LeavesEverything) {
    write_atold(RISING);
    q.run.r2x = 0.275;
    // On a stable verdict the call simply returns; a NormalEnd thrown here would fail the test.
    getr2x(ctx, q);
    EXPECT_EQ(file("test.atoms"), set_of(qzmain_header(3, 7, 0.29), 0.99, 9));
    EXPECT_EQ(file("qzsyst"), (std::vector<std::string>{"KELMOR", "QZMAIN", "VERO", "KLOB", "STOP"}));
}

TEST_F(StabilityRun, HopelessModelStopsAfterTheRestore) {
    // The same shape as RISING, again lowest at cycle 5, but at 0.51. The rise is judged unstable,
    // yet the run ends in an error stop and not in NormalEnd.
    write_atold({0.70, 0.65, 0.60, 0.55, 0.51, 0.52});
    q.run.r2x = 0.60;
    try {
        getr2x(ctx, q);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, " Wrong model used ?");
        EXPECT_EQ(stop.code, 1737);
        EXPECT_EQ(stop.routine, "QZMINI");
    }
    // The stop comes after the restore, so ATOMS already holds the set of cycle 5 when the
    // exception arrives.
    EXPECT_EQ(file("test.atoms"), set_of(qzmain_header(3, 5, 0.3), 0.54, 4));
}

// ---------------------------------------------------------------------------
// A recycling run of QZMAIN through the option driver
// ---------------------------------------------------------------------------

class RecyclingRun : public SyntheticFixture {
protected:
    // Cycle 7 of run 3 (NRECY 63) for a model of six true and two false atoms, after
    // Fourier cycles 1..6 with the given R2 in ATOLD.
    void prepare_job(const std::vector<double>& history) {
        make_structure();
        korx::filclo(ctx, CRYSDA_SLOT, korx::CloseKey::Keep);
        write_lines("test.atoms", set_lines(6, {{0.37, 0.81, 0.12}, {0.6, 0.1, 0.9}}));
        std::vector<std::string> atold{"ATOLD TEST   file (= ATOMS OLD) created: DAY 2026 12 17 RUN   3", ""};
        for (std::size_t c = 1; c <= history.size(); ++c) {
            // No rewrites are added here, so a restore has to deliver the Fourier set itself: for
            // cycle 4, x 0.04 and three atoms.
            append(atold, set_of(vero_header(3, static_cast<int>(c), history[c - 1]), 0.01 * c, 3));
        }
        atold.emplace_back("FINISH");
        write_lines("test.atold", atold);
        for (const std::string& entry : {"NREF " + std::to_string(nref), std::string("SCALE 1.0 BOV 2.0 MERBSC")}) {
            // logwr takes its text from the message set just before, so the two calls form a pair
            // for each entry.
            korx::set_message(ctx, entry);
            korx::logwr(ctx, QZLOG_SLOT);
        }
        korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
        // Must agree with the RUN 3 in the ATOLD headers, since sets of another run are left out
        // of the history.
        ctx.systa(korx::IRUN) = 3;  // the new log starts with run 1
        write_lines("test.conda", {"CONDA  TEST", "PROGRAM QZMAIN", "OPTION 1 KELMOR 0 63 8", "PROGRAM KELMOR", "FINISH"});
        write_lines("qzsyst", {"KELMOR", "QZMAIN", "VERO", "STOP"});
    }
};

TEST_F(RecyclingRun, RisingR2EndsTheLoopWithTheBestEarlierSet) {
    // R2 is computed by the run here and not set by the test, so the history is made very low:
    // S(6) = 0.065, and a value above 0.1 exceeds it by far more than 10 %.
    prepare_job({0.10, 0.09, 0.08, 0.07, 0.06, 0.065});
    EXPECT_THROW(qzmini(ctx, q), korx::NormalEnd);
    // Checks the premise of the test: with a lower R2 the run might not count as rising, and the
    // checks below would mean little.
    ASSERT_GT(q.run.r2x, 0.1);

    // the lowest R2 is that of cycle 5: the atoms of Fourier cycle 4
    EXPECT_EQ(file("test.atoms"), set_of(vero_header(3, 4, 0.07), 0.04, 3));
    // KLOB was not in the list that prepare_job wrote, so the list is replaced by a new plan and
    // not merely shortened.
    EXPECT_EQ(file("qzsyst"), (std::vector<std::string>{"QZMAIN", "VERO", "KLOB", "STOP"}));
    EXPECT_EQ(file("test.conda").at(0), "CONDA TEST     2026  12  17");
    EXPECT_TRUE(contains(file("test.qzlog"), " CALL QZMAINX NORECY NOFREE"));
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " TEMP99 KEND  6"));
    EXPECT_TRUE(contains(lis2, " The R2 value increases, the refinement is not stable"));
    // this run's own set went into the history before the test
    EXPECT_TRUE(contains(file("test.atold"), "REMARK QZMAIN, some atoms rejected, CYCLE  7"));
}

TEST_F(RecyclingRun, FallingR2GoesOnToKelmor) {
    // Any R2 below 0.68 keeps the means falling: S(7) is then under 0.687, against S(6) = 0.710.
    prepare_job({0.90, 0.85, 0.80, 0.75, 0.70, 0.68});
    EXPECT_EQ(qzmini(ctx, q), 1);
    ASSERT_LT(q.run.r2x, 0.68);
    const auto atoms = file("test.atoms");
    ASSERT_GE(atoms.size(), 3u);
    // The first 40 characters end just before CY=, which leaves the computed R2 and scale out of
    // the comparison.
    EXPECT_EQ(atoms[0].substr(0, 40), "ATOMS TEST   < QZMAIN qz1261217 RUN   3 ");
    EXPECT_EQ(atoms[1], "REMARK QZMAIN, some atoms rejected, CYCLE  7");
    // The list is as prepare_job wrote it, with KELMOR still next, so the recycling goes on.
    EXPECT_EQ(file("qzsyst"), (std::vector<std::string>{"KELMOR", "QZMAIN", "VERO", "STOP"}));
    EXPECT_TRUE(std::filesystem::exists("test.bindua"));
}

}  // namespace
}  // namespace qzmain::testing
