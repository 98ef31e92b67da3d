// The crystal-data driver: the sources in their order of priority, the questions and
// when they are skipped, BINFO, and whole preparations from CRYSIN and from a RES file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "qzstart/crysda_writer.hpp"
#include "qzstart/crystal_data.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Lines;
using testing::StarterRun;
using testing::stop_of;

// Z 4 with C 6 H 6 per formula unit gives 24 C and 24 H in the cell, the count checked after the
// CRYSDA is read back. The lower-case "c" in SPGR and "u" in Cu show where the case changes. END
// has to stay the last card, since the orientation test inserts its ORIN cards just before it.
const Lines kCrysin = {"CRYSIN MONOS", "CELL 10 11 12 90 100 90", "CELLSD 0.001 0.001 0.001 0 0.01 0",
                       "SPGR P 21/c", "FORMUL C 6 H 6", "Z 4", "WAVE Cu", "END"};

// Call once for each run and before crinit or crysda. copy_file without options throws if qzhelp
// already exists, so the working directory must not hold one yet. The call carries the compound
// name and, where given, the program word VERO.
void start(StarterRun& run, const std::string& call = "MONOS") {
    run.ctx.call_line = korx::padded(call, 80);
    korx::testing::set_date(run.ctx, 2026, 12, 17);
    run.ctx.systa(korx::IRUN) = 1;
    fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
}

// The field is compared without its trailing blanks, so a test can write the symbol as plain text.
// Case is kept, which lets a test tell "P 21/c" from "P 21/C".
std::string spgr(const CrystalPrep& p) { return std::string(korx::rtrim(p.crys.b.get(korx::crysb::SPGR))); }

TEST(CrystalData, CompleteCrysinAsksNothing) {
    StarterRun run;
    start(run, "MONOS VERO");
    testing::write_lines("monos.crysin", kCrysin);
    // The content is arbitrary. The file has to exist beforehand, so that both its removal and the
    // line about it in LIS1 can be checked.
    std::ofstream("monos.binfo") << "old merged data";
    CrystalPrep p;
    crysda(run.ctx, p);
    EXPECT_TRUE(run.platform.input.empty());
    EXPECT_FALSE(fs::exists("monos.binfo"));
    EXPECT_EQ(run.ctx.systa(korx::AUTO), 1);  // program word VERO
    // A complete CRYSIN leaves KNEWCR at 0: no new one is wanted, so the old one is not set aside
    // as .bak either.
    EXPECT_EQ(run.ctx.systa(KNEWCR), 0);
    EXPECT_FALSE(fs::exists("monos.crysin.bak"));
    korx::Crystal back;
    // The checks below use a second Crystal read through the CRYSDA slot, so they cover what was
    // written to the file and not what p still holds in memory.
    korx::rdcrys(run.ctx, SLOT_CRYSDA, back);
    // Typed as "P 21/c" and "Cu", stored as "P 21/C" and "CU": the CRYSDA carries both in upper
    // case.
    EXPECT_EQ(std::string(korx::rtrim(back.b.get(korx::crysb::SPGR))), "P 21/C");
    EXPECT_EQ(back.b.get(korx::crysb::RADSYM), "CU");
    // FORMUL in the CRYSDA counts atoms per cell: 6 C in the formula unit times Z 4 is 24. The
    // atoms block of CrystalPrep keeps 6, the count per formula unit.
    EXPECT_DOUBLE_EQ(back.a.formul(1), 24.0);
    // P 21/c has four general positions, and this number comes from the symmetry; that Z is also 4
    // is a coincidence of the example.
    EXPECT_EQ(back.a.imult(), 4);
    const Lines lis1 = run.lis1();
    EXPECT_TRUE(contains(lis1, " Existing BINFO file discarded"));
    EXPECT_TRUE(contains(lis1, " Note: the CRYSDA file for compound MONOS  is (re)created."));
    EXPECT_TRUE(contains(lis1, " The CRYSDA file has been created"));
}

