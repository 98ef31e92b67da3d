// The CRYSDA writer: whole files for a few groups, the symmetry records, carried-over
// records of an old file, and the round trip through the kernel reader rdcrys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "qzstart/cell_contents.hpp"
#include "qzstart/crysda_writer.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/space_group.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {
namespace {

using testing::contains;
using testing::Lines;
using testing::StarterRun;

// The determinant that matinv also returns is dropped here, so a matrix without an inverse would
// go unnoticed. Pass only matrices of cells that span a volume, as make_prep does.
korx::Mat3 inverse(const korx::Mat3& m) {
    korx::Mat3 inv{};
    double det = 0.0;
    korx::matinv(m, inv, det);
    return inv;
}

// Copies the matrix element by element, the source indexed by mat_index and the target by
// matrix::at from the slot `first`. Going through both index functions keeps the copy right even
// if the two store rows and columns in a different order.
void set_matrix(MatrixBlock& block, int first, const korx::Mat3& m) {
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) block.real(matrix::at(first, i, j)) = m[korx::mat_index(i, j)];
    }
}

// A preparation as the driver leaves it before the writer: the group interpreted and
// unpacked, the cell terms and matrices, benzene with Z 4 and Mo radiation.
CrystalPrep make_prep(StarterRun& run, const std::string& interpreted, const std::string& spgr,
                      const korx::Cell& cell, const std::vector<std::pair<std::string, double>>& formula = {{"C", 6}, {"H", 6}}) {
    CrystalPrep p;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot stand in a function that returns a CrystalPrep. A rejected group is reported by name
    // and the preparation goes on.
    EXPECT_FALSE(crspgr(p.space, interpreted).rejected()) << interpreted;
    // After crspgr the SP_IPOLA word still holds three values packed together. They must be
    // unpacked before the next line, which writes the polarity alone back into that same word.
    const PackedSymmetry packed = unpack_word6(p.space(SP_IPOLA));
    p.space(SP_IPOLA) = packed.ipola;
    p.space(SP_ISYST) = packed.isyst;
    p.space(SP_IMULT) = packed.imult;
    p.crys.a(korx::crysa::IMULT) = packed.imult;
    // Edges get an su of 0.001 and angles 0.01, the fixed 90 degree angles included. That is why
    // the whole-file test expects 0.01000 three times at the end of its CELLSD record.
    for (int i = 0; i < 6; ++i) {
        p.crys.a.real(korx::crysa::CELL + i) = cell[i];
        p.crys.a.real(korx::crysa::CELLSD + i) = i < 3 ? 0.001 : 0.01;
    }
    // The reciprocal cell and the volume are computed from the same cell argument that fills CELL,
    // so the records of one prepared crystal agree with each other. For 10 11 12 90 100 90 the
    // volume comes to 1299.946.
    const korx::ReciprocalCell r = korx::rcellr(cell);
    for (int i = 0; i < 6; ++i) p.crys.a.real(korx::crysa::RCELL + i) = r.rcell[i];
    p.crys.a.real(korx::crysa::VOLUM) = r.volume;
    p.crys.b.set(korx::crysb::SPGR, spgr);
    // Two matrices come from the cell, FRAC2C by matf2c and RRMAT by cellrr; CART2F and SSMAT are
    // their inverses. RRMAT times SSMAT is therefore the unit matrix apart from rounding.
    set_matrix(p.matrix, matrix::FRAC2C, korx::matf2c(cell));
    set_matrix(p.matrix, matrix::CART2F, inverse(korx::matf2c(cell)));
    set_matrix(p.matrix, matrix::RRMAT, korx::cellrr(cell));
    set_matrix(p.matrix, matrix::SSMAT, inverse(korx::cellrr(cell)));
    // A fixed number, not derived from the CELLSD values above; it shows up as 0.250 behind the
    // volume in the VOLUM record.
    p.celtt.real(celtt::SIGVOL) = 0.25;
    std::string radiation = "MO";
    waveln(radiation, p.wavett);
    p.crys.b.set(korx::crysb::RADSYM, radiation);
    // Type symbols are numbered from 1 but the counts lie at offsets from formula::COUNT starting
    // at 0, hence t + 1 in one call and t in the other. The counts are those of one formula unit.
    for (std::size_t t = 0; t < formula.size(); ++t) {
        p.crys.b.set_typsym(static_cast<int>(t) + 1, formula[t].first);
        p.atoms.real(formula::COUNT + static_cast<int>(t)) = formula[t].second;
    }
    p.atoms(formula::NTYPE) = static_cast<int>(formula.size());
    // With Z 4 the default formula C6 H6 gives 24 C and 24 H per cell, the counts in the CELLCO
    // record, and 24 x 6 + 24 x 1 = 168 electrons.
    p.atoms(formula::Z) = 4;
    run.ctx.systa(KCRYIN) = 0;
    // Comes last because it is handed the symbols, the counts, Z and the radiation data, which the
    // lines above have to fill first.
    cratom(run.ctx, p.crys, p.atoms, p.wavett);
    return p;
}

