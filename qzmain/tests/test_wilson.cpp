// Wilson statistics: scale and B from merged data of known scale and B, the ranges of
// the accumulation, and the plot's handling of small data sets, resets and fixed B.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/tests/merge_fixture.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;

class Wilson : public MergeFixture {
protected:
    // Every unique reflection of the loaded P -1 crystal with 0 < s <= smax.
    std::vector<korx::Hkl> unique_reflections(double smax, int top) {
        std::vector<korx::Hkl> out;
        for (int h = -top; h <= top; ++h) {
            for (int k = -top; k <= top; ++k) {
                for (int l = -top; l <= top; ++l) {
                    const korx::Hkl hkl{double(h), double(k), double(l)};
                    const double s = korx::hklstl(crys, hkl).stl;
                    if (s <= 0.0 || s > smax) continue;
                    if (sym.hklexs(crys, 1, hkl).value() != korx::hklc1(hkl).value()) continue;
                    out.push_back(hkl);
                }
            }
        }
        return out;
    }
    void write_fref(const std::vector<korx::Hkl>& hkls, const std::vector<double>& f) {
        std::vector<Obs> obs;
        for (std::size_t i = 0; i < hkls.size(); ++i) {
            obs.push_back({int(hkls[i][0]), int(hkls[i][1]), int(hkls[i][2]), f[i], 0.01 * f[i]});
        }
        auto lines = fref_lines(obs);
        lines.insert(lines.begin(), "FREF TEST");
        write_lines("test.fref", lines);
    }
    // WILS after an accumulation in the Wilson mode: counts and the means a range
    // should show (mean Fobs**2/T = 4 exp(-2 (B - 2) x) for B 3.5 around x).
    void fill_range(int k, int n, double x, double slope = -3.0) {
        wils(wils::NOBS + k - 1) = n;
        wils.real(wils::SUMFO + k - 1) = n * 4.0 * std::exp(slope * x);
        wils.real(wils::SUMFC + k - 1) = n * 1.0;
        wils.real(wils::SUMS2 + k - 1) = n * x;
    }
    void start_block(int mode) {
        wils(wils::MODE) = mode;
        wils.real(wils::BPINP) = 2.0;
        wils.real(wils::BRINP) = 2.0;
    }
};

TEST_F(Wilson, IdealIntensitiesGiveTheScaleAndB) {
    // F**2 = 4 x (sum over the cell of f**2) x exp(-2 B s**2): scale 0.5, B 3.5.
    load_triclinic({9.5, 10.5, 11.5, 80.0, 95.0, 100.0}, {korx::testing::type_c(40.0), korx::testing::type_o(10.0)});
    const auto hkls = unique_reflections(0.6, 14);
    ASSERT_GT(hkls.size(), 400u);
    std::vector<double> f;
    for (const auto& h : hkls) {
        const double s = korx::hklstl(crys, h).stl;
        f.push_back(2.0 * std::sqrt(sum_nf2(s)) * std::exp(-3.5 * s * s));
    }
    write_fref(hkls, f);
    run_merge();
    EXPECT_NEAR(fc.real(fa::SCALE), 0.5, 0.005);
    EXPECT_NEAR(fc.real(fa::BP), 3.5, 0.05);
    EXPECT_NEAR(fc.real(fa::BR), 3.5, 0.05);
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " Scale and overall temperature factor: Scale =  0.50"));
    EXPECT_FALSE(contains(lis2, " Refl:"));  // nothing is extinct in P -1
}

TEST_F(Wilson, RandomStructureGivesScaleAndBWithinTheScatterOfTheStatistics) {
    // 30 carbon atoms in general positions of P -1 (60 in the cell), B 3.0, scale 0.5.
    load_triclinic({12.0, 13.0, 14.0, 85.0, 95.0, 105.0}, {korx::testing::type_c(60.0)});
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<SiteAtom> atoms;
    for (int i = 0; i < 30; ++i) atoms.push_back({{u(rng), u(rng), u(rng)}, 1});
    const auto hkls = unique_reflections(0.6, 17);
    std::vector<double> f;
    for (const auto& h : hkls) f.push_back(structure_amplitude(atoms, h, 3.0) / 0.5);
    write_fref(hkls, f);
    run_merge();
    EXPECT_NEAR(fc.real(fa::SCALE), 0.5, 0.05);
    EXPECT_NEAR(fc.real(fa::BP), 3.0, 0.5);
}

