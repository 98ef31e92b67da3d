// The command script runs a job: the job starter, then the queue until STOP. The
// programs are played by the protocol test program under the system's names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
#include <iterator>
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

    explicit Job(const Lines& programs = {"qzmain", "vero", "blorm", "klob"}) {
        fs::create_directory("bin");
        fs::create_symlink(PROTOCOL, "bin/qzprotocol");
        for (const auto& name : programs) fs::create_symlink(PROTOCOL, "bin/" + name);
        korx::testing::write_help_fixture();
    }

    // Runs the script with the call words under a timeout in the current directory;
    // returns its exit status (124 or 137 when the time ran out). What it printed is kept outside the job directory, which
    // may be one that cannot be written.
    int quoran(const std::string& words, const std::string& environment = "") {
        const fs::path printed = dir.path() / "output.txt";
        const std::string command = "env QUORAN_BIN='" + (dir.path() / "bin").string() +
                                    "' QUORAN_START=qzprotocol " + environment + " timeout -k 10 60 bash '" +
                                    SCRIPT.string() + "' " + words + " >'" + printed.string() +
                                    "' 2>&1 </dev/null";
        const int status = std::system(command.c_str());
        output = read_lines(printed);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Puts a wrapper in place of the program NAME of the directory of executables BIN: at
// its first run in a job directory it runs the shell command ACTION there (between the
// program before and NAME), then the program.
void act_before(const fs::path& bin, const std::string& name, const std::string& action) {
    fs::create_directories(bin / "real");
    fs::create_symlink(PROTOCOL, bin / "real" / name);
    fs::remove(bin / name);
    korx::testing::write_lines(bin / name, {"#!/bin/sh", "if [ ! -e acted ]; then : >acted; " + action + "; fi",
                                            "exec \"${0%/*}/real/" + name + "\""});
    fs::permissions(bin / name, fs::perms::owner_all);
}

// Puts a shell script of the given lines in place of the program NAME of the directory
// of executables BIN.
void replace_program(const fs::path& bin, const std::string& name, const Lines& lines) {
    const fs::path program = bin / name;
    fs::remove(program);
    Lines script{"#!/bin/sh"};
    script.insert(script.end(), lines.begin(), lines.end());
    korx::testing::write_lines(program, script);
    fs::permissions(program, fs::perms::owner_all);
}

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
    const auto no_normal_end = [](const std::string& program) {
        return "quoran: qzsyst says STOP after " + program +
               " of the job), but its part of monos.lis1 holds no normal end (no \"End of program\" line): it "
               "stopped without saying why on this listing (its messages are above); the job stops";
    };
    const auto job_file_changed = [](const std::string& what) {
        return "quoran: the job file {DIR}/qzjob " + what +
               " while QZMAIN (program 2 of the job) ran: every program takes the job's compound code from it; the "
               "job stops";
    };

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
        // The stop on a wrong input record: its record, printed after the stop's
        // lines, ends the script's last line.
        {"error stop on an input record", {}, "MONOS QZMAIN/RECORD VERO", "", nothing, 1,
         error_in + "QZMAIN (program 2 of the job): This record is incorrect; INPUT DATA INCORRECT; LAST INPUT "
                    "RECORD WAS: CELL 5.1 6 x",
         "", 2},
        // A program that ends normally but leaves no queue: nothing says how the job goes
        // on.
        {"normal end without a queue", {}, "MONOS QZMAIN VERO/NOQUEUE KLOB", "", nothing, 1,
         "quoran: VERO (program 3 of the job) left no qzsyst: it stopped before the job's queue was written (its "
         "messages are above); the job stops",
         "", 3},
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
         "status 3: disk full, a file-size limit, or a read-only directory or file?); the job stops",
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
        // The last of the two R values, 0.185 (the first, 0.312, is an earlier
        // structure-factor run), on the 7 atoms QZMAIN took from the last map; no atom
        // file of this call.
        {"R of this call", {}, "MONOS QZMAIN/R VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: no monos.atoms written by this call; R = 0.185 on 2370 reflections (the last "
         "structure-factor run, made on 7 atoms)",
         3},
        // The model the job leaves is the final atom file's first set: 9 non-hydrogen
        // atoms of its 16 (H1, H12, D1, T1 and the peaks Q1-Q3 left out; HG1, CA1, CL1
        // and TH1 are mercury, calcium, chlorine and thorium), not the second set.
        // Written after the last R, it is not the model that R saw.
        {"final atom file after the last R", {}, "MONOS QZMAIN/R VERO/ATOMS", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: 9 non-hydrogen atoms in the final monos.atoms, 52 expected; R = 0.185 on 2370 "
         "reflections in the last structure-factor run, made on 7 atoms before the final file was written: the "
         "final file holds more atoms than that R saw",
         3},
        // The R of a run that deleted atoms is on those left: 11 taken from the map, 1
        // deleted, 10 atoms, more than the 9 of the file written after it.
        {"final atom file after an R on fewer atoms than taken", {}, "MONOS QZMAIN/REJECT VERO/ATOMS", "", nothing,
         0, "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: 9 non-hydrogen atoms in the final monos.atoms, 52 expected; R = 0.185 on 2370 "
         "reflections in the last structure-factor run, made on 10 atoms before the final file was written: the "
         "final file holds fewer atoms than that R saw",
         3},
        // The program of the last R wrote the final atom file itself.
        {"final atom file of the last R's program", {}, "MONOS VERO QZMAIN/REJECT", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: 9 non-hydrogen atoms in the final monos.atoms, 52 expected; R = 0.185 on 2370 "
         "reflections (the last structure-factor run, on the final model)",
         3},
        {"final atom file before the last R", {}, "MONOS VERO/ATOMS QZMAIN/R", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: 9 non-hydrogen atoms in the final monos.atoms, 52 expected; R = 0.185 on 2370 "
         "reflections (the last structure-factor run, on the final model)",
         3},
        // An atom file left by an earlier call is not this call's model.
        {"atom file of an earlier call", {"MONOS VERO/ATOMS"}, "MONOS QZMAIN/R VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: no monos.atoms written by this call; R = 0.185 on 2370 reflections (the last "
         "structure-factor run, made on 7 atoms)",
         5},
        // A fifo of the atom file's name is never opened: the call ends as if there were
        // no file.
        {"fifo for the atom file", {}, "MONOS QZMAIN/R VERO", "",
         [](const fs::path&) { ASSERT_EQ(mkfifo("monos.atoms", 0600), 0) << std::strerror(errno); }, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: no monos.atoms written by this call; R = 0.185 on 2370 reflections (the last "
         "structure-factor run, made on 7 atoms)",
         3},
        {"Patterson peaks in the final atom file", {}, "MONOS QZMAIN/R VERO/PEAKS", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: the final monos.atoms holds Patterson peaks, no atoms; R = 0.185 on 2370 "
         "reflections (the last structure-factor run, made on 7 atoms)",
         3},
        // A job that ends with no model says so on its result line, with the R where
        // there is one.
        {"no solution: chain stop", {}, "MONOS QZMAIN BLORM/NOSOL VERO", "", nothing, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: no model accepted (BLORM: No solution acceptable !)", 3},
        {"no solution: wrong model", {}, "MONOS QZMAIN/WRONG VERO", "", nothing, 1,
         error_in + "QZMAIN (program 2 of the job): Wrong model used ?",
         "quoran: result of this call: no model accepted (QZMAIN: Wrong model used ?); R = 0.185 on 2370 "
         "reflections (the last structure-factor run)",
         2},
        {"no solution: no translation", {}, "MONOS QZMAIN VORTEL/NOSOL VERO", "",
         [](const fs::path& job) { fs::create_symlink(PROTOCOL, job.parent_path() / "bin" / "vortel"); }, 0,
         "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: no model accepted (VORTEL: No translation found for any oriented model)", 3},
        // SELKAN's stop when VORTEL's first set already collides: its lines say "the
        // molecule collides", not "The molecule collides".
        {"no solution: the first set collides", {}, "MONOS QZMAIN SELKAN VERO", "",
         [](const fs::path& job) {
             korx::testing::write_lines(job.parent_path() / "bin" / "selkan",
                                        {"#!/bin/sh",
                                         "printf ' NOTE. The first ATOMS set from VORTEL is not acceptable, as \\n"
                                         " the molecule collides with symmetry related molecules  !!!!\\n"
                                         " You may decide what is best to do next ...     We will STOP\\n"
                                         " End of program SELKAN\\n\\n$FINISH\\n'"
                                         " >>monos.lis1",
                                         "printf 'STOP\\n' >qzsyst"});
             fs::permissions(job.parent_path() / "bin" / "selkan", fs::perms::owner_all);
         },
         0, "quoran: qzsyst says STOP: the job ends after 3 program(s)",
         "quoran: result of this call: no model accepted (SELKAN: The molecule collides with symmetry related "
         "molecules)",
         2},
        // A program that leaves its line in the queue and writes nothing would be run
        // again and again, to the program limit.
        {"program that does nothing", {}, "MONOS QZMAIN VERO KLOB", "",
         [](const fs::path& job) {
             const fs::path vero = job.parent_path() / "bin" / "vero";
             fs::remove(vero);
             korx::testing::write_lines(vero, {"#!/bin/sh", "exit 0"});
             fs::permissions(vero, fs::perms::owner_all);
         },
         1,
         "quoran: VERO (program 3 of the job) ended leaving its own line at the head of qzsyst and nothing new on "
         "monos.lis1: run again it would do the same; the job stops",
         "", 2},
        // A job starter that writes nothing on LIS1: the listing is read again from its
        // start, past the earlier run's error block, which is not this call's; and the
        // STOP it left follows no normal end of its own, as after an error stop whose
        // block went to no listing.
        {"job starter silent after an earlier error block", {}, "MONOS", "QUORAN_START=starter",
         [](const fs::path& job) {
             const fs::path starter = job.parent_path() / "bin" / "starter";
             korx::testing::write_lines(starter, {"#!/bin/sh", "printf 'STOP\\n' >qzsyst"});
             fs::permissions(starter, fs::perms::owner_all);
             korx::testing::write_lines("monos.lis1", {" Protocol test program running as VERO",
                                                       " ERROR : Error stop of an earlier run",
                                                       " ERROR STOP IN VERO                  MODULE QZPROT", "",
                                                       "$FINISH"});
         },
         1, no_normal_end("QZSTART (program 1"), "", 1},
        // The same STOP after a program of the chain: its error block went to the
        // terminal alone.
        {"STOP after a program that wrote nothing on LIS1", {}, "MONOS QZMAIN VERO", "",
         [](const fs::path& job) {
             replace_program(job.parent_path() / "bin", "qzmain",
                             {"echo ' ERROR STOP IN QZMAIN                 MODULE FILINQ' >&2", "echo STOP >qzsyst"});
         },
         1, no_normal_end("QZMAIN (program 2"), "", 1},
        // The job starter's quiet stop (a help call, no program chosen) deletes the
        // listings: the STOP it leaves ends the job. Another program cannot end so.
        {"job starter's quiet stop", {}, "MONOS", "QUORAN_START=starter",
         [](const fs::path& job) {
             const fs::path starter = job.parent_path() / "bin" / "starter";
             korx::testing::write_lines(starter, {"#!/bin/sh", "\"${0%/*}/qzprotocol\" || exit $?",
                                                  "rm monos.lis1 monos.lis2"});
             fs::permissions(starter, fs::perms::owner_all);
         },
         0, "quoran: qzsyst says STOP: the job ends after 1 program(s)", "", 0},
        {"program that deletes the listing", {}, "MONOS QZMAIN VERO", "",
         [](const fs::path& job) {
             replace_program(job.parent_path() / "bin", "qzmain", {"rm monos.lis1 monos.lis2", "echo STOP >qzsyst"});
         },
         1, no_normal_end("QZMAIN (program 2"), "", 0},
        // The lock file renamed before program 2 (no other call took the directory).
        {"lock file renamed", {}, "MONOS QZMAIN VERO KLOB", "",
         [](const fs::path& job) { act_before(job.parent_path() / "bin", "qzmain", "mv qzlock lock.old"); }, 1,
         "quoran: the lock file {DIR}/qzlock was removed (or renamed) while QZMAIN (program 2 of the job) ran: "
         "another call may have taken the directory, and the job's files are no longer this job's own; the job "
         "stops",
         "", 2},
        // The job file changed under the job before program 2 (by its wrapper): that
        // program read another compound code, or none, and wrote its listing elsewhere.
        {"job file rewritten", {}, "MONOS QZMAIN VERO KLOB", "",
         [](const fs::path& job) { act_before(job.parent_path() / "bin", "qzmain", "echo 'OTHER VERO' >qzjob"); }, 1,
         "quoran: the job file {DIR}/qzjob was rewritten while QZMAIN (program 2 of the job) ran: it no longer "
         "holds this call's words (MONOS QZMAIN VERO KLOB), and every program takes the job's compound code from "
         "it; the job stops",
         "", 1},
        {"job file removed", {}, "MONOS QZMAIN VERO KLOB", "",
         [](const fs::path& job) { act_before(job.parent_path() / "bin", "qzmain", "rm qzjob"); }, 1, job_file_changed("was removed"),
         "", 1},
        // The link leads to the call's own words.
        {"job file made a link", {}, "MONOS QZMAIN VERO KLOB", "",
         [](const fs::path& job) { act_before(job.parent_path() / "bin", "qzmain", "mv qzjob words; ln -s words qzjob"); }, 1,
         job_file_changed("was replaced by a symbolic link"), "", 2},
        {"job file made a fifo", {}, "MONOS QZMAIN VERO KLOB", "",
         [](const fs::path& job) { act_before(job.parent_path() / "bin", "qzmain", "rm qzjob; mkfifo qzjob"); }, 1,
         job_file_changed("was replaced by a fifo"), "", 1},
        {"job file replaced by a copy", {}, "MONOS QZMAIN VERO KLOB", "",
         [](const fs::path& job) { act_before(job.parent_path() / "bin", "qzmain", "cp qzjob words; mv words qzjob"); }, 1,
         job_file_changed("was replaced by another file"), "", 2},
        // The script's own descriptors (the job file it wrote, the atom file and the
        // listing it follows) are none of a program's: one still open there exits 9.
        {"script's descriptors closed for the programs", {}, "MONOS QZMAIN VERO", "",
         [](const fs::path& job) {
             korx::testing::write_lines("monos.lis1", {" End of program VERO", "", "$FINISH"});
             korx::testing::write_lines("monos.atoms", {"END"});
             act_before(job.parent_path() / "bin", "qzmain", "for fd in 7 8 9; do [ ! -e /dev/fd/$fd ] || exit 9; done");
         },
         0, "quoran: qzsyst says STOP: the job ends after 3 program(s)", "", 3},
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
         "status 3: disk full, a file-size limit, or a read-only directory or file?); the job stops",
         " ERROR: the error block could not be written to LIS1 (monos.lis1)", -1},
        // Removed while the job is started in it, the directory takes no new file, for
        // root as for anyone (the shell knows its name from PWD, as a user's shell does).
        {"directory that cannot be written", {}, "MONOS QZMAIN", "PWD='{DIR}'",
         [](const fs::path& job) { fs::remove_all(job); }, 1,
         "quoran: cannot write in the job directory {DIR}: the job does not start", "", -1},
        {"job file that cannot be written", {}, "MONOS QZMAIN", "",
         [](const fs::path&) { fs::create_directory("qzjob"); }, 1,
         "quoran: the job file {DIR}/qzjob is a directory: the job writes only a regular file of its own there, "
         "nothing is written through it (remove or rename qzjob and call again): the job does not start",
         "", -1},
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
         "directory); 128+n when the script was given signal n.", "usage: quoran CCODE [PGM [PARM ...]]", -1},
        {"help, short", {}, "-h", "", nothing, 0,
         "directory); 128+n when the script was given signal n.", "usage: quoran CCODE [PGM [PARM ...]]", -1},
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
        // A program killed by a signal is reported by the script's line alone, not also by
        // its shell ("<script>: line N: ... Killed").
        if (c.last_line.find("killed by signal") != std::string::npos) {
            EXPECT_FALSE(contains(job.output, SCRIPT.string() + ": "))
                << c.what << ": " << ::testing::PrintToString(job.output);
        }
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

// Wrong call words: the script refuses what it checks itself (the compound code) with
// status 2; a misspelt program word is the job starter's to refuse, by its error stop,
// which is status 1 as every error stop, as the usage says.
TEST(CommandScript, MisspeltProgramWordIsTheJobStartersErrorStop) {
    const fs::path bin = fs::path(QUORAN_BINARY_DIR) / "bin";
    if (!fs::exists(bin / "qzstart")) GTEST_SKIP() << "the job starter is not built in " << bin;
    Job job;
    for (const char* name : {"exampl.crysin", "exampl.hkl"})
        fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "example" / name, name);
    EXPECT_EQ(job.quoran("EXAMPL BLROM", "QUORAN_BIN='" + bin.string() + "' QUORAN_START=qzstart"), 1);
    ASSERT_FALSE(job.output.empty());
    EXPECT_EQ(job.output.back(),
              "quoran: the job stopped on an error in QZSTART (program 1 of the job): Unknown program or option word "
              "BLROM: see the words listed above");
    EXPECT_EQ(read_lines("qzsyst"), Lines{"STOP"});
    EXPECT_EQ(job.quoran("--help"), 0);
    EXPECT_TRUE(contains(job.output, "error (QZSTART's refusal of a misspelt program word among them) or ended abnormally,"))
        << ::testing::PrintToString(job.output);
}

