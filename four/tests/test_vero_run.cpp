// VERO run in a job directory: BINFFT and CRYSDA in, the map file and the peak list out;
// a Patterson map ends with its peak list.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fft/tests/fixtures.hpp"
#include "../../korx/tests/crystal_fixture.hpp"
#include "four/vero.hpp"
#include "korx/runctl.hpp"
#include "vero_job_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}


struct RunCase {
    const char* name;
    int imap;
    bool map_kept;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class VeroRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(VeroRun, WritesTheMapAndThePeakList) {
    const RunCase& c = GetParam();
    korx::testing::TempDir dir;
    four::testing::write_two_atom_job(c.imap);
    std::ofstream("monos.atoms") << "ATOMS  MONOS\nATOM   C1      0.12000   0.21000   0.33000\nEND\n";
    std::ofstream("monos.qzlog") << "QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY\nEND\n";
    FakePlatform platform;
    EXPECT_EQ(korx::run_program(platform, "VERO", four::vero_main), 0);

    const std::string lis1 = read_file("monos.lis1");
    const std::string lis2 = read_file("monos.lis2");
    EXPECT_NE(lis1.find("Peak list:"), std::string::npos) << lis1;
    EXPECT_EQ(lis1.find("ERROR"), std::string::npos) << lis1 << lis2;
    if (c.imap == fft::MAP_PATTERSON) {
        EXPECT_NE(lis1.find(" List of ten highest Patterson peaks"), std::string::npos) << lis1;
    } else {
        EXPECT_NE(read_file("monos.atoms").find("< VERO date"), std::string::npos);  // the interpreted atoms
    }
    EXPECT_NE(lis2.find(" Number of grid points    Nx:  24   Ny:  32   Nz:  30"), std::string::npos) << lis2;
    EXPECT_EQ(fs::exists("monos.fmap"), c.map_kept);
    EXPECT_FALSE(fs::exists("monos.binfft"));
    EXPECT_FALSE(fs::exists("monos.binbig"));
    EXPECT_TRUE(fs::exists("monos.atoms"));
}

INSTANTIATE_TEST_SUITE_P(MapTypes, VeroRun,
                         ::testing::Values(RunCase{"Patterson", fft::MAP_PATTERSON, true},
                                           RunCase{"Fourier", fft::MAP_FOURIER, false}));

}  // namespace
