// The command script runs a job: the job starter, then the queue until STOP. The
// programs are played by the protocol test program under the system's names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korx/tests/checks.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/example_model.hpp"

namespace {

namespace fs = std::filesystem;
using chain_testing::count_of;
using korx::testing::contains;
using korx::testing::read_lines;
using korx::testing::TempDir;
using Lines = std::vector<std::string>;

const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path PROTOCOL = fs::path(QUORAN_BINARY_DIR) / "bin" / "qzprotocol";

// A job directory with a directory of executables: the protocol program under its own
// name (the job starter) and under the given program names.
struct Job {
    TempDir dir;
    Lines output;  // what the script and the programs printed

    explicit Job(const Lines& programs = {"qzmain", "vero", "klob"}) {
        fs::create_directory("bin");
        fs::create_symlink(PROTOCOL, "bin/qzprotocol");
        for (const auto& name : programs) fs::create_symlink(PROTOCOL, "bin/" + name);
        korx::testing::write_help_fixture();
    }

    // Runs the script with the call words under a timeout in the current directory;
    // returns its exit status. What it printed is kept outside the job directory, which
    // may be one that cannot be written.
    int quoran(const std::string& words, const std::string& environment = "") {
        const fs::path printed = dir.path() / "output.txt";
        const std::string command = "env QUORAN_BIN='" + (dir.path() / "bin").string() +
                                    "' QUORAN_START=qzprotocol " + environment + " timeout 60 bash '" +
                                    SCRIPT.string() + "' " + words + " >'" + printed.string() +
                                    "' 2>&1 </dev/null";
        const int status = std::system(command.c_str());
        output = read_lines(printed);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(CommandScript, TwoProgramChain) {
    Job job;
    ASSERT_EQ(job.quoran("monos QZMAIN VERO"), 0) << ::testing::PrintToString(job.output);
    EXPECT_EQ(read_lines("qzjob"), Lines{"monos QZMAIN VERO"});
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    const Lines lis1 = read_lines("monos.lis1");
    const Lines ran = {" Protocol test program running as QZSTART", " Protocol test program running as QZMAIN",
                       " Protocol test program running as VERO"};
    auto at = lis1.begin();
    for (const auto& line : ran) {
        at = std::find(at, lis1.end(), line);
        EXPECT_NE(at, lis1.end()) << "missing or out of order: " << line;
    }
    EXPECT_EQ(count_of(lis1, "$FINISH"), 1);
    EXPECT_EQ(lis1.back(), "$FINISH");
    EXPECT_TRUE(contains(job.output, "qzsyst says STOP: the job ends after 3 program(s)"));
}

// Every way a job ends, with the script's last word and its exit status: 0 only when
// the job ended as its queue said, 1 when a program failed or the job could not start.
TEST(CommandScript, LastWordAndExitStatusForEveryEnd) {
    struct Case {
        std::string what;
        std::string words;
        std::string environment;
        std::function<void(const fs::path&)> setup;  // given the job directory
        int status;
        std::string last_line;  // the script's last line, job directory as {DIR}
        std::string also;       // another line the script printed ("" for none)
    };
    const auto nothing = [](const fs::path&) {};
    const std::string error_in = "quoran: the job stopped on an error in ";
    const std::vector<Case> cases = {
        {"normal end", "MONOS QZMAIN VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)", ""},
        {"chain stop", "MONOS QZMAIN/STOP VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 2 program(s)", ""},
        {"error stop", "MONOS QZMAIN/ERROR VERO", "", nothing, 1,
         error_in + "QZMAIN (program 2 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", ""},
        // A help call starts LIS1 afresh: its error block lies within the length the
        // listing had before.
        {"error stop in a help call after another", "H QZSTART/ERROR", "",
         [](const fs::path&) {
             korx::testing::write_lines("qzjob", {"H BATCH"});
             Lines earlier(6, " earlier help call");
             earlier.emplace_back("$FINISH");
             korx::testing::write_lines("h.lis1", earlier);
         },
         1, error_in + "QZSTART (program 1 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", ""},
        // The error stop could not set the queue to STOP: the queued programs must not
        // run on after it.
        {"error stop that left the queue as it was", "MONOS QZMAIN/ERRORQ VERO", "", nothing, 1,
         error_in + "QZMAIN (program 2 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", ""},
        {"error stop of the last program after normal ends", "MONOS QZMAIN VERO KLOB/ERROR", "", nothing, 1,
         error_in + "KLOB (program 4 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", ""},
        {"crash of a program", "MONOS QZMAIN/CRASH VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: QZMAIN ended abnormally (exit status 137)"},
        // Removed while the job is started in it, the directory takes no new file, for
        // root as for anyone (the shell knows its name from PWD, as a user's shell does).
        {"directory that cannot be written", "MONOS QZMAIN", "PWD='{DIR}'",
         [](const fs::path& job) { fs::remove_all(job); }, 1,
         "quoran: cannot write in the job directory {DIR}: the job does not start", ""},
        {"job file that cannot be written", "MONOS QZMAIN", "",
         [](const fs::path&) { fs::create_directory("qzjob"); }, 1,
         "quoran: cannot write the job file {DIR}/qzjob: the job does not start", ""},
        {"unknown program word", "MONOS QZMAIN FOO", "", nothing, 1,
         "quoran: unknown program name 'FOO' in qzsyst: refused, the job stops", ""},
        {"program limit", "MONOS QZMAIN VERO KLOB", "QUORAN_MAX_PROGRAMS=3", nothing, 1,
         "quoran: the job has run 3 programs, the most one job may run: it stops before KLOB", ""},
    };
    for (const auto& c : cases) {
        Job job;
        const fs::path where = job.dir.path() / "job";
        fs::create_directory(where);
        fs::current_path(where);
        korx::testing::write_help_fixture();
        c.setup(where);
        const auto in_job = [&](std::string text) {
            if (const auto at = text.find("{DIR}"); at != std::string::npos) text.replace(at, 5, where.string());
            return text;
        };
        const int status = job.quoran(c.words, in_job(c.environment));
        fs::current_path(job.dir.path());
        const std::string last = in_job(c.last_line);
        EXPECT_EQ(status, c.status) << c.what << ": " << ::testing::PrintToString(job.output);
        ASSERT_FALSE(job.output.empty()) << c.what;
        EXPECT_EQ(job.output.back(), last) << c.what << ": " << ::testing::PrintToString(job.output);
        if (!c.also.empty()) {
            EXPECT_TRUE(contains(job.output, c.also)) << c.what;
        }
        const auto said = std::count_if(job.output.begin(), job.output.end(),
                                        [](const std::string& line) { return line.rfind("quoran: ", 0) == 0; });
        EXPECT_EQ(said, c.also.empty() ? 1 : 2) << c.what << ": " << ::testing::PrintToString(job.output);
    }
}

TEST(CommandScript, StopsWhereTheQueueSaysStop) {
    struct Case {
        std::string words;
        std::string stopped_by;
        int status;          // 1 after an error stop, 0 after a normal end
        std::string verdict;  // what the script says at the end
    };
    const std::vector<Case> cases = {
        {"MONOS QZMAIN/STOP VERO", "QZMAIN", 0, "qzsyst says STOP: the job ends after 2 program(s)"},
        {"MONOS QZMAIN/ERROR VERO", "QZMAIN", 1,
         "the job stopped on an error in QZMAIN (program 2 of the job): Error stop asked by the call words"},
        {"MONOS QZMAIN/DIE VERO", "VERO", 0, "the job ends after"}};
    for (const auto& c : cases) {
        Job job;
        EXPECT_EQ(job.quoran(c.words), c.status) << c.words;
        EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"}) << c.words;
        const Lines lis1 = read_lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, "running as QZMAIN")) << c.words;
        EXPECT_EQ(contains(lis1, "running as VERO"), false) << c.words;
        EXPECT_EQ(lis1.back(), "$FINISH") << c.words;
        EXPECT_TRUE(contains(job.output, c.verdict)) << c.words << ": " << ::testing::PrintToString(job.output);
        EXPECT_EQ(contains(job.output, "qzsyst says STOP"), c.status == 0) << c.words;
    }
    // The program that died left LIS1 without its end mark; the next start said so.
    Job job;
    job.quoran("MONOS QZMAIN/DIE VERO");
    EXPECT_TRUE(contains(job.output, "File LIS1 is incorrectly closed"));
}

TEST(CommandScript, ErrorStopOfTheJobStarterOrOfABatchRunEndsTheJobWithStatusOne) {
    // The job starter's own error stop, and one in the batch run after SENDBA, where the
    // listing goes on from the interactive part; an earlier error block on LIS1 from a
    // job before does not count.
    Job job;
    korx::testing::write_lines("monos.lis1", {" ERROR : old", " ERROR STOP IN VERO    MODULE X", "$FINISH"});
    EXPECT_EQ(job.quoran("MONOS QZMAIN VERO"), 0) << ::testing::PrintToString(job.output);
    Job starter;
    EXPECT_EQ(starter.quoran("MONOS QZSTART/ERROR"), 1) << ::testing::PrintToString(starter.output);
    EXPECT_TRUE(contains(starter.output, "the job stopped on an error in QZSTART (program 1 of the job)"))
        << ::testing::PrintToString(starter.output);
}

TEST(CommandScript, RefusesNamesItDoesNotRun) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MONOS QZMAIN FOO", "unknown program name 'FOO' in qzsyst: refused"},
        {"MONOS DARVEN", "program DARVEN is not available"},
        {"MONOS HOLMIC", "program HOLMIC is not available"},
        {"MONOS QZMAIN KELMOR", "program KELMOR is not built yet"},
    };
    for (const auto& [words, said] : cases) {
        Job job;
        EXPECT_EQ(job.quoran(words), 1) << words;
        EXPECT_TRUE(contains(job.output, said)) << words << ": " << ::testing::PrintToString(job.output);
    }
}

