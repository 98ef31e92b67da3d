// The centre of symmetry of model atoms and the origin moved to it.
#include <gtest/gtest.h>

#include "../../korx/tests/temp_dir.hpp"
#include "../../korx/tests/text_files.hpp"
#include "kelmor/local_centre.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/runctl.hpp"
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

// An atom whose own image sum lies 1.5 from 2C (half a cell away once reduced) is no
// partner: the pair (0.3) and (-0.45) has its centre midway, at -0.075.
TEST(FindCentre, DifferencesAreReducedBeforeTheTolerance) {
    const std::vector<Image> images{{{0.3, 0.0, 0.0}, 6}, {{-0.45, 0.0, 0.0}, 6}};
    korx::Vec3 c{};
    ASSERT_TRUE(find_centre(images, TOL, c));
    EXPECT_NEAR(c[0], -0.075, 1e-12);
    EXPECT_NEAR(c[1], 0.0, 1e-12);
    EXPECT_NEAR(c[2], 0.0, 1e-12);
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

// The model search: ATOMS read, images by the operators, the centre found or not.
class Loccen : public ::testing::Test {
protected:
    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx{platform};
    Kelmor s;
    void SetUp() override { ctx.systb.set(korx::CCODE, "TEST"); }
    void atoms(const std::vector<korx::Vec3>& xs) {
        std::vector<std::string> lines{"ATOMS  TEST   test model"};
        for (std::size_t i = 0; i < xs.size(); ++i) {
            lines.push_back(korx::fmt::line("('ATOM  ',A6,3F9.5)", {"C" + std::to_string(i + 1), xs[i][0], xs[i][1], xs[i][2]}));
        }
        lines.emplace_back("END");
        korx::testing::write_lines("test.atoms", lines);
    }
    void crystal(const korx::Crystal& c) {
        s.crys = c;
        s.t.c(cw::CENTRIC) = c.a.icent();
    }
};

TEST_F(Loccen, CentreOfAPairOfAtomsInP1) {
    crystal(korx::testing::make_crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1));
    atoms({{0.2, 0.3, 0.4}, {0.0, 0.1, 0.2}, {0.15, 0.15, 0.35}, {0.05, 0.25, 0.25}});
    korx::Vec3 c{};
    ASSERT_TRUE(loccen(ctx, s, c));
    EXPECT_NEAR(c[0], 0.1, 1e-6);
    EXPECT_NEAR(c[1], 0.2, 1e-6);
    EXPECT_NEAR(c[2], 0.3, 1e-6);
}

TEST_F(Loccen, NoSearchWhenCentrosymmetricOrAlreadyKnown) {
    crystal(testing::p1bar());
    korx::Vec3 c{};
    EXPECT_FALSE(loccen(ctx, s, c));   // no ATOMS file needed
    crystal(korx::testing::make_crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1));
    s.t.c(cw::SYMBOL_MODE) = 1;
    EXPECT_FALSE(loccen(ctx, s, c));
}

TEST_F(Loccen, MissingAtomsFileStops) {
    crystal(korx::testing::make_crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1));
    try {
        korx::Vec3 c{};
        loccen(ctx, s, c);
        ADD_FAILURE() << "no stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, "No ATOMS file found");
        EXPECT_EQ(e.routine, "LOCCEN");
    }
}

TEST_F(Loccen, TooManyImagesNoSearch) {
    // 101 atoms x 4 operators = 404 images.
    crystal(testing::p212121());
    std::vector<korx::Vec3> xs;
    for (int i = 0; i < 101; ++i) xs.push_back({0.001 * i, 0.1, 0.2});
    atoms(xs);
    korx::Vec3 c{};
    EXPECT_FALSE(loccen(ctx, s, c));
}

}  // namespace
}  // namespace kelmor