TEST(CrystalData, DodevoDiscardsBinfoWithoutTheNote) {
    StarterRun run;
    start(run, "MONOS VERO");
    // Same input as the test before, apart from this option. BINFO must go in both cases; what
    // changes is that the "(re)created" note is left out of LIS1.
    run.ctx.systa(korx::KOPT2) = OPTION_DODEVO;
    testing::write_lines("monos.crysin", kCrysin);
    std::ofstream("monos.binfo") << "old merged data";
    CrystalPrep p;
    crysda(run.ctx, p);
    EXPECT_FALSE(fs::exists("monos.binfo"));
    EXPECT_FALSE(contains(run.lis1(), "is (re)created"));
    // substr counts from 0, so KEEP stands in columns 62 to 65 of the first record. A first record
    // shorter than 61 characters would make substr throw.
    EXPECT_EQ(testing::read_lines("monos.crysda")[0].substr(61, 4), "KEEP");
}

TEST(CrystalData, CrysinOverridesResAndCif) {
    StarterRun run;
    start(run, "MONOS VERO");
    // The three sources disagree on purpose: a is 5 here, 8 in the CIF and 10 in the CRYSIN, so
    // the value found names the source that won. The atom types, Z and the wavelength differ from
    // the CRYSIN as well.
    testing::write_lines("monos.res", {"CELL 0.71073 5 6 7 90 90 90", "ZERR 2 0 0 0 0 0 0", "LATT -1",
                                       "SFAC N O", "UNIT 4 8"});
    testing::write_lines("monos.cif", {"_cell_length_a 8", "_symmetry_space_group_name_H-M 'P 1'"});
    testing::write_lines("monos.crysin", kCrysin);
    CrystalPrep p;
    // crinit alone is called here, so the space group still has the spelling of the CRYSIN, with a
    // small c.
    crinit(run.ctx, p);
    EXPECT_DOUBLE_EQ(p.crys.a.cell(1), 10.0);
    EXPECT_EQ(spgr(p), "P 21/c");
    EXPECT_EQ(p.crys.b.typsym(1), "C ");
    // The RES would have given 4 N over Z 2, that is 2 per formula unit; 6 can come from C 6 of
    // the CRYSIN alone.
    EXPECT_DOUBLE_EQ(p.atoms.real(formula::COUNT), 6.0);
    EXPECT_EQ(p.atoms(formula::Z), 4);
    EXPECT_EQ(p.crys.b.get(korx::crysb::RADSYM), "CU");
}

TEST(CrystalData, ResFileAloneBuildsCrysdaAndANewCrysin) {
    StarterRun run;
    start(run, "MONOS VERO");
    // Everything crysda needs must come from these cards. A positive LATT means a centre of
    // symmetry; together with the one SYMM card it makes P 21/c. The wavelength 0.71073 becomes
    // the radiation MO, and UNIT 24 over Z 4 from ZERR becomes 6 atoms per formula unit.
    testing::write_lines("monos.res", {"TITL monos", "CELL 0.71073 10 11 12 90 100 90",
                                       "ZERR 4 0.001 0.001 0.001 0 0.01 0", "LATT 1",
                                       "SYMM -X,1/2+Y,1/2-Z", "SFAC C H", "UNIT 24 24"});
    CrystalPrep p;
    crysda(run.ctx, p);
    EXPECT_TRUE(run.platform.output.empty() || !contains(run.platform.output, "Enter"));
    EXPECT_EQ(spgr(p), "P 21/C");
    EXPECT_EQ(p.atoms(formula::Z), 4);
    EXPECT_DOUBLE_EQ(p.atoms.real(formula::COUNT), 6.0);
    const Lines crysin = testing::read_lines("monos.crysin");
    // An assertion, because crysin[0] is read next and an empty file would have no such element.
    ASSERT_GE(crysin.size(), 9u);
    EXPECT_EQ(crysin[0], "CRYSIN    MONOS");
    EXPECT_TRUE(contains(crysin, "SPGR      P 21/C"));
    EXPECT_TRUE(contains(crysin, "WAVE      MO"));
    EXPECT_FALSE(fs::exists("monos.crysin.bak"));  // there was no CRYSIN to keep
}

