// The command script runs a job: the job starter, then the queue until STOP. The
// programs are played by the protocol test program under the system's names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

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
// the job ended as its queue said, 1 when a program failed (by an error stop or an
// abnormal end, whatever the queue says afterwards) or the job could not start.
TEST(CommandScript, LastWordAndExitStatusForEveryEnd) {
    struct Case {
        std::string what;
        Lines before;  // calls made in the directory first
        std::string words;
        std::string environment;
        std::function<void(const fs::path&)> setup;  // given the job directory
        int status;
        std::string last_line;  // the script's last line, job directory as {DIR}
        std::string also;       // another line the script printed ("" for none)
        int runs;               // program runs on LIS1 after all calls (-1: not counted)
    };
    const auto nothing = [](const fs::path&) {};
    const std::string error_in = "quoran: the job stopped on an error in ";
    const std::string earlier_open =
        "quoran: the earlier run of the job ended without closing its listing LIS1: QZSTART reported it and "
        "stopped the chain; the next call starts the job normally";
    // A program of the queue replaced by a file that cannot be run.
    const auto damaged_vero = [](const fs::path& job) {
        const fs::path vero = job.parent_path() / "bin" / "vero";
        fs::remove(vero);
        korx::testing::write_lines(vero, {"#!/nonexistent/interpreter"});
        fs::permissions(vero, fs::perms::owner_all);
    };
    const std::vector<Case> cases = {
        {"normal end", {}, "MONOS QZMAIN VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)", "", 3},
        {"chain stop", {}, "MONOS QZMAIN/STOP VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 2 program(s)", "", 2},
        {"error stop", {}, "MONOS QZMAIN/ERROR VERO", "", nothing, 1,
         error_in + "QZMAIN (program 2 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", "", 2},
        // A help call starts LIS1 afresh: its error block lies within the length the
        // listing had before.
        {"error stop in a help call after another", {}, "H QZSTART/ERROR", "",
         [](const fs::path&) {
             korx::testing::write_lines("qzjob", {"H BATCH"});
             Lines earlier(6, " earlier help call");
             earlier.emplace_back("$FINISH");
             korx::testing::write_lines("h.lis1", earlier);
         },
         1, error_in + "QZSTART (program 1 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", "",
         -1},
        // The error stop could not set the queue to STOP: the queued programs must not
        // run on after it.
        {"error stop that left the queue as it was", {}, "MONOS QZMAIN/ERRORQ VERO", "", nothing, 1,
         error_in + "QZMAIN (program 2 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", "", 2},
        {"error stop of the last program after normal ends", {}, "MONOS QZMAIN VERO KLOB/ERROR", "", nothing, 1,
         error_in + "KLOB (program 4 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", "", 4},
        // An abnormal end stops the job at once: the next program's start would take
        // the problem path and set the queue to STOP, which is no normal end.
        {"crash of a program", {}, "MONOS QZMAIN/CRASH VERO", "", nothing, 1,
         "quoran: QZMAIN (program 2 of the job) ended abnormally: killed by signal SIGKILL (exit status 137); the "
         "job stops",
         "", 2},
        {"crash of the last program, its queue already STOP", {}, "MONOS QZMAIN VERO KLOB/CRASH", "", nothing, 1,
         "quoran: KLOB (program 4 of the job) ended abnormally: killed by signal SIGKILL (exit status 137); the job "
         "stops",
         "", 4},
        {"end without closing the listing", {}, "MONOS QZMAIN/DIE VERO", "", nothing, 1,
         "quoran: QZMAIN (program 2 of the job) ended abnormally: it ended without closing its listing "
         "monos.lis1; the job stops",
         "", 2},
        // It never takes its queue line: run again, it would run until the program
        // limit (one script line per run).
        {"program that cannot be run", {}, "MONOS QZMAIN VERO", "", damaged_vero, 1,
         "quoran: VERO (program 3 of the job) ended abnormally: it could not be run (exit status 127); the job "
         "stops",
         "", 2},
        {"files that cannot be closed", {}, "MONOS QZMAIN/FULL VERO", "", nothing, 1,
         "quoran: QZMAIN (program 2 of the job) ended abnormally: its files could not be written or closed (exit "
         "status 3: disk full or a file-size limit?); the job stops",
         "", -1},
        {"file-size limit", {}, "MONOS QZMAIN/FSIZE VERO", "", nothing, 1,
         "quoran: QZMAIN (program 2 of the job) ended abnormally: killed by signal SIGXFSZ (exit status 153); the "
         "job stops",
         "", -1},
        // After an interrupted run the job starter finds LIS1 without its end mark,
        // reports it and stops the chain before its own work (no program runs); the
        // call after that runs the job.
        {"call after an interrupted run", {"MONOS QZMAIN/CRASH VERO"}, "MONOS QZMAIN VERO", "", nothing, 1,
         earlier_open, "", 2},
        {"second call after an interrupted run", {"MONOS QZMAIN/CRASH VERO", "MONOS QZMAIN VERO"},
         "MONOS QZMAIN VERO", "", nothing, 0, "quoran: qzsyst says STOP: the job ends after 3 program(s)", "", 5},
        // Nothing of an earlier run counts: its error block just before this call's
        // first program, its R.
        {"error block of an earlier run", {}, "MONOS QZSTART/ERROR", "",
         [](const fs::path&) {
             korx::testing::write_lines("monos.lis1", {" ERROR : End of terminal input: the question cannot be answered",
                                                       " ERROR STOP IN QZMAIN                MODULE KERINA", "",
                                                       "$FINISH"});
         },
         1, error_in + "QZSTART (program 1 of the job): Error stop asked by the call words; INPUT DATA INCORRECT", "",
         1},
        {"R of this call", {}, "MONOS QZMAIN/R VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: 7 atoms in the model, 52 expected; R = 0.185 on 2370 reflections (the last "
         "structure-factor run)",
         3},
        {"R of an earlier run", {}, "MONOS QZMAIN VERO", "",
         [](const fs::path&) {
             korx::testing::write_lines("monos.lis1",
                                        {" Number of atoms (peaks) taken from last Fourier map =    7",
                                         " Number of atoms  expected in the complete structure =   52", "",
                                         " R-value on   1000 reflections is  R =   0.508", " End of program QZMAIN", "",
                                         "$FINISH"});
         },
         0, "quoran: qzsyst says STOP: the job ends after 3 program(s)", "", 3},
        // The job starter stops on an error at its start, before it writes the queue, and
        // its error block has no listing to go to: it says so and exits 3.
        {"listing that cannot be opened", {}, "MONOS QZMAIN VERO", "",
         [](const fs::path&) { fs::create_directory("monos.lis1"); }, 1,
         "quoran: QZSTART (program 1 of the job) ended abnormally: its files could not be written or closed (exit "
         "status 3: disk full or a file-size limit?); the job stops",
         " ERROR: the error block could not be written to LIS1 (monos.lis1)", -1},
        // Removed while the job is started in it, the directory takes no new file, for
        // root as for anyone (the shell knows its name from PWD, as a user's shell does).
        {"directory that cannot be written", {}, "MONOS QZMAIN", "PWD='{DIR}'",
         [](const fs::path& job) { fs::remove_all(job); }, 1,
         "quoran: cannot write in the job directory {DIR}: the job does not start", "", -1},
        {"job file that cannot be written", {}, "MONOS QZMAIN", "",
         [](const fs::path&) { fs::create_directory("qzjob"); }, 1,
         "quoran: cannot write the job file {DIR}/qzjob: the job does not start", "", -1},
        {"unknown program word", {}, "MONOS QZMAIN FOO", "", nothing, 1,
         "quoran: unknown program name 'FOO' in qzsyst: refused, the job stops", "", 2},
        {"program limit", {}, "MONOS QZMAIN VERO KLOB", "QUORAN_MAX_PROGRAMS=3", nothing, 1,
         "quoran: the job has run 3 programs, the most one job may run: it stops before KLOB", "", 3},
        // The code names the files: a longer name needs a shorter code and the files
        // renamed.
        {"compound code too long", {}, "MNWATER BLORM", "", nothing, 2,
         "quoran: compound code must be 1 to 6 letters and digits: 'MNWATER'; the code names the job's files "
         "(ccode.hkl, ccode.ins, ...): for files named mnwater.* take a code such as MNWATE and rename the files "
         "to mnwate.*",
         "", -1},
        {"help", {}, "--help", "", nothing, 0,
         "when the script was given signal n.", "usage: quoran CCODE [PGM [PARM ...]]", -1},
        {"help, short", {}, "-h", "", nothing, 0,
         "when the script was given signal n.", "usage: quoran CCODE [PGM [PARM ...]]", -1},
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
        for (const auto& words : c.before) job.quoran(words);
        const int status = job.quoran(c.words, in_job(c.environment));
        fs::current_path(job.dir.path());
        const std::string last = in_job(c.last_line);
        EXPECT_EQ(status, c.status) << c.what << ": " << ::testing::PrintToString(job.output);
        ASSERT_FALSE(job.output.empty()) << c.what;
        EXPECT_EQ(job.output.back(), last) << c.what << ": " << ::testing::PrintToString(job.output);
        if (!c.also.empty()) {
            EXPECT_TRUE(contains(job.output, c.also)) << c.what << ": " << ::testing::PrintToString(job.output);
        }
        const auto said = std::count_if(job.output.begin(), job.output.end(),
                                        [](const std::string& line) { return line.rfind("quoran: ", 0) == 0; });
        const auto script_line = [](const std::string& line) { return line.rfind("quoran: ", 0) == 0 ? 1 : 0; };
        EXPECT_EQ(said, script_line(last) + (c.also.empty() ? 0 : script_line(c.also)))
            << c.what << ": " << ::testing::PrintToString(job.output);
        if (c.runs >= 0) {
            EXPECT_EQ(count_of(read_lines(where / "monos.lis1"), " Protocol test program running as "), c.runs)
                << c.what;
        }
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
         "the job stopped on an error in QZMAIN (program 2 of the job): Error stop asked by the call words"}};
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
    // The program that died left LIS1 without its end mark; the start of the next call
    // says so.
    Job job;
    job.quoran("MONOS QZMAIN/DIE VERO");
    job.quoran("MONOS QZMAIN VERO");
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
        {"MONOS QZMAIN KELMOR", "program KELMOR not found"},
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
        {"AB-1 QZMAIN",
         "quoran: compound code must be 1 to 6 letters and digits: 'AB-1'; the code names the job's files "
         "(ccode.hkl, ccode.ins, ...): for files named ab-1.* take a code such as AB1 and rename the files to ab1.*"},
        {"123", "quoran: compound code needs a letter (digits alone read as a number): '123'"},
        // Its letters and digits make a word that calls the help or the fragment
        // preparation, no compound code: nothing is offered.
        {"-help", "quoran: compound code must be 1 to 6 letters and digits: '-help'; the code names the job's files "
                  "(ccode.hkl, ccode.ins, ...)"},
        {"orbase-1", "quoran: compound code must be 1 to 6 letters and digits: 'orbase-1'; the code names the job's "
                     "files (ccode.hkl, ccode.ins, ...)"},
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

