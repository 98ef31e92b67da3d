// Whole jobs on the example data as users bring them: a SHELX .res with carriage
// returns and tabs, one with the line ends of old Mac systems (CR alone), file names in
// capitals; and jobs that stop on a question a batch run cannot answer (a space-group
// symbol with a typo, an empty directory), whose last line must say which question and
// what to mend, leaving every file of the job but the listings as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_bytes;
using korx::testing::read_lines;
using korx::testing::write_bytes;
using Lines = std::vector<std::string>;

const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path DATA = fs::path(QUORAN_SOURCE_DIR) / "data" / "example";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

// The example's crystal data as a SHELX .res, the lines ended by `end` and the fields
// of some lines separated by tabs when `tabs`.
std::string example_res(const std::string& end, bool tabs) {
    const std::string t = tabs ? "\t" : " ";
    const Lines lines = {"TITL" + t + "exampl",
                         "CELL" + t + "0.71073" + t + "8.865 12.261" + t + "11.124 90 105.79 90",
                         "ZERR 4 0.002 0.003 0.002 0 0.02 0",
                         "LATT 1",
                         "SYMM -X, 0.5+Y, 0.5-Z",
                         "SFAC C H BR O",
                         "UNIT" + t + "52 36 4 4",
                         "HKLF" + t + "4",
                         "END"};
    std::string text;
    for (const std::string& l : lines) text += l + end;
    return text;
}

// A job in a directory of its own: the files given, the route word BLORM (a batch run
// that asks nothing), the script's exit status and what it printed.
struct Job {
    korx::testing::TempDir dir;
    std::map<std::string, std::string> given;  // file name -> bytes
    Lines output;
    int status = -1;

    explicit Job(std::map<std::string, std::string> files) : given(std::move(files)) {
        fs::create_directory("job");
        for (const auto& [name, bytes] : given) write_bytes(job(name), bytes);
        const std::string command = "cd job && env QUORAN_BIN='" + BIN.string() + "' timeout 280 bash '" +
                                    SCRIPT.string() + "' EXAMPL BLORM >../output.txt 2>&1 </dev/null";
        const int s = std::system(command.c_str());
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        output = read_lines("output.txt");
    }
    fs::path job(const std::string& name) const { return dir.path() / "job" / name; }
    std::string last_line() const { return output.empty() ? std::string() : output.back(); }

    // Every file given is as it was, and the job added only its listings, its log and
    // the script's own files.
    void expect_only_listings_added() const {
        for (const auto& [name, bytes] : given) EXPECT_EQ(read_bytes(job(name)), bytes) << name;
        const std::set<std::string> allowed = {"exampl.lis1", "exampl.lis2", "exampl.qzlog", "qzjob",
                                               "qzsyst",      "qzlock",      "qzhelp",       "orbase"};
        for (const auto& entry : fs::directory_iterator(dir.path() / "job")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(given.count(name) == 1 || allowed.count(name) == 1) << "new file " << name;
        }
    }
};

const std::string HKL = read_bytes(DATA / "exampl.hkl");
const std::string CRYSIN = read_bytes(DATA / "exampl.crysin");

// The same example job from the crystal data as users write them: the job runs to its
// end, takes F**2 from the HKLF record and solves the structure (an ATOMS file).
TEST(UsersFilesJob, ShelxAndCapitalsRunToTheEnd) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        bool hklf_from_res;
    };
    const Case cases[] = {
        {"CR CR LF and tabs", {{"exampl.res", example_res("\r\r\n", true)}, {"exampl.hkl", HKL}}, true},
        {"CR alone", {{"exampl.res", example_res("\r", false)}, {"exampl.hkl", HKL}}, true},
        {"capitals", {{"EXAMPL.CRYSIN", CRYSIN}, {"EXAMPL.HKL", HKL}}, false},
        {"capitals .res", {{"EXAMPL.RES", example_res("\n", true)}, {"EXAMPL.HKL", HKL}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job(c.files);
        EXPECT_EQ(job.status, 0) << job.last_line();
        EXPECT_EQ(job.last_line().rfind("quoran: qzsyst says STOP", 0), 0u) << job.last_line();
        EXPECT_TRUE(fs::exists(job.job("exampl.atoms")));
        const Lines lis1 = read_lines(job.job("exampl.lis1"));
        if (c.hklf_from_res) {
            EXPECT_NE(std::find(lis1.begin(), lis1.end(), " HKLF  4  :  written to the CRYSIN file"), lis1.end());
        }
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_bytes(job.job(name)), bytes) << name;
    }
}

// A question the batch run cannot answer: exit status 1, the last line names the
// question and what caused it, and nothing of the job changes but its listings.
TEST(UsersFilesJob, UnansweredQuestionNamesItself) {
    std::string typo = CRYSIN;
    typo.replace(typo.find("P 21/c"), 6, "P 2l/c");
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string last;
        bool first_program = true;  // the stop comes before any program wrote a file
    };
    std::string no_hklf = example_res("\n", false);
    no_hklf.erase(no_hklf.find("HKLF"), no_hklf.find("END") - no_hklf.find("HKLF"));
    const Case cases[] = {
        {"F or F**2 not said",
         {{"exampl.res", no_hklf}, {"exampl.hkl", HKL}},
         "quoran: the job stopped on an error in QZMAIN (program 2 of the job): End of terminal input: the "
         "question cannot be answered; The reflection file may contain F or F**2 values:; does your file have "
         "F**2 values ? (Y / N)",
         false},
        {"space-group typo",
         {{"exampl.crysin", typo}, {"exampl.hkl", HKL}},
         "quoran: the job stopped on an error in QZSTART (program 1 of the job): End of terminal input: the "
         "question cannot be answered; Error detected, illegal character: l; Space-group symbol refused: P 2l/c; "
         "Give the space group symbol (30 characters max.) or H (for help)"},
        {"empty directory",
         {},
         "quoran: the job stopped on an error in QZSTART (program 1 of the job): End of terminal input: the "
         "question cannot be answered; group, radiation and formula are asked next when they are missing.; "
         "Better: write them into the file CRYSIN and call QUORAN again.; Type C to continue here, or Q to "
         "quit.; Crystal-data files looked for: exampl.crysin exampl.res exampl.ins; exampl.cif exampl.crysda "
         "(also in capitals)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job job(c.files);
        EXPECT_EQ(job.status, 1);
        EXPECT_EQ(job.last_line(), c.last);
        if (c.first_program) job.expect_only_listings_added();
    }
}

}  // namespace
