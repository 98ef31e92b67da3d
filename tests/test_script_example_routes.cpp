// The command script hands the programs nothing but the job directory: the example by
// every route ends with the same files through the script as through a plain loop
// that writes qzjob, starts QZSTART and then runs the program named on the first line
// of qzsyst until it says STOP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/plain_loop.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_bytes;
using korx::testing::read_lines;
using Lines = std::vector<std::string>;

const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";
constexpr int MAX_PROGRAMS = 200;

// A listing without the lines that carry the clock (date, time of day, CPU time).
Lines without_clock(const Lines& lines) {
    Lines out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out), [](const std::string& line) {
        return line.find("Time report") == std::string::npos && line.find("Day number") == std::string::npos;
    });
    return out;
}

// The R of the last "R-value on ... reflections is  R = ..." line of a listing, as it
// is printed ("" when there is none).
std::string last_r(const Lines& listing) {
    std::string r;
    for (const std::string& line : listing) {
        const auto at = line.find("reflections is  R =");
        if (line.rfind(" R-value on ", 0) != 0 || at == std::string::npos) continue;
        r = line.substr(line.find_first_not_of(' ', at + 19));
        r = r.substr(0, r.find(' '));
    }
    return r;
}

TEST(CommandScript, ExampleRoutesEndWithTheFilesOfAPlainLoop) {
    if (!fs::exists(BIN / "qzstart")) GTEST_SKIP() << "the programs are not built in " << BIN;
    struct Route {
        std::string name;
        std::string words;
    };
    for (const Route& route : {Route{"heavy-atom", "EXAMPL VERO"}, Route{"patterson", "EXAMPL BLORM"},
                               Route{"orientation", "EXAMPL ZARUVO PHENYL"}}) {
        SCOPED_TRACE(route.name);
        korx::testing::TempDir dir;
        const fs::path by_script = dir.path() / "script";
        const fs::path by_loop = dir.path() / "loop";
        chain_testing::put_example_files(by_script, route.name);
        chain_testing::put_example_files(by_loop, route.name);
        const int status = chain_testing::exit_status("cd '" + by_script.string() + "' && env QUORAN_BIN='" + BIN.string() +
                               "' timeout 1200 bash '" + SCRIPT.string() + "' " + route.words +
                               " >quoran.out 2>&1 </dev/null");
        EXPECT_EQ(status, 0) << read_bytes(by_script / "quoran.out");
        const int programs = chain_testing::plain_loop(by_loop, BIN, route.words, MAX_PROGRAMS, 280).programs;
        const Lines said = read_lines(by_script / "quoran.out");
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), "quoran: qzsyst says STOP: the job ends after " + std::to_string(programs) +
                                   " program(s)");
        // The line before says what the job produced: all 15 non-hydrogen atoms of
        // C13H9BrO in the final atom file (the hydrogens the last map added left out),
        // of the 15 the cell contents expect, and the R of the last structure-factor run
        // on the 2370 reflections, as the plain loop's listing has it, made on the 15
        // atoms before the last map run wrote the final file.
        ASSERT_GE(said.size(), 2u);
        EXPECT_EQ(said[said.size() - 2],
                  "quoran: result of this call: 15 non-hydrogen atoms in the final exampl.atoms, 15 expected; R = " +
                      last_r(read_lines(by_loop / "exampl.lis1")) +
                      " on 2370 reflections in the last structure-factor run, made on 15 atoms before the final file "
                      "was written");
        ASSERT_TRUE(fs::exists(by_loop / "exampl.atoms"));
        EXPECT_EQ(read_bytes(by_script / "exampl.atoms"), read_bytes(by_loop / "exampl.atoms"));
        EXPECT_EQ(read_bytes(by_script / "qzsyst"), read_bytes(by_loop / "qzsyst"));
        for (const char* listing : {"exampl.lis1", "exampl.lis2"}) {
            EXPECT_EQ(without_clock(read_lines(by_script / listing)), without_clock(read_lines(by_loop / listing)))
                << listing;
        }
    }
}

}  // namespace
