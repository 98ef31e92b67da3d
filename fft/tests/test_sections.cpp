// Section ring, peak sort, crystal metric and operator images.
#include <gtest/gtest.h>

#include <random>

#include "fft/mapfile.hpp"
#include "fft/sections.hpp"
#include "fixtures.hpp"

namespace {

using fft::testing::Group;
using fft::testing::Job;

// Writes a map of four sections with three lines each and reads it back with one rdsect call per
// section. Each section is padded from 4 x 3 to 6 x 5 values, so that points at the cell edge find
// their neighbours at plain offsets.
TEST(Rdsect, PadsEachSectionAndWrapsTheRingAfterThreeSections) {
    Job job;
    korx::Context& ctx = job.ctx;
    const int nx = 4;
    const int nz = 3;
    korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
    // value 100 y + 10 z + x
    for (int y = 0; y < 4; ++y) {
        for (int z = 0; z < nz; ++z) {
            fft::MapLine line{y, z + 1, {}};
            for (int x = 0; x < nx; ++x) {
                line.values.push_back(static_cast<std::int16_t>(100 * y + 10 * z + x));
            }
            fft::write_map_line(ctx, fft::UNIT_MAP, line);
        }
    }
    ctx.units.rewind(fft::UNIT_MAP);
    const int nxp2 = nx + 2;
    const int nxz3 = 3 * nxp2 * (nz + 2);
    std::vector<std::int16_t> ring(static_cast<std::size_t>(nxz3), -1);
    int mx = 7 * nxz3;  // any value at or beyond the ring starts it again
    std::vector<int> ends;
    for (int section = 0; section < 4; ++section) {
        // Taken before the call, since rdsect moves mx to the end of the section it has just
        // stored.
        const int start = mx >= nxz3 ? 0 : mx;
        fft::rdsect(ctx, ring, mx, nxp2, nz, nxz3, fft::UNIT_MAP);
        ends.push_back(mx);
        for (int n = 0; n < nz + 2; ++n) {
            for (int m = 0; m < nxp2; ++m) {
                EXPECT_EQ(ring[static_cast<std::size_t>(start + n * nxp2 + m)], 100 * section + 10 * (n % nz) + m % nx)
                    << section << " " << n << " " << m;
            }
        }
    }
    // A padded section takes 30 of the 90 values. The fourth call finds mx = 90, the length of the
    // ring, and overwrites the first section.
    EXPECT_EQ(ends, (std::vector<int>{30, 60, 90, 30}));
}

// Equal keys must keep their input order, as the third case pins down with two records of height
// 3.
TEST(Sort, DescendingByTheKeyWord) {
    using Records = std::vector<fft::PeakRecord>;
    struct Case {
        Records in;
        Records out;
    };
    const std::vector<Case> cases{
        {{{1, 0, 0, 5}}, {{1, 0, 0, 5}}},
        {{{1, 0, 0, 1}, {2, 0, 0, 2}}, {{2, 0, 0, 2}, {1, 0, 0, 1}}},
        {{{1, 0, 0, 3}, {2, 0, 0, 3}}, {{1, 0, 0, 3}, {2, 0, 0, 3}}},
        {{{1, 0, 0, -1}, {2, 0, 0, 4}, {3, 0, 0, 0}, {4, 0, 0, 9}, {5, 0, 0, 2}},
         {{4, 0, 0, 9}, {2, 0, 0, 4}, {5, 0, 0, 2}, {3, 0, 0, 0}, {1, 0, 0, -1}}},
    };
    for (const Case& c : cases) {
        Records v = c.in;
        fft::sort(v, static_cast<int>(v.size()), fft::PEAK_HEIGHT);
        EXPECT_EQ(v, c.out);
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> height(0, 1000);
    for (int n : {3, 17, 100, 993}) {
        Records v(static_cast<std::size_t>(n));
        // Word 0 gets its own random value, so a sort that moved the heights without the rest of
        // their records would fail the comparison.
        for (auto& r : v) {
            r = {height(rng), 0, 0, height(rng)};
        }
        Records expected = v;
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a[3] > b[3]; });
        fft::sort(v, n, fft::PEAK_HEIGHT);
        EXPECT_EQ(v, expected) << n;
    }
}

TEST(Quad2, SquaredLengthInTheCellMetric) {
    // The cell edges turn fractions into lengths: 0.1 along a = 10 has length 1.
    const korx::Crystal crys = fft::testing::make_crystal({10, 8, 6, 90, 120, 90}, Group{{"X,Y,Z"}});
    EXPECT_NEAR(fft::quad2(crys, {0.1, 0, 0}, {0.1, 0, 0}), 1.0, 1e-12);
    // a and c at 120 degrees: |0.1 a + 0.1 c|^2 = 1 + 0.36 + 2 (1)(0.6) cos 120
    EXPECT_NEAR(fft::quad2(crys, {0.1, 0, 0.1}, {0.1, 0, 0.1}), 1.36 - 0.6, 1e-12);
}

TEST(Oper1, OperatorsThenLatticeVectorsThenInversion) {
    const Group c2c{{"X,Y,Z", "-X,Y,1/2-Z"}, 2, 4, 2};
    const korx::Crystal crys = fft::testing::make_crystal({10, 8, 6, 90, 100, 90}, c2c);
    ASSERT_EQ(crys.a.imult(), 8);
    const korx::Vec3 x{0.1, 0.2, 0.3};
    struct Case {
        int k;
        korx::Vec3 image;
    };
    // The operators count fastest, so k = 4 is operator 2 plus the vector (1/2, 1/2, 0): -0.1 +
    // 0.5, 0.2 + 0.5, 0.5 - 0.3. For k = 7 the point is inverted first and the vector added
    // afterwards, which gives 0.4, 0.3, -0.3. Images are not brought back into the cell.
    const std::vector<Case> cases{
        {1, {0.1, 0.2, 0.3}},   {2, {-0.1, 0.2, 0.2}},   {3, {0.6, 0.7, 0.3}},    {4, {0.4, 0.7, 0.2}},
        {5, {-0.1, -0.2, -0.3}}, {6, {0.1, -0.2, -0.2}}, {7, {0.4, 0.3, -0.3}}, {8, {0.6, 0.3, -0.2}},
    };
    for (const Case& c : cases) {
        const korx::Vec3 y = fft::oper1(crys, c.k, x);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(y[i], c.image[i], 1e-12) << "operator " << c.k << " component " << i;
        }
    }
}

}  // namespace
