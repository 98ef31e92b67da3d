// The Patterson map store: fold, stored values, box layout of the loader and the
// read-outs. Expected values come from the folding rules worked by hand and from maps
// whose values are simple functions of the grid indices, so that interpolation can be
// checked against the function itself.
#include <gtest/gtest.h>

#include <cmath>

#include "blorm/map_store.hpp"
#include "blorm/tests/fixtures.hpp"
#include "korx/runctl.hpp"

namespace blorm {
namespace {

using testing::Job;

struct FoldCase {
    int code;
    korx::Vec3 in;
    korx::Vec3 out;
};

TEST(MapStore, FoldsVectorsIntoTheBoxOfEachCode) {
    const FoldCase cases[] = {
        {2, {-0.2, -0.3, 0.1}, {0.2, 0.3, -0.1}},    // 2/m unique b
        {-2, {0.1, -0.2, -0.3}, {0.9, 0.2, 0.3}},    // 2/m unique a: inverted, then x + 1
        {3, {-0.1, 0.2, -0.4}, {0.1, 0.2, 0.4}},     // mmm
        {4, {-0.1, 0.2, -0.3}, {0.1, -0.2, 0.3}},    // 2/m unique c
        {1, {-0.1, 0.2, -0.3}, {0.1, -0.2, 0.3}},    // -1
        {1, {0.0, -0.2, -0.3}, {0.0, -0.2, -0.3}},   // strict comparison: x = 0 stays
    };
    for (const FoldCase& c : cases) {
        korx::Vec3 v = c.in;
        symm(c.code, v);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(v[a], c.out[a], 1e-12) << "code " << c.code << " axis " << a;
    }
}

TEST(MapStore, ReductionBringsEachCoordinateIntoHalfCells) {
    const korx::Vec3 r = reduce_fold(1, {1.7, 0.5, -0.75});
    // 1.7 -> 0.7 -> -0.3; 0.5 -> -0.5; -0.75 -> 0.25; x < 0 inverts the whole vector.
    EXPECT_NEAR(r[0], 0.3, 1e-12);
    EXPECT_NEAR(r[1], 0.5, 1e-12);
    EXPECT_NEAR(r[2], -0.25, 1e-12);
}

TEST(MapStore, StoredValuesAreRoundedAndClamped) {
    EXPECT_EQ(stored_value(-200.0, 0.2), 0);        // -40 + 25 < 0
    EXPECT_EQ(stored_value(2000.0, 0.2), STORE_MAX);  // 400 + 25 > 305.6
    EXPECT_EQ(stored_value(0.0, 0.2), 2475);        // 99 x 25
    EXPECT_EQ(stored_value(2.5 / 99.0 / 0.2 * 1.0, 0.2), 2478);  // 99 x 25 + 2.5 rounds up
}

TEST(MapStore, LoaderStoresNegativeSectionsTwiceUnderCodeOne) {
    Job job;
    const korx::Crystal crys = testing::crystal({8, 10, 6, 90, 90, 90}, testing::PM1, 1);
    const korx::IVec3 n{8, 40, 6};
    testing::write_map(job.ctx, n, [](int x, int y, int z) { return 100.0 * y + 10.0 * z + x; });
    MapStore store;
    store.code = 1;
    LoadOptions opt;
    opt.scalor = 0.01;
    pattin(job.ctx, crys, opt, store);
    const Box& d = store.dekdat;
    EXPECT_EQ(d.low(1), -20);
    EXPECT_EQ(d.high(1), 20);
    EXPECT_EQ(d.low(2), -3);
    EXPECT_EQ(d.high(0), 4);
    auto expect = [&](int ix, int iy, int iz, int fy, int fz) {
        EXPECT_EQ(store.cell(d.address(ix, iy, iz)), stored_value(100.0 * fy + 10.0 * fz + ix, 0.01))
            << ix << " " << iy << " " << iz;
    };
    expect(1, 20, 0, 20, 0);
    expect(1, -20, 0, 20, 0);    // section 20 also at -20
    expect(2, -1, 1, 39, 1);     // section 39 at -1
    expect(2, -19, 2, 21, 2);    // section 21 at -19
    expect(3, 5, -3, 5, 3);      // line 3 (N/2 = highest) at 3 and -3
    expect(3, 5, 3, 5, 3);
    expect(0, -4, -2, 36, 4);    // line 4 at -2
    EXPECT_EQ(store.cell(1), store.cell(d.address(0, -20, -3)));
    EXPECT_TRUE(std::filesystem::exists("test.fmap"));
}

TEST(MapStore, LoaderRefusesAFourierMapAndAMissingFile) {
    Job job;
    const korx::Crystal crys = testing::crystal({8, 10, 6, 90, 90, 90}, testing::PM1, 1);
    MapStore store;
    try {
        pattin(job.ctx, crys, {}, store);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, "Patterson file (FMAP) not found.");
        EXPECT_EQ(e.code, -1);
    }
    testing::write_map(job.ctx, {4, 4, 4}, [](int, int, int) { return 0.0; }, 3);
    try {
        pattin(job.ctx, crys, {}, store);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, "No Patteron function (error on file FMAP)");
    }
}