TEST_F(Wilson, RangesAreTenthsOfStlmaxSquaredAndTheLastTwo) {
    load_monoclinic();
    fc.real(fa::STLMAX) = 0.5;
    std::vector<korx::Atom> dummy(1);
    dummy[0].iz = 1;
    std::vector<int> itype(1, 0);
    korx::fcalci(ctx, 1, crys, fc, tables, dummy, itype);
    struct Case {
        double fraction;  // of STLMAX**2
        int range;
    };
    const Case cases[] = {{0.95, 9}, {0.85, 9}, {0.75, 8}, {0.05, 1}, {0.15, 2}};
    for (const Case& c : cases) {
        const double s2 = c.fraction * 0.25;
        for (int i = 0; i < 3; ++i) fc.real(fa::HE + i) = i == 0 ? 1.0 : 1.0 + i;
        fc.real(fa::BINFO_ITEM + 1) = 10.0;
        fc.real(fa::BINFO_ITEM + 2) = 0.1;
        fc.real(fa::STL) = std::sqrt(s2);
        fc.real(fa::STL2) = s2;
        const int before = wils(wils::NOBS + c.range - 1);
        wilsim(crys, fc, tables, sym, wils);
        EXPECT_EQ(wils(wils::NOBS + c.range - 1), before + 1) << c.fraction;
    }
}

TEST_F(Wilson, SmallDataSetsUseFourRangesAndDropThinOnes) {
    // 300 reflections: ranges 1+2, 3+4, 5+6, 7+8+9 hold 15, 16, 100 and 169; NNOW/20 = 15.
    start_block(WILS_MODE_WILSON);
    fill_range(1, 15, 0.02, 0.0);  // off the line: must not be used
    fill_range(3, 16, 0.06);
    fill_range(5, 100, 0.10);
    fill_range(8, 169, 0.14);
    EXPECT_EQ(wilpar(ctx, fc, wils), 0);
    EXPECT_EQ(wils(wils::NOBS), 16);
    EXPECT_EQ(wils(wils::NOBS + 1), 100);
    EXPECT_EQ(wils(wils::NOBS + 2), 169);
    EXPECT_EQ(wils(wils::NOBS + 3), 0);
    EXPECT_NEAR(fc.real(fa::SCALE), 0.5, 1e-9);
    EXPECT_NEAR(fc.real(fa::BP), 3.5, 1e-9);
}

TEST_F(Wilson, PlotOutcomes) {
    struct Case {
        const char* name;
        int mode;
        std::vector<std::array<double, 3>> ranges;  // range, count, mean s**2
        double slope;
        int iwilp;
        double scale, bp, br;
    };
    const double reset_scale = 0.5 * std::exp(-0.32);  // from the four ranges with BP reset to 3
    const Case cases[] = {
        {"one range left", WILS_MODE_WILSON, {{1, 290, 0.02}, {7, 10, 0.14}}, -3.0, 1, 1.0, 2.0, 2.0},
        {"negative B resets", WILS_MODE_WILSON, {{1, 100, 0.02}, {3, 100, 0.06}, {5, 100, 0.10}, {7, 100, 0.14}}, 6.0, 0,
         reset_scale, 3.0, 3.0},
        {"both B fixed", KEYWIL_FIX_BOTH, {{1, 100, 0.02}, {3, 100, 0.06}, {5, 100, 0.10}, {7, 100, 0.14}}, -1.0, 0, 0.5,
         2.0, 2.0},
        {"BP fixed", KEYWIL_FIX_BP, {{1, 100, 0.02}, {3, 100, 0.06}, {5, 100, 0.10}, {7, 100, 0.14}}, -1.0, 0, 0.5, 2.0,
         2.5},
    };
    for (const Case& c : cases) {
        wils = Wils{};
        fc.real(fa::SCALE) = 1.0;
        fc.real(fa::BP) = 2.0;
        fc.real(fa::BR) = 2.0;
        start_block(c.mode);
        for (const auto& r : c.ranges) fill_range(int(r[0]), int(r[1]), r[2], c.slope);
        EXPECT_EQ(wilpar(ctx, fc, wils), c.iwilp) << c.name;
        EXPECT_NEAR(fc.real(fa::SCALE), c.scale, 1e-9) << c.name;
        EXPECT_NEAR(fc.real(fa::BP), c.bp, 1e-9) << c.name;
        EXPECT_NEAR(fc.real(fa::BR), c.br, 1e-9) << c.name;
    }
    const auto lis1 = file("test.lis1");
    EXPECT_TRUE(contains(lis1, " WILSON-PARTHASARATHY plot not possible, number of ranges:   1"));
    EXPECT_TRUE(contains(lis1, " Resetting of temperature factors and scale required:"));
    EXPECT_TRUE(contains(lis1, " (KEYWIL =  3) Reset: Scale =  0.50000 Bp = 2.000 Br = 2.000"));
}

