// Grid refinement of scale and temperature factors: the grid itself, the ranking of the
// candidates, a known partial structure inside a known full structure whose scale and B
// come back, the gate and the error stops.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "qzmain/grid_refinement.hpp"
#include "qzmain/tests/qzmain_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;
namespace dw = difdif;

TEST(GridRefinement, OverallBValuesAroundTheWilsonB) {
    struct Case {
        double b0;
        int first;
        std::array<double, 3> bt;
    };
    for (const Case& c : {Case{0.1, 1, {0.1, 0.1, 0.3}}, Case{0.3, 0, {0.2, 0.3, 0.5}}, Case{1.0, 0, {0.8, 1.0, 1.2}},
                          Case{3.0, 0, {2.7, 3.0, 3.3}}}) {
        const OverallGrid g = overall_grid(c.b0);
        EXPECT_EQ(g.first, c.first) << c.b0;
        for (int i = g.first; i < 3; ++i) EXPECT_NEAR(c.b0 + g.fbex[i], c.bt[i], 1e-12) << c.b0 << " " << i;
    }
}

TEST(GridRefinement, SplitKeepsTheScatteringWeightedMean) {
    struct Case {
        int ib;
        double bt, psq, dbp, dbr;
    };
    for (const Case& c : {Case{9, 2.0, 0.6, -0.4 * 0.4 / 0.6, 0.4}, Case{1, 2.0, 0.4, -0.4, 0.4 * 0.4 / 0.6},
                          Case{5, 3.0, 0.7, 0.0, 0.0}}) {
        const auto d = split_shifts(c.ib, c.bt, c.psq);
        EXPECT_NEAR(d[0], c.dbp, 1e-12);
        EXPECT_NEAR(d[1], c.dbr, 1e-12);
        EXPECT_NEAR(c.psq * d[0] + (1.0 - c.psq) * d[1], 0.0, 1e-12);
    }
}

// Ra from the mean E**2 m of the unknown part: twice the shortfall below 1, the excess
// above 1.1, nothing between; Rb = RSCTL / RSCNM (3 / 12 = 0.25 throughout).
TEST(GridRefinement, CriteriaOfACandidate) {
    struct Case {
        double e2sum;  // over 100 reflections
        double ra;
    };
    for (const Case& c : {Case{80.0, 0.4}, Case{100.0, 0.0}, Case{105.0, 0.0}, Case{110.0, 0.0}, Case{130.0, 0.2}}) {
        const GridCandidate g = grid_candidate(2.0, 3.0, 1.1, {c.e2sum, 3.0, 12.0}, 100);
        EXPECT_NEAR(g.ra, c.ra, 1e-12) << c.e2sum;
        EXPECT_NEAR(g.rb, 0.25, 1e-12) << c.e2sum;
        EXPECT_EQ(g.bp, 2.0);
        EXPECT_EQ(g.br, 3.0);
        EXPECT_EQ(g.scale, 1.1);
    }
}

// FOM3 = Da Ra + Db Rb, Da the mean deviation of Rb, Db that of Ra. By hand:
//   (Ra, Rb) = (0.4, 0.2), (0, 0.6), (0.2, 1.0): means 0.2 and 0.6, Da = 0.8/3, Db = 0.4/3;
//   FOM3 = 0.4/3, 0.08, 0.56/3.
//   (0.1, 0.30), (0.1, 0.31): Da = 0.005 raised to 0.01, Db = 0 raised to 0.1;
//   FOM3 = 0.001 + 0.030, 0.001 + 0.031.
TEST(GridRefinement, Fom3WeighsEachCriterionByTheSpreadOfTheOther) {
    struct Case {
        std::vector<std::array<double, 2>> criteria;
        double da, db;
        std::vector<double> fom3;
    };
    const Case cases[] = {
        {{{0.4, 0.2}, {0.0, 0.6}, {0.2, 1.0}}, 0.8 / 3.0, 0.4 / 3.0, {0.4 / 3.0, 0.08, 0.56 / 3.0}},
        {{{0.1, 0.30}, {0.1, 0.31}}, 0.01, 0.1, {0.031, 0.032}},
    };
    for (const Case& c : cases) {
        std::vector<GridCandidate> all;
        for (const auto& [ra, rb] : c.criteria) all.push_back({0.0, 0.0, 1.0, ra, rb, 0.0});
        const GridSpread s = weigh_candidates(all);
        EXPECT_NEAR(s.da, c.da, 1e-12);
        EXPECT_NEAR(s.db, c.db, 1e-12);
        for (std::size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i].fom3, c.fom3[i], 1e-12) << i;
    }
}

