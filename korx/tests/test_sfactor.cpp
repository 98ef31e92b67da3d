// Scattering-factor tables and the structure-factor set-up: the sine table, f(s) from
// the CRYSDA coefficients, populations, scattering fractions and the s grid.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "korx/systa.hpp"
#include "korx/tests/atom_fixture.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

using namespace korx::testing;
// Tests that fill the sine table and evaluate f(s) directly come first; the rest drive fcalci
// through a fixture. There the path is fixed: the contents and crystal are written out as CRYSDA
// lines, rdcrys loads them into the crystal block, and fcalci then combines that block, the open
// CRYSDA unit and the atoms into block words, tables and type numbers. Anything that alters the
// contents must therefore come before read_crysda, and the limits in the block before run.
// Expected numbers are mostly worked by hand from a P 2/c cell holding 24 C and 24 O.
constexpr int CRYSDA_SLOT = 3;

TEST(SineTable, QuarterPointsAndValues) {
    std::vector<double> tab(SINTAB_POINTS);
    sicot(tab);
    struct Case { int i; double v; };
    // The table counts from 1: entry i, stored at i - 1, is the sine of i/10000 of a turn. Entry
    // 12500 lies a quarter turn past the full period.
    for (const Case& c : {Case{2500, 1}, Case{5000, 0}, Case{7500, -1}, Case{10000, 0}, Case{12500, 1}}) {
        EXPECT_NEAR(tab[c.i - 1], c.v, 1e-15) << c.i;
    }
    for (int i : {1, 777, 4321, 9999, 12345}) {
        EXPECT_NEAR(tab[i - 1], std::sin(2 * std::numbers::pi * i / SINTAB_PERIOD), 1e-12) << i;
        // The cosine is read 2500 entries ahead in the same table. For i = 9999 that is entry
        // 12499, still inside; 12345 would need 14845.
        if (i + 2500 <= SINTAB_POINTS) {
            EXPECT_NEAR(tab[i + 2500 - 1], std::cos(2 * std::numbers::pi * i / SINTAB_PERIOD), 1e-12) << i;
        }
    }
}

TEST(ScatteringFactor, AtomicNumberAtZeroAngleAndTabulatedValues) {
    for (const CrysdaType& t : {type_c(1), type_n(1), type_o(1)}) {
        SfacCoefficients c{};
        std::copy(t.sfac.begin(), t.sfac.end(), c.begin());
        // At s = 0 every exponential is 1, so f is the plain sum of the coefficients, which the
        // fit brings close to Z but not exactly to it.
        EXPECT_NEAR(scattering_factor(c, 0.0), t.z, 0.01) << t.symbol;
    }
    // Carbon against the Hartree-Fock values tabulated in International Tables Vol. C,
    // Table 6.1.1.1 (the four-Gaussian fit holds them within about 0.02).
    SfacCoefficients c{};
    const CrysdaType carbon = type_c(1);
    std::copy(carbon.sfac.begin(), carbon.sfac.end(), c.begin());
    struct Case { double s, f; };
    for (const Case& p : {Case{0.1, 5.126}, Case{0.2, 3.581}, Case{0.3, 2.502}, Case{0.5, 1.685}}) {
        EXPECT_NEAR(scattering_factor(c, p.s), p.f, 0.03) << p.s;
    }
    // The dispersion term f' adds at every angle.
    SfacCoefficients d = c;
    d[9] = 0.5;
    EXPECT_NEAR(scattering_factor(d, 0.4) - scattering_factor(c, 0.4), 0.5, 1e-12);
}

TEST(ScatteringFactor, OnlyTheThirdAndFourthExponentsAreCapped) {
    SfacCoefficients c{};
    c[0] = 1e44;  // a1, b1: not capped, vanishes
    c[1] = 1e6;
    c[4] = 1e44;  // a3, b3: capped at exp(-99.99)
    c[5] = 1e6;
    // Uncapped, exp(-1e6) underflows to 0, so the first pair adds nothing. The capped third pair
    // leaves about 3.76; if the first were capped as well, the sum would double to about 7.51.
    EXPECT_NEAR(scattering_factor(c, 1.0), 1e44 * std::exp(-99.99), 1e-6);
    c[4] = 0;
    c[6] = 2e44;  // a4, b4
    c[7] = 1e6;
    EXPECT_NEAR(scattering_factor(c, 1.0), 2e44 * std::exp(-99.99), 1e-6);
}

