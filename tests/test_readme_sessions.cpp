// Terminal sessions the README gives with piped answers, run as written with the job
// starter of this build: the help topic ROAD, and the fragment editor with and without
// a compound code in a job directory. Each command must stand in the README verbatim.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korx/tests/checks.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/example_model.hpp"

namespace {

namespace fs = std::filesystem;
using chain_testing::Lines;
using korx::testing::contains;
using korx::testing::read_lines;

const fs::path SOURCE = QUORAN_SOURCE_DIR;
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

bool readme_has(const std::string& text) {
    return chain_testing::file_text(SOURCE / "README.md").find(text) != std::string::npos;
}

// Runs a README command line in the current directory, `quoran` being the script with
// this build's programs; returns the exit status and keeps what it printed.
struct Session {
    Lines output;
    int run(const std::string& line) {
        const std::string command = "quoran() { QUORAN_BIN='" + BIN.string() + "' timeout 120 bash '" +
                                    (SOURCE / "scripts" / "quoran").string() + "' \"$@\"; }; " + line +
                                    " >output.txt 2>&1";
        const int status = std::system(("bash -c \"$(cat <<'EOF'\n" + command + "\nEOF\n)\"").c_str());
        output = read_lines("output.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

int atoms_in(const fs::path& file) {
    const Lines lines = read_lines(file);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("ATOM "); }));
}

TEST(ReadmeSessions, HelpTopicRoadWithPipedAnswers) {
    const std::string line = "printf '%s\\n' ROAD Q | quoran H";
    ASSERT_TRUE(readme_has(line));
    korx::testing::TempDir dir;
    Session s;
    EXPECT_EQ(s.run(line), 0) << ::testing::PrintToString(s.output);
    // What the README says the topic holds.
    for (const char* text : {"The road of a typical job:", "monos.res, .ins, .cif or .crysin",
                             "QUORAN MONOS ZARUVO", "QUORAN MONOS ATMOD", "Heavy atoms: QUORAN MONOS BLORM",
                             "Part of the structure known: QUORAN MONOS KELMOR",
                             "KLOB finally writes a SHELXL instruction file"}) {
        EXPECT_TRUE(contains(s.output, text)) << text << ::testing::PrintToString(s.output);
    }
    EXPECT_FALSE(contains(s.output, "ERROR"));
    EXPECT_FALSE(fs::exists("h.lis1"));

    // Without answers the dialogue ends in the error stop the README names.
    EXPECT_EQ(s.run("quoran H </dev/null"), 1);
    EXPECT_TRUE(contains(s.output, "End of terminal input: the question cannot be answered"))
        << ::testing::PrintToString(s.output);
    EXPECT_TRUE(fs::exists("h.lis1"));
    EXPECT_TRUE(fs::exists("h.lis2"));
}

// The editor without a compound writes noname.atmod, renamed for the job; with the
// compound code, a first call from an INS file answers the title and the two questions
// on the crystal data first, and a later call only whether the ATMOD there is replaced.
TEST(ReadmeSessions, FragmentEditorInAJobDirectory) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // README command lines, run one after another
        int atoms;                       // in exampl.atmod
    };
    const Case cases[] = {
        {"without a compound, renamed",
         {"printf '%s\\n' S PHENYL 'A C1 O' 'F C2 C3 6' S 'DEL C10' U 'R C6 N6' 'Z 30' E Y | quoran ATMOD",
          "mv noname.atmod ccode.atmod"},
         11},
        {"first call for the compound", {"printf '%s\\n' 'my compound' Y Y S PHENYL E Y | quoran CCODE ATMOD"}, 6},
        {"a later call",
         {"printf '%s\\n' 'my compound' Y Y S PHENYL E Y | quoran CCODE ATMOD",
          "printf '%s\\n' N S NAPHTH E Y | quoran CCODE ATMOD"},
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        korx::testing::TempDir dir;
        korx::testing::write_lines("exampl.ins", chain_testing::EXAMPLE_INS);
        fs::copy_file(SOURCE / "data" / "example" / "exampl.hkl", "exampl.hkl");
        Session s;
        for (const auto& written : c.lines) {
            ASSERT_TRUE(readme_has(written)) << written;
            std::string line = written;
            for (std::size_t at; (at = line.find("CCODE")) != std::string::npos;) line.replace(at, 5, "EXAMPL");
            for (std::size_t at; (at = line.find("ccode")) != std::string::npos;) line.replace(at, 5, "exampl");
            ASSERT_EQ(s.run(line), 0) << line << ::testing::PrintToString(s.output);
        }
        EXPECT_EQ(atoms_in("exampl.atmod"), c.atoms);
        EXPECT_FALSE(contains(s.output, "Answer not understood")) << ::testing::PrintToString(s.output);
    }
}

}  // namespace
