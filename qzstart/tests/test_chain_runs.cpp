// Whole job starts through the command script: from the call words to CONDA and
// QZSYST without a question, then the stop at the first program not yet installed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_lines;
using korx::testing::write_lines;
using Lines = std::vector<std::string>;

const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path QZSTART = fs::path(QUORAN_BINARY_DIR) / "bin" / "qzstart";
const fs::path GOLDEN = fs::path(QUORAN_SOURCE_DIR) / "qzstart" / "tests" / "golden";

// A job directory holding crystal data, reflections and atoms, and a directory of
// executables with the job starter alone.
struct Job {
    korx::testing::TempDir dir;
    Lines output;

    Job() {
        fs::create_directory("bin");
        fs::create_symlink(QZSTART, "bin/qzstart");
        write_lines("monos.crysin", {"CRYSIN MONOS", "TITLE  chain planning test", "CELL   7.50 9.20 11.30 90.0 101.5 90.0",
                                     "CELLSD 0.01 0.01 0.01 0.0 0.05 0.0", "SPGR   P 21/c",
                                     "FORMUL C 6 H 5 N 1 O 2", "Z      4", "WAVE   MO", "END"});
        write_lines("monos.hkl", {"   1   0   0  100.00    2.00", "   0   2   0   50.00    1.50"});
        write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM  C1 0.1 0.2 0.3", "ATOM  N2 0.2 0.1 0.4",
                                    "ATOM  O3 0.3 0.3 0.1", "END"});
    }

    // Runs the script under a timeout with no terminal input; returns its exit status.
    int quoran(const std::string& words) {
        const std::string command = "env QUORAN_BIN='" + (dir.path() / "bin").string() + "' timeout 60 bash '" +
                                    SCRIPT.string() + "' " + words + " >output.txt 2>&1 </dev/null";
        const int status = std::system(command.c_str());
        output = read_lines("output.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

bool mentions(const Lines& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// CONDA after its header and title: the REMARK card, the handlers' sections, FINISH.
Lines plan_of(const Lines& conda) {
    return conda.size() > 2 ? Lines(conda.begin() + 2, conda.end()) : Lines{};
}

struct RunCase {
    const char* words;
    const char* option;
    const char* golden;
    Lines queue;
};

TEST(ChainRuns, CallWordsPlanTheWholeChainWithoutAQuestion) {
    if (!fs::exists(QZSTART)) GTEST_SKIP() << "the qzstart executable is not built: " << QZSTART;
    const RunCase cases[] = {
        {"MONOS KELMOR", "KELMOR", "kelmor_auto.conda", {"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}},
        {"MONOS BLORM NORECY", "BLORM", "blorm_norecy.conda",
         {"QZMAIN", "VERO", "BLORM", "QZMAIN", "QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}},
        {"MONOS VERO", "VERO", "vero_auto.conda", {"QZMAIN", "VERO", "STOP"}},
        {"MONOS QUOP1", "QUOP1", "quop1_auto.conda", {"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}},
        {"MONOS VORTEL NORECY", "VORTEL", "vortel_norecy.conda",
         {"QZMAIN", "VERO", "VORTEL", "SELKAN", "QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}},
    };
    for (const RunCase& c : cases) {
        Job job;
        job.quoran(c.words);
        Lines expected{std::string("REMARK PROGRAM OR OPTION CALLED: ") + c.option};
        for (const auto& line : read_lines(GOLDEN / c.golden)) expected.push_back(line);
        expected.push_back("FINISH");
        EXPECT_EQ(plan_of(read_lines("monos.conda")), expected) << c.words;
        EXPECT_EQ(read_lines("qzsyst"), c.queue) << c.words;
        EXPECT_TRUE(mentions(job.output, "program QZMAIN not found")) << ::testing::PrintToString(job.output);
    }
}

}  // namespace
