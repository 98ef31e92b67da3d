// Whole jobs on measured data whose files were edited on two systems: one line of the
// .res or of the .hkl ends in a carriage return alone, the others in CR LF. Every record
// must be read: the space group of LATT and SYMM, every reflection of the .hkl. Each
// row gives the crystal data the job must have used, the count of reflections read and
// the last line of the job; no file of the user's is changed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/real_data.hpp"

namespace {

namespace fs = std::filesystem;
using korx::testing::read_bytes;
using korx::testing::write_bytes;
using real_data::Lines;

const fs::path SCRIPT = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

// The bytes with the line end of the first line that begins with `start` (CR LF or LF)
// made a carriage return alone.
std::string lone_cr_after(std::string bytes, const std::string& start) {
    std::size_t at = bytes.rfind(start, 0) == 0 ? 0 : bytes.find("\n" + start);
    if (at == std::string::npos) throw std::runtime_error("no line beginning with " + start);
    const std::size_t end = bytes.find('\n', at + 1);
    const std::size_t cr = bytes[end - 1] == '\r' ? end - 1 : end;
    bytes.replace(cr, end + 1 - cr, "\r");
    return bytes;
}

// The same for the line end of the line at the middle of the file.
std::string lone_cr_mid_file(const std::string& bytes) {
    const auto lines = std::count(bytes.begin(), bytes.end(), '\n');
    std::size_t at = 0;
    for (auto n = lines / 2; n > 0; --n) at = bytes.find('\n', at) + 1;
    const std::size_t end = bytes.find('\n', at);
    return lone_cr_after(bytes, bytes.substr(at, end - at));
}

// Reflections of a SHELX .hkl: the records before the first one with h = k = l = 0
// (counted here from the lines, independently of the programs' reader).
long reflections_in(const fs::path& hkl) {
    long n = 0;
    for (const std::string& line : real_data::file_lines(hkl)) {
        const auto index = [&](std::size_t first) {
            return std::atoi(line.substr(first, 4).c_str());
        };
        if (line.size() < 12 || (index(0) == 0 && index(4) == 0 && index(8) == 0)) break;
        ++n;
    }
    return n;
}

// The words after the keyword of the first CRYSIN record that begins with it.
std::string crysin_value(const Lines& crysin, const std::string& key) {
    for (const std::string& line : crysin) {
        if (line.rfind(key, 0) != 0) continue;
        const auto from = line.find_first_not_of(' ', key.size());
        const auto to = line.find_last_not_of(' ');
        return from == std::string::npos ? std::string() : line.substr(from, to + 1 - from);
    }
    return {};
}

// The count of QZMAIN's " Number of input reflections:" line in LIS1, -1 without one.
long input_reflections(const Lines& lis1) {
    const std::string key = " Number of input reflections:";
    for (const std::string& line : lis1)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// A dataset's model file and reflections edited and run by `quoran CCODE route`.
struct Case {
    const char* name;
    const char* dataset;
    const char* ccode;  // lower case, as the file names
    std::string (*edit_model)(const std::string&);
    std::string (*edit_hkl)(const std::string&);
    const char* spgr;  // SPGR of the CRYSIN the job made
    const char* last;  // the job's last line
};

std::string unchanged(const std::string& bytes) { return bytes; }
std::string after_latt(const std::string& bytes) { return lone_cr_after(bytes, "LATT"); }
std::string after_zerr(const std::string& bytes) { return lone_cr_after(bytes, "ZERR"); }

// Every job runs the Patterson route, `quoran CCODE BLORM`. Sucrose (P 21, C12H22O11):
// QZSTART, QZMAIN and VERO run, and BLORM refuses a structure without a heavy atom; that
// stop is the last line. zzuli2 (P 21/n, Cu) and co110 (P -1, Co) run to their end.
constexpr const char* SUCROSE_END =
    "quoran: the job stopped on an error in BLORM (program 4 of the job): No heavy atom structure. "
    "Do not use BLORM";
constexpr const char* RUN_TO_THE_END = "quoran: qzsyst says STOP: the job ends after 21 program(s)";

TEST(LineEndsJob, EveryRecordIsRead) {
    const Case cases[] = {
        {"sucrose .res, CR alone after LATT -1 (SYMM must not be lost)", "sucrose", "sucr",
         after_latt, unchanged, "P 21", SUCROSE_END},
        {"sucrose .res, CR alone after ZERR (LATT -1 must not be lost)", "sucrose", "sucr",
         after_zerr, unchanged, "P 21", SUCROSE_END},
        {"sucrose .hkl, CR alone in the middle (no reflection lost)", "sucrose", "sucr", unchanged,
         lone_cr_mid_file, "P 21", SUCROSE_END},
        {"zzuli2 .ins, CR alone after LATT 1 (SYMM must not be lost)", "zzuli2", "zuli", after_latt,
         unchanged, "P 21/N", RUN_TO_THE_END},
        {"co110 .hkl, CR alone in the middle (no reflection lost)", "co110", "myco", unchanged,
         lone_cr_mid_file, "P -1", RUN_TO_THE_END},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set = real_data::dataset(c.dataset);
        if (!set) GTEST_SKIP() << real_data::skip_message(c.dataset);
        korx::testing::TempDir dir;
        const std::string ccode = c.ccode;
        const std::map<std::string, std::string> given = {
            {ccode + set->model_file.extension().string(), c.edit_model(read_bytes(set->model_file))},
            {ccode + ".hkl", c.edit_hkl(read_bytes(set->hkl))},
        };
        for (const auto& [name, bytes] : given) write_bytes(name, bytes);
        const std::string command = "env QUORAN_BIN='" + BIN.string() + "' timeout 280 bash '" +
                                    SCRIPT.string() + "' " + real_data::upper(ccode) +
                                    " BLORM >output.txt 2>&1 </dev/null";
        const int s = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(s));
        const Lines output = real_data::file_lines("output.txt");
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output.back(), c.last);
        EXPECT_EQ(crysin_value(real_data::file_lines(ccode + ".crysin"), "SPGR"), c.spgr);
        EXPECT_EQ(input_reflections(real_data::file_lines(ccode + ".lis1")),
                  reflections_in(set->hkl));
        for (const auto& [name, bytes] : given) EXPECT_EQ(read_bytes(name), bytes) << name;
    }
}

}  // namespace
