// A listing that cannot be opened for output (a link to /dev/null or a directory in its
// place) ends the example job as a failed one, in the job starter as in a later
// program, and LIS1 keeps every byte of the earlier runs' output: the error block goes
// after it, over its closing "$FINISH", as a program's output always does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korx/tests/checks.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/plain_loop.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_bytes;
using korx::testing::contains;
using korx::testing::read_lines;
using Lines = std::vector<std::string>;

const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path EXAMPLE_DATA = fs::path(QUORAN_SOURCE_DIR) / "data" / "example";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

// The bytes of a listing before its closing "$FINISH" line: what a later program must
// leave as it is.
std::string before_finish(const std::string& listing) {
    const std::size_t at = listing.rfind("\n$FINISH");
    return at == std::string::npos ? listing : listing.substr(0, at + 1);
}

// A directory of executables: the programs of this build tree, and a job starter that
// runs the real one and then does to the job directory what $AFTER_START says (so that
// the next program of the same call meets it).
void make_program_dir(const fs::path& bin) {
    fs::create_directories(bin);
    for (const auto& entry : fs::directory_iterator(BIN)) {
        fs::create_symlink(entry.path(), bin / entry.path().filename());
    }
    const fs::path starter = bin / "qzstart-then";
    korx::testing::write_lines(starter, {"#!/usr/bin/env bash", "\"$(dirname \"$0\")/qzstart\" \"$@\"",
                                         "status=$?", "eval \"$AFTER_START\"", "exit $status"});
    fs::permissions(starter, fs::perms::owner_all);
}

// Runs the heavy-atom example job (call words EXAMPL VERO) in dir with the job starter
// above; returns the exit status of the script and keeps what it printed in `printed`.
int run_job(const fs::path& dir, const fs::path& bin, const std::string& environment, const fs::path& printed) {
    const std::string command = "cd '" + dir.string() + "' && env QUORAN_BIN='" + bin.string() +
                                "' QUORAN_START=qzstart-then " + environment + " timeout 250 bash '" +
                                QUORAN.string() + "' EXAMPL VERO >'" + printed.string() + "' 2>&1 </dev/null";
    return chain_testing::exit_status(command);
}

// An earlier call of the job that ran the job starter and QZMAIN, in work/earlier: its
// listings are what every case must keep. VERO is next in its queue.
fs::path earlier_call(const fs::path& work, const fs::path& bin) {
    const fs::path earlier = work / "earlier";
    fs::create_directories(earlier);
    for (const fs::path& file : {EXAMPLE_DATA / "exampl.crysin", EXAMPLE_DATA / "exampl.hkl",
                                 EXAMPLE_DATA / "heavy-atom" / "exampl.atoms"}) {
        fs::copy_file(file, earlier / file.filename());
    }
    run_job(earlier, bin, "QUORAN_MAX_PROGRAMS=2", work / "earlier.out");
    return earlier;
}

struct OutOfReachCase {
    std::string what;
    std::string listing;  // the file put out of reach
    bool as_directory;    // a directory in its place, otherwise a link to /dev/null
    bool in_later_program;  // after the job starter of the call, else before the call
    std::string program;  // the program that meets it, as the script names it
};

std::string damage_command(const OutOfReachCase& c) {
    const std::string put = c.as_directory ? "mkdir " + c.listing : "ln -s /dev/null " + c.listing;
    return "rm -f " + c.listing + " && " + put;
}

