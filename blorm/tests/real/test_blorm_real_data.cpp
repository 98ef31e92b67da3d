// BLORM on measured data: the job `quoran CCODE BLORM` from the crystal data of the
// refined model (atom lines removed) and the measured reflections finds the metal of
// the structure within 0.3 A of its refined site, allowing the operators of the space
// group, the lattice translations and the eight origin shifts of 0 or 1/2 per axis that
// these centrosymmetric groups permit. Skips when ../shared/data/real is absent.
//
// The metal must be in the best model BLORM writes to ATOMS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "korx/tests/temp_dir.hpp"
#include "tests/real_data.hpp"

namespace {

namespace fs = std::filesystem;
using real_data::Lines;
using real_data::Position;

const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";
const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
constexpr double TOLERANCE = 0.3;  // Angstrom

std::vector<Position> origin_shifts() {
    std::vector<Position> s;
    for (int o = 0; o < 8; ++o) s.push_back({0.5 * (o % 2), 0.5 * ((o / 2) % 2), 0.5 * (o / 4)});
    return s;
}

// The lines of BLORM's part of LIS1.
Lines blorm_part(const Lines& lis1) {
    Lines out;
    bool in = false;
    for (const std::string& l : lis1) {
        if (l.find("Execute program BLORM") != std::string::npos) in = true;
        if (in) out.push_back(l);
        if (in && l.find("End of program BLORM") != std::string::npos) break;
    }
    return out;
}

// The atoms of the first set of an atom file.
std::vector<Position> first_set(const Lines& atoms) {
    Lines set;
    for (const std::string& l : atoms) {
        if (l.rfind("END", 0) == 0) break;
        set.push_back(l);
    }
    return real_data::atom_positions(set);
}

struct Case {
    const char* name;
    const char* element;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (" << c.element << ")"; }
};

class BlormRealData : public ::testing::TestWithParam<Case> {};

TEST_P(BlormRealData, FindsTheMetal) {
    const Case c = GetParam();
    const auto set = real_data::dataset(c.name);
    if (!set) GTEST_SKIP() << real_data::skip_message(c.name);
    for (const char* p : {"qzstart", "qzmain", "vero", "blorm"}) {
        if (!fs::exists(BIN / p)) GTEST_SKIP() << "the " << p << " executable is not built: " << BIN;
    }
    const real_data::Model model = real_data::read_model(set->model_file);
    std::vector<Position> metal;
    for (const auto& a : model.atoms) {
        if (a.element == c.element) metal.push_back(a.x);
    }
    ASSERT_FALSE(metal.empty());

    korx::testing::TempDir dir;
    const std::string ccode = real_data::upper(c.name);
    real_data::write_job(*set, dir.path(), ccode);
    fs::create_directory("bin");
    for (const char* p : {"qzstart", "qzmain", "vero", "blorm"}) fs::create_symlink(BIN / p, fs::path("bin") / p);
    const std::string command = "env QUORAN_BIN='" + (dir.path() / "bin").string() + "' timeout 600 bash '" +
                                QUORAN.string() + "' " + ccode + " BLORM >quoran.out 2>&1 </dev/null";
    const auto start = std::chrono::steady_clock::now();
    // The chain goes on past BLORM to the phase extension, which is not linked here:
    // the script stops there, after BLORM's sets have gone through QZMAIN.
    const int status = std::system(command.c_str());
    const std::string script_out = real_data::file_text("quoran.out");
    ASSERT_TRUE(status == 0 || script_out.find(" not found (") != std::string::npos) << script_out;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const Lines part = blorm_part(real_data::file_lines(real_data::lower(c.name) + ".lis1"));
    ASSERT_FALSE(part.empty()) << real_data::file_text("quoran.out");
    EXPECT_FALSE(std::any_of(part.begin(), part.end(),
                             [](const std::string& l) { return l.find("ERROR") != std::string::npos; }))
        << real_data::file_text(real_data::lower(c.name) + ".lis1");
    const std::vector<Position> found = first_set(real_data::file_lines(real_data::lower(c.name) + ".atoms"));
    std::ostringstream where;
    for (const Position& p : found) where << ' ' << p[0] << ' ' << p[1] << ' ' << p[2] << ';';
    RecordProperty("positions", where.str());
    RecordProperty("seconds_to_blorm", std::to_string(seconds));
    std::printf("%s: first atom set%s (chain to BLORM %.1f s)\n", c.name, where.str().c_str(), seconds);
    const std::vector<Position> shifts = origin_shifts();
    EXPECT_EQ(real_data::sites_reproduced(model.crystal, std::span<const Position>(metal.data(), 1), found,
                                          TOLERANCE, shifts),
              1)
        << c.element << " at " << metal[0][0] << ' ' << metal[0][1] << ' ' << metal[0][2] << "; found"
        << where.str();
}

INSTANTIATE_TEST_SUITE_P(Datasets, BlormRealData,
                         ::testing::Values(Case{"co110", "Co"}, Case{"zzuli2", "Cu"}, Case{"malbac", "Pd"}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
