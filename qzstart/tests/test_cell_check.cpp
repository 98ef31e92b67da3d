// Space-group entry and cell checks: symbol syntax, rhombohedral settings chosen by
// the cell, the cell against the crystal system, volume esd, cell terms and matrices,
// and the terminal dialogue of the entry.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/numerics.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/fake_platform.hpp"
#include "qzstart/cell_check.hpp"
#include "qzstart/space_group.hpp"
#include "qzstart/tests/symop_helpers.hpp"

namespace {

using namespace qzstart;
using korx::Cell;
namespace crysa = korx::crysa;

// Follows a space-group symbol from its raw text to a cell that fits it. sgtest checks the symbol
// and picks the axes of R groups, crspgr or setrsg fills the SPACE block, sgcell compares the cell
// with the crystal system, crcell derives cell terms and matrices, and spgrin runs the terminal
// dialogue. Each Fixture owns its platform, context, crystal record and SPACE block, so nothing
// carries over between fixtures. The cell must be set before an R symbol is tested. Terminal lines
// pile up in platform.output, so a test that reuses a fixture for several symbols clears them in
// between.
struct Fixture {
    FakePlatform platform;
    korx::Context ctx{platform};
    korx::Crystal crys;
    SpaceBlock space;

    // The six values run a, b, c, alpha, beta, gamma and go to consecutive words from CELL and
    // CELLSD. Without sd the esds are written as zeros.
    void set_cell(const Cell& cell, const Cell& sd = {0, 0, 0, 0, 0, 0}) {
        for (int i = 0; i < 6; ++i) {
            crys.a.real(crysa::CELL + i) = cell[static_cast<std::size_t>(i)];
            crys.a.real(crysa::CELLSD + i) = sd[static_cast<std::size_t>(i)];
        }
    }
    Cell cell() const {
        Cell c{};
        for (int i = 0; i < 6; ++i) c[static_cast<std::size_t>(i)] = crys.a.real(crysa::CELL + i);
        return c;
    }
    // sgtest takes its symbol from the CARD text, not from an argument, so the card is set first.
    // The returned code tells whether the symbol was refused, is left for the interpreter, or has
    // already led to a rhombohedral SPACE block.
    int test_symbol(const std::string& symbol) {
        ctx.systb.set(korx::CARD, symbol);
        return sgtest(ctx, crys, space, korx::slot(korx::Slot::TermOut));
    }
    // The stored symbol is filled up with blanks, which are cut off so that it can be compared
    // with a plain string.
    std::string spgr() const { return std::string(korx::rtrim(crys.b.get(korx::crysb::SPGR))); }
};

// Only beta differs from 90, so b is the unique axis. The cell fits P 21/C, but not the tetragonal
// or cubic symbols that the syntax test also uses.
const Cell MONOCLINIC{10, 12, 14, 90, 100, 90};

// ---------------------------------------------------------------------------
// sgtest
// ---------------------------------------------------------------------------

TEST(SymbolCheck, SymbolsAreNormalisedOrRefusedWithTheirMessage) {
    struct Case {
        std::string card;
        int kend;
        std::string spgr;      // after the check, when passed on
        std::string message;   // the first terminal line, when refused
    };
    // Only the syntax counts here: F D -3 M and P 41/A pass with a monoclinic cell, since the fit
    // is a matter for sgcell. A missing blank after the lattice letter is put in, as in p21/c, but
    // blanks between directions are not, so Pnma leaves NMA as one illegal item.
    const std::vector<Case> cases = {
        {"p21/c", SGTEST_INTERPRET, "P 21/C", ""},
        {"  P   21/C  ", SGTEST_INTERPRET, "P 21/C", ""},
        {"P 2 1 1", SGTEST_INTERPRET, "P 2 1 1", ""},
        {"F D -3 M", SGTEST_INTERPRET, "F D -3 M", ""},
        {"P 41/A", SGTEST_INTERPRET, "P 41/A", ""},
        {"P212121212121212", SGTEST_REJECTED, "", " Error detected, too many characters given"},
        {"P 21 21 21 21 21 21", SGTEST_REJECTED, "", " Error detected, too many characters given"},
        {"P 21/E", SGTEST_REJECTED, "", " Error detected, illegal character: E"},
        {"P 5", SGTEST_REJECTED, "", " Error detected, inpossible number:          5"},
        {"P 2 2 2 2", SGTEST_REJECTED, "", " Error detected, more than four items entered"},
        {"M M M", SGTEST_REJECTED, "", " Error detected, incorrect lattice symbol given: M"},
        {"P", SGTEST_REJECTED, "", " Error detected, only lattice given"},
        {"P 21/CC", SGTEST_REJECTED, "", " Error detected, literal item too long: 21/CC"},
        {"P 2/5", SGTEST_REJECTED, "", " Error detected, illegal symmetry item: 2/5"},
        {"P MM", SGTEST_REJECTED, "", " Error detected, illegal symmetry item: MM"},
        // Directions must be separated by blanks.
        {"Pnma", SGTEST_REJECTED, "", " Error detected, illegal symmetry item: NMA"},
        // The axes of an R group are chosen by the cell, not written.
        {"R 3 R", SGTEST_REJECTED, "", " Error detected, illegal symmetry item: R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        Fixture f;
        f.set_cell(MONOCLINIC);
        EXPECT_EQ(f.test_symbol(c.card), c.kend);
        if (c.kend == SGTEST_INTERPRET) {
            EXPECT_EQ(f.spgr(), c.spgr);
            // An accepted symbol must leave the terminal silent; a stray message would fail here
            // even with the right code.
            EXPECT_TRUE(f.platform.output.empty());
        } else {
            ASSERT_FALSE(f.platform.output.empty());
            // Only the first line is compared, so a refusal may print more lines after its
            // message.
            EXPECT_EQ(f.platform.output.front(), c.message);
        }
    }
}

TEST(SymbolCheck, TheCellChoosesTheAxesOfRhombohedralGroups) {
    struct Case {
        std::string card;
        Cell cell;
        int kend;
    };
    const Cell rho{10, 10, 10, 80, 80, 80};
    const Cell hex{10, 10, 20, 90, 90, 120};
    // The rows bracket the tolerance for rhombohedral axes. Edges from 9.5 to 10.5 and angles from
    // 60 to 60.8 still pass, while one edge off by 2 or one angle off by 2 degrees is refused. The
    // hexagonal cell passes on to the interpreter instead.
    const std::vector<Case> cases = {
        {"R -3", rho, SGTEST_RHOMBOHEDRAL},
        {"R 3", hex, SGTEST_INTERPRET},
        {"R 3 C", {10.5, 10, 9.5, 60.5, 60, 60.8}, SGTEST_RHOMBOHEDRAL},
        {"R 3", {10, 12, 10, 80, 80, 80}, SGTEST_REJECTED},
        {"R 3", {10, 10, 14, 80, 80, 80}, SGTEST_REJECTED},
        {"R 3", {10, 10, 10, 80, 82, 80}, SGTEST_REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        Fixture f;
        f.set_cell(c.cell);
        EXPECT_EQ(f.test_symbol(c.card), c.kend);
        if (c.kend == SGTEST_REJECTED) {
            // The whole output is compared, so the refusal must consist of this single line.
            EXPECT_EQ(f.platform.output, (std::vector<std::string>{" Error: cell and R-sp.group incompatible"}));
        }
    }
}

TEST(SymbolCheck, RhombohedralAxesGiveTheSetrsgBlock) {
    Fixture f;
    f.set_cell({10, 10, 10, 80, 80, 80});
    ASSERT_EQ(f.test_symbol("R -3"), SGTEST_RHOMBOHEDRAL);
    // The block left by sgtest is unpacked before its words are read, as spgrin also leaves it
    // unpacked for its caller.
    unpack_space(f.space);
    EXPECT_EQ(f.space(SP_NSYMM), 3);
    EXPECT_EQ(f.space(SP_ICENT), 1);
    // Three stored operators, doubled by the centre of symmetry, make 6; on rhombohedral axes
    // there is no centring to multiply by.
    EXPECT_EQ(f.space(SP_IMULT), 6);
    EXPECT_EQ(f.space(SP_ISYST), SYST_TRIGONAL_RHO);
    EXPECT_EQ(f.space(SP_ILAUE), LAUE_3B_RHO);
    EXPECT_EQ(f.space(SP_IPOLA), 0);
}

TEST(SymbolCheck, NonStandardAndIllegalRhombohedralSymbols) {
    Fixture f;
    f.set_cell({10, 10, 20, 90, 90, 120});
    // The trailing 1 carries no symmetry and is dropped with a notice. The hexagonal cell makes
    // the result INTERPRET rather than RHOMBOHEDRAL.
    EXPECT_EQ(f.test_symbol("R 3 1"), SGTEST_INTERPRET);
    EXPECT_EQ(f.spgr(), "R 3");
    EXPECT_EQ(f.platform.output, (std::vector<std::string>{" Non-standard space group-symbol changed into R 3"}));

    // Output from the call before would otherwise stay in front and shift the lines that are
    // checked by index below.
    f.platform.output.clear();
    EXPECT_EQ(f.test_symbol("R -3 2/C"), SGTEST_INTERPRET);
    EXPECT_EQ(f.spgr(), "R -3 C");

    // R 3 2 1 is refused although R 3 1 above is only shortened, so a trailing 1 is not dropped
    // from every R symbol.
    for (const char* illegal : {"R 3 2 1", "R 6"}) {
        SCOPED_TRACE(illegal);
        f.platform.output.clear();
        EXPECT_EQ(f.test_symbol(illegal), SGTEST_REJECTED);
        ASSERT_GE(f.platform.output.size(), 3U);
        EXPECT_EQ(f.platform.output[0], " Illegal rhombohedral space-group symbol detected: " + std::string(illegal));
        EXPECT_EQ(f.platform.output[1], " Standard rhombohedral space-group symbols are:");
    }
}

// ---------------------------------------------------------------------------
// setrsg
// ---------------------------------------------------------------------------

TEST(RhombohedralAxes, SetrsgAgreesWithTheSymbolInterpreter) {
    struct Case {
        int nrsg;
        const char* symbol;
    };
    // The final R asks crspgr for rhombohedral axes. sgtest refuses that spelling, so these
    // symbols go straight to the interpreter.
    constexpr Case cases[] = {{RSG_R3, "R 3 R"},   {RSG_R3B, "R -3 R"},  {RSG_R32, "R 3 2 R"}, {RSG_R3M, "R 3 M R"},
                              {RSG_R3C, "R 3 C R"}, {RSG_R3BM, "R -3 M R"}, {RSG_R3BC, "R -3 C R"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        SpaceBlock table;
        setrsg(table, c.nrsg);
        SpaceBlock interpreted;
        ASSERT_FALSE(crspgr(interpreted, c.symbol).rejected());
        // Operators are compared as sets of the full group, because the two sources may store them
        // in another order or keep the inverted partner of an operator. The words below are
        // compared one by one, so the number of stored operators must still agree.
        EXPECT_EQ(qzstart::testing::full_group(table), qzstart::testing::full_group(interpreted));
        for (int word : {SP_ILAUE, SP_IUNIQ, SP_ICENT, SP_ILATT, SP_NSYMM, SP_IPOLA, SP_NLATT}) {
            EXPECT_EQ(table(word), interpreted(word)) << "word " << word;
        }
    }
}

// ---------------------------------------------------------------------------
// sgcell
// ---------------------------------------------------------------------------

TEST(CellFit, CellIsCheckedAgainstTheCrystalSystemAndMadeExact) {
    struct Case {
        const char* what;
        int isyst, iuniq;
        Cell cell, sd;
        int kend;
        Cell fitted, fitted_sd;
    };
    // The edge esds differ on purpose, so that averaging shows: 0.001 and 0.003 give 0.002 for a
    // tetragonal cell.
    const Cell sd{0.001, 0.003, 0.002, 0.01, 0.02, 0.03};
    // Edges that must be equal become their mean: 10.0 and 10.05 give 10.025, while 10.0 and 10.2
    // are refused. An angle of 90.15 is set to 90, but 90.3 is refused. A misfit leaves cell and
    // esds as they were. Angles made exact keep their esds; on rhombohedral axes the three angles
    // and their esds are averaged too, so 0.01, 0.02 and 0.03 give 0.02.
    const std::vector<Case> cases = {
        {"tetragonal a, b averaged", SYST_TETRAGONAL, 0, {10.0, 10.05, 12, 90.1, 89.9, 90}, sd, SGCELL_FITS,
         {10.025, 10.025, 12, 90, 90, 90}, {0.002, 0.002, 0.002, 0.01, 0.02, 0.03}},
        {"tetragonal a, b differ", SYST_TETRAGONAL, 0, {10.0, 10.2, 12, 90, 90, 90}, sd, SGCELL_MISFIT,
         {10.0, 10.2, 12, 90, 90, 90}, sd},
        {"monoclinic b alpha near 90", SYST_MONOCLINIC, 2, {10, 12, 14, 90.15, 95, 90}, sd, SGCELL_FITS,
         {10, 12, 14, 90, 95, 90}, sd},
        {"monoclinic b alpha off 90", SYST_MONOCLINIC, 2, {10, 12, 14, 90.3, 95, 90}, sd, SGCELL_MISFIT,
         {10, 12, 14, 90.3, 95, 90}, sd},
        {"monoclinic c", SYST_MONOCLINIC, 3, {10, 12, 14, 90.1, 89.9, 105}, sd, SGCELL_FITS,
         {10, 12, 14, 90, 90, 105}, sd},
        {"monoclinic a", SYST_MONOCLINIC, 1, {10, 12, 14, 105, 90.1, 89.9}, sd, SGCELL_FITS,
         {10, 12, 14, 105, 90, 90}, sd},
        {"orthorhombic", SYST_ORTHORHOMBIC, 0, {10, 12, 14, 90.1, 90, 89.85}, sd, SGCELL_FITS,
         {10, 12, 14, 90, 90, 90}, sd},
        {"rhombohedral axes", SYST_TRIGONAL_RHO, 0, {10, 10.06, 10.03, 80, 80.4, 80.2}, sd, SGCELL_FITS,
         {10.03, 10.03, 10.03, 80.2, 80.2, 80.2}, {0.002, 0.002, 0.002, 0.02, 0.02, 0.02}},
        {"rhombohedral angles differ", SYST_TRIGONAL_RHO, 0, {10, 10, 10, 80, 80.6, 80}, sd, SGCELL_MISFIT,
         {10, 10, 10, 80, 80.6, 80}, sd},
        {"hexagonal", SYST_HEXAGONAL, 0, {10, 10.04, 20, 90, 90.1, 119.85}, sd, SGCELL_FITS,
         {10.02, 10.02, 20, 90, 90, 120}, {0.002, 0.002, 0.002, 0.01, 0.02, 0.03}},
        {"trigonal, gamma 90", SYST_TRIGONAL_HEX, 0, {10, 10, 20, 90, 90, 90}, sd, SGCELL_MISFIT,
         {10, 10, 20, 90, 90, 90}, sd},
        {"cubic", SYST_CUBIC, 0, {10, 10.03, 10.06, 90, 90, 90.1}, sd, SGCELL_FITS,
         {10.03, 10.03, 10.03, 90, 90, 90}, {0.002, 0.002, 0.002, 0.01, 0.02, 0.03}},
        {"unknown system as cubic", 9, 0, {10, 10.2, 10, 90, 90, 90}, sd, SGCELL_MISFIT,
         {10, 10.2, 10, 90, 90, 90}, sd},
        {"triclinic unchanged", SYST_TRICLINIC, 0, {10, 12, 14, 91, 92, 93}, sd, SGCELL_FITS,
         {10, 12, 14, 91, 92, 93}, sd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.set_cell(c.cell, c.sd);
        // sgcell takes the crystal system and unique axis from the crystal record, so they can be
        // set here without interpreting a symbol.
        f.crys.a(crysa::ISYST) = c.isyst;
        f.crys.a(crysa::IUNIQ) = c.iuniq;
        EXPECT_EQ(sgcell(f.crys), c.kend);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(f.crys.a.real(crysa::CELL + i), c.fitted[static_cast<std::size_t>(i)], 1e-9) << i;
            EXPECT_NEAR(f.crys.a.real(crysa::CELLSD + i), c.fitted_sd[static_cast<std::size_t>(i)], 1e-9) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Volume esd
// ---------------------------------------------------------------------------

TEST(VolumeEsd, CubicCellOfTenAngstrom) {
    // With V = a^3 the esd is 3 a^2 times that of a: 3 * 100 * 0.001 = 0.3. The three edges are
    // one parameter; adding them as independent errors would give only about 0.17.
    EXPECT_NEAR(volume_esd({10, 10, 10, 90, 90, 90}, {0.001, 0.001, 0.001, 0, 0, 0}, SYST_CUBIC, 0), 0.3, 1e-12);
}

TEST(VolumeEsd, AgreesWithPropagatedErrorsOfTheVolume) {
    // Reference: the volume of the cell as a function of the parameters that the
    // crystal system leaves free, differentiated numerically, errors added in
    // quadrature (the free parameters taken as independent).
    struct Case {
        // p and sd hold just the free parameters, and cell spreads them over the six cell values.
        // A tetragonal cell thus has two entries, and a change of the first moves a and b
        // together.
        const char* what;
        int isyst, iuniq;
        std::vector<double> p, sd;
        std::function<Cell(const std::vector<double>&)> cell;
    };
    const std::vector<Case> cases = {
        {"triclinic", SYST_TRICLINIC, 0, {7, 8, 9, 75, 80, 85}, {0.002, 0.003, 0.001, 0.05, 0.03, 0.04},
         [](const std::vector<double>& p) { return Cell{p[0], p[1], p[2], p[3], p[4], p[5]}; }},
        {"monoclinic b", SYST_MONOCLINIC, 2, {7, 8, 9, 104}, {0.002, 0.003, 0.001, 0.05},
         [](const std::vector<double>& p) { return Cell{p[0], p[1], p[2], 90, p[3], 90}; }},
        {"monoclinic c", SYST_MONOCLINIC, 3, {7, 8, 9, 112}, {0.002, 0.003, 0.001, 0.05},
         [](const std::vector<double>& p) { return Cell{p[0], p[1], p[2], 90, 90, p[3]}; }},
        {"orthorhombic", SYST_ORTHORHOMBIC, 0, {7, 8, 9}, {0.002, 0.003, 0.001},
         [](const std::vector<double>& p) { return Cell{p[0], p[1], p[2], 90, 90, 90}; }},
        {"tetragonal", SYST_TETRAGONAL, 0, {7, 9}, {0.002, 0.004},
         [](const std::vector<double>& p) { return Cell{p[0], p[0], p[1], 90, 90, 90}; }},
        {"hexagonal", SYST_HEXAGONAL, 0, {7, 9}, {0.002, 0.004},
         [](const std::vector<double>& p) { return Cell{p[0], p[0], p[1], 90, 90, 120}; }},
        {"rhombohedral axes", SYST_TRIGONAL_RHO, 0, {7, 75}, {0.002, 0.04},
         [](const std::vector<double>& p) { return Cell{p[0], p[0], p[0], p[1], p[1], p[1]}; }},
        {"cubic", SYST_CUBIC, 0, {7}, {0.002},
         [](const std::vector<double>& p) { return Cell{p[0], p[0], p[0], 90, 90, 90}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double variance = 0.0;
        for (std::size_t i = 0; i < c.p.size(); ++i) {
            const double h = 1e-5;
            std::vector<double> up = c.p, down = c.p;
            up[i] += h;
            down[i] -= h;
            // Central difference of the volume. Angles are varied in degrees and their esds are in
            // degrees as well, so the product needs no conversion to radians.
            const double dv = (korx::rcellr(c.cell(up)).volume - korx::rcellr(c.cell(down)).volume) / (2 * h);
            variance += dv * dv * c.sd[i] * c.sd[i];
        }
        const Cell cell = c.cell(c.p);
        const Cell sd = c.cell(c.sd);  // the esds laid out like the cell
        Cell cellsd = sd;
        // Fixed angles carry no esd.
        for (std::size_t i = 3; i < 6; ++i) {
            // The layout function also writes its literal 90 or 120 into the esds: monoclinic b
            // gives 90, 0.05, 90 for the angles, which must become 0, 0.05, 0. The exact
            // comparison works because these literals are not computed and no free angle in the
            // table is 90 or 120. A new case with such a free angle would lose its esd.
            if (cell[i] == 90 || cell[i] == 120) cellsd[i] = 0;
        }
        const double expected = std::sqrt(variance);
        // The tolerance is relative, because the expected esds differ in size from one crystal
        // system to the next.
        EXPECT_NEAR(volume_esd(cell, cellsd, c.isyst, c.iuniq), expected, 1e-6 * expected);
    }
}

// ---------------------------------------------------------------------------
// crcell
// ---------------------------------------------------------------------------

korx::Mat3 product(const korx::Mat3& a, const korx::Mat3& b) {
    // Must start from zero because the loop adds to it. Elements are reached through mat_index
    // with indices from 1, so the product does not depend on the storage order.
    korx::Mat3 c{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            for (int k = 1; k <= 3; ++k) c[korx::mat_index(i, j)] += a[korx::mat_index(i, k)] * b[korx::mat_index(k, j)];
        }
    }
    return c;
}

// Copies nine consecutive words, beginning at first, in the order in which they are stored; the
// result is then read through mat_index like any other Mat3.
korx::Mat3 block_matrix(const MatrixBlock& m, int first) {
    korx::Mat3 out{};
    for (int k = 0; k < 9; ++k) out[static_cast<std::size_t>(k)] = m.real(first + k);
    return out;
}

// Expects rather than asserts, so that one run reports every wrong element.
void expect_identity(const korx::Mat3& m) {
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(m[korx::mat_index(i, j)], i == j ? 1.0 : 0.0, 1e-12);
    }
}

struct CrcellRun : Fixture {
    MatrixBlock matrix;
    Celtt celtt;
    std::vector<std::string> lis2;

    // Goes through the steps crcell relies on, then collects its listing in lis2. The symbol goes
    // directly to crspgr and not through sgtest, which allows spellings such as R 3 R.
    void run(const std::string& symbol, const Cell& cell, const Cell& sd) {
        set_cell(cell, sd);
        ASSERT_FALSE(crspgr(space, symbol).rejected());
        unpack_space(space);
        // crcell checks the cell against the system in the crystal record, not against the SPACE
        // block, so both words have to be copied after unpacking.
        crys.a(crysa::ISYST) = space(SP_ISYST);
        crys.a(crysa::IUNIQ) = space(SP_IUNIQ);
        const int lis2_slot = korx::slot(korx::Slot::Lis2);
        // The listing unit must be open before crcell writes to it, and rewound afterwards so that
        // reading starts at the first line.
        ctx.units.open_scratch(lis2_slot, korx::Form::Formatted);
        crcell(ctx, crys, space, matrix, celtt);
        ctx.units.rewind(lis2_slot);
        std::string line;
        while (ctx.units.read_line(lis2_slot, line) == korx::IO_OK) lis2.push_back(line);
    }
};

TEST(CellMatrices, MonoclinicCellTermsAndMatrices) {
    CrcellRun r;
    // Alpha is slightly off 90 on purpose: it lies within the tolerance, so crcell must set it to
    // 90 before it derives anything from the cell.
    r.run("P 21/C", {10, 12, 14, 90.05, 100, 90}, {0.001, 0.002, 0.003, 0.01, 0.02, 0.03});
    EXPECT_EQ(r.crys.a.real(crysa::CELL + 3), 90.0);  // made exact
    // With two right angles the volume is a b c sin(beta), about 1654.5 here.
    const double volume = 10 * 12 * 14 * std::sin(100 / 57.29578);
    EXPECT_NEAR(r.crys.a.real(crysa::VOLUM), volume, 1e-6 * volume);
    EXPECT_NEAR(r.celtt.real(celtt::VOLUM), r.crys.a.real(crysa::VOLUM), 1e-12);
    // b is perpendicular to a and c, so b* is simply 1/b, and beta* is 180 - 100 = 80.
    EXPECT_NEAR(r.crys.a.real(crysa::RCELL + 1), 1.0 / 12, 1e-12);                        // b*
    EXPECT_NEAR(r.crys.a.real(crysa::RCELL + 4), 80.0, 1e-9);                            // beta*
    // The match to 1e-12 depends on the rounded 57.29578 degrees per radian; a more exact factor
    // would shift this cosine by about 1.5e-8 and fail.
    EXPECT_NEAR(r.celtt.real(celtt::COSINES + 1), std::cos(100 / 57.29578), 1e-12);
    EXPECT_NEAR(r.celtt.real(celtt::SINES + 1), std::sin(100 / 57.29578), 1e-12);
    EXPECT_NEAR(r.celtt.real(celtt::ANGLES + 1), 100.0, 1e-12);
    EXPECT_NEAR(r.celtt.real(celtt::RANGLES + 1), 80.0, 1e-9);
    EXPECT_NEAR(r.celtt.real(celtt::REDGES), r.crys.a.real(crysa::RCELL), 1e-15);
    // The words for equivalent hexagonal and rhombohedral cells stay zero, as a monoclinic cell
    // has neither.
    for (int w : {celtt::HEX_A, celtt::HEX_C, celtt::RHO_A, celtt::RHO_ALPHA}) EXPECT_EQ(r.celtt.real(w), 0.0);

    // G = M'M, M M^-1 = 1, G G^-1 = 1.
    const korx::Mat3 m = block_matrix(r.matrix, matrix::FRAC2C);
    korx::Mat3 mt = m;
    // macol transposes in place, hence the copy; m itself is still needed below.
    korx::macol(mt);
    const korx::Mat3 g = block_matrix(r.matrix, matrix::RRMAT);
    const korx::Mat3 mtm = product(mt, m);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[static_cast<std::size_t>(k)], mtm[static_cast<std::size_t>(k)], 1e-9);
    EXPECT_NEAR(m[korx::mat_index(1, 1)], 10.0, 1e-12);  // a along x
    EXPECT_NEAR(m[korx::mat_index(3, 1)], 0.0, 1e-12);
    expect_identity(product(m, block_matrix(r.matrix, matrix::CART2F)));
    expect_identity(product(g, block_matrix(r.matrix, matrix::SSMAT)));

    ASSERT_GE(r.lis2.size(), 8U);
    EXPECT_EQ(r.lis2[2], " Real cell lattice constants are");
    // Alpha is listed as 90.000 and not as the 90.05 given, so the listing shows the cell after it
    // was made exact.
    EXPECT_EQ(r.lis2[3], " A= 10.0000 B= 12.0000 C= 14.0000 Alpha 90.000  Beta100.000 Gamma 90.000");
    EXPECT_EQ(r.lis2[7], " Reciprocal cell lattice constants are");
}

TEST(CellMatrices, EquivalentHexagonalAndRhombohedralCellsAgree) {
    CrcellRun rho;
    rho.run("R 3 R", {10, 10, 10, 80, 80, 80}, {0.001, 0.001, 0.001, 0.01, 0.01, 0.01});
    // For a = 10 and alpha = 80 the hexagonal cell has A = 2 a sin(40), about 12.86, and C = a
    // sqrt(3 + 6 cos(80)), about 20.10. Both are fed back below to test the reverse conversion.
    const double ah = rho.celtt.real(celtt::HEX_A);
    const double ch = rho.celtt.real(celtt::HEX_C);
    EXPECT_GT(ah, 0.0);
    EXPECT_EQ(rho.celtt.real(celtt::RHO_A), 0.0);

    // The hexagonal cell of the same lattice has the same volume three times over and
    // gives back the rhombohedral cell.
    CrcellRun hex;
    hex.run("R 3", {ah, ah, ch, 90, 90, 120}, {0.001, 0.001, 0.001, 0, 0, 0});
    EXPECT_NEAR(hex.crys.a.real(crysa::VOLUM), 3 * rho.crys.a.real(crysa::VOLUM), 1e-6 * hex.crys.a.real(crysa::VOLUM));
    EXPECT_NEAR(hex.celtt.real(celtt::RHO_A), 10.0, 1e-9);
    EXPECT_NEAR(hex.celtt.real(celtt::RHO_ALPHA), 80.0, 1e-4);
    // Each setting fills only the words of the other one: the hexagonal run leaves HEX_A at zero,
    // just as the rhombohedral run left RHO_A.
    EXPECT_EQ(hex.celtt.real(celtt::HEX_A), 0.0);
    bool listed = false;
    for (const std::string& line : hex.lis2) listed |= line == " The equivalent rhombohedral cell has A = 10.0000 and Alpha =  80.00";
    EXPECT_TRUE(listed);
}

TEST(CellMatrices, CellThatDoesNotFitStopsTheRun) {
    CrcellRun r;
    r.set_cell({10, 11, 12, 90, 90, 90});
    // No symbol is interpreted here: the system in the crystal record is enough to make edges of
    // 10, 11 and 12 a misfit.
    r.crys.a(crysa::ISYST) = SYST_CUBIC;
    try {
        crcell(r.ctx, r.crys, r.space, r.matrix, r.celtt);
        // Without this line the test would pass if crcell simply returned.
        FAIL() << "no error stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, "CELL and SPGR incompatible");
        EXPECT_EQ(stop.code, 0);
        EXPECT_EQ(stop.routine, "CRCELL");
    }
}

// ---------------------------------------------------------------------------
// spgrin: the terminal dialogue
// ---------------------------------------------------------------------------

struct Entry : Fixture {
    // found is the symbol already in the crystal record. KCRYIN decides how it is treated: with 0
    // it is taken as it stands, with -1 it is offered for confirmation.
    Entry(const Cell& cell, const std::string& found, bool crysin_present) {
        set_cell(cell);
        crys.b.set(korx::crysb::SPGR, found);
        ctx.systa(KCRYIN) = crysin_present ? 0 : -1;
    }
    // Lines are used up in order, one for each question, so the list has to follow the dialogue
    // exactly.
    void answers(std::initializer_list<const char*> lines) {
        for (const char* l : lines) platform.input.emplace_back(l);
    }
    // Counts exact matches of whole lines, leading blank included. The count of a prompt shows how
    // often the question was asked.
    int count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : platform.output) n += l == line;
        return n;
    }
};

const std::string ASK = " Give the space group symbol (30 characters max.) or H (for help)";
const std::string CONFIRM = " Shall I retain this information? Y or N";
const std::string MISFIT = " Do you wish to supply another space group? (Y, N, H, Q)";
const std::string HELP = " As in Intl. Tables. Separate directions by blanks.";

TEST(SpaceGroupEntry, SymbolFromCrysinIsTakenWithoutQuestions) {
    Entry e(MONOCLINIC, "P 21/C", true);
    spgrin(e.ctx, e.crys, e.space);
    EXPECT_TRUE(e.platform.output.empty());
    EXPECT_EQ(e.crys.a(crysa::ISYST), SYST_MONOCLINIC);
    EXPECT_EQ(e.crys.a(crysa::IMULT), 4);
    EXPECT_EQ(e.crys.a(crysa::IUNIQ), 2);
    EXPECT_EQ(e.space(SP_IPOLA), 0);  // unpacked
    EXPECT_EQ(e.space(SP_IMULT), 4);
}

TEST(SpaceGroupEntry, SymbolIsAskedUntilAcceptable) {
    Entry e(MONOCLINIC, "", true);
    // One answer for each of the five prompts: help, blank line, a symbol refused by sgtest, one
    // that passes sgtest but fails in the interpreter with error 20, and finally a good one.
    e.answers({"H", "", "P 21/E", "P 21/C 21/C", "p21/c"});
    spgrin(e.ctx, e.crys, e.space);
    EXPECT_EQ(e.count(ASK), 5);
    EXPECT_EQ(e.count(HELP), 1);
    EXPECT_EQ(e.count(" Blank line"), 1);
    EXPECT_EQ(e.count(" Error detected, illegal character: E"), 1);
    EXPECT_EQ(e.count(" Error no. 20 in processing space group symbol P 21/C 21/C"), 1);
    EXPECT_EQ(std::string(korx::rtrim(e.crys.b.get(korx::crysb::SPGR))), "P 21/C");
    EXPECT_EQ(e.crys.a(crysa::IMULT), 4);
}

TEST(SpaceGroupEntry, FoundSymbolIsOfferedWhenThereIsNoCrysin) {
    Entry kept(MONOCLINIC, "P 21/C", false);
    // X is neither yes nor no, so the question comes a second time.
    kept.answers({"X", "Y"});
    spgrin(kept.ctx, kept.crys, kept.space);
    EXPECT_EQ(kept.count(CONFIRM), 2);
    EXPECT_EQ(kept.count(" Space-group symbol retained: P 21/C"), 1);
    EXPECT_EQ(kept.count(ASK), 0);

    Entry replaced(MONOCLINIC, "P 21/C", false);
    // N discards the found symbol and leads to the normal prompt, which takes the second answer.
    replaced.answers({"N", "P 2/C"});
    spgrin(replaced.ctx, replaced.crys, replaced.space);
    EXPECT_EQ(replaced.count(" Previous space-group symbol rejected: P 21/C"), 1);
    EXPECT_EQ(replaced.count(ASK), 1);
    EXPECT_EQ(std::string(korx::rtrim(replaced.crys.b.get(korx::crysb::SPGR))), "P 2/C");

    Entry automatic(MONOCLINIC, "P 21/C", false);
    // With AUTO set the found symbol is kept without a question, even though there is no CRYSIN.
    // No answers are queued, so any question would end in an error stop.
    automatic.ctx.systa(korx::AUTO) = 1;
    spgrin(automatic.ctx, automatic.crys, automatic.space);
    EXPECT_TRUE(automatic.platform.output.empty());
}

TEST(SpaceGroupEntry, CellThatDoesNotFitAsksForAnotherGroup) {
    const Cell orthorhombic{10, 11, 12, 90, 90, 90};
    // P 4 needs a = b, but the edges are 10 and 11, so the symbol is accepted and the cell then
    // fails.
    Entry e(orthorhombic, "P 4", true);
    // H, maybe and Y each answer the misfit question, which gives the count of 3. The last line
    // answers the symbol prompt that Y leads to.
    e.answers({"H", "maybe", "Y", "P 2 2 2"});
    spgrin(e.ctx, e.crys, e.space);
    EXPECT_EQ(e.count(MISFIT), 3);
    EXPECT_EQ(e.count(HELP), 1);
    EXPECT_EQ(e.crys.a(crysa::ISYST), SYST_ORTHORHOMBIC);

    for (const char* answer : {"N", "Q"}) {
        SCOPED_TRACE(answer);
        Entry refused(orthorhombic, "P 4", true);
        refused.answers({answer});
        try {
            spgrin(refused.ctx, refused.crys, refused.space);
            FAIL() << "no error stop";
        } catch (const korx::ErrorStop& stop) {
            EXPECT_EQ(stop.text, "CELL and SPGR incompatible");
            EXPECT_EQ(stop.code, 0);
            // The text is the same as in the stop from crcell; only the routine name tells the two
            // apart.
            EXPECT_EQ(stop.routine, "SPGRIN");
        }
    }
}

TEST(SpaceGroupEntry, RhombohedralAxesFromTheCell) {
    // The symbol carries no final R; the equal edges and angles alone select the rhombohedral
    // axes. On hexagonal axes the centring would raise the multiplicity from 6 to 18.
    Entry e({10, 10, 10, 80, 80, 80}, "R -3", true);
    spgrin(e.ctx, e.crys, e.space);
    EXPECT_EQ(e.crys.a(crysa::ISYST), SYST_TRIGONAL_RHO);
    EXPECT_EQ(e.crys.a(crysa::IMULT), 6);
    EXPECT_EQ(e.space(SP_NSYMM), 3);
}

TEST(SpaceGroupEntry, EndOfTerminalInputIsAnErrorStopNotALoop) {
    Entry e(MONOCLINIC, "", true);
    // Both answers are refused and asked again, so the third prompt finds no input left.
    e.answers({"", "P 5"});
    EXPECT_THROW(spgrin(e.ctx, e.crys, e.space), korx::ErrorStop);
}

}  // namespace
