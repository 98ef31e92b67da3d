// The job log QZLOG: creation, entries before the END lines, date numbers and the
// lookup of the last line that holds a key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/systa.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

constexpr int LOG = 1;

using testing::contains;

// Trailing blanks are cut from each line, so padding written to a file does not matter in
// comparisons. A file that cannot be opened gives an empty list, not an error.
std::vector<std::string> lines_of(const std::string& name) {
    std::ifstream in(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.emplace_back(rtrim(line));
    return lines;
}

class JobLog : public ::testing::Test {
protected:
    // The run is named before the listings are opened, as the file names monos.* come from the
    // compound code. BATCH is set to 1 so that a new log is made without asking for a title; the
    // title test puts it back to 0.
    JobLog() : ctx(platform) {
        testing::name_run(ctx, "MONOS", "QZMAIN");
        set_date(2026, 12, 17);
        ctx.systa(BATCH) = 1;
        open_listings();
    }
    void open_listings() { testing::open_listings(ctx); }
    void set_date(int y, int m, int d) { testing::set_date(ctx, y, m, d); }
    // The text reaches logwr through the MESSAGE field, not as an argument, so set_message has to
    // come first. An empty text is a blank entry.
    void log(std::string_view text) {
        set_message(ctx, text);
        logwr(ctx, LOG);
    }
    // All units are closed first so that everything written is in the file when it is read back.
    // This closes the listings as well: a test that needs them again in a later round has to call
    // open_listings.
    std::vector<std::string> log_lines() {
        ctx.units.close_all();
        return lines_of("monos.qzlog");
    }
    std::vector<std::string> listing(const char* name) {
        ctx.units.close_all();
        return lines_of(name);
    }

    testing::TempDir dir;
    FakePlatform platform;
    Context ctx;
};

// The number is (year - 1900) * 10000 + month * 100 + day: 17 Dec. 2026 gives 126 * 10000 + 1217 =
// 1261217, and 2000 gives 100 in front, not 0, so that later dates stay larger. A zero date must
// give 0, where the plain formula would give a negative number.
TEST(DateNumber, BeforeAndAfter2000) {
    struct Case { int y, m, d, want; };
    const Case cases[] = {
        {1998, 3, 7, 980307}, {1999, 12, 31, 991231},      // six digits
        {2000, 1, 1, 1000101}, {2026, 12, 17, 1261217},    // seven digits
        {0, 0, 0, 0},                                       // no date from the clock
    };
    for (const Case& c : cases) EXPECT_EQ(date_number(c.y, c.m, c.d), c.want) << c.y;
}

TEST_F(JobLog, NewLogInBatchHasHeadingFirstEntryAndEndLines) {
    struct Case { int y, m, d; const char* date; };
    const Case cases[] = {{1998, 3, 7, " 980307"}, {2026, 12, 17, "1261217"}};
    for (const Case& c : cases) {
        // Without this the second round would find the log of the first and add to it instead of
        // writing a new heading.
        std::filesystem::remove("monos.qzlog");
        set_date(c.y, c.m, c.d);
        log("SCALEX 1.25 B 3.1");
        // The date takes seven columns in the log, so the six digits of 1998 come with a leading
        // blank and the words after it keep their columns.
        const std::string date = c.date;
        const std::vector<std::string> want{
            "QZLOG MONOS  GENERATION DATE " + date + " DO NOT DESTROY",
            "QZMAIN  " + date + " RUN   1",
            "QZMAIN  " + date + " SCALEX 1.25 B 3.1",
            "END",
            "END",
        };
        EXPECT_EQ(log_lines(), want);
        EXPECT_EQ(ctx.systa(IRUN), 1);
        EXPECT_TRUE(ctx.systb.is_blank(MESSAGE));
    }
    EXPECT_TRUE(platform.output.empty()) << "no title question in batch mode";
}

TEST_F(JobLog, NewLogAsksForTitleUntilOneIsGiven) {
    ctx.systa(BATCH) = 0;
    // The first two answers, one empty and one of blanks only, must be refused; the third becomes
    // the TITLE line, the TITLE field and a note on the first listing.
    platform.input = {"", "   ", "Monoclinic test"};
    log("");  // a blank entry: the log ends with RUN 1 and the END lines
    const std::vector<std::string> want{
        "QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
        "TITLE Monoclinic test",
        "QZMAIN  1261217 RUN   1",
        "END",
        "END",
    };
    EXPECT_EQ(log_lines(), want);
    EXPECT_EQ(rtrim(ctx.systb.get(TITLE)), "Monoclinic test");
    EXPECT_TRUE(contains(platform.output, "Please give TITLE"));
    EXPECT_TRUE(contains(listing("monos.lis1"), " LOG TITLE: Monoclinic test"));
}

// The old lines carry the date 1261201 and the run's date is 1261217, so old and new lines can be
// told apart. An existing log keeps its heading and its RUN line and gains just the entry; an
// empty file gets a new heading and RUN 1, with no TITLE line in batch mode.
TEST_F(JobLog, EntryGoesBeforeTheEndLinesOfAnExistingLog) {
    const std::string head = "QZLOG MONOS  GENERATION DATE 1261201 DO NOT DESTROY";
    const std::string run = "QZSTART 1261201 RUN   1";
    struct Case {
        const char* what;
        std::vector<std::string> old_log;
        std::vector<std::string> new_log;
        const char* listing;
        const char* note;
    };
    const Case cases[] = {
        {"text after the END lines is dropped",
         {head, run, "END", "END", "stray text after the log"},
         {head, run, "QZMAIN  1261217 NREF 99", "END", "END"},
         "monos.lis2", " Control data for QZLOG:"},
        {"no END lines: warned, the entry follows the last line",
         {head, run},
         {head, run, "QZMAIN  1261217 NREF 99", "END", "END"},
         "monos.lis1", " Warning: no END record found on the QZLOG file"},
        {"an empty file is a new log",
         {},
         {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY", "QZMAIN  1261217 RUN   1",
          "QZMAIN  1261217 NREF 99", "END", "END"},
         "monos.lis1", " QZLOG file: GENERATION DATE 1261217 DO NOT DESTROY"},
    };
    for (const Case& c : cases) {
        testing::write_lines("monos.qzlog", c.old_log);
        // The checks at the end of the previous round closed all units, so the listings are opened
        // anew before logwr writes its notes on them.
        open_listings();
        log("NREF 99");
        EXPECT_EQ(log_lines(), c.new_log) << c.what;
        EXPECT_TRUE(contains(listing(c.listing), c.note)) << c.what;
    }
}

// The program name and date take 16 columns, which leaves 56 of a 72 column line for the text.
// Here 51 letters and a blank put SCALEX in columns 53 to 58, so the cut has to fall before the
// whole word, and the rest is reported on the listing.
TEST_F(JobLog, OverlongEntryIsReportedNotCutIntoAnotherWord) {
    // SCALEX starts at column 53 and would be cut to SCAL at column 56.
    const std::string text = std::string(51, 'x') + " SCALEX 2.5";
    log(text);
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "QZMAIN  1261217 " + std::string(51, 'x'));
    EXPECT_TRUE(contains(listing("monos.lis1"), "not logged: SCALEX 2.5"));
}

