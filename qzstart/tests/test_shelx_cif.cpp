// Crystal data from SHELX RES/INS files and from CIFs: small fixtures for the rules,
// then the measured datasets of the shared data folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korx/files.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/shelx_cif.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"

namespace qzstart {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Lines;
using testing::StarterRun;

// Gathers the outputs of resrd and cifcry in one value and shows them as text, so that one string
// comparison covers a whole cell or the whole contents. A fresh Found holds nothing from an
// earlier source; tests of how earlier data are treated fill crys first and call the reader
// themselves.
struct Found {
    korx::Crystal crys;
    Wavett wavett;
    // 1 once all six cell values have been read. It stays 0 when there is no file, or when the
    // file gives only some of the values.
    int kcell = 0;
    // The symbol is stored in a blank-padded field, so it is trimmed before comparing. Its case is
    // kept: a CIF name may give P 21/c, while a symbol worked out from operators reads P 21/C.
    std::string spgr() const { return std::string(korx::rtrim(crys.b.get(korx::crysb::SPGR))); }
    // Types with their atoms per cell: "C 32 H 32 ...".
    std::string contents() const {
        std::string out;
        // Types and the formul accessor count from 1, while the raw slots count from 0: formul(1)
        // is real(FORMUL) and formul(2) is real(FORMUL + 1).
        for (int t = 1; t <= crys.a.ntype(); ++t) {
            char count[16];
            // %g keeps six significant digits and drops trailing zeros, so 48.0 gives 48 and a
            // million gives 1e+06. Expected strings must be written in that form.
            std::snprintf(count, sizeof count, "%g", crys.a.formul(t));
            // A blank follows every count, the last one too, so expected strings end in a blank
            // and a record without types gives an empty string.
            out += std::string(korx::rtrim(crys.b.typsym(t))) + " " + count + " ";
        }
        return out;
    }
    // The order is a, b, c, alpha, beta, gamma. Six digits shorten a longer value, 7.772741 to
    // 7.77274, which is why the dataset tests also compare a and one angle as doubles.
    std::string cell() const {
        std::string out;
        for (int i = 1; i <= 6; ++i) {
            char value[16];
            std::snprintf(value, sizeof value, "%g", crys.a.cell(i));
            out += std::string(value) + " ";
        }
        return out;
    }
    std::string types() const {
        std::string out;
        for (int t = 1; t <= crys.a.ntype(); ++t) out += std::string(korx::rtrim(crys.b.typsym(t))) + " ";
        return out;
    }
};

// Reads monos.res or monos.ins from the working directory into an empty record. The run stays with
// the caller, so its listing, terminal output and title can be checked afterwards.
Found read_res(StarterRun& run) {
    Found f;
    resrd(run.ctx, f.crys, f.wavett, f.kcell);
    return f;
}

// The same for monos.cif. To read a CIF on top of SHELX data, call cifcry with the Found that
// read_res returned, because this helper starts from nothing.
Found read_cif(StarterRun& run) {
    Found f;
    cifcry(run.ctx, f.crys, f.wavett, f.kcell);
    return f;
}

TEST(ResReader, CardsOfAResFile) {
    StarterRun run;
    // Every line carries a carriage return that must not reach the title or the last field of a
    // card. The space group follows from LATT 1, a primitive lattice with an inversion centre: the
    // inversion turns -x, 1/2+y, 1/2-z into x, 1/2-y, 1/2+z, the c glide, hence P 21/C.
    testing::write_lines("monos.res", {"TITL monos in P2(1)/c\r", "CELL 0.71073 10 11 12 90 100 90\r",
                                       "ZERR 4 0.001 0.001 0.001 0 0.01 0\r", "LATT 1\r",
                                       "SYMM -X, 1/2+Y, 1/2-Z\r", "SFAC C H N O\r",
                                       "UNIT 48 64 8 16\r", "C1 1 0.1 0.2 0.3 11 0.05\r", "END\r"});
    const Found f = read_res(run);
    EXPECT_EQ(f.kcell, 1);
    // The wavelength 0.71073 is recorded in two places that must agree: as the symbol MO in the
    // crystal record and as the number 2 in Wavett.
    EXPECT_EQ(f.crys.b.get(korx::crysb::RADSYM), "MO");
    EXPECT_EQ(f.wavett(wavett::IRAD), 2);
    EXPECT_DOUBLE_EQ(f.crys.a.cell(5), 100.0);
    // CELLSD is the offset of the first of six standard deviations, so + 4 is that of beta, the
    // same quantity that cell(5) counts from 1.
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::CELLSD + 4), 0.01);
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::Z), 4.0);
    EXPECT_EQ(f.types(), "C H N O ");
    EXPECT_DOUBLE_EQ(f.crys.a.formul(1), 48.0);  // atoms per cell as UNIT gives them
    EXPECT_DOUBLE_EQ(f.crys.a.formul(4), 16.0);
    EXPECT_EQ(f.spgr(), "P 21/C");
    EXPECT_EQ(std::string(korx::rtrim(run.ctx.systb.get(korx::TITLE))), "monos in P2(1)/c");
    EXPECT_FALSE(run.ctx.units.is_open(2));  // never the slot of the queue file
    const Lines lis1 = run.lis1();
    EXPECT_TRUE(contains(lis1, " At least some data has been read from the INS/RES file..."));
    EXPECT_TRUE(contains(lis1, " Space group from LATT and SYMM of the INS/RES file: P 21/C"));
}

