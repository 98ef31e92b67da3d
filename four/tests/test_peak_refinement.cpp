// R2 refinement of the interpreted atoms: the parabola minimum, the B step, the
// neighbour elements an atom may take, and a refinement against structure factors
// of a known structure that finds the atom given the wrong element.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "four/interpretation.hpp"
#include "four/peak_refinement.hpp"
#include "interpretation_fixture.hpp"
#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "korx/tests/case_name.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;

// The three R2 values belong to B - dB, B and B + dB in that order. The minimum of the parabola
// through them counts only inside that interval and not below B = 0.5; otherwise a limit is
// returned with the R2 sampled at that end.
TEST(Booth, MinimumOfTheParabolaWithinTheBRange) {
    struct Case {
        const char* what;
        double r1, r2, r3, b, db;
        double bnew, r2min;
    };
    // In "beyond B + dB" the curvature is C = (0.30 - 0.58 + 0.285) / 2 = 0.0025 and the slope at
    // B is -0.0075, so the minimum lies at 3 + 0.0075 / 0.005 = 4.5 and is cut to 4.0. In the last
    // case B - dB = 0 is raised to 0.5, while R2 stays the 0.28 sampled at 0.
    const std::vector<Case> cases{
        // C = 0.015, BB = -0.095: B = 0.095 / 0.03, R2 = 1.02778 x 0.015 - 0.16667 x 0.095 + 0.28
        {"inside", 0.30, 0.28, 0.29, 3.0, 1.0, 3.166667, 0.279583},
        {"beyond B + dB", 0.30, 0.29, 0.285, 3.0, 1.0, 4.0, 0.285},
        {"below B - dB", 0.285, 0.29, 0.30, 3.0, 1.0, 2.0, 0.285},
        {"straight, falling", 0.30, 0.29, 0.28, 3.0, 1.0, 4.0, 0.28},
        {"straight, rising", 0.28, 0.29, 0.30, 3.0, 1.0, 2.0, 0.28},
        {"flat", 0.29, 0.29, 0.29, 3.0, 1.0, 3.0, 0.29},
        {"concave: the lower side", 0.28, 0.30, 0.28, 3.0, 1.0, 2.0, 0.28},
        {"never below 0.5", 0.28, 0.29, 0.30, 1.0, 1.0, 0.5, 0.28},
    };
    for (const Case& c : cases) {
        const four::BoothMinimum m = four::booth(c.r1, c.r2, c.r3, c.b, c.db);
        EXPECT_NEAR(m.bnew, c.bnew, 1e-5) << c.what;
        EXPECT_NEAR(m.r2min, c.r2min, 1e-6) << c.what;
    }
}

// The pairs reach both limits: 0.5 / 2 = 0.25 is raised to 1, 8 / 2 = 4 is cut to 3, and 6 / 2
// meets the upper limit exactly.
TEST(PeakRefinement, BStepIsHalfTheOverallBWithinOneToThree) {
    const std::vector<std::pair<double, double>> cases{{1.0, 1.0}, {8.0, 3.0}, {4.0, 2.0}, {0.5, 1.0}, {6.0, 3.0}};
    for (const auto& [bov, db] : cases) EXPECT_DOUBLE_EQ(four::refinement_delta_b(bov), db) << bov;
}