TEST(CrystalData, OldCrysdaOrientationStaysUnlessCrysinGivesOne) {
    StarterRun run;
    start(run, "MONOS VERO");
    testing::write_lines("monos.crysin", kCrysin);
    CrystalPrep first;
    // KORIN is set although no matrix element has been given yet; the elements follow below, after
    // the first CRYSDA exists.
    first.matrix(matrix::KORIN) = 1;
    crysda(run.ctx, first);  // no orientation yet
    // Put an orientation matrix into the CRYSDA as the writer would, then rebuild.
    first.matrix(matrix::KORIN) = 1;
    // 0.125 and -0.0625 are exact in binary and short in decimals, so they can pass through a text
    // file and still be compared for equality. One element lies on the diagonal and one off it, in
    // different rows, so a transposed matrix would show.
    first.matrix.real(matrix::at(matrix::ORIN, 1, 1)) = 0.125;
    first.matrix.real(matrix::at(matrix::ORIN, 3, 2)) = -0.0625;
    // Writes the CRYSDA again, now with the matrix. The CRYSIN on disk still has no ORIN card, so
    // the second crinit can find these numbers in the old CRYSDA alone.
    crwrit(run.ctx, first);
    CrystalPrep second;
    crinit(run.ctx, second);
    EXPECT_EQ(run.ctx.systa(KCRYDA), 0);
    EXPECT_EQ(second.matrix(matrix::KORIN), 1);
    EXPECT_DOUBLE_EQ(second.matrix.real(matrix::at(matrix::ORIN, 1, 1)), 0.125);
    EXPECT_DOUBLE_EQ(second.matrix.real(matrix::at(matrix::ORIN, 3, 2)), -0.0625);
    // A CRYSIN with its own ORIN wins.
    Lines with_orin = kCrysin;
    // end() - 1 puts the matrix in front of END, inside the cards. The unit matrix differs from
    // the stored one in both elements checked: 1 against 0.125 and 0 against -0.0625.
    with_orin.insert(with_orin.end() - 1, {"ORIN 1 0 0", "0 1 0", "0 0 1"});
    testing::write_lines("monos.crysin", with_orin);
    CrystalPrep third;
    crinit(run.ctx, third);
    EXPECT_DOUBLE_EQ(third.matrix.real(matrix::at(matrix::ORIN, 1, 1)), 1.0);
    EXPECT_DOUBLE_EQ(third.matrix.real(matrix::at(matrix::ORIN, 3, 2)), 0.0);
    EXPECT_TRUE(contains(run.lis1(), " (this data has higher priority)"));
}

TEST(CrystalData, CellAndRadiationFromTheTerminal) {
    StarterRun run;
    start(run);
    // Every bad answer is followed by another try at the same question. X is neither Q nor C; then
    // come a cell with c = 0.9, a cell with gamma 40 and a word, before 10 10 10 90 90 90 is
    // taken. Two uncertainties are too few, six are accepted; xx is no radiation, cu is, in either
    // case.
    run.platform.input = {"X", "C", "10 10 0.9 90 90 90", "10 10 10 90 90 40", "ten",
                          "10 10 10 90 90 90", "0.001 0.001", "0.001 0.001 0.001 0 0 0", "xx", "cu"};
    CrystalPrep p;
    crinit(run.ctx, p);
    // An empty queue shows that all ten answers were asked for: a bad answer accepted too early,
    // or a question left out, would leave some behind.
    EXPECT_TRUE(run.platform.input.empty());
    EXPECT_DOUBLE_EQ(p.crys.a.cell(3), 10.0);
    EXPECT_DOUBLE_EQ(p.crys.a.real(korx::crysa::CELLSD), 0.001);
    EXPECT_EQ(p.crys.b.get(korx::crysb::RADSYM), "CU");
    EXPECT_EQ(run.ctx.systa(KNEWCR), 1);  // no CRYSIN: a new one will be written
    const auto& out = run.platform.output;
    EXPECT_TRUE(contains(out, " No cell dimensions were found for this compound."));
    EXPECT_TRUE(contains(out, " Please enter Q to Quit or C to Continue"));
    EXPECT_TRUE(contains(out, " Incorrect cell (in Angstrom/degrees !), please try again."));
    EXPECT_TRUE(contains(out, " ...... or Q to Quit:"));
    const Lines lis1 = run.lis1();
    EXPECT_TRUE(contains(lis1, " CELL:      10.0000   10.0000   10.0000   90.0000   90.0000   90.0000"));
    EXPECT_TRUE(contains(lis1, " Entered from terminal: radiation source = CU"));
}