TEST(ResReader, RulesAndWarnings) {
    // One file breaks several rules at once, and the reader must warn about each and still go on:
    // a ZERR Z below 1, twelve atom types where ten fit, and a UNIT card with three counts.
    StarterRun run;
    testing::write_lines("monos.ins",
                         {"CELL 1.5418 5 6 7 90 90 90", "ZERR 0.05 0 0 0 0 0 0", "LATT -1",
                          "SFAC C H N O F S P CL BR I =", "   K NA", "UNIT 1 2 3", "SYMM -X,-Y,1/2+Z",
                          "SYMM 1/2-X,1/2+Y,-Z"});
    run.ctx.systa(korx::LUN + 5) = 6;
    const Found f = read_res(run);
    EXPECT_EQ(f.crys.b.get(korx::crysb::RADSYM), "CU");
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::Z), 1.0);
    // SFAC and its continuation name twelve species. The first ten are kept; K and NA, the last
    // two, are dropped.
    EXPECT_EQ(f.crys.a.ntype(), 10);
    EXPECT_EQ(f.types(), "C H N O F S P CL BR I ");
    // The third type, N, takes the last count that UNIT gives. Types beyond it get 0 and no value
    // is carried over, so O has none.
    EXPECT_DOUBLE_EQ(f.crys.a.formul(3), 3.0);
    EXPECT_DOUBLE_EQ(f.crys.a.formul(4), 0.0);
    // Worked out: 1/2-x, 1/2+y, -z followed by -x, -y, 1/2+z gives x-1/2, -1/2-y, 1/2-z, which is
    // 1/2+x, 1/2-y, 1/2-z but for whole cells. LATT -1 adds no inversion, so the group stays
    // without a centre.
    EXPECT_EQ(f.spgr(), "P 21 21 21");  // the product of the two screws is one along a
    const auto& out = run.platform.output;
    EXPECT_TRUE(contains(out, " Warning, ZET from INS/RES reset to 1.0; was:  0.05"));
    EXPECT_TRUE(contains(out, " Warning, more than ten atom species on INS/RES file"));
    EXPECT_TRUE(contains(out, " Warning, SFAC and UNIT do not match on INS/RES file"));
}

TEST(ResReader, OnlyALineBeginningWithABlankContinuesAnInstruction) {
    StarterRun run;
    // The REM line ends in " =" but the next line starts in the first column, so CELL is a card of
    // its own and must not vanish into the remark. The line with N and O starts with blanks and
    // does continue SFAC.
    testing::write_lines("monos.res", {"TITL monos", "REM solved by hand =",
                                       "CELL 0.71073 10 11 12 90 100 90", "SFAC C H =",
                                       "  N O", "UNIT 48 64 8 16"});
    const Found f = read_res(run);
    EXPECT_EQ(f.kcell, 1);
    EXPECT_DOUBLE_EQ(f.crys.a.cell(3), 12.0);
    EXPECT_EQ(f.types(), "C H N O ");
    // The fourth count fits only if N and O were both taken from the continuation line, since UNIT
    // pairs its numbers with the types by position.
    EXPECT_DOUBLE_EQ(f.crys.a.formul(4), 16.0);
}

TEST(ResReader, TypesWithoutUnitHaveNoCounts) {
    StarterRun run;
    testing::write_lines("monos.ins", {"CELL 0.71073 10 11 12 90 100 90", "SFAC C N"});
    // Types and counts are put in beforehand as if another source had given them. H stands in the
    // second slot, where the file will put N.
    Found f;
    f.crys.b.set_typsym(1, "C");
    f.crys.b.set_typsym(2, "H");
    f.crys.a(korx::crysa::NTYPE) = 2;
    f.crys.a.real(korx::crysa::FORMUL) = 48.0;  // C 48 H 40 from an earlier source
    f.crys.a.real(korx::crysa::FORMUL + 1) = 40.0;
    resrd(run.ctx, f.crys, f.wavett, f.kcell);
    // New types make the old counts meaningless, because counts belong to positions and not to
    // element names. Had they been kept, N would have taken over the count of H.
    EXPECT_EQ(f.types(), "C N ");
    EXPECT_DOUBLE_EQ(f.crys.a.formul(1), 0.0);
    EXPECT_DOUBLE_EQ(f.crys.a.formul(2), 0.0);  // not the 40 hydrogen atoms
}

TEST(ResReader, FileWithoutSfacKeepsTheEarlierTypes) {
    StarterRun run;
    testing::write_lines("monos.ins", {"CELL 0.71073 10 11 12 90 100 90"});
    // Here the file names no types, so the earlier list and its counts must survive together. Only
    // Z changes, from 4 to 1, and the counts are not rescaled for it because they are already per
    // cell.
    Found f;
    f.crys.b.set_typsym(1, "C");
    f.crys.b.set_typsym(2, "H");
    f.crys.a(korx::crysa::NTYPE) = 2;
    f.crys.a.real(korx::crysa::FORMUL) = 48.0;
    f.crys.a.real(korx::crysa::FORMUL + 1) = 40.0;
    f.crys.a.real(korx::crysa::Z) = 4.0;
    resrd(run.ctx, f.crys, f.wavett, f.kcell);
    EXPECT_EQ(f.contents(), "C 48 H 40 ");  // atoms per cell as they were
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::Z), 1.0);  // no ZERR card
}

TEST(ResReader, ResBeforeInsAndNothingWithoutEither) {
    {
        StarterRun run;
        const Found f = read_res(run);
        EXPECT_EQ(f.kcell, 0);
        EXPECT_TRUE(f.spgr().empty());
    }
    StarterRun run;
    // The two files differ in cell and wavelength, so every value checked shows which file it came
    // from. A wavelength of 0.7107 also counts as MO, so the match with the known radiations is
    // not an exact one.
    testing::write_lines("monos.res", {"CELL 0.7107 5 6 7 90 90 90"});
    testing::write_lines("monos.ins", {"CELL 1.5418 8 8 8 90 90 90"});
    const Found f = read_res(run);
    EXPECT_DOUBLE_EQ(f.crys.a.cell(1), 5.0);
    EXPECT_EQ(f.crys.b.get(korx::crysb::RADSYM), "MO");
    EXPECT_EQ(f.spgr(), "P -1");  // no LATT: centrosymmetric, primitive
}

