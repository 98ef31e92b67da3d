// Crystal data of two files compared as values: the cell within the standard uncertainty
// or rounding of the less precise file, the cell contents whatever the order of the atom
// types. Margins are worked out by hand from the numbers as written: 12.507(4) is known to
// 0.004, 12.5067 to half a unit of its fourth decimal, 0.00005.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "korx/crystal.hpp"
#include "qzstart/crystal_values.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/shelx_cif.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"

namespace qzstart {
namespace {

using korx::Crystal;
namespace crysa = korx::crysa;

using Six = std::array<double, 6>;

// Fills the cell and its standard uncertainties and nothing else, which is all the cell comparison
// is given. CELL and CELLSD are offsets from 0 in the order a, b, c, alpha, beta, gamma, whereas
// the accessor cell(i) counts from 1.
Crystal cell_block(const Six& cell, const Six& su) {
    Crystal c;
    for (int i = 0; i < 6; ++i) {
        c.a.real(crysa::CELL + i) = cell[static_cast<std::size_t>(i)];
        c.a.real(crysa::CELLSD + i) = su[static_cast<std::size_t>(i)];
    }
    return c;
}

TEST(CrystalValues, CellsWithinTheLessPreciseFile) {
    // Zeros serve in two places: as uncertainties they mean that the file gives none, as roundings
    // that the way the numbers were written is not known.
    const Six none{};
    // The angles carry no uncertainty, as 90 90 120 are fixed by the lattice. With zero here,
    // their margin has to come from the rounding.
    const Six cif_su = {0.004, 0.004, 0.009, 0, 0, 0};             // 12.507(4) 12.507(4) 24.561(9)
    // Half a unit of the last decimal written: 12.507 has three decimals, so 0.0005; 90 has none,
    // so 0.5.
    const Six cif_rounding = {0.0005, 0.0005, 0.0005, 0.5, 0.5, 0.5};  // three decimals; 90 90 120
    const Six res_rounding = {0.00005, 0.00005, 0.00005, 0.0005, 0.0005, 0.0005};  // 12.5067; 90.000
    struct Case {
        const char* what;
        // The uncertainties travel inside the Crystal block, the roundings as a separate argument
        // of cells_agree. Each side has its own pair, so either file can be the less precise one.
        Six a, a_su, a_rounding;
        Six b, b_su, b_rounding;
        bool agree;
    };
    const Six cif = {12.507, 12.507, 24.561, 90, 90, 120};
    // The pairs sit close to either side of a margin. 12.507 and 12.5067 differ by 0.0003, inside
    // 0.004; 0.0041 is outside, so the uncertainty 0.004 and the rounding 0.0005 of one file are
    // not added up, as 0.0045 would let it pass. Without an uncertainty 0.0003 is inside 0.0005
    // and 0.0006 is not. With nothing known a small margin remains, wide enough for 0.000005 but
    // not for 0.00002. The last pair is 0.5 apart, so taking -1 as 1 would wrongly make it agree.
    const Case cases[] = {
        {"a = 12.507(4) against 12.5067", cif, cif_su, cif_rounding, {12.5067, 12.5067, 24.5615, 90, 90, 120}, none,
         res_rounding, true},
        {"a 0.0041 from 12.507(4)", cif, cif_su, cif_rounding, {12.5111, 12.5067, 24.5615, 90, 90, 120}, none,
         res_rounding, false},
        {"c 0.0089 from 24.561(9)", cif, cif_su, cif_rounding, {12.507, 12.507, 24.5699, 90, 90, 120}, none,
         res_rounding, true},
        {"no su: 12.507 as written against 12.5067", cif, none, cif_rounding, {12.5067, 12.5067, 24.5613, 90, 90, 120},
         none, res_rounding, true},
        {"no su: 12.507 as written against 12.5064", cif, none, cif_rounding, {12.5064, 12.507, 24.561, 90, 90, 120},
         none, res_rounding, false},
        {"the su of the second file counts as well", {12.5067, 12.5067, 24.5615, 90, 90, 120}, none, res_rounding,
         {12.5100, 12.507, 24.561, 90, 90, 120}, cif_su, none, true},
        {"gamma 120.0004 against 120.000", {12.5067, 12.5067, 24.5615, 90, 90, 120.0004}, none, res_rounding,
         {12.5067, 12.5067, 24.5615, 90, 90, 120}, none, res_rounding, true},
        {"gamma 120.001 against 120.000", {12.5067, 12.5067, 24.5615, 90, 90, 120.001}, none, res_rounding,
         {12.5067, 12.5067, 24.5615, 90, 90, 120}, none, res_rounding, false},
        {"nothing known of the writing: five decimals, 0.000005 apart", {7.99990, 8, 9, 90, 90, 90}, none, none,
         {7.999905, 8, 9, 90, 90, 90}, none, none, true},
        {"nothing known of the writing: 0.00002 apart", {7.99990, 8, 9, 90, 90, 90}, none, none,
         {7.99992, 8, 9, 90, 90, 90}, none, none, false},
        {"a negative su is no margin", {10, 8, 9, 90, 90, 90}, {-1, 0, 0, 0, 0, 0}, none, {10.5, 8, 9, 90, 90, 90},
         none, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Crystal a = cell_block(c.a, c.a_su);
        const Crystal b = cell_block(c.b, c.b_su);
        EXPECT_EQ(cells_agree(a, c.a_rounding, b, c.b_rounding), c.agree);
        // Swapping the files, with their roundings, must not change the answer: neither argument
        // is the reference.
        EXPECT_EQ(cells_agree(b, c.b_rounding, a, c.a_rounding), c.agree) << "the other way round";
    }
}

// One atom type with its number of atoms in the whole cell, as UNIT gives it, not per formula
// unit. A CIF formula has to be multiplied by Z first.
struct Type {
    const char* symbol;
    double per_cell;
};

// Builds the part of a Crystal that describes the contents: number of types, Z, symbols and
// counts. The cell is left as constructed, so contents_agree has to manage without it.
Crystal contents_block(const std::vector<Type>& types, double z) {
    Crystal c;
    c.a(crysa::NTYPE) = static_cast<int>(types.size());
    c.a.real(crysa::Z) = z;
    for (std::size_t t = 0; t < types.size(); ++t) {
        // Symbols are numbered from 1, the FORMUL offsets from 0. Both must move together, or a
        // count would end up with the neighbouring type.
        c.b.set_typsym(static_cast<int>(t) + 1, types[t].symbol);
        c.a.real(crysa::FORMUL + static_cast<int>(t)) = types[t].per_cell;
    }
    return c;
}

TEST(CrystalValues, ContentsWhateverTheOrderOfTheTypes) {
    // p31c: UNIT 120 186 14 12 12 for SFAC C H N P Cl; the CIF's C60 H93 Cl6 N7 P6, Z 2.
    const std::vector<Type> res = {{"C", 120}, {"H", 186}, {"N", 14}, {"P", 12}, {"CL", 12}};
    struct Case {
        const char* what;
        std::vector<Type> other;
        double z;
        bool agree;
    };
    // Swapping the counts of N and Cl keeps the total at 344, so the types must be compared one by
    // one. One H fewer per cell is 0.5 per formula unit and too much; 12.01 against 12 is 0.005
    // per formula unit at Z 2, half a unit of the second decimal, and passes. O with 0 atoms
    // counts as absent, while a missing CL leaves 12 atoms unmatched. In the last case the counts
    // per cell are equal and Z alone differs, which is enough to disagree.
    const Case cases[] = {
        {"the CIF's order, its symbols in mixed case", {{"C", 120}, {"H", 186}, {"Cl", 12}, {"N", 14}, {"P", 12}}, 2,
         true},
        {"N and Cl counts swapped", {{"C", 120}, {"H", 186}, {"N", 12}, {"P", 12}, {"CL", 14}}, 2, false},
        {"one H fewer", {{"C", 120}, {"H", 185}, {"N", 14}, {"P", 12}, {"CL", 12}}, 2, false},
        {"a count within the two decimals of a formula unit", {{"CL", 12.01}, {"P", 12}, {"N", 14}, {"H", 186}, {"C", 120}},
         2, true},
        {"a type with no atoms", {{"C", 120}, {"H", 186}, {"N", 14}, {"O", 0}, {"P", 12}, {"CL", 12}}, 2, true},
        {"a type the other lacks", {{"C", 120}, {"H", 186}, {"N", 14}, {"P", 12}}, 2, false},
        {"another Z", {{"C", 120}, {"H", 186}, {"N", 14}, {"P", 12}, {"CL", 12}}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Crystal a = contents_block(res, 2);
        const Crystal b = contents_block(c.other, c.z);
        EXPECT_EQ(contents_agree(a, b), c.agree);
        EXPECT_EQ(contents_agree(b, a), c.agree) << "the other way round";
    }
}

// A type named twice in SFAC counts with the sum of its atoms: the .res read as written,
// against the formula of the CIF. C 100 + C 20 is 120 carbon atoms, neither count alone.
TEST(CrystalValues, ATypeNamedTwiceInSfacCountsWithBothCounts) {
    testing::StarterRun run;
    // UNIT follows the order of SFAC, so the 100 belongs to the first C and the 20 at the end to
    // the second. Z 2 comes from ZERR and matches the Z given to the CIF blocks below.
    testing::write_lines("monos.res", {"CELL 0.71073 12.5067 12.5067 24.5615 90 90 120", "ZERR 2 0.0043 0.0043 0.0085 0 0 0",
                                       "SFAC C H N P Cl C", "UNIT 100 186 14 12 12 20"});
    Crystal res;
    Wavett wavett;
    int kcell = 0;
    resrd(run.ctx, res, wavett, kcell);
    // The reader keeps both C entries, six types in all, so adding them up is left to
    // contents_agree. Had resrd merged them, the cases below would no longer test that sum.
    ASSERT_EQ(res.a.ntype(), 6);
    struct Case {
        const char* what;
        std::vector<Type> cif;
        bool agree;
    };
    // The two wrong counts cover the likely slips in a look-up by symbol: stopping at the first C
    // finds 100, letting a later one overwrite it finds 20. The sum, 120, is the one that agrees.
    const Case cases[] = {
        {"C 120: both counts", {{"C", 120}, {"H", 186}, {"Cl", 12}, {"N", 14}, {"P", 12}}, true},
        {"C 20: the last count alone", {{"C", 20}, {"H", 186}, {"Cl", 12}, {"N", 14}, {"P", 12}}, false},
        {"C 100: the first count alone", {{"C", 100}, {"H", 186}, {"Cl", 12}, {"N", 14}, {"P", 12}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Crystal cif = contents_block(c.cif, 2);
        EXPECT_EQ(contents_agree(res, cif), c.agree);
        // In this direction the repeated type is in the second argument, so the sum has to be
        // formed on that side too.
        EXPECT_EQ(contents_agree(cif, res), c.agree) << "the other way round";
    }
}

TEST(CrystalValues, RoundingOfANumberAsWritten) {
    struct Case {
        const char* word;
        double rounding;
    };
    // Half a unit of the last digit, moved by the exponent: the last digit of 1.25E2 is worth 0.01
    // times 100, or 1, so 0.5; that of 125E-2 is worth 0.01, so 0.005. A sign or a missing leading
    // zero changes nothing. Words that are not a plain number give 0, and so does 12.507(4), whose
    // margin is its uncertainty.
    const Case cases[] = {
        {"12.5067", 0.00005}, {"90", 0.5}, {"90.000", 0.0005}, {"-0.25", 0.005}, {".5", 0.05},
        {"1.25E2", 0.5},      {"125E-2", 0.005}, {"1.2.3", 0.0}, {"12.507(4)", 0.0}, {"E5", 0.0}, {"", 0.0},
    };
    // The tolerance is far below the smallest rounding in the list, 0.00005, so a result wrong by
    // a power of ten cannot pass.
    for (const Case& c : cases) EXPECT_NEAR(written_rounding(c.word), c.rounding, 1e-12) << c.word;
}

}  // namespace
}  // namespace qzstart