TEST(PeakRefinement, NeighbourElementsStayCloseInAtomicNumber) {
    struct Case {
        std::vector<std::pair<std::string, double>> types;
        // Atomic numbers, with 0 where no element is offered. The index follows the sorted types,
        // not the order in which a case lists them.
        std::vector<int> lighter, heavier;  // per sorted type, heaviest first
    };
    // A pair of neighbours passes when 12 x the lighter Z is at least 10 x the heavier Z: nitrogen
    // and carbon give 72 against 70, iodine and bromine 420 against 530.
    const std::vector<Case> cases{
        // S O N C H: oxygen is not offered sulfur (8 apart, 12 x 8 < 10 x 16), carbon
        // not hydrogen, hydrogen nothing.
        {{{"C", 20}, {"H", 20}, {"N", 2}, {"O", 4}, {"S", 1}}, {0, 7, 6, 0, 0}, {0, 0, 8, 7, 0}},
        // Zn Fe: 4 apart but 12 x 26 >= 10 x 30; I Br: 18 apart.
        {{{"FE", 1}, {"ZN", 1}}, {26, 0}, {0, 30}},
        {{{"I", 1}, {"BR", 1}}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        korx::Crystal crys;
        four::testing::set_types(crys, c.types);
        const four::CellTypes types = four::cell_types(crys);
        const four::NeighbourElements ne = four::neighbour_elements(types);
        for (int m = 0; m < types.n; ++m) {
            EXPECT_EQ(ne.lighter[m], c.lighter[m]) << types.symbol[m];
            EXPECT_EQ(ne.heavier[m], c.heavier[m]) << types.symbol[m];
        }
    }
}

TEST(PeakRefinement, OnlyTheEndsOfALongRunTryNeighbourElements) {
    // 11 carbon atoms, 2 oxygen atoms, 1 carbon atom: in the run of 11 the first 9 may
    // become heavier and the last 9 lighter; short runs try both.
    std::vector<int> iz(11, 6);
    // The oxygen atoms end the first run, so the carbon atom at index 13 starts a run of its own
    // and is not counted with the eleven before it.
    iz.insert(iz.end(), {8, 8, 6});
    const std::vector<four::ElementOffer> offers = four::element_offers(iz);
    ASSERT_EQ(offers.size(), iz.size());
    for (std::size_t i = 0; i < iz.size(); ++i) {
        // Indices 0 and 1 may only become heavier, 2 to 8 may go either way, and 9 and 10 may only
        // become lighter. From index 11 on both directions are open.
        EXPECT_EQ(offers[i].heavier, i < 9 || i >= 11) << i;
        EXPECT_EQ(offers[i].lighter, i >= 2) << i;
    }
}

// A space group of the refinement tests.
struct Space {
    const char* name;
    korx::Cell cell;
    std::vector<std::string> ops;
    // With 2 an inversion at the origin is added to the operators, so ops must list just one
    // operator of each pair related by it; fobs would otherwise count images twice.
    int icent;
};
// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would
// print the raw bytes of the struct, pointers included.
void PrintTo(const Space& space, std::ostream* os) { *os << korx::testing::case_name(space.name); }

// Thirteen carbon atoms and one oxygen atom in the asymmetric unit, B 3; Fobs from a
// direct structure-factor sum over all symmetry images with the Cromer-Mann
// coefficients of the crystal-data fixture.
class Refinement : public ::testing::TestWithParam<Space> {
protected:
    struct TrueAtom {
        korx::Vec3 x;
        // Zero-based index into sfac and into the types written by SetUp, whose order must
        // therefore stay carbon, oxygen. The crystal's own type numbers start at 1.
        int type;  // 0 carbon, 1 oxygen
    };

    // Carbon atoms at positions from a fixed-seed generator, one of them oxygen.
    static std::vector<TrueAtom> structure() {
        // The C++ standard fixes the output of mt19937 for a given seed, so the structure is the
        // same on every platform. Dividing by 2^32 gives coordinates from 0 up to but not
        // including 1, without the library-dependent standard distributions.
        std::mt19937 gen(20261217);
        const auto u = [&gen] { return gen() / 4294967296.0; };
        std::vector<TrueAtom> atoms;
        for (int i = 0; i < ATOMS; ++i) {
            const double x1 = u();
            const double x2 = u();
            const korx::Vec3 x{x1, x2, u()};
            atoms.push_back({x, i == OXYGEN ? 1 : 0});
        }
        return atoms;
    }

    void SetUp() override {
        korx::testing::number_units(job.ctx);
        const Space& space = GetParam();
        vero.crys = korx::testing::make_crystal(space.cell, space.ops, space.icent);
        const int mult = vero.crys.a.imult();
        korx::testing::CrysdaContents cc;
        cc.spgr = space.name;
        // As many formula units as general positions, which leaves one C13O unit per asymmetric
        // unit, in agreement with truth.
        cc.z = mult;
        cc.types = {korx::testing::type_c(13.0), korx::testing::type_o(1.0)};
        // Must be filled before write_binfo, because fobs takes its coefficients from here.
        sfac = {cc.types[0].sfac, cc.types[1].sfac};
        korx::testing::write_lines("monos.crysda", korx::testing::crysda_lines(vero.crys, cc));
        vero.crys.a(korx::crysa::NTYPE) = 2;
        vero.crys.b.set_typsym(1, "C");
        vero.crys.b.set_typsym(2, "O");
        // Contents of the whole cell: 13 C and 1 O in P 1, 52 C and 4 O in P 21/c, where the
        // multiplicity is 4.
        vero.crys.a.real(korx::crysa::FORMUL) = 13.0 * mult;
        vero.crys.a.real(korx::crysa::FORMUL + 1) = 1.0 * mult;
        write_binfo();
    }

    double fobs(const korx::Hkl& h) const {
        const double s2 = korx::hklstl(vero.crys, h).stl2;
        const double s = std::sqrt(s2);
        const korx::Crysa& c = vero.crys.a;
        std::complex<double> f{0.0, 0.0};
        for (const TrueAtom& a : truth) {
            // One factor serves all images of an atom, since an isotropic B and the scattering
            // factor depend only on the length s.
            const double fa = korx::scattering_factor(sfac[a.type], s) * std::exp(-B * s2);
            for (int k = 1; k <= c.nsymm(); ++k) {
                for (int l = 1; l <= c.nlatt(); ++l) {
                    for (int sign : {1, -1}) {
                        // The operators do not contain the inversion, so its images are added
                        // here, and only for a centrosymmetric group.
                        if (sign < 0 && c.icent() != 2) continue;
                        double p = 0.0;
                        for (int i = 1; i <= 3; ++i) {
                            double y = c.tra(i, k) + c.cenvec(i, l);
                            for (int j = 1; j <= 3; ++j) y += c.rot(i, j, k) * a.x[j - 1];
                            // The phase is summed in cycles. The sign applies to the rotated and
                            // translated position as a whole, which is inversion through the
                            // origin.
                            p += h[i - 1] * sign * y;
                        }
                        f += fa * std::polar(1.0, 2.0 * std::numbers::pi * p);
                    }
                }
            }
        }
        return std::abs(f);
    }

    // The calls to binoff must keep their order: the header with code 15, one call with code 0 per
    // reflection, then -1 before the unit is closed.
    void write_binfo() {
        korx::BinaryFile file;
        file.h(6) = static_cast<float>(STLMAX);
        for (int i = 7; i <= 9; ++i) file.h(i) = 12.0F;
        korx::binoff(job.ctx, 15, 11, "BINFO", {}, 3, file);
        // Negative h can be left out: the scattering factors are real, so F has the same modulus
        // for a reflection and its inverse.
        for (int h = 0; h <= 10; ++h) {
            for (int k = -11; k <= 11; ++k) {
                for (int l = -12; l <= 12; ++l) {
                    const korx::Hkl hkl{double(h), double(k), double(l)};
                    if (korx::hklc1(hkl).value() <= 0.0) continue;
                    const double f = fobs(hkl);
                    // Packed index, exact F without noise, and an error of 1% of F plus 0.01,
                    // which stays above zero even for an absent reflection: F = 50 gives 0.51.
                    const std::array<float, 3> item{static_cast<float>(korx::hklc1(hkl).value()),
                                                    static_cast<float>(f), static_cast<float>(0.01 * f + 0.01)};
                    korx::binoff(job.ctx, 0, 11, "BINFO", item, 3, file);
                }
            }
        }
        korx::binoff(job.ctx, -1, 11, "BINFO", {}, 3, file);
        job.ctx.units.close(11, korx::CloseKey::Keep);
    }

    // The interpreted list: the true positions, all named carbon.
    void carbon_model(double b) {
        for (std::size_t i = 0; i < truth.size(); ++i) {
            korx::Atom a;
            // Names are padded to exactly six characters, as in "C5    ".
            a.name = ("C" + std::to_string(i + 1) + "     ").substr(0, 6);
            a.iz = 6;
            a.set_position(truth[i].x);
            a.word(korx::atw::OCC) = 1.0;
            a.word(korx::atw::B) = b;
            a.word(four::aiw::TYPE) = 1;
            vero.atoms.atoms.push_back(a);
        }
        // Must equal the length of the atom list; a test that appends an atom has to set it again.
        vero.searda(sw::NATOM) = static_cast<int>(truth.size());
        vero.searda.real(sw::BKNOWN) = B;
        // The data come from a direct sum over the cell and are already on the absolute scale.
        vero.searda.real(sw::SCALE) = 1.0;
        vero.searda.real(sw::PSQ) = 1.0;
        vero.searda(sw::STAGE) = 7;
        vero.searda(sw::CYCLE) = 9;
    }

    // Must remain the sum of the 13 carbon atoms and 1 oxygen atom that SetUp enters as the
    // formula.
    static constexpr int ATOMS = 14;
    // Zero-based, so the oxygen is the fifth atom, named C5 by carbon_model and O5 after the
    // refinement.
    static constexpr int OXYGEN = 4;
    static constexpr double B = 3.0;
    static constexpr double STLMAX = 0.6;
    const std::vector<TrueAtom> truth = structure();
    std::array<korx::SfacCoefficients, 2> sfac{};
    Job job;
    four::Vero vero;
};

TEST_P(Refinement, TheOxygenGivenAsCarbonIsRenamed) {
    carbon_model(B);
    four::fcalr2(job.ctx, vero);
    const auto& atoms = vero.atoms.atoms;
    for (int i = 0; i < ATOMS; ++i) {
        EXPECT_EQ(atoms[i].iz, i == OXYGEN ? 8 : 6) << i;
        EXPECT_NEAR(atoms[i].word(korx::atw::B), B, 0.3) << i;
        EXPECT_DOUBLE_EQ(atoms[i].word(korx::atw::OCC), 1.0) << i;
    }
    EXPECT_EQ(atoms[OXYGEN].name, "O5    ");
    EXPECT_EQ(atoms[OXYGEN].word(four::aiw::TYPE), 1.0);  // oxygen is the heaviest type
    const auto lis1 = job.lines("monos.lis1");
    EXPECT_TRUE(contains(lis1, " Note: Atom nr   5 C5     is renamed to O5    (Z = 8) based upon R2"));
    const auto lis2 = job.lines("monos.lis2");
    EXPECT_TRUE(contains(lis2, " NCELL3  0  8"));
}

// B values too high for every atom: each moves down, damped towards the overall B.
TEST_P(Refinement, BValuesMoveTowardsTheData) {
    carbon_model(5.0);
    four::fcalr2(job.ctx, vero);
    // The first three atoms are carbon in truth too, so their elements must survive the wrong
    // start value. The strict bounds demand a step down from 5 that stops short of 3.
    for (int i = 0; i < 3; ++i) {
        const double b = vero.atoms.atoms[i].word(korx::atw::B);
        EXPECT_LT(b, 5.0) << i;
        EXPECT_GT(b, B) << i;
        EXPECT_EQ(vero.atoms.atoms[i].iz, 6) << i;
    }
    EXPECT_TRUE(contains(job.lines("monos.lis2"), "   1 C1     B values: old, Booth, new ="));
}

// The structure-factor set-up divides occupancies by the site multiplicity; the atoms
// leave the refinement with the occupancies they came with.
TEST_P(Refinement, OccupanciesAreRestored) {
    carbon_model(B);
    korx::Atom centre = vero.atoms.atoms[0];
    centre.name = "C99   ";
    // In P 21/c the origin is a centre of symmetry with multiplicity 2, so the set-up turns this
    // occupancy of 1 into 0.5; in P 1 it is a general position.
    centre.set_position({0.0, 0.0, 0.0});
    centre.word(korx::atw::OCC) = 1.0;
    vero.atoms.atoms.push_back(centre);
    // A partial occupancy on a general position shows that the input value itself comes back, not
    // simply 1.
    vero.atoms.atoms[1].word(korx::atw::OCC) = 0.5;
    vero.searda(sw::NATOM) = vero.atoms.nat();
    four::fcalr2(job.ctx, vero);
    EXPECT_DOUBLE_EQ(vero.atoms.atoms.back().word(korx::atw::OCC), 1.0);
    EXPECT_DOUBLE_EQ(vero.atoms.atoms[1].word(korx::atw::OCC), 0.5);
    EXPECT_DOUBLE_EQ(vero.atoms.atoms[0].word(korx::atw::OCC), 1.0);
}

TEST_P(Refinement, MissingDataFileStopsTheRun) {
    carbon_model(B);
    // Both names under which the data may be on disk are removed; std::remove merely returns an
    // error for one that does not exist.
    std::remove("monos.binfo");
    std::remove("BINFO");
    EXPECT_THROW(four::fcalr2(job.ctx, vero), korx::ErrorStop);
}

// One group without and one with a centre of symmetry, so both branches of the sum in fobs supply
// data. Each test runs once per entry with a newly built fixture.
const Space SPACES[] = {
    {"P 1", {10.0, 11.0, 12.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1},
    {"P 21/c", {10.0, 11.0, 12.0, 90.0, 104.0, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2},
};
INSTANTIATE_TEST_SUITE_P(Spaces, Refinement, ::testing::ValuesIn(SPACES));

}  // namespace