// A file edited on two systems: one line ends in a carriage return alone, the others in
// LF or CR LF. Every card is read on its own, so LATT -1 and SYMM both count: P 21 with
// its Z, never P 1 (SYMM lost) or P 21/m (LATT lost, the default centric lattice).
TEST(ResReader, ACarriageReturnAloneEndsACard) {
    struct Case {
        const char* what;
        // The whole file as raw bytes, because the mix of line ends is what is being tested.
        std::string bytes;
    };
    const std::string cell = "CELL 0.71073 7.7727 8.7216 10.8637 90 102.983 90";
    const Case cases[] = {
        {"after LATT", "TITL s\n" + cell + "\nZERR 2 0.001 0.001 0.001 0 0.01 0\nLATT -1\rSYMM -X,0.5+Y,-Z\n"
                       "SFAC C H O\nUNIT 24 44 22\nEND\n"},
        {"after ZERR", "TITL s\r\n" + cell + "\r\nZERR 2 0.001 0.001 0.001 0 0.01 0\rLATT -1\r\n"
                       "SYMM -X,0.5+Y,-Z\r\nSFAC C H O\r\nUNIT 24 44 22\r\nEND\r\n"},
        {"after UNIT, at the end", "TITL s\n" + cell + "\nZERR 2 0.001 0.001 0.001 0 0.01 0\nLATT -1\n"
                                   "SYMM -X,0.5+Y,-Z\nSFAC C H O\nUNIT 24 44 22\rEND\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        // Binary mode keeps the stream from translating line ends. The stream is a temporary, so
        // the file is flushed and closed at the end of this statement, before the reader opens it.
        std::ofstream("monos.res", std::ios::binary) << c.bytes;
        const Found f = read_res(run);
        // This symbol needs both cards: LATT -1 to leave out the inversion and SYMM to give the
        // screw axis along b.
        EXPECT_EQ(f.spgr(), "P 21");
        EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::Z), 2.0);
        EXPECT_DOUBLE_EQ(f.crys.a.cell(5), 102.983);
        // In the last case a lone carriage return follows UNIT. If it did not end the card, END
        // would run into the counts.
        EXPECT_EQ(f.contents(), "C 24 H 44 O 22 ");
    }
}

TEST(CifReader, ItemsOfACif) {
    StarterRun run;
    testing::write_lines("monos.cif",
                         {"data_monos", "_cell_length_a 10.123(4)", "_cell_length_b   11.5(12)",
                          "_cell_length_c 12", "_cell_angle_alpha 90", "_cell_angle_beta 100.25(3)",
                          "_cell_angle_gamma 90", "_cell_formula_units_Z 4",
                          "_symmetry_space_group_name_H-M 'P 21/c'",
                          "_diffrn_radiation_wavelength 0.71073",
                          "_chemical_formula_sum 'C12 H10 Cl2'"});
    // The file gives a formula sum for one formula unit and Z 4, so the expected counts per cell
    // are products: C 12 x 4 = 48, H 10 x 4 = 40, Cl 2 x 4 = 8.
    const Found f = read_cif(run);
    EXPECT_EQ(f.kcell, 1);
    EXPECT_DOUBLE_EQ(f.crys.a.cell(1), 10.123);
    EXPECT_NEAR(f.crys.a.real(korx::crysa::CELLSD), 0.004, 1e-12);
    // The number in brackets counts units of the last digit written: 11.5(12) is 12 x 0.1 = 1.2. A
    // value without brackets, such as c, gets 0.
    EXPECT_NEAR(f.crys.a.real(korx::crysa::CELLSD + 1), 1.2, 1e-12);
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::CELLSD + 2), 0.0);
    EXPECT_NEAR(f.crys.a.real(korx::crysa::CELLSD + 4), 0.03, 1e-12);
    // The name is kept as the CIF writes it, with its small c. The file lists no symmetry
    // operators from which a symbol could be worked out.
    EXPECT_EQ(f.spgr(), "P 21/c");
    EXPECT_EQ(f.crys.b.get(korx::crysb::RADSYM), "MO");
    EXPECT_EQ(f.types(), "C H CL ");
    EXPECT_DOUBLE_EQ(f.crys.a.formul(1), 48.0);
    EXPECT_DOUBLE_EQ(f.crys.a.formul(2), 40.0);
    EXPECT_DOUBLE_EQ(f.crys.a.formul(3), 8.0);
    EXPECT_TRUE(contains(run.lis1(), " At least some data has been read from the CIF file..."));
}

TEST(CifReader, ValuesOnTheNextLineLoopsAndNoZ) {
    StarterRun run;
    // The formula stands on the line after its name, and the loop has an id column before the
    // quoted operators. The reader must carry an item name over to the next line and take the
    // operator from its own column.
    testing::write_lines("monos.cif",
                         {"data_x\r", "_chemical_formula_sum\r", " 'C6 H5.5 O'\r", "loop_\r",
                          " _space_group_symop_id\r", " _space_group_symop_operation_xyz\r",
                          " 1 'x, y, z'\r", " 2 '-x, y+1/2, -z+1/2'\r", " 3 '-x, -y, -z'\r",
                          " 4 'x, -y-1/2, z-1/2'\r", "_space_group_name_H-M_alt 'P 1 21/c 1'\r",
                          "_cell_length_a 5\r"});
    const Found f = read_cif(run);
    EXPECT_EQ(f.kcell, 0);  // one cell value only
    // The result is the short symbol, although the name item in the file spells out P 1 21/c 1.
    EXPECT_EQ(f.spgr(), "P 21/C");
    EXPECT_EQ(f.types(), "C H O ");
    EXPECT_DOUBLE_EQ(f.crys.a.formul(1), 0.0);  // no Z: the counts are not taken
}

TEST(CifReader, FormulaWithoutZTakesTheZOfTheResFile) {
    StarterRun run;
    testing::write_lines("monos.res", {"CELL 0.71073 12.5 12.5 24.6 90 90 120", "ZERR 2 0 0 0 0 0 0",
                                       "SFAC C H N P CL", "UNIT 120 186 14 12 12"});
    testing::write_lines("monos.cif", {"data_x", "_chemical_formula_sum 'C60 H93 Cl6 N7 P6'"});
    Found f = read_res(run);
    // The second reader works on the record that the first one filled, so the order of the calls
    // matters: the CIF gives no Z, and the 2 of the ZERR card must already be there.
    cifcry(run.ctx, f.crys, f.wavett, f.kcell);
    EXPECT_EQ(f.types(), "C H CL N P ");
    // The CIF formula times 2, in the order of the CIF: C 60 x 2 = 120, H 93 x 2 = 186, Cl 6 x 2 =
    // 12, N 7 x 2 = 14, P 6 x 2 = 12. The types change order against SFAC, and the counts must
    // move with them.
    const double per_cell[] = {120, 186, 12, 14, 12};
    for (int t = 1; t <= 5; ++t) EXPECT_DOUBLE_EQ(f.crys.a.formul(t), per_cell[t - 1]) << t;
}

