// Run control: the start of a program in the job protocol, the three ways to end it
// and what each leaves in QZSYST, CONDA and the listings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

namespace fs = std::filesystem;
using korx::testing::read_bytes;
using testing::read_lines;
using testing::TempDir;
using testing::write_help_fixture;
using testing::write_lines;
using Lines = std::vector<std::string>;

bool contains(const Lines& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

long count_finish(const Lines& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("$FINISH", 0) == 0; });
}

// A working directory with the help text and the call line "MONOS".
struct JobDir {
    TempDir dir;
    FakePlatform platform;
    explicit JobDir(const std::string& call_line = "MONOS") {
        write_help_fixture();
        write_lines("qzjob", {call_line});
    }
    int run(std::string_view name, void (*body)(Context&)) { return run_program(platform, name, body); }
};

// ---------------------------------------------------------------------------
// The error block
// ---------------------------------------------------------------------------

struct CodeCase {
    int code;
    Lines lines;  // terminal lines after the error-stop line
};

TEST(ErrorBlock, LinesPerCode) {
    const std::string empty;
    const std::vector<CodeCase> cases = {
        {0, {}},
        {17, {" ERROR (unexpected) OCCURED NEAR LABEL NUMBER    17"}},
        {-1, {" ERROR NUMBER   -1", " ERROR : INPUT DATA INCORRECT", empty, empty, empty}},
        {-2, {" ERROR NUMBER   -2", empty, " ERROR : INPUT DATA FILE(S) INCORRECT", empty, empty}},
        {-3, {" ERROR NUMBER   -3", empty, empty, " ERROR : SORRY, DATA IS INCONSISTENT", empty}},
        {-4, {" ERROR NUMBER   -4", empty, empty, empty, " ERROR ..MAY BE PROGRAMMERS ERROR.."}},
        {-5, {" ERROR NUMBER   -5", empty, empty, empty, empty, " ERROR ... SEE MANUAL FOR DETAILS...."}},
        {-6, {" ERROR NUMBER   -6", empty, empty, empty, empty, " ERROR : INPUT DATA INCORRECT",
              " ERROR : LAST INPUT RECORD WAS:", " ERROR ! CELL 5.1 6 x"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakePlatform platform;
        Context ctx(platform);
        ctx.systb.set(PRGNAM, "VERO");
        parse_card(ctx, "CELL 5.1 6 x");
        write_error_stop(ctx, ErrorStop{"", c.code, "KERINA", false});
        ASSERT_FALSE(platform.output.empty());
        // A8, 3X, two blank A6 fields around 1X, then " MODULE ": 21 blanks after VERO.
        EXPECT_EQ(platform.output[0], " ERROR STOP IN VERO" + std::string(21, ' ') + "MODULE KERINA");
        EXPECT_EQ(Lines(platform.output.begin() + 1, platform.output.end()), c.lines) << "code " << c.code;
    }
}

TEST(ErrorBlock, MessageAndSubProgram) {
    TempDir dir;
    FakePlatform platform;
    Context ctx(platform);
    ctx.systb.set(PRGNAM, "QZSTART");
    ctx.systb.set(SUBPGM, "RAVU");
    write_error_stop(ctx, ErrorStop{" Cell volume is zero", 0, "CELCHK", true});
    EXPECT_EQ(platform.output, (Lines{" ERROR MESSAGE:", " ERROR :  Cell volume is zero",
                                      " ERROR STOP IN QZSTART    SUBPGM RAVU   MODULE CELCHK"}));
}

TEST(ErrorBlock, OnTheListings) {
    JobDir job;
    job.run("VERO", [](Context& ctx) { kerror(ctx, " Cell volume is zero", -2, "CELCHK"); });
    const std::string stop_line = " ERROR STOP IN VERO" + std::string(21, ' ') + "MODULE CELCHK";
    const Lines head = {" ERROR MESSAGE:", " ERROR :  Cell volume is zero"};
    const Lines code = {" ERROR NUMBER   -2", "", " ERROR : INPUT DATA FILE(S) INCORRECT", "", ""};
    auto block_at = [&](const Lines& lines) {
        return std::find(lines.begin(), lines.end(), head.front()) - lines.begin();
    };

    // LIS1: the message, the stop line once, the code block, the general explanation.
    Lines expected1 = head;
    expected1.push_back(stop_line);
    expected1.insert(expected1.end(), code.begin(), code.end());
    expected1.insert(expected1.end(), {"", " ERROR ! Here follows a general ERROR message."});
    const Lines lis1 = read_lines("monos.lis1");
    const auto at1 = block_at(lis1);
    ASSERT_LT(at1, static_cast<long>(lis1.size()));
    EXPECT_EQ(Lines(lis1.begin() + at1, lis1.begin() + at1 + static_cast<long>(expected1.size())), expected1);
    EXPECT_EQ(Lines(lis1.end() - 4, lis1.end()), (Lines{" Thank you for your help.", "", "", "$FINISH"}));

    // LIS2: the stop line written and shouted (twice), no explanation.
    Lines expected2 = head;
    expected2.insert(expected2.end(), {stop_line, stop_line});
    expected2.insert(expected2.end(), code.begin(), code.end());
    expected2.insert(expected2.end(), {"", "$FINISH"});
    const Lines lis2 = read_lines("monos.lis2");
    const auto at2 = block_at(lis2);
    ASSERT_LT(at2, static_cast<long>(lis2.size()));
    EXPECT_EQ(Lines(lis2.begin() + at2, lis2.end()), expected2);
}

// ---------------------------------------------------------------------------
// Endings and what they leave for the command script
// ---------------------------------------------------------------------------

struct EndingCase {
    std::string what;
    void (*body)(Context&);
    int stop_code;
    Lines queue;
    bool conda_kept;
};

TEST(Endings, QueueAndControlDataAfterEachEnding) {
    const std::vector<EndingCase> cases = {
        {"normal end", [](Context&) {}, 0, {"VERO", "STOP"}, true},
        {"chain stop", [](Context& ctx) { kestop(ctx); keprox(ctx); }, 0, {"STOP"}, false},
        {"error stop", [](Context& ctx) { kerror(ctx, " Bad data", -1, "QZMINI"); }, 1, {"STOP"}, false},
        {"error stop in the file opener",
         [](Context& ctx) { filinq(ctx, 21, "ATOMS", Form::Formatted, Access::Input); }, 1, {"STOP"}, true},
        {"unexpected failure", [](Context&) { throw std::runtime_error("disk full"); }, 1, {"STOP"}, false},
    };
    for (const auto& c : cases) {
        JobDir job;
        write_lines("qzsyst", {"QZMAIN", "VERO", "STOP"});
        write_lines("monos.conda", {"PROGRAM VERO", "END"});
        EXPECT_EQ(job.run("QZMAIN", c.body), 0) << c.what;
        EXPECT_EQ(job.platform.stop_codes, std::vector<int>{c.stop_code}) << c.what;
        EXPECT_EQ(read_lines("qzsyst"), c.queue) << c.what;
        EXPECT_EQ(fs::exists("monos.conda"), c.conda_kept) << c.what;
        for (const char* listing : {"monos.lis1", "monos.lis2"}) {
            const Lines lines = read_lines(listing);
            ASSERT_FALSE(lines.empty()) << c.what;
            EXPECT_EQ(lines.back(), "$FINISH") << c.what << " " << listing;
            EXPECT_EQ(count_finish(lines), 1) << c.what << " " << listing;
        }
    }
}

// A program whose files cannot be written at its end (the listings may then lack their
// end lines) exits with a status of its own, the one the command script sees: here a
// file-size limit at the size LIS1 has when the body runs, with SIGXFSZ ignored, as on
// a full disk. The program runs in a child process, which alone has the limit.
TEST(Endings, FilesThatCannotBeWrittenGiveTheirOwnExitStatus) {
    const std::vector<std::pair<std::string, bool>> cases = {{"room for the files", false},
                                                             {"no room for the files", true}};
    for (const auto& [what, limited] : cases) {
        JobDir job;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (limited) {
                std::signal(SIGXFSZ, SIG_IGN);
                const int status = job.run("VERO", [](Context& ctx) {
                    shout(ctx, " Map computed");
                    const auto size = static_cast<rlim_t>(fs::file_size("monos.lis1"));
                    const rlimit bound{size, size};
                    setrlimit(RLIMIT_FSIZE, &bound);
                    for (int i = 0; i < 200; ++i) write_line(ctx, lis1_slot(ctx), " peak list line");
                });
                std::_Exit(status);
            }
            std::_Exit(job.run("VERO", [](Context& ctx) { shout(ctx, " Map computed"); }));
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << what;
        EXPECT_EQ(WEXITSTATUS(status), limited ? EXIT_FILES_NOT_CLOSED : 0) << what;
    }
    EXPECT_EQ(EXIT_FILES_NOT_CLOSED, 3);  // the status the command script names
}

TEST(Endings, UnexpectedFailureIsReportedAsProgrammingError) {
    JobDir job;
    job.run("VERO", [](Context&) { throw std::runtime_error("disk full"); });
    EXPECT_TRUE(contains(job.platform.output, " ERROR :  Unexpected failure: disk full"));
    EXPECT_TRUE(contains(job.platform.output, " ERROR ..MAY BE PROGRAMMERS ERROR.."));
}

TEST(Endings, ErrorStopCreatesNoQueueButChainStopDoes) {
    {
        JobDir job;
        job.run("VERO", [](Context& ctx) { kerner(ctx, 12, "VERO"); });
        EXPECT_FALSE(fs::exists("qzsyst"));
    }
    {
        JobDir job;
        job.run("VERO", [](Context& ctx) { kestop(ctx); });  // returns: the wrapper ends normally
        EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
        EXPECT_EQ(job.platform.stop_codes, std::vector<int>{0});
    }
}

// What each ending does with the job's files a run rewrites: ATOMS rewritten and
// closed by the run lands whatever the ending; ATOLD rewritten but still open lands at
// the normal end (the wrapper closes it) and stays as it was at an error stop or a
// failure, since the run did not finish it.
struct RewriteEndingCase {
    std::string what;
    void (*body)(Context&);
    Lines atoms;
    Lines atold;
};

void rewrite_both(Context& ctx) {
    filinq(ctx, 9, "ATOMS", Form::Formatted, Access::Output);
    write_line(ctx, 9, "ATOMS new");
    filclo(ctx, 9, CloseKey::Keep);
    filinq(ctx, 10, "ATOLD", Form::Formatted, Access::Output);
    write_line(ctx, 10, "ATOLD half");
}

TEST(Endings, RewritesLandOrStayByTheEnding) {
    const std::vector<RewriteEndingCase> cases = {
        {"normal end", [](Context& ctx) { rewrite_both(ctx); }, {"ATOMS new"}, {"ATOLD half"}},
        {"error stop", [](Context& ctx) { rewrite_both(ctx); kerror(ctx, " Bad data", -1, "QZMINI"); },
         {"ATOMS new"}, {"ATOLD old"}},
        {"unexpected failure", [](Context& ctx) { rewrite_both(ctx); throw std::runtime_error("disk full"); },
         {"ATOMS new"}, {"ATOLD old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobDir job;
        write_lines("monos.atoms", {"ATOMS old"});
        write_lines("monos.atold", {"ATOLD old"});
        job.run("VERO", c.body);
        EXPECT_EQ(read_lines("monos.atoms"), c.atoms);
        EXPECT_EQ(read_lines("monos.atold"), c.atold);
        for (const auto& entry : fs::directory_iterator(".")) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
}

// The error stop opens QZSYST on slot 2 and CONDA on slot 4 (or closes slot 2 when the
// stop comes from the file routine): a file the run was still rewriting on one of those
// slots (KLOB keeps ATOMS on slot 2) keeps its old form all the same, while a queue the
// run was still writing gets its STOP as one on the disk does.
struct QueueSlotCase {
    std::string what;
    void (*body)(Context&);
    bool queue_before;  // qzsyst on the disk when the run starts
    bool conda_kept;
};

void half_atoms(Context& ctx, int iunit) {
    filinq(ctx, iunit, "ATOMS", Form::Formatted, Access::Output);
    write_line(ctx, iunit, "ATOMS half");
}

TEST(Endings, ErrorStopLeavesAnUnfinishedRewriteOnTheQueueSlots) {
    const std::vector<QueueSlotCase> cases = {
        {"queue slot", [](Context& ctx) { half_atoms(ctx, 2); kerror(ctx, " Bad data", -1, "KLOB"); }, true, false},
        {"CONDA slot", [](Context& ctx) { half_atoms(ctx, 4); kerror(ctx, " Bad data", -1, "KLOB"); }, true, false},
        {"queue slot, stop in the file routine",
         [](Context& ctx) { half_atoms(ctx, 2); kerror(ctx, " File error", 0, "FILINQ"); }, true, true},
        {"new queue still open",
         [](Context& ctx) {
             filinq(ctx, 2, "QZSYST", Form::Formatted, Access::Output);
             write_line(ctx, 2, "VERO");
             kerror(ctx, " Bad data", -1, "KLOB");
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobDir job;
        if (c.queue_before) write_lines("qzsyst", {"KLOB", "VERO", "STOP"});
        write_lines("monos.atoms", {"ATOMS old"});
        write_lines("monos.conda", {"CONDA MONOS", "PROGRAM VERO", "FINISH"});
        job.run("KLOB", c.body);
        EXPECT_EQ(read_lines("monos.atoms"), Lines{"ATOMS old"});
        EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
        EXPECT_EQ(fs::exists("monos.conda"), c.conda_kept);
        for (const auto& entry : fs::directory_iterator(".")) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
}

TEST(Endings, NormalEndLines) {
    JobDir job;
    job.platform.cpu_ms = 0;
    job.run("KELMOR", [](Context& ctx) { shout(ctx, " Phases extended"); });
    const Lines lis1 = read_lines("monos.lis1");
    ASSERT_GE(lis1.size(), 4u);
    EXPECT_EQ(Lines(lis1.end() - 4, lis1.end()),
              (Lines{" Phases extended", " End of program KELMOR", "", "$FINISH"}));
    const Lines lis2 = read_lines("monos.lis2");
    ASSERT_GE(lis2.size(), 4u);
    EXPECT_EQ(Lines(lis2.end() - 4, lis2.end()),
              (Lines{" End of program KELMOR", " " + std::string(46, '='), "", "$FINISH"}));
}

// ---------------------------------------------------------------------------
// Listings continued over their "$FINISH" line
// ---------------------------------------------------------------------------

TEST(Listings, NewListingsThenContinued) {
    JobDir job;
    job.run("QZMAIN", [](Context& ctx) { shout(ctx, " first program"); });
    Lines lis1 = read_lines("monos.lis1");
    EXPECT_TRUE(contains(lis1, " QUORAN listing"));  // help entry 11 on a new LIS1
    EXPECT_TRUE(contains(read_lines("monos.lis2"), "1      File LIS2: Auxiliary listing"));

    job.run("VERO", [](Context& ctx) { shout(ctx, " second program"); });
    lis1 = read_lines("monos.lis1");
    const Lines lis2 = read_lines("monos.lis2");
    EXPECT_EQ(count_finish(lis1), 1);
    EXPECT_EQ(count_finish(lis2), 1);
    auto first = std::find(lis1.begin(), lis1.end(), " first program");
    auto second = std::find(lis1.begin(), lis1.end(), " second program");
    EXPECT_TRUE(first < second && second != lis1.end());
    EXPECT_EQ(std::count(lis1.begin(), lis1.end(), " QUORAN listing"), 1);
    EXPECT_EQ(std::count(lis2.begin(), lis2.end(), "1      File LIS2: Auxiliary listing"), 1);
    EXPECT_TRUE(contains(lis2, " ****                VERO                  ****"));
}

TEST(Listings, ContinuedAtTheFirstFinishLine) {
    JobDir job;
    write_lines("monos.lis1", {"old output", "$FINISH", "lost output", "$FINISH"});
    write_lines("monos.lis2", {"old auxiliary", "$FINISH"});
    job.run("VERO", [](Context&) {});
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_EQ(lis1.front(), "old output");
    EXPECT_FALSE(contains(lis1, "lost output"));
    EXPECT_FALSE(contains(lis1, " QUORAN listing"));  // continued: no introduction
    EXPECT_EQ(count_finish(lis1), 1);
}

TEST(Listings, EmptyLis1IsNewButEmptyLis2GetsNoHeader) {
    JobDir job;
    write_lines("monos.lis1", {});
    write_lines("monos.lis2", {});
    job.run("VERO", [](Context&) {});
    EXPECT_TRUE(contains(read_lines("monos.lis1"), " QUORAN listing"));
    EXPECT_FALSE(contains(read_lines("monos.lis2"), "1      File LIS2: Auxiliary listing"));
}

// Each listing is new or continued by what is found of it alone: a new LIS2 beside a
// continued LIS1 gets its header, and a continued LIS2 beside a new LIS1 keeps its
// earlier output and gets none.
TEST(Listings, EachListingNewOrContinuedOnItsOwn) {
    for (const std::string present : {"monos.lis1", "monos.lis2"}) {
        JobDir job;
        write_lines(present, {"old output", "$FINISH"});
        job.run("VERO", [](Context& ctx) { shout(ctx, " this run"); });
        const Lines lis1 = read_lines("monos.lis1");
        const Lines lis2 = read_lines("monos.lis2");
        const bool lis1_new = present != "monos.lis1";
        EXPECT_EQ(contains(lis1, " QUORAN listing"), lis1_new) << present;
        EXPECT_EQ(contains(lis2, "1      File LIS2: Auxiliary listing"), !lis1_new) << present;
        const Lines& continued = lis1_new ? lis2 : lis1;
        ASSERT_FALSE(continued.empty()) << present;
        EXPECT_EQ(continued.front(), "old output") << present;
        EXPECT_TRUE(contains(continued, " this run")) << present;
        EXPECT_EQ(count_finish(lis1), 1) << present;
        EXPECT_EQ(count_finish(lis2), 1) << present;
    }
}

// A help call works with its listings from their start: they are not continued.
TEST(Listings, HelpCallListingsStayAtTheirStart) {
    JobDir job("?");
    write_lines("?.lis1", {"old output", "$FINISH", "older"});
    Context ctx(job.platform);
    keprog(ctx, "QZSTART");
    write_line(ctx, lis1_slot(ctx), " help text");
    ctx.units.close_all();
    EXPECT_EQ(read_lines("?.lis1"), Lines{" help text"});
}

TEST(Listings, IncorrectlyClosedListingStopsTheChain) {
    for (const std::string which : {"LIS1", "LIS2"}) {
        JobDir job;
        write_lines("monos.lis1", {"old output", which == "LIS1" ? "no end mark" : "$FINISH"});
        write_lines("monos.lis2", {"old auxiliary", which == "LIS2" ? "no end mark" : "$FINISH"});
        write_lines("qzsyst", {"VERO", "KLOB", "STOP"});
        write_lines("monos.conda", {"PROGRAM VERO"});
        job.run("VERO", [](Context& ctx) { shout(ctx, " body ran"); });
        EXPECT_EQ(job.platform.stop_codes, std::vector<int>{0}) << which;
        EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"}) << which;
        EXPECT_FALSE(fs::exists("monos.conda")) << which;
        const Lines& said = job.platform.output;
        EXPECT_TRUE(contains(said, " Problems ! ...  File " + which + " is incorrectly closed")) << which;
        EXPECT_TRUE(contains(said, "NOTE: this interrupt-ERROR did not happen in program VERO")) << which;
        EXPECT_FALSE(contains(said, " body ran")) << which;
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, " Listing closed incorrectly")) << which;  // help entry 10
        EXPECT_EQ(lis1.back(), "$FINISH") << which;
        EXPECT_EQ(read_lines("monos.lis2").back(), "$FINISH") << which;
    }
}

// A listing that cannot be opened for output stops the start. The stop's block goes on
// LIS1 after the earlier runs' output, over its closing "$FINISH" as a normal start's
// output does, and every byte before that line stays; when LIS1 itself cannot be
// opened the block reaches no listing, and the program exits with the status the
// command script reports as a failed job, having said on the terminal which file.
struct UnopenedListingCase {
    std::string what;
    std::string file;  // the listing put out of reach
    bool as_directory;  // a directory in its place, otherwise a link to /dev/null
    int exit_status;
};

TEST(Listings, ListingThatCannotBeOpenedCutsNoEarlierOutput) {
    const std::vector<UnopenedListingCase> cases = {
        {"LIS2 a link to /dev/null", "monos.lis2", false, 0},
        {"LIS2 a directory", "monos.lis2", true, 0},
        {"LIS1 a link to /dev/null", "monos.lis1", false, EXIT_FILES_NOT_CLOSED},
        {"LIS1 a directory", "monos.lis1", true, EXIT_FILES_NOT_CLOSED},
    };
    const Lines earlier = {" QUORAN listing", " output of the earlier runs, longer than the error block",
                           std::string(3000, 'x'), " End of program VERO", "", "$FINISH"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobDir job;
        write_lines("monos.lis1", earlier);
        write_lines("monos.lis2", {"1      File LIS2: Auxiliary listing", "$FINISH"});
        write_lines("qzsyst", {"QZMAIN", "VERO", "STOP"});
        const std::string before = read_bytes("monos.lis1");
        fs::remove(c.file);
        if (c.as_directory) {
            fs::create_directory(c.file);
        } else {
            fs::create_symlink("/dev/null", c.file);
        }
        EXPECT_EQ(job.run("QZMAIN", [](Context& ctx) { shout(ctx, " body ran"); }), c.exit_status);
        EXPECT_EQ(job.platform.stop_codes, std::vector<int>{STOP_CODE_ERROR});
        EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
        const std::string shown = " ERROR :  File error concerning file (name): " + c.file;
        EXPECT_TRUE(contains(job.platform.output, shown)) << ::testing::PrintToString(job.platform.output);
        EXPECT_FALSE(contains(job.platform.output, " body ran"));
        if (c.file == "monos.lis1") {
            EXPECT_TRUE(contains(job.platform.output,
                                 " ERROR: the error block could not be written to LIS1 (monos.lis1)"));
            continue;
        }
        const std::string after = read_bytes("monos.lis1");
        const std::size_t kept = before.size() - std::string("$FINISH\n").size();
        EXPECT_EQ(after.substr(0, kept), before.substr(0, kept));
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, shown));
        EXPECT_EQ(lis1.back(), "$FINISH");
        EXPECT_EQ(count_finish(lis1), 1);
    }
}

// ---------------------------------------------------------------------------
// Start: call line, compound code, job log and queue
// ---------------------------------------------------------------------------

TEST(Start, CallLineIsLeftParsed) {
    JobDir job("monos batch 3.5");
    Context ctx(job.platform);
    keprog(ctx, "QZMAIN");
    EXPECT_EQ(ctx.systb.get(CCODE), "MONOS ");
    EXPECT_EQ(ctx.systa(KJOBST), 0);
    EXPECT_EQ(ctx.systa(BATCH), 1);
    EXPECT_EQ(ctx.systa(FIRST), 1);
    EXPECT_EQ(ctx.systa(KAT2X), 5);
    EXPECT_EQ(ctx.systa(KLIS1), 1);
    EXPECT_EQ(ctx.systa(KSYSST), -1);
    EXPECT_EQ(ctx.systa(IRUN), 0);
    EXPECT_EQ(ctx.systb.lit(2), "BATCH ");
    EXPECT_EQ(ctx.systa.num(1), 3.5);
    EXPECT_EQ(ctx.systa(IDATE), 2026);
    EXPECT_EQ(ctx.systb.get(PRGNAM), "QZMAIN  ");
    for (int u = 1; u <= MAXUNIT; ++u) EXPECT_EQ(ctx.systa(LUN + u - 1), u);
}

TEST(Start, WithoutCallLineOrForHelp) {
    {
        JobDir job;
        fs::remove("qzjob");
        Context ctx(job.platform);
        keprog(ctx, "VERO");
        EXPECT_EQ(ctx.systb.get(CCODE), "CCODE ");
        EXPECT_EQ(ctx.systa(KJOBST), -1);
        EXPECT_TRUE(fs::exists("ccode.lis1"));
        EXPECT_TRUE(read_lines("ccode.lis1").empty());  // listings open at their start only
    }
    {
        JobDir job("?");
        Context ctx(job.platform);
        keprog(ctx, "QZSTART");
        EXPECT_EQ(ctx.systb.get(CCODE), "?     ");
        EXPECT_TRUE(read_lines("?.lis2").empty());
    }
}

TEST(Start, CompoundCodeMustBeLettersAndDigits) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"MONOS", true}, {"ab12", true}, {"2ABC", true}, {"ABCDEF", true}, {"?", true},
        {"HELP", true},  {"", false},    {"AB-1", false}, {"ABCDEFG", false}, {"123", false},
        {"A.B", false},  {"../x", false}, {"a*", false},
    };
    for (const auto& [word, good] : cases) {
        EXPECT_EQ(compound_code_error(word).empty(), good) << "'" << word << "'";
    }
    for (const std::string bad : {"AB-1 QZMAIN", "TOOLONG7", "123", "", "../up"}) {
        JobDir job(bad);
        Context ctx(job.platform);
        try {
            keprog(ctx, "QZSTART");
            ADD_FAILURE() << "no stop for '" << bad << "'";
        } catch (const ErrorStop& stop) {
            EXPECT_EQ(stop.routine, "KEPROG");
            EXPECT_NE(stop.text.find("ompound code"), std::string::npos) << stop.text;
        }
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(".")) files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (Lines{"qzhelp", "qzjob"})) << "'" << bad << "'";
    }
}

