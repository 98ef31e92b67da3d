// Structure-factor pass: Fc against a direct sum over all symmetry images, centric
// phases, the BINFC and BINFC2 items read back through the container, rejected
// reflections, and the table of the multi-set mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "qzmain/tests/sf_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace qzmain::testing {
namespace {

using korx::testing::type_c;
using korx::testing::type_n;
using korx::testing::type_o;

class StructureFactors : public SfFixture {
protected:
    // A pass over the index box with Fobs 10 everywhere; returns BINFC.
    BinFile run_box() {
        hkls = index_box();
        write_binfo(hkls, std::vector<double>(hkls.size(), 10.0));
        fcalc(ctx, q, 1);
        return read_bin(ctx.systa(korx::EXPAND) != 0 ? "BINFC2" : "BINFC", BINFC_SLOT);
    }
    std::vector<korx::Hkl> hkls;
};

struct DirectCase {
    const char* group;
    int keyt;  // 1 overall B, 2 individual isotropic B, 3 anisotropic B
};
void PrintTo(const DirectCase& c, std::ostream* os) { *os << korx::testing::case_name(std::string(c.group) + " keyt " + std::to_string(c.keyt)); }

class DirectSum : public StructureFactors, public ::testing::WithParamInterface<DirectCase> {};

// Fc and phase of every reflection against the direct sum. Tolerances: f is
// interpolated linearly on the 0.0025 grid and phases come from a 10000-point sine
// table (a few 1e-4 of the total scattering); with an overall B the temperature factor
// is taken at the grid point nearest s (at most 0.00125 away), about 0.3 % of Fc.
TEST_P(DirectSum, FcMatchesTheSumOverAllImages) {
    const DirectCase c = GetParam();
    const double b = c.keyt == 1 ? -1.0 : 1.0;  // B on the cards only for KEYT 2
    if (c.keyt == 3) {
        load_p212121({type_c(3.0), type_n(1.0), type_o(1.0)});
        prepare_model({{"C1", {0.11, 0.23, 0.37}, 1, 1.0, 2.0, {2.5, 1.5, 3.0, 0.4, -0.3, 0.2}},
                       {"N1", {0.31, 0.07, 0.12}, 2, 1.0, 3.0},
                       {"O1", {0.42, 0.36, 0.21}, 3, 0.5, 5.0, {4.0, 6.0, 3.5, -0.8, 0.5, 1.1}}});
    } else if (std::string(c.group) == "P 21/c") {
        load_p21c({type_c(2.0), type_o(1.0)});
        prepare_model({{"C1", {0.1, 0.2, 0.3}, 1, 1.0, b * 2.0},
                       {"C2", {0.25, 0.05, 0.4}, 1, 1.0, b * 3.5},
                       {"O1", {0.4, 0.3, 0.15}, 2, 1.0, b * 4.0}});
    } else {
        load_p212121({type_c(3.0), type_n(1.0), type_o(1.0)});
        prepare_model({{"C1", {0.11, 0.23, 0.37}, 1, 1.0, b * 2.0},
                       {"N1", {0.31, 0.07, 0.12}, 2, 1.0, b * 3.0},
                       {"O1", {0.42, 0.36, 0.21}, 3, 0.5, b * 5.0}});
    }
    ASSERT_EQ(q.model.keyt, c.keyt);
    const BinFile binfc = run_box();
    ASSERT_EQ(binfc.items.size(), hkls.size());
    double fmax = 0.0;
    for (const auto& item : binfc.items) fmax = std::max(fmax, double(item[0]));
    const double bp = q.fc.real(fa::BP);
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        const std::complex<double> f = direct_f(hkls[i], bp);
        const double fc = binfc.items[i][0];
        const double tol = 0.005 * std::abs(f) + 0.001 * f_total(hkls[i]);
        EXPECT_NEAR(fc, std::abs(f), tol) << c.group << " reflection " << i;
        if (fc > 0.1 * fmax) {
            const double phase = std::arg(f) * 180.0 / std::numbers::pi;
            EXPECT_LT(phase_gap(binfc.items[i][1], phase), 0.5) << c.group << " reflection " << i;
        }
        EXPECT_GE(binfc.items[i][1], 0.0f);
        EXPECT_LT(binfc.items[i][1], 360.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, DirectSum,
                         ::testing::Values(DirectCase{"P 21/c", 1}, DirectCase{"P 21/c", 2},
                                           DirectCase{"P 21 21 21", 1}, DirectCase{"P 21 21 21", 2},
                                           DirectCase{"P 21 21 21", 3}));

// An anomalous scatterer in P 21 21 21: the oxygen type carries f' = -0.5 and f'' = 3,
// the other atoms none, so F(h) and F(-h) differ. Every Fc equals the modulus of the
// direct sum with the complex factor f0 + f' + i f'' (fixture), and the reflections with
// a clear Bijvoet difference tell the sign of f'' apart.
TEST_F(StructureFactors, AnomalousScatteringEntersWithItsSign) {
    korx::testing::CrysdaType o = type_o(1.0);
    o.sfac[9] = -0.5;
    o.sfac[10] = 3.0;
    load_p212121({type_c(3.0), type_n(1.0), o});
    prepare_model({{"C1", {0.11, 0.23, 0.37}, 1, 1.0, 2.0},
                   {"N1", {0.31, 0.07, 0.12}, 2, 1.0, 3.0},
                   {"O1", {0.42, 0.36, 0.21}, 3, 1.0, 2.5}});
    const BinFile binfc = run_box();
    ASSERT_EQ(binfc.items.size(), hkls.size());
    int bijvoet = 0;
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        const double f_plus = std::abs(direct_f(hkls[i], 0.0));
        const double f_minus = std::abs(direct_f({-hkls[i][0], -hkls[i][1], -hkls[i][2]}, 0.0));
        const double tol = 0.005 * f_plus + 0.001 * f_total(hkls[i]);
        EXPECT_NEAR(binfc.items[i][0], f_plus, tol) << "reflection " << i;
        if (std::abs(f_plus - f_minus) > 4.0 * tol) ++bijvoet;
    }
    EXPECT_GT(bijvoet, 20);
}

// The expected intensity of the pass: each reflection adds Fc**2 and the unknown part
// (SUMNF2 - SUMEF2) EXPB2**2. Tables set by hand: unknown part 2000, EXPB2 0.5 at every
// s, so each reflection adds Fc**2 + 500.
TEST_F(StructureFactors, ExpectedIntensityHoldsTheDampedUnknownPart) {
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1, 1.0, 2.0}, {"O1", {0.4, 0.3, 0.15}, 2, 1.0, 4.0}});
    for (std::size_t i = 0; i < q.tables.sumnf2.size(); ++i) q.tables.sumnf2[i] = q.tables.sumef2[i] + 2000.0;
    std::fill(q.tables.expb2.begin(), q.tables.expb2.end(), 0.5);
    const BinFile binfc = run_box();
    double expected = 0.0;
    for (const auto& item : binfc.items) {
        if (item[0] >= 0.0f) expected += double(item[0]) * item[0] + 500.0;
    }
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(q.dd.real(difdif::SUM_EXPECTED), expected, 1e-5 * expected);
}

