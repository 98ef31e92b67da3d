// KELMOR as a program with symbolic addition: a small difference structure (PSQ below
// 0.15) runs the Special mode with letters, figures of merit and tangent refinement.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "run_fixture.hpp"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using korx::testing::read_lines;
using korx::testing::write_lines;
using testing::contains;
using testing::Lines;

const fs::path KELMOR_EXE = fs::path(QUORAN_BINARY_DIR) / "bin" / "kelmor";

class SymbolicProgram : public testing::RunFixture {
protected:
    int run() {
        write_lines("qzjob", {"TEST"});
        write_lines("qzsyst", {"KELMOR", "QZMAIN", "STOP"});
        const std::string command = "timeout 60 '" + KELMOR_EXE.string() + "' </dev/null >terminal 2>errors";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // E100 with its header, the weak-reflection line and `n` weak reflections.
    static void write_e100(int n) {
        Lines lines{korx::fmt::line("('E100   ',A6,4X,2I6,2F7.0)", {std::string("TEST"), 0L, 300L, 0.0, 60.0}),
                    korx::fmt::line("(' For ',I3,' weakest reflections: E1+Eobs+SIG(Eobs) = ',F4.2,' upto ',F4.2)",
                                    {long{n}, 0.1, 0.3})};
        for (int i = 0; i < n; ++i)
            lines.push_back(korx::fmt::line("(3I4)", {long{1 + i % 5}, long{i / 5 - 3}, long{(i * 7) % 9 - 4}}));
        lines.emplace_back("END");
        write_lines("test.e100", lines);
    }
};

TEST_F(SymbolicProgram, SpecialModeRunsThroughTheSymbolsToBindif) {
    testing::RunFiles rf;
    rf.psq = 0.1f;
    write_files(rf);
    write_e100(30);
    ASSERT_EQ(run(), 0);
    const Lines lis1 = read_lines("test.lis1");
    const Lines lis2 = read_lines("test.lis2");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis2, " Ambiguity choices"));
    EXPECT_TRUE(contains(lis1, " Analysis of the symbolic phases  A, B, ...."));
    EXPECT_TRUE(contains(lis1, " Results of the PSI0 and negative quartet FOMs for the symbolic phases:"));
    EXPECT_TRUE(contains(lis2, "Number of refl. in new basic set: "));
    EXPECT_TRUE(contains(lis1, " Tangent refinement:"));
    EXPECT_TRUE(fs::exists("test.bindif"));
    // The symbols and the tangent refinement end at the signs of the direct sum.
    int strong = 0;
    EXPECT_GE(strong_share_right(strong), 0.95);
    EXPECT_GT(strong, 100);
}

}  // namespace
}  // namespace kelmor