TEST(CommandScript, JobStarterOnlyFromTheCallWords) {
    // The job starter runs after qzsyst is removed and qzjob written; a queue that
    // names it is refused (quoting the word as written) instead of starting it.
    Job job;
    korx::testing::write_lines("bin/starter", {"#!/bin/sh", "printf 'QZSTART\\nSTOP\\n' >qzsyst"});
    fs::permissions("bin/starter", fs::perms::owner_all);
    EXPECT_EQ(job.quoran("MONOS", "QUORAN_START=starter"), 1);
    EXPECT_TRUE(contains(job.output, "unknown program name 'QZSTART' in qzsyst: refused, the job stops"))
        << ::testing::PrintToString(job.output);
    EXPECT_EQ(read_lines("qzsyst"), (Lines{"QZSTART", "STOP"}));
}

TEST(CommandScript, RefusesBadCompoundCodesBeforeAnyFile) {
    for (const std::string words : {"AB-1 QZMAIN", "TOOLONG7", "123", "'a/b'", "'A B'", ""}) {
        Job job;
        EXPECT_EQ(job.quoran(words), 2) << words;
        EXPECT_FALSE(fs::exists("qzjob")) << words;
        EXPECT_FALSE(fs::exists("qzsyst")) << words;
    }
    // The refusal is the message alone, without the exit status behind it.
    const std::vector<std::pair<std::string, std::string>> said = {
        {"AB-1 QZMAIN", "quoran: compound code must be 1 to 6 letters and digits: 'AB-1'"},
        {"123", "quoran: compound code needs a letter (digits alone read as a number): '123'"},
    };
    for (const auto& [words, line] : said) {
        Job job;
        job.quoran(words);
        EXPECT_EQ(job.output, Lines{line}) << words;
    }
}

