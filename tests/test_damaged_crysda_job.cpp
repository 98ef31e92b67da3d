// Damaged crystal data through the command script: the example job runs by its route
// up to the program whose reader is tried; a record of CRYSDA is damaged and the script
// goes on with that program (a stand-in job starter puts the queue back). The program
// stops naming CRYSDA, the record and the value; the job exits 1 with that message; no
// file of the job changes but the listings, which only grow, and the queue and control
// data, which the error stop ends as always.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/plain_loop.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_bytes;
using korx::testing::read_lines;
using korx::testing::write_lines;
using Lines = std::vector<std::string>;

const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";
constexpr int MAX_PROGRAMS = 50;

// The example job in dir by the plain loop up to the first run of `program`, which is
// left to the test. False when the route ended before it.
bool run_up_to(const fs::path& dir, const std::string& route, const std::string& words, const std::string& program) {
    chain_testing::put_example_files(dir, route);
    const chain_testing::LoopEnd end = chain_testing::plain_loop(dir, BIN, words, MAX_PROGRAMS, 600, program);
    return !end.failed && end.next == program;
}

// The regular files of the job with their bytes (not the installation's links).
std::map<std::string, std::string> job_files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && !e.is_symlink()) files[e.path().filename().string()] = read_bytes(e.path());
    }
    return files;
}

bool is_listing(const std::string& name) { return name.ends_with(".lis1") || name.ends_with(".lis2"); }

// A listing's bytes that the next program keeps: all but the closing "$FINISH" line,
// which the next program's lines replace.
std::string kept_of_listing(const std::string& bytes) {
    const std::string closing = "$FINISH\n";
    const bool closed = bytes.ends_with(closing) && (bytes.size() == closing.size() || bytes[bytes.size() - closing.size() - 1] == '\n');
    return closed ? bytes.substr(0, bytes.size() - closing.size()) : bytes;
}

// The field at column (from 0) and width of the first line beginning with key, replaced
// by text right-justified.
void damage(const fs::path& crysda, const std::string& key, std::size_t column, std::size_t width,
            const std::string& text) {
    Lines lines = read_lines(crysda);
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(key, 0) == 0; });
    ASSERT_NE(line, lines.end()) << key;
    ASSERT_GE(line->size(), column + width) << *line;
    line->replace(column, width, std::string(width - text.size(), ' ') + text);
    write_lines(crysda, lines);
}

struct Route {
    std::string name, words, program;
};

struct Case {
    const Route* route;
    const char* key;
    std::size_t column, width;
    const char* text;
    const char* message;
};

const Route PATTERSON{"patterson", "EXAMPL BLORM", "blorm"};
const Route HEAVY_ATOM{"heavy-atom", "EXAMPL VERO", "vero"};

TEST(DamagedCrysdaJob, ReadersStopNamingTheRecordAndLeaveTheJobAsItWas) {
    for (const char* exe : {"qzstart", "qzmain", "blorm", "vero"}) {
        if (!fs::exists(BIN / exe)) GTEST_SKIP() << "no " << exe << " in this build";
    }
    korx::testing::TempDir temp;
    const fs::path bin = fs::current_path() / "bin";
    fs::create_directory(bin);
    for (const char* exe : {"qzmain", "vero", "kelmor", "blorm", "zaruvo", "vortel", "selkan", "klob"}) {
        if (fs::exists(BIN / exe)) fs::create_symlink(BIN / exe, bin / exe);
    }
    // The job starter's stand-in puts back the queue the route had reached.
    write_lines(bin / "starter", {"#!/bin/sh", "cp ../queue.saved qzsyst"});
    fs::permissions(bin / "starter", fs::perms::owner_all);

    std::map<std::string, fs::path> prepared;
    for (const Route* r : {&PATTERSON, &HEAVY_ATOM}) {
        const fs::path dir = fs::current_path() / ("ready-" + r->name);
        ASSERT_TRUE(run_up_to(dir, r->name, r->words, r->program))
            << "the " << r->name << " route did not reach " << r->program << ": see " << dir / "loop.out";
        prepared[r->name] = dir;
    }

    // The example: cell 8.865 12.261 11.124 90 105.79 90, C13 H9 BR O, Z 4.
    const Case cases[] = {
        {&PATTERSON, "CELL  ", 10, 10, "1.0e-300", "Impossible CELL on CRYSDA: a is 1e-300, not above 0.9"},
        {&PATTERSON, "CELL  ", 30, 10, "20000.0", "Impossible CELL on CRYSDA: c is 20000, not below 10000"},
        {&PATTERSON, "ILAUE ", 10, 10, "15", "Damaged file CRYSDA: ILAUE is 15, not within 1 to 14"},
        {&HEAVY_ATOM, "FORMUL", 12, 9, "1.0e30", "Damaged file CRYSDA: FORMUL(1) is 1e+30, not within 0 to 999999"},
        {&HEAVY_ATOM, "Z     ", 10, 10, "1000", "Damaged file CRYSDA: Z is 1000, not within 1 to 999"},
        {&HEAVY_ATOM, "RCELL ", 10, 10, "-0.1", "Damaged file CRYSDA: RCELL(1) is -0.1, not within 0.0001 to 2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route->program) + ": " + c.message);
        const fs::path dir = fs::current_path() / ("case-" + std::to_string(++n));
        fs::copy(prepared.at(c.route->name), dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        damage(dir / "exampl.crysda", c.key, c.column, c.width, c.text);
        fs::copy_file(dir / "qzsyst", fs::current_path() / "queue.saved", fs::copy_options::overwrite_existing);
        fs::remove(dir / "loop.out");
        const auto before = job_files(dir);

        const fs::path out = fs::current_path() / ("case-" + std::to_string(n) + ".out");
        const int status = chain_testing::exit_status("cd '" + dir.string() + "' && QUORAN_BIN='" + bin.string() +
                               "' QUORAN_START=starter timeout 300 bash '" + SCRIPT.string() + "' " + c.route->words +
                               " </dev/null >'" + out.string() + "' 2>&1");
        const std::string said = read_bytes(out);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        std::string program = c.route->program;
        std::transform(program.begin(), program.end(), program.begin(), [](unsigned char ch) { return std::toupper(ch); });
        EXPECT_NE(said.find("the job stopped on an error in " + program), std::string::npos) << said;

        // The error stop ends the chain as every error stop does: the queue says STOP and
        // the control data of the chain are deleted. Nothing else changes.
        const auto after = job_files(dir);
        EXPECT_EQ(read_lines(dir / "qzsyst"), Lines{"STOP"});
        EXPECT_FALSE(after.contains("exampl.conda"));
        for (const auto& [name, bytes] : before) {
            if (name == "qzsyst" || name == "qzjob" || name == "exampl.conda") continue;
            ASSERT_TRUE(after.contains(name)) << name << " is gone";
            const std::string& now = after.at(name);
            if (is_listing(name)) {
                const std::string kept = kept_of_listing(bytes);
                EXPECT_GT(now.size(), bytes.size()) << name << " did not grow";
                EXPECT_EQ(now.substr(0, kept.size()), kept) << name << ": its earlier bytes changed";
            } else {
                EXPECT_EQ(now, bytes) << name << " changed";
            }
        }
        // The one new file is the command script's lock on the job directory.
        for (const auto& [name, bytes] : after) {
            if (name != "qzlock") {
                EXPECT_TRUE(before.contains(name)) << name << " is new";
            }
        }
    }
}

}  // namespace