TEST(CifReader, CellValuesByNameAndDecimalCounts) {
    StarterRun run;
    // The cell items stand in mixed order, so each value has to be placed by its item name and not
    // by its position in the file.
    testing::write_lines("monos.cif",
                         {"data_x", "_cell_angle_gamma 90", "_cell_length_c 12.5(2)",
                          "_cell_length_a 10", "_cell_angle_beta 101.5", "_cell_length_b 11",
                          "_cell_angle_alpha 90", "_cell_formula_units_Z 2",
                          "_chemical_formula_sum 'C12 H10 O0.5'"});
    const Found f = read_cif(run);
    EXPECT_EQ(f.kcell, 1);
    EXPECT_EQ(f.cell(), "10 11 12.5 90 101.5 90 ");
    EXPECT_NEAR(f.crys.a.real(korx::crysa::CELLSD + 2), 0.2, 1e-12);
    // Z multiplies the decimal count before anything is rounded: O 0.5 x 2 = 1. Cutting 0.5 to a
    // whole number first would lose the oxygen.
    EXPECT_EQ(f.contents(), "C 24 H 20 O 1 ");  // half a water oxygen per formula unit
}

// The rounding of each cell value as the file writes it, half a unit of its last digit,
// whatever its su: what two files' cells are compared within. A CELL instruction goes on
// after " =" on the next line.
TEST(CellReaders, RoundingOfTheCellAsWritten) {
    struct Case {
        const char* file;
        Lines lines;
        // One value for each of a, b, c, alpha, beta, gamma, worked out from the text: 12.51 gives
        // 0.005, 90 gives 0.5 and 90.000 gives 0.0005. Trailing zeros therefore count, and
        // 7.71920(10) gives 0.000005 whatever stands in its brackets.
        CellRounding rounding;
    };
    const Case cases[] = {
        {"monos.res",
         {"TITL monos", "CELL 0.71073 12.51 12.5067 =", "  24.5 90 90.000 120.0", "SFAC C", "UNIT 8", "END"},
         {0.005, 0.00005, 0.05, 0.5, 0.0005, 0.05}},
        {"monos.cif",
         {"data_x", "_cell_length_a 12.507(4)", "_cell_length_b 7.71920(10)", "_cell_length_c 24.5",
          "_cell_angle_alpha 90", "_cell_angle_beta 101.53(2)", "_cell_angle_gamma 90.000"},
         {0.0005, 0.000005, 0.05, 0.5, 0.005, 0.0005}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        StarterRun run;
        testing::write_lines(c.file, c.lines);
        // The readers are called directly because read_res and read_cif do not ask for the
        // rounding, which is an optional last argument.
        Found f;
        CellRounding rounding{};
        if (std::string(c.file).ends_with(".cif")) {
            cifcry(run.ctx, f.crys, f.wavett, f.kcell, &rounding);
        } else {
            // Reads the one kind of file named by its key, whereas resrd chooses between RES and
            // INS.
            read_shelx_file(run.ctx, "RES", f.crys, f.wavett, f.kcell, &rounding);
        }
        EXPECT_EQ(f.kcell, 1);
        for (std::size_t i = 0; i < rounding.size(); ++i) EXPECT_NEAR(rounding[i], c.rounding[i], 1e-12) << i;
    }
}

// A cell that spans no volume would give a reciprocal cell of NaN: the reader refuses it,
// naming the file and the fault, with the cell shouted. 30 30 90: 1 - 0.75 - 0.75 =
// -0.5; 60 60 150: 1 - 0.25 - 0.25 - 0.75 - 0.433 = -0.683; 60 60 120 (three vectors in
// one plane): 1 - 0.75 - 0.25 = 0. Accepted: 60 60 60 (a rhombohedral cell): 1 - 0.75 +
// 0.25 = 0.5; 120 100 80: 1 - 0.25 - 0.0302 - 0.0302 + 0.0302 = 0.720; a rhombohedral
// cell of angles 10: (1 - cos 10)**2 (1 + 2 cos 10) = 6.85e-4, oblique but a cell.
TEST(CellReaders, CellsThatSpanNoVolumeAreRefused) {
    struct Case {
        const char* file;
        Lines lines;
        const char* text;  // nullptr: accepted
        // The routine named in the stop; it also decides below which reader the case is given to.
        const char* routine;
    };
    // The values are passed as text, so that the file holds the digits exactly as a case writes
    // them.
    auto cif = [](const char* a, const char* b, const char* c, const char* al, const char* be, const char* ga) {
        return Lines{"data_x",
                     std::string("_cell_length_a ") + a,
                     std::string("_cell_length_b ") + b,
                     std::string("_cell_length_c ") + c,
                     std::string("_cell_angle_alpha ") + al,
                     std::string("_cell_angle_beta ") + be,
                     std::string("_cell_angle_gamma ") + ga};
    };
    // The sums above are 1 - cos2(alpha) - cos2(beta) - cos2(gamma) + 2 cos(alpha) cos(beta)
    // cos(gamma), the squared volume of a cell with unit edges; a real cell needs it above 0. The
    // angle limits themselves are refused, both 0 and 180. The flat cell of 60 60 120 must fail
    // and that of three angles of 10 must pass, so any margin the reader leaves above 0 has to
    // stay below 6.85e-4.
    const Case cases[] = {
        {"monos.res", {"TITL x", "CELL 0.71073 10 11 12 0 100 90", "END"},
         "Impossible CELL on monos.res: alpha is 0, not within 0 to 180", "RESRD"},
        {"monos.ins", {"CELL 0.71073 10 11 12 30 30 90", "END"}, "Impossible CELL on monos.ins: its angles make no cell",
         "RESRD"},
        {"monos.res", {"CELL 0.71073 10 11 12 90 180 90"}, "Impossible CELL on monos.res: beta is 180, not within 0 to 180",
         "RESRD"},
        {"monos.res", {"CELL 0.71073 10 -11 12 90 100 90"}, "Impossible CELL on monos.res: b is -11, not above 0.9", "RESRD"},
        // The edges a CRYSDA holds and its reader takes: above 0.9 and below 10000 A.
        {"monos.res", {"CELL 0.71073 10 11 0.9 90 100 90"}, "Impossible CELL on monos.res: c is 0.9, not above 0.9", "RESRD"},
        {"monos.cif", cif("10000", "11", "12", "90", "90", "90"), "Impossible CELL on monos.cif: a is 10000, not below 10000",
         "CIFCRY"},
        {"monos.res", {"CELL 0.71073 0.91 11 9999.9 90 100 90"}, nullptr, "RESRD"},
        {"monos.cif", cif("10", "11", "12", "90", "90", "0"), "Impossible CELL on monos.cif: gamma is 0, not within 0 to 180",
         "CIFCRY"},
        {"monos.cif", cif("10", "11", "12", "60", "60", "150"), "Impossible CELL on monos.cif: its angles make no cell",
         "CIFCRY"},
        {"monos.cif", cif("10", "10", "10", "60", "60", "60"), nullptr, "CIFCRY"},
        {"monos.res", {"CELL 0.71073 10 10 10 60 60 60"}, nullptr, "RESRD"},
        {"monos.ins", {"CELL 0.71073 10 10 10 60 60 120"}, "Impossible CELL on monos.ins: its angles make no cell",
         "RESRD"},
        {"monos.res", {"CELL 0.71073 8.9 12.3 11.1 120 100 80"}, nullptr, "RESRD"},
        {"monos.cif", cif("10", "10", "10", "10", "10", "10"), nullptr, "CIFCRY"},
    };
    for (const Case& c : cases) {
        // Names the line that tells the cases apart: the second line in files of more than two,
        // which is CELL after a TITL or the a edge of a CIF, and otherwise the first.
        SCOPED_TRACE(c.file + std::string(" ") + c.lines[c.lines.size() > 2 ? 1 : 0]);
        StarterRun run;
        testing::write_lines(c.file, c.lines);
        const bool is_cif = std::string(c.routine) == "CIFCRY";
        if (c.text == nullptr) {
            const Found f = is_cif ? read_cif(run) : read_res(run);
            EXPECT_EQ(f.kcell, 1);
            continue;
        }
        // The reader ends by an error stop, which stop_of hands back for checking. The run lives
        // outside the lambda, so its output can still be looked at after the stop.
        const korx::ErrorStop stop = testing::stop_of([&] { is_cif ? read_cif(run) : read_res(run); });
        EXPECT_EQ(stop.text, c.text);
        EXPECT_EQ(stop.code, 0);
        EXPECT_EQ(stop.routine, c.routine);
        EXPECT_TRUE(contains(run.platform.output, " CELL on " + std::string(c.file) + ":")) << "the cell is shown";
    }
}

// Every field of a crystal-data record is read as a number where one belongs: a word
// there, too few or too many fields, or a wavelength not above 0 stops naming the
// file, the record and the word; numbers in e-notation are numbers.
TEST(ShelxReader, RecordsAreReadFieldByField) {
    // Sound records to put before the one under test, so that the stop can come only from the
    // later record.
    const std::string cell = "CELL 0.71073 10 11 12 90 100 90";
    const std::string zerr = "ZERR 4 0.001 0.002 0.003 0 0.01 0";
    struct Case {
        const char* file;
        Lines lines;
        const char* stop;  // nullptr: read
    };
    // Many of the bad words have a letter O in place of a zero, a slip that a reader taking just
    // the leading digits would let through as a shorter number. They stand in the first, a middle
    // and the last field. CELL needs seven fields, the wavelength and six cell values, and ZERR
    // needs Z and six deviations.
    const Case cases[] = {
        {"monos.res", {"CELL 0.71O73 10 11 12 90 100 90"}, "CELL of monos.res: 0.71O73 is no number"},
        {"monos.res", {"CELL 0.71073 1O 11 12 90 100 90"}, "CELL of monos.res: 1O is no number"},
        {"monos.res", {"CELL 0.71073 10 11 12 90 100 9O"}, "CELL of monos.res: 9O is no number"},
        {"monos.res", {"CELL 0.71073 10 11 12 90 100"}, "CELL of monos.res: 6 fields, not 7"},
        {"monos.res", {"CELL 0.71073 10 11 12 90 100 90 5"}, "CELL of monos.res: 8 fields, not 7"},
        {"monos.res", {"CELL 0 10 11 12 90 100 90"}, "CELL of monos.res: wavelength 0 not above 0"},
        {"monos.ins", {"CELL -1 10 11 12 90 100 90"}, "CELL of monos.ins: wavelength -1 not above 0"},
        {"monos.res", {cell, "ZERR 2 0.0002 0.OOO3 0.0005 0 0.01 0"}, "ZERR of monos.res: 0.OOO3 is no number"},
        {"monos.res", {cell, "ZERR Z 0.0002 0.0003 0.0005 0 0.01 0"}, "ZERR of monos.res: Z is no number"},
        {"monos.res", {cell, "ZERR 4 0.001 0.002 0.003 0 0.01"}, "ZERR of monos.res: 6 fields, not 7"},
        {"monos.res", {cell, zerr, "SFAC C H", "UNIT 48 6A"}, "UNIT of monos.res: 6A is no number"},
        {"monos.res", {cell, zerr, "SFAC C H", "UNIT 1e6 6e1"}, nullptr},
        {"monos.res", {cell, zerr, "SFAC C 2.31 2O.8", "UNIT 48"}, "SFAC of monos.res: 2O.8 is no number"},
        {"monos.res", {cell, zerr, "LATT one"}, "LATT of monos.res: one is no number"},
        {"monos.res", {cell, zerr, "LATT 1 2"}, "LATT of monos.res: 2 fields, not 1"},
        {"monos.res", {"CELL 7.1073E-1 1.0e1 11 12 90 100 90", "ZERR 1e6 1.0E-3 0.002 0.003 0 0.01 0"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + std::string(" ") + c.lines.back());
        StarterRun run;
        testing::write_lines(c.file, c.lines);
        if (c.stop == nullptr) {
            const Found f = read_res(run);
            EXPECT_EQ(f.kcell, 1);
            continue;
        }
        const korx::ErrorStop stop = testing::stop_of([&] { read_res(run); });
        EXPECT_EQ(stop.text, c.stop);
        EXPECT_EQ(stop.routine, "RESRD");
    }
    // The numbers in e-notation are taken as numbers, each in its own field.
    StarterRun run;
    // Had 1e6 been split into two words, every later field of ZERR would move one place and the
    // first deviation would no longer be 0.001. UNIT is checked in the same way: 6e1 has to be the
    // 60 of H, not a 6.
    testing::write_lines("monos.res", {"CELL 7.1073E-1 1.0e1 11 12 90 100 90", "ZERR 1e6 1.0E-3 0.002 0.003 0 0.01 0",
                                       "SFAC C H", "UNIT 1e6 6e1"});
    const Found f = read_res(run);
    EXPECT_EQ(f.cell(), "10 11 12 90 100 90 ");
    EXPECT_EQ(std::string(f.crys.b.get(korx::crysb::RADSYM)), "MO");
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::Z), 1e6);
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::CELLSD), 0.001);
    EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::CELLSD + 1), 0.002);
    EXPECT_EQ(f.contents(), "C 1e+06 H 60 ");
}

