// A program stopped while it rewrites a file of the job leaves that file whole: the old
// one or the new one, never a part. The example job by the heavy-atom route is run up to
// the program, then that program alone is run from that state again and again, killed
// by SIGKILL just before its first, second, third, ... call that changes a file (a
// preloaded library counts the calls), until a run reaches its end. The file is checked
// after every run: the kill falls once between every two such calls of the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_lines;

const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path EXAMPLE_DATA = fs::path(QUORAN_SOURCE_DIR) / "data" / "example";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

std::optional<std::string> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The heavy-atom example job in dir, run by the command script until `programs`
// programs (the job starter included) have run.
void run_job_until(const fs::path& dir, int programs) {
    fs::create_directories(dir);
    for (const fs::path& file : {EXAMPLE_DATA / "exampl.crysin", EXAMPLE_DATA / "exampl.hkl",
                                 EXAMPLE_DATA / "heavy-atom" / "exampl.atoms"}) {
        fs::copy_file(file, dir / file.filename());
    }
    const std::string command = "cd '" + dir.string() + "' && env QUORAN_BIN='" + BIN.string() +
                                "' QUORAN_MAX_PROGRAMS=" + std::to_string(programs) + " timeout 250 bash '" +
                                QUORAN.string() + "' EXAMPL VERO </dev/null >quoran.out 2>&1";
    static_cast<void>(std::system(command.c_str()));
}

const fs::path STOP_AT = fs::path(QUORAN_BINARY_DIR) / "lib" / "libquoran_stop_at.so";

// Runs the executable in dir as the command script does, killed just before its
// `stop_at`-th call that changes a file (0: not killed). True when it ran to its end.
bool run_program(const fs::path& exe, const fs::path& dir, long stop_at) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setenv("LD_PRELOAD", STOP_AT.c_str(), 1);
        ::setenv("QUORAN_STOP_AT", std::to_string(stop_at).c_str(), 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);  // sanitizer builds
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of the job directory (the links to the installation data stay links).
fs::path copy_of(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return to;
}

struct InterruptCase {
    const char* program;     // as the queue names it
    const char* executable;
    int programs_before;     // programs of the job that run before it
    const char* file;        // the file it rewrites
};

TEST(InterruptedRewrites, FileIsOldOrNewWhereverTheProgramIsStopped) {
    // The heavy-atom route runs QZSTART, QZMAIN, VERO, QZMAIN, VERO, ...: the first VERO
    // rewrites the user's ATOMS (the bromine atom) with the atoms of its map, and the
    // QZMAIN before the second VERO rewrites the plan in CONDA.
    const std::vector<InterruptCase> cases = {
        {"VERO", "vero", 2, "exampl.atoms"},
        {"QZMAIN", "qzmain", 3, "exampl.conda"},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.program);
        if (!fs::exists(BIN / c.executable)) GTEST_SKIP() << "no " << c.executable << " in this build";
        korx::testing::TempDir work;
        const fs::path start = work.path() / "start";
        run_job_until(start, c.programs_before);
        const std::vector<std::string> queue = read_lines(start / "qzsyst");
        ASSERT_FALSE(queue.empty());
        ASSERT_EQ(queue.front().substr(0, queue.front().find(' ')), c.program);
        const std::optional<std::string> old_file = bytes_of(start / c.file);
        ASSERT_TRUE(old_file && !old_file->empty()) << "no " << c.file << " before the run";

        const fs::path reference = copy_of(start, work.path() / "reference");
        ASSERT_TRUE(run_program(BIN / c.executable, reference, 0));
        const std::optional<std::string> new_file = bytes_of(reference / c.file);
        ASSERT_TRUE(new_file && !new_file->empty());
        ASSERT_NE(*new_file, *old_file) << "the run does not rewrite " << c.file;

        // Every stop point in turn, until a run is not stopped any more.
        constexpr long kMostCalls = 2000;
        long stop_at = 1;
        bool was_old = false;
        for (; stop_at <= kMostCalls; ++stop_at) {
            const fs::path dir = copy_of(start, work.path() / "stopped");
            const bool ended = run_program(BIN / c.executable, dir, stop_at);
            const std::optional<std::string> after = bytes_of(dir / c.file);
            const bool whole = after == old_file || after == new_file;
            EXPECT_TRUE(whole)
                << c.file << " cut by a kill before call " << stop_at << " that changes a file: "
                << (after ? std::to_string(after->size()) + " bytes" : std::string("no file"));
            was_old = was_old || after == old_file;
            if (ended || !whole) break;
        }
        if (HasFailure()) continue;
        EXPECT_LE(stop_at, kMostCalls) << "the run never ended";
        EXPECT_TRUE(was_old) << "no stop came before the new " << c.file;
        EXPECT_GE(stop_at, 10) << "too few stop points to tell";
    }
}

}  // namespace
