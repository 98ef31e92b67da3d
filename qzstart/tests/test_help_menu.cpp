// Help-text menus: line classes, answer tables, data requests, help return,
// confirmation and quitting, on a small fixture; and the installation help file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "korx/context.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"
#include "qzstart/help_menu.hpp"

namespace qzstart {
namespace {

using korx::testing::TempDir;

// Question 1 offers program words (VERO returned, DODEVO confirmed), a help text and
// a second question; the second leads to a data request; 4 is a plain text.
const std::vector<std::string> FIXTURE = {
    "++ menu fixture",
    "+0.5 Outside the block",
    "+1 First question:",
    "pick a program. A$",
    "+A ZARUVO VERO DODEVO H 0 0 -1 1.5",
    "+A MORE 2",
    "+1.5 Help for the first question. Q$",
    "+2 Second question. A$",
    "+A NEXT 3",
    "+3 Give OPTION with one number: D$",
    "+D OPTION 1 -1",
    "+4 Just text",
    "   and more. C$",
    "+5 Beyond the block",
    "$XPRINT",
};

// The order matters: a menu returns the 1-based position of the chosen word in this list, so VERO
// gives 9, OPTION gives 10 and DODEVO gives 12. Inserting a word shifts the expected values in the
// tests below.
constexpr std::string_view LIST_WORDS[] = {"ZARUVO", "VORTEL", "KELMOR", "QZMAIN",
                                           "FCALC",  "FFT",    "BLORM",  "PATTER",
                                           "VERO",   "OPTION", "CRYSDA", "DODEVO"};
constexpr korx::Keys LIST{LIST_WORDS};

// Gives each test its own terminal, context and menu. The platform must be declared before the
// context, which is constructed from it. The menu keeps its place in the dialogue between calls,
// so a test that needs a new start must use or assign a fresh one.
struct MenuTest : ::testing::Test {
    TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    HelpMenu menu;