// Fixes the date, the run number and the title, which are printed in the first two records, so
// that these can be compared as whole lines. The option goes to KOPT2; the default 0 asks for
// nothing extra, while OPTION_CRYSDA is used by the test of carried-over records.
void start_run(StarterRun& run, int option = 0) {
    korx::testing::set_date(run.ctx, 2026, 12, 17);
    run.ctx.systa(korx::IRUN) = 5;
    run.ctx.systa(korx::KOPT2) = option;
    run.ctx.systb.set(korx::TITLE, "Benzene test");
}

// Records of the file with the given key (columns 1-6, blank-padded).
Lines records(const Lines& file, const std::string& key) {
    // The key is padded to six columns, so "CELL" does not pick up CELLSD or CELLCO. Continuation
    // lines start with blanks and are not counted, which gives one hit per SFAC record though it
    // takes two lines. A line shorter than six columns, such as a bare END, matches no key.
    Lines out;
    for (const auto& line : file) {
        if (line.substr(0, 6) == korx::padded(key, 6)) out.push_back(line);
    }
    return out;
}

// Compares the records from the first to the last SYMIT line exactly and in order, then picks out
// some of the later ones by key. The molecular weight is 6 x 12.011 + 6 x 1.008 = 78.114. F000
// agrees with the constants of the SFAC records summed over the cell: 24 x 5.9992 + 24 x 0.9999 =
// 167.978, written as 167.98.
TEST(CrysdaWriter, WholeFileForP21c) {
    StarterRun run;
    start_run(run);
    CrystalPrep p = make_prep(run, "P 21/C", "P 21/C", {10, 11, 12, 90, 100, 90});
    crwrit(run.ctx, p);
    const Lines file = testing::read_lines("monos.crysda");
    // Numbers checked by hand: V = 10 x 11 x 12 x sin(100) = 1299.946; a* = 1/(a sin beta);
    // b* = 1/11; c* = 1/(c sin beta); beta* = 80; RRMAT(1,3) = a c cos(100) = -20.837781;
    // DCALC = 1.6605655 x 312.456 / V; MU = (24 x 12.011 x 0.53 + 24 x 1.008 x 0.37) / 312.456
    // x DCALC = 0.207; SFAC cross-sections 0.53 x 12.011 x 1.66043 and 0.37 x 1.008 x 1.66043.
    const Lines expected = {
        "CRYSDA    MONOS  Crystal data file, date: 2026 12 17 RUN   5",
        "TITLE     Benzene test",
        "CELL        10.00000  11.00000  12.00000  90.00000 100.00000  90.00000",
        "CELLSD       0.00100   0.00100   0.00100   0.01000   0.01000   0.01000",
        "SPGR      P 21/C",
        "CELLCO    C     24    H     24",
        "RCELL      0.1015427 0.0909091 0.0846189  90.00000  80.00000  90.00000",
        "VOLUM       1299.946     0.250                    Volume, Sigma(Volume)",
        "WAVE      MO          0.710730  0.709300  0.713590  0.632288 <A>,A1,A2,B",
        "FORMUL    C      6.00 H      6.00",
        "MOLW          78.114          Molecular weight",
        "Z                  4          Number of formula units/cell",
        "NELEC            168          Total number of electrons",
        "F000          167.98          F000 including anom.scatt.",
        "MU             0.207          Linear abs. coeff. in cm**-1",
        "DCALC          0.399          Calculated density",
        "ICENT              2          Centrosymmetric",
        "ILATT              1          Primitive",
        "ISYST              2          Monoclinic",
        "ILAUE              2          2/m",
        "IMULT              4          Multiplicity of genl. position",
        "IUNIQ              2          B axis unique",
        "IPOLA              0          Not polar",
        "NTYPE              2          Number of atom types",
        "ELEM      C        6  12.01100   0.53000   0.91600   0.77000   0.91000",
        "SFAC  C      2.31000  20.84390   1.02000  10.20750   1.58860   0.56870 =",
        "             0.86500  51.65120   0.21560  0.002  0.002     10.570 0.77",
        "ELEM      H        1   1.00800   0.37000   0.78000   0.32000   0.79000",
        "SFAC  H      0.49300  10.51090   0.32290  26.12570   0.14020   3.14240 =",
        "             0.04080  57.79970   0.00300  0.000  0.000      0.619 0.32",
        "NSYMM              2          Number of symmetry matrices",
        "SYMMAT      1  0  0  0.0000000  0  1  0  0.0000000  0  0  1  0.0000000",
        "SYMMAT     -1  0  0  0.0000000  0  1  0  0.5000000  0  0 -1  0.5000000",
        "NLATT              1          Nr. of lattice centering vectors",
        "CENVEC     0.0000000 0.0000000 0.0000000",
        "NSXYZ              4          Number of X,Y,Z symmetry cards",
        "SYMIT        X    ,    Y    ,    Z",
        "SYMIT        -X   , 1/2+Y   , 1/2-Z",
        "SYMIT        -X   ,    -Y   ,    -Z",
        "SYMIT        X    , 1/2-Y   , 1/2+Z",
    };
    // Stops the test when the file is too short, since the loop below indexes it by the positions
    // of the expected list. More records may follow the expected ones.
    ASSERT_GE(file.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(file[i], expected[i]) << "line " << i + 1;
    // The number announced by NORIG and the number of ORGVEC records must agree; both are 8 here.
    EXPECT_EQ(records(file, "NORIG"), Lines{"NORIG              8          Nr. of origin translation vectors"});
    EXPECT_EQ(records(file, "ORGVEC").size(), 8u);
    // make_prep does not set matrix::KORIN, so no ORIN record is expected, and without an earlier
    // CRYSDA there is nothing to copy below a REMARK.
    EXPECT_EQ(records(file, "ORIN").size(), 0u);
    EXPECT_EQ(records(file, "REMARK").size(), 0u);
    EXPECT_EQ(file.back(), "END");
    EXPECT_EQ(records(file, "RRMAT")[0],
              "RRMAT          100.000000       0.000000     -20.837781");
    EXPECT_EQ(p.crys.a(korx::crysa::NELEC), 168);
    EXPECT_FALSE(run.ctx.units.is_open(SLOT_CRYSDA));
    const Lines lis1 = run.lis1();
    EXPECT_TRUE(contains(lis1, " Calculated density:  0.399"));
    EXPECT_TRUE(contains(lis1, " The CRYSDA file has been created"));
    EXPECT_FALSE(contains(lis1, ": a print is given in LIS2"));  // run 5, no CRYSDA option
}

// Checks the symmetry records twice over: crsymm alone for the number of matrices, centering
// vectors and coordinate cards, then the file from crwrit for the code records and the EQRHOM and
// EQHEXA records. Each case has its own run and preparation.
TEST(CrysdaWriter, SymmetryRecordsOfTellingGroups) {
    struct Case {
        // The symbol given to crspgr and the one stored as SPGR can differ: "R -3 C R" is
        // interpreted on the 80 degree cell while the record keeps "R -3 C".
        std::string interpreted, spgr;
        korx::Cell cell;
        // The number of coordinate cards is nsymm x nlatt x 2, the 2 for the centre of symmetry
        // that these five groups have. For R -3 C on hexagonal axes it is 6 x 3 x 2 = 36.
        int nsymm, nlatt, nsxyz;
        Lines codes;           // ICENT ILATT ISYST ILAUE columns 11-20 as numbers
        // The two R -3 C cases differ in these: the cell with gamma 120 expects an EQRHOM record,
        // the one with three equal angles an EQHEXA record, and the other groups neither.
        bool eqrhom, eqhexa;
        Lines symit;           // the first SYMIT lines (or those after the first lattice block)
        // Cards come in blocks, one per centering vector, each 2 x nsymm long in these groups. C
        // 2/C has 2 x 2 = 4 cards in its first block, so index 4 is the identity shifted by the
        // second vector, 1/2+X, 1/2+Y, Z.
        std::size_t symit_from;
    };
    const Case cases[] = {
        {"C 2/C", "C 2/C", {10, 11, 12, 90, 100, 90}, 2, 2, 8, {"2", "4", "2", "2"}, false, false,
         {"SYMIT     1/2+X   , 1/2+Y   ,    Z", "SYMIT     1/2-X   , 1/2+Y   , 1/2-Z"}, 4},
        {"P N M A", "P N M A", {10, 11, 12, 90, 90, 90}, 4, 1, 8, {"2", "1", "3", "3"}, false, false,
         {"SYMIT        X    ,    Y    ,    Z", "SYMIT     1/2-X   , 1/2+Y   , 1/2+Z"}, 0},
        {"R -3 C", "R -3 C", {10, 10, 20, 90, 90, 120}, 6, 3, 36, {"2", "7", "6", "9"}, true, false,
         {"SYMIT     1/3+X   , 2/3+Y   , 2/3+Z"}, 12},
        {"R -3 C R", "R -3 C", {8, 8, 8, 80, 80, 80}, 6, 1, 12, {"2", "1", "5", "7"}, false, true,
         {"SYMIT        X    ,    Y    ,    Z", "SYMIT        Y    ,    Z    ,    X"}, 0},
        {"F M -3 M", "F M -3 M", {10, 10, 10, 90, 90, 90}, 24, 4, 192, {"2", "6", "8", "14"}, false,
         false, {"SYMIT        X    , 1/2+Y   , 1/2+Z"}, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interpreted);
        StarterRun run;
        start_run(run);
        CrystalPrep p = make_prep(run, c.interpreted, c.spgr, c.cell);
        const Lines sym = crsymm(p.space);
        EXPECT_EQ(records(sym, "SYMMAT").size(), static_cast<std::size_t>(c.nsymm));
        EXPECT_EQ(records(sym, "CENVEC").size(), static_cast<std::size_t>(c.nlatt));
        const Lines symit = records(sym, "SYMIT");
        EXPECT_EQ(symit.size(), static_cast<std::size_t>(c.nsxyz));
        for (std::size_t i = 0; i < c.symit.size(); ++i) {
            ASSERT_LT(c.symit_from + i, symit.size());
            // The coordinate texts are padded with blanks on the right, so the end of the card is
            // trimmed before the comparison.
            EXPECT_EQ(korx::rtrim(symit[c.symit_from + i]), c.symit[i]);
        }
        crwrit(run.ctx, p);
        const Lines file = testing::read_lines("monos.crysda");
        const char* keys[] = {"ICENT", "ILATT", "ISYST", "ILAUE"};
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(records(file, keys[k]).size(), 1u);
            // Columns 11 to 20 hold the right-adjusted code; reading it as a number skips the
            // blanks in front and compares 14 as well as 2. The size check before it keeps the
            // index 0 valid.
            EXPECT_EQ(std::stoi(records(file, keys[k])[0].substr(10, 10)), std::stoi(c.codes[k])) << keys[k];
        }
        EXPECT_EQ(records(file, "EQRHOM").size(), c.eqrhom ? 1u : 0u);
        EXPECT_EQ(records(file, "EQHEXA").size(), c.eqhexa ? 1u : 0u);
    }
}

