// The combination with the difference structure, the tangent refinement of a known
// structure and the BINDIF items.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "../../korx/tests/temp_dir.hpp"
#include "kelmor/local_centre.hpp"
#include "kelmor/starting_set.hpp"
#include "kelmor/tangent.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/reflections.hpp"
#include "table_fixture.hpp"

namespace kelmor {
namespace {

TEST(TangentWeight, EqualToE000RGivesAbout058) {
    EXPECT_NEAR(tangent_weight(1.7, 1.7), 0.58, 0.005);
}

// A small model: the shift from the old phase is at most max(80 - 10 W, 47) degrees.
TEST(LimitedPhase, ShiftLimitedByTheOldWeight) {
    struct Case {
        int ipho, ph;
        double wold;
        int expected;
    };
    for (const Case c : {Case{0, 100, 0.5, 75}, Case{0, 100, 3.3, 47}, Case{0, 100, 6.0, 47}, Case{0, 30, 0.5, 30},
                         Case{10, 270, 0.5, 295}, Case{350, 60, 0.0, 60}}) {
        EXPECT_EQ(limited_phase(c.ipho, c.ph, c.wold), c.expected) << c.ipho << ' ' << c.ph << ' ' << c.wold;
    }
}

// Marks of the final listing: a shift beyond 89 degrees keeps the unreliable mark.
TEST(ResultMark, ShiftAndReliability) {
    struct Case {
        int field5;
        double ws;
        int phase, p1;
        const char* expected;
    };
    for (const Case c : {Case{-5, 0.5, 180, 0, "C "}, Case{180, 1.0, 10, 0, ". "}, Case{180, 0.5, 10, 0, "R "},
                         Case{180, 1.0, 90, 0, "* "}, Case{180, 0.5, 270, 0, "*R"}, Case{180, 0.5, 89, 0, "R "}}) {
        EXPECT_EQ(result_mark(c.field5, c.ws, c.phase, c.p1), c.expected) << c.phase << ' ' << c.ws;
    }
}

// epw: the tangent phase PH against P1 (and P1 + 180); expected values by hand.
TEST(Epw, CombinationWithTheDifferenceStructure) {
    struct Case {
        const char* what;
        Epwco in;
        int ph;
        double e;
    };
    const std::vector<Case> cases{
        // Restricted, tangent phase inside the range but weaker than W1: P1 kept.
        {"restricted inside", {100, 120, 30, 1, 1.0, 0.5, 1.0, 2.0, 1.0, 1.0}, 100, 1.0},
        // Restricted, outside the range, strong: the range limit, E = sqrt(E1 E2).
        {"restricted outside", {100, 200, 30, 1, 0.5, 0.0, 1.0, 4.0, 1.0, 50.0}, 130, 2.0},
        // Special reflection, confident tangent phase opposite to P1: P1 + 180 and E2.
        {"special flip", {10, 200, 180, 2, 0.5, 0.0, 1.0, 3.0, 1.0, 50.0}, 190, 3.0},
        // Special, weak: stays at P1.
        {"special weak", {10, 200, 180, 2, 0.9, 0.0, 1.0, 3.0, 1.0, 0.5}, 10, 1.0},
        // General: shift 100 scaled by WT/W1 = 0.5 to 50; E from cos 50 (E2 - E1).
        {"general scaled", {0, 100, 180, 1, 0.5, 0.25, 1.0, 2.0, 1.0, 1.0}, 50, 1.128880},
    };
    for (const Case& c : cases) {
        Kelmor s;
        s.t.r(cw::E000R) = 1.0;
        s.epw = c.in;
        epw(s);
        EXPECT_EQ(s.epw.ph, c.ph) << c.what;
        EXPECT_NEAR(s.epw.e, c.e, 1e-5) << c.what;
    }
}

// A triclinic centrosymmetric structure of eight equal atoms: E(h) by the direct sum,
// the signs of the difference structure right for four in five reflections with a
// modest weight; the tangent cycles must bring the strong signs to the truth.
class TangentRefinement : public ::testing::Test {
protected:
    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx{platform};
    Kelmor s;
    std::map<double, int> true_phase;   // by reflection code
    int wrong_at_start = 0;

