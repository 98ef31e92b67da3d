// VERO run in a job directory: BINFFT and CRYSDA in, the map file and the peak list out;
// a Patterson map ends with its peak list.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "../../fft/tests/fixtures.hpp"
#include "../../korx/tests/crystal_fixture.hpp"
#include "four/vero.hpp"
#include "korx/runctl.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Coefficients of two carbon-like point atoms of the monoclinic test compound: F for a
// Fourier map, |F|^2 with phase 0 for a Patterson map.
std::vector<fft::testing::Coefficient> coefficients(const korx::Crystal& crys, bool patterson) {
    const std::vector<korx::Vec3> atoms{{0.12, 0.21, 0.33}, {0.28, 0.05, 0.41}};
    std::vector<fft::testing::Coefficient> out;
    for (int h = 0; h <= 5; ++h) {
        for (int k = -5; k <= 5; ++k) {
            for (int l = -5; l <= 5; ++l) {
                if (!fft::in_hemisphere({h, k, l}) || (h == 0 && k == 0 && l == 0)) continue;
                std::complex<double> f = 0;
                for (const auto& x : atoms) {
                    for (int op = 1; op <= crys.a.imult(); ++op) {
                        const korx::Vec3 y = fft::oper1(crys, op, x);
                        f += std::polar(6.0, 2 * std::numbers::pi * (h * y[0] + k * y[1] + l * y[2]));
                    }
                }
                if (patterson) {
                    out.push_back({double(h), double(k), double(l), std::norm(f), 0.0});
                } else {
                    out.push_back({double(h), double(k), double(l), std::abs(f), std::arg(f) * 180 / std::numbers::pi});
                }
            }
        }
    }
    return out;
}

struct RunCase {
    const char* name;
    int imap;
    bool map_kept;
};

class VeroRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(VeroRun, WritesTheMapAndThePeakList) {
    const RunCase& c = GetParam();
    korx::testing::TempDir dir;
    const korx::Crystal crys = korx::testing::monoclinic_crystal();
    korx::testing::write_crysda_file("monos.crysda", korx::testing::crysda_lines(crys, korx::testing::monoclinic_contents()));
    fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
    std::ofstream("qzjob") << "MONOS\n";
    std::ofstream("monos.atoms") << "ATOMS  MONOS\nATOM   C1      0.12000   0.21000   0.33000\nEND\n";
    std::ofstream("monos.qzlog") << "QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY\nEND\n";
    {
        FakePlatform writer;
        korx::Context ctx(writer);
        ctx.systb.set(korx::CCODE, "MONOS");
        fft::testing::write_binfft(ctx, coefficients(crys, c.imap == fft::MAP_PATTERSON), c.imap, {5, 5, 5});
    }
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
                                           RunCase{"Fourier", fft::MAP_FOURIER, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