    // Replaces the whole help file under a relative name. The stream closes when the function
    // returns, so the text is complete on disk before a menu is run.
    void write_help(const std::vector<std::string>& lines) {
        std::ofstream out("qzhelp");
        for (const auto& line : lines) out << line << '\n';
    }
    // Replaces the pending input instead of adding to it, so lines left over from an earlier
    // dialogue cannot answer the next one.
    void answers(std::vector<std::string> lines) {
        platform.input.assign(lines.begin(), lines.end());
    }
    // Matches a part of a line, and searches all output gathered so far; a test with several
    // dialogues has to clear the output between them.
    bool shown(std::string_view text) const {
        return std::any_of(platform.output.begin(), platform.output.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // Runs the fixture's own menu, so its state carries over from one call to the next. If the
    // call returns normally, the failure is recorded and an empty stop is handed back, which lets
    // the caller's comparison run without ending the test.
    korx::ErrorStop stop_of(double x1, double x2, double x3) {
        try {
            menu.qzhelp(ctx, x1, x2, x3, LIST);
        } catch (const korx::ErrorStop& stop) {
            return stop;
        }
        ADD_FAILURE() << "no error stop";
        return {};
    }
};

// One conversation from the first question: the lines typed, the expected return value (0 for
// quitting, otherwise the position in LIST) and a piece of expected output. The input needs at
// least one line, because its first line labels the case in failure messages.
struct Dialogue {
    std::vector<std::string> input;
    int kend;
    const char* shown;  // a line the terminal must have shown ("" none)
};

// Each case follows the tables of the fixture. In the first table words and codes pair up in
// order: ZARUVO 0, VERO 0, DODEVO -1, H 1.5. Thus MORE, NEXT, "3 A B" goes from label 1 to 2 to 3,
// where the one number satisfies "OPTION 1 -1" and 10 is returned. The two extra literals do no
// harm, whereas "A B" has no number and is asked for again.
TEST_F(MenuTest, AnswerTablesDataRequestsHelpAndQuit) {
    write_help(FIXTURE);
    const Dialogue cases[] = {
        {{"ZARUVO"}, 1, "pick a program."},
        {{"vero"}, 9, ""},
        {{"Q"}, 0, ""},
        {{"MORE", "Q", "VERO"}, 9, "Second question."},              // Q goes one level up
        {{"H", "VERO"}, 9, "Help for the first question."},  // help, then back to its question
        {{"DODEVO", "Y"}, 12, "You supplied DODEVO, OK? (Y/N)"},
        {{"DODEVO", "N", "VERO"}, 9, "DODEVO .... answer discarded"},
        {{"XYZ", "VERO"}, 9, "Answer not understood; please try again (Q for quit)."},
        {{"", "VERO"}, 9, "Please, supply one item!"},
        {{"A B", "VERO"}, 9, "Question will be repeated:"},
        {{"MORE", "NEXT", "3 A B"}, 10, "Give OPTION with one number:"},
        {{"MORE", "NEXT", "A B", "3"}, 10, "but you supplied:  2 literal(s) and  0 number(s)"},
        {{"MORE", "NEXT", "", "3"}, 10, "Blank line; please, try again:"},
        {{"MORE", "NEXT", "H", "3"}, 10, "HELP not available at this level, use Q to escape"},
        {{"MORE", "NEXT", "Q", "NEXT", "4"}, 10, "data request rejected. Repeat?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.front());
        // Without this, a message printed by an earlier case could satisfy the check of this one.
        platform.output.clear();
        answers(c.input);
        // All cases start at the same label, so a reused menu would resume at the question where
        // the previous case stopped.
        HelpMenu fresh;
        EXPECT_EQ(fresh.qzhelp(ctx, 1, 1, 5, LIST), c.kend);
        // Together with the normal return this fixes the length of the dialogue: an unread line
        // fails here, and one question too many would run out of input and raise an error stop.
        EXPECT_TRUE(platform.input.empty());
        if (*c.shown) {
            EXPECT_TRUE(shown(c.shown));
        }
    }
}

// The results are left in the context: literals are padded with blanks to six characters, and
// numbers are counted in NNUM and indexed from 1. The second dialogue can begin with MORE because
// the first one ended at the first question, where the menu resumes.
TEST_F(MenuTest, ReturnsTheAnswerWordAndTheParsedData) {
    write_help(FIXTURE);
    answers({"VERO"});
    ASSERT_EQ(menu.qzhelp(ctx, 1, 1, 5, LIST), 9);
    EXPECT_EQ(ctx.systb.lit(1), "VERO  ");
    answers({"MORE", "NEXT", "2.5 X"});
    ASSERT_EQ(menu.qzhelp(ctx, 1, 1, 5, LIST), 10);
    EXPECT_EQ(ctx.systa(korx::NNUM), 1);
    EXPECT_DOUBLE_EQ(ctx.systa.num(1), 2.5);
    EXPECT_EQ(ctx.systb.lit(1), "X     ");
}

// The three calls share one menu on purpose. The data request was reached from the second
// question, so that is where the next call begins; the final call then needs two Q answers, one
// for each level.
TEST_F(MenuTest, SameStartResumesAtTheCurrentQuestion) {
    write_help(FIXTURE);
    answers({"MORE", "NEXT", "3"});
    ASSERT_EQ(menu.qzhelp(ctx, 1, 1, 5, LIST), 10);
    answers({"NEXT", "7"});  // the second question is asked again, not the first
    ASSERT_EQ(menu.qzhelp(ctx, 1, 1, 5, LIST), 10);
    EXPECT_DOUBLE_EQ(ctx.systa.num(1), 7.0);
    answers({"Q", "Q"});  // second level, then the first: leaves the menu
    EXPECT_EQ(menu.qzhelp(ctx, 1, 1, 5, LIST), 0);
}

// A block may open with a text that leads on to its first question: that question is
// the first level, so Q there leaves the menu, and a second start resumes at it.
TEST_F(MenuTest, QuitAtAFirstQuestionReachedThroughAText) {
    // MORE leads to label 3 and VERO returns at once. If Q at label 2 went back to the
    // introduction at label 1, the question would be asked again with no input left, and the call
    // would stop with an error instead of returning 0.
    write_help({"+1 Introduction to the choice.", "+2 Which program? A$", "+A VERO MORE 0 3",
                "+3 Deeper question. A$", "+A VERO 0", "+4 End"});
    answers({"Q"});
    EXPECT_EQ(menu.qzhelp(ctx, 1, 1, 4, LIST), 0);
    EXPECT_TRUE(platform.input.empty());
    answers({"MORE", "Q", "Q"});  // the deeper level, then the first: leaves the menu
    HelpMenu fresh;
    EXPECT_EQ(fresh.qzhelp(ctx, 1, 1, 4, LIST), 0);
    EXPECT_TRUE(platform.input.empty());
}

// Starts at label 4 inside the block from 1 to 5. The text runs on over its unlabelled second line
// until C$ ends it with 0, so label 5 is not printed and no input is needed.
TEST_F(MenuTest, TextEndingWithReturnCode) {
    write_help(FIXTURE);
    EXPECT_EQ(menu.qzhelp(ctx, 4, 1, 5, LIST), 0);
    EXPECT_EQ(ctx.systb.lit(1), "      ");  // no answer word
    EXPECT_TRUE(shown(" Just text"));
    EXPECT_TRUE(shown(" and more."));
    EXPECT_FALSE(shown("Beyond"));
}

// The routine named in the stop depends on where the input runs out: KETERM at a question with an
// answer table, QZHELP at a data request. The menu is reset in between so that the second dialogue
// starts from the first question.
TEST_F(MenuTest, EndOfTerminalInputStopsTheRun) {
    write_help(FIXTURE);
    EXPECT_EQ(stop_of(1, 1, 5).routine, "KETERM");
    answers({"MORE", "NEXT"});
    HelpMenu fresh;
    menu = fresh;
    EXPECT_EQ(stop_of(1, 1, 5).routine, "QZHELP");
}

// The arguments are the start label, the first label of the block and the label that closes it.
// The same menu object also has to take up each rewritten help file, since it is reset only before
// the last call.
TEST_F(MenuTest, BlockErrors) {
    write_help(FIXTURE);
    EXPECT_EQ(stop_of(6, 1, 5).code, 1);        // start label outside the block
    EXPECT_EQ(stop_of(1.2, 1.2, 5).code, 210);  // no label 1.2
    write_help({"+1 Loops 7$", "+2 end"});
    EXPECT_EQ(stop_of(1, 1, 2).code, 430);      // branch outside the block
    write_help({"+1 Text", "+2 runs off the end"});
    EXPECT_EQ(stop_of(1, 1, 3).code, 999);      // end of file inside the block
    std::filesystem::remove("qzhelp");
    HelpMenu fresh;
    menu = fresh;
    EXPECT_EQ(stop_of(1, 1, 2).code, 200);      // no help file
}

// Columns count from 1: l1 is where the text begins, or 0 if a label has none, and l6 is the last
// column before the end mark, with the blank in front of the mark included. For "+110 Menu C$" the
// text starts in column 6 and l6 is 10.
struct Classified {
    const char* line;
    int ktype, l1, l6, lend;
};

TEST(Chinli, LineKinds) {
    FakePlatform platform;
    korx::Context ctx{platform};
    const Classified cases[] = {
        {"", KIND_COMMENT, 0, 0, LEND_PLAIN},
        {"++ separator", KIND_COMMENT, 0, 0, LEND_PLAIN},
        {"Plain text", KIND_TEXT, 1, 10, LEND_NONE},
        {"  indented text A$", KIND_TEXT, 3, 16, LEND_ANSWER},
        {"Back to 110$", KIND_TEXT, 1, 8, LEND_LABEL},
        {"+110 Menu C$", KIND_LABEL, 6, 10, LEND_RETURN},
        {"+110 C$", KIND_LABEL, 0, 5, LEND_RETURN},
        {"+110 Go on 120.5$", KIND_LABEL, 6, 11, LEND_LABEL},
        {"+12.5", KIND_LABEL, 0, 5, LEND_NONE},
        {"+A Y N 0 0", KIND_ANSWERS, 4, 10, LEND_PLAIN},
        {"+D OPTION 1 -1", KIND_DATA, 4, 14, LEND_PLAIN},
        {"Data here D$", KIND_TEXT, 1, 10, LEND_DATA},
        {"Quit Q$", KIND_TEXT, 1, 5, LEND_QUIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The classifier takes its line from the card held in the context, so the card must be set
        // before each call.
        ctx.systb.set(korx::CARD, c.line);
        const LineClass lc = chinli(ctx);
        EXPECT_EQ(lc.ktype, c.ktype);
        // For comment lines the columns are left unchecked; only the kind and the ending count.
        if (lc.ktype != KIND_COMMENT) {
            EXPECT_EQ(lc.l1, c.l1);
            EXPECT_EQ(lc.l6, c.l6);
        }
        EXPECT_EQ(lc.lend, c.lend);
    }
    // The number in front of the closing $ is the label to branch to, not the label 110 that opens
    // the line.
    ctx.systb.set(korx::CARD, "+110 Go on 120.5$");
    EXPECT_DOUBLE_EQ(chinli(ctx).code_label, 120.5);
}

// Several of these lie close to accepted lines: "+110 C$" is valid but "+110$" is not, and A$ may
// end a text but not a row of answers.
TEST(Chinli, SyntaxErrors) {
    FakePlatform platform;
    korx::Context ctx{platform};
    for (const char* line : {"+", "+ 110 text", "+A", "+Z word", "text $", "+110$",
                             "text X$", "+ABCDEFGHIJK x", "+A Y 0 A$"}) {
        SCOPED_TRACE(line);
        ctx.systb.set(korx::CARD, line);
        try {
            chinli(ctx);
            ADD_FAILURE() << "accepted";
        } catch (const korx::ErrorStop& stop) {
            EXPECT_EQ(stop.code, -4);
            EXPECT_EQ(stop.routine, "CHINLI");
        }
    }
}

// The installation help file: every block that the job starter runs loads, and each
// ends as its caller expects.
TEST(InstallationHelp, EveryBlockRuns) {
    TempDir dir;
    // The copy fails if the target exists already, so the working directory must not hold a help
    // file yet.
    std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
    FakePlatform platform;
    korx::Context ctx{platform};
    // The expected values below are positions in these tables, so their order must stay in step
    // with the runs. "metfour" checks both lower case and a seventh letter: it finds METFOU, entry
    // 19.
    constexpr std::string_view program_table[] = {
        "ZARUVO", "VORTEL", "KELMOR", "QZMAIN", "FCALC",  "FFT",    "BLORM",  "PATTER",
        "VERO",   "QUOP1",  "CRYSDA", "DODEVO", "FR2BIN", "BIN2FR", "BINPRI", "EULER",
        "AT2X",   "X2AT",   "METFOU", "SHAT",   "$$ZRW$", "KLOB",   "HOLMIC", "INVERT",
        "BIJVOE", "SHELIN", "R2",     "NOFREE", "DARVEN", "ORBASE"};
    constexpr std::string_view vortel[] = {"EMIN", "SCSG", "BHSG", "DAMP", "SMM",
                                           "PRINT", "PRIMAP", "STLMAX", "PSQMAX"};
    constexpr std::string_view kelmor[] = {"STLMAX", "MAXHKL", "LOCCEN", "NCEST", "ACCEPT", "PRINT"};
    constexpr std::string_view option[] = {"OPTION"};
    constexpr std::string_view fourier[] = {"WFOUR", "WDELF", "AFOUR", "DELF", "2FO-FC", "FCALC"};
    constexpr std::string_view patterson[] = {"VEZOR", "BLORM", "EF", "FOBS2"};
    constexpr std::string_view fcalc[] = {"STLMAX", "MAXHKL", "SCALE", "BBB", "WILSON", "PRINT", "EXPAND"};
    constexpr std::string_view fft[] = {"GRID", "MAXXYZ", "MAXHKL", "GRIDMO", "PRIMAP",
                                        "PEAKS", "DMAX", "PRINT", "NORECY"};
    constexpr std::string_view merge[] = {"STLMAX", "MAXHKL"};
    // x1 is the start label, x2 and x3 bound the block. Several runs enter one block at different
    // labels, such as 205.0 and 205.1. An expected 0 means that the block ended without a chosen
    // word.
    struct Run {
        double x1, x2, x3;
        korx::Keys list;
        std::vector<std::string> input;
        int kend;
    };
    const Run runs[] = {
        {101, 101, 103, {}, {}, 0},
        {102, 102, 105, {}, {}, 0},
        {103, 102, 105, {}, {"PROG", "CALL", "FILES", "ROAD", "MODE", "H", "Q"}, 0},
        {104, 102, 105, {}, {}, 0},
        {105, 105, 107, {}, {}, 0},
        {106, 106, 107, {}, {}, 0},
        {109, 109, 109.1, {}, {}, 0},
        {110, 110, 112, program_table, {"H", "KELMOR"}, 3},
        {110, 110, 112, program_table, {"DODEVO", "Y"}, 12},
        {110, 110, 112, program_table, {"metfour"}, 19},
        {110, 110, 112, program_table, {"Q"}, 0},
        {202, 202, 203, vortel, {"EMIN", "2.5"}, 1},
        {202, 202, 203, vortel, {"PRIMAP"}, 7},
        {202, 202, 203, vortel, {"PSQMAX", "0.5"}, 9},
        {203, 203, 204, kelmor, {"NCEST", "3 1.3 1.2 1.2 1.1 1.1"}, 4},
        {203, 203, 204, kelmor, {"H", "ACCEPT", "0.8 60"}, 5},
        {204, 204, 205, option, {"3"}, 1},
        {204.02, 204, 205, fourier, {"H", "2FO-FC"}, 5},
        {204.05, 204, 205, patterson, {"FOBS2"}, 4},
        {205.0, 205.0, 206.0, fcalc, {"H", "EXPAND"}, 7},
        {205.0, 205.0, 206.0, fcalc, {"N"}, 0},
        {205.1, 205.0, 206.0, fcalc, {"WILSON", "3"}, 5},
        {205.1, 205.0, 206.0, fcalc, {"BBB", "2 0 0"}, 4},
        {205.3, 205.0, 205.5, fcalc, {"Y"}, 0},
        {205.32, 205.0, 205.5, fcalc, {}, 0},
        {205.34, 205.0, 205.5, fcalc, {"N"}, 0},
        {205.4, 205.0, 205.5, fcalc, {}, 0},
        {205.41, 205.0, 205.5, fcalc, {"H", "Y"}, 0},
        {206, 206, 207, fft, {"GRIDMO", "2 1 3"}, 4},
        {206, 206, 207, fft, {"NORECY"}, 9},
        {206, 206, 207, fft, {"DMAX", "1.8"}, 7},
        {212, 212, 213, merge, {}, 0},
        {212.1, 212, 213, merge, {"MAXHKL", "20 20 30"}, 2},
    };
    for (const auto& run : runs) {
        // Labelled by the start label, because some runs have no input line to show.
        SCOPED_TRACE(run.x1);
        platform.input.assign(run.input.begin(), run.input.end());
        // Consecutive runs often share a start label, and a kept menu would resume the previous
        // one.
        HelpMenu menu;
        try {
            EXPECT_EQ(menu.qzhelp(ctx, run.x1, run.x2, run.x3, run.list), run.kend);
        } catch (const korx::ErrorStop& stop) {
            // An error stop is recorded as a failure of this run alone, so the remaining blocks
            // are still tried.
            ADD_FAILURE() << stop.text << " " << stop.code << " " << stop.routine;
        }
        EXPECT_TRUE(platform.input.empty());
    }
}

}  // namespace
}  // namespace qzstart