// With a Wilson mode other than 4 every calculated reflection enters the statistics.
TEST_F(StructureFactors, CalculatedReflectionsEnterTheWilsonStatistics) {
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}});
    ctx.systa(korx::KEYWIL) = 0;
    q.fc.real(fa::STLMAX) = 0.25;
    run_box();
    int counted = 0;
    for (int k = 1; k <= wils::RANGES; ++k) counted += q.wils(wils::NOBS + k - 1);
    EXPECT_EQ(counted, q.dd(difdif::NREF));
    EXPECT_LT(counted, static_cast<int>(hkls.size()));
}

TEST_F(StructureFactors, CentricPhasesAreZeroOrHalfACycle) {
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1}, {"C2", {0.25, 0.05, 0.4}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}});
    const BinFile binfc = run_box();
    int half = 0;
    for (const auto& item : binfc.items) {
        if (item[0] <= 0.001f) continue;
        EXPECT_TRUE(item[1] == 0.0f || item[1] == 180.0f) << item[1];
        half += item[1] == 180.0f;
    }
    EXPECT_GT(half, 0);  // both signs occur
}

TEST_F(StructureFactors, OneAtomAtTheOriginInP1GivesTheScatteringFactor) {
    load_crystal(korx::testing::make_crystal({5.0, 6.0, 7.0, 90, 90, 90}, {"x,y,z"}, 1), {type_o(1.0)}, 1);
    prepare_model({{"O1", {0.0, 0.0, 0.0}, 1}});
    const BinFile binfc = run_box();
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        const double s = stl(hkls[i]);
        EXPECT_NEAR(binfc.items[i][0], form_factor(1, s) * std::exp(-2.5 * s * s), 0.01) << i;
        EXPECT_EQ(binfc.items[i][1], 0.0f);
    }
}