// The script started in the background in the current directory, its output into the
// named file; returns its process id.
pid_t start_script(const Job& job, const std::string& words, const std::string& output,
                   const std::string& environment = "") {
    const std::string command = "exec env QUORAN_BIN='" + (job.dir.path() / "bin").string() +
                                "' QUORAN_START=qzprotocol " + environment + " bash '" + SCRIPT.string() + "' " +
                                words + " >'" + output + "' 2>&1 </dev/null";
    const pid_t script = fork();
    if (script == 0) {
        std::signal(SIGINT, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return script;
}

// The process id a program wrote to running.pid (0 when none came within 60 s).
pid_t running_program() {
    pid_t program = 0;
    for (int tries = 0; tries < 6000 && program == 0; ++tries) {
        std::ifstream("running.pid") >> program;
        if (program == 0) usleep(10000);
    }
    return program;
}

// The processes other than this one that are not zombies and whose working directory
// is dir.
std::vector<pid_t> live_processes_in(const fs::path& dir) {
    std::vector<pid_t> found;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator("/proc", failed)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid())) continue;
        std::error_code unreadable;
        if (fs::read_symlink(entry.path() / "cwd", unreadable) != dir || unreadable) continue;
        std::string state;
        std::ifstream stat(entry.path() / "stat");
        std::string skip;
        stat >> skip >> skip >> state;
        if (!state.empty() && state != "Z") found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

int exit_status_of(pid_t script) {
    int status = 0;
    if (waitpid(script, &status, 0) != script) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every file of the directory with its contents and time of last change (but the
// output of Job::quoran).
std::vector<std::string> directory_state(const fs::path& dir) {
    std::vector<std::string> state;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string item = entry.path().filename().string();
        if (item == "output.txt") continue;
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            item += "\n" + std::string(std::istreambuf_iterator<char>(in), {});
            item += "\n" + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
        }
        state.push_back(item);
    }
    std::sort(state.begin(), state.end());
    return state;
}

// One job at a time in a directory: while a job runs, a second call is refused at once
// with status 4 and a message that names the running job, and it changes no file; the
// first job ends as if it had been alone. Call words the script refuses itself keep
// their status 2, and --help needs no directory.
TEST(CommandScript, SecondCallWhileAJobRunsIsRefused) {
    struct Case {
        std::string first;
        std::string second;
        int status;
        std::string said;  // the second call's only line, job directory as {DIR}
        int programs;      // the first job's programs
    };
    const std::string first = "MONOS QZMAIN/R VERO/WAIT KLOB";
    const std::string busy = "quoran: the job MONOS (call words: " + first +
                             ") is running in this directory {DIR}: a directory holds one job at a time; this call (";
    const std::vector<Case> cases = {
        {first, "MYCO BLORM", 4, busy + "MYCO BLORM) stops and changes nothing", 4},
        {first, "MONOS VERO", 4, busy + "MONOS VERO) stops and changes nothing", 4},
        {first, "H", 4, busy + "H) stops and changes nothing", 4},
        {first, "AB-1 QZMAIN", 2,
         "quoran: compound code must be 1 to 6 letters and digits: 'AB-1'; the code names the job's files "
         "(ccode.hkl, ccode.ins, ...): for files named ab-1.* take a code such as AB1 and rename the files to ab1.*",
         4},
        // The job starter is the program running.
        {"MONOS QZSTART/WAIT QZMAIN/R KLOB", "MONOS", 4,
         "quoran: the job MONOS (call words: MONOS QZSTART/WAIT QZMAIN/R KLOB) is running in this directory {DIR}: a "
         "directory holds one job at a time; this call (MONOS) stops and changes nothing",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " | " + c.second);
        Job job;
        const fs::path dir = fs::current_path();
        const fs::path first_output = job.dir.path().parent_path() / (job.dir.path().filename().string() + ".first");
        const pid_t script = start_script(job, c.first, first_output.string());
        ASSERT_GT(script, 0);
        const pid_t program = running_program();
        if (program == 0) kill(script, SIGKILL);
        ASSERT_GT(program, 0) << "the first job's program never started";
        const auto before = directory_state(dir);
        const int status = job.quoran(c.second);
        EXPECT_EQ(status, c.status) << ::testing::PrintToString(job.output);
        std::string said = c.said;
        if (const auto at = said.find("{DIR}"); at != std::string::npos) said.replace(at, 5, dir.string());
        EXPECT_EQ(job.output, Lines{said});
        EXPECT_EQ(directory_state(dir), before) << "the refused call changed the directory";
        korx::testing::write_lines("go", {});
        EXPECT_EQ(exit_status_of(script), 0);
        const Lines output = read_lines(first_output);
        fs::remove(first_output);
        ASSERT_GE(output.size(), 2u) << ::testing::PrintToString(output);
        EXPECT_EQ(output[output.size() - 2],
                  "quoran: result of this call: no monos.atoms written by this call; R = 0.185 on 2370 reflections "
                  "(the last structure-factor run, made on 7 atoms)");
        EXPECT_EQ(output.back(),
                  "quoran: qzsyst says STOP: the job ends after " + std::to_string(c.programs) + " program(s)");
        EXPECT_EQ(read_lines("qzjob"), Lines{c.first});
        EXPECT_EQ(count_of(read_lines("monos.lis1"), " Protocol test program running as "), c.programs);
        // The directory is free again.
        EXPECT_EQ(job.quoran("MONOS"), 0) << ::testing::PrintToString(job.output);
    }
}

// The lock file qzlock lost while a job runs (removed, replaced by a new file, renamed by
// another hand, before program 2): a second call started then takes a lock of its own
// and runs; the first call stops after the program it was running, before anything
// else, naming qzlock, and runs nothing beside the second. The first call's QZMAIN is
// the hand (it does nothing else) and ends while the second call's VERO waits: the
// queue then names the second call's KLOB.
TEST(CommandScript, LockFileLostWhileAJobRunsStopsTheJob) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"removed", "rm qzlock"},
        {"replaced by a new file", "echo words >lock.new; mv lock.new qzlock"},
        {"renamed", "mv qzlock lock.old"},
    };
    for (const auto& [what, action] : cases) {
        SCOPED_TRACE(what);
        Job job;
        const fs::path dir = fs::current_path();
        // The second call, its exit status into second.status once it has ended; the
        // hand goes on when the second call's VERO runs.
        replace_program(dir / "bin", "qzmain",
                        {action, "(bash '" + SCRIPT.string() +
                                     "' MYCO VERO/WAIT KLOB >second.txt 2>&1 </dev/null; echo $? >second.status) &",
                         "while [ ! -e running.pid ]; do sleep 0.01; done"});
        EXPECT_EQ(job.quoran("MONOS QZMAIN KLOB"), 1) << ::testing::PrintToString(job.output);
        EXPECT_EQ(job.output.empty() ? "" : job.output.back(),
                  "quoran: the lock file " + dir.string() +
                      "/qzlock was replaced by another file while QZMAIN (program 2 of the job) ran: another call "
                      "may have taken the directory, and the job's files are no longer this job's own; the job stops");
        // (No program's line names KLOB: it did not start in this call.)
        EXPECT_TRUE(std::none_of(job.output.begin(), job.output.end(),
                                 [](const std::string& line) {
                                     return line.rfind("quoran: ", 0) != 0 && line.find("KLOB") != std::string::npos;
                                 }))
            << ::testing::PrintToString(job.output);
        EXPECT_EQ(count_of(read_lines("monos.lis1"), " Protocol test program running as "), 1);
        // The second call runs on alone to its normal end, KLOB included.
        korx::testing::write_lines("go", {});
        for (int tries = 0; tries < 6000 && !fs::exists("second.status"); ++tries) usleep(10000);
        EXPECT_EQ(read_lines("second.status"), Lines{"0"});
        const Lines said = read_lines("second.txt");
        EXPECT_TRUE(contains(said, " Protocol test program running as KLOB")) << ::testing::PrintToString(said);
        EXPECT_EQ(said.empty() ? "" : said.back(), "quoran: qzsyst says STOP: the job ends after 3 program(s)");
    }
}

