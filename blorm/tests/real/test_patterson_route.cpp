// The whole Patterson route on measured data: `quoran CCODE BLORM` from the crystal data
// of the refined model (atom lines removed) and the measured reflections runs without a
// question to its end (QZMAIN, VERO, BLORM, the phase extension and the Fourier cycles,
// KLOB), and the final ATOMS reproduces at least 90 % of the model's non-hydrogen sites of
// occupancy 0.5 or more (the minor parts of a disorder are alternatives to their major
// atoms, not further atoms of the cell contents; they are counted and listed beside) within 0.4 A, allowing the operators, the lattice translations, the permitted origin
// shifts of CRYSDA, shifts along polar axes and, in acentric groups, the enantiomorph.
// Each job takes minutes: the cases run only with QUORAN_SLOW_TESTS=1 (label real) and
// skip when ../shared/data/real is absent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <tuple>
#include <utility>

#include "korx/tests/temp_dir.hpp"
#include "tests/real_data.hpp"

namespace {

namespace fs = std::filesystem;
using real_data::Lines;
using real_data::Position;

const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";
const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
constexpr double TOLERANCE = 0.4;     // Angstrom
constexpr double COMPLETENESS = 0.9;  // fraction of the non-hydrogen sites
constexpr double POLAR_STEP = 0.005;  // fraction of the cell along a polar axis
const char* const PROGRAMS[] = {"qzstart", "qzmain", "vero", "blorm", "kelmor", "klob"};

// Origin shifts to allow: 0 or 1/2 along each axis, and in a hexagonal cell also the
// shifts by (1/3, 2/3, 0) and (2/3, 1/3, 0). (CRYSDA, which lists the permitted ones,
// is gone at the end of the job; a shift that is not permitted cannot make 90 % of
// the sites coincide by chance.)
std::vector<Position> origin_shifts(const real_data::Crystal& c) {
    std::vector<Position> out;
    for (int o = 0; o < 8; ++o) out.push_back({0.5 * (o % 2), 0.5 * ((o / 2) % 2), 0.5 * (o / 4)});
    if (std::abs(c.cell[5] - 120.0) < 0.01) {
        out.push_back({1.0 / 3.0, 2.0 / 3.0, 0.0});
        out.push_back({2.0 / 3.0, 1.0 / 3.0, 0.0});
    }
    return out;
}

// Axes that every operator maps onto themselves (free origin along them).
std::vector<int> polar_axes(const real_data::Crystal& c) {
    std::vector<int> axes;
    for (int k = 0; k < 3; ++k) {
        bool polar = true;
        for (const auto& op : c.ops) {
            for (int j = 0; j < 3; ++j) polar = polar && op.r[k][j] == (j == k ? 1.0 : 0.0);
        }
        if (polar) axes.push_back(k);
    }
    return axes;
}

bool centrosymmetric(const real_data::Crystal& c) {
    for (const auto& op : c.ops) {
        bool inversion = true;
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 3; ++j) inversion = inversion && op.r[k][j] == (j == k ? -1.0 : 0.0);
        }
        if (inversion) return true;
    }
    return false;
}

// The shifts to try: each origin, moved along the polar axes in small steps.
std::vector<Position> shifts_of(const std::vector<Position>& origins, const std::vector<int>& polar) {
    std::vector<Position> out = origins;
    for (int axis : polar) {
        std::vector<Position> more;
        for (const Position& o : out) {
            for (double s = 0.0; s < 1.0; s += POLAR_STEP) {
                Position p = o;
                p[axis] += s;
                more.push_back(p);
            }
        }
        out = more;
    }
    return out;
}

// The R of the last structure factors: " R-value on  n reflections is  R =   0.128".
std::string final_r(const Lines& lis1) {
    std::string r = "-";
    for (const std::string& l : lis1) {
        if (l.find("R-value on") == std::string::npos) continue;
        const auto w = real_data::words(l);
        if (!w.empty()) r = w.back();
    }
    return r;
}