TEST_F(StructureFactors, BinfcHasOneItemPerBinfoItemAndRejectsBeyondTheUpperLimits) {
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}});
    q.fc.real(fa::MAXHKL) = 2.0;  // h = 3 rejected, h = -3 kept
    const BinFile binfc = run_box();
    EXPECT_EQ(binfc.nit, BINFC_NIT);
    ASSERT_EQ(binfc.items.size(), hkls.size());
    int rejected = 0;
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        const bool beyond = hkls[i][0] > 2.0;
        EXPECT_EQ(binfc.items[i][0] == FC_REJECTED, beyond) << i;
        if (!beyond) {
            EXPECT_NEAR(binfc.items[i][0], std::abs(direct_f(hkls[i], 2.5)), 0.1) << i;
        }
        rejected += beyond;
    }
    ASSERT_GT(rejected, 0);
    for (int n = 5; n <= BINFC_NH; ++n) EXPECT_EQ(binfc.h[n - 1], 100.0f + n) << "H(" << n << ")";
    EXPECT_EQ(q.dd(difdif::NREF), static_cast<int>(hkls.size()) - rejected);

    const auto lis2 = listing("test.lis2");
    EXPECT_TRUE(has_line(lis2, korx::fmt::line("(' Number of reflections read from file BINFO:',I5)",
                                               {static_cast<long>(hkls.size())})));
    EXPECT_TRUE(has_line(lis2, korx::fmt::line("(' Note:',I6,' Reflections written to file BINFC(2) ')",
                                               {static_cast<long>(hkls.size()) - rejected})));
}

TEST_F(StructureFactors, ReflectionsBeyondStlmaxAreRejected) {
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}});
    q.fc.real(fa::STLMAX) = 0.2;
    const BinFile binfc = run_box();
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        EXPECT_EQ(binfc.items[i][0] == FC_REJECTED, stl(hkls[i]) > 0.2) << i;
    }
}

// BINFC2: EPSIL2, SF2, SF2P, then per operator the transform of the listed atoms at
// h R_k, or (-j, +-phase of j) where h R_k repeats or opposes the index of operator j.
TEST_F(StructureFactors, ExpandedItemsCarryTheTransformPerOperator) {
    ctx.systa(korx::EXPAND) = 1;
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}});
    const BinFile bin = run_box();
    ASSERT_EQ(bin.nit, binfc2_nit(2));
    ASSERT_EQ(bin.items.size(), hkls.size());
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        const korx::Hkl& h = hkls[i];
        const auto& item = bin.items[i];
        const double s = stl(h);
        // The transform of the two listed atoms at h and at h R_2 = (-h, k, -l).
        auto transform = [&](const korx::Hkl& hr) {
            std::complex<double> f{};
            for (const ModelAtom& at : model) {
                const double phase = hr[0] * at.x[0] + hr[1] * at.x[1] + hr[2] * at.x[2];
                f += form_factor(at.type, s) * std::polar(1.0, 2.0 * std::numbers::pi * phase);
            }
            return f * std::exp(-2.5 * s * s);
        };
        const std::complex<double> f1 = transform(h);
        EXPECT_NEAR(item[3], std::abs(f1), 0.005 * std::abs(f1) + 0.01) << i;
        const bool axis = h[0] == 0.0 && h[2] == 0.0;    // (0 k 0): h R_2 = h
        const bool plane = h[1] == 0.0 && !axis;         // (h 0 l): h R_2 = -h
        EXPECT_EQ(item[0], axis || plane ? 2.0f : 1.0f) << i;
        EXPECT_GT(item[1], item[2]);  // SF2 of the cell contents above SF2P of the model
        const float p1 = std::max(item[4], float(PHASE_FLOOR));
        if (axis) {
            EXPECT_EQ(item[5], -1.0f);
            EXPECT_EQ(item[6], p1);
        } else if (plane) {
            EXPECT_EQ(item[5], -1.0f);
            EXPECT_EQ(item[6], -p1);
        } else {
            const std::complex<double> f2 = transform({-h[0], h[1], -h[2]});
            EXPECT_NEAR(item[5], std::abs(f2), 0.005 * std::abs(f2) + 0.01) << i;
        }
    }
}

