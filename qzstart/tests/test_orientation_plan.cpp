// Planning of the orientation route after the model preparation: the job-log entry,
// the QZMAIN, VERO and ZARUVO sections, and the PARAMS dialogue's checks and cards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "qzstart/orientation_plan.hpp"
#include "qzstart/tests/plan_fixture.hpp"

namespace qzstart {
namespace {

using testing::Lines;
using testing::Mode;
using testing::PlanRun;

struct AnswerCase {
    int key;
    const char* line;        // the data line of the answer
    bool accepted;
    const char* card;        // the ZARUVO card it gives (after PROGRAM ZARUVO), or none
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << LITPAR[c.key - 1] << " " << c.line; }

class ParamsAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ParamsAnswers, AreCheckedAndWritten) {
    const AnswerCase& c = GetParam();
    PlanRun run;
    ZaruvoControl control;
    korx::parse_card(run.ctx, c.line);
    const Verdict verdict = check_zaruvo(run.ctx, c.key, control);
    EXPECT_EQ(verdict == Verdict::Accept, c.accepted);
    if (!c.accepted) {
        EXPECT_TRUE(control.params.empty());
        return;
    }
    control.idhel[static_cast<std::size_t>(c.key - 1)] = 1;
    const Lines cards = zaruvo_cards(control);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1], c.card);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, ParamsAnswers,
    ::testing::Values(
        // (80 - 1) x 5 = 395 degrees is more than a turn; 73 steps give 360.
        AnswerCase{Z_PARAMS, "0 5 80 0 5 10 0 5 10", false, ""},
        AnswerCase{Z_PARAMS, "0 5 73 0 5 10 0 5 10", true,
                   "PARAMS A:   0.0 I  5.0 N 73 B:   0.0 I  5.0 N 10 C:    0.0 I  5.0 N 10"},
        AnswerCase{Z_PARAMS, "0 0.05 10 0 5 10 0 5 10", false, ""},
        AnswerCase{Z_PARAMS, "0 5 10 0 91 2 0 5 10", false, ""},
        // A count of 0.5 is one step; 0.3 would be written as 0, which ZARUVO refuses.
        AnswerCase{Z_PARAMS, "10 5 0.5 20 5 1 -30 5 1", true,
                   "PARAMS A:  10.0 I  5.0 N  1 B:  20.0 I  5.0 N  1 C:  -30.0 I  5.0 N  1"},
        AnswerCase{Z_PARAMS, "10 5 0.3 20 5 1 30 5 1", false, ""},
        // Start angles must fit F6.1: above -100 and below 1000.
        AnswerCase{Z_PARAMS, "-99.9 5 1 999.9 5 1 0 5 1", true,
                   "PARAMS A: -99.9 I  5.0 N  1 B: 999.9 I  5.0 N  1 C:    0.0 I  5.0 N  1"},
        AnswerCase{Z_PARAMS, "-100 5 1 0 5 1 0 5 1", false, ""},
        AnswerCase{Z_PARAMS, "0 5 1 1000 5 1 0 5 1", false, ""},
        // ZARUVO holds 65 values of C; a count must fit I3.
        AnswerCase{Z_PARAMS, "0 5 1 0 5 1 0 5 65", true,
                   "PARAMS A:   0.0 I  5.0 N  1 B:   0.0 I  5.0 N  1 C:    0.0 I  5.0 N 65"},
        AnswerCase{Z_PARAMS, "0 5 1 0 5 1 0 5 66", false, ""},
        AnswerCase{Z_PARAMS, "0 0.1 1000 0 5 1 0 5 1", false, ""},
        AnswerCase{Z_PARAMS, "0 5 10 0 5 10 0 5", false, ""},
        AnswerCase{Z_VMAX, "4.5", true, "VMAX     4.50"},
        AnswerCase{Z_MIN, "3 1", true, "MIN    3  1"},
        AnswerCase{Z_MIN, "1 2 3 4", false, ""},
        AnswerCase{Z_PRIMAP, "PATIN DEK", true, "PRIMAP  PATIN  DEK"},
        AnswerCase{Z_PRIMAP, "PATIN MAP", false, ""},
        AnswerCase{Z_PRINT, "PRINT", true, "PRINT"}));