TEST(MapStore, LoaderStopsWhenTheBoxDoesNotFitAndDeletesOnRequest) {
    Job job;
    const korx::Crystal crys = testing::crystal({8, 10, 6, 90, 90, 90}, testing::PM1, 1);
    testing::write_map(job.ctx, {8, 8, 8}, [](int, int, int) { return 1.0; });
    MapStore small(100);
    try {
        pattin(job.ctx, crys, {}, small);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, " PATTERSON TOO LARGE");
        EXPECT_EQ(e.code, 171);
    }
    MapStore store;
    LoadOptions opt;
    opt.delete_file = true;
    pattin(job.ctx, crys, opt, store);
    EXPECT_FALSE(std::filesystem::exists("test.fmap"));
}

// A map whose value is a sum of quadratics in the three grid coordinates: the
// three-point interpolation of each axis is exact for it. Written as 8 q with SCALOR
// 1/8, so that every stored value 99 (q + 25) is an integer.
double quadratic(double tx, double ty, double tz) { return 20.0 + tx * tx + ty * ty + 2.0 * tz * tz; }

MapStore quadratic_store(Job& job, int code) {
    const korx::Crystal crys = testing::crystal({8, 10, 6, 90, 90, 90}, testing::PM1, 1);
    const korx::IVec3 n{20, 20, 20};
    testing::write_map(job.ctx, n, [](int x, int y, int z) {
        auto c = [](int i) { return i > 10 ? i - 20 : i; };
        return 8.0 * quadratic(c(x), c(y), c(z));
    });
    MapStore store;
    store.code = code;
    LoadOptions opt;
    opt.scalor = 0.125;
    pattin(job.ctx, crys, opt, store);
    return store;
}

TEST(MapStore, InterpolationIsExactForAxisQuadratics) {
    Job job;
    MapStore store = quadratic_store(job, 1);
    store.mode = MODE_INTERPOLATE;
    // Stored values are 99 (v + 25), integers here, so the read-out is v + 25.
    const korx::Vec3 points[] = {{0.1, -0.25, 0.0}, {0.12, 0.31, -0.07}, {0.33, -0.04, 0.21}};
    for (const korx::Vec3& v : points) {
        const double expected = quadratic(20 * v[0], 20 * v[1], 20 * v[2]) + MAP_ZERO;
        EXPECT_NEAR(grdout(store, v), expected, 1e-9) << v[0] << " " << v[1] << " " << v[2];
    }
    // A grid point reads its stored value whatever the side.
    EXPECT_NEAR(grdout(store, {0.1, -0.25, 0.0}), store.at(2, -5, 0), 1e-12);
}

TEST(MapStore, BoxMaximumWidensNearAGridPlane) {
    Job job;
    const korx::Crystal crys = testing::crystal({8, 10, 6, 90, 90, 90}, testing::PM1, 1);
    // One high point at x index 3, y 4, z 4; all else low.
    testing::write_map(job.ctx, {20, 20, 20}, [](int x, int y, int z) { return x == 3 && y == 4 && z == 4 ? 200.0 : 0.0; });
    MapStore store;
    store.code = 1;
    LoadOptions opt;
    opt.scalor = 1.0;
    pattin(job.ctx, crys, opt, store);
    store.mode = MODE_BOX_MAX;
    // x at 4.03 grid steps: within 0.05 of plane 4, the range widens to 3..5.
    EXPECT_NEAR(grdout(store, {4.03 / 20, 4.5 / 20, 4.5 / 20}), 225.0, 1e-9);
    // x at 4.2 grid steps: range 4..5 misses the high point.
    EXPECT_NEAR(grdout(store, {4.2 / 20, 4.5 / 20, 4.5 / 20}), 25.0, 1e-9);
}

TEST(MapStore, TrilinearAndFourPointReadOutsOfALinearMap) {
    Job job;
    const korx::Crystal crys = testing::crystal({8, 10, 6, 90, 90, 90}, testing::PM1, 1);
    testing::write_map(job.ctx, {20, 20, 20}, [](int x, int y, int z) { return 10.0 + 2.0 * x + 3.0 * y + z; });
    MapStore store;
    store.code = 3;
    LoadOptions opt;
    opt.scalor = 1.0;
    pattin(job.ctx, crys, opt, store);
    const korx::Vec3 v{2.3 / 20, 4.6 / 20, 1.2 / 20};
    const double exact = 10.0 + 2.0 * 2.3 + 3.0 * 4.6 + 1.2 + MAP_ZERO;
    store.mode = 1;
    EXPECT_NEAR(grdout(store, v), exact, 1e-9);
    // Four points: nearest (2, 5, 1) = 55, others x 3: 57, y 4: 52, z 2: 56 (with the
    // zero level 25); FM 0.3, 0.4, 0.2 give 0.1 x 55 + 0.3 x 57 + 0.4 x 52 + 0.2 x 56
    // = 54.6, below the mean 55 of the four, which is the floor.
    store.mode = MODE_FOUR_POINT;
    EXPECT_NEAR(grdout(store, v), 55.0, 1e-9);
}

}  // namespace
}  // namespace blorm
