// Files by logical name: file names, open statuses per access key, conflicts that
// stop the run, closing, and the appends that build the history file ATOLD.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

namespace fs = std::filesystem;
using testing::read_lines;
using testing::stop_of;
using testing::TempDir;
using testing::write_lines;
using Lines = std::vector<std::string>;

// Members are built from top to bottom and destroyed in reverse, so platform must stand before
// ctx, which is constructed from it. With dir first, the directory outlives both. The tests use
// bare file names such as monos.atoms, so a Job must exist before they write or look for one.
struct Job {
    TempDir dir;
    FakePlatform platform;
    Context ctx{platform};
    // The default code gives the tests their monos. prefix, and VERO returns later in the line
    // that copy80 writes between two sets.
    explicit Job(std::string_view ccode = "MONOS") {
        testing::number_units(ctx);
        testing::name_run(ctx, ccode, "VERO");
    }
};

TEST(FileNames, LogicalNameToFileName) {
    // The usual result is the compound code, a point and the logical name, all in lower case, with
    // the logical name cut to seven characters: ABCDEFGHIJ becomes abcdefg. SCHAKL and SCHAKLX
    // both shorten to sch and so share one file. Names such as QZJOB and ORBASE drop the prefix,
    // but QZLOG keeps it, so starting with QZ does not decide the matter.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"MONOS", "CRYSDA", "monos.crysda"}, {"MONOS", "SCHAKL", "monos.sch"},
        {"MONOS", "SCHAKLX", "monos.sch"},   {"MONOS", "E100", "monos.e100"},
        {"MONOS", "BINFC2", "monos.binfc2"}, {"MONOS", "ABCDEFGHIJ", "monos.abcdefg"},
        {"LONG12", "CRYSDA", "long12.crysda"}, {"AB", "CRYSDA", "ab.crysda"},
        {"MONOS", "QZJOB", "qzjob"},         {"MONOS", "QZSYST", "qzsyst"},
        {"MONOS", "QZHELP", "qzhelp"},       {"MONOS", "ORBASE", "orbase"},
        {"MONOS", "ORUSER", "oruser"},       {"MONOS", "QZCON", "qzcon"},
        {"MONOS", "QZLOG", "monos.qzlog"},
    };
    for (const auto& [ccode, logical, file] : cases) {
        // A new context per row keeps the compound code of one row out of the next.
        FakePlatform platform;
        Context ctx(platform);
        ctx.systb.set(CCODE, ccode);
        EXPECT_EQ(filinx(ctx, logical), file) << ccode << " " << logical;
    }
}

TEST(Open, StatusesPerAccessKey) {
    Job job;
    // Asking for a missing file with Input or Test is no error: the answer is KSTAT_NEW, nothing
    // is created and the unit stays closed, so unit 9 is free for the Output open below.
    EXPECT_EQ(filinq(job.ctx, 9, "CRYSDA", Form::Formatted, Access::Input), KSTAT_NEW);
    EXPECT_EQ(filinq(job.ctx, 9, "CRYSDA", Form::Formatted, Access::Test), KSTAT_NEW);
    EXPECT_FALSE(fs::exists("monos.crysda"));
    EXPECT_FALSE(job.ctx.units.is_open(9));
    // The slot records the answer of the last request even though no file was opened on it.
    EXPECT_EQ(job.ctx.systa.lunst(9), KSTAT_NEW);

    EXPECT_EQ(filinq(job.ctx, 9, "CRYSDA", Form::Formatted, Access::Output), KSTAT_NEW);
    EXPECT_TRUE(job.ctx.units.exists("monos.crysda"));  // for this run it is there at once,
    EXPECT_FALSE(fs::exists("monos.crysda"));            // on the disk from its close on
    filclo(job.ctx, 9, CloseKey::Keep);
    EXPECT_TRUE(fs::exists("monos.crysda"));
    // After a close the slot tells how the file was closed, and the next open overwrites that with
    // its own status.
    EXPECT_EQ(job.ctx.systa.lunst(9), LUNST_CLOSED_KEEP);
    EXPECT_EQ(filinq(job.ctx, 9, "CRYSDA", Form::Formatted, Access::Input), KSTAT_EXISTS);
    EXPECT_EQ(job.ctx.systa.lunst(9), KSTAT_EXISTS);

    // A scratch file does not show under its name on the disk while it is open, and closing it
    // with Delete leaves its own status, distinct from that of Keep.
    EXPECT_EQ(filinq(job.ctx, 10, "BINS", Form::Unformatted, Access::Scratch), KSTAT_NEW);
    EXPECT_FALSE(fs::exists("monos.bins"));
    filclo(job.ctx, 10, CloseKey::Delete);
    EXPECT_EQ(job.ctx.systa.lunst(10), LUNST_CLOSED_DELETE);
    filclo(job.ctx, 11, CloseKey::Keep);  // not open: nothing happens
    // Slot 11 was not used before in this job, so 0 shows that the close left no closed status
    // behind.
    EXPECT_EQ(job.ctx.systa.lunst(11), 0);
}

