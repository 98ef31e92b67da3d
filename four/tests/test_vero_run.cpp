// VERO run in a job directory: BINFFT and CRYSDA in, the map file and the peak list out;
// a Patterson map ends with its peak list.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>
#include <array>

#include "../../fft/tests/fixtures.hpp"
#include "../../korx/tests/crystal_fixture.hpp"
#include "four/vero.hpp"
#include "korx/runctl.hpp"
#include "vero_job_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text, so a search for a required line fails in the
// test instead of throwing here.
std::string read_file(const fs::path& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}


// Fractional distance of y from x or any of its images (all operators, cell translations).
double image_distance(const korx::Crystal& crys, const korx::Vec3& x, const korx::Vec3& y) {
    double best = 1e9;
    for (int op = 1; op <= crys.a.imult(); ++op) {
        const korx::Vec3 z = fft::oper1(crys, op, x);
        double d2 = 0.0;
        // The remainder takes off whole cells and leaves -0.5 to 0.5: 0.98 against 0.01 differs by
        // -0.03, not 0.97. The sum is in fractions of the cell edges, without the metric, so the
        // limit 0.012 used below is no length in Angstrom.
        for (int i = 0; i < 3; ++i) d2 += std::pow(std::remainder(z[i] - y[i], 1.0), 2);
        best = std::min(best, std::sqrt(d2));
    }
    return best;
}

// The two highest peaks of the map of the two atoms (0.12, 0.21, 0.33) and
// (0.28, 0.05, 0.41) that made the coefficients lie on them, of equal height and
// well above the rest; the atom file starts with them.
void check_fourier_peaks(const std::string& lis1, const std::string& atoms_file) {
    const korx::Crystal crys = korx::testing::monoclinic_crystal();
    const std::vector<korx::Vec3> atoms{{0.12, 0.21, 0.33}, {0.28, 0.05, 0.41}};
    // The text must contain "Peak list:", since substr throws when find returns npos.
    std::istringstream in(lis1.substr(lis1.find("Peak list:")));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);  // the column heads
    std::vector<std::array<double, 4>> peaks;
    for (int n = 1; std::getline(in, line); ++n) {
        std::istringstream l(line);
        int nr = 0;
        std::array<double, 4> p{};
        // The list ends at the first line without five leading numbers or whose number breaks the
        // sequence 1, 2, 3 and so on, so text after the table is not taken for peaks.
        if (!(l >> nr >> p[0] >> p[1] >> p[2] >> p[3]) || nr != n) break;
        peaks.push_back(p);
    }
    // The third peak is needed as the measure of the background.
    ASSERT_GE(peaks.size(), 3u) << lis1;
    for (std::size_t i = 0; i < 2; ++i) {
        // Peak i is compared with atom i, so the order of the two peaks is checked too, although
        // their heights may differ by up to 5 %.
        EXPECT_LT(image_distance(crys, atoms[i], {peaks[i][0], peaks[i][1], peaks[i][2]}), 0.012) << "peak " << i + 1;
    }
    EXPECT_NEAR(peaks[1][3] / peaks[0][3], 1.0, 0.05);
    // With a first peak of 1000, the second must lie between 950 and 1050 and the third below 500.
    EXPECT_LT(peaks[2][3], 0.5 * peaks[0][3]);
    std::istringstream a(atoms_file);
    std::vector<korx::Vec3> written;
    while (std::getline(a, line)) {
        if (line.rfind("ATOM ", 0) != 0) continue;
        // The coordinates start at column 15, counted from 0. Cutting there keeps the atom name
        // and its digits out of the numbers read.
        std::istringstream l(line.substr(15));
        korx::Vec3 x{};
        if (l >> x[0] >> x[1] >> x[2]) written.push_back(x);
    }
    ASSERT_GE(written.size(), 2u) << atoms_file;
    for (std::size_t i = 0; i < 2; ++i) EXPECT_LT(image_distance(crys, atoms[i], written[i]), 0.012) << "atom " << i + 1;
}

struct RunCase {
    const char* name;
    int imap;
    bool map_kept;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter.
void PrintTo(const RunCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class VeroRun : public ::testing::TestWithParam<RunCase> {};

// Both map types go through the same program run and share the checks on listing, grid and removed
// files. They part where the Patterson run ends with its peak list and the Fourier run goes on to
// interpreted atoms.
TEST_P(VeroRun, WritesTheMapAndThePeakList) {
    const RunCase& c = GetParam();
    korx::testing::TempDir dir;
    four::testing::write_two_atom_job(c.imap);
    // The input has only the first of the two atoms, so the second one found in the Fourier case
    // must come from the map.
    std::ofstream("monos.atoms") << "ATOMS  MONOS\nATOM   C1      0.12000   0.21000   0.33000\nEND\n";
    std::ofstream("monos.qzlog") << "QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY\nEND\n";
    FakePlatform platform;
    EXPECT_EQ(korx::run_program(platform, "VERO", four::vero_main), 0);

    const std::string lis1 = read_file("monos.lis1");
    const std::string lis2 = read_file("monos.lis2");
    EXPECT_NE(lis1.find("Peak list:"), std::string::npos) << lis1;
    EXPECT_EQ(lis1.find("ERROR"), std::string::npos) << lis1 << lis2;
    // The coefficients give vectors between atoms in a Patterson map, so its peaks are not
    // compared with atom positions; only the Fourier case reaches check_fourier_peaks.
    if (c.imap == fft::MAP_PATTERSON) {
        EXPECT_NE(lis1.find(" List of ten highest Patterson peaks"), std::string::npos) << lis1;
    } else {
        EXPECT_NE(read_file("monos.atoms").find("< VERO date"), std::string::npos);  // the interpreted atoms
    }
    EXPECT_NE(lis2.find(" Number of grid points    Nx:  24   Ny:  32   Nz:  30"), std::string::npos) << lis2;
    EXPECT_EQ(fs::exists("monos.fmap"), c.map_kept);
    // The coefficient file written as input must be gone after either run, whether or not the map
    // is kept.
    EXPECT_FALSE(fs::exists("monos.binfft"));
    EXPECT_FALSE(fs::exists("monos.binbig"));
    EXPECT_TRUE(fs::exists("monos.atoms"));
    if (c.imap == fft::MAP_FOURIER) check_fourier_peaks(lis1, read_file("monos.atoms"));
}

// The last value says whether monos.fmap outlives the run: it stays after the Patterson map and is
// removed after the Fourier map.
INSTANTIATE_TEST_SUITE_P(MapTypes, VeroRun,
                         ::testing::Values(RunCase{"Patterson", fft::MAP_PATTERSON, true},
                                           RunCase{"Fourier", fft::MAP_FOURIER, false}));

}  // namespace
