// Atom sets: reading set after set from ATOMS with the Fourier peaks dropped, the
// scattering fraction and the mean B of a set, and the error stops.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qzmain/atom_sets.hpp"
#include "qzmain/tests/sf_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace qzmain::testing {
namespace {

using korx::testing::type_c;
using korx::testing::type_o;

class AtomSets : public SfFixture {
protected:
    AtomSets() { load_p21c({type_c(2.0), type_o(1.0)}); }

    void expect_stop(std::string_view text, int code, std::string_view routine, const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no error stop";
        } catch (const korx::ErrorStop& stop) {
            EXPECT_EQ(stop.text, text);
            EXPECT_EQ(stop.code, code);
            EXPECT_EQ(stop.routine, routine);
        }
    }
};

const std::vector<ModelAtom> complete{{"C1", {0.1, 0.2, 0.3}, 1}, {"C2", {0.25, 0.05, 0.4}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}};

TEST_F(AtomSets, ThreeSetsAreReadInTurnAndPeaksAreDropped) {
    std::vector<std::string> lines = set_lines(complete);
    // Set 2: ten atoms, four of them peaks, one hydrogen and one on the inversion centre.
    std::vector<std::string> second = set_lines({{"C1", {0.1, 0.2, 0.3}, 1},
                                                 {"Q1", {0.5, 0.1, 0.1}, 1},
                                                 {"C2", {0.0, 0.0, 0.0}, 1},
                                                 {"Q2", {0.5, 0.2, 0.1}, 1},
                                                 {"O1", {0.4, 0.3, 0.15}, 2},
                                                 {"Q3", {0.5, 0.3, 0.1}, 1},
                                                 {"H1", {0.2, 0.2, 0.2}, 1},
                                                 {"C3", {0.3, 0.1, 0.2}, 1},
                                                 {"Q4", {0.5, 0.4, 0.1}, 1},
                                                 {"O2", {0.2, 0.4, 0.1}, 2}},
                                                "SC= 1.25");
    lines.insert(lines.end(), second.begin(), second.end());
    const std::vector<std::string> third = set_lines({{"O1", {0.3, 0.3, 0.3}, 2}});
    lines.insert(lines.end(), third.begin(), third.end());
    write_atoms(lines);
    open_atoms();

    int nset = 0;
    atin7(ctx, q, nset);
    EXPECT_EQ(nset, 1);
    EXPECT_EQ(q.model.nat(), 3);
    atin7(ctx, q, nset);
    EXPECT_EQ(nset, 2);
    std::vector<std::string> names;
    for (const korx::Atom& a : q.model.atoms) names.emplace_back(korx::rtrim(a.name));
    EXPECT_EQ(names, (std::vector<std::string>{"C1", "C2", "O1", "H1", "C3", "O2"}));
    EXPECT_DOUBLE_EQ(q.model.atoms[1].word(korx::atw::OCC), 0.5);  // on the centre: half an atom
    EXPECT_DOUBLE_EQ(q.model.atoms[0].word(korx::atw::OCC), 1.0);
    EXPECT_EQ(ctx.systb.lit(1), "ATOMS ");  // the header card stays parsed
    EXPECT_EQ(ctx.systb.lit(ctx.systa(korx::NLIT)), "SC=   ");
    EXPECT_DOUBLE_EQ(ctx.systa.num(ctx.systa(korx::NNUM)), 1.25);
    atin7(ctx, q, nset);
    EXPECT_EQ(nset, 3);
    atin7(ctx, q, nset);
    EXPECT_EQ(nset, -3);

    EXPECT_TRUE(has_line(listing("test.lis2"), " Nr of Q-atoms (= peaks) rejected:  4"));
    EXPECT_TRUE(has_line(read_lines("test.lis1"), " Number of H atoms included:  1"));
}

TEST_F(AtomSets, SetOfPeaksOnlyStops) {
    write_atoms(set_lines({{"Q1", {0.1, 0.1, 0.1}, 1}, {"Q2", {0.2, 0.2, 0.2}, 1}}));
    open_atoms();
    int nset = 0;
    expect_stop(".... No atoms left!", 0, "ATIN7", [&] { atin7(ctx, q, nset); });
}

struct SizeCase {
    int atoms;
    bool accepted;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << korx::testing::case_name(std::to_string(c.atoms) + " atoms"); }

class SetSize : public AtomSets, public ::testing::WithParamInterface<SizeCase> {};

