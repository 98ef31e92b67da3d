// Measured data: for every shared dataset, a heavy-atom job `quoran CCODE VERO` from
// the crystal data of the refined model file (atom lines removed), the measured
// reflections and a start of the heaviest element's sites (Z >= 14), else a connected
// fragment of about a quarter of the non-hydrogen atoms. The job must end normally and
// its final ATOMS must hold every model site of occupancy 0.5 or more within 0.4 A
// (allowing the operators, lattice translations and permitted half-cell origin shifts;
// of a nearly equal disorder either part).
// Skips with a message when the shared data are not checked out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "tests/real_data.hpp"

namespace {

namespace fs = std::filesystem;
using real_data::ModelAtom;
using real_data::Position;

const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

constexpr double MATCH_TOLERANCE = 0.4;  // A
constexpr double MIN_OCCUPANCY = 0.5;    // sites the job must find
constexpr double BOND = 1.9;             // A: longest bond between light atoms of a fragment
constexpr int HEAVY_Z = 14;              // a start of the heaviest element from Si on
constexpr double NEAR_EQUAL_PARTS = 0.6; // a disorder site below this has a near-equal alternative

// The image of `site` (operators and lattice translations) nearest to `from`.
Position nearest_image(const real_data::Crystal& crystal, const Position& from, const Position& site) {
    Position best = site;
    double shortest = 1e30;
    for (const real_data::SymOp& op : crystal.ops) {
        Position image = op.apply(site);
        Position d{};
        for (int i = 0; i < 3; ++i) {
            d[i] = image[i] - from[i];
            const double cells = std::round(d[i]);
            image[i] -= cells;
            d[i] -= cells;
        }
        const double r2 = crystal.length2(d);
        if (r2 < shortest) shortest = r2, best = image;
    }
    return best;
}

// The start atoms: every site of the heaviest element when it is Si or heavier, else a
// connected fragment of full atoms, grown bond by bond from the first full atom until it
// holds a quarter of the non-hydrogen atoms.
std::vector<ModelAtom> start_atoms(const real_data::Model& model) {
    const std::vector<ModelAtom> heavy = model.non_hydrogen();
    int zmax = 0;
    for (const ModelAtom& a : heavy) zmax = std::max(zmax, real_data::atomic_number(a.element));
    std::vector<ModelAtom> start;
    if (zmax >= HEAVY_Z) {
        for (const ModelAtom& a : heavy)
            if (real_data::atomic_number(a.element) == zmax) start.push_back(a);
        return start;
    }
    std::vector<ModelAtom> full;
    std::copy_if(heavy.begin(), heavy.end(), std::back_inserter(full),
                 [](const ModelAtom& a) { return a.occupancy > 0.99; });
    const std::size_t wanted = (heavy.size() + 3) / 4;
    std::vector<bool> taken(full.size(), false);
    if (full.empty()) return start;
    start.push_back(full[0]);
    taken[0] = true;
    for (std::size_t next = 0; next < start.size() && start.size() < wanted; ++next) {
        for (std::size_t j = 0; j < full.size() && start.size() < wanted; ++j) {
            if (taken[j]) continue;
            const Position image = nearest_image(model.crystal, start[next].x, full[j].x);
            Position d{};
            for (int i = 0; i < 3; ++i) d[i] = image[i] - start[next].x[i];
            if (std::sqrt(model.crystal.length2(d)) > BOND) continue;
            taken[j] = true;
            start.push_back({full[j].name, full[j].element, image, full[j].occupancy});
        }
    }
    return start;
}

void write_atoms(const fs::path& file, const std::string& ccode, const std::vector<ModelAtom>& atoms) {
    std::ofstream out(file);
    out << "ATOMS  " << ccode << "  start atoms from the refined model\n";
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const std::string name = real_data::upper(atoms[i].element) + std::to_string(i + 1);
        out << "ATOM  " << std::left << std::setw(6) << name << std::right << std::fixed
            << std::setprecision(5);
        for (double v : atoms[i].x) out << std::setw(10) << v;
        out << std::setprecision(3) << std::setw(7) << std::min(atoms[i].occupancy, 1.0) << "  3.0\n";
    }
    out << "END\n";
}

