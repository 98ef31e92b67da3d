// The Patterson map of the check: FMAP loaded with SCALOR 0.2 into the store and read by
// trilinear interpolation through the fold of the Patterson symmetry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "blorm/map_store.hpp"
#include "fft/mapfile.hpp"
#include "selkan/selkan.hpp"
#include "selkan/tests/run_fixture.hpp"
#include "selkan/tests/selkan_fixture.hpp"

namespace selkan {
namespace {

using MapInput = testing::RoutineRun;

// A map whose value at grid point (x, y, z) is 3x + 5y + 7z on a 12 x 16 x 10 grid.
double value_at(int x, int y, int z) { return 3.0 * x + 5.0 * y + 7.0 * z; }

void write_map(korx::Context& ctx, int imap) {
    const int nx = 12, ny = 16, nz = 10;
    korx::filinq(ctx, 17, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    fft::MapTitle title;
    title.itle[fft::TITLE_SCALE_WORD - 1] = 1.0F;
    title.imap = imap;
    fft::write_map_title(ctx, 17, title);
    fft::write_map_grid(ctx, 17, {nx, nz, ny, ny});
    for (int y = 0; y < ny; ++y) {
        std::vector<std::int16_t> section(static_cast<std::size_t>(nx * nz));
        for (int z = 0; z < nz; ++z)
            for (int x = 0; x < nx; ++x) section[static_cast<std::size_t>(z * nx + x)] = static_cast<std::int16_t>(value_at(x, y, z));
        fft::write_map_section(ctx, 17, y, section, nx, nz);
    }
    korx::filclo(ctx, 17, korx::CloseKey::Keep);
}

// Stored value / 99 with the storing rule NINT(99 (v 0.2 + 25)).
double stored(double v) { return std::round(99.0 * (v * SCALOR + 25.0)) / 99.0; }

// P 21/c (code 2): a vector on a grid point reads the stored value there; (-x, -y, z)
// folds to (x, y, -z), which the map holds at (x, y, nz - z); FMAP is deleted.
TEST_F(MapInput, ReadsTheStoredValueAtGridPointsThroughTheFold) {
    write_map(ctx, 2);
    Selkan sk;
    sk.crys = testing::p21c_crystal();
    sk.patterson_code = selkan_patterson_code(2, 2);
    ASSERT_EQ(sk.patterson_code, 2);
    ASSERT_TRUE(tradek(ctx, sk));
    EXPECT_FALSE(std::filesystem::exists("test.fmap"));
    EXPECT_NEAR(rdfun(sk, {3.0 / 12, 4.0 / 16, 2.0 / 10}), stored(value_at(3, 4, 2)), 1e-9);
    EXPECT_NEAR(rdfun(sk, {-3.0 / 12, -4.0 / 16, 2.0 / 10}), stored(value_at(3, 4, 8)), 1e-9);
    // Halfway between two points along x the map is linear: the mean of the two stored values.
    EXPECT_NEAR(rdfun(sk, {3.5 / 12, 4.0 / 16, 2.0 / 10}), 0.5 * (stored(value_at(3, 4, 2)) + stored(value_at(4, 4, 2))),
                1e-9);
}

// Unique axis a is loaded with code 1 (only x >= 0 folded); a Fourier map is refused.
TEST_F(MapInput, UniqueAxisAAndWrongMapType) {
    EXPECT_EQ(selkan_patterson_code(2, 1), 1);
    EXPECT_EQ(selkan_patterson_code(2, 3), 4);
    EXPECT_EQ(selkan_patterson_code(14, 0), 3);
    write_map(ctx, 1);
    Selkan sk;
    sk.crys = testing::p21c_crystal();
    sk.patterson_code = 2;
    EXPECT_FALSE(tradek(ctx, sk));
    EXPECT_FALSE(std::filesystem::exists("test.fmap"));
}

}  // namespace
}  // namespace selkan
