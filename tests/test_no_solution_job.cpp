// The Patterson route when BLORM finds nothing acceptable: the job ends at BLORM with a
// chain stop, the message on the terminal and on LIS1, and no later program runs.
//
// Fixture: the example's crystal data (4-bromobenzophenone, P 21/c) with reflections
// made from the example's own: every sixth reflection keeps its intensity, the others
// take the intensity and sigma of reflection (7919 i + 13) mod N (a fixed permutation).
// The Patterson map keeps peaks, but the symmetry map's highest peaks stay near a third
// of the height of a Br-Br vector, so no candidate position is left for BLORM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_lines;

const fs::path SOURCE = fs::path(QUORAN_SOURCE_DIR);
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

// Writes the permuted reflection file (HKLF 4 lines: 3I4 then intensity and sigma; the
// closing 0 0 0 line kept).
void write_permuted_reflections(const fs::path& from, const fs::path& to) {
    std::vector<std::string> lines = read_lines(from);
    ASSERT_GE(lines.size(), 2U);
    const std::string last = lines.back();
    lines.pop_back();
    const std::size_t n = lines.size();
    std::ofstream out(to);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& own = lines[i];
        const std::string& other = lines[(i * 7919 + 13) % n];
        out << (i % 6 == 0 ? own : own.substr(0, 12) + other.substr(12)) << '\n';
    }
    out << last << '\n';
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(NoSolutionJob, BlormEndsTheChainWhenNoSetIsAcceptable) {
    for (const char* program : {"qzstart", "qzmain", "vero", "blorm"}) {
        if (!fs::exists(BIN / program)) GTEST_SKIP() << program << " is not built";
    }
    korx::testing::TempDir dir;
    fs::copy_file(SOURCE / "data" / "example" / "exampl.crysin", "exampl.crysin");
    write_permuted_reflections(SOURCE / "data" / "example" / "exampl.hkl", "exampl.hkl");
    const std::string command = "env QUORAN_BIN='" + BIN.string() + "' timeout 280 bash '" +
                                (SOURCE / "scripts" / "quoran").string() +
                                "' EXAMPL BLORM >output.txt 2>&1 </dev/null";
    const int s = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(s));
    EXPECT_EQ(WEXITSTATUS(s), 0);
    const std::vector<std::string> terminal = read_lines("output.txt");
    const std::vector<std::string> lis1 = read_lines("exampl.lis1");
    for (const auto* where : {&terminal, &lis1}) {
        EXPECT_TRUE(has_line(*where, " The results from the symmetry map are not acceptable:"));
        EXPECT_TRUE(has_line(*where, "No solution acceptable !"));
    }
    // BLORM is the last program: the queue says STOP, the plan is gone.
    const auto blorm = std::find_if(terminal.begin(), terminal.end(), [](const std::string& l) {
        return l.find("Execute program BLORM") != std::string::npos;
    });
    ASSERT_NE(blorm, terminal.end());
    EXPECT_FALSE(std::any_of(blorm + 1, terminal.end(), [](const std::string& l) {
        return l.find("Execute program") != std::string::npos;
    }));
    EXPECT_EQ(read_lines("qzsyst"), std::vector<std::string>{"STOP"});
    EXPECT_FALSE(fs::exists("conda"));
    // The script's last lines say that the job produced no model (no R: the route
    // computed none before BLORM).
    ASSERT_GE(terminal.size(), 2U);
    EXPECT_EQ(terminal[terminal.size() - 2], "quoran: result of this call: no model accepted (BLORM: No solution acceptable !)");
    EXPECT_EQ(terminal.back(), "quoran: qzsyst says STOP: the job ends after 4 program(s)");
}

}  // namespace