// Shared state for the fcalci tests. The context is built from the platform, so the platform must
// stay declared before it; the directory, declared first, is destroyed last.
class StructureFactorSetUp : public ::testing::Test {
protected:
    StructureFactorSetUp() : ctx(platform) {
        // read_crysda writes its file under the lower-case form of this code, so the two have to
        // be changed together.
        ctx.systb.set(CCODE, "MONOS");
        ctx.systa(LUN + CRYSDA_SLOT - 1) = CRYSDA_SLOT;
        fc.real(fcalca::BP) = 3.0;
        fc.real(fcalca::BR) = 4.0;
        fc.real(fcalca::STLMAX) = 0.6;
    }
    // P 2/c with the cell contents C6 O6 per formula unit, Z 4.
    void read_crysda(const std::vector<std::string>& edit_out = {}) {
        std::vector<std::string> lines;
        for (const auto& l : crysda_lines(crystal, contents)) {
            bool drop = false;
            for (const auto& e : edit_out) drop = drop || l == e;
            if (!drop) lines.push_back(l);
        }
        write_lines("monos.crysda", lines);
        rdcrys(ctx, CRYSDA_SLOT, crys);
    }
    void run(std::vector<Atom>& atoms, int mode = 0) {
        // Type numbers start from 0 on every run, so a 0 afterwards shows that fcalci gave the
        // atom no type.
        itype.assign(atoms.size(), 0);
        fcalci(ctx, mode, crys, fc, tables, atoms, itype);
    }
    // Hands back the stop so that its code, routine and text can be compared. If fcalci returns
    // normally, the failure is recorded and an empty stop is returned, so the test carries on.
    ErrorStop stop_of_run(std::vector<Atom>& atoms) {
        try {
            run(atoms);
        } catch (const ErrorStop& e) {
            return e;
        }
        ADD_FAILURE() << "fcalci did not stop";
        return {};
    }
    // Twelve atoms in general positions: with IMULT 4 the whole cell contents.
    static std::vector<Atom> full_model() {
        std::vector<Atom> atoms;
        for (int i = 0; i < 6; ++i) atoms.push_back(atom("C1", {0.1 + 0.05 * i, 0.2, 0.1}));
        for (int i = 0; i < 6; ++i) atoms.push_back(atom("O1", {0.1 + 0.05 * i, 0.4, 0.15}));
        return atoms;
    }

    TempDir dir;
    FakePlatform platform;
    Context ctx;
    Crystal crystal = make_crystal({8, 9, 10, 90, 95, 90}, {"x,y,z", "-x,y,-z+1/2"}, 2);
    CrysdaContents contents = monoclinic_contents();
    Crystal crys;
    Fcalca fc;
    ScatteringTables tables;
    std::vector<int> itype;
};

TEST_F(StructureFactorSetUp, BlockWordsAndTablesOfTheFullModel) {
    read_crysda();
    auto atoms = full_model();
    run(atoms);
    EXPECT_EQ(fc.iztyp(1), 6);
    EXPECT_EQ(fc.iztyp(2), 8);
    // Six atoms of occupancy 1 times the multiplicity 4 give 24, the same as the cell contents,
    // hence a PSQ of 1 and a quarter of it for P1SQ.
    EXPECT_EQ(fc.poptyp(1), 24.0);
    EXPECT_EQ(fc.poptyp(2), 24.0);
    EXPECT_NEAR(fc.real(fcalca::PSQ), 1.0, 1e-12);
    EXPECT_NEAR(fc.real(fcalca::P1SQ), 0.25, 1e-12);
    EXPECT_EQ(fc(fcalca::KTRANS), 0);
    EXPECT_EQ(fc(fcalca::KTRANS + 1), 1);
    // The multiplicity is 2 operators x 1 lattice point x 2 for the centre; NSYMCE below is 2 x 2,
    // operators and centre without the lattice.
    EXPECT_EQ(fc.real(fcalca::RMULT), 4.0);
    EXPECT_EQ(fc.real(fcalca::RNSYMM), 2.0);
    EXPECT_EQ(fc.real(fcalca::RNLATT), 1.0);
    EXPECT_EQ(fc.real(fcalca::RCENLA), 2.0);
    EXPECT_EQ(fc(fcalca::NSYMCE), 4);
    EXPECT_EQ(fc.real(fcalca::RNSYCE), 4.0);
    EXPECT_EQ(itype[0], 1);
    EXPECT_EQ(itype[11], 2);
    // The coefficients have passed through the text of the CRYSDA lines, so they agree only to the
    // digits written there.
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(tables.sfac[1][i], type_o(1).sfac[i], 1e-4) << i;

    // The grid: s = (is - 1) x 0.0025 up to INT(400 STLMAX + 0.04) + 2 = 242 points.
    EXPECT_NEAR(tables.f(1, 1), 5.9992, 1e-4);
    EXPECT_NEAR(tables.f(1, 2), 7.9994, 1e-4);
    // Point 81 is s = 80 x 0.0025 = 0.2, so s squared is 0.04 in the exponentials. f counts points
    // from 1, while the plain arrays count from 0 and hold the same point at 80.
    EXPECT_NEAR(tables.f(81, 1), scattering_factor(tables.sfac[0], 0.2), 1e-12);
    EXPECT_NEAR(tables.expb1[80], std::exp(-3.0 * 0.04), 1e-12);
    EXPECT_NEAR(tables.expb2[80], std::exp(-4.0 * 0.04), 1e-12);
    const double fc2 = tables.f(81, 1), fo2 = tables.f(81, 2);
    EXPECT_NEAR(tables.sumnf2[80], 24 * fc2 * fc2 + 24 * fo2 * fo2, 1e-9);
    EXPECT_NEAR(tables.sumef2[80], tables.sumnf2[80], 1e-9);
    EXPECT_NE(tables.f(242, 1), 0.0);
    EXPECT_EQ(tables.f(243, 1), 0.0);
    // STL ends as the s of the last point, 0.6025, slightly beyond the STLMAX of 0.6.
    EXPECT_NEAR(fc.real(fcalca::STL), 241 * STL_STEP, 1e-12);
    EXPECT_NEAR(tables.sin(2500), 1.0, 1e-15);
    EXPECT_NEAR(tables.cos(5000), -1.0, 1e-15);
}