TEST(CrystalData, StopsOfTheDriver) {
    struct Case {
        const char* what;
        Lines answers;
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"quit before the cell", {"Q"}, "Quit requested by user", 290},
        {"quit instead of the cell", {"C", "Q"}, "Quit requested by user", 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        start(run);
        run.platform.input.assign(c.answers.begin(), c.answers.end());
        CrystalPrep p;
        // Quitting before the cell is complete comes out as an ErrorStop, which stop_of catches
        // and returns so that its fields can be compared.
        const korx::ErrorStop stop = stop_of([&] { crinit(run.ctx, p); });
        EXPECT_EQ(stop.text, c.text);
        // The text is the same for both ways of quitting; the code tells them apart, 290 at the
        // Q/C question and 302 at the cell itself.
        EXPECT_EQ(stop.code, c.code);
        EXPECT_EQ(stop.routine, "CRINIT");
        EXPECT_TRUE(fs::exists("qzhelp"));  // the help file on the CRYSDA slot is kept
    }
    {
        StarterRun run;
        start(run);
        // The job state is set after start and before crinit, which refuses to go on. No answers
        // are queued, since the stop comes before any question.
        run.ctx.systa(korx::KJOBST) = -1;
        CrystalPrep p;
        const korx::ErrorStop stop = stop_of([&] { crinit(run.ctx, p); });
        EXPECT_EQ(stop.text, "No  QZJOB file");
        EXPECT_EQ(stop.code, 3);
    }
    {
        StarterRun run("END");
        start(run, "END");
        CrystalPrep p;
        EXPECT_EQ(stop_of([&] { crinit(run.ctx, p); }).text, "Bad QZJOB file");
    }
    {
        StarterRun run;
        start(run);
        // The records for space group, symmetry and atom types are absent, and there is no CRYSIN,
        // RES or CIF to supply them, so the file cannot be completed from elsewhere.
        testing::write_lines("monos.crysda", {"CRYSDA    MONOS", "CELL        10.00000  10.00000  10.00000  90.00000  90.00000  90.00000",
                                              "WAVE      W           0.500000", "END"});
        CrystalPrep p;
        const korx::ErrorStop stop = stop_of([&] { crinit(run.ctx, p); });
        // The kernel reader stops first when records are missing; either stop is a
        // refusal of the damaged file.
        EXPECT_TRUE(stop.routine == "CRINIT" || stop.routine == "RDCRYS") << stop.routine;
    }
}

// The whole preparation from a measured RES file, without questions.
TEST(CrystalData, MeasuredResFile) {
    const fs::path source = fs::path(QUORAN_SOURCE_DIR).parent_path() / "shared" / "data" / "real" /
                            "sucrose" / "sucrose.res";
    // The dataset lies outside this source tree. Where it is absent the test is reported as
    // skipped, not as failed.
    if (!fs::exists(source)) GTEST_SKIP() << "no measured dataset at " << source;
    StarterRun run;
    start(run, "MONOS VERO");
    fs::copy_file(source, "monos.res");
    CrystalPrep p;
    crysda(run.ctx, p);
    korx::Crystal back;
    korx::rdcrys(run.ctx, SLOT_CRYSDA, back);
    EXPECT_EQ(std::string(korx::rtrim(back.b.get(korx::crysb::SPGR))), "P 21");
    // The tolerance allows for the CRYSDA being decimal text, with the cell written to five
    // decimals.
    EXPECT_NEAR(back.a.cell(5), 102.9832, 1e-5);
    // P 21 has two general positions, yet Z stays 3: the value is carried over and not adjusted to
    // the symmetry.
    EXPECT_NEAR(back.a.real(korx::crysa::Z), 3.0, 1e-9);  // ZERR 3 as the file gives it
    EXPECT_EQ(back.a.ntype(), 3);
    EXPECT_TRUE(fs::exists("monos.crysin"));
}

}  // namespace
}  // namespace qzstart
