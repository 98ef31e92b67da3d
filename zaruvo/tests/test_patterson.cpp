// The Patterson map of the orientation search: the box and its `ilmax` limit, the
// placement of the file's sections, the lowering of the twofold axis and mirror plane
// in P 21/c, and the 8-point and 4-point read-outs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "context_fixture.hpp"
#include "zaruvo/patterson.hpp"
#include "zaruvo_fixture.hpp"

namespace zaruvo::testing {
namespace {

// FMAP of map type 2 with the value f(x, y, z) at grid point (x, y, z).
void write_map(int nx, int ny, int nz, const std::function<int(int, int, int)>& f) {
    FakePlatform platform;
    korx::Context c(platform);
    c.units.open_named(17, "monos.fmap", korx::Form::Unformatted, true);
    fft::MapTitle title;
    title.itle[fft::TITLE_SCALE_WORD - 1] = 1.0F;
    title.imap = 2;
    fft::write_map_title(c, 17, title);
    fft::write_map_grid(c, 17, {nx, nz, ny, ny});
    for (int y = 0; y < ny; ++y) {
        std::vector<std::int16_t> s(static_cast<std::size_t>(nx) * nz);
        for (int zz = 0; zz < nz; ++zz)
            for (int x = 0; x < nx; ++x) s[static_cast<std::size_t>(zz * nx + x)] = static_cast<std::int16_t>(f(x, y, zz));
        fft::write_map_section(c, 17, y, s, nx, nz);
    }
    c.units.close(17, korx::CloseKey::Keep);
}

korx::Crystal p1bar() {
    korx::Crystal c = korx::testing::make_crystal({10.0, 11.0, 12.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 2);
    c.a(korx::crysa::ILAUE) = 1;
    return c;
}

// Stored value of a map value (99 (0.2 v + 25)), worked by hand for integers v.
int stored(int v) { return static_cast<int>(std::lround(99.0 * (0.2 * v + 25.0))); }

class Map : public ZaruvoRoutine {
protected:
    void load(const korx::Crystal& c, int code) {
        z->crys = c;
        ctx.systa(sw::PATSYM) = code;
        ordek(ctx, *z);
    }
    int cell(int ix, int iy, int iz) const {
        return z->map.store.cells[static_cast<std::size_t>(z->map.layout.element(ix, iy, iz))];
    }
};

TEST(MapBox, IlmaxShrinksUntilTheBoxFits) {
    // 200 points per edge under code 1: (ilmax + 1)(2 ilmax + 1)**2 points.
    EXPECT_EQ(box_points({200, 200, 200}, 1, 49), 50 * 99 * 99);
    EXPECT_EQ(box_points({200, 200, 200}, 1, 36), 197173);
    EXPECT_GT(box_points({200, 200, 200}, 1, 37), STORE_POINTS);
    // P 21/c (code 2): z alone has the negative range
    EXPECT_EQ(box_points({30, 40, 50}, 2, 49), 16 * 21 * 51);
    EXPECT_EQ(box_points({30, 40, 50}, 3, 49), 16 * 21 * 26);
    EXPECT_EQ(box_points({30, 40, 50}, 4, 49), 16 * 41 * 26);
}

TEST_F(Map, SectionsOfA120PointAxisUnderCode1) {
    // y = 0..49 at 0..49, y = 71..119 at -49..-1, y = 50..70 not stored (ilmax 49).
    write_map(4, 120, 4, [](int, int y, int) { return y; });
    load(p1bar(), 1);
    EXPECT_EQ(z->map.layout.high[1], 49);
    EXPECT_EQ(cell(1, 0, 0), stored(0));
    EXPECT_EQ(cell(1, 49, 0), stored(49));
    EXPECT_EQ(cell(1, -49, 0), stored(71));
    EXPECT_EQ(cell(1, -1, 0), stored(119));
    // the longest vector: ilmax / N of the cut axis times b = 49/120 x 11 A
    EXPECT_NEAR(z->map.longest, 49.0 / 120.0 * 11.0, 1e-9);
    EXPECT_TRUE(mentions(listing(SLOT_LIS2), " DEK-storage limitations: max vector length:  4.49"));
}

TEST_F(Map, TwofoldAxisAndMirrorOfP21c) {
    // A constant map: the origin is halved on the axis x = 0, z = 0 and again on the
    // section y = 0 (a quarter); the axis at y = 1 is halved and the section y = 1
    // lowered by 0.75; the line x = 1, z = 1 by 0.85; points off the faces keep their value.
    write_map(20, 20, 20, [](int, int, int) { return 100; });
    load(p21c(), 2);
    const int s = stored(100);
    auto r = [](double v) { return static_cast<int>(std::lround(v)); };
    EXPECT_EQ(cell(0, 0, 0), r(r(s * 0.5) * 0.5));
    EXPECT_EQ(cell(0, 1, 0), r(r(s * 0.5) * 0.75));
    EXPECT_EQ(cell(0, 5, 0), r(s * 0.5));
    EXPECT_EQ(cell(0, 5, -1), r(s * 0.75));
    EXPECT_EQ(cell(1, 5, 1), r(s * 0.85));
    EXPECT_EQ(cell(1, 5, -1), r(s * 0.85));
    EXPECT_EQ(cell(4, 0, 4), r(s * 0.5));
    EXPECT_EQ(cell(4, 5, 4), s);
}

TEST_F(Map, EightPointMaximumReadsTheCellAroundTheVector) {
    // Values rising with the signed z index: the maximum of the 8 points is the value of
    // the upper z of the cell. t = 2.3 reads z = 2 and 3; t = -2.3 reads -3 and -2.
    write_map(20, 20, 20, [](int, int, int zz) { return 10 * (zz <= 10 ? zz : zz - 20); });
    load(p1bar(), 1);
    z->map.set_mode(READOUT_BOX_MAX);
    const double up[3] = {0.1, 0.1, 2.3 / 20};
    EXPECT_DOUBLE_EQ(rdout(z->map, up), stored(30) / 99.0);
    const double down[3] = {0.1, 0.1, -2.3 / 20};
    EXPECT_DOUBLE_EQ(rdout(z->map, down), stored(-20) / 99.0);
    // a vector with x < 0 is inverted first: (-0.1, -0.1, +2.3) reads at z = -2.3
    const double inverted[3] = {-0.1, -0.1, 2.3 / 20};
    EXPECT_DOUBLE_EQ(rdout(z->map, inverted), stored(-20) / 99.0);
}

TEST_F(Map, FourPointReadoutOnAGridPoint) {
    // On a grid point the value is that point's unless the mean of it and its three
    // neighbours along +x, +y, +z is larger.
    write_map(20, 20, 20, [](int x, int y, int zz) { return (x == 5 && y == 5 && zz == 5) ? 200 : (x == 4 && y == 4 && zz == 5 ? 0 : 100); });
    load(p1bar(), 1);
    z->map.set_mode(READOUT_FOUR);
    const double peak[3] = {0.25, 0.25, 0.25};
    EXPECT_NEAR(rdout(z->map, peak), stored(200) / 99.0, 1e-9);
    const double hole[3] = {0.2, 0.2, 0.25};   // the point (4, 4, 5) holds 0, its neighbours 100
    EXPECT_NEAR(rdout(z->map, hole), (stored(0) + 3 * stored(100)) / 4.0 / 99.0, 1e-9);
}

TEST_F(Map, MissingFileAndWrongMapType) {
    z->crys = p1bar();
    ctx.systa(sw::PATSYM) = 1;
    korx::ErrorStop s = stop_of([&] { ordek(ctx, *z); });
    EXPECT_EQ(s.text, "Patterson file (FMAP) not found.");
    EXPECT_EQ(s.routine, "PATIN");
    FakePlatform platform2;
    korx::Context c(platform2);
    c.units.open_named(17, "monos.fmap", korx::Form::Unformatted, true);
    fft::MapTitle title;
    title.imap = 1;
    fft::write_map_title(c, 17, title);
    c.units.close(17, korx::CloseKey::Keep);
    s = stop_of([&] { ordek(ctx, *z); });
    EXPECT_EQ(s.text, "No Patteron function (error on file FMAP)");
}

TEST_F(Map, KeptExceptInP1) {
    write_map(8, 8, 8, [](int, int, int) { return 0; });
    load(p1bar(), 1);
    EXPECT_TRUE(std::filesystem::exists("monos.fmap"));
    korx::Crystal p1 = korx::testing::make_crystal({10.0, 11.0, 12.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1);
    p1.a(korx::crysa::ILAUE) = 1;
    load(p1, 1);
    EXPECT_FALSE(std::filesystem::exists("monos.fmap"));
}

}  // namespace
}  // namespace zaruvo::testing