// One atom at the origin: every phase is 0, so a repeated index carries +0.0001 and an
// opposite one -0.0001, the sign always showing.
TEST_F(StructureFactors, ZeroPhaseOfARepeatedIndexKeepsItsSign) {
    ctx.systa(korx::EXPAND) = 1;
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"O1", {0.0, 0.0, 0.0}, 2}});
    const BinFile bin = run_box();
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        const korx::Hkl& h = hkls[i];
        const auto& item = bin.items[i];
        EXPECT_EQ(item[4], 0.0f);
        if (h[0] == 0.0 && h[2] == 0.0) {
            EXPECT_EQ(item[6], float(PHASE_FLOOR)) << i;
        } else if (h[1] == 0.0) {
            EXPECT_EQ(item[6], -float(PHASE_FLOOR)) << i;
        } else {
            EXPECT_EQ(item[6], 0.0f) << i;
            EXPECT_NEAR(item[5], item[3], 1e-5) << i;
        }
    }
}

// In the multi-set mode BINFC2 is rewritten for every set: it holds the last set, and
// its header gives that set's atom count and p**2.
TEST_F(StructureFactors, ExpandedMultiSetRunLeavesTheLastSet) {
    ctx.systa(korx::EXPAND) = 1;
    load_p21c({type_c(2.0), type_o(1.0)});
    std::vector<std::string> lines = set_lines({{"C1", {0.1, 0.2, 0.3}, 1}});
    const auto second = set_lines({{"C1", {0.1, 0.2, 0.3}, 1}, {"O1", {0.0, 0.0, 0.0}, 2}});
    lines.insert(lines.end(), second.begin(), second.end());
    write_atoms(lines);
    open_atoms();
    int nset = 0;
    atin7(ctx, q, nset);
    korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
    q.run.binfc_h[binfc::NAT - 1] = 1.0f;
    q.dd(difdif::OPTION) = 5;
    model = {{"C1", {0.1, 0.2, 0.3}, 1}, {"O1", {0.0, 0.0, 0.0}, 2}};
    const BinFile bin = run_box();
    EXPECT_EQ(bin.h[binfc::NAT - 1], 2.0f);
    EXPECT_NEAR(bin.h[binfc::PSQ - 1], q.fc.real(fa::PSQ), 1e-6);
    ASSERT_EQ(bin.items.size(), hkls.size());
    for (std::size_t i = 0; i < hkls.size(); ++i) {
        const double s = stl(hkls[i]);
        std::complex<double> f{};
        for (const ModelAtom& at : model) {
            const double phase = hkls[i][0] * at.x[0] + hkls[i][1] * at.x[1] + hkls[i][2] * at.x[2];
            f += form_factor(at.type, s) * std::polar(1.0, 2.0 * std::numbers::pi * phase);
        }
        EXPECT_NEAR(bin.items[i][3], std::abs(f) * std::exp(-2.5 * s * s), 0.005 * std::abs(f) + 0.01) << i;
    }
}

