// The CRYSIN reader and writer and the radiation table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "korx/cards.hpp"
#include "korx/files.hpp"
#include "qzstart/crysin.hpp"
#include "qzstart/elements.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {
namespace {

using testing::contains;
using testing::Lines;
using testing::StarterRun;
using testing::stop_of;

// The base file that the tests below alter. They insert cards by position, so the order matters:
// FORMUL is at index 5, Z at 6 and END at 8. The two blanks in the space group and the lower-case
// mo are deliberate, since the reader has to squeeze the one and raise the case of the other.
const Lines kComplete = {
    "CRYSIN MONOS",
    "TITLE Benzophenone test",
    "CELL 10.0 11.0 12.0 90 100 90",
    "CELLSD 0.001 0.002 0.003 0 0.01 0",
    "SPGR P  21/c",
    "FORMUL C 12 H 10 O 2",
    "Z 4",
    "WAVE mo",
    "END",
};

// Puts the card before the line now at index `at`: 6 places it right after FORMUL, 8 just before
// END. The lines are taken by value, so kComplete itself stays as it is. The card may hold several
// records separated by line ends, which read_crysin splits.
Lines with(Lines lines, std::size_t at, const std::string& card) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), card);
    return lines;
}

// Removes each line that starts with the prefix. "CELL" would take CELLSD along, so a prefix meant
// for one record alone ends in a blank, as "Z " does.
Lines without(Lines lines, const std::string& prefix) {
    std::erase_if(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return lines;
}

// Overwrites each line that starts with the prefix, hence "CELL " with its blank where CELLSD must
// stay. If no line matches, the list comes back unchanged and the case would test the complete
// file.
Lines replaced(Lines lines, const std::string& prefix, const std::string& card) {
    for (auto& l : lines) {
        if (l.rfind(prefix, 0) == 0) l = card;
    }
    return lines;
}

// Entries may hold several cards separated by line ends.
Lines cards(const Lines& entries) {
    // Cuts each entry at its line ends and adds what is left after the last one, so an entry
    // without a line end passes through as one card. "ORIN 1 0 0\n0 1 0" becomes two.
    Lines out;
    for (const auto& entry : entries) {
        std::size_t start = 0;
        for (std::size_t nl; (nl = entry.find('\n', start)) != std::string::npos; start = nl + 1) {
            out.push_back(entry.substr(start, nl - start));
        }
        out.push_back(entry.substr(start));
    }
    return out;
}

// Gathers what one reading gives: rdcrin fills the first two through its arguments and returns the
// third.
struct Read {
    korx::Crystal crys;
    Wavett wavett;
    CrysinItems items;
};

// Writes the cards to monos.crysin, connects the file to its slot for input and lets rdcrin read
// it. The file has to be written before filinq opens it. When rdcrin stops, the stop passes
// through here to the stop_of of the caller.
Read read_crysin(StarterRun& run, const Lines& lines) {
    testing::write_lines("monos.crysin", cards(lines));
    korx::filinq(run.ctx, SLOT_CRYSIN, "CRYSIN", korx::Form::Formatted, korx::Access::Input);
    Read r;
    r.items = rdcrin(run.ctx, r.crys, r.wavett);
    return r;
}

// Returns the whole field, 16 columns with the blanks behind the symbol, so comparisons must
// either include these blanks or cut them off.
std::string spgr(const korx::Crystal& crys) { return std::string(crys.b.get(korx::crysb::SPGR)); }

// Follows one faultless file through the reader: values, symbols, the flags of the records met,
// the title and the listing. The file must also be closed again afterwards.
TEST(Crysin, CompleteFile) {
    StarterRun run;
    const Read r = read_crysin(run, kComplete);
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(r.crys.a.cell(i + 1), (std::array<double, 6>{10, 11, 12, 90, 100, 90})[i]);
    }
    EXPECT_DOUBLE_EQ(r.crys.a.real(korx::crysa::CELLSD + 4), 0.01);
    // The double blank of the card is reduced to one, the lower-case c is kept and the field is
    // filled up to 16 columns.
    EXPECT_EQ(spgr(r.crys), "P 21/c          ");
    EXPECT_EQ(r.crys.a.ntype(), 3);
    EXPECT_EQ(r.crys.b.typsym(1), "C ");
    EXPECT_EQ(r.crys.b.typsym(3), "O ");
    EXPECT_DOUBLE_EQ(r.crys.a.formul(1), 48.0);  // per cell: 12 x Z
    EXPECT_DOUBLE_EQ(r.crys.a.formul(2), 40.0);
    EXPECT_DOUBLE_EQ(r.crys.a.formul(3), 8.0);
    EXPECT_DOUBLE_EQ(r.crys.a.real(korx::crysa::Z), 4.0);
    EXPECT_EQ(r.crys.b.get(korx::crysb::RADSYM), "MO");
    EXPECT_EQ(r.wavett(wavett::IRAD), RAD_MO);
    EXPECT_DOUBLE_EQ(r.crys.a.real(korx::crysa::WAVE), 0.71073);
    // A 1 marks an item that was read. The orientation matrix and HKLF are not in kComplete; the
    // tests that add them expect a 1 at KEY_ORIN and KEY_HKLF.
    EXPECT_EQ(r.items.linp, (std::array<int, CRYSIN_KEYS>{0, 1, 1, 1, 1, 1, 1, 0, 0}));
    // Stays 0 because nothing was missing. The accepted but incomplete files further down set it
    // to 1, which asks for a new CRYSIN.
    EXPECT_EQ(run.ctx.systa(KNEWCR), 0);
    EXPECT_EQ(run.ctx.systb.get(korx::TITLE).substr(0, 20), "Benzophenone test   ");
    EXPECT_FALSE(run.ctx.units.is_open(SLOT_CRYSIN));
    const Lines lis1 = run.lis1();
    EXPECT_TRUE(contains(lis1, " Input: CELL 10.0 11.0 12.0 90 100 90"));
    EXPECT_TRUE(contains(lis1, "Input from control data file CRYSIN for compound MONOS"));
}