// The R of the last structure-factor calculation on LIS1 (-1 when there is none).
double final_r(const real_data::Lines& lis1) {
    double r = -1.0;
    for (const std::string& line : lis1) {
        const auto at = line.find(" reflections is  R =");
        if (at != std::string::npos) r = std::atof(line.c_str() + at + 20);
    }
    return r;
}

class RealDataJob : public ::testing::TestWithParam<const char*> {};

TEST_P(RealDataJob, HeavyAtomJobFindsEveryMajorSite) {
    const std::string name = GetParam();
    const auto set = real_data::dataset(name);
    if (!set) GTEST_SKIP() << real_data::skip_message(name);
    const real_data::Model model = real_data::read_model(set->model_file);
    const std::vector<ModelAtom> start = start_atoms(model);
    ASSERT_FALSE(start.empty()) << name;

    korx::testing::TempDir dir;
    const std::string ccode = real_data::upper(name.substr(0, 6));
    real_data::write_job(*set, dir.path(), ccode);
    write_atoms(dir.path() / (real_data::lower(ccode) + ".atoms"), ccode, start);
    const std::string command = "env QUORAN_BIN='" + BIN.string() + "' timeout 1500 bash '" + QUORAN.string() +
                                "' " + ccode + " VERO >output.txt 2>&1 </dev/null";
    const int s = std::system(command.c_str());
    const int status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    const std::string output = real_data::file_text("output.txt");
    const real_data::Lines lis1 = real_data::file_lines(real_data::lower(ccode) + ".lis1");

    const std::vector<ModelAtom> heavy = model.non_hydrogen();
    std::vector<ModelAtom> sites;
    std::copy_if(heavy.begin(), heavy.end(), std::back_inserter(sites),
                 [](const ModelAtom& a) { return a.occupancy >= MIN_OCCUPANCY; });
    const std::vector<Position> found =
        real_data::atom_positions(real_data::file_lines(real_data::lower(ccode) + ".atoms"));
    // A start whose sites keep extra symmetry (two Cu on centres of symmetry in zzuli2
    // look the same from another centre) fixes the origin only up to the permitted
    // shifts: the sites count for the best of them. A site of a disorder whose parts are
    // nearly equal (occupancy below NEAR_EQUAL_PARTS) counts as found also when the atom
    // found is one of the other part of the same element: either component is a sound
    // Fourier result.
    const std::vector<Position> shifts = real_data::half_cell_origin_shifts(model.crystal);
    int reproduced = 0;
    for (const Position& shift : shifts) {
        int n = 0;
        for (const ModelAtom& site : sites) {
            bool hit = real_data::site_reproduced(model.crystal, site.x, found, MATCH_TOLERANCE, shift);
            for (const ModelAtom& other : heavy) {
                if (hit || site.part == 0 || site.occupancy >= NEAR_EQUAL_PARTS) break;
                if (other.part != 0 && other.part != site.part && other.element == site.element)
                    hit = real_data::site_reproduced(model.crystal, other.x, found, MATCH_TOLERANCE, shift);
            }
            n += hit ? 1 : 0;
        }
        reproduced = std::max(reproduced, n);
    }
    const double r = final_r(lis1);
    std::ostringstream figures;
    figures << name << ": start " << start.size() << " atom(s), " << reproduced << " of " << sites.size()
            << " sites found within " << MATCH_TOLERANCE << " A, final R " << r;
    std::cout << "[ real data ] " << figures.str() << std::endl;
    RecordProperty("figures", figures.str());

    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("the job ends"), std::string::npos) << output;
    EXPECT_EQ(real_data::file_text(real_data::lower(ccode) + ".lis1").find("ERROR STOP"), std::string::npos)
        << output;
    EXPECT_EQ(reproduced, static_cast<int>(sites.size())) << figures.str() << '\n' << output;
}

INSTANTIATE_TEST_SUITE_P(SharedDatasets, RealDataJob,
                         ::testing::Values("co110", "gaal", "malbac", "ntd106c", "p31c", "sh2185", "sucrose",
                                           "thpp", "zzuli2"));

}  // namespace