// The log is written straight to disk, so the lookups do not depend on logwr. It holds SCALEX on
// two lines before the first END and on one after it, with dates on both sides of 2000.
class JobLogLookup : public JobLog {
protected:
    JobLogLookup() {
        testing::write_lines("monos.qzlog", {
            "QZLOG MONOS  GENERATION DATE  991231 DO NOT DESTROY",
            "TITLE old job",
            "QZSTART  991231 RUN   1 CALL QZMAIN",
            "QZMAIN   991231 SCALEX 1.10 B 2.0",
            "QZSTART 1000102 RUN   2 CALL VERO",
            "QZMAIN  1000102 SCALEX 1.20 B 2.5",
            "VERO    1000102 NAT= 12 KPROG 3",
            "END",
            "QZMAIN  1000103 SCALEX 9.99 B 9.9",
            "END",
        });
    }
};

// The result is the position of the key among the words of the line, numbers not counted, or 0
// when no line holds it; "run" shows that case does not matter. TITLE comes after KPROG on purpose
// of the check: its line has no numbers, so NUM must be 0 and not the 1000102 and 12 of the lookup
// before.
TEST_F(JobLogLookup, LastLineHoldingTheKeyBeforeTheEndLineWins) {
    struct Case { const char* key; int ifound; double num1; double num2; };
    const Case cases[] = {
        {"SCALEX", 2, 1000102, 1.20},   // the later of two, not the one after END
        {"run", 2, 1000102, 2},         // NUM(1) the date number, NUM(2) the run
        {"KPROG", 3, 1000102, 12},      // the third word: VERO, NAT=, KPROG
        {"TITLE", 1, 0, 0},
        {"ZARUVO", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logrd(ctx, LOG, c.key), c.ifound) << c.key;
        if (c.ifound > 0) {
            EXPECT_DOUBLE_EQ(ctx.systa.num(1), c.num1) << c.key;
            EXPECT_DOUBLE_EQ(ctx.systa.num(2), c.num2) << c.key;
            // The LITKEY element at the position of the found word is set to 1.
            EXPECT_EQ(ctx.systa(LITKEY + c.ifound - 1), 1) << c.key;
        }
    }
}