// A stop before the listings are opened (a bad compound code on the call line) is a stop
// like any other: its block is on the terminal, no listing is made, and the program
// exits 0 (the command script finds no queue and reports the failed start itself).
TEST(Start, StopBeforeTheListingsExitsAsAnyStop) {
    JobDir job("AB-1 QZMAIN");
    EXPECT_EQ(job.run("QZSTART", [](Context& ctx) { shout(ctx, " body ran"); }), 0);
    EXPECT_EQ(job.platform.stop_codes, std::vector<int>{STOP_CODE_ERROR});
    const Lines& said = job.platform.output;
    EXPECT_TRUE(contains(said, " ERROR STOP IN QZSTART" + std::string(18, ' ') + "MODULE KEPROG"))
        << ::testing::PrintToString(said);
    EXPECT_FALSE(contains(said, " body ran"));
    for (const std::string& line : said) EXPECT_EQ(line.find("LIS1"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists("ab-1.lis1"));
}

TEST(Start, RunNumberTitleAndExecuteLineFromTheJobLog) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MONOS", " MONOS"}, {"ABCD", "  ABCD"}, {"ABCDEF", "ABCDEF"}};
    for (const auto& [ccode, shown] : cases) {
        JobDir job(ccode);
        std::string lower = ccode;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
        write_lines(lower + ".qzlog", {"QZLOG " + ccode + " GENERATION DATE 1261217 DO NOT DESTROY",
                                       "TITLE Copper complex", "QZSTART 1261217 RUN   3 CALL " + ccode,
                                       "QZMAIN  1261217 SCALEX 1.2", "END", "END"});
        Context ctx(job.platform);
        keprog(ctx, "QZMAIN");
        EXPECT_EQ(ctx.systa(IRUN), 3) << ccode;
        EXPECT_EQ(rtrim(ctx.systb.get(TITLE)), "Copper complex") << ccode;
        EXPECT_TRUE(contains(job.platform.output,
                             " ============ Execute program QZMAIN   ============ for compound: " + shown))
            << ccode;
        ctx.units.close_all();
        EXPECT_TRUE(contains(read_lines(lower + ".lis1"), " LOG TITLE: Copper complex")) << ccode;
    }
}

