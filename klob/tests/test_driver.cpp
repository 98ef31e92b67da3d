// The KLOB driver: option from the call words, from CONDA or from the menu; the hand-over
// to DARVEN; the end of the run; the LIS2 box and the "Execute program" line.
#include <gtest/gtest.h>

#include "klob/tests/klob_job.hpp"
#include "korx/tests/case_name.hpp"

namespace klob::testing {
namespace {

// Jobs are laid out as files in a job directory and run through the KLOB driver, and the listings,
// the queue file and the captured terminal then show which option ran and how the run ended. SetUp
// leaves the input of AT2X in place, a test adds the call line and perhaps CONDA, and run() takes
// the scripted answers. The checks come after run(), since they read what it left behind. Two
// plain tests need no job and call the message and option-table functions directly.
class Driver : public KlobJob {
protected:
    // ATOMS is in place for each test of this fixture, so a missing monos.xyzn means that AT2X did
    // not run, not that it lacked its input. The base SetUp has to be called by hand because this
    // override replaces it.
    void SetUp() override {
        KlobJob::SetUp();
        write_lines("monos.atoms", golden_atoms());
        write_lines("monos.qzlog", log_of_run(1, {"QZMAIN  1261217 RUN 1 NEW NAT= 4 KPROG 3"}));
    }
    // Call it after run(). The checks are EXPECTs, so one failure does not hide the others.
    void expect_normal_end() {
        const auto lis1 = file("monos.lis1");
        EXPECT_FALSE(mentions(lis1, "ERROR")) << dump(lis1);
        EXPECT_EQ(lis1.back(), "$FINISH");
        EXPECT_TRUE(has_line(lis1, " End of program KLOB")) << dump(lis1);
        // The whole file is compared, so a program name queued before STOP also fails; the DARVEN
        // test therefore does not use this helper.
        EXPECT_EQ(file("qzsyst"), std::vector<std::string>{"STOP"});
    }
};

struct DispatchCase {
    const char* name;
    const char* call;                   // QZJOB line
    std::vector<std::string> conda;     // PROGRAM section(s); empty: no CONDA
    bool xyzn;                          // AT2X ran
    const char* terminal;               // a line the terminal shows
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DispatchCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one of Driver.
class Dispatch : public Driver, public ::testing::WithParamInterface<DispatchCase> {};

// The cases fix the precedence. BINPRI in the call words beats AT2X in CONDA, so no XYZN file
// appears, while the unknown word FCALC is passed over and CONDA decides. KLOB given as its own
// option in CONDA runs AT2X, although the menu refuses that word.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(
        DispatchCase{"CondaAt2x", "MONOS", {"PROGRAM KLOB AT2X", "FINISH"}, true, "      SPF, SCHAKAL and XYZN (INS) files"},
        DispatchCase{"CondaKlobIsAt2x", "MONOS", {"PROGRAM KLOB KLOB", "FINISH"}, true, " ISFAC=0 was assigned"},
        DispatchCase{"CondaShelxl", "MONOS", {"PROGRAM  KLOB SHELXL"}, true, " ISFAC=0 was assigned"},
        DispatchCase{"CallWordsShelin", "MONOS KLOB SHELIN", {}, true,
                     " Note: XYZN = control data + atomic params for SHELXL 1993 !!"},
        DispatchCase{"CallWordWithoutKlob", "MONOS AT2X", {}, true, " ISFAC=0 was assigned"},
        DispatchCase{"CallWordsBeforeConda", "MONOS KLOB BINPRI", {"PROGRAM KLOB AT2X", "FINISH"}, false,
                     " ============ Execute program BINPRI   ============ for compound:  MONOS"},
        DispatchCase{"UnknownCallWordFallsToConda", "MONOS FCALC", {"PROGRAM KLOB AT2X", "FINISH"}, true,
                     " ISFAC=0 was assigned"},
        DispatchCase{"FromCondaBinpri", "MONOS", {"PROGRAM KLOB BINPRI", "FINISH"}, false,
                     " ============ Execute program BINPRI   ============ for compound:  MONOS"}));

TEST_P(Dispatch, RunsTheChosenOptionAndEndsNormally) {
    const DispatchCase& c = GetParam();
    call(c.call);
    // An empty list stands for a job without a CONDA file, not for a CONDA file without sections.
    if (!c.conda.empty()) conda(c.conda);
    run();
    EXPECT_EQ(fs::exists("monos.xyzn"), c.xyzn);
    EXPECT_TRUE(terminal_mentions(c.terminal)) << dump(platform.output);
    EXPECT_FALSE(terminal_mentions("Select one of the following options"));
    EXPECT_FALSE(terminal_mentions("Option SHAT"));  // INVERT alone outside the menu
    EXPECT_FALSE(fs::exists("monos.conda"));
    expect_normal_end();
}

// Started with call words, KLOB leaves its CONDA section unread; the file goes at the end.
TEST_F(Driver, UnreadCondaIsErasedWithANote) {
    call("MONOS KLOB AT2X");
    // CONDA names a different option on purpose: the XYZN file can then only come from the call
    // words.
    conda({"PROGRAM KLOB BINPRI", "FINISH"});
    run();
    EXPECT_TRUE(mentions(file("monos.lis1"), " Existing CONDA file erased"));
    EXPECT_FALSE(fs::exists("monos.conda"));
    EXPECT_TRUE(fs::exists("monos.xyzn"));
}

TEST_F(Driver, Lis2BoxAndExecuteLineNameTheOption) {
    conda({"PROGRAM KLOB AT2X", "FINISH"});
    run();
    const auto lis2 = file("monos.lis2");
    const std::string stars = " " + std::string(46, '*');
    const auto box = std::find(lis2.begin(), lis2.end(), " ****                AT2X                  ****");
    // This must be an ASSERT, because stepping two lines back and forth from end() would be
    // invalid. The star lines lie two away from the name line; the lines between are not checked.
    ASSERT_NE(box, lis2.end()) << dump(lis2);
    EXPECT_EQ(*(box - 2), stars);
    EXPECT_EQ(*(box + 2), stars);
    // Column one is blank in LIS1, whereas the text returned by execute_message has a 0 there.
    EXPECT_TRUE(has_line(file("monos.lis1"), " ============ Execute program AT2X     ============ for compound:  MONOS"));
    EXPECT_TRUE(has_line(lis2, " Last KLOB update: 22 Feb. 1999"));
}

// The code fills six places from the right: ABCDEF follows the colon after one blank, MONOS after
// two and ABCD after three. NONAME drops the compound part and gives a short form of the message.
TEST(ExecuteMessage, CompoundCodeRightAligned) {
    struct Case {
        const char* ccode;
        const char* message;
    };
    for (const Case& c : {Case{"ABCDEF", "0============ Execute program AT2X     ============ for compound: ABCDEF"},
                          Case{"MONOS", "0============ Execute program AT2X     ============ for compound:  MONOS"},
                          Case{"ABCD", "0============ Execute program AT2X     ============ for compound:   ABCD"},
                          Case{"NONAME", "0============ Program AT2X"}}) {
        EXPECT_EQ(korx::rtrim(execute_message("AT2X", c.ccode)), c.message) << c.ccode;
    }
    // Option words have at most six letters, so the printed program name can be longer than the
    // word the user types, as METFOU becomes METFOUR.
    EXPECT_EQ(option_program_name(Option::Metfou), "METFOUR");
    EXPECT_EQ(option_program_name(Option::Bijvoe), "BIJVOET");
}

// The second argument limits the search. SHELXL at 15 is found with the default limit; DARVEN at
// 17 needs OPTION_COUNT and otherwise gives -1, the same result as an unknown word.
TEST(OptionTable, OutsideWordsAreTheFirstFifteen) {
    EXPECT_EQ(find_option("AT2X"), 2);
    EXPECT_EQ(find_option("SHELXL"), 15);
    EXPECT_EQ(find_option("DARVEN"), -1);
    EXPECT_EQ(find_option("DARVEN", OPTION_COUNT), 17);
    EXPECT_EQ(find_option("FCALC", OPTION_COUNT), -1);
}

TEST_F(Driver, DarvenHandsOverAndKeepsConda) {
    call("MONOS KLOB DARVEN");
    conda({"PROGRAM KLOB AT2X", "FINISH"});
    run();
    // DARVEN has to stand before STOP so that it runs next. CONDA and CRYSDA are left for it,
    // unlike at an ordinary end, and the AT2X section stays unexecuted.
    EXPECT_EQ(file("qzsyst"), (std::vector<std::string>{"DARVEN", "STOP"}));
    EXPECT_TRUE(fs::exists("monos.conda"));
    EXPECT_TRUE(fs::exists("monos.crysda"));
    EXPECT_FALSE(fs::exists("monos.xyzn"));
    for (const auto& lines : {file("monos.lis1"), file("monos.lis2"), platform.output}) {
        EXPECT_TRUE(has_line(lines, " control passed on to program DARVEN")) << dump(lines);
    }
    EXPECT_FALSE(mentions(file("monos.lis1"), "ERROR"));
}

// METFOU is a known option word without a program behind it. The error stop still sets the queue
// to STOP and removes CONDA.
TEST_F(Driver, MetfourIsAnErrorStop) {
    conda({"PROGRAM KLOB METFOU", "FINISH"});
    run();
    const auto lis1 = file("monos.lis1");
    EXPECT_TRUE(mentions(lis1, "METFOUR not available")) << dump(lis1);
    EXPECT_TRUE(mentions(lis1, "ERROR STOP IN METFOUR")) << dump(lis1);
    EXPECT_EQ(file("qzsyst"), std::vector<std::string>{"STOP"});
    EXPECT_FALSE(fs::exists("monos.conda"));
}

// The menu: scripted answers, then Q.
struct MenuCase {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::string> terminal;  // lines the terminal shows, in this order
    bool xyzn;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class Menu : public Driver, public ::testing::WithParamInterface<MenuCase> {};

// In InvertThenShat the answers name INVERT alone, yet the shift vector is asked next: from the
// menu, SHAT follows INVERT within the same choice and one DONE covers both.
INSTANTIATE_TEST_SUITE_P(
    Cases, Menu,
    ::testing::Values(
        MenuCase{"QuitAtOnce", {"Q"}, {" Select one of the following options (or R or H or Q):",
                                      " AT2X   X2AT   FR2BIN BIN2FR BIJVOE SHAT   EULER  INVERT BINPRI METFOU",
                                      " SHELIN SELECT PRIFC  SHELXL"}, false},
        MenuCase{"KlobRefused", {"KLOB", "Q"}, {" Answer not understood: please, try again:"}, false},
        MenuCase{"UnknownWord", {"FCALC", "Q"}, {" Answer not understood: please, try again:"}, false},
        MenuCase{"Help", {"H", "Q"}, {" AT2X, X2AT : transform ATOMS file to SHELX XYZN file, and v.v.",
                                      " BIJVOET : calculate Bijvoet coefficients (:absolute conf.!)"}, false},
        MenuCase{"BlankAndNumberRepeatTheMenu", {"", "5", "R", "Q"}, {" Blank line",
                                      " Select one of the following options (or R or H or Q):"}, false},
        MenuCase{"InvertThenShat", {"INVERT", "Y", "0.5 0.5 0.5", "0 0 0", "Q"},
                 {" Do you wish to use another point? (Y,N,Q,H?)", " Give coordinates of inversion point:",
                  " Enter the shift vector (tx ty tz)", " DONE", " Do you wish to run more options? Say Q or:"}, false},
        MenuCase{"At2xThenQuit", {"AT2X", "Q"}, {" Transform ATOMS parameter file format to:", " DONE"}, true},
        MenuCase{"TwoOptions", {"BINPRI", "AT2X", "Q"}, {" ============ Execute program BINPRI   ============ for compound:  MONOS",
                                      " DONE", " ISFAC=0 was assigned", " DONE"}, true}));

TEST_P(Menu, AnswersInOrder) {
    const MenuCase& c = GetParam();
    // Neither an option word nor a CONDA file is given, which is what brings up the menu.
    call("MONOS");
    run(c.answers);
    auto from = platform.output.begin();
    for (const auto& line : c.terminal) {
        // Each search starts at the line found before, which enforces the order while other output
        // may lie between. In TwoOptions the second DONE must come after the ISFAC line, so the
        // first DONE cannot serve for it.
        from = std::find(from, platform.output.end(), line);
        ASSERT_NE(from, platform.output.end()) << line << "\n" << dump(platform.output);
    }
    // A leftover answer would mean that the program asked fewer questions than the script expects.
    EXPECT_TRUE(platform.input.empty());
    EXPECT_EQ(fs::exists("monos.xyzn"), c.xyzn);
    expect_normal_end();
}

TEST_F(Driver, EndOfTerminalInputInTheMenuIsAnErrorStop) {
    // FCALC is refused and no answer is left for the repeated question; the run must then stop
    // instead of asking forever.
    run({"FCALC"});
    const auto lis1 = file("monos.lis1");
    EXPECT_TRUE(mentions(lis1, "End of terminal input")) << dump(lis1);
    EXPECT_EQ(file("qzsyst"), std::vector<std::string>{"STOP"});
}

TEST_F(Driver, BatchRunWithoutAnOptionDoesNotAsk) {
    call("MONOS BATCH");
    // The section names KLOB with no option after it, so nothing is chosen, and AT2X is not taken
    // by default either.
    conda({"PROGRAM KLOB", "FINISH"});
    run();
    EXPECT_FALSE(terminal_mentions("Select one of the following options"));
    EXPECT_TRUE(mentions(file("monos.lis1"), "the option menu is not offered in a batch run"));
    EXPECT_FALSE(fs::exists("monos.xyzn"));
    expect_normal_end();
}

}  // namespace
}  // namespace klob::testing