TEST(ParamsAnswers, AHundredSetsAtMost) {
    PlanRun run;
    ZaruvoControl control;
    korx::parse_card(run.ctx, "0 5 1 0 5 1 0 5 1");
    for (int i = 0; i < MAX_PARAMS_SETS; ++i) ASSERT_EQ(check_zaruvo(run.ctx, Z_PARAMS, control), Verdict::Accept);
    EXPECT_EQ(check_zaruvo(run.ctx, Z_PARAMS, control), Verdict::Withdraw);
    EXPECT_EQ(control.params.size(), static_cast<std::size_t>(MAX_PARAMS_SETS));
}

// The whole step: log entry, sections, and the dialogue at the terminal.
TEST(OrientationPlan, DialogueAnswersBecomeZaruvoCards) {
    PlanRun run;
    run.option(OPT_ZARUVO, Mode::Menus);
    run.answers({"Q",                                                  // VERO data: none
                 "PARAMS", "0 5 80 0 5 10 0 5 10",                     // rejected
                 "PARAMS", "0 5 73 0 5 10 0 5 10", "MIN", "3 1", "PRIMAP", "PATIN MAP", "PRINT", "Q"});
    plan_orientation(run.s, OPT_ZARUVO, 12);
    const Lines conda = run.conda();
    const Lines tail(std::find(conda.begin(), conda.end(), "PROGRAM ZARUVO"), conda.end());
    EXPECT_EQ(tail, (Lines{"PROGRAM ZARUVO", "PARAMS A:   0.0 I  5.0 N 73 B:   0.0 I  5.0 N 10 C:    0.0 I  5.0 N 10",
                           "MIN    3  1", "PRINT"}));
    EXPECT_EQ(Lines(conda.begin(), conda.begin() + 3), (Lines{"PROGRAM QZMAIN", "OPTION 4 PATT 0 VEZOR", "PROGRAM VERO"}));
    EXPECT_EQ(run.times_shown(" Unacceptable answer: rejected."), 2);
    EXPECT_TRUE(run.shown(" PARAMS set no.  1 accepted"));
    EXPECT_TRUE(run.shown(" You may now supply control data for the Patterson function"));
    EXPECT_TRUE(testing::contains(run.file("monos.qzlog"), "RUN   2 ATMOD NAT=   12 KPROG   1"));
    const Lines lis1 = run.listing(7, "LIS1");
    EXPECT_TRUE(testing::contains(lis1, " PARAMS for ABC scan in ZARUVO:"));
    EXPECT_TRUE(testing::contains(lis1, " Set 1       0.0     5.0 73     0.0     5.0 10     0.0     5.0 10"));
    EXPECT_TRUE(run.platform.input.empty());
}

TEST(OrientationPlan, ZaruvoSectionWithDefaultsAndWithoutAnswers) {
    {
        PlanRun run;
        run.option(OPT_ZARUVO, Mode::Automatic);
        plan_orientation(run.s, OPT_ZARUVO, 6);
        const Lines conda = run.conda();
        EXPECT_EQ(Lines(conda.end() - 3, conda.end()), (Lines{"PROGRAM ZARUVO", "XBIG", "VMAX  0  1"}));
    }
    {
        PlanRun run;
        run.option(OPT_ZARUVO, Mode::Menus);
        run.answers({"Q", "Q"});
        plan_orientation(run.s, OPT_ZARUVO, 6);
        const Lines conda = run.conda();
        EXPECT_EQ(conda.back(), "PROGRAM ZARUVO");
        EXPECT_EQ(conda.at(conda.size() - 2), "PROGRAM VERO");
    }
    {  // the end of the terminal input in the dialogue ends the run
        PlanRun run;
        run.option(OPT_ZARUVO, Mode::Menus);
        run.answers({"Q", "PARAMS"});
        const auto stop = testing::stop_of([&] { plan_orientation(run.s, OPT_ZARUVO, 6); });
        EXPECT_FALSE(stop.text.empty());
    }
}

}  // namespace
}  // namespace qzstart