// A coordinate text is seven columns wide: three for the fraction, then the signed terms, padded
// with blanks. Without a fraction a leading plus is left out, as in "   X-Y ". A positive term
// goes before a negative one, so the row -1 1 0 with 4 twelfths reads 1/3+Y-X.
TEST(CrysdaWriter, SymitTexts) {
    struct Case {
        korx::IVec3 row;
        // The translation in twelfths: 4 gives 1/3 and 10 gives 5/6. A full 12 is a whole cell
        // edge and prints no fraction, and 5, which has no text of its own, prints ERR.
        int twelfths;
        const char* text;
    };
    const Case cases[] = {
        {{1, 0, 0}, 0, "   X   "},   {{0, 0, -1}, 6, "1/2-Z  "}, {{0, 0, 1}, 6, "1/2+Z  "},
        {{1, -1, 0}, 0, "   X-Y "},  {{-1, 1, 0}, 4, "1/3+Y-X"}, {{1, -1, 0}, 8, "2/3+X-Y"},
        {{0, 1, 0}, 3, "1/4+Y  "},   {{0, -1, 0}, 9, "3/4-Y  "}, {{0, 0, 1}, 10, "5/6+Z  "},
        {{0, 0, 1}, 2, "1/6+Z  "},   {{0, 0, 1}, 5, "ERR+Z  "}, {{-1, 0, 0}, 12, "   -X  "},
    };
    for (const auto& c : cases) EXPECT_EQ(symit_coordinate(c.row, c.twelfths), c.text);
}