// The forms a SHELX file may give its records in still read, each number in its own
// field: lower case, tabs, a comment after "!", a record continued after "=" (also with
// a comment after it), commas between the numbers, numbers such as .001, +0.001 and -0.,
// and the long form of SFAC (one label and its scattering factor numbers).
TEST(ShelxReader, RecordsInEveryFormOfTheFormatRead) {
    struct Case {
        Lines lines;
        const char* cell;
        // The six deviations in %g form, each followed by a blank like the texts of Found.
        const char* esds;
        const char* contents;
    };
    const std::string cell = "CELL 0.71073 10 11 12 90 100 90";
    // Contents are empty where a case has no SFAC. In the continued ZERR the field -0. is a
    // negative zero, which %g prints as -0, so the sign reaches the record. In the long SFAC form
    // the numbers after C are no types; the next SFAC card adds CL as the second type, and UNIT 4
    // 2 pairs with C and CL.
    const Case cases[] = {
        {{"cell 0.71073 10 11 12 90 100 90", "zerr 4 0.001 0.002 0.003 0 0.01 0", "sfac c h cl", "unit 4 8 2"},
         "10 11 12 90 100 90 ", "0.001 0.002 0.003 0 0.01 0 ", "C 4 H 8 CL 2 "},
        {{"CELL\t0.71073\t10 11 12\t90 100 90", "ZERR 4 0.001 0.002 0.003 0 0.01 0"}, "10 11 12 90 100 90 ",
         "0.001 0.002 0.003 0 0.01 0 ", ""},
        {{"CELL 0.71073 10 11 12 90 100 90 ! from the diffractometer", "ZERR 4 0.001 0.002 0.003 0 0.01 0!su",
          "SFAC C H ! types", "UNIT 4 8 ! per cell", "LATT 1 ! centric"},
         "10 11 12 90 100 90 ", "0.001 0.002 0.003 0 0.01 0 ", "C 4 H 8 "},
        {{"CELL 0.71073 10 11 12 =", "  90 100 90", "ZERR 4 .001 +0.002 0.003 = ! the angles next", "   -0. 0.01 0."},
         "10 11 12 90 100 90 ", "0.001 0.002 0.003 -0 0.01 0 ", ""},
        {{"CELL 0.71073,10,11,12,90,100,90", "ZERR 4,0.001,0.002,0.003,0,0.01,0"}, "10 11 12 90 100 90 ",
         "0.001 0.002 0.003 0 0.01 0 ", ""},
        {{cell, "ZERR 4 0.001 0.002 0.003 0 0.01 0",
          "SFAC C 2.31 20.8 1.02 10.2 1.59 0.57 0.865 51.65 0.2156 0.0033 0.0016 1.15 0.0127 12.011", "SFAC Cl",
          "UNIT 4 2"},
         "10 11 12 90 100 90 ", "0.001 0.002 0.003 0 0.01 0 ", "C 4 CL 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        StarterRun run;
        testing::write_lines("monos.res", c.lines);
        const Found f = read_res(run);
        EXPECT_EQ(f.kcell, 1);
        EXPECT_EQ(f.cell(), c.cell);
        std::string esds;
        for (int i = 0; i < 6; ++i) {
            char value[16];
            std::snprintf(value, sizeof value, "%g", f.crys.a.real(korx::crysa::CELLSD + i));
            esds += std::string(value) + " ";
        }
        EXPECT_EQ(esds, c.esds);
        EXPECT_EQ(f.contents(), c.contents);
    }
    // A comment after a symmetry operator is no part of it.
    StarterRun symm;
    // The comment contains the digits 21, which would spoil the last coordinate of the operator if
    // the text after the exclamation mark were not cut off.
    testing::write_lines("monos.res", {cell, "LATT 1", "SYMM -X, 1/2+Y, 1/2-Z ! the 21 axis"});
    EXPECT_EQ(read_res(symm).spgr(), "P 21/C");
    // In the long form every word after the first number is a number: a coefficient
    // with a letter O for a zero is no second element.
    StarterRun run;
    testing::write_lines("monos.res", {cell, "SFAC C 2.31 20.8 O.0033", "UNIT 4"});
    EXPECT_EQ(testing::stop_of([&] { read_res(run); }).text, "SFAC of monos.res: O.0033 is no number");
}

// The CIF's numeric crystal-data items: a value that is no number stops naming the file
// and the item ("?" and "." say the value is unknown and give nothing); e-notation is a
// number, its su in units of the last digit written.
TEST(CifReader, NumericItemsThatAreNoNumbersStop) {
    // A complete and sound cell followed by the one item under test, so that an accepted case
    // gives kcell 1 and a refused one can stop only at that item.
    const auto cif = [](const std::string& name, const std::string& value) {
        return Lines{"data_x", "_cell_length_a 10", "_cell_length_b 11", "_cell_length_c 12", "_cell_angle_alpha 90",
                     "_cell_angle_beta 100", "_cell_angle_gamma 90", name + " " + value};
    };
    struct Case {
        Lines lines;
        const char* stop;
    };
    // A wavelength must be above 0 as well as a number. In the formula a bad word is reported as
    // no count, since there an element label and its number are written together. The unknown
    // values ? and . pass, and the cell is still taken.
    const Case cases[] = {
        {cif("_cell_formula_units_Z", "4x"), "_cell_formula_units_Z of monos.cif: 4x is no number"},
        {cif("_diffrn_radiation_wavelength", "0.71O73"), "_diffrn_radiation_wavelength of monos.cif: 0.71O73 is no number"},
        {cif("_diffrn_radiation_wavelength", "0"), "_diffrn_radiation_wavelength of monos.cif: 0 not above 0"},
        {cif("_diffrn_radiation_wavelength", "-0.71073"), "_diffrn_radiation_wavelength of monos.cif: -0.71073 not above 0"},
        {cif("_chemical_formula_sum", "'C2x H4'"), "_chemical_formula_sum of monos.cif: C2x is no count"},
        {{"data_x", "_cell_length_a 8.OOO(1)"}, "_cell_length_a of monos.cif: 8.OOO(1) is no number"},
        {cif("_diffrn_radiation_wavelength", "?"), nullptr},
        {cif("_cell_formula_units_Z", "."), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        StarterRun run;
        testing::write_lines("monos.cif", c.lines);
        if (c.stop == nullptr) {
            EXPECT_EQ(read_cif(run).kcell, 1);
            continue;
        }
        const korx::ErrorStop stop = testing::stop_of([&] { read_cif(run); });
        EXPECT_EQ(stop.text, c.stop);
        EXPECT_EQ(stop.routine, "CIFCRY");
    }
    CifNumber n;
    // ASSERT and not EXPECT, because n means nothing after a failed parse and the checks below
    // would only add noise.
    ASSERT_TRUE(parse_cif_number("1.25E-3(4)", n));
    EXPECT_DOUBLE_EQ(n.value, 0.00125);
    EXPECT_NEAR(n.esd, 0.00004, 1e-15);  // 4 units of the last digit, 0.01 x 1e-3
    ASSERT_TRUE(parse_cif_number("1e6", n));
    EXPECT_DOUBLE_EQ(n.value, 1e6);
}

TEST(CifReader, Numbers) {
    struct Case {
        const char* text;
        bool ok;
        double value, esd;
    };
    // The su is scaled by the digits written: 10.123(4) gives 4 x 0.001, and 7.71920(10) gives 10
    // x 0.00001 = 0.0001. An open bracket spoils the whole number. The parser also refuses ? and
    // ., though cifcry reads on past them, so the caller has to tell unknown values from bad ones.
    const Case cases[] = {{"10.123(4)", true, 10.123, 0.004}, {"90", true, 90, 0},
                          {"1297.1(5)", true, 1297.1, 0.5}, {"7.71920(10)", true, 7.7192, 0.0001},
                          {"24.561(9)", true, 24.561, 0.009}, {"-0.5", true, -0.5, 0},
                          {"?", false, 0, 0}, {".", false, 0, 0}, {"1.2(3", false, 0, 0}};
    for (const auto& c : cases) {
        CifNumber n;
        EXPECT_EQ(parse_cif_number(c.text, n), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_NEAR(n.value, c.value, 1e-12) << c.text;
        EXPECT_NEAR(n.esd, c.esd, 1e-12) << c.text;
    }
    // A number beyond the range of a double is no number, not a crash of the reader.
    CifNumber n;
    // Four hundred nines exceed the largest double, about 1.8e308. In the second text the value
    // 1.5 is sound and only the su overflows, yet the number as a whole is refused.
    EXPECT_FALSE(parse_cif_number(std::string(400, '9'), n));
    EXPECT_FALSE(parse_cif_number("1.5(" + std::string(400, '9') + ")", n));
}

// ---------------------------------------------------------------------------
// The measured datasets. Expected values are those of the files' own headers (TITL,
// CELL, ZERR, UNIT; the CIF cell, H-M name and formula sum); the space group is what
// the symmetry operators give (zzuli2 and thpp carry 1/2-X,1/2+Y,1/2-Z: P 21/n).
// ---------------------------------------------------------------------------

const fs::path kReal = fs::path(QUORAN_SOURCE_DIR).parent_path() / "shared" / "data" / "real";

// Puts a dataset file into the working directory under the name the readers look for, and returns
// false when the dataset is not there. Make the StarterRun first, as the tests do.
bool copy_dataset(const std::string& name, const std::string& extension) {
    const fs::path source = kReal / name / (name + "." + extension);
    if (!fs::exists(source)) return false;
    // Without an overwrite option copy_file throws if the target exists, so the loops below rely
    // on every new run starting without the copy of the one before.
    fs::copy_file(source, "monos." + extension);
    return true;
}

TEST(RealFiles, ResAndIns) {
    if (!fs::exists(kReal)) GTEST_SKIP() << "no measured datasets at " << kReal;
    struct Case {
        const char* name;
        const char* extension;
        double a, beta;
        const char* radiation;
        double z;
        const char* spgr;
        const char* types;
        // The first number on UNIT, atoms per cell of the first type, compared as a double.
        double first_unit;
    };
    const Case cases[] = {
        {"co110", "res", 7.9999, 81.527, "MO", 2, "P -1", "C H N O F S CO ", 32},
        {"gaal", "res", 10.5086, 94.13, "MO", 4, "P 21/C", "C H O F AL GA ", 136},
        {"p31c", "res", 12.5067, 90, "MO", 2, "P 3 1 C", "C H N P CL ", 120},
        {"sh2185", "res", 7.7192, 90, "CU", 4, "P 21 21 21", "C H N O ", 88},
        {"sucrose", "res", 7.772741, 102.9832, "MO", 3, "P 21", "C H O ", 24},
        {"thpp", "res", 6.9196, 90.637, "MO", 4, "P 21/N", "C H F N ", 40},
        {"zzuli2", "ins", 6.8953, 108.814, "MO", 4, "P 21/N", "C H N CL CU ", 24},
    };
    // The whole CELL and UNIT cards of each file.
    const std::map<std::string, std::pair<std::string, std::string>> whole = {
        {"co110", {"7.9999 9.3718 14.7362 82.625 81.527 81.726 ", "C 32 H 32 N 8 O 8 F 12 S 4 CO 2 "}},
        {"gaal", {"10.5086 20.9035 20.5072 90 94.13 90 ", "C 136 H 96 O 16 F 144 AL 4 GA 4 "}},
        {"p31c", {"12.5067 12.5067 24.5615 90 90 120 ", "C 120 H 186 N 14 P 12 CL 12 "}},
        {"sh2185", {"7.7192 11.0672 20.9366 90 90 90 ", "C 88 H 100 N 4 O 4 "}},
        {"sucrose", {"7.77274 8.7216 10.8637 90 102.983 90 ", "C 24 H 44 O 22 "}},
        {"thpp", {"6.9196 14.5749 9.7248 90 90.637 90 ", "C 40 H 40 F 8 N 16 "}},
        {"zzuli2", {"6.8953 16.4266 8.6791 90 108.814 90 ", "C 24 H 40 N 16 CL 8 CU 4 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StarterRun run;
        // The skip returns from the test, so an absent dataset also ends the loop and those after
        // it in the table are not read.
        if (!copy_dataset(c.name, c.extension)) GTEST_SKIP() << "dataset " << c.name << " absent";
        const Found f = read_res(run);
        EXPECT_EQ(f.kcell, 1);
        // An exact comparison with all the digits in the file. The text comparison below covers
        // all six values, but to six digits only.
        EXPECT_DOUBLE_EQ(f.crys.a.cell(1), c.a);
        EXPECT_DOUBLE_EQ(f.crys.a.cell(5), c.beta);
        EXPECT_EQ(f.crys.b.get(korx::crysb::RADSYM), c.radiation);
        EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::Z), c.z);
        EXPECT_EQ(f.spgr(), c.spgr);
        EXPECT_EQ(f.types(), c.types);
        EXPECT_DOUBLE_EQ(f.crys.a.formul(1), c.first_unit);
        // at() throws for a name that is not in the map, so a dataset added to the cases needs an
        // entry in this map as well.
        EXPECT_EQ(f.cell(), whole.at(c.name).first);
        EXPECT_EQ(f.contents(), whole.at(c.name).second);
    }
}

TEST(RealFiles, Cifs) {
    if (!fs::exists(kReal)) GTEST_SKIP() << "no measured datasets at " << kReal;
    struct Case {
        const char* name;
        double a, sigma_a, gamma;
        double z;
        const char* spgr;
        const char* types;
        // Atoms of the first type per cell, that is its count in the formula sum times Z.
        double first_per_cell;
    };
    // Types come in the order of the formula sum, so p31c has CL before N here, while its RES file
    // lists it last. Its a edge is also written with fewer digits, 12.507 against 12.5067.
    const Case cases[] = {
        {"malbac", 10.551, 0.002, 104.77, 2, "P -1", "C H CL N O P PD ", 52},
        {"ntd106c", 7.9492, 0.0007, 103.456, 2, "P -1", "C H N O ", 36},
        {"p31c", 12.507, 0.004, 120, 2, "P 3 1 C", "C H CL N P ", 120},
        {"sh2185", 7.7192, 0.0001, 90, 4, "P 21 21 21", "C H N O ", 88},
    };
    // The whole cell and the formula sum times Z of each file.
    const std::map<std::string, std::pair<std::string, std::string>> whole = {
        {"malbac", {"10.551 14.251 9.551 99.77 105.1 104.77 ", "C 52 H 40 CL 2 N 4 O 2 P 2 PD 2 "}},
        {"ntd106c", {"7.9492 8.9757 11.3745 106.974 91.963 103.456 ", "C 36 H 38 N 2 O 8 "}},
        {"p31c", {"12.507 12.507 24.561 90 90 120 ", "C 120 H 186 CL 12 N 14 P 12 "}},
        {"sh2185", {"7.7192 11.0672 20.9366 90 90 90 ", "C 88 H 100 N 4 O 4 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StarterRun run;
        if (!copy_dataset(c.name, "cif")) GTEST_SKIP() << "dataset " << c.name << " absent";
        const Found f = read_cif(run);
        EXPECT_EQ(f.kcell, 1);
        EXPECT_DOUBLE_EQ(f.crys.a.cell(1), c.a);
        // The su is a product of a whole number and a power of ten and need not be the nearest
        // double to the decimal written here, hence a tolerance in place of an exact match.
        EXPECT_NEAR(f.crys.a.real(korx::crysa::CELLSD), c.sigma_a, 1e-12);
        EXPECT_DOUBLE_EQ(f.crys.a.cell(6), c.gamma);
        EXPECT_DOUBLE_EQ(f.crys.a.real(korx::crysa::Z), c.z);
        EXPECT_EQ(f.spgr(), c.spgr);
        EXPECT_EQ(f.types(), c.types);
        EXPECT_DOUBLE_EQ(f.crys.a.formul(1), c.first_per_cell);
        // Two blanks would mean that no radiation was set. The check asks only that the wavelength
        // item led to some symbol, not which one.
        EXPECT_FALSE(f.crys.b.get(korx::crysb::RADSYM) == "  ");
        EXPECT_EQ(f.cell(), whole.at(c.name).first);
        EXPECT_EQ(f.contents(), whole.at(c.name).second);
    }
}

}  // namespace
}  // namespace qzstart