// The simulated sums at the observed count: the straight line through (n1, v1) and
// (n2, v2) at nobs, v(n) = v2 + (n - n2) (v1 - v2) / (n1 - n2); the upper value when the
// two counts coincide.
TEST(GridRefinement, SimulatedSumsAtTheObservedCount) {
    struct Case {
        double v1, v2, n1, n2, nobs, expected;
    };
    for (const Case c : {Case{10.0, 6.0, 120.0, 100.0, 110.0, 8.0}, Case{10.0, 6.0, 120.0, 100.0, 120.0, 10.0},
                         Case{10.0, 6.0, 120.0, 100.0, 100.0, 6.0}, Case{10.0, 6.0, 120.0, 100.0, 90.0, 4.0},
                         Case{-2.0, 1.0, 50.0, 40.0, 48.0, -1.4}, Case{10.0, 6.0, 100.0, 100.0, 90.0, 6.0}}) {
        EXPECT_NEAR(at_observed_count(c.v1, c.v2, c.n1, c.n2, c.nobs), c.expected, 1e-12)
            << c.v1 << ' ' << c.v2 << ' ' << c.n1 << ' ' << c.n2 << ' ' << c.nobs;
    }
}

// The scale where a figure of merit crosses zero on the grid 0.80, 0.82, ..., 1.20: for a
// straight line a - x the root a itself; at a grid point that point; the ends when the
// figure starts at or below zero or never gets there.
TEST(GridRefinement, ScaleWhereTheFigureCrossesZero) {
    std::vector<double> scales;
    for (int i = 0; i < 21; ++i) scales.push_back(0.8 + 0.02 * i);
    const auto line = [&](double a, double slope) {
        std::vector<double> fom;
        for (double x : scales) fom.push_back(slope * (a - x));
        return fom;
    };
    struct Case {
        std::vector<double> fom;
        double expected;
    };
    const std::vector<Case> cases{{line(1.031, 1.0), 1.031}, {line(0.913, 5.0), 0.913}, {line(1.0, 1.0), 1.0},
                                  {line(0.75, 1.0), 0.8},    {line(1.5, 1.0), 1.2},     {line(-1.0, -1.0), 1.2}};
    for (const Case& c : cases) EXPECT_NEAR(scale_at_zero(scales, c.fom, 0.02), c.expected, 1e-9) << c.expected;
}

// Only E above max(PSQ, 0.5) counts; the upper threshold is 0.1 higher.
TEST(GridRefinement, EThresholds) {
    struct Case {
        double psq, lower;
    };
    for (const Case c : {Case{0.2, 0.5}, Case{0.5, 0.5}, Case{0.62, 0.62}, Case{0.9, 0.9}}) {
        const auto e = e_thresholds(c.psq);
        EXPECT_NEAR(e[0], c.lower, 1e-12) << c.psq;
        EXPECT_NEAR(e[1], c.lower + 0.1, 1e-12) << c.psq;
    }
}

TEST(GridRefinement, BestThreeInOrderWithoutTies) {
    BestThree best;
    for (double fom : {0.5, 0.3, 0.3, 0.7, 0.4, 0.2, 0.4}) best.offer({fom * 10, 0, 1, 0, 0, fom});
    const auto& p = best.places();
    EXPECT_DOUBLE_EQ(p[0].fom3, 0.2);
    EXPECT_DOUBLE_EQ(p[1].fom3, 0.3);
    EXPECT_DOUBLE_EQ(p[2].fom3, 0.4);
    EXPECT_DOUBLE_EQ(p[0].bp, 2.0);
}

// P-1 with ten carbon atoms per cell; the model holds six of them (PSQ 0.6, three atoms
// in the asymmetric unit). Every atom has B 2.0; Fobs is |F| / 0.8.
class GridRefinementTest : public QzmainFixture {
protected:
    static constexpr double TRUE_SCALE = 0.8;
    static constexpr double TRUE_B = 2.0;