// The atoms of BLORM's best set as LIS1 lists them (name x y z).
std::string heavy_atoms(const Lines& lis1) {
    std::string out;
    bool in = false;
    int sets = 0;
    for (const std::string& l : lis1) {
        if (l.find("Set FOM MinAv Min1 Minx") != std::string::npos) {
            in = true;
            out.clear();
            sets = 0;
            continue;
        }
        if (!in) continue;
        const auto w = real_data::words(l);
        if (w.size() == 5 && std::isdigit(static_cast<unsigned char>(w[0][0]))) {
            if (++sets > 1) in = false;
            continue;
        }
        if (w.size() == 5 && std::isalpha(static_cast<unsigned char>(w[0][0]))) out += " " + w[0];
        else in = false;
    }
    return out.empty() ? " none" : out;
}

class PattersonRoute : public ::testing::TestWithParam<const char*> {};

TEST_P(PattersonRoute, SolvesTheStructure) {
    const std::string name = GetParam();
    const auto set = real_data::dataset(name);
    if (!set) GTEST_SKIP() << real_data::skip_message(name);
    const char* slow = std::getenv("QUORAN_SLOW_TESTS");
    if (slow == nullptr || std::string(slow) != "1") GTEST_SKIP() << "a whole job on measured data; set QUORAN_SLOW_TESTS=1";
    for (const char* p : PROGRAMS) {
        if (!fs::exists(BIN / p)) GTEST_SKIP() << "the " << p << " executable is not built: " << BIN;
    }
    const real_data::Model model = real_data::read_model(set->model_file);
    std::vector<Position> sites;        // non-hydrogen sites of occupancy 0.5 or more
    std::vector<Position> minor_sites;  // the minor parts of a disorder
    for (const auto& a : model.atoms) {
        if (a.element == "H" || a.element == "D") continue;
        (a.occupancy >= 0.5 ? sites : minor_sites).push_back(a.x);
    }
    ASSERT_FALSE(sites.empty());

    korx::testing::TempDir dir;
    const std::string ccode = real_data::upper(name);
    const std::string base = real_data::lower(name);
    real_data::write_job(*set, dir.path(), ccode);
    fs::create_directory("bin");
    for (const char* p : PROGRAMS) fs::create_symlink(BIN / p, fs::path("bin") / p);
    const std::string command = "env QUORAN_BIN='" + (dir.path() / "bin").string() + "' timeout 3000 bash '" +
                                QUORAN.string() + "' " + ccode + " BLORM >quoran.out 2>&1 </dev/null";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(std::system(command.c_str()), 0) << real_data::file_text("quoran.out");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string out = real_data::file_text("quoran.out");
    EXPECT_NE(out.find("qzsyst says STOP"), std::string::npos) << out;

    const Lines lis1 = real_data::file_lines(base + ".lis1");
    std::vector<Position> found = real_data::atom_positions(real_data::file_lines(base + ".atoms"));
    const std::vector<Position> shifts = shifts_of(origin_shifts(model.crystal), polar_axes(model.crystal));
    // The best of the two hands (acentric groups) counts, with the minor sites it then holds.
    auto count = [&](const std::vector<Position>& atoms) {
        return std::pair{real_data::sites_reproduced(model.crystal, sites, atoms, TOLERANCE, shifts),
                         minor_sites.empty()
                             ? 0
                             : real_data::sites_reproduced(model.crystal, minor_sites, atoms, TOLERANCE, shifts)};
    };
    auto [reproduced, minor_reproduced] = count(found);
    if (!centrosymmetric(model.crystal)) {
        std::vector<Position> inverted = found;
        for (Position& p : inverted) p = {-p[0], -p[1], -p[2]};
        const auto [r, m] = count(inverted);
        if (r > reproduced) std::tie(reproduced, minor_reproduced) = std::pair{r, m};
    }
    const double completeness = static_cast<double>(reproduced) / static_cast<double>(sites.size());
    std::printf("%s: heavy atoms%s; %d of %zu non-H sites of occupancy >= 0.5 (%.1f %%), %d of %zu minor disorder "
                "sites, %zu atoms found; final R %s; %.0f s\n",
                name.c_str(), heavy_atoms(lis1).c_str(), reproduced, sites.size(), 100.0 * completeness,
                minor_reproduced, minor_sites.size(), found.size(), final_r(lis1).c_str(), seconds);
    RecordProperty("completeness", std::to_string(completeness));
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_GE(completeness, COMPLETENESS) << out;
}

INSTANTIATE_TEST_SUITE_P(Datasets, PattersonRoute, ::testing::Values("co110", "zzuli2", "malbac", "gaal", "p31c"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