TEST_F(StructureFactors, MultiSetModeTabulatesEverySetAndNamesTheBest) {
    load_p21c({type_c(2.0), type_o(1.0)});
    const std::vector<ModelAtom> full{{"C1", {0.1, 0.2, 0.3}, 1}, {"C2", {0.25, 0.05, 0.4}, 1},
                                      {"O1", {0.4, 0.3, 0.15}, 2}};
    // Observed data of the full model, made with the first run's Fc.
    prepare_model(full);
    hkls = index_box();
    write_binfo(hkls, std::vector<double>(hkls.size(), 10.0));
    fcalc(ctx, q, 1);
    const BinFile exact = read_bin("BINFC", BINFC_SLOT);
    std::vector<double> fobs;
    for (const auto& item : exact.items) fobs.push_back(item[0]);
    write_binfo(hkls, fobs);
    std::filesystem::remove("test.binfc");

    // Set 1 misses an atom, set 2 is the full model, set 3 is wrong.
    std::vector<std::string> lines = set_lines({full[0], full[2]});
    for (const auto& l : set_lines(full)) lines.push_back(l);
    for (const auto& l : set_lines({{"C1", {0.3, 0.1, 0.2}, 1}, {"O1", {0.2, 0.4, 0.1}, 2}})) lines.push_back(l);
    write_atoms(lines);
    open_atoms();
    int nset = 0;
    atin7(ctx, q, nset);
    korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
    fcalii(ctx, q, 1);
    q.dd(difdif::OPTION) = 5;
    fcalc(ctx, q, 1);

    EXPECT_FALSE(std::filesystem::exists("test.binfc"));
    const auto lis1 = listing("test.lis1");
    EXPECT_TRUE(has_line(lis1, " Set No.  Nr.atoms  p**2  expected R2  actual R2"));
    int rows = 0;
    for (const auto& line : lis1) rows += line.rfind("      ", 0) == 0 && line.size() == 48;
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(has_line(lis1, korx::fmt::line("(I7,I8,F9.3,F13.3,F11.3)", {2L, 3L, 1.0, 0.0, 0.0})));
    EXPECT_TRUE(has_line(lis1, korx::fmt::line("(' Note: Lowest value of R2 =',F6.3,' for set nr.',I3)", {0.0, 2L})));
    EXPECT_TRUE(has_line(platform.output, " Note: Lowest value of R2 = 0.000 for set nr.  2"));
}

// The R2-only run (option 0, sub-option -1): no Wilson statistics, no BINFC, no R2
// lines, and only the first set although the file holds more.
TEST_F(StructureFactors, R2OnlyRunTakesTheFirstSetAndWritesNothing) {
    load_p21c({type_c(2.0), type_o(1.0)});
    std::vector<std::string> lines = set_lines({{"C1", {0.1, 0.2, 0.3}, 1}});
    const auto second = set_lines({{"O1", {0.4, 0.3, 0.15}, 2}});
    lines.insert(lines.end(), second.begin(), second.end());
    write_atoms(lines);
    open_atoms();
    int nset = 0;
    atin7(ctx, q, nset);
    korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
    hkls = index_box();
    write_binfo(hkls, std::vector<double>(hkls.size(), 10.0));
    ctx.systa(korx::KEYWIL) = 0;
    q.dd(difdif::SUBOPT) = -1;
    fcalc(ctx, q, 1);
    EXPECT_EQ(ctx.systa(korx::KEYWIL), 4);
    EXPECT_EQ(q.wils(wils::NOBS), 0);
    EXPECT_FALSE(std::filesystem::exists("test.binfc"));
    EXPECT_EQ(q.model.nat(), 1);
    EXPECT_EQ(q.model.atoms[0].name, "C1    ");
    EXPECT_GT(q.run.r2x, 0.0);
    const auto lis1 = listing("test.lis1");
    EXPECT_FALSE(has_line(lis1, "actual R2 :"));
    EXPECT_FALSE(has_line(lis1, "Set No."));
}

TEST_F(StructureFactors, AnisotropicSetInTheMultiSetLoopStops) {
    load_p21c({type_c(2.0), type_o(1.0)});
    std::vector<std::string> lines = set_lines({{"C1", {0.1, 0.2, 0.3}, 1}});
    lines.insert(lines.end(), {"ATOMS  TEST   second set", "ATOM  O1  0.4 0.3 0.15 1.0 0.02 0.03 0.04 0.0 0.01 0.0",
                               "END"});
    write_atoms(lines);
    open_atoms();
    int nset = 0;
    atin7(ctx, q, nset);
    korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
    hkls = index_box();
    write_binfo(hkls, std::vector<double>(hkls.size(), 10.0));
    q.dd(difdif::OPTION) = 5;
    try {
        fcalc(ctx, q, 1);
        FAIL() << "no error stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, "No anisotr. allowed in AUTOR2 TEST runs");
        EXPECT_EQ(stop.code, 100);
        EXPECT_EQ(stop.routine, "AUTOFR");
    }
}

}  // namespace
}  // namespace qzmain::testing
