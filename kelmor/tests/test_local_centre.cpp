// The centre of symmetry of model atoms and the origin moved to it.
#include <gtest/gtest.h>

#include "kelmor/local_centre.hpp"
#include "table_fixture.hpp"

namespace kelmor {
namespace {

const korx::Vec3 TOL{0.02, 0.02, 0.02};  // 0.2 Angstrom along axes of 10 Angstrom

TEST(FindCentre, OneAtomIsItsOwnCentre) {
    korx::Vec3 c{};
    ASSERT_TRUE(find_centre({{{0.1, 0.2, 0.3}, 6}}, TOL, c));
    EXPECT_NEAR(c[0], 0.1, 1e-12);
    EXPECT_NEAR(c[1], 0.2, 1e-12);
    EXPECT_NEAR(c[2], 0.3, 1e-12);
}

// Pairs about (0.1, 0.1, 0.1), one of them meeting only across the cell edge (2C minus
// the two coordinates is 0.99 along a).
TEST(FindCentre, PairsAcrossTheCellEdgeAndNeighbouringElements) {
    struct Case {
        int z2;
        bool found;
    };
    for (const Case c : {Case{6, true}, Case{8, true}, Case{16, false}}) {
        const std::vector<Image> images{{{0.3, 0.25, 0.05}, 6}, {{-0.1, -0.05, 0.15}, c.z2},
                                        {{-0.39, 0.1, 0.3}, 7}, {{-0.4, 0.1, -0.1}, 7}};
        korx::Vec3 centre{};
        EXPECT_EQ(find_centre(images, TOL, centre), c.found) << c.z2;
        if (c.found) {
            for (double x : centre) EXPECT_NEAR(x, 0.1, 0.006);
        }
    }
}

TEST(FindCentre, NoCentreInAChiralArrangement) {
    const std::vector<Image> images{{{0.0, 0.0, 0.0}, 6}, {{0.2, 0.0, 0.0}, 6}, {{0.0, 0.3, 0.0}, 6},
                                    {{0.0, 0.0, 0.4}, 6}};
    korx::Vec3 c{};
    EXPECT_FALSE(find_centre(images, TOL, c));
}

TEST(Orshif, PhasesMovedToTheNewOriginAndBack) {
    const korx::Vec3 h{1, 2, -1}, c{0.25, 0.1, 0.0};   // h.C = 0.45: 162 degrees
    double p1 = 100.0, p2 = 280.0, ph = 0.0;
    orshif(h, c, p1, p2, ph, 1);
    EXPECT_NEAR(p1, 298.0, 1e-9);
    EXPECT_NEAR(p2, 118.0, 1e-9);
    const korx::Vec3 back{-0.25, -0.1, 0.0};
    double u1 = 0.0, u2 = 0.0;
    orshif(h, back, u1, u2, p1, 2);
    EXPECT_NEAR(p1, 100.0, 1e-9);
}

TEST(Pseudo, TranslationsFollowTheOriginAndReturn) {
    Kelmor s;
    s.crys = testing::p212121();
    const korx::Vec3 c{0.1, 0.2, 0.3};
    pseudo(s, c);
    // -x+1/2, -y, z+1/2: T + R C - C = (0.5 - 0.2, -0.4, 0.5).
    EXPECT_NEAR(s.crys.a.tra(1, 2), 0.3, 1e-12);
    EXPECT_NEAR(s.crys.a.tra(2, 2), -0.4, 1e-12);
    EXPECT_NEAR(s.crys.a.tra(3, 2), 0.5, 1e-12);
    pseudo(s, {-0.1, -0.2, -0.3});
    EXPECT_NEAR(s.crys.a.tra(1, 2), 0.5, 1e-12);
    EXPECT_NEAR(s.crys.a.tra(2, 2), 0.0, 1e-12);
}

}  // namespace
}  // namespace kelmor
