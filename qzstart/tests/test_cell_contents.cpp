// Cell contents: formula, Z, element data per type and the totals.
#include <gtest/gtest.h>

#include <string>

#include "qzstart/cell_contents.hpp"
#include "qzstart/elements.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"

namespace qzstart {
namespace {

using testing::contains;
using testing::Lines;
using testing::StarterRun;

// Benzene in a cell of 500 cubic Angstrom (10 x 10 x 5), Mo radiation.
struct Benzene {
    korx::Crystal crys;
    FormulaBlock atoms;
    Wavett wavett;
    Benzene() {
        crys.a.real(korx::crysa::VOLUM) = 500.0;
        // This multiplicity is not Z. It comes back in the message on the general position, while
        // Z is set separately or typed as an answer.
        crys.a(korx::crysa::IMULT) = 4;
        wavett(wavett::IRAD) = RAD_MO;
    }
    // The formula as the sources leave it: per formula unit, with Z.
    void from_sources(int z) {
        // Symbols are numbered from 1 but counts are stored from offset 0, so type 2, H, has its
        // count at COUNT + 1.
        crys.b.set_typsym(1, "C");
        crys.b.set_typsym(2, "H");
        atoms(formula::NTYPE) = 2;
        atoms.real(formula::COUNT) = 6;
        atoms.real(formula::COUNT + 1) = 6;
        atoms(formula::Z) = z;
    }
};

TEST(CellContents, TotalsOfAHandCheckedFormula) {
    StarterRun run;
    run.ctx.systa(KCRYIN) = 0;  // CRYSIN present: the found formula is taken as it is
    Benzene b;
    b.from_sources(4);
    cratom(run.ctx, b.crys, b.atoms, b.wavett);
    // By hand with the element rows of C and H (weights 12.011 and 1.008; f(0) 5.9992
    // and 0.9999; mu/rho for Mo 0.53 and 0.37 cm**2/g):
    //   AW = 4 (6 x 12.011 + 6 x 1.008) = 312.456; DCALC = 1.6605655 AW / 500 = 1.0377073
    //   F(000) = 24 x 5.9992 + 24 x 0.9999 = 167.9784
    //   MU = (24 x 12.011 x 0.53 + 24 x 1.008 x 0.37) / AW x DCALC = 0.5371297
    EXPECT_NEAR(b.atoms.real(formula::DCALC), 1.0377073, 1e-6);
    EXPECT_NEAR(b.atoms.real(formula::F000), 167.9784, 1e-9);
    EXPECT_NEAR(b.atoms.real(formula::MU), 0.5371297, 1e-6);
    // MOLW is for one formula unit, 6 x 12.011 + 6 x 1.008 = 78.114; the AW worked out above is
    // for the whole cell, four times as much.
    EXPECT_NEAR(b.crys.a.real(korx::crysa::MOLW), 78.114, 1e-9);
    // Atoms per cell are the count times Z, 6 x 4 = 24 for both types. The crystal's formul holds
    // the same number as a real, and the two must agree.
    EXPECT_EQ(b.atoms(formula::PERCELL), 24);
    EXPECT_EQ(b.atoms(formula::PERCELL + 1), 24);
    EXPECT_DOUBLE_EQ(b.crys.a.formul(1), 24.0);
    EXPECT_EQ(b.atoms(formula::ELEMENT), 6);
    EXPECT_EQ(b.atoms(formula::ELEMENT + 1), 1);
    EXPECT_DOUBLE_EQ(b.atoms.real(formula::RAD2), 0.77);
    // coeff takes the coefficient first and the type second, both counted from 1, whereas MURHO +
    // 1 reaches H by an offset from 0.
    EXPECT_DOUBLE_EQ(b.atoms.real(formula::coeff(1, 1)), 2.31);   // a1 of C
    EXPECT_DOUBLE_EQ(b.atoms.real(formula::coeff(9, 2)), 0.003);  // c of H
    EXPECT_DOUBLE_EQ(b.atoms.real(formula::FPRIME), 0.002);
    EXPECT_DOUBLE_EQ(b.atoms.real(formula::MURHO + 1), 0.37);
    EXPECT_TRUE(run.platform.output.empty());  // no question asked
}

TEST(CellContents, TypedFormulaAndZChosenFromTheDensityTable) {
    StarterRun run;
    run.ctx.systa(KCRYIN) = -1;
    // The first three lines fail one check each, in this order: a symbol without a number, an
    // unknown symbol, a zero count. The formula is asked again until the fourth line passes.
    run.platform.input = {"C 6 H", "CL2 1", "C 0 H 6", "C 6 H 6", "", "3.995"};
    Benzene b;
    cratom(run.ctx, b.crys, b.atoms, b.wavett);
    EXPECT_EQ(b.atoms(formula::Z), 4);
    EXPECT_EQ(b.crys.a.ntype(), 2);
    EXPECT_NEAR(b.atoms.real(formula::DCALC), 1.0377073, 1e-6);
    const Lines& out = run.platform.output;
    EXPECT_TRUE(contains(out, " Error detected, you entered 2 symbols and 1 numbers."));
    EXPECT_TRUE(contains(out, " Illegal atom symbol: CL2    Please, try again"));
    EXPECT_TRUE(contains(out, " Error detected, zero or negative number    0.00"));
    // The density list starts at the first Z with D >= 0.8 and stops above 3.0.
    EXPECT_FALSE(contains(out, " For  3 formula units per cell"));
    // One formula unit adds 78.114 x 1.6605655 / 500 = 0.2594 to the density, so Z = 3 gives 0.778
    // and is left out, 4 gives 1.038, and 12 would give 3.113. The volume prediction is 500 / (18
    // x 6) = 4.63: the six hydrogens do not count.
    EXPECT_TRUE(contains(out, " For  4 formula units per cell,  Dcalc is: 1.038"));
    EXPECT_TRUE(contains(out, " For  9 formula units per cell,  Dcalc is: 2.335"));
    EXPECT_FALSE(contains(out, " For 12 formula units per cell"));
    EXPECT_TRUE(contains(out, " Prediction based on volume considerations (18 A**3 /atom) is: Z =  4.63"));
    EXPECT_TRUE(contains(out, " The multiplicity of the general position is:  4"));
}

TEST(CellContents, ZAnswers) {
    struct Case {
        Lines answers;
        int z;
    };
    // A half is not rounded up: 5.5 becomes 5. Neither 0 nor a letter is taken as Z, and the
    // following line is used instead.
    const Case cases[] = {{{"5.5"}, 5}, {{"0", "2"}, 2}, {{"Q", "1"}, 1}};
    for (const auto& c : cases) {
        StarterRun run;
        run.ctx.systa(KCRYIN) = -1;
        run.platform.input = {"C 6 H 6"};
        for (const auto& a : c.answers) run.platform.input.push_back(a);
        Benzene b;
        cratom(run.ctx, b.crys, b.atoms, b.wavett);
        EXPECT_EQ(b.atoms(formula::Z), c.z) << c.answers.front();
    }
}

// The prediction divides the volume by 18 times the number of atoms other than hydrogen. With H
// alone that number is zero, so a message replaces the prediction and Z is still asked.
TEST(CellContents, HydrogenOnlyFormulaHasNoVolumePrediction) {
    StarterRun run;
    run.ctx.systa(KCRYIN) = -1;
    run.platform.input = {"H 2", "2"};
    Benzene b;
    cratom(run.ctx, b.crys, b.atoms, b.wavett);
    EXPECT_EQ(b.atoms(formula::Z), 2);
    EXPECT_TRUE(contains(run.platform.output,
                         " No prediction from the volume: no atom besides hydrogen given"));
    EXPECT_FALSE(contains(run.platform.output, "Prediction based on volume"));
}

TEST(CellContents, FoundFormulaConfirmedOrRejected) {
    {
        StarterRun run;
        run.ctx.systa(KCRYIN) = -1;  // no CRYSIN, interactive: the formula is offered
        // X is neither yes nor no, so the question comes again and Y accepts the formula together
        // with its Z.
        run.platform.input = {"X", "Y"};
        Benzene b;
        b.from_sources(4);
        cratom(run.ctx, b.crys, b.atoms, b.wavett);
        EXPECT_EQ(b.atoms(formula::Z), 4);
        EXPECT_TRUE(contains(run.platform.output, " The molecular formula was found to be"));
        EXPECT_TRUE(contains(run.platform.output, " C     6.00  H     6.00"));
        EXPECT_TRUE(contains(run.lis1(), " Valid molecular formula and Z retained."));
    }
    {
        StarterRun run;
        run.ctx.systa(KCRYIN) = -1;
        // After N both the formula and Z have to be typed. The third element shows that the typed
        // formula has replaced the found one of two types.
        run.platform.input = {"N", "C 6 H 6 O 1", "4"};
        Benzene b;
        b.from_sources(4);
        cratom(run.ctx, b.crys, b.atoms, b.wavett);
        EXPECT_EQ(b.crys.a.ntype(), 3);
        EXPECT_TRUE(contains(run.lis1(), " Previous molecular formula and Z rejected."));
    }
}

// KCRYIN = 0 normally means no questions, but a symbol without an element row cannot be used, so
// formula and Z are asked after all. The stored symbol is padded to two characters, hence "H "
// below.
TEST(CellContents, UnknownSymbolFromTheSourcesIsAskedAgain) {
    StarterRun run;
    run.ctx.systa(KCRYIN) = 0;
    run.platform.input = {"C 6 H 6", "4"};
    Benzene b;
    b.from_sources(4);
    b.crys.b.set_typsym(2, "XX");
    cratom(run.ctx, b.crys, b.atoms, b.wavett);
    EXPECT_EQ(b.crys.b.typsym(2), "H ");
    EXPECT_TRUE(contains(run.platform.output, " Illegal atom symbol: XX     Please, try again"));
}

TEST(CellContents, HeavyElementWithoutOwnAbsorptionIsNoted) {
    StarterRun run;
    run.ctx.systa(KCRYIN) = 0;
    Benzene b;
    b.crys.b.set_typsym(1, "PO");
    b.atoms(formula::NTYPE) = 1;
    b.atoms.real(formula::COUNT) = 1;
    b.atoms(formula::Z) = 1;
    cratom(run.ctx, b.crys, b.atoms, b.wavett);
    // Polonium is element 84, but the value expected is that of its neighbour 83. Reading it
    // through cdabsc keeps the test in step with the table.
    EXPECT_DOUBLE_EQ(b.atoms.real(formula::MURHO), cdabsc(83, RAD_MO).mu);
    EXPECT_TRUE(contains(run.lis1(), " No mu/rho in the file for PO (approximation used)"));
}

}  // namespace
}  // namespace qzstart
