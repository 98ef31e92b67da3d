// Half-map flag and grid of the Fourier program for a table of space groups and cells.
#include <gtest/gtest.h>

#include <cmath>

#include "../../korx/tests/crystal_fixture.hpp"
#include "../../korx/tests/fake_platform.hpp"
#include "four/vero.hpp"
#include "korx/context.hpp"

namespace {

using korx::testing::make_crystal;

// All cases share one cell, 10 x 11 x 12 with right angles even for the trigonal groups, so an
// expected flag can depend only on operators, centring and map type.
struct HalfCase {
    const char* group;
    std::vector<std::string> ops;
    int icent;
    int ilatt;
    int imap;
    int ihalf;
};

TEST(HalfMap, FlagForSpaceGroupsAndMapTypes) {
    // The P 21 21 21 operators come twice: map type 3 expects 1, map type 1 expects 0, while the
    // body-centred row still expects 1 with map type 1.
    const std::vector<HalfCase> cases{
        {"P 1 21 1", {"x,y,z", "-x,y+1/2,-z"}, 1, 1, 3, 1},
        {"P 1 2 1", {"x,y,z", "-x,y,-z"}, 1, 1, 3, 0},
        {"P 1 m 1", {"x,y,z", "x,-y,z"}, 1, 1, 4, -1},
        {"P 21 21 21", {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1, 1, 3, 1},
        {"P 3", {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}, 1, 1, 3, 0},
        {"P 31", {"x,y,z", "-y,x-y,z+1/3", "-x+y,-x,z+2/3"}, 1, 1, 3, 0},
        {"P 3 m 1", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "-y,-x,z", "-x+y,y,z", "x,x-y,z"}, 1, 1, 3, 0},
        {"P -6", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "x,y,-z", "-y,x-y,-z", "-x+y,-x,-z"}, 1, 1, 3, 0},
        {"C 2", {"x,y,z", "-x,y,-z"}, 1, 4, 3, 1},
        {"I 2 2 2 in P1", {"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z"}, 1, 5, 1, 1},
        {"P 21 21 21 in P1", {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1, 1, 1, 0},
    };
    for (const HalfCase& c : cases) {
        const korx::Crystal crys = make_crystal({10, 11, 12, 90, 90, 90}, c.ops, c.icent, c.ilatt);
        EXPECT_EQ(four::half_map(crys, c.imap), c.ihalf) << c.group;
    }
}

struct GridCase {
    korx::Cell cell;
    float spacing;
    // Every expected count is a multiple of its modulus: from 41 points, modulus 1 accepts 45, but
    // modulus 2 has to go on to 48.
    std::array<int, 3> modulus;
    std::array<int, 3> n;
};

TEST(Grid, SmoothLengthsWithinTheLimitsOfThePeakSearch) {
    // Hitting a limit coarsens the other axes too: in the second row 10 / 0.25 = 40 points become
    // 36 although only NX is too long, and in the third 120, 40, 120 become 96, 32, 96.
    const std::vector<GridCase> cases{
        {{10.3, 10.3, 10.3, 90, 90, 90}, 0.25F, {1, 1, 2}, {45, 45, 48}},   // 41 -> 45; 41 -> 42 .. 48
        {{70, 10, 10, 90, 90, 90}, 0.25F, {1, 1, 2}, {240, 36, 36}},       // NX of 288 shrinks
        {{30, 10, 30, 90, 90, 90}, 0.25F, {1, 1, 2}, {96, 32, 96}},         // too many points per section
        {{0.3, 5, 5, 90, 90, 90}, 0.25F, {1, 2, 2}, {2, 20, 20}},          // a grid of 1 is never taken
        {{12, 12, 12, 90, 90, 90}, 0.25F, {3, 4, 6}, {48, 48, 48}},
    };
    for (const GridCase& c : cases) {
        FakePlatform platform;
        korx::Context ctx(platform);
        // The identity is the only operator, because the divisibility rules come from the table
        // and not from the symmetry.
        const korx::Crystal crys = make_crystal(c.cell, {"x,y,z"}, 1);
        EXPECT_EQ(four::choose_grid(ctx, crys, c.spacing, c.modulus, four::SECTION_BUDGET), c.n) << c.cell[0];
    }
}

TEST(Grid, AutomaticSpacingFollowsTheIndexLimits) {
    struct Case {
        double edge;
        std::array<int, 3> maxhkl;
        int imap;
        float spacing;
    };
    // With a/4h, 10 / (4 x 20) = 0.125 falls back to 0.25. The Patterson row has 20 / (4 x 40) =
    // 0.125 as well, but expects 0.3 times the cube root of 2, about 0.378.
    const std::vector<Case> cases{
        {10, {20, 20, 20}, 3, 0.25F},           // a/4h below 0.25
        {10, {9, 9, 9}, 3, 0.26F},              // 0.278: one step of 0.01
        {10, {5, 5, 5}, 3, 0.45F},              // 0.5 - 0.05
        {20, {40, 40, 40}, 2, 0.3F * 1.25992105F},  // Patterson of 8000 cubic Angstrom
    };
    for (const Case& c : cases) {
        FakePlatform platform;
        korx::Context ctx(platform);
        const korx::Crystal crys = make_crystal({c.edge, c.edge, c.edge, 90, 90, 90}, {"x,y,z"}, 1);
        // The spacing is computed in floating point, so it is compared within a tolerance, unlike
        // the integer grids above.
        EXPECT_NEAR(four::grid_spacing(ctx, crys, c.maxhkl, c.imap), c.spacing,
                    1e-5)
            << c.maxhkl[0];
    }
}

}  // namespace