TEST_F(StructureFactorSetUp, PopulationOfPartialAndSpecialModels) {
    read_crysda();
    std::vector<Atom> none;
    run(none);
    EXPECT_EQ(fc.real(fcalca::PSQ), 0.0);

    // On the twofold axis (x = 0, z = 1/4): occupancy 1/2, adding 4 x 1/2 to the type.
    std::vector<Atom> special{atom("C1", {0.0, 0.3, 0.25}), atom("O1", {0.2, 0.3, 0.4}, 0.5), atom("H1", {0.3, 0.3, 0.3})};
    run(special);
    EXPECT_EQ(special[0].word(atw::OCC), 0.5);
    EXPECT_EQ(fc.poptyp(1), 2.0);
    // The oxygen is in a general position, so its given occupancy of 1/2 stays and adds 4 x 1/2.
    EXPECT_EQ(fc.poptyp(2), 2.0);
    EXPECT_EQ(itype[2], 0);  // no type: left alone
    const double f1 = tables.f(2, 1), f2 = tables.f(2, 2);
    // With 2 of 24 present for both types the ratio is 1/12 whatever f is; the unequal populations
    // of the expanded test are what make the choice of grid point 2 matter.
    EXPECT_NEAR(fc.real(fcalca::PSQ), (2 * f1 * f1 + 2 * f2 * f2) / (24 * f1 * f1 + 24 * f2 * f2), 1e-12);
}

TEST_F(StructureFactorSetUp, ExpandedModeKeepsOccupancies) {
    read_crysda();
    ctx.systa(EXPAND) = 1;
    auto atoms = full_model();
    atoms.push_back(atom("C1", {0.0, 0.3, 0.25}));
    run(atoms);
    // Outside this mode the atom on the twofold axis would drop to 1/2. Kept at 1, it makes seven
    // carbons, with a lattice factor of 1.
    EXPECT_EQ(atoms.back().word(atw::OCC), 1.0);
    EXPECT_EQ(fc.poptyp(1), 7.0);  // occupancy x NLATT
    EXPECT_EQ(fc.poptyp(2), 6.0);
    const double f1 = tables.f(2, 1), f2 = tables.f(2, 2);
    const double ratio = (7 * f1 * f1 + 6 * f2 * f2) / (24 * f1 * f1 + 24 * f2 * f2);
    EXPECT_NEAR(fc.real(fcalca::P1SQ), ratio, 1e-12);
    // The ratio is roughly (7 x 36 + 6 x 64) / (24 x 36 + 24 x 64) = 0.265, and four times that,
    // 1.06, exceeds the cap.
    EXPECT_NEAR(fc.real(fcalca::PSQ), 0.999, 1e-12);  // 4 x ratio capped
}

