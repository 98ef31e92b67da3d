// Two-dimensional refinement of scale, BP and BR: cells filled from a known scale and
// known B values are refined back to them; tables too poor to separate the B values,
// small cells, and the bounds that the model's scattering fraction sets.
#include <gtest/gtest.h>

#include <cmath>

#include "qzmain/refine2d.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;

// The true values behind the synthetic cells.
struct Truth {
    double scale = 0.8;
    double bp = 2.5;
    double br = 3.0;
};

constexpr double BPINP = 2.0;
constexpr double BRINP = 2.0;

class Refine2dTest : public MergeFixture {
protected:
    Refine2dTest() {
        fc.real(fa::STLMAX) = 0.55;
        fc.real(fa::SCALE) = 1.0;
        fc.real(fa::PSQ) = 0.0;
        wils.real(wils::BPINP) = BPINP;
        wils.real(wils::BRINP) = BRINP;
        wils.real(wils::EPMIN) = 0.0;
        wils.real(wils::EPMAX) = 3.0;
        ctx.systa(korx::KEYWIL) = KEYWIL_REFINE;
    }

    // <s**2> by s column: pairs of columns share it, so the 4 x 4 table is exact too.
    static double mean_s2(int i) { return 0.02 + 0.05 * ((i - 1) / 2); }
    // The known part grows with the Ep row, the unknown part falls.
    static double mean_fc(int j) { return 0.15 * j; }
    static double mean_f2r(int j) { return 1.2 - 0.15 * j; }

    // Mean Fobs**2/T of a cell: (model) / SCALE**2 with a small fixed ripple.
    static double mean_fo(const Truth& t, int i, int j) {
        const double x = 2.0 * mean_s2(i);
        const double model = mean_fc(j) * std::exp(-(t.bp - BPINP) * x) + mean_f2r(j) * std::exp(-(t.br - BRINP) * x);
        return model / (t.scale * t.scale) * (1.0 + 0.002 * std::sin(1.7 * i + 2.3 * j));
    }

    void set_cell(int i, int j, int n, double fo) {
        wils(wils::cell(wils::CELL_N, i, j)) = n;
        wils(wils::cell(wils::CELL_NUN, i, j)) = 0;
        wils.real(wils::cell(wils::CELL_FO, i, j)) = n * fo;
        wils.real(wils::cell(wils::CELL_FC, i, j)) = n * mean_fc(j);
        wils.real(wils::cell(wils::CELL_F2R, i, j)) = n * mean_f2r(j);
        wils.real(wils::cell(wils::CELL_S2, i, j)) = n * mean_s2(i);
    }

    // Every cell with n reflections, or only the Ep rows given.
    void fill(const Truth& t, int n, const std::vector<int>& rows = {1, 2, 3, 4, 5, 6, 7}) {
        for (int j : rows) {
            for (int i = 1; i <= 7; ++i) set_cell(i, j, n, mean_fo(t, i, j));
        }
    }

    void expect_values(const Truth& t, double tolerance) {
        EXPECT_NEAR(fc.real(fa::SCALE), t.scale, tolerance * t.scale);
        EXPECT_NEAR(fc.real(fa::BP), t.bp, tolerance * 10.0);
        EXPECT_NEAR(fc.real(fa::BR), t.br, tolerance * 10.0);
    }

    Wil2dTable table;
};

TEST_F(Refine2dTest, RecoversKnownScaleAndBValuesInBothTableSizes) {
    struct Case {
        int nref;
        int nrf;
    };
    for (const Case c : {Case{1000, 7}, Case{300, 4}}) {
        const Truth t;
        fc.real(fa::SCALE) = 1.0;
        fc.real(fa::BP) = fc.real(fa::BR) = 2.0;
        fill(t, 40);
        EXPECT_EQ(wil2dc(ctx, fc, wils, 1, c.nref, table), WIL2D_ACCEPTED) << c.nref;
        EXPECT_EQ(table.nrf, c.nrf);
        expect_values(t, 0.01);
    }
    EXPECT_TRUE(contains(file("test.lis2"), " Series has converged after"));
}

TEST_F(Refine2dTest, TwoNeighbouringEpRowsCannotSeparateTheBValues) {
    const Truth t;
    fill(t, 40, {3, 4});
    fc.real(fa::BP) = 1.5;
    EXPECT_EQ(wil2di(ctx, fc, wils, 1, 1000), WIL2D_REJECTED);
    EXPECT_DOUBLE_EQ(fc.real(fa::BP), 1.5);
    EXPECT_DOUBLE_EQ(fc.real(fa::SCALE), 1.0);
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " is impossible for this problem: use old parameters."));
    EXPECT_TRUE(contains(lis2, " .... not acceptable (see LIS2). Use old parameters:"));
}