    GridRefinementTest() {
        load_triclinic({6.1, 7.3, 8.2, 84.0, 96.0, 101.0}, {korx::testing::type_c(10.0)});
        q.crys = crys;
        q.fc.real(fa::RNLATT) = 1.0;
        q.fc.real(fa::PSQ) = 0.6;
        q.fc.real(fa::BP) = 2.0;
        q.fc.real(fa::BR) = 2.0;
        q.model.atoms.resize(3);
        ctx.systa(korx::KEYWIL) = KEYWIL_REFINE;
        for (int is = 1; is <= korx::STL_POINTS; ++is) {
            const double f = korx::scattering_factor(types[0].sfac, (is - 1) * korx::STL_STEP);
            q.tables.sumnf2[is - 1] = 10.0 * f * f;
            q.tables.sumef2[is - 1] = 6.0 * f * f;
        }
    }

    void merge_entry(double scale) {
        korx::set_message_fmt(ctx, "('SCALE ',F14.7,' BOV ',F10.5,' MERBSC')", {scale, TRUE_B});
        korx::logwr(ctx, QZLOG_SLOT);
        korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
    }

    double signed_f(const std::vector<korx::Vec3>& atoms, const korx::Hkl& h, double s) const {
        double f = 0.0;
        for (const korx::Vec3& x : atoms) {
            f += 2.0 * korx::scattering_factor(types[0].sfac, s) *
                 std::cos(2.0 * std::numbers::pi * (h[0] * x[0] + h[1] * x[1] + h[2] * x[2]));
        }
        return f * std::exp(-TRUE_B * s * s);
    }

    // BINFO and BINFC of the structure; drop_last leaves BINFC one item short.
    void write_data(bool drop_last = false) {
        const std::vector<korx::Vec3> model{{0.11, 0.23, 0.37}, {0.31, 0.05, 0.19}, {0.27, 0.41, 0.03}};
        const std::vector<korx::Vec3> rest{{0.42, 0.36, 0.28}, {0.07, 0.44, 0.12}};
        std::vector<korx::Vec3> full = model;
        full.insert(full.end(), rest.begin(), rest.end());
        korx::BinaryFile fo, fcf;
        fo.h(5) = 0.0f;
        korx::binoff(ctx, 5, BINFO_SLOT, "BINFO", {}, 3, fo);
        fcf.h(17) = static_cast<float>(TRUE_B);
        fcf.h(19) = static_cast<float>(TRUE_B);
        korx::binoff(ctx, 27, BINFC_SLOT, "BINFC", {}, 2, fcf);
        int n = 0;
        std::vector<std::array<float, 2>> fcs;
        for (int h = 0; h <= 5; ++h) {
            for (int k = -6; k <= 6; ++k) {
                for (int l = -7; l <= 7; ++l) {
                    if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                    const korx::Hkl hkl{double(h), double(k), double(l)};
                    const double s = korx::hklstl(crys, hkl).stl;
                    if (s > 0.55) continue;
                    const double fobs = std::abs(signed_f(full, hkl, s)) / TRUE_SCALE;
                    const double fp = signed_f(model, hkl, s);
                    const std::array<float, 3> o{static_cast<float>(korx::hklc1(hkl).value()), static_cast<float>(fobs),
                                                 static_cast<float>(0.02 * fobs + 0.05)};
                    korx::binoff(ctx, 0, BINFO_SLOT, "BINFO", o, 3, fo);
                    fcs.push_back({static_cast<float>(std::abs(fp)), fp >= 0.0 ? 0.0f : 180.0f});
                    ++n;
                }
            }
        }
        if (drop_last) fcs.pop_back();
        for (const auto& c : fcs) korx::binoff(ctx, 0, BINFC_SLOT, "BINFC", c, 2, fcf);
        korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, 3, fo);
        korx::binoff(ctx, -1, BINFC_SLOT, "BINFC", {}, 2, fcf);
        korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
        korx::filclo(ctx, BINFC_SLOT, korx::CloseKey::Keep);
        q.dd(dw::NREF) = n;
    }

    std::array<double, 3> values() const { return {q.fc.real(fa::SCALE), q.fc.real(fa::BP), q.fc.real(fa::BR)}; }
};