// A reset takes the new scale from the lowest KRSTL ranges: all of 3 or fewer, 4 of 4
// or 5, eight tenths (rounded down) of more. Ranges 1..n of 200 reflections (enough to
// keep the nine ranges apart) at s**2 = 0.025 (k - 1/2)
// with ln <Fo**2/T> = ln 4 + 6 s**2 (a negative B, so BP is reset to 2 + 1): each range
// adds -ln 4 - 8 s**2, so the scale is 0.5 exp(-4 x (sum of s**2) / KRSTL)
// = 0.5 exp(-0.05 KRSTL).
TEST_F(Wilson, ResetScaleFromTheLowestRanges) {
    struct Case {
        int ranges;
        int krstl;
    };
    for (const Case& c : {Case{3, 3}, Case{4, 4}, Case{5, 4}, Case{7, 5}, Case{9, 7}}) {
        wils = Wils{};
        fc.real(fa::SCALE) = 1.0;
        fc.real(fa::BP) = 2.0;
        fc.real(fa::BR) = 2.0;
        start_block(WILS_MODE_WILSON);
        for (int k = 1; k <= c.ranges; ++k) fill_range(k, 200, 0.025 * (k - 0.5), 6.0);
        EXPECT_EQ(wilpar(ctx, fc, wils), 0) << c.ranges;
        EXPECT_NEAR(fc.real(fa::BP), 3.0, 1e-9) << c.ranges;
        EXPECT_NEAR(fc.real(fa::SCALE), 0.5 * std::exp(-0.05 * c.krstl), 1e-9) << c.ranges;
    }
}

TEST_F(Wilson, WeightedLineAndItsPlot) {
    // Weights NOBS - NUNOBS = 10, 5, 20; the weighted sums W 35, SX 45, SY 100, SXX 85,
    // SXY 170 give the slope 1450/950 and the intercept (100 - 45 slope)/35.
    const std::vector<double> y{1.0, 2.0, 4.0}, x{0.05, 1.0, 2.0};
    const std::vector<double> x0{0.0, 1.0, 2.0};
    const std::vector<int> nobs{10, 10, 20}, nunobs{0, 5, 0};
    const Line line = wildup(ctx, y, x0, nobs, nunobs, 3);
    EXPECT_NEAR(line.s, 1450.0 / 950.0, 1e-12);
    EXPECT_NEAR(line.c, (100.0 - 45.0 * 1450.0 / 950.0) / 35.0, 1e-12);
    wildup(ctx, y, x, nobs, nunobs, 3);
    const auto lis2 = file("test.lis2");
    ASSERT_GE(lis2.size(), 44u);  // two plots of 21 rows and an x-axis label line each
    std::vector<std::string> plot(lis2.end() - 23, lis2.end() - 2);
    EXPECT_TRUE(plot.front().starts_with(" * 4.60 ****"));  // 4 + 0.2 x 3, the widened top
    EXPECT_TRUE(plot.back().starts_with(" * 0.40 ****"));   // 1 - 0.2 x 3
    int marks = 0;
    for (const auto& row : plot) {
        EXPECT_EQ(row.substr(0, 2), " *");
        marks += static_cast<int>(std::count(row.begin(), row.end(), 'X'));
    }
    EXPECT_EQ(marks, 3);
    EXPECT_TRUE(lis2.back().ends_with("(sinTHETA/LAMBDA)**2"));
}