// CELLCO and FORMUL take five types to a line. A sixth type puts "=" at the end of the first line
// and goes on in a line with a blank key. CELLCO counts the cell and FORMUL the formula unit, so
// ten C at Z 4 appear as 40 in the one and 10.00 in the other.
TEST(CrysdaWriter, TenTypesTakeTwoLines) {
    StarterRun run;
    start_run(run);
    CrystalPrep p = make_prep(run, "P -1", "P -1", {10, 11, 12, 80, 85, 95},
                              {{"C", 10}, {"H", 9}, {"N", 8}, {"O", 7}, {"S", 6}, {"P", 5},
                               {"CL", 4}, {"BR", 3}, {"I", 2}, {"FE", 1}});
    crwrit(run.ctx, p);
    const Lines file = testing::read_lines("monos.crysda");
    // Finds the first line that starts with the key, and returns the length of the file when there
    // is none, which the ASSERT on cellco + 1 then catches before any line is indexed.
    const auto at = [&](const std::string& key) {
        for (std::size_t i = 0; i < file.size(); ++i) {
            if (file[i].rfind(key, 0) == 0) return i;
        }
        return file.size();
    };
    const std::size_t cellco = at("CELLCO");
    ASSERT_LT(cellco + 1, file.size());
    EXPECT_EQ(file[cellco], "CELLCO    C     40    H     36    N     32    O     28    S     24     =");
    EXPECT_EQ(file[cellco + 1], "          P     20    CL    16    BR    12    I      8    FE     4");
    const std::size_t formul = at("FORMUL");
    EXPECT_EQ(file[formul], "FORMUL    C     10.00 H      9.00 N      8.00 O      7.00 S      6.00  =");
    EXPECT_EQ(file[formul + 1], "          P      5.00 CL     4.00 BR     3.00 I      2.00 FE     1.00");
    EXPECT_EQ(records(file, "ELEM").size(), 10u);
    EXPECT_EQ(records(file, "SFAC").size(), 10u);
}