TEST_F(Refine2dTest, TwoRowsApartAreEnough) {
    const Truth t{0.9, 2.3, 2.8};
    fill(t, 40, {1, 3});
    EXPECT_EQ(wil2dc(ctx, fc, wils, 2, 1000, table), WIL2D_ACCEPTED);
    expect_values(t, 0.01);
}

// A first fit that moves BP by 2.5 or more is refused; the second attempt leaves out the
// two highest s and Ep indices and stands.
TEST_F(Refine2dTest, LargeBpChangeRetriesOnTheSmallerTable) {
    const Truth t{0.8, 5.0, 2.5};
    fill(t, 40);
    EXPECT_EQ(wil2dc(ctx, fc, wils, 1, 1000, table), WIL2D_ACCEPTED);
    EXPECT_EQ(table.nrf, 5);
    expect_values(t, 0.01);
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " A large change of BP, too large."));
    EXPECT_TRUE(contains(lis2, " Try again; skip high order refl."));
}

// A cell of ten reflections takes no part, one of eleven does.
TEST_F(Refine2dTest, SmallCellsTakeNoPart) {
    const Truth t;
    fill(t, 40);
    set_cell(2, 6, 10, 50.0);
    EXPECT_EQ(wil2dc(ctx, fc, wils, 1, 1000, table), WIL2D_ACCEPTED);
    expect_values(t, 0.01);
    fc.real(fa::SCALE) = 1.0;
    set_cell(2, 6, 11, 50.0);
    wil2dc(ctx, fc, wils, 1, 1000, table);
    EXPECT_GT(std::abs(fc.real(fa::SCALE) - t.scale), 0.02);
}

// PSQ 0.8: BMAXD 0.2, BDMAX 0.3. The refined BP 0.5 above BPINP is cut to BPINP + 0.2
// and SCALE follows from the cells at the B values now held.
TEST_F(Refine2dTest, BoundsOfALargeModelMoveBpAndTheScale) {
    const Truth t{0.8, 2.5, 2.1};
    fill(t, 40);
    fc.real(fa::PSQ) = 0.8;
    EXPECT_EQ(wil2di(ctx, fc, wils, 1, 1000), WIL2D_ACCEPTED);
    EXPECT_NEAR(fc.real(fa::BP), 2.2, 1e-9);
    EXPECT_NEAR(fc.real(fa::BR), 2.1, 0.01);
    EXPECT_NEAR(wils.real(wils::BPMAX), 2.2, 1e-12);
    EXPECT_NEAR(wils.real(wils::BRMIN), 1.8, 1e-12);
    double model = 0.0, observed = 0.0;
    for (int j = 1; j <= 7; ++j) {
        for (int i = 1; i <= 7; ++i) {
            const double x = 2.0 * mean_s2(i);
            model += mean_fc(j) * std::exp(-0.2 * x) + mean_f2r(j) * std::exp(-(fc.real(fa::BR) - BRINP) * x);
            observed += mean_fo(t, i, j);
        }
    }
    EXPECT_NEAR(fc.real(fa::SCALE), std::sqrt(model / observed), 1e-9);
    EXPECT_TRUE(contains(file("test.lis1"), " Resetting of scale and temperature factors required, new values are:"));
}

// Mode 3 (both B values fixed): they return to their input values; the refined scale
// stands while they differ by at most BDMAX.
TEST_F(Refine2dTest, FixedBValuesReturnToTheirInput) {
    const Truth t{0.8, 2.4, 2.2};
    fill(t, 40);
    ctx.systa(korx::KEYWIL) = KEYWIL_FIX_BOTH;
    EXPECT_EQ(wil2di(ctx, fc, wils, 1, 1000), WIL2D_ACCEPTED);
    EXPECT_DOUBLE_EQ(fc.real(fa::BP), BPINP);
    EXPECT_DOUBLE_EQ(fc.real(fa::BR), BRINP);
    EXPECT_NEAR(fc.real(fa::SCALE), t.scale, 0.01);
    EXPECT_FALSE(contains(file("test.lis1"), " Resetting of scale"));
}

// Mode 0 with BP and BR far apart: clamped to 1.5 and 2.5 they still differ by more
// than BDMAX 0.75 (PSQ 0.5), so the difference is cut to BDMAX about their mean weighted
// by the known part's share of the intensity, c = 250 / 1000: BM = 2.25.
TEST_F(Refine2dTest, DifferenceOfBValuesCutAboutTheirWeightedMean) {
    const Truth t{0.8, 1.0, 3.0};
    fill(t, 40);
    fc.real(fa::PSQ) = 0.5;
    wils.real(wils::SUMFPW) = 250.0;
    EXPECT_EQ(wil2di(ctx, fc, wils, 1, 1000), WIL2D_ACCEPTED);
    EXPECT_NEAR(fc.real(fa::BP), 2.25 - 0.75 * 0.75, 1e-9);
    EXPECT_NEAR(fc.real(fa::BR), 2.25 + 0.25 * 0.75, 1e-9);
}

}  // namespace
}  // namespace qzmain::testing
