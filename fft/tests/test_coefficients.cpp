// Coefficient input: expansion into the hemisphere, phase shifts and placement.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>

#include "fixtures.hpp"

namespace {

using fft::testing::Group;
using fft::testing::Job;

const Group P21C{{"X,Y,Z", "-X,1/2+Y,1/2-Z"}, 2, 1, 2};
const korx::Cell CELL{7.0, 6.0, 5.0, 90.0, 101.0, 90.0};

TEST(Hemisphere, Membership) {
    struct Case {
        korx::IVec3 h;
        bool inside;
    };
    for (const Case& c : std::vector<Case>{{{0, 0, 1}, true},   {{-3, -2, 1}, true}, {{0, 0, -1}, false},
                                           {{1, -5, 0}, true},  {{-1, 5, 0}, false}, {{0, 2, 0}, true},
                                           {{0, -2, 0}, false}, {{0, 0, 0}, true}}) {
        EXPECT_EQ(fft::in_hemisphere(c.h), c.inside) << c.h[0] << c.h[1] << c.h[2];
    }
}

TEST(Fexpan, ScrewAxisEquivalentIsInvertedIntoTheHemisphere) {
    const korx::Crystal crys = fft::testing::make_crystal(CELL, P21C);
    const auto e = fft::fexpan(crys, {1, 2, 3});
    ASSERT_EQ(e.size(), 2U);
    EXPECT_EQ(e[0].index, (korx::IVec3{1, 2, 3}));
    EXPECT_EQ(e[0].flag, 1);
    EXPECT_EQ(e[1].index, (korx::IVec3{1, -2, 3}));
    EXPECT_EQ(e[1].flag, -1);
    EXPECT_EQ(e[1].op, 2);
    // (0, 2, 0) is its own equivalent: listed once
    EXPECT_EQ(fft::fexpan(crys, {0, 2, 0}).size(), 1U);
}

// One pass over h = -3..3 of an 8 x 8 x 8 grid.
struct Placed {
    std::vector<float> work = std::vector<float>(2 * 8 * 4 * 7, 99.0F);
    std::complex<double> at(int h, int k, int l) const {
        const std::size_t i = 2 * (static_cast<std::size_t>(k < 0 ? 8 + k : k) + 8 * l + 8 * 4 * (h + 3));
        return {work[i], work[i + 1]};
    }
};

TEST(Rdhkl, PlacesShiftedConjugatedAndMirroredCoefficients) {
    Job job;
    const korx::Crystal crys = fft::testing::make_crystal(CELL, P21C);
    fft::testing::write_binfft(job.ctx,
                               {{1, 2, 3, 1.0, 30.0}, {0, 3, 0, 2.0, 90.0}, {1, 0, 1, 0.0, 0.0}, {2, 1, 1, -1.0, 0.0}},
                               fft::MAP_FOURIER, {3, 3, 3});
    fft::Fftda fftda = fft::testing::grid({8, 8, 8}, {3, 3, 3});
    fft::CoefficientReader reader(crys, fft::MAP_FOURIER);
    Placed p;
    reader.rdhkl(job.ctx, fftda, p.work, 8, 4, 7, -3);

    const double c30 = std::cos(std::numbers::pi / 6);
    // (1,2,3) itself, and under (-x, y+1/2, -z+1/2) at (1,-2,3): the conjugate of
    // F exp(i phi) shifted by 180 degrees
    EXPECT_NEAR(p.at(1, 2, 3).real(), c30, 1e-6);
    EXPECT_NEAR(p.at(1, 2, 3).imag(), 0.5, 1e-6);
    EXPECT_NEAR(p.at(1, -2, 3).real(), -c30, 1e-6);
    EXPECT_NEAR(p.at(1, -2, 3).imag(), 0.5, 1e-6);
    // (0,3,0): k = 3 and its conjugate at k = NY - 3; the screw axis turns the phase
    // of the equivalent (0,3,0) by 180 degrees, which the identity entry already holds
    EXPECT_NEAR(p.at(0, 3, 0).imag(), 2.0, 1e-6);
    EXPECT_NEAR(p.at(0, -3, 0).imag(), -2.0, 1e-6);
    // amplitude 0 is placed, a negative amplitude is not; the rest of the pass is zero
    EXPECT_EQ(p.at(1, 0, 1), std::complex<double>(0, 0));
    EXPECT_EQ(p.at(2, 1, 1), std::complex<double>(0, 0));
    EXPECT_EQ(p.at(-3, 1, 2), std::complex<double>(0, 0));

    EXPECT_EQ(reader.read(), 4);
    EXPECT_EQ(reader.rejected(), 1);
    EXPECT_EQ(reader.placed(), 2 + 1 + 1);
    EXPECT_NEAR(fftda.real(fft::fftda::SCALE), 1.0 + 1.0 + 2.0, 1e-6);
    EXPECT_FALSE(std::filesystem::exists("test.binfft"));  // the last pass deletes it
}

TEST(Rdhkl, PhasesOfAnySignAndTurnGiveTheirCosineAndSine) {
    const Group p1{{"X,Y,Z"}, 1, 1, 1};
    for (double phase : {0.0, 45.0, 89.99, 90.0, -135.0, 180.0, 270.5, 719.0, -400.25, 1234.5}) {
        Job job;
        const korx::Crystal crys = fft::testing::make_crystal(CELL, p1);
        fft::testing::write_binfft(job.ctx, {{1, 2, 3, 2.5, phase}}, fft::MAP_FOURIER_P1, {3, 3, 3});
        fft::Fftda fftda = fft::testing::grid({8, 8, 8}, {3, 3, 3});
        fft::CoefficientReader reader(crys, fft::MAP_FOURIER_P1);
        Placed p;
        reader.rdhkl(job.ctx, fftda, p.work, 8, 4, 7, -3);
        const double radians = static_cast<float>(phase) * std::numbers::pi / 180;
        EXPECT_NEAR(p.at(1, 2, 3).real(), 2.5 * std::cos(radians), 1e-6) << phase;
        EXPECT_NEAR(p.at(1, 2, 3).imag(), 2.5 * std::sin(radians), 1e-6) << phase;
    }
}

TEST(Rdhkl, EquivalentsBeyondTheLimitsAreDroppedAndCountedOnce) {
    Job job;
    const korx::Crystal crys = fft::testing::make_crystal(CELL, P21C);
    // l = 3 beyond MAXHKL(3) = 2; k = 4 reaches NY/2
    fft::testing::write_binfft(job.ctx, {{1, 1, 3, 1.0, 0.0}, {1, 4, 1, 1.0, 0.0}, {-1, 1, 1, -3.0, 0.0}, {1, 1, 1, 1.0, 0.0}},
                               fft::MAP_FOURIER, {3, 3, 2});
    fft::Fftda fftda = fft::testing::grid({8, 8, 8}, {3, 3, 2});
    fft::CoefficientReader reader(crys, fft::MAP_FOURIER);
    std::vector<float> work(2 * 8 * 3 * 7);
    for (int r = -3; r <= 3; r += 2) {  // four passes of up to two planes
        reader.rdhkl(job.ctx, fftda, work, 8, 3, std::min(2, 3 - r + 1), r);
    }
    EXPECT_EQ(reader.passes(), 4);
    EXPECT_EQ(reader.read(), 4);
    EXPECT_EQ(reader.rejected(), 1);
    EXPECT_EQ(reader.placed(), 2);
    EXPECT_EQ(reader.dropped(1), 0);
    EXPECT_EQ(reader.dropped(2), 2);
    EXPECT_EQ(reader.dropped(3), 2);
}

}  // namespace