// The old file must be in place before crwrit runs. A known record such as CELL is replaced and
// its continuation line goes with it; an unknown one such as XTRA is copied together with its
// continuation. Nothing after the old END is taken over, and the new END closes the file.
TEST(CrysdaWriter, OldUnknownRecordsAreCarriedOver) {
    StarterRun run;
    start_run(run, OPTION_CRYSDA);
    testing::write_lines("monos.crysda",
                         {"CRYSDA    MONOS  old", "CELCON    1 2 3", "XTRA 1 2 3", "   continued",
                          "CELL      1 2 3 90 90 90", "   dropped with CELL", "NEWKEY", "END",
                          "AFTER END"});
    CrystalPrep p = make_prep(run, "P 21/C", "P 21/C", {10, 11, 12, 90, 100, 90});
    crwrit(run.ctx, p);
    const Lines file = testing::read_lines("monos.crysda");
    ASSERT_GE(file.size(), 5u);
    // Columns 62 to 65 of the first record, which stay empty in the whole-file test.
    EXPECT_EQ(file[0].substr(61, 4), "KEEP");
    const Lines tail(file.end() - 5, file.end());
    EXPECT_EQ(tail, (Lines{"REMARK    Copy of unknown (old) records:", "XTRA 1 2 3", "   continued",
                           "NEWKEY", "END"}));
    // CELCON is neither copied below the REMARK nor written anew, unlike XTRA and NEWKEY.
    EXPECT_TRUE(records(file, "CELCON").empty());
    const Lines lis2 = run.lis2();
    EXPECT_TRUE(contains(lis2, " The following CRYSDA file has been created:"));
    EXPECT_TRUE(contains(lis2, " SPGR      P 21/C"));
}

