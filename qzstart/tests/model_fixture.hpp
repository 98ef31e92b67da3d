// A job directory for the search-model preparation run as a program: the help text,
// the model data base, a permanent CRYSDA of a monoclinic compound MONOS (cell 7.5
// 10.2 8.3, beta 105.3; contents C and O, or others), and a runner of the built
// qzstart with piped answers under a timeout.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/temp_dir.hpp"
#include "qzstart/tests/qzstart_run.hpp"
#include "korx/tests/text_files.hpp"

namespace qzstart::testing {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using korx::testing::read_lines;
using korx::testing::write_lines;

inline const fs::path DATA_DIR = fs::path(QUORAN_SOURCE_DIR) / "data";

// Mercury, for models whose atom names begin with H without being hydrogen
// (Cromer-Mann coefficients of International Tables Vol. C, Table 6.1.1.4).
inline korx::testing::CrysdaType type_hg(double n) {
    return {"HG", n, 80, {20.6809, 0.545, 19.0417, 8.4484, 21.6575, 1.5729, 5.9676, 38.3246, 12.6089, 0, 0, 5.0, 1.49}};
}

class ModelJob {
public:
    explicit ModelJob(std::vector<korx::testing::CrysdaType> types = {korx::testing::type_c(6.0),
                                                                      korx::testing::type_o(6.0)}) {
        fs::copy_file(DATA_DIR / "qzhelp", "qzhelp");
        fs::copy_file(DATA_DIR / "orbase", "orbase");
        auto contents = korx::testing::monoclinic_contents();
        contents.types = std::move(types);
        auto crysda = korx::testing::crysda_lines(korx::testing::monoclinic_crystal(), contents);
        crysda[0].replace(crysda[0].size() - 4, 4, "KEEP");  // a permanent CRYSDA
        write_lines("monos.crysda", crysda);
    }

    // Runs QZSTART with the call words and answers; returns the terminal output. The
    // run must end by itself within the timeout.
    std::string run(const std::string& call_words, const Lines& answers = {}) {
        return run_qzstart(call_words, answers);
    }

    static Lines file(const fs::path& name) { return fs::exists(name) ? read_lines(name) : Lines{}; }

private:
    korx::testing::TempDir dir_;
};

inline bool has(const Lines& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The ATMOD atom record of a position, as the model preparation writes it.
inline std::string atom_record(const std::string& name, double x, double y, double z) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "ATOM  %-6s  %9.5f%9.5f%9.5f", name.c_str(), x, y, z);
    return buffer;
}

// The date word of an ATMOD header written today: (year - 1900) x 10000 + month x 100 + day.
inline long today_number() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year * 10000L + (local.tm_mon + 1) * 100L + local.tm_mday;
}

inline std::string atmod_header(int run, int symx) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "ATMOD MONOS  CART  date%7ld RUN%4d MOD  1 SYMX%2d", today_number(), run, symx);
    return buffer;
}

}  // namespace qzstart::testing
