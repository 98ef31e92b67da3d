// Peak search of a synthetic map of Gaussian peaks placed with all their symmetry
// images: positions, heights, a peak on an inversion centre, images merged.
#include <gtest/gtest.h>

#include <cmath>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "fft/mapfile.hpp"
#include "four/vero.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"

namespace {

struct Gaussian {
    korx::Vec3 x;
    double height;
};

constexpr double SIGMA = 0.5;  // Angstrom

// Every image of the peaks under the operators and the inversion of the block.
std::vector<Gaussian> images(const korx::Crystal& crys, const std::vector<Gaussian>& peaks) {
    std::vector<Gaussian> out;
    for (const Gaussian& g : peaks) {
        for (int k = 1; k <= crys.a.imult(); ++k) {
            const korx::Vec3 y = fft::oper1(crys, k, g.x);
            bool known = false;
            for (const Gaussian& o : out) {
                korx::Vec3 d{y[0] - o.x[0], y[1] - o.x[1], y[2] - o.x[2]};
                for (double& v : d) v -= std::round(v);
                known = known || fft::quad2(crys, d, d) < 1e-6;
            }
            if (!known) out.push_back({y, g.height});
        }
    }
    return out;
}

// Writes the full map of the Gaussians on an n[0] x n[1] x n[2] grid.
void write_map(korx::Context& ctx, const korx::Crystal& crys, const std::vector<Gaussian>& all,
               const std::array<int, 3>& n, int imap) {
    korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    fft::MapTitle title;
    title.itle[fft::TITLE_SCALE_WORD - 1] = 1.0F;
    title.imap = imap;
    fft::write_map_title(ctx, fft::UNIT_MAP, title);
    fft::write_map_grid(ctx, fft::UNIT_MAP, {n[0], n[2], n[1], n[1]});
    for (int y = 0; y < n[1]; ++y) {
        for (int z = 0; z < n[2]; ++z) {
            fft::MapLine line{y, z + 1, {}};
            for (int x = 0; x < n[0]; ++x) {
                double v = 0;
                for (const Gaussian& g : all) {
                    korx::Vec3 d{double(x) / n[0] - g.x[0], double(y) / n[1] - g.x[1], double(z) / n[2] - g.x[2]};
                    for (double& c : d) c -= std::round(c);
                    v += g.height * std::exp(-fft::quad2(crys, d, d) / (2 * SIGMA * SIGMA));
                }
                line.values.push_back(static_cast<std::int16_t>(std::lround(v)));
            }
            fft::write_map_line(ctx, fft::UNIT_MAP, line);
        }
    }
}

// Distance in Angstrom from x to the nearest image of p.
double distance_to_images(const korx::Crystal& crys, const korx::Vec3& x, const korx::Vec3& p) {
    double best = 1e9;
    for (int k = 1; k <= crys.a.imult(); ++k) {
        const korx::Vec3 y = fft::oper1(crys, k, p);
        korx::Vec3 d{x[0] - y[0], x[1] - y[1], x[2] - y[2]};
        for (double& c : d) c -= std::round(c);
        best = std::min(best, std::sqrt(fft::quad2(crys, d, d)));
    }
    return best;
}

TEST(Pksrch, GaussianPeaksAreFoundOncePerSymmetryClass) {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx(platform);
    ctx.systb.set(korx::CCODE, "TEST");
    four::Vero vero;
    vero.crys = korx::testing::make_crystal({10, 8, 12, 90, 90, 90}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
    // A and C on grid points (C on the inversion centre 1/2, 0, 1/2), B between them
    const std::vector<Gaussian> atoms{{{0.1, 0.25, 0.25}, 1000}, {{0.3125, 0.1406, 0.4271}, 600}, {{0.5, 0, 0.5}, 800}};
    const auto all = images(vero.crys, atoms);
    ASSERT_EQ(all.size(), 10U);  // 4 + 4 + 2 images
    write_map(ctx, vero.crys, all, {40, 32, 48}, 2);
    vero.searda(four::searda::PEAKS) = 5;
    vero.searda(four::searda::NFIND) = 5;
    four::pksrch(ctx, vero, 0, fft::UNIT_MAP);

    ASSERT_GE(vero.peaks.size(), 3U);
    const std::vector<int> order{0, 2, 1};  // by height: A, C, B
    for (std::size_t i = 0; i < 3; ++i) {
        const Gaussian& atom = atoms[static_cast<std::size_t>(order[i])];
        const fft::PeakRecord& p = vero.peaks[i];
        // B lies off the grid: its position and height come from the quadratic fit
        const bool on_grid = i < 2;
        EXPECT_LT(distance_to_images(vero.crys, {p[0], p[1], p[2]}, atom.x), on_grid ? 0.01 : 0.06) << "peak " << i;
        EXPECT_GE(p[3], (on_grid ? 0.99 : 0.93) * atom.height) << "peak " << i;
        EXPECT_LE(p[3], 1.05 * atom.height) << "peak " << i;
    }
    // the images were merged: any further peak is mere noise of the rounded map
    for (std::size_t i = 3; i < vero.peaks.size(); ++i) {
        EXPECT_LT(vero.peaks[i][3], 10.0) << "peak " << i;
    }
}

// A lone spike of v on an empty map: every plane sum and profile outside the centre
// is 0, so the integrated value is I = sqrt(v) and the scaled height H = NINT(sqrt(v
// RESCAL)) with RESCAL = 4000 / (VOLUM FFTSC) = 4 here (a 1000 cubic Angstrom cell,
// FFTSC 1). v = 500: H = NINT(44.72) = 45, I = 22.3607.
TEST(Pksrch, HeightWordOfFourierMapsCarriesTheIntegratedValue) {
    struct Case {
        int imap;
        double word;
    };
    const double i = std::sqrt(500.0);
    // map type 4: H + I/1000; types 1 and 3: J + H/1000 with J = INT(10000 I/1000)
    for (const Case& c : std::vector<Case>{{4, 45 + i / 1000}, {3, 223 + 0.045}, {1, 223 + 0.045}}) {
        korx::testing::TempDir dir;
        FakePlatform platform;
        korx::Context ctx(platform);
        ctx.systb.set(korx::CCODE, "TEST");
        four::Vero vero;
        vero.crys = korx::testing::make_crystal({10, 10, 10, 90, 90, 90}, {"x,y,z"}, 1);
        korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        fft::MapTitle title;
        title.itle[fft::TITLE_SCALE_WORD - 1] = 1.0F;
        title.imap = c.imap;
        fft::write_map_title(ctx, fft::UNIT_MAP, title);
        fft::write_map_grid(ctx, fft::UNIT_MAP, {8, 8, 8, 8});
        for (int y = 0; y < 8; ++y) {
            for (int z = 0; z < 8; ++z) {
                fft::MapLine line{y, z + 1, std::vector<std::int16_t>(8, 0)};
                if (y == 3 && z == 5) line.values[2] = 500;
                fft::write_map_line(ctx, fft::UNIT_MAP, line);
            }
        }
        vero.searda(four::searda::PEAKS) = 1;
        vero.searda(four::searda::NFIND) = 1;
        four::pksrch(ctx, vero, 0, fft::UNIT_MAP);
        ASSERT_EQ(vero.peaks.size(), 1U) << c.imap;
        EXPECT_NEAR(vero.peaks[0][0], 2.0 / 8, 1e-12);
        EXPECT_NEAR(vero.peaks[0][1], 3.0 / 8, 1e-12);
        EXPECT_NEAR(vero.peaks[0][2], 5.0 / 8, 1e-12);
        EXPECT_NEAR(vero.peaks[0][3], c.word, 1e-6) << c.imap;
    }
}

TEST(Extpol, ParabolaValuesLimitedToTheNeighbours) {
    struct Case {
        double y1, y2, y3, ym, yp;
    };
    // y = 4 - x^2 through (-1, 3), (0, 4), (1, 3): 0 at +-2
    // y = 10 + x through (-1, 9), (0, 10), (1, 11): 8 and 12, the latter limited to 11
    for (const Case& c : std::vector<Case>{{3, 4, 3, 0, 0}, {9, 10, 11, 8, 11}, {1, 3, 2, 0, 0}}) {
        const four::Extrapolated e = four::extpol(c.y1, c.y2, c.y3);
        EXPECT_DOUBLE_EQ(e.ym, c.ym);
        EXPECT_DOUBLE_EQ(e.yp, c.yp);
    }
}

}  // namespace