// The second record of the old file has a key of eleven characters. Such a key stops crwrit
// instead of being cut to six columns, which could turn it into another key.
TEST(CrysdaWriter, LongKeyInOldFileStops) {
    StarterRun run;
    start_run(run);
    testing::write_lines("monos.crysda", {"CRYSDA    MONOS", "LONGKEYWORD 1"});
    CrystalPrep p = make_prep(run, "P 21/C", "P 21/C", {10, 11, 12, 90, 100, 90});
    const korx::ErrorStop stop = testing::stop_of([&] { crwrit(run.ctx, p); });
    EXPECT_EQ(stop.text, "Bad keyword (> 6 char) in old CRYSDA file");
    EXPECT_EQ(stop.code, 190);
    EXPECT_EQ(stop.routine, "CRWRIT");
}

// Writes a preparation and reads it back with rdcrys. The tolerances follow the decimals written:
// five for the cell gives 1e-5, three for the volume 1e-3, seven for translations 1e-7. Counts and
// codes must come back exactly.
TEST(CrysdaWriter, RoundTripThroughTheKernelReader) {
    const char* groups[][2] = {{"P 21/C", "P 21/C"}, {"C 2/C", "C 2/C"}, {"P N M A", "P N M A"},
                               {"R -3 C", "R -3 C"}, {"F M -3 M", "F M -3 M"}};
    const korx::Cell cells[] = {{10, 11, 12, 90, 100, 90}, {10, 11, 12, 90, 100, 90},
                                {10, 11, 12, 90, 90, 90}, {10, 10, 20, 90, 90, 120},
                                {10, 10, 10, 90, 90, 90}};
    for (int g = 0; g < 5; ++g) {
        SCOPED_TRACE(groups[g][0]);
        StarterRun run;
        start_run(run);
        CrystalPrep p = make_prep(run, groups[g][0], groups[g][1], cells[g]);
        // Adds an orientation matrix, which make_prep leaves out, so that the reader also meets a
        // file prepared with one. Its values are not among those compared below.
        p.matrix(matrix::KORIN) = 1;
        p.matrix.real(matrix::at(matrix::ORIN, 1, 2)) = 0.0123;
        crwrit(run.ctx, p);
        korx::Crystal back;
        korx::rdcrys(run.ctx, SLOT_CRYSDA, back);
        for (int i = 1; i <= 6; ++i) {
            EXPECT_NEAR(back.a.cell(i), p.crys.a.cell(i), 1e-5);
            EXPECT_NEAR(back.a.rcell(i), p.crys.a.rcell(i), 1e-5);
        }
        EXPECT_NEAR(back.a.real(korx::crysa::VOLUM), p.crys.a.real(korx::crysa::VOLUM), 1e-3);
        EXPECT_EQ(back.b.get(korx::crysb::SPGR), p.crys.b.get(korx::crysb::SPGR));
        EXPECT_EQ(back.b.get(korx::crysb::RADSYM), "MO");
        EXPECT_NEAR(back.a.real(korx::crysa::WAVE), 0.71073, 1e-6);
        EXPECT_EQ(back.a.ntype(), 2);
        EXPECT_NEAR(back.a.formul(1), 24.0, 1e-9);
        EXPECT_NEAR(back.a.real(korx::crysa::Z), 4.0, 1e-9);
        EXPECT_EQ(back.a(korx::crysa::NELEC), 168);
        EXPECT_NEAR(back.a.real(korx::crysa::F000), 167.98, 1e-9);
        // The space block counts the centre from 0 and CRYSDA from 1: these centrosymmetric groups
        // have ICENT 2 in the file and 1 in p.space.
        EXPECT_EQ(back.a.icent(), p.space(SP_ICENT) + 1);
        EXPECT_EQ(back.a.ilatt(), p.space(SP_ILATT));
        EXPECT_EQ(back.a(korx::crysa::ILAUE), p.space(SP_ILAUE));
        EXPECT_EQ(back.a.imult(), p.space(SP_IMULT));
        EXPECT_EQ(back.a(korx::crysa::IPOLA), p.space(SP_IPOLA));
        // The loop below runs to the number of matrices read back, so a wrong number has to end
        // the test before p.space is indexed with it.
        ASSERT_EQ(back.a.nsymm(), p.space(SP_NSYMM));
        for (int k = 1; k <= back.a.nsymm(); ++k) {
            for (int i = 1; i <= 3; ++i) {
                // The two blocks take the matrix number at opposite ends: rot(i, j, k) in the
                // crystal data, rot(k, i, j) in the space block.
                for (int j = 1; j <= 3; ++j) EXPECT_EQ(back.a.rot(i, j, k), p.space.rot(k, i, j));
                // The space block keeps translations in twelfths, the file as fractions of seven
                // decimals. A translation of 4 is written as 0.3333333, within 1e-7 of 4/12. The
                // centering vectors below are already fractions and need no division.
                EXPECT_NEAR(back.a.tra(i, k), p.space.trans(k, i) / 12.0, 1e-7);
            }
        }
        ASSERT_EQ(back.a.nlatt(), p.space(SP_NLATT));
        for (int v = 1; v <= back.a.nlatt(); ++v) {
            for (int i = 1; i <= 3; ++i) EXPECT_NEAR(back.a.cenvec(i, v), p.space.cenv(i, v), 1e-7);
        }
        // The crystal data and the preparation number their matrix slots separately, so each first
        // slot of the one is paired with that of the other.
        for (int first : {korx::crysa::FRAC2C, korx::crysa::RRMAT, korx::crysa::SSMAT}) {
            const int block_first = first == korx::crysa::FRAC2C ? matrix::FRAC2C
                                    : first == korx::crysa::RRMAT ? matrix::RRMAT
                                                                  : matrix::SSMAT;
            for (int i = 1; i <= 3; ++i) {
                for (int j = 1; j <= 3; ++j) {
                    EXPECT_NEAR(back.a.real(korx::crysa::matrix(first, i, j)),
                                p.matrix.real(matrix::at(block_first, i, j)), 1e-6);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qzstart