TEST_F(Wilson, NoRefinementModeLeavesEverything) {
    start_block(KEYWIL_NONE);
    fill_range(1, 100, 0.02);
    EXPECT_EQ(wilpar(ctx, fc, wils), 1);
    EXPECT_EQ(wils(wils::NOBS), 100);
    EXPECT_DOUBLE_EQ(fc.real(fa::SCALE), 1.0);
}

TEST_F(Wilson, StructureFactorPassFillsRangesAndTheTwoDimensionalTable) {
    // A model that holds the whole cell (SUMEF2 = SUMNF2 = 100) and Fc = sqrt(T) EXPB1:
    // Ep = 1, F2R = 0; at s = 0.4 of STLMAX 0.5 the s cells are 4 and 5 (8 x 0.512 = 4.1)
    // and the E cells 5 and 6 (8 erf(1/sqrt 2) = 5.5 in a centrosymmetric group).
    load_monoclinic();
    fc.real(fa::STLMAX) = 0.5;
    fc.real(fa::RNLATT) = 1.0;
    std::fill(tables.sumnf2.begin(), tables.sumnf2.end(), 100.0);
    std::fill(tables.sumef2.begin(), tables.sumef2.end(), 100.0);
    std::fill(tables.expb1.begin(), tables.expb1.end(), 0.5);
    std::fill(tables.expb2.begin(), tables.expb2.end(), 0.5);
    struct Case {
        int mode;
        int cells;  // reflections in each of the four cells
    };
    for (const Case& c : {Case{KEYWIL_PLOT_ONLY, 0}, Case{KEYWIL_REFINE, 1}}) {
        wils = Wils{};
        const korx::Hkl h{1, 2, 3};
        const auto he = sym.hklex1(crys, h);
        for (int j = 1; j <= crys.a.nsymm(); ++j) {
            for (int i = 0; i < 3; ++i) fc.real(fa::HE + 3 * (j - 1) + i) = he[j - 1][i];
        }
        fc.real(fa::BINFO_ITEM + 1) = 20.0;
        fc.real(fa::BINFO_ITEM + 2) = 1.0;
        fc.real(fa::STL2) = 0.16;
        fc(fa::ISGRID) = 161;
        fc.real(fa::BINFC_ITEM) = 10.0 * 0.5;
        wilsin(crys, fc, tables, wils, c.mode);
        const int k = 7;  // 10 x 0.16 / 0.25 + 1
        EXPECT_EQ(wils(wils::NOBS + k - 1), 1) << c.mode;
        EXPECT_NEAR(wils.real(wils::SUMFO + k - 1), 4.0, 1e-12) << c.mode;
        EXPECT_NEAR(wils.real(wils::SUMFC + k - 1), 0.25, 1e-12) << c.mode;
        for (int i : {4, 5}) {
            for (int j : {5, 6}) EXPECT_EQ(wils(wils::cell(wils::CELL_N, i, j)), c.cells) << i << j;
        }
        EXPECT_EQ(wils(wils::cell(wils::CELL_N, 3, 5)), 0);
        EXPECT_EQ(wils(wils::cell(wils::CELL_N, 4, 7)), 0);
    }
    EXPECT_NEAR(wils.real(wils::EPMAX), 1.0, 1e-12);
}