// A file to read is found under its name in capitals when the lower-case name is not
// there (MONOS.RES); the lower-case one goes first; a file to write keeps lower case.
TEST(Open, InputFoundUnderItsNameInCapitals) {
    struct Case {
        Lines present;
        const char* first_line;  // nullptr: not found
    };
    // Just two spellings are tried, all lower case and all capitals, so Monos.res is not found.
    // The second row needs a file system that tells capitals from small letters; elsewhere both
    // names would be one file.
    const Case cases[] = {
        {{"MONOS.RES"}, "MONOS.RES"},
        {{"monos.res", "MONOS.RES"}, "monos.res"},
        {{"Monos.res"}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        Job job;
        // Each file holds its own name as its single line, so the line read back tells which of
        // the two was opened.
        for (const std::string& name : c.present) write_lines(name, {name});
        const int kstat = filinq(job.ctx, 9, "RES", Form::Formatted, Access::Input);
        if (c.first_line == nullptr) {
            EXPECT_EQ(kstat, KSTAT_NEW);
            // Nothing was opened in this case, so there is no line to read and no unit to close.
            continue;
        }
        ASSERT_EQ(kstat, KSTAT_EXISTS) << c.first_line;
        std::string line;
        ASSERT_EQ(job.ctx.units.read_line(9, line), IO_OK);
        EXPECT_EQ(line, c.first_line);
        filclo(job.ctx, 9, CloseKey::Keep);
    }
    Job job;
    write_lines("MONOS.CRYSDA", {"x"});
    // The capitals fallback must not apply to writing. If it did, the status here would be
    // KSTAT_EXISTS and the x in MONOS.CRYSDA would be lost.
    EXPECT_EQ(filinq(job.ctx, 9, "CRYSDA", Form::Formatted, Access::Output), KSTAT_NEW);
    filclo(job.ctx, 9, CloseKey::Keep);  // a new file lands at its close
    EXPECT_TRUE(fs::exists("monos.crysda"));
    EXPECT_EQ(read_lines("MONOS.CRYSDA"), Lines{"x"});
}

TEST(Open, SecondOpenOnTheSameSlot) {
    Job job;
    write_lines("monos.conda", {"PROGRAM VERO", "MAP 1", "END"});
    std::string line;
    ASSERT_EQ(filinq(job.ctx, 4, "CONDA", Form::Formatted, Access::Test), KSTAT_EXISTS);
    // Moves past the first record, so that the next read can tell a kept position (MAP 1) from a
    // rewind (PROGRAM VERO).
    job.ctx.units.read_line(4, line);
    EXPECT_EQ(filinq(job.ctx, 4, "CONDA", Form::Formatted, Access::Test), KSTAT_EXISTS);
    job.ctx.units.read_line(4, line);
    EXPECT_EQ(line, "MAP 1");  // TEST keeps the position
    EXPECT_EQ(filinq(job.ctx, 4, "CONDA", Form::Formatted, Access::Input), KSTAT_EXISTS);
    job.ctx.units.read_line(4, line);
    EXPECT_EQ(line, "PROGRAM VERO");  // INPUT rewinds
}

TEST(Open, OutputReplacesAnExistingFile) {
    Job job;
    // Five old lines against three new ones: if the old content were overwritten in place and not
    // dropped, 4 and 5 would remain at the end.
    write_lines("monos.atoms", {"1", "2", "3", "4", "5"});
    // Output reports that the file was there, yet still starts it empty; the status is information
    // for the caller and not a refusal.
    ASSERT_EQ(filinq(job.ctx, 9, "ATOMS", Form::Formatted, Access::Output), KSTAT_EXISTS);
    for (const char* text : {"a", "b", "c"}) job.ctx.units.write_line(9, text);
    filclo(job.ctx, 9, CloseKey::Keep);
    EXPECT_EQ(read_lines("monos.atoms"), (Lines{"a", "b", "c"}));
    filinq(job.ctx, 9, "ATOMS", Form::Formatted, Access::Input);
    // Delete also removes a file that existed before this open and was opened just for reading.
    filclo(job.ctx, 9, CloseKey::Delete);
    EXPECT_FALSE(fs::exists("monos.atoms"));
}

TEST(Open, ConflictsAndBadCallsStop) {
    Job job;
    write_lines("monos.atoms", {"ATOMS MONOS"});
    // The listing is opened first because the conflict messages checked at the end are written to
    // it.
    filinq(job.ctx, 7, "LIS1", Form::Formatted, Access::Output);
    filinq(job.ctx, 9, "ATOMS", Form::Formatted, Access::Input);

    // A file may be held by one unit at a time. monos.atoms is already on unit 9, so asking for it
    // on unit 10 stops the run, even though both requests only read.
    const ErrorStop other_slot = stop_of([&] { filinq(job.ctx, 10, "ATOMS", Form::Formatted, Access::Input); });
    EXPECT_EQ(other_slot.routine, "FILINQ");
    EXPECT_EQ(other_slot.code, 0);
    EXPECT_EQ(other_slot.text, " File error concerning file (name): monos.atoms");
    // Unit and file agree with the open one here; the differing form alone is enough to stop.
    const ErrorStop other_form = stop_of([&] { filinq(job.ctx, 9, "ATOMS", Form::Unformatted, Access::Input); });
    EXPECT_EQ(other_form.routine, "FILINQ");

    // These units are refused by number, with their own code and text, whereas a file conflict
    // carries code 0. Units 4, 7, 9 and 10 are accepted elsewhere in these tests.
    for (int unit : {0, 5, 6, 21}) {
        const ErrorStop bad = stop_of([&] { filinq(job.ctx, unit, "ATOMS", Form::Formatted, Access::Input); });
        EXPECT_EQ(bad.code, 151) << unit;
        EXPECT_EQ(bad.text, "Bad file unit number");
    }
    job.ctx.systb.set(CCODE, "");
    EXPECT_EQ(stop_of([&] { filinq(job.ctx, 9, "ATOMS", Form::Formatted, Access::Input); }).routine, "FILINQ");

    // Written lines reach the disk at the close, so the listing can be read back only after this.
    job.ctx.units.close_all();
    const Lines lis1 = read_lines("monos.lis1");
    ASSERT_GE(lis1.size(), 4u);
    EXPECT_EQ(lis1[0], " ERROR : The requested c.q. expected unit number of an already");
    // These numbers belong to the first conflict above: 10 was requested while the file was found
    // on 9.
    EXPECT_EQ(lis1[3], " ERROR ! Requested unit number: 10     Unit number found:  9");
    // The directory differs from run to run, so the comparison ends after 26 characters, at the
    // slash that shows the path to be absolute.
    EXPECT_EQ(lis1[4].substr(0, 26), " ERROR : Full file name: /");
}

TEST(Open, UnreadableDirectoryEntryReportsTheFailedOpen) {
    Job job;
    // The name passes the test for existence and the open itself then fails, which is why the
    // message below speaks of an existing file and names the option used.
    fs::create_directory("monos.atoms");  // exists, but cannot be opened as a file
    filinq(job.ctx, 7, "LIS1", Form::Formatted, Access::Output);
    const ErrorStop stop = stop_of([&] { filinq(job.ctx, 9, "ATOMS", Form::Formatted, Access::Input); });
    EXPECT_EQ(stop.text, " File error concerning file (name): monos.atoms");
    job.ctx.units.close_all();
    const Lines lis1 = read_lines("monos.lis1");
    ASSERT_GE(lis1.size(), 2u);
    EXPECT_EQ(lis1[1], " ERROR ! on an already existing file, option INPUT");
}

TEST(History, FirstAppendCreatesAtoldWithItsHeader) {
    Job job;
    // Date and run number must be set before copy80, which puts both into the header.
    testing::set_date(job.ctx, 2026, 3, 7);
    job.ctx.systa(IRUN) = 4;
    write_lines("monos.atoms", {"ATOMS MONOS", "ATOM C1 0.1 0.2 0.3", "END"});
    // Unit 9 reads the source and unit 10 writes the history. As monos.atold does not exist yet,
    // the header, its note and a blank line come first, then the set, then FINISH.
    copy80(job.ctx, 9, "ATOMS", 10, "ATOLD");
    EXPECT_EQ(read_lines("monos.atold"),
              (Lines{"ATOLD MONOS  file (= ATOMS OLD) created: DAY 2026  3  7 RUN   4",
                     "    Note: for proper reuse of old atomic parameters:",
                     "    select wanted header record (ATOMS MONOS ), and",
                     "    copy it with following records up to (incl.) END",
                     "    to the ATOMS file", "", "ATOMS MONOS", "ATOM C1 0.1 0.2 0.3", "END",
                     "FINISH"}));
    // copy80 closes the history, so it can be read from the disk at once, but leaves the source
    // open on its unit; a caller that is done with it has to close it.
    EXPECT_FALSE(job.ctx.units.is_open(10));
    EXPECT_TRUE(job.ctx.units.is_open(9));
}

TEST(History, AppendReplacesTheFinishLine) {
    Job job;
    testing::set_date(job.ctx, 2026, 3, 8);
    job.ctx.systa(IRUN) = 5;
    // The old FINISH has to go before anything is appended, so that the file keeps a single one as
    // its last line. The END before it is already there, so no other is added.
    write_lines("monos.atold", {"ATOLD header", "ATOMS MONOS", "ATOM C1 1 2 3", "END", "FINISH"});
    write_lines("monos.atoms", {"ATOMS MONOS  new", "ATOM C2 4 5 6", "END"});
    copy80(job.ctx, 9, "ATOMS", 10, "ATOLD");
    EXPECT_EQ(read_lines("monos.atold"),
              (Lines{"ATOLD header", "ATOMS MONOS", "ATOM C1 1 2 3", "END", "",
                     "Next file appended by program VERO       DAY 2026  3  8 RUN   5", "",
                     "ATOMS MONOS  new", "ATOM C2 4 5 6", "END", "FINISH"}));
}

TEST(History, EndAddedWhenTheOldSetLacksIt) {
    Job job;
    // The note in the header tells users to copy a set up to its END. Without one the old set
    // would run on into the next, so copy80 supplies it before the dividing line.
    write_lines("monos.atold", {"ATOMS MONOS", "ATOM C1 1 2 3"});  // no END, no FINISH
    // Copying ends at the FINISH of the source: the line after it is dropped and no second FINISH
    // is written.
    write_lines("monos.atoms", {"ATOMS MONOS", "FINISH", "after the finish"});
    copy80(job.ctx, 9, "ATOMS", 10, "ATOLD");
    const Lines atold = read_lines("monos.atold");
    // No date or run number was set in this job, so they print as zeros.
    EXPECT_EQ(atold, (Lines{"ATOMS MONOS", "ATOM C1 1 2 3", "END", "",
                            "Next file appended by program VERO       DAY    0  0  0 RUN   0", "",
                            "ATOMS MONOS", "FINISH"}));
}

TEST(History, EmptyOrAbsentSource) {
    Job job;
    // An absent source leaves the target uncreated, while the empty source below still yields a
    // file with its header and FINISH. ATMOD gets a single REMARK line where ATOLD has a header
    // with a note.
    copy80(job.ctx, 9, "ATOMS", 10, "ATOLD");
    EXPECT_FALSE(fs::exists("monos.atold"));  // nothing to append
    write_lines("monos.atoms", {});
    copy80(job.ctx, 9, "ATOMS", 10, "ATMOD");
    EXPECT_EQ(read_lines("monos.atmod"),
              (Lines{"REMARK : ATMOD  MONOS  file created:  DAY    0  0  0 RUN   0", "FINISH"}));
    // Unit 0 counts as no unit given, and the text tells whether the input or the output side was
    // at fault.
    const ErrorStop stop = stop_of([&] { copy80(job.ctx, 0, "ATOMS", 10, "ATOLD"); });
    EXPECT_EQ(stop.text, "No input unit number or no file name given");
    EXPECT_EQ(stop_of([&] { copy80(job.ctx, 9, "ATOMS", 10, ""); }).text,
              "No output unit number or no file name given");
}

}  // namespace
}  // namespace korx