    void SetUp() override {
        ctx.systb.set(korx::CCODE, "TEST");
        s.crys = testing::p1bar();
        testing::layout(s, {6, 6, 6});
        testing::run_words(s, 2);
        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<korx::Vec3> atoms(8);
        for (auto& x : atoms) x = {u(rng), u(rng), u(rng)};
        for (int h = 0; h <= 6; ++h) {
            for (int k = -6; k <= 6; ++k) {
                for (int l = -6; l <= 6; ++l) {
                    if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                    double e = 0.0;
                    for (const auto& x : atoms) e += 2.0 * std::cos(2.0 * M_PI * (h * x[0] + k * x[1] + l * x[2]));
                    e /= 4.0;  // sqrt(16 atoms in the cell)
                    if (std::abs(e) < 0.9) continue;
                    const int phase = e > 0 ? 0 : 180;
                    const bool right = u(rng) < 0.8;
                    if (!right) ++wrong_at_start;
                    testing::add(s, {{h, k, l}, std::abs(e), std::abs(e), right ? phase : 180 - phase, 0.6, 2});
                    true_phase[korx::hklc1({double(h), double(k), double(l)}).value()] = phase;
                }
            }
        }
    }
};

TEST_F(TangentRefinement, RecoversTheSignsOfTheStrongReflections) {
    qzop(ctx, s);
    ASSERT_LE(s.t.c(cw::SYMBOL_MODE), 1) << "the numeric starting set must fix the origin here";
    qztan(ctx, s);
    korx::BinaryFile f;
    std::array<float, BINDIF_NIT> item{};
    korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, f);
    ASSERT_EQ(f.nit, BINDIF_NIT);
    int n = 0, strong = 0, strong_right = 0, right = 0;
    for (;;) {
        korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
        if (f.ipos < 0) break;
        ++n;
        ASSERT_TRUE(true_phase.count(item[0]));
        const int truth = true_phase[item[0]];
        const bool ok = std::abs(std::remainder(item[2] - truth, 360.0)) < 30.0;
        right += ok;
        if (item[1] >= 1.5) {
            ++strong;
            strong_right += ok;
        }
        EXPECT_GE(item[3], 0.0f);
        EXPECT_LE(item[3], 1.0f);
    }
    EXPECT_EQ(n, static_cast<int>(true_phase.size()));
    ASSERT_GT(strong, 20);
    const double start_right = 1.0 - static_cast<double>(wrong_at_start) / n;
    EXPECT_GE(static_cast<double>(strong_right) / strong, 0.9);
    EXPECT_GT(static_cast<double>(right) / n, start_right);
}

// BINDIF items in table order: the code of the record's index, E, phase and weight as
// the records hold them, after a local centre has been moved back.
TEST(Bindif, ItemsRoundTripWithTheOriginMovedBack) {
    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx(platform);
    ctx.systb.set(korx::CCODE, "TEST");
    Kelmor s;
    s.crys = testing::p212121();
    testing::layout(s, {6, 6, 6});
    testing::run_words(s, 1);
    const std::vector<Index> hs{{1, 2, 3}, {2, 0, 1}, {0, 3, 4}};
    for (const Index& h : hs) testing::add(s, {h, 1.0, 1.0, 0, 0.9, 1});
    // The origin at (1/4, 0, 0) as the input moves it: the phases stand 90 h degrees
    // below those at the input origin.
    pseudo(s, {0.25, 0.0, 0.0});
    qzop(ctx, s);
    s.t.c(cw::ORIGIN_SHIFT) = 1;
    s.t.r(cw::LOCCEN) = 0.25;
    for (int r = 1; r <= 3; ++r) s.t.set_field(s.t.offset_of(r), fld::PHASE, 10 * r);
    qztan(ctx, s);
    korx::BinaryFile f;
    std::array<float, BINDIF_NIT> item{};
    korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, f);
    for (int r = 1; r <= 3; ++r) {
        korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
        ASSERT_GE(f.ipos, 0);
        const Index& h = hs[std::size_t(r - 1)];
        EXPECT_EQ(item[0], korx::hklc1({double(h[0]), double(h[1]), double(h[2])}).value());
        EXPECT_NEAR(item[1], 1.0, 0.011);
        EXPECT_NEAR(std::remainder(item[2] - (10 * r + 90 * h[0]), 360.0), 0.0, 1e-4) << r;
        EXPECT_NEAR(item[3], 0.9, 0.011);
    }
    korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
    EXPECT_LT(f.ipos, 0);
    // The symmetry translations are back at the input origin.
    EXPECT_NEAR(s.crys.a.tra(1, 2), 0.5, 1e-12);
    EXPECT_NEAR(s.crys.a.tra(1, 3), 0.0, 1e-12);
}

// In the local-centre mode the result is A = E cos(phase), B = 2 E sin(phase): a phase
// of 90 doubles E and stays 90, a phase of 0 keeps both.
TEST(Bindif, LocalCentreModeDoublesTheSineComponent) {
    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx(platform);
    ctx.systb.set(korx::CCODE, "TEST");
    Kelmor s;
    s.crys = testing::p212121();
    testing::layout(s, {6, 6, 6});
    testing::run_words(s, 1);
    testing::add(s, {{1, 2, 3}, 1.0, 1.0, 0, 0.9, 1});
    testing::add(s, {{0, 3, 4}, 1.0, 1.0, 0, 0.9, 1});
    qzop(ctx, s);
    s.t.c(cw::SYMBOL_MODE) = 1;
    s.t.set_field(s.t.offset_of(1), fld::PHASE, 90);
    s.t.set_field(s.t.offset_of(2), fld::PHASE, 0);
    qztan(ctx, s);
    korx::BinaryFile f;
    std::array<float, BINDIF_NIT> item{};
    korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, f);
    korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
    EXPECT_NEAR(item[1], 2.0, 1e-3);
    EXPECT_NEAR(item[2], 90.0, 0.01);
    korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
    EXPECT_NEAR(item[1], 1.0, 1e-6);
    EXPECT_NEAR(item[2], 0.0, 1e-6);
}

}  // namespace
}  // namespace kelmor