// The expected intensity of a reflection is epsilon times SUMNF2: in P 21/c the 0k0
// reflections lie on the twofold screw axis (epsilon 2), hkl in general (epsilon 1).
// By hand, with SUMNF2 100, SUMEF2 60 (40 unknown), EXPB2 0.5, Fobs 20, Fc 5 and one
// lattice point:
//   Wilson plot of the merged data: F = Fobs / EXPB2 = 40, Fobs**2/T = 1600 / (100 eps);
//   structure-factor pass: T = 100 eps, F2R = (T - TP) EXPB2**2 = 40 eps x 0.25,
//   SUMFO = 400 / T, SUMFC = (25 + F2R) / T.
TEST_F(Wilson, EpsilonAndTheUnknownPartEnterTheExpectedIntensity) {
    load_monoclinic();
    fc.real(fa::STLMAX) = 0.5;
    fc.real(fa::RNLATT) = 1.0;
    std::fill(tables.sumnf2.begin(), tables.sumnf2.end(), 100.0);
    std::fill(tables.sumef2.begin(), tables.sumef2.end(), 60.0);
    std::fill(tables.expb1.begin(), tables.expb1.end(), 0.5);
    std::fill(tables.expb2.begin(), tables.expb2.end(), 0.5);
    struct Case {
        korx::Hkl h;
        double eps;
    };
    const int k = 7;  // 10 x 0.16 / 0.25 + 1
    for (const Case& c : {Case{{0, 2, 0}, 2.0}, Case{{1, 2, 3}, 1.0}}) {
        const auto he = sym.hklex1(crys, c.h);
        auto set_reflection = [&]() {
            for (int j = 1; j <= crys.a.nsymm(); ++j) {
                for (int i = 0; i < 3; ++i) fc.real(fa::HE + 3 * (j - 1) + i) = he[j - 1][i];
            }
            fc.real(fa::BINFO_ITEM + 1) = 20.0;
            fc.real(fa::BINFO_ITEM + 2) = 1.0;
            fc.real(fa::STL) = 0.4;
            fc.real(fa::STL2) = 0.16;
            fc(fa::ISGRID) = 161;
            fc.real(fa::BINFC_ITEM) = 5.0;
        };
        wils = Wils{};
        set_reflection();
        wilsim(crys, fc, tables, sym, wils);
        EXPECT_NEAR(wils.real(wils::SUMFO + k - 1), 1600.0 / (100.0 * c.eps), 1e-9) << c.eps;

        wils = Wils{};
        set_reflection();
        wilsin(crys, fc, tables, wils, KEYWIL_PLOT_ONLY);
        const double t = 100.0 * c.eps;
        EXPECT_NEAR(wils.real(wils::SUMFO + k - 1), 400.0 / t, 1e-12) << c.eps;
        EXPECT_NEAR(wils.real(wils::SUMFC + k - 1), (25.0 + 40.0 * c.eps * 0.25) / t, 1e-12) << c.eps;
    }
}

TEST_F(Wilson, ScaleStepAfterAStructureFactorPass) {
    struct Case {
        const char* name;
        double psq;
        int keywil;
        int keyt;
        double scale;       // expected afterwards
        int refine_calls;
        const char* log_entry;
    };
    const Case cases[] = {
        {"model nearly complete", 0.95, KEYWIL_REFINE, 1, 2.0, 0, "SCALE      2.0000000 BP     2.00000 BR    2.00000"},
        {"plot and refinement", 0.5, KEYWIL_REFINE, 1, 0.5, 1, "SCALE      0.5000000 BP     2.50000 BR    2.50000"},
        {"plot only", 0.5, KEYWIL_PLOT_ONLY, 1, 0.5, 0, "SCALE      0.5000000 BP     2.50000 BR    2.50000"},
        {"own B of the atoms", 0.5, KEYWIL_NONE, 2, 1.0, 0, "SCALE      1.0000000 BP     4.20000 BR    2.00000"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove("test.qzlog");
        wils = Wils{};
        fc.real(fa::SCALE) = 1.0;
        fc.real(fa::BP) = 2.0;
        fc.real(fa::BR) = 2.0;
        fc.real(fa::PSQ) = c.psq;
        ctx.systa(korx::KEYWIL) = c.keywil;
        start_block(c.keywil);
        for (int k : {1, 3, 5, 7}) fill_range(k, 100, 0.02 + 0.01 * (k - 1), -1.0);  // B shift 0.5
        PassSums sums;
        sums.expected = 400.0;
        sums.observed = 100.0;
        sums.nref = 400;
        sums.keyt = c.keyt;
        sums.mean_b = 4.2;
        int calls = 0;
        scale7(ctx, fc, wils, sums, [&](int nref, int flag) {
            ++calls;
            EXPECT_EQ(nref, 400);
            EXPECT_EQ(flag, 1);
        });
        EXPECT_NEAR(fc.real(fa::SCALE), c.scale, 1e-6) << c.name;
        EXPECT_EQ(calls, c.refine_calls) << c.name;
        EXPECT_TRUE(contains(log_lines(), c.log_entry)) << c.name;
        if (c.keyt > 1) {
            EXPECT_DOUBLE_EQ(fc.real(fa::BP), 0.0) << c.name;
        }
        korx::filinq(ctx, korx::slot(korx::Slot::Lis2), "LIS2", korx::Form::Formatted, korx::Access::Output);
    }
}

}  // namespace
}  // namespace qzmain::testing