// A lock held by a process that wrote no words in qzlock (as a call for which qzlock is
// not writable, or one that has only just taken it): the words there are an earlier
// call's, and the refused call names no job. (Its words left as an earlier call wrote
// them, or as a file of two lines that holds no process of this call.)
TEST(CommandScript, RefusedCallNamesNoJobThatDidNotWriteItsWords) {
    struct Case {
        std::string what;
        std::function<void(Job&)> earlier;  // what leaves qzlock as it is
    };
    // A living process (this one) with that descriptor open on another file, as when an
    // ended call's process id has been taken by another process.
    const int elsewhere = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(elsewhere, 0);
    const std::vector<Case> cases = {
        {"an earlier call that ended", [](Job& job) { ASSERT_EQ(job.quoran("MYCO QZMAIN"), 0); }},
        {"the words alone", [](Job&) { korx::testing::write_lines("qzlock", {"MYCO QZMAIN"}); }},
        {"the words with a living process whose descriptor is on another file",
         [elsewhere](Job&) {
             korx::testing::write_lines("qzlock",
                                        {"MYCO QZMAIN", std::to_string(::getpid()) + " " + std::to_string(elsewhere)});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Job job;
        const fs::path dir = fs::current_path();
        c.earlier(job);
        const int held = ::open("qzlock", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        const auto before = directory_state(dir);
        EXPECT_EQ(job.quoran("MONOS VERO"), 4) << ::testing::PrintToString(job.output);
        EXPECT_EQ(job.output, Lines{"quoran: another job is running in this directory " + dir.string() +
                                    ": a directory holds one job at a time; this call (MONOS VERO) stops and changes "
                                    "nothing"});
        EXPECT_EQ(directory_state(dir), before) << "the refused call changed the directory";
        ::close(held);
        EXPECT_EQ(job.quoran("MONOS"), 0) << ::testing::PrintToString(job.output);
    }
    ::close(elsewhere);
}

// The job's own files qzlock and qzjob, opened by their fixed names, are refused when
// they are anything but a regular file with one name: a call ends at once with status
// 1 and a line that names the file, writes through no link, makes no file outside the
// job directory and opens no fifo (the time limit of the call would end it). The user
// file a link leads to keeps its bytes.
TEST(CommandScript, OwnFilesThatAreNoPlainFilesAreRefused) {
    struct Kind {
        std::string what;  // as the refusal says it
        std::function<void(const std::string& name, const fs::path& outside)> make;
    };
    const std::vector<Kind> kinds = {
        {"a symbolic link", [](const std::string& name, const fs::path&) { fs::create_symlink("monos.hkl", name); }},
        {"a file with 2 names (hard links)",
         [](const std::string& name, const fs::path&) { fs::create_hard_link("monos.hkl", name); }},
        // A dangling link to a name in a directory outside the job directory.
        {"a symbolic link",
         [](const std::string& name, const fs::path& outside) { fs::create_symlink(outside / "made", name); }},
        {"a fifo", [](const std::string& name, const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); }},
        {"a directory", [](const std::string& name, const fs::path&) { fs::create_directory(name); }},
        // A socket: no kind of its own in the refusal.
        {"no regular file",
         [](const std::string& name, const fs::path&) {
             const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(sock, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             name.copy(address.sun_path, sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(sock);
         }},
    };
    const std::string reflections = "   1   0   0  123.45    2.10\n   0   2   0   67.89    1.30\n";
    for (const std::string name : {"qzlock", "qzjob"}) {
        for (const auto& kind : kinds) {
            Job job;
            const fs::path where = job.dir.path() / "job";
            const fs::path outside = job.dir.path() / "outside";
            fs::create_directory(where);
            fs::create_directory(outside);
            fs::current_path(where);
            korx::testing::write_help_fixture();
            korx::testing::write_bytes("monos.hkl", reflections);
            // The other of the two as an earlier job left it: a regular file of its own.
            korx::testing::write_lines(name == "qzlock" ? "qzjob" : "qzlock", {"MONOS"});
            kind.make(name, outside);
            SCOPED_TRACE(name + " as " + (fs::is_symlink(name) ? fs::read_symlink(name).string() : kind.what));
            const auto around = directory_state(job.dir.path());
            const int status = job.quoran("MONOS QZMAIN");
            EXPECT_EQ(status, 1) << ::testing::PrintToString(job.output);
            EXPECT_EQ(job.output.empty() ? "" : job.output.back(), "quoran: the " + std::string(name == "qzlock" ? "lock" : "job") +
                                             " file " + (where / name).string() + " is " + kind.what +
                                             ": the job writes only a regular file of its own there, nothing is "
                                             "written through it (remove or rename " +
                                             name + " and call again): the job does not start");
            EXPECT_EQ(korx::testing::read_bytes("monos.hkl"), reflections);
            EXPECT_EQ(directory_state(job.dir.path()), around) << "a file was made outside the job directory";
            EXPECT_TRUE(fs::is_empty(outside));
            EXPECT_FALSE(fs::exists("monos.lis1")) << "a program ran";
            fs::current_path(job.dir.path());
        }
    }
}

// qzjob made a link between the programs of a job (here by a stand-in job starter after
// its run) stops the job before SENDBA starts the batch run: the batch run's call words
// go through no link, the file the link leads to keeps its bytes.
TEST(CommandScript, JobFileMadeALinkBeforeTheBatchRunIsRefused) {
    Job job;
    const fs::path dir = fs::current_path();
    const fs::path starter = job.dir.path() / "bin" / "starter";
    korx::testing::write_lines(starter, {"#!/bin/sh", "\"${0%/*}/qzprotocol\" || exit $?", "ln -sf notes.txt qzjob"});
    fs::permissions(starter, fs::perms::owner_all);
    korx::testing::write_lines("notes.txt", {"the user's notes"});
    EXPECT_EQ(job.quoran("MONOS SENDBA", "QUORAN_START=starter"), 1);
    EXPECT_EQ(job.output.empty() ? "" : job.output.back(),
              "quoran: the job file " + (dir / "qzjob").string() +
                  " was replaced by a symbolic link while QZSTART (program 1 of the job) ran: every program takes "
                  "the job's compound code from it; the job stops");
    EXPECT_EQ(read_lines("notes.txt"), Lines{"the user's notes"});
    EXPECT_EQ(count_of(read_lines("monos.lis1"), "running as QZSTART"), 1);
}

// The lock goes with the job's processes: a program that outlives its killed script
// keeps the directory until it ends.
TEST(CommandScript, ProgramOfAKilledScriptKeepsTheDirectory) {
    Job job;
    const std::string output = (job.dir.path() / "first.txt").string();
    const pid_t script = start_script(job, "MONOS QZMAIN VERO/WAIT", output);
    const pid_t program = running_program();
    if (program == 0) kill(script, SIGKILL);
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(script, SIGKILL), 0);
    exit_status_of(script);
    EXPECT_EQ(job.quoran("MONOS"), 4) << ::testing::PrintToString(job.output);
    korx::testing::write_lines("go", {});
    for (int tries = 0; tries < 6000 && kill(program, 0) == 0; ++tries) usleep(10000);
    EXPECT_EQ(job.quoran("MONOS"), 0) << ::testing::PrintToString(job.output);
}

// The exit status of the script, or -1 when it has not ended within the given seconds
// (it is then killed, with every process left in the directory).
int exit_status_within(pid_t script, int seconds, const fs::path& dir) {
    int status = 0;
    for (int tries = 0; tries < seconds * 100; ++tries) {
        const pid_t ended = waitpid(script, &status, WNOHANG);
        if (ended == script) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0) return -1;
        usleep(10000);
    }
    kill(script, SIGKILL);
    waitpid(script, &status, 0);
    for (const pid_t pid : live_processes_in(dir)) kill(pid, SIGKILL);
    return -1;
}

// A signal to the script at any moment of a program's run ends that program: also when
// it comes after the program's process has started but before the script has noted its
// process id, and when it comes before that process runs the program (the shell's new
// process does not take the signal then). Both moments are short; the script's shell is
// made to hold them open (tests/slow_fork): the program signals its script as its first
// act while the shell waits after starting it, or the new process signals the script
// before it runs the program. The script exits with 128 + the signal and no program of
// the job is left. A signal before the job starter has started (given by a stand-in
// for flock, the first process the script starts) names no program.
TEST(CommandScript, SignalAtAnyMomentLeavesNoProgram) {
    const fs::path SIGNALLER = fs::path(QUORAN_BINARY_DIR) / "bin" / "quoran_signal_parent";
    const fs::path SLOW_FORK = fs::path(QUORAN_BINARY_DIR) / "lib" / "libquoran_slow_fork.so";
    enum class When { BeforeStart, FirstAct, BeforeExec, WhileRunning };
    struct Moment {
        std::string what;
        When when;
        bool starter;  // the job starter is the program signalled; else VERO
    };
    const std::vector<Moment> moments = {
        {"before the job starter starts", When::BeforeStart, true},
        {"at the job starter's first act, its process id not yet noted", When::FirstAct, true},
        {"at VERO's first act, its process id not yet noted", When::FirstAct, false},
        {"before VERO's process runs VERO", When::BeforeExec, false},
        {"while the job starter runs", When::WhileRunning, true},
        {"while VERO runs", When::WhileRunning, false},
    };
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        for (const auto& moment : moments) {
            const std::string name = sigabbrev_np(signal);
            SCOPED_TRACE("SIG" + name + " " + moment.what);
            Job job;
            std::string environment;
            std::string words = "MONOS QZMAIN VERO KLOB";
            if (moment.when == When::BeforeStart) {
                fs::create_directory("path");
                korx::testing::write_lines("path/flock", {"#!/bin/sh", "kill -" + name + " $PPID",
                                                          "PATH=${PATH#*:}", "exec flock \"$@\""});
                fs::permissions("path/flock", fs::perms::owner_all);
                environment = "PATH='" + (fs::current_path() / "path").string() + "':\"$PATH\"";
            } else if (moment.when == When::BeforeExec) {
                words = "MONOS QZMAIN VERO/HANG KLOB";
                environment = "LD_PRELOAD='" + SLOW_FORK.string() + "' QUORAN_FORK_SIGNAL=" + std::to_string(signal) +
                              " QUORAN_FORK_SIGNAL_FOR=VERO";
            } else {
                const std::string program = moment.starter ? "starter" : "vero";
                fs::remove("bin/" + program);
                fs::create_symlink(SIGNALLER, "bin/" + program);
                environment = "QUORAN_TEST_SIGNAL=" + std::to_string(signal) +
                              (moment.starter ? " QUORAN_START=starter" : "");
                if (moment.when == When::FirstAct) {
                    environment += " LD_PRELOAD='" + SLOW_FORK.string() + "' QUORAN_FORK_WAIT_MS=2000";
                } else {
                    environment += " QUORAN_TEST_DELAY_MS=300";
                }
            }
            const std::string output = (job.dir.path() / "output.txt").string();
            const pid_t script = start_script(job, words, output, environment);
            const int status = exit_status_within(script, 20, fs::current_path());
            const std::vector<pid_t> left = live_processes_in(fs::current_path());
            for (const pid_t pid : left) kill(pid, SIGKILL);
            EXPECT_TRUE(left.empty()) << "a program of the job still runs";
            EXPECT_EQ(status, 128 + signal);
            const Lines said = read_lines(output);
            ASSERT_FALSE(said.empty());
            if (moment.when == When::BeforeStart) {
                EXPECT_EQ(said.back(), "quoran: SIG" + name + ": the job stops before its first program");
                EXPECT_FALSE(fs::exists("monos.lis1")) << "a program ran";
            } else {
                EXPECT_EQ(said.back(), "quoran: SIG" + name + ": the job stops; " +
                                           (moment.starter ? "QZSTART (program 1" : "VERO (program 3") +
                                           " of the job) was given the signal and has ended");
            }
            EXPECT_FALSE(contains(read_lines("monos.lis1"), "running as KLOB"));
            // The moment was hit: the signal came while the shell was held.
            if (moment.when == When::FirstAct) {
                EXPECT_TRUE(fs::exists("fork-held"));
            }
            if (moment.when == When::BeforeExec) {
                EXPECT_TRUE(fs::exists("fork-signalled"));
            }
        }
    }
}

}  // namespace