TEST_F(StructureFactorSetUp, TypesOfTheSameElementBothReceiveThePopulation) {
    contents.types = {type_c(4), type_o(6), type_c(2)};
    read_crysda();
    std::vector<Atom> atoms{atom("C1", {0.1, 0.2, 0.3})};
    run(atoms);
    EXPECT_EQ(fc.poptyp(1), 4.0);
    EXPECT_EQ(fc.poptyp(3), 4.0);
    // Both carbon types are credited with the atom's 4, but the atom can carry one number, and the
    // later type wins.
    EXPECT_EQ(itype[0], 3);
}

TEST_F(StructureFactorSetUp, MoreThanFiveTypesPassTheContinuationLines) {
    // CELLCO and FORMUL take two lines each, the second with blank key columns.
    contents.types = {type_c(1), type_n(1), type_o(1), type_c(1), type_n(1), type_o(2)};
    read_crysda();
    std::vector<Atom> atoms{atom("O1", {0.1, 0.2, 0.3})};
    run(atoms);
    const std::array<int, 6> expected = {6, 7, 8, 6, 7, 8};
    for (int t = 1; t <= 6; ++t) EXPECT_EQ(fc.iztyp(t), expected[t - 1]) << t;
    EXPECT_NEAR(tables.sfac[5][8], type_o(1).sfac[8], 1e-4);
    // Oxygen is both type 3 and type 6; the last match again sets the number, this time from a
    // continuation line.
    EXPECT_EQ(itype[0], 6);
}

TEST_F(StructureFactorSetUp, AnisotropicTermsInReciprocalFormWithMode3) {
    read_crysda();
    std::vector<Atom> atoms{atom("C1", {0.1, 0.2, 0.3})};
    // Starting from 1 makes each converted term equal to its own scale factor.
    for (int w = atw::B11; w <= atw::B12; ++w) atoms[0].word(w) = 1.0;
    run(atoms, 3);
    // a*2 from the reciprocal metric; its square root agrees with RCELL.
    EXPECT_NEAR(atoms[0].word(atw::B11), crys.a.matrix(crysa::SSMAT)[0], 1e-15);
    EXPECT_NEAR(atoms[0].word(atw::B11), crys.a.rcell(1) * crys.a.rcell(1), 1e-8);
}

TEST_F(StructureFactorSetUp, GridLimitAndMissingRecords) {
    read_crysda();
    std::vector<Atom> atoms;
    // INT(498.84) + 2 gives 500 points, the most the grid accepts; 1.2475 below gives INT(499.04)
    // + 2 = 501 and stops.
    fc.real(fcalca::STLMAX) = 1.247;
    run(atoms);
    EXPECT_NE(tables.f(500, 1), 0.0);
    EXPECT_NEAR(fc.real(fcalca::STL), 499 * STL_STEP, 1e-12);

    fc.real(fcalca::STLMAX) = 1.2475;
    const ErrorStop grid = stop_of_run(atoms);
    EXPECT_EQ(grid.code, 0);
    EXPECT_EQ(grid.routine, "FCALCI");
    EXPECT_NE(grid.text.find("STLMAX  1.24"), std::string::npos) << grid.text;

    // Back within the grid limit, so that the next stop can come only from the missing record.
    fc.real(fcalca::STLMAX) = 0.5;
    const auto elem_o = crysda_lines(crystal, contents);
    const auto it = std::find_if(elem_o.begin(), elem_o.end(), [](const std::string& l) { return l.rfind("ELEM      O", 0) == 0; });
    // The unit is still open from the earlier read; it is closed before the file is rewritten and
    // read again through the same slot.
    ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
    read_crysda({*it});
    const ErrorStop elem = stop_of_run(atoms);
    EXPECT_EQ(elem.code, 0);
    EXPECT_EQ(elem.routine, "FCALCI");
    EXPECT_EQ(elem.text, " CRYSDA file: ELEM for atom TYPE no.  2 not found");
    // A type whose SFAC record is missing does not take the next type's.
    const auto sfac_c = std::find_if(elem_o.begin(), elem_o.end(), [](const std::string& l) { return l.rfind("SFAC  C", 0) == 0; });
    ctx.units.close(CRYSDA_SLOT, CloseKey::Keep);
    // The file is generated afresh, so the ELEM line removed before is back and only the carbon
    // SFAC line is absent. The stop now comes from the record reader, with its own code.
    read_crysda({*sfac_c});
    const ErrorStop sfac = stop_of_run(atoms);
    EXPECT_EQ(sfac.code, -2);
    EXPECT_EQ(sfac.routine, "RDCRYX");
}

}  // namespace
}  // namespace korx