// A table of 993 slots holds at most 991 atoms from a file.
TEST_P(SetSize, AtMost991Atoms) {
    std::vector<ModelAtom> atoms;
    for (int i = 0; i < GetParam().atoms; ++i) {
        atoms.push_back({"C" + std::to_string(i % 1000), {0.001 * (i % 997), 0.1, 0.2}, 1});
    }
    write_atoms(set_lines(atoms));
    open_atoms();
    int nset = 0;
    if (GetParam().accepted) {
        atin7(ctx, q, nset);
        EXPECT_EQ(q.model.nat(), GetParam().atoms);
    } else {
        expect_stop("Too many atoms", -6, "ATOMIN", [&] { atin7(ctx, q, nset); });
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, SetSize, ::testing::Values(SizeCase{991, true}, SizeCase{992, false}));

struct FractionCase {
    double extra_occ;      // occupancy of a carbon beyond the cell contents
    double raw_psq;        // p**2 before it is limited to 1
    bool warned;           // the warning is printed
    bool on_terminal;      // and shouted
};
void PrintTo(const FractionCase& c, std::ostream* os) { *os << korx::testing::case_name("extra occupancy " + korx::testing::number_text(c.extra_occ)); }

class ScatteringFraction : public AtomSets, public ::testing::WithParamInterface<FractionCase> {};

// With f at s = 0.0025 close to Z: complete 1.0; half a carbon more per asymmetric
// unit 616/544 = 1.13 (listings only); a whole one 688/544 = 1.26 (also the terminal).
TEST_P(ScatteringFraction, IsAtMostOneAndWarnsAboveOnePointOne) {
    const FractionCase c = GetParam();
    std::vector<ModelAtom> atoms = complete;
    if (c.extra_occ > 0.0) atoms.push_back({"C9", {0.3, 0.4, 0.1}, 1, c.extra_occ, 0.0});
    prepare_model(atoms);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::PSQ), 1.0);
    EXPECT_NEAR(q.fc.real(fa::P1SQ) * 4, c.raw_psq, 0.005);  // P1SQ is taken before the limit
    EXPECT_EQ(has_line(listing("test.lis2"), " Warning: P**2:"), c.warned);
    EXPECT_EQ(has_line(platform.output, " Warning: P**2:"), c.on_terminal);
}

INSTANTIATE_TEST_SUITE_P(Models, ScatteringFraction,
                         ::testing::Values(FractionCase{0.0, 1.0, false, false}, FractionCase{0.5, 1.132, true, false},
                                           FractionCase{1.0, 1.265, true, true}));

// Individual B: the known-atom table takes the Z**2-weighted mean B,
// (36 x 2 + 36 x 2 + 64 x 4) / (36 + 36 + 64) = 400 / 136, and BP becomes 0.
TEST_F(AtomSets, KnownAtomTableUsesTheMeanBOfTheAtoms) {
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1, 1.0, 2.0}, {"C2", {0.25, 0.05, 0.4}, 1, 1.0, 2.0},
                   {"O1", {0.4, 0.3, 0.15}, 2, 1.0, 4.0}});
    const double bmean = 400.0 / 136.0;
    EXPECT_NEAR(q.dd.real(difdif::BP_DRIVER), bmean, 1e-12);
    fcalii(ctx, q, 2);
    EXPECT_EQ(q.fc.real(fa::BP), 0.0);
    const double s = 99 * korx::STL_STEP;
    EXPECT_NEAR(q.tables.expb1[99], std::exp(-bmean * s * s), 1e-12);
    EXPECT_TRUE(has_line(listing("test.lis2"),
                         korx::fmt::line("(' Averaged value of temp.factors for known atoms:',' Bp = ',F8.3)", {bmean})));
}

// The mean B of anisotropic atoms is their equivalent isotropic B: terms of an
// isotropic B of 3 in reciprocal-cell form give 3.
TEST_F(AtomSets, EquivalentBOfReciprocalCellTerms) {
    korx::Atom a;
    const korx::Mat3 g = q.crys.a.matrix(korx::crysa::SSMAT);
    const double b = 3.0;
    using korx::mat_index;
    a.word(korx::atw::B11) = b * g[mat_index(1, 1)];
    a.word(korx::atw::B22) = b * g[mat_index(2, 2)];
    a.word(korx::atw::B33) = b * g[mat_index(3, 3)];
    a.word(korx::atw::B23) = 2 * b * g[mat_index(2, 3)];
    a.word(korx::atw::B13) = 2 * b * g[mat_index(1, 3)];
    a.word(korx::atw::B12) = 2 * b * g[mat_index(1, 2)];
    EXPECT_NEAR(beq_of_beta(q.crys, a), b, 1e-6);
}

// An atom on the inversion centre counts as half an atom of the asymmetric unit once:
// set 0 (the driver's last call) gives the same populations as the set-up.
TEST_F(AtomSets, SpecialPositionCountsOnceForSetZero) {
    prepare_model({{"C1", {0.0, 0.0, 0.0}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}});
    EXPECT_DOUBLE_EQ(q.fc.poptyp(1), 2.0);  // 4 x 1/2
    EXPECT_DOUBLE_EQ(q.fc.poptyp(2), 4.0);
    const double psq = q.fc.real(fa::PSQ);
    fcalii(ctx, q, 0);
    EXPECT_DOUBLE_EQ(q.fc.poptyp(1), 2.0);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::PSQ), psq);
}

TEST_F(AtomSets, StlmaxBeyondTheTableStops) {
    prepare_model(complete);
    q.fc.real(fa::STLMAX) = 1.3;
    expect_stop("STLMAX reset?", 270, "FCALII", [&] { fcalii(ctx, q, 0); });
}

}  // namespace
}  // namespace qzmain::testing