TEST(Start, JobLogOfAnotherCompoundStops) {
    JobDir job;
    write_lines("monos.qzlog", {"QZLOG OTHER  GENERATION DATE 1261217 DO NOT DESTROY",
                                "QZSTART 1261217 RUN   1", "END", "END"});
    job.run("QZMAIN", [](Context&) {});
    EXPECT_TRUE(contains(job.platform.output, " Wrong CCODE on QZLOG file: typing error?"));
    EXPECT_TRUE(contains(job.platform.output, " ERROR (unexpected) OCCURED NEAR LABEL NUMBER   152"));
    EXPECT_EQ(job.platform.stop_codes, std::vector<int>{1});
}

TEST(Start, OwnLineRemovedFromTheQueue) {
    const std::vector<std::tuple<Lines, Lines, int>> cases = {
        {{"QZMAIN", "VERO", "STOP"}, {"VERO", "STOP"}, 0},
        {{"QZMAIN  ", "KELMOR", "QZMAIN", "VERO", "STOP"}, {"KELMOR", "QZMAIN", "VERO", "STOP"}, 0},
        {{"QZMAIN"}, {"STOP"}, 0},  // nothing after it: the queue ends
        {{"VERO", "STOP"}, {"VERO", "STOP"}, 1},
    };
    for (const auto& [before, after, kind] : cases) {
        JobDir job;
        write_lines("qzsyst", before);
        Context ctx(job.platform);
        keprog(ctx, "QZMAIN");
        EXPECT_EQ(ctx.systa(KSYSST), kind);
        ctx.units.close_all();
        EXPECT_EQ(read_lines("qzsyst"), after);
        EXPECT_EQ(contains(job.platform.output, " Warning:  unexpected (incorrect?) QZSYST file"), kind == 1);
    }
}

}  // namespace
}  // namespace korx