// To know that a line is the last with the key, the lookup has to look as far as the END line. It
// must then return to the found line, so that CARD holds that line and the next read gives the
// VERO line, not what follows END.
TEST_F(JobLogLookup, FoundLineIsLeftInCardAndTheLogPositionedAfterIt) {
    ASSERT_EQ(logrd(ctx, LOG, "SCALEX"), 2);
    EXPECT_EQ(rtrim(ctx.systb.get(CARD)), "QZMAIN  1000102 SCALEX 1.20 B 2.5");
    EXPECT_EQ(ctx.systb.lit(1), "QZMAIN");
    std::string next;
    ASSERT_EQ(ctx.units.read_line(LOG, next), IO_OK);
    EXPECT_EQ(rtrim(next), "VERO    1000102 NAT= 12 KPROG 3");
}

// A log that does not exist gives LOG_ABSENT. One without END lines is still searched to its end,
// with a warning; NUM(2) is the run number 4, as the date is NUM(1).
TEST_F(JobLog, LookupWithoutLogOrEndLines) {
    EXPECT_EQ(logrd(ctx, LOG, "RUN"), LOG_ABSENT);
    testing::write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261201 DO NOT DESTROY",
                               "QZSTART 1261201 RUN   4"});
    EXPECT_EQ(logrd(ctx, LOG, "RUN"), 2);
    EXPECT_DOUBLE_EQ(ctx.systa.num(2), 4.0);
    EXPECT_TRUE(contains(listing("monos.lis1"), " Warning: no END marker on the QZLOG file"));
}

TEST_F(JobLog, MalformedLinesAreReportedAndNotTaken) {
    testing::write_lines("monos.qzlog", {
        "QZLOG MONOS  GENERATION DATE 1261201 DO NOT DESTROY",
        "QZMAIN  1261201 SCALEX 1.5",
        // text beyond column 72: SCALEX at columns 70-75 would be read as SCA
        "QZMAIN  1261202 " + std::string(52, '.') + " SCALEX 7.7",
        "QZMAIN  1261203\tSCALEX\t8.8",  // tabs glue the words and numbers together
        "END", "END"});
    EXPECT_EQ(logrd(ctx, LOG, "SCALEX"), 2);
    EXPECT_DOUBLE_EQ(ctx.systa.num(2), 1.5);
    EXPECT_TRUE(contains(listing("monos.lis1"), " Warning: QZLOG line     3"));
    EXPECT_TRUE(contains(listing("monos.lis1"), " Warning: QZLOG line     4"));
}

// The two bytes of the accented letter lie above 127, and are negative where char is signed. They
// must not be taken for control characters such as the tabs of a malformed line, hence no warning
// at all.
TEST_F(JobLog, TitleWithLettersBeyondAsciiIsFound) {
    // A title typed at the terminal may hold accented letters (UTF-8 bytes).
    testing::write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261201 DO NOT DESTROY",
                                         "TITLE Salz nach M\xc3\xbcller", "QZSTART 1261201 RUN   1",
                                         "END", "END"});
    EXPECT_EQ(logrd(ctx, LOG, "TITLE"), 1);
    EXPECT_EQ(rtrim(ctx.systb.get(CARD)), "TITLE Salz nach M\xc3\xbcller");
    EXPECT_FALSE(contains(listing("monos.lis1"), "Warning"));
}

// The second entry has to go before the END lines written with the first; behind them the lookup
// would not reach it and would give 0.95. The run number stays 1 after both entries.
TEST_F(JobLog, WrittenEntriesAreFoundAgain) {
    log("MERBSC 0.95 3.2");
    log("MERBSC 1.05 3.4");
    EXPECT_EQ(logrd(ctx, LOG, "MERBSC"), 2);
    EXPECT_DOUBLE_EQ(ctx.systa.num(2), 1.05);
    EXPECT_EQ(logrd(ctx, LOG, "RUN"), 2);
    EXPECT_DOUBLE_EQ(ctx.systa.num(2), 1.0);
}

}  // namespace
}  // namespace korx