// Blanks between the parts, before the keyword or behind the symbol make no difference to the
// stored space group.
TEST(Crysin, SpaceGroupCardBlanksSqueezed) {
    for (const char* card : {"SPGR P  21/c", " SPGR P  21/c", "SPGR    P   21/c   "}) {
        SCOPED_TRACE(card);
        StarterRun run;
        EXPECT_EQ(spgr(read_crysin(run, replaced(kComplete, "SPGR", card)).crys), "P 21/c          ");
    }
}

// Files that deviate from the complete one and are still read. Some, such as one without SPGR or
// WAVE, are taken with a message in the listing and KNEWCR set; others, such as one with NONAME as
// compound code, need no new file.
TEST(Crysin, AcceptedVariants) {
    struct Case {
        const char* what;
        Lines lines;
        int ntype;
        bool new_crysin;
        const char* listed;  // a line the listing must hold, or ""
    };
    // A few cases need a closer look. In "C 12 H 0 O 2" the zero ends the formula, so O is dropped
    // too and one type remains. The formula of 20 characters plus 51 blanks puts "=" in column 72.
    // HKLF ends the reading, so the END behind it is not missed and KNEWCR stays 0.
    const Case cases[] = {
        {"NONAME for any compound", replaced(kComplete, "CRYSIN", "CRYSIN NONAME"), 3, false, ""},
        {"lower-case compound code", replaced(kComplete, "CRYSIN", "crysin monos"), 3, false, ""},
        {"missing END card", without(kComplete, "END"), 3, true,
         " Incorrect END of CRYSIN file: continue anyhow ...."},
        {"FINISH instead of END", replaced(kComplete, "END", "FINISH"), 3, true,
         " Incorrect END of CRYSIN file"},
        {"missing SPGR", without(kComplete, "SPGR"), 3, true, " Item SPGR   missing, write new CRYSIN"},
        {"missing WAVE", without(kComplete, "WAVE"), 3, true, " Item WAVE   missing, write new CRYSIN"},
        {"zero count ends the formula", replaced(kComplete, "FORMUL", "FORMUL C 12 H 0 O 2"), 1,
         false, ""},
        {"continued formula",
         with(replaced(kComplete, "FORMUL",
                       std::string("FORMUL C 12 H 10 O 2") + std::string(51, ' ') + "="),
              6, "N 1 S 1"),
         5, false, ""},
        {"continuation without the mark", with(kComplete, 6, "N 1"), 4, false, ""},
        {"REMARK cards pass", with(kComplete, 1, "REMARK made by hand"), 3, false, ""},
        {"cards after HKLF are not read", with(kComplete, 8, "HKLF 4\nGARBAGE 1 2"), 3, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        const Read r = read_crysin(run, c.lines);
        EXPECT_EQ(r.crys.a.ntype(), c.ntype);
        EXPECT_EQ(run.ctx.systa(KNEWCR), c.new_crysin ? 1 : 0);
        // An empty text means that the case makes no demand on the listing.
        if (*c.listed != 0) {
            EXPECT_TRUE(contains(run.lis1(), c.listed));
        }
    }
}

// The card of N and S inserted at index 6 moves END from 8 to 9, so HKLF goes in at 9 to stand
// just before it. The fifth type, one S per formula unit, becomes 4.0 per cell with Z 4.
TEST(Crysin, ContinuedFormulaAndHklf) {
    StarterRun run;
    Lines lines = replaced(kComplete, "FORMUL", std::string("FORMUL C 12 H 10 O 2") +
                                                    std::string(51, ' ') + "=");
    lines = with(lines, 6, "N 1 S 1");
    lines = with(lines, 9, "HKLF -4.5");
    const Read r = read_crysin(run, lines);
    EXPECT_EQ(r.crys.b.typsym(4), "N ");
    EXPECT_EQ(r.crys.b.typsym(5), "S ");
    EXPECT_DOUBLE_EQ(r.crys.a.formul(5), 4.0);
    EXPECT_EQ(run.ctx.systa(KHKLF), 5);  // |-4.5| rounded half away from zero
    EXPECT_EQ(r.items.linp[KEY_HKLF], 1);
}

TEST(Crysin, OrientationMatrixByRows) {
    StarterRun run;
    const Read r = read_crysin(
        run, with(kComplete, 8, "ORIN 0.1 0.2 0.3\n0.4 0.5 0.6\n0.7 0.8 0.9"));
    EXPECT_EQ(r.items.linp[KEY_ORIN], 1);
    EXPECT_DOUBLE_EQ(r.items.orin[korx::mat_index(1, 2)], 0.2);
    EXPECT_DOUBLE_EQ(r.items.orin[korx::mat_index(2, 1)], 0.4);
    EXPECT_DOUBLE_EQ(r.items.orin[korx::mat_index(3, 3)], 0.9);
}

// Each file must stop rdcrin with the given text and code. In these cases -6 belongs to cards
// refused as they stand, such as a CELL of five values, while a missing item such as CELLSD gives
// 0.
TEST(Crysin, RejectedFiles) {
    struct Case {
        const char* what;
        Lines lines;
        std::string text;
        int code;
        // Sets AUTO for the run. The same file without SPGR is accepted among the variants above,
        // where it leads to a new CRYSIN; an automatic run stops instead.
        bool automatic = false;
    };
    // Some limits show here. Ten atom kinds are the most, so the eleventh stops the reading. "C 0"
    // is refused on its card, whereas "C 0.1" passes there and stops with code 450 as a formula
    // without atoms. Angles of 30 30 90 make no cell because 30 + 30 is less than 90.
    const Case cases[] = {
        {"wrong first record", replaced(kComplete, "CRYSIN", "CRYSDA MONOS"),
         "ERROR on first record of CRYSIN file", 0},
        {"wrong compound code", replaced(kComplete, "CRYSIN", "CRYSIN OTHER"), "Wrong CCODE on CRYSIN",
         103},
        {"missing CELLSD", without(kComplete, "CELLSD"), "Error on CRYSIN file", 0},
        {"neither CELL nor CELLSD", without(without(kComplete, "CELLSD"), "CELL"),
         "Error on CRYSIN file", 0},
        {"FORMUL without Z", without(kComplete, "Z "), "Error on CRYSIN file", 0},
        {"five cell values", replaced(kComplete, "CELL ", "CELL 10 11 12 90 100"),
         "This record in CRYSIN file is incorrect", -6},
        {"symbols and counts differ", replaced(kComplete, "FORMUL", "FORMUL C 12 H"),
         "This record in CRYSIN file is incorrect", -6},
        {"first count zero", replaced(kComplete, "FORMUL", "FORMUL C 0 H 10"),
         "This record in CRYSIN file is incorrect", -6},
        {"eleven atom kinds",
         replaced(kComplete, "FORMUL", "FORMUL C 1 H 1 N 1 O 1 S 1 P 1 F 1 B 1 K 1 I 1 U 1"),
         "Too many atom kinds", -6},
        {"unknown radiation", replaced(kComplete, "WAVE", "WAVE W"), "Error on CRYSIN file", 0},
        {"one ORIN row", with(kComplete, 8, "ORIN 1 0 0"), "Error on CRYSIN file", 0},
        {"stray card", with(kComplete, 2, "SIZE 0.1 0.2 0.3"), " Unidentified control card", -6},
        {"only a title", {"CRYSIN MONOS", "TITLE nothing else", "END"}, "Error on CRYSIN file", 0},
        {"no atoms", replaced(kComplete, "FORMUL", "FORMUL C 0.1"), "No atoms given in FORMUL ...",
         450},
        {"cell angle of 0", replaced(kComplete, "CELL ", "CELL 10 11 12 0 100 90"),
         "Impossible CELL on monos.crysin: alpha is 0, not within 0 to 180", 0},
        {"angles that span no volume", replaced(kComplete, "CELL ", "CELL 10 11 12 30 30 90"),
         "Impossible CELL on monos.crysin: its angles make no cell", 0},
        {"automatic run without SPGR", without(kComplete, "SPGR"),
         " No spacegroup given on CRYSIN File", 0, true},
        {"automatic run without FORMUL", without(without(kComplete, "FORMUL"), "Z "),
         " No cell contents given on CRYSIN File", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        // Has to be set before the file is read, since the stop comes from within rdcrin.
        run.ctx.systa(korx::AUTO) = c.automatic ? 1 : 0;
        const korx::ErrorStop stop = stop_of([&] { read_crysin(run, c.lines); });
        EXPECT_EQ(stop.text, c.text);
        EXPECT_EQ(stop.code, c.code);
        EXPECT_EQ(stop.routine, "RDCRIN");
    }
}

// A record of numbers with a word in a number's place, or too few or too many numbers,
// is refused with a line naming the file, the record and the word or the count.
TEST(Crysin, RecordsThatDoNotReadNameTheWord) {
    // The stop itself has a general text, the same in all cases but one; the exact reason is in
    // the line printed before it. The test therefore checks both.
    struct Case {
        Lines lines;
        const char* line;
        std::string text = "This record in CRYSIN file is incorrect";
    };
    // Several words differ from a number by one character: 0.OO2 and O have the letter O for a
    // zero, and l is a letter for a one. A fault in the second row of ORIN or in the continuation
    // of FORMUL is still reported under the name of the record it belongs to.
    const Case cases[] = {
        {replaced(kComplete, "CELL ", "CELL 10 11 12 90 100"), " CELL of monos.crysin: 5 numbers, not 6"},
        {replaced(kComplete, "CELL ", "CELL 10 11 12 90 100 90 95"), " CELL of monos.crysin: 7 numbers, not 6"},
        {replaced(kComplete, "CELLSD", "CELLSD 0.001 0.OO2 0.003 0 0.01 0"),
         " CELLSD of monos.crysin: 0.OO2 is no number"},
        {replaced(kComplete, "Z ", "Z 4 units"), " Z of monos.crysin: units is no number"},
        {with(kComplete, 8, "ORIN 0.1 0 0\n0 0.1 O\n0 0 0.1"), " ORIN of monos.crysin: O is no number"},
        {replaced(kComplete, "FORMUL", "FORMUL C 22 H x25 N 1"), " FORMUL of monos.crysin: x25 is no number"},
        {replaced(kComplete, "FORMUL", "FORMUL C 12 H"), " FORMUL of monos.crysin: H has no count"},
        {replaced(kComplete, "FORMUL", "FORMUL C 12 10"), " FORMUL of monos.crysin: 10 has no element symbol"},
        {replaced(kComplete, "FORMUL", "FORMUL C 0 H 10"), " FORMUL of monos.crysin: the first count, 0, is below 0.001"},
        {replaced(kComplete, "FORMUL", "FORMUL C 2000000 H 10"), " FORMUL of monos.crysin: C 2000000 above 999999"},
        // The continuation record of a formula, marked by "=" in column 72.
        {replaced(kComplete, "FORMUL", std::string("FORMUL C 12 H 10").append(55, ' ') + "=\nO 2 N l"),
         " FORMUL of monos.crysin: l is no number"},
        {replaced(kComplete, "WAVE", "WAVE 1.54"), " WAVE of monos.crysin: 1.54 is no radiation source"},
        {replaced(kComplete, "WAVE", "WAVE"), " WAVE of monos.crysin: no radiation source"},
        {replaced(kComplete, "WAVE", "WAVE Xray"), " WAVE of monos.crysin: Xray is no radiation source",
         "Error on CRYSIN file"},
        {with(kComplete, 8, "HKLF four"), " HKLF of monos.crysin: four is no number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StarterRun run;
        const korx::ErrorStop stop = stop_of([&] { read_crysin(run, c.lines); });
        EXPECT_EQ(stop.text, c.text);
        // The whole line, so that nothing is left over after the word named.
        const Lines& shown = run.platform.output;
        EXPECT_NE(std::find(shown.begin(), shown.end(), c.line), shown.end()) << ::testing::PrintToString(shown);
    }
}

// Two separate runs, so that a message in the listing of one cannot stand in for that of the
// other. The stop of each is caught and dropped, as only the printed reasons matter here.
TEST(Crysin, ShoutedReasons) {
    StarterRun run;
    stop_of([&] { read_crysin(run, without(kComplete, "CELLSD")); });
    EXPECT_TRUE(contains(run.lis1(), " Both CELL and CELLSD must be given on CRYSIN file"));
    StarterRun other;
    stop_of([&] { read_crysin(other, replaced(kComplete, "CRYSIN", "CRYSIN OTHER")); });
    const Lines lis1 = other.lis1();
    EXPECT_TRUE(contains(lis1, "Error: CCODE = MONOS  but on CRYSIN file it is OTHER"));
    // Column 1 is the carriage control, printed as a blank on the terminal: the text
    // starts after it, its first letter kept.
    EXPECT_TRUE(contains(other.platform.output, " Error: CCODE = MONOS  but on CRYSIN file it is OTHER"))
        << ::testing::PrintToString(other.platform.output);
    EXPECT_TRUE(contains(lis1, " We omit this test if NONAME is used for CCODE in the CRYSIN file."));
}

// waveln returns 0 and fills the table index and the mean wavelength, or returns -1 and leaves
// both at zero. It does not accept lower case, so the mo of a CRYSIN card has to be raised to MO
// before the lookup.
TEST(Radiation, TableAndLookups) {
    struct Case {
        std::string symbol;
        int nend;
        int index;
        double kalpha;
    };
    const Case cases[] = {{"AG", 0, 1, 0.560871}, {"MO", 0, 2, 0.710730}, {"CU", 0, 3, 1.541838},
                          {"FE", 0, 4, 1.937355}, {"CR", 0, 5, 2.291002}, {"mo", -1, 0, 0.0},
                          {"W ", -1, 0, 0.0}};
    for (const auto& c : cases) {
        std::string symbol = c.symbol;
        Wavett w;
        EXPECT_EQ(waveln(symbol, w), c.nend) << c.symbol;
        EXPECT_EQ(w(wavett::IRAD), c.index);
        EXPECT_DOUBLE_EQ(w.real(wavett::KALPHA), c.kalpha);
    }
    // Gives the table index of the source closest in wavelength, the same numbering as IRAD:
    // 1.5418 lies 0.00004 from CU and about 0.4 from FE, so the answer is 3.
    EXPECT_EQ(nearest_radiation(1.5418), 3);
    EXPECT_EQ(nearest_radiation(0.7107), 2);
    EXPECT_EQ(nearest_radiation(0.56), 1);
    EXPECT_EQ(nearest_radiation(1.54184), 3);
}

// Rewrites a CRYSIN that already exists, twice. Each time the file found is kept under a new name,
// which wrcrin returns, and the new one takes its place.
TEST(CrysinWriter, WritesListsAndKeepsTheOldFile) {
    StarterRun run;
    run.ctx.systb.set(korx::TITLE, "Test title");
    testing::write_lines("monos.crysin", {"CRYSIN MONOS", "REMARK mine", "CELL 1 2 3 90 90 90"});
    korx::Crystal crys;
    const std::array<double, 6> cell{10, 11, 12, 90, 100, 90};
    for (int i = 0; i < 6; ++i) crys.a.real(korx::crysa::CELL + i) = cell[i];
    crys.b.set(korx::crysb::SPGR, "P 21/C");
    crys.b.set(korx::crysb::RADSYM, "MO");
    crys.a(korx::crysa::NTYPE) = 6;
    FormulaBlock atoms;
    const char* symbols[] = {"C", "H", "N", "O", "S", "CL"};
    // Six types, one more than fits on a FORMUL line, with counts 1.5, 3.0 and so on up to 9.0.
    // The symbols go into the crystal data but the counts into the formula block, from which the
    // writer has to take them, as the crystal data hold none here.
    for (int t = 1; t <= 6; ++t) {
        crys.b.set_typsym(t, symbols[t - 1]);
        atoms.real(formula::COUNT + t - 1) = t * 1.5;
    }
    atoms(formula::Z) = 4;
    MatrixBlock matrix;
    // Makes the writer add the HKLF record. The matrix block is left without KORIN, so no ORIN
    // record is expected.
    run.ctx.systa(KHKLF) = 4;
    const auto backup = wrcrin(run.ctx, crys, atoms, matrix);
    // The name is read from the optional on the next line, so the test must end here if there is
    // none.
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(*backup, "monos.crysin.bak");
    // The copy holds the old file unchanged, including the REMARK, which the new file does not
    // take over.
    EXPECT_EQ(testing::read_lines("monos.crysin.bak"),
              (Lines{"CRYSIN MONOS", "REMARK mine", "CELL 1 2 3 90 90 90"}));
    const Lines written = testing::read_lines("monos.crysin");
    const Lines expected = {
        "CRYSIN    MONOS",
        "TITLE     Test title",
        "CELL        10.00000  11.00000  12.00000  90.00000 100.00000  90.00000",
        "CELLSD       0.00000   0.00000   0.00000   0.00000   0.00000   0.00000",
        "SPGR      P 21/C",
        "FORMUL    C      1.50 H      3.00 N      4.50 O      6.00 S      7.50  =",
        "          CL     9.00",
        "Z                  4",
        "WAVE      MO",
        "HKLF       4",
        "END",
    };
    // CELLSD was never set and is still written, as six zeros. CL, the sixth type, stands on the
    // continuation line with 6 x 1.5 = 9.00.
    EXPECT_EQ(written, expected);
    const Lines lis1 = run.lis1();
    EXPECT_TRUE(contains(lis1, " The previous CRYSIN file is kept as monos.crysin.bak"));
    EXPECT_TRUE(contains(lis1, " The following CRYSIN file has been created:"));
    EXPECT_TRUE(contains(lis1, " SPGR      P 21/C"));
    // A second rewrite keeps the first copy and makes another.
    const auto second = wrcrin(run.ctx, crys, atoms, matrix);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, "monos.crysin.bak2");
    // The first copy must still be the hand-made file. Had the second rewrite used the same name,
    // the copy would now hold the TITLE record here.
    EXPECT_EQ(testing::read_lines("monos.crysin.bak")[1], "REMARK mine");
}

// What wrcrin writes, rdcrin must read as a complete file. The cell values have at most three
// decimals, fewer than the five written, and so can be compared as equal doubles after the round
// trip.
TEST(CrysinWriter, WrittenFileReadsBack) {
    StarterRun run;
    korx::Crystal crys;
    const std::array<double, 6> cell{7.5, 8.25, 9.125, 90, 95.5, 90};
    for (int i = 0; i < 6; ++i) {
        crys.a.real(korx::crysa::CELL + i) = cell[i];
        crys.a.real(korx::crysa::CELLSD + i) = 0.001 * i;
    }
    crys.b.set(korx::crysb::SPGR, "P 21/N");
    crys.b.set(korx::crysb::RADSYM, "CU");
    crys.a(korx::crysa::NTYPE) = 2;
    crys.b.set_typsym(1, "C");
    crys.b.set_typsym(2, "H");
    FormulaBlock atoms;
    atoms.real(formula::COUNT) = 6;
    atoms.real(formula::COUNT + 1) = 6;
    atoms(formula::Z) = 2;
    MatrixBlock matrix;
    // The writer puts out ORIN when KORIN is set. One negative element off the diagonal is enough
    // to show a lost sign, an exchange of row and column or too few decimals.
    matrix(matrix::KORIN) = 1;
    matrix.real(matrix::at(matrix::ORIN, 2, 3)) = -0.0123456789;
    // There was no CRYSIN before, so nothing is kept and no name comes back.
    EXPECT_FALSE(wrcrin(run.ctx, crys, atoms, matrix).has_value());
    korx::filinq(run.ctx, SLOT_CRYSIN, "CRYSIN", korx::Form::Formatted, korx::Access::Input);
    Read r;
    r.items = rdcrin(run.ctx, r.crys, r.wavett);
    for (int i = 1; i <= 6; ++i) EXPECT_DOUBLE_EQ(r.crys.a.cell(i), cell[i - 1]);
    EXPECT_EQ(spgr(r.crys).substr(0, 6), "P 21/N");
    // The file carries 6 H per formula unit, and the reader multiplies by Z 2 to give 12 per cell.
    EXPECT_DOUBLE_EQ(r.crys.a.formul(2), 12.0);
    EXPECT_EQ(r.crys.b.get(korx::crysb::RADSYM), "CU");
    EXPECT_NEAR(r.items.orin[korx::mat_index(2, 3)], -0.0123456789, 1e-11);
    // The reader found no item missing and a proper END, so it does not ask for yet another
    // CRYSIN.
    EXPECT_EQ(run.ctx.systa(KNEWCR), 0);
}

}  // namespace
}  // namespace qzstart