TEST(CommandScript, LeftoverQueueIsRemovedAndSendbaRunsTheBatchJob) {
    Job job;
    korx::testing::write_lines("qzsyst", {"VERO", "STOP"});  // left from an earlier job
    EXPECT_EQ(job.quoran("MONOS SENDBA"), 0);
    EXPECT_TRUE(contains(job.output, "qzsyst says SENDBA: the batch run of the job starts now"));
    EXPECT_EQ(read_lines("qzjob"), Lines{"MONOS BATCH"});
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    const Lines lis1 = read_lines("monos.lis1");
    EXPECT_EQ(count_of(lis1, "running as QZSTART"), 2);
    EXPECT_FALSE(contains(lis1, "running as VERO"));
}

TEST(CommandScript, BoundOnProgramsPerJob) {
    Job job;
    EXPECT_EQ(job.quoran("MONOS QZMAIN VERO KLOB", "QUORAN_MAX_PROGRAMS=3"), 1);
    EXPECT_TRUE(contains(job.output, "the job has run 3 programs, the most one job may run: it stops before KLOB"));
    EXPECT_FALSE(contains(read_lines("monos.lis1"), "running as KLOB"));
}

TEST(CommandScript, InstallationDataLinkedUnlessTheDirectoryHasItsOwn) {
    Job job;
    fs::remove("qzhelp");
    ASSERT_EQ(job.quoran("MONOS"), 0) << ::testing::PrintToString(job.output);
    ASSERT_TRUE(fs::is_symlink("qzhelp"));
    EXPECT_EQ(fs::read_symlink("qzhelp"), fs::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp");

    Job own;
    EXPECT_EQ(own.quoran("MONOS"), 0);
    EXPECT_FALSE(fs::is_symlink("qzhelp"));
}

// A program says "QUORAN stop N" on its error output only when it ends by an error
// stop; a normal end and a chain stop say nothing.
TEST(CommandScript, StopLineOnlyForAnErrorStop) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"MONOS QZMAIN VERO", 0}, {"MONOS QZMAIN/STOP VERO", 0}, {"MONOS QZMAIN/ERROR VERO", 1}};
    for (const auto& [words, stop_lines] : cases) {
        Job job;
        job.quoran(words);
        EXPECT_EQ(count_of(job.output, "QUORAN stop"), stop_lines) << words << ::testing::PrintToString(job.output);
        EXPECT_EQ(count_of(job.output, "QUORAN stop 1"), stop_lines) << words;
    }
}

}  // namespace