TEST_F(GridRefinementTest, KnownScaleAndBComeBackAndTheFilesAreRewound) {
    merge_entry(0.9);
    write_data();
    q.fc.real(fa::SCALE) = 0.9;
    scasta(ctx, q);
    const std::array<double, 3> first = values();
    EXPECT_NEAR(first[0], TRUE_SCALE, 0.05 * TRUE_SCALE);
    EXPECT_NEAR(first[1], TRUE_B, 0.5);
    EXPECT_NEAR(first[2], TRUE_B, 0.5);
    // Both files are open again at their first item.
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 0, BINFO_SLOT, "BINFO", item, q.dd.binfo);
    EXPECT_FLOAT_EQ(item[0], static_cast<float>(korx::hklc1({0, 0, 1}).value()));
    // The same start gives the same choice: the deviates restart with every call.
    q.fc.real(fa::SCALE) = 0.9;
    q.fc.real(fa::BP) = q.fc.real(fa::BR) = 2.0;
    scasta(ctx, q);
    EXPECT_EQ(values(), first);
    const auto log = log_lines();
    EXPECT_EQ(count_of(log, " BP "), 2);
    EXPECT_TRUE(contains(log, korx::fmt::line("('SCALE ',F14.7,' BP ',F11.5,' BR ',F10.5)", {first[0], first[1], first[2]})));
    EXPECT_TRUE(contains(file("test.lis2"), " We selected the first solution for further calculations!"));
}

// A merge scale far from the truth: the figures of merit cross zero before the smallest
// scale candidate (0.8 S0) or never up to the largest (1.2 S0), which then is the scale of
// every grid point, and the best of them is taken.
TEST_F(GridRefinementTest, ScaleGridEndsWhenTheMergeScaleIsFarOff) {
    struct Case {
        double s0;
        double chosen;
    };
    for (const Case& c : {Case{2.0, 1.6}, Case{0.4, 0.48}}) {
        merge_entry(c.s0);
        write_data();
        q.fc.real(fa::SCALE) = c.s0;
        q.fc.real(fa::BP) = q.fc.real(fa::BR) = 2.0;
        scasta(ctx, q);
        EXPECT_NEAR(q.fc.real(fa::SCALE), c.chosen, 1e-9) << c.s0;
        ctx.units.close_all();
    }
}

TEST_F(GridRefinementTest, GateLeavesTheValuesAlone) {
    struct Case {
        int keywil;
        double psq;
        int nat;
        const char* line;
    };
    merge_entry(0.9);
    write_data();
    for (const Case& c : {Case{KEYWIL_NONE, 0.9, 1, " Scale and/or temperature factors were found on CONDA-file and will be used."},
                          Case{KEYWIL_REFINE, 0.25, 1, " (TEMP: p**2 and FPKEY2 are  0.25 and  0.25)"},
                          Case{KEYWIL_REFINE, 0.6, 9, " (TEMP: p**2 and FPKEY2 are  0.60 and  0.20)"}}) {
        ctx.systa(korx::KEYWIL) = c.keywil;
        q.fc.real(fa::PSQ) = c.psq;
        q.model.atoms.resize(c.nat);
        scasta(ctx, q);
        EXPECT_EQ(values(), (std::array<double, 3>{1.0, 2.0, 2.0}));
        EXPECT_TRUE(contains(file("test.lis2"), c.line)) << c.line;
        korx::filinq(ctx, korx::slot(korx::Slot::Lis2), "LIS2", korx::Form::Formatted, korx::Access::Output);
    }
    EXPECT_EQ(count_of(log_lines(), " BP "), 0);
}

TEST_F(GridRefinementTest, MissingMergeScaleStops) {
    write_data();
    const korx::ErrorStop stop = stop_of([&] { scasta(ctx, q); });
    EXPECT_EQ(stop.code, 114);
    EXPECT_EQ(stop.routine, "QZMINI");
    EXPECT_NE(stop.text.find("You cleared too much, probably!"), std::string::npos);
}

TEST_F(GridRefinementTest, ShortBinfcStops) {
    merge_entry(0.9);
    write_data(true);
    const korx::ErrorStop stop = stop_of([&] { scasta(ctx, q); });
    EXPECT_EQ(stop.code, 0);
    EXPECT_EQ(stop.routine, "SCASTA");
    EXPECT_NE(stop.text.find("BINFC cut-off ?"), std::string::npos);
}

}  // namespace
}  // namespace qzmain::testing