TEST(ListingsOutOfReach, JobFailsAndEarlierListingStays) {
    if (!fs::exists(BIN / "qzstart") || !fs::exists(BIN / "qzmain")) {
        GTEST_SKIP() << "no qzstart or qzmain in this build";
    }
    const std::vector<OutOfReachCase> cases = {
        {"LIS2 a link to /dev/null, job starter", "exampl.lis2", false, false, "QZSTART (program 1 of the job)"},
        {"LIS2 a directory, job starter", "exampl.lis2", true, false, "QZSTART (program 1 of the job)"},
        {"LIS1 a directory, job starter", "exampl.lis1", true, false, "QZSTART (program 1 of the job)"},
        {"LIS2 a link to /dev/null, later program", "exampl.lis2", false, true, "QZMAIN (program 2 of the job)"},
        {"LIS2 a directory, later program", "exampl.lis2", true, true, "QZMAIN (program 2 of the job)"},
        {"LIS1 a directory, later program", "exampl.lis1", true, true, "QZMAIN (program 2 of the job)"},
    };
    korx::testing::TempDir work;
    const fs::path bin = work.path() / "bin";
    make_program_dir(bin);
    const fs::path earlier = earlier_call(work.path(), bin);
    ASSERT_EQ(read_lines(earlier / "exampl.lis1").back(), "$FINISH");

    for (const OutOfReachCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path job = work.path() / "job";
        fs::remove_all(job);
        fs::copy(earlier, job, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path kept = work.path() / "lis1.before";
        fs::copy_file(job / "exampl.lis1", kept, fs::copy_options::overwrite_existing);
        std::string environment;
        if (c.in_later_program) {
            // LIS1 as the job starter of this call left it.
            environment = "AFTER_START='cp exampl.lis1 " + kept.string() + " && " + damage_command(c) + "'";
        } else {
            ASSERT_EQ(std::system(("cd '" + job.string() + "' && " + damage_command(c)).c_str()), 0);
        }
        const fs::path printed = work.path() / "job.out";
        EXPECT_EQ(run_job(job, bin, environment, printed), 1);
        const Lines said = read_lines(printed);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back().rfind("quoran: ", 0), 0u) << said.back();
        EXPECT_NE(said.back().find(c.program), std::string::npos) << said.back();
        EXPECT_TRUE(contains(said, "File error concerning file (name): " + c.listing))
            << ::testing::PrintToString(said);
        if (c.listing == "exampl.lis1") {
            EXPECT_TRUE(fs::is_directory(job / c.listing));
            EXPECT_TRUE(fs::is_empty(job / c.listing));
            continue;
        }
        const std::string before = before_finish(read_bytes(kept));
        const std::string after = read_bytes(job / "exampl.lis1");
        EXPECT_GT(before.size(), 1000u);
        EXPECT_EQ(after.substr(0, before.size()), before);
        const Lines lis1 = read_lines(job / "exampl.lis1");
        EXPECT_TRUE(contains(lis1, " ERROR :  File error concerning file (name): " + c.listing));
        EXPECT_EQ(lis1.back(), "$FINISH");
    }
}

// A listing that is there but cannot be read (every read fails, as on a damaged disk)
// cannot be searched for its "$FINISH": the program writes nothing on it, so that it
// keeps every byte. LIS1 unreadable: the block reaches no listing and the program exits
// 3; LIS2 unreadable: the block goes on LIS1 after its earlier output.
struct UnreadableCase {
    std::string listing;
    int exit_status;
};

const fs::path FAIL_READ = fs::path(QUORAN_BINARY_DIR) / "lib" / "libquoran_fail_read.so";

// Runs the program in dir as the command script would, every read of the file
// `unreadable` failing; returns its exit status and keeps what it printed in `printed`.
int run_unreadable(const fs::path& exe, const fs::path& dir, const std::string& unreadable, const fs::path& printed) {
    const std::string command = "cd '" + dir.string() + "' && env LD_PRELOAD='" + FAIL_READ.string() +
                                "' QUORAN_FAIL_READ='" + unreadable +
                                "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 timeout 120 '" + exe.string() +
                                "' >'" + printed.string() + "' 2>&1 </dev/null";
    return chain_testing::exit_status(command);
}

TEST(ListingsOutOfReach, ListingThatCannotBeReadIsNotWritten) {
    if (!fs::exists(BIN / "qzstart") || !fs::exists(BIN / "vero") || !fs::exists(FAIL_READ)) {
        GTEST_SKIP() << "no qzstart, vero or read-failing library in this build";
    }
    korx::testing::TempDir work;
    const fs::path bin = work.path() / "bin";
    make_program_dir(bin);
    const fs::path earlier = earlier_call(work.path(), bin);
    ASSERT_EQ(read_lines(earlier / "qzsyst").front().substr(0, 4), "VERO");
    for (const UnreadableCase& c : {UnreadableCase{"exampl.lis1", 3}, UnreadableCase{"exampl.lis2", 0}}) {
        SCOPED_TRACE(c.listing);
        const fs::path job = work.path() / "job";
        fs::remove_all(job);
        fs::copy(earlier, job, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const fs::path printed = work.path() / "vero.out";
        EXPECT_EQ(run_unreadable(BIN / "vero", job, c.listing, printed), c.exit_status);
        EXPECT_EQ(read_bytes(job / c.listing), read_bytes(earlier / c.listing));
        EXPECT_EQ(read_lines(job / "qzsyst"), Lines{"STOP"});
        const Lines said = read_lines(printed);
        const std::string failure = " ERROR :  Unexpected failure: read " + c.listing + ": Input/output error";
        EXPECT_TRUE(contains(said, failure)) << ::testing::PrintToString(said);
        if (c.listing == "exampl.lis1") {
            EXPECT_TRUE(contains(said, " ERROR: the error block could not be written to LIS1 (exampl.lis1)"));
            continue;
        }
        const std::string before = before_finish(read_bytes(earlier / "exampl.lis1"));
        EXPECT_EQ(read_bytes(job / "exampl.lis1").substr(0, before.size()), before);
        const Lines lis1 = read_lines(job / "exampl.lis1");
        EXPECT_TRUE(contains(lis1, failure));
        EXPECT_EQ(lis1.back(), "$FINISH");
    }
}

}  // namespace
