// Symmetry of positions: coincidence modulo the cell, reduced differences, images,
// special positions and site multiplicities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"

namespace korx {
namespace {

using testing::make_crystal;

const Crystal& cube10() {
    static const Crystal c = make_crystal({10, 10, 10, 90, 90, 90}, {"x,y,z"}, 1);
    return c;
}

void expect_near(const Vec3& a, const Vec3& b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

TEST(PositionSymmetry, CoincidenceAcrossTheCellEdge) {
    const Vec3 x1{0.01, 0, 0};
    EXPECT_EQ(iselfd(cube10(), x1, {0.99, 0, 0}, 0.25), 1);  // 0.2 Angstrom apart
    EXPECT_EQ(iselfd(cube10(), x1, {0.99, 0, 0}, 0.15), 0);
    EXPECT_EQ(iselfd(cube10(), x1, {3.99, -2, 1}, 0.25), 1);  // whole cells away
    Vec3 x2{0.99, 0, 0};
    EXPECT_EQ(iselfx(cube10(), x1, x2, 0.25), 1);
    expect_near(x2, {-0.01, 0, 0});
    Vec3 far{0.5, 0, 0};
    EXPECT_EQ(iselfx(cube10(), x1, far, 0.25), 0);
    expect_near(far, {0.5, 0, 0});  // left alone
}

TEST(PositionSymmetry, CoincidenceUsesTheMetricOfAnObliqueCell) {
    // Along a + c in a cell with beta = 120 degrees: |a + c| = 10 Angstrom.
    const Crystal mono = make_crystal({10, 10, 10, 90, 120, 90}, {"x,y,z"}, 1);
    const Difference d = distsq(mono, {0, 0, 0}, {0.1, 0, 0.1}, 5.0);
    EXPECT_NEAR(d.dsq, 1.0, 1e-9);
    EXPECT_EQ(iselfd(mono, {0, 0, 0}, {0.1, 0, 0.1}, 1.01), 1);
    EXPECT_EQ(iselfd(mono, {0, 0, 0}, {0.1, 0, 0.1}, 0.99), 0);
}

TEST(PositionSymmetry, LimitsFollowACellChangedInMemory) {
    // A program that works in another cell for a while (and restores the block from
    // CRYSDA afterwards) gets axis limits and metric of the cell in the block.
    Crystal c = make_crystal({10, 10, 10, 90, 90, 90}, {"x,y,z"}, 1);
    const Vec3 x1{0.0, 0.0, 0.0}, x2{0.05, 0.0, 0.0};
    EXPECT_EQ(iselfd(c, x1, x2, 0.3), 0);  // 0.5 Angstrom apart
    const Crystal small = make_crystal({5, 5, 5, 90, 90, 90}, {"x,y,z"}, 1);
    for (int w : {crysa::RCELL, crysa::RCELL + 1, crysa::RCELL + 2}) c.a.real(w) = small.a.real(w);
    c.a.set_matrix(crysa::RRMAT, small.a.matrix(crysa::RRMAT));
    EXPECT_EQ(iselfd(c, x1, x2, 0.3), 1);  // 0.25 Angstrom apart
    EXPECT_NEAR(distsq(c, x1, x2, 0.3).dsq, 0.0625, 1e-12);
}

TEST(PositionSymmetry, DistsqWithinAndBeyondTheLimit) {
    struct Case { Vec3 x2; double dlim; double dsq; Vec3 d; };
    const Case cases[] = {
        {{0.5, 0, 0}, 6.0, 25.0, {-0.5, 0, 0}},         // half a cell, measured as half the axis
        {{0.5, 0, 0}, 1.0, DISTSQ_FAR, {-0.5, 0, 0}},   // beyond 1 Angstrom
        {{1.8, 0.1, -0.9}, 2.5, 6.0, {-0.2, 0.1, 0.1}}, // reduced to the nearest image
    };
    for (const Case& c : cases) {
        const Difference d = distsq(cube10(), {0, 0, 0}, c.x2, c.dlim);
        EXPECT_NEAR(d.dsq, c.dsq, 1e-9);
        expect_near(d.d, c.d, 1e-12);
    }
}

TEST(PositionSymmetry, ImagesUnderOperatorsAndLatticeVectors) {
    const Crystal c = make_crystal({5, 6, 7, 90, 100, 90}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2, 4);
    const Vec3 x{0.1, 0.2, 0.3};
    expect_near(symop1(c, 1, x), x);
    expect_near(symop1(c, 2, x), {-0.1, 0.7, 0.2});
    expect_near(symop2(c, 1, 2, x), {0.6, 0.7, 0.3});
    expect_near(symop2(c, 0, 2, x), {0.4, 0.3, -0.3});
}

class SpecialPositions : public ::testing::Test {
protected:
    SpecialPositions() : ctx(platform) {}
    testing::TempDir dir;
    FakePlatform platform;
    Context ctx;
};

TEST_F(SpecialPositions, LockinDrawsPointsToTheirSpecialPosition) {
    const Crystal p2 = make_crystal({10, 10, 10, 90, 90, 90}, {"x,y,z", "-x,y,-z"}, 1);
    const Crystal p1bar = make_crystal({10, 10, 10, 90, 90, 90}, {"x,y,z"}, 2);
    struct Case { const Crystal* crys; Vec3 x; int npos; Vec3 xc; double dist; };
    const Case cases[] = {
        {&p2, {0.001, 0.3, 0.0}, 2, {0.0, 0.3, 0.0}, 0.01},   // 0.01 Angstrom from the twofold axis
        {&p2, {0.2, 0.3, 0.4}, 1, {0.2, 0.3, 0.4}, 0.0},      // general position
        {&p1bar, {0.001, 0.001, 0.0}, 2, {0, 0, 0}, std::sqrt(2.0) * 0.01},
        {&p1bar, {0.0, 0.0, 0.0}, 1, {0, 0, 0}, 0.0},         // the inverse coincides within 1e-4
        {&p1bar, {1.001, 0.5, 0.0}, 2, {1.0, 0.5, 0.0}, 0.01}, // the inverse shifted next to x
    };
    for (const Case& c : cases) {
        const SpecialPosition s = lockin(ctx, *c.crys, c.x, 0.1);
        EXPECT_EQ(s.npos, c.npos);
        expect_near(s.xc, c.xc, 1e-9);
        EXPECT_NEAR(s.dist, c.dist, 1e-9);
    }
}

TEST_F(SpecialPositions, LockinStopsWhenTheImagesAreTooMany) {
    const Crystal cubic = make_crystal(
        {10, 10, 10, 90, 90, 90},
        {"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z", "z,x,y", "z,-x,-y", "-z,-x,y", "-z,x,-y", "y,z,x", "-y,z,-x",
         "y,-z,-x", "-y,-z,x"},
        2, 6);
    try {
        lockin(ctx, cubic, {0.1, 0.2, 0.3}, 100.0);
        FAIL() << "no error stop";
    } catch (const ErrorStop& e) {
        EXPECT_EQ(e.code, 150);
        EXPECT_EQ(e.routine, "LOCKIN");
        EXPECT_EQ(e.text, "Program symm. error?");
    }
}

TEST(SiteMultiplicity, TwofoldAxisHalvesTheOccupancy) {
    // P 2/c (IMULT 4): the twofold axis at x = 0, z = 1/4.
    const Crystal p2c = make_crystal({8, 9, 10, 90, 95, 90}, {"x,y,z", "-x,y,-z+1/2"}, 2);
    std::vector<Atom> atoms(3);
    atoms[0].set_position({0.0, 0.3, 0.25});   // on the twofold axis
    atoms[1].set_position({0.0, 0.0, 0.0});    // on a centre of symmetry
    atoms[2].set_position({0.1, 0.2, 0.3});    // general
    for (Atom& a : atoms) a.word(atw::OCC) = 1.0;
    EXPECT_EQ(atomoc(0, p2c, atoms), (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(atoms[0].word(atw::OCC), 1.0);  // mode 0 counts only
    atomoc(1, p2c, atoms);
    EXPECT_EQ(atoms[0].word(atw::OCC), 0.5);
    EXPECT_EQ(atoms[2].word(atw::OCC), 1.0);
    atoms[0].word(atw::OCC) = 0.50002;
    atomoc(2, p2c, atoms);
    EXPECT_EQ(atoms[0].word(atw::OCC), 1.0);  // snapped to exactly 1
    EXPECT_EQ(atoms[1].word(atw::OCC), 1.0);
}

TEST(SiteMultiplicity, WyckoffPositionsOfThreeGroups) {
    // Count = IMULT / Wyckoff multiplicity = order of the site symmetry (International
    // Tables, Vol. A): C 2/c; P 63/m m c; F d -3 m in origin choice 2.
    const Crystal c2c = make_crystal({9, 8, 10, 90, 110, 90}, {"x,y,z", "-x,y,-z+1/2"}, 2, 4);
    const Crystal p63 = make_crystal({5, 5, 8, 90, 90, 120},
                                     {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "-x,-y,z+1/2", "y,-x+y,z+1/2", "x-y,x,z+1/2",
                                      "y,x,-z", "x-y,-y,-z", "-x,-x+y,-z", "-y,-x,-z+1/2", "-x+y,y,-z+1/2",
                                      "x,x-y,-z+1/2"},
                                     2);
    const Crystal fd3m = make_crystal(
        {10, 10, 10, 90, 90, 90},
        {"x,y,z", "-x+3/4,-y+1/4,z+1/2", "-x+1/4,y+1/2,-z+3/4", "x+1/2,-y+3/4,-z+1/4", "z,x,y", "z+1/2,-x+3/4,-y+1/4",
         "-z+3/4,-x+1/4,y+1/2", "-z+1/4,x+1/2,-y+3/4", "y,z,x", "-y+1/4,z+1/2,-x+3/4", "y+1/2,-z+3/4,-x+1/4",
         "-y+3/4,-z+1/4,x+1/2", "y+3/4,x+1/4,-z+1/2", "-y,-x,-z", "y+1/4,-x+1/2,z+3/4", "-y+1/2,x+3/4,z+1/4",
         "x+3/4,z+1/4,-y+1/2", "-x+1/2,z+3/4,y+1/4", "-x,-z,-y", "x+1/4,-z+1/2,y+3/4", "z+3/4,y+1/4,-x+1/2",
         "z+1/4,-y+1/2,x+3/4", "-z+1/2,y+3/4,x+1/4", "-z,-y,-x"},
        2, 6);
    struct Case { const char* site; const Crystal* crys; Vec3 x; int count; };
    const Case cases[] = {
        {"C 2/c 4e", &c2c, {0, 0.3, 0.25}, 2},          {"C 2/c 4c", &c2c, {0.25, 0.25, 0}, 2},
        {"C 2/c 8f", &c2c, {0.1, 0.2, 0.3}, 1},         {"P 63/m m c 2a", &p63, {0, 0, 0}, 12},
        {"P 63/m m c 2c", &p63, {1.0 / 3, 2.0 / 3, 0.25}, 12}, {"P 63/m m c 6h", &p63, {0.2, 0.4, 0.25}, 4},
        {"P 63/m m c 12k", &p63, {0.2, 0.4, 0.1}, 2},   {"F d -3 m 8a", &fd3m, {0.125, 0.125, 0.125}, 24},
        {"F d -3 m 16c", &fd3m, {0, 0, 0}, 12},         {"F d -3 m 32e", &fd3m, {0.3, 0.3, 0.3}, 6},
        {"F d -3 m 48f", &fd3m, {0.3, 0.125, 0.125}, 4}, {"F d -3 m 96g", &fd3m, {0.3, 0.3, 0.1}, 2},
        {"F d -3 m 192i", &fd3m, {0.3, 0.2, 0.1}, 1},
    };
    for (const Case& c : cases) {
        std::vector<Atom> one(1);
        one[0].set_position(c.x);
        one[0].word(atw::OCC) = 1.0;
        EXPECT_EQ(atomoc(1, *c.crys, one).at(0), c.count) << c.site;
        EXPECT_NEAR(one[0].word(atw::OCC), 1.0 / c.count, 1e-15) << c.site;
    }
}

// The centres c of the other hand: c - R c - 2 t on the lattice for every operator,
// solved by hand per group. P 21 21 21: 2 cx, 2 cy, 2 cz whole, eight points. I 41: the
// twofold (-x+1/2, -y+1/2, z+1/2) makes 2 cx and 2 cy whole, the fourfold screw
// (-y, x+1/2, z+1/4) needs cx + cy and cy - cx a half: (0, 1/2, z) and (1/2, 0, z) for
// every z of the grid, 48. F d d 2: the d glides (x+1/4, -y+1/4, z+1/4) and (-x+1/4,
// y+1/4, z+1/4) need cx and cy in 1/4, 3/4, any z: 96, first (1/4, 1/4, 0). I -4 2 d:
// the twofold (-x, -y, z) makes 2 cx and 2 cy whole, (-x+1/2, y, -z+3/4) makes 2 cz - 3/2
// whole, and then the -4 (y, -x, -z) needs the body centring: cx + cy a half, four points
// (0, 1/2, 1/4), (0, 1/2, 3/4), (1/2, 0, 1/4), (1/2, 0, 3/4). P 41 and P 31: the screw
// leaves 2 t = 1/2 or 2/3 along c, none; P 21/c: centrosymmetric, none.
TEST(HandCentres, CentresOfTheInversionThatKeepsTheGroup) {
    struct Case {
        const char* name;
        std::vector<std::string> ops;
        int icent, ilatt;
        std::size_t count;
        Vec3 first;
        Vec3 not_one;  // a point that is no centre
    };
    const std::vector<Case> cases{
        {"P 21 21 21", {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1, 1, 8, {0, 0, 0}, {0.25, 0, 0}},
        {"I 41", {"x,y,z", "-x+1/2,-y+1/2,z+1/2", "-y,x+1/2,z+1/4", "y+1/2,-x,z+3/4"}, 1, 5, 48, {0, 0.5, 0}, {0, 0, 0}},
        {"F d d 2", {"x,y,z", "-x,-y,z", "x+1/4,-y+1/4,z+1/4", "-x+1/4,y+1/4,z+1/4"}, 1, 6, 96, {0.25, 0.25, 0}, {0, 0, 0}},
        {"I -4 2 d",
         {"x,y,z", "-x,-y,z", "y,-x,-z", "-y,x,-z", "-x+1/2,y,-z+3/4", "x+1/2,-y,-z+3/4", "-y+1/2,-x,z+3/4",
          "y+1/2,x,z+3/4"},
         1, 5, 4, {0, 0.5, 0.25}, {0, 0, 0}},
        {"P 41", {"x,y,z", "-x,-y,z+1/2", "-y,x,z+1/4", "y,-x,z+3/4"}, 1, 1, 0, {}, {0, 0, 0}},
        {"P 31", {"x,y,z", "-y,x-y,z+1/3", "-x+y,-x,z+2/3"}, 1, 1, 0, {}, {0, 0, 0}},
        {"P 21/c", {"x,y,z", "-x,y+1/2,-z+1/2"}, 2, 1, 0, {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Crystal crys = make_crystal({10, 11, 12, 90, 90, 90}, c.ops, c.icent, c.ilatt);
        const std::vector<Vec3> centres = hand_centres(crys);
        ASSERT_EQ(centres.size(), c.count);
        if (c.count > 0) expect_near(centres.front(), c.first);
        for (const Vec3& x : centres) {
            EXPECT_FALSE(std::abs(x[0] - c.not_one[0]) < 1e-9 && std::abs(x[1] - c.not_one[1]) < 1e-9 &&
                         std::abs(x[2] - c.not_one[2]) < 1e-9);
        }
    }
}

}  // namespace
}  // namespace korx