// SIGHUP, SIGINT and SIGTERM to the script alone reach the running program; the script
// waits for it and exits with 128 + the signal, and no program of the job is left.
TEST(CommandScript, SignalToTheScriptEndsTheRunningProgram) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        Job job;
        const std::string command = "exec env QUORAN_BIN='" + (job.dir.path() / "bin").string() +
                                    "' QUORAN_START=qzprotocol bash '" + SCRIPT.string() +
                                    "' MONOS QZMAIN VERO/HANG KLOB >output.txt 2>&1 </dev/null";
        const pid_t script = fork();
        ASSERT_GE(script, 0);
        if (script == 0) {
            std::signal(SIGINT, SIG_DFL);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        // The program says when it waits; the script has then started it.
        pid_t program = 0;
        for (int tries = 0; tries < 6000 && program == 0; ++tries) {
            std::ifstream("running.pid") >> program;
            if (program == 0) usleep(10000);
        }
        ASSERT_GT(program, 0) << "the program never started";
        ASSERT_EQ(kill(script, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(script, &status, 0), script);
        const bool gone = kill(program, 0) != 0 && errno == ESRCH;
        if (!gone) kill(program, SIGKILL);
        EXPECT_TRUE(gone) << "the program still runs after signal " << signal;
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const Lines output = read_lines("output.txt");
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output.back(), "quoran: SIG" + std::string(sigabbrev_np(signal)) +
                                     ": the job stops; VERO (program 3 of the job) was given the signal and has ended");
        EXPECT_FALSE(contains(read_lines("monos.lis1"), "running as KLOB"));
    }
}

}  // namespace
