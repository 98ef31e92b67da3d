// Tests of the model steps of QZMAIN: the model atoms and the scale of their header,
// the scattering-fraction checks, the Wilson mode, the cell contents raised to the
// model, the scale choice after the pass and the records of the rewritten ATOMS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/runctl.hpp"
#include "qzmain/model.hpp"
#include "qzmain/scale_model.hpp"
#include "qzmain/state.hpp"
#include "qzmain/tests/merge_fixture.hpp"
#include "qzmain/wilson.hpp"
#include "korx/tests/case_name.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;

// Each test gets a fresh Qzmain on the heap with scale 1.0 and BP and BR 2.0. A value that differs
// from these after a call was therefore set by the test or by the step under test.
class ScaleModel : public MergeFixture {
protected:
    ScaleModel() : q_ptr(std::make_unique<Qzmain>()), q(*q_ptr) {
        load_triclinic({7.1, 8.3, 9.2, 84.0, 97.0, 101.0}, {korx::testing::type_c(16.0), korx::testing::type_o(4.0)});
        q.crys = crys;
        q.fc.real(fa::SCALE) = 1.0;
        q.fc.real(fa::BP) = q.fc.real(fa::BR) = 2.0;
        q.dd(difdif::OPTION) = 3;
    }

    // The SC= field holds six decimals, so 1.1023 is written as 1.102300 and reads back as exactly
    // the same double. RUN and CY are fixed at 3 here; the cycle a test runs in comes from
    // ctx.systa(ICYCL), not from this line.
    static std::string header(double sc) {
        return korx::fmt::line("('ATOMS ',A6,' < QZMAIN qz',I7,' RUN',I4,' CY=',I3,'  R2=',F6.3,'  SC=',F10.6)",
                               {std::string("TEST"), 1261217L, 3L, 3L, 0.25, sc});
    }
    // Carbon and oxygen atoms; b < 0 writes no occupancy and B.
    void write_atoms(const std::string& head, int n, double b = -1.0) {
        std::vector<std::string> lines{head};
        for (int i = 1; i <= n; ++i) {
            // Every fourth atom is an oxygen: n = 4 gives C1, C2, C3, O4. Rewrite::expected
            // repeats this naming and the coordinate formulas, so the two must be changed
            // together.
            const std::string name = (i % 4 == 0 ? "O" : "C") + std::to_string(i);
            std::string card = korx::fmt::line("('ATOM  ',A6,3F9.5)", {name, 0.05 * i, 0.1 + 0.03 * i, 0.7 - 0.04 * i});
            // An occupancy and B on the card give the atom its own B; without them the model is
            // left to the overall B.
            if (b >= 0.0) card += korx::fmt::line("(2F8.4)", {1.0, b});
            lines.push_back(card);
        }
        lines.emplace_back("END");
        write_lines("test.atoms", lines);
    }

    // Turns the ErrorStop thrown by a step into a return value, so that its text and code can be
    // compared with ordinary expectations.
    korx::ErrorStop stop_of(void (*call)(korx::Context&, Qzmain&)) {
        try {
            call(ctx, q);
        } catch (const korx::ErrorStop& stop) {
            return stop;
        }
        // Reached only when the call returned normally. The code -9999 matches no expected stop,
        // so a missing stop fails the comparison in the test.
        return korx::ErrorStop{"", -9999, "", false};
    }

    // q_ptr has to stay declared before q: members are initialised in the order of declaration,
    // and q is bound to the object that q_ptr owns.
    std::unique_ptr<Qzmain> q_ptr;
    Qzmain& q;
};

// ---------------------------------------------------------------------------
// Reading the model
// ---------------------------------------------------------------------------

TEST_F(ScaleModel, MissingOrForeignAtomFileStops) {
    // No ATOMS file has been written at this point, which is the first of the two failures. Both
    // stop with code 143, so only the text tells them apart.
    korx::ErrorStop stop = stop_of(read_model);
    EXPECT_EQ(stop.text, " No ATOMS file found");
    EXPECT_EQ(stop.code, 143);
    // The atom card is acceptable in form; it is the first word, ATMOD instead of ATOMS, that has
    // to cause the stop.
    write_lines("test.atoms", {"ATMOD  CART", "ATOM  C1 0.1 0.2 0.3", "END"});
    stop = stop_of(read_model);
    EXPECT_EQ(stop.text, " Incorrect header on ATOMS file");
    EXPECT_EQ(stop.code, 143);
}

// The first three fields set up the run; scale, bp and keywil are the values expected after
// read_model.
struct HeaderScaleCase {
    const char* what;
    int icycl;
    bool recycling;
    double scale, bp, keywil;
};
// GoogleTest finds PrintTo through the namespace of its argument, so it must stay beside the
// struct. It replaces the default byte dump of the parameter with a readable case name.
void PrintTo(const HeaderScaleCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

class HeaderScale : public ScaleModel, public ::testing::WithParamInterface<HeaderScaleCase> {};

TEST_P(HeaderScale, ScaleOfTheRun) {
    const HeaderScaleCase& c = GetParam();
    write_atoms(header(1.1023), 3);
    ctx.systa(ICYCL) = c.icycl;
    ctx.systa(korx::KRECY) = c.recycling ? 1 : 0;
    // The values 0.95 and 3.1 differ from the header's 1.1023 and from the fixture's 1.0 and 2.0,
    // so each result shows which source it was taken from.
    q.run.scalx = 0.95;
    q.run.bpx = 3.1;
    q.run.brx = 3.3;
    read_model(ctx, q);
    // The header scale is stored in scalat in every case, also when the run goes on with another
    // scale.
    EXPECT_DOUBLE_EQ(q.run.scalat, 1.1023) << c.what;
    EXPECT_EQ(q.run.natinp, 3);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::SCALE), c.scale) << c.what;
    EXPECT_DOUBLE_EQ(q.fc.real(fa::BP), c.bp) << c.what;
    EXPECT_EQ(ctx.systa(korx::KEYWIL), c.keywil) << c.what;
}

// The first run keeps 1.0 although the header says 1.1023. Both recycling rows take BP from bpx
// and set KEYWIL to 4; only the source of the scale differs, scalx in cycle 2 and the header in
// cycle 4.
INSTANTIATE_TEST_SUITE_P(
    Cycles, HeaderScale,
    ::testing::Values(HeaderScaleCase{"first run", 0, false, 1.0, 2.0, 0},
                      HeaderScaleCase{"cycle 2: the refined scale of the log", 2, true, 0.95, 3.1, 4},
                      HeaderScaleCase{"cycle 4: the scale of the ATOMS header", 4, true, 1.1023, 3.1, 4}));

TEST_F(ScaleModel, IndividualBStopsTheWilsonRefinement) {
    // This header has no SC= field, so scalat must come out as -1.0, the mark for no scale given.
    // The B of 3.5 on each card is what makes the model isotropic with individual B.
    write_atoms("ATOMS  TEST   input", 3, 3.5);
    read_model(ctx, q);
    EXPECT_EQ(q.model.keyt, korx::KEYT_ISO);
    EXPECT_EQ(q.run.scalat, -1.0);
    EXPECT_EQ(ctx.systa(korx::KEYWIL), KEYWIL_NONE);
}

// ---------------------------------------------------------------------------
// Checks before the pass
// ---------------------------------------------------------------------------

struct PsqCase {
    // psq goes in and after is the value left in PSQ. listing must appear in the lis2 file in
    // every case; shouted says whether it must also reach the terminal output, together with the
    // advice to run CRYSDA.
    double psq;
    double after;
    const char* listing;
    bool shouted;
};
void PrintTo(const PsqCase& c, std::ostream* os) { *os << korx::testing::case_name("p2 " + korx::testing::number_text(c.psq)); }

class PsqCheck : public ScaleModel, public ::testing::WithParamInterface<PsqCase> {};

TEST_P(PsqCheck, ListedWarnedOrHeld) {
    const PsqCase& c = GetParam();
    q.fc.real(fa::PSQ) = c.psq;
    check_scattering_fraction(ctx, q);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::PSQ), c.after);
    EXPECT_TRUE(contains(file("test.lis2"), c.listing)) << c.psq;
    EXPECT_EQ(contains(platform.output, c.listing), c.shouted) << c.psq;
    EXPECT_EQ(contains(platform.output, " Call CRYSDA to modify contents"), c.shouted) << c.psq;
}

// Values above 1 are held at 1.0. At 1.05 the warning stays in the listing, at 1.1 it is also
// shown on the terminal, so the limit lies above 1.05 and not above 1.1.
INSTANTIATE_TEST_SUITE_P(Values, PsqCheck,
                         ::testing::Values(PsqCase{1.0, 1.0, " Scattering fraction, p**2 =   1.000", false},
                                           PsqCase{1.05, 1.0, " Warning scattering fraction, p**2 =   1.050", false},
                                           PsqCase{1.1, 1.0, " Warning scattering fraction, p**2 =   1.100", true}));

TEST_F(ScaleModel, TooLargeScatteringFractionStops) {
    q.fc.real(fa::PSQ) = 1.31;
    try {
        check_scattering_fraction(ctx, q);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, "Too many atoms input");
        EXPECT_EQ(stop.code, 8183);
    }
    // Checked after the catch: the advice and the lis1 message must have been written before the
    // stop was thrown.
    EXPECT_TRUE(contains(platform.output, "      QUORAN TEST   NOFREE"));
    EXPECT_TRUE(contains(file("test.lis1"), " Too many atoms, or too many HEAVY atoms."));
}

struct WilsonCase {
    const char* what;
    int keywil;
    bool recycling;
    int nat, z;
    double psq;
    int expected;
};
void PrintTo(const WilsonCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

class WilsonMode : public ::testing::TestWithParam<WilsonCase> {};

TEST_P(WilsonMode, Table) {
    const WilsonCase& c = GetParam();
    std::vector<korx::Atom> atoms(c.nat);
    // All atoms are carbon except the last, which gets the Z of the case: 12 atoms with Z 35 are
    // 11 C and one Br. back() needs nat to be at least 1.
    for (auto& a : atoms) a.iz = 6;
    atoms.back().iz = c.z;
    EXPECT_EQ(wilson_mode(c.keywil, c.recycling, atoms, c.psq), c.expected) << c.what;
}

// Neighbouring rows bracket the limits. At p2 0.75 Z 35 leaves the mode at 0 and Z 34 does not; at
// 0.85 even Z 49 is too light while Z 53 passes, so a more complete model needs a heavier atom.
// KEYWIL_NONE comes back unchanged although the last row has 30 light atoms, p2 0.95 and
// recycling.
INSTANTIATE_TEST_SUITE_P(
    Models, WilsonMode,
    ::testing::Values(WilsonCase{"21 light atoms", 0, false, 21, 8, 0.5, KEYWIL_PLOT_ONLY},
                      WilsonCase{"12 atoms with Br, p2 0.75", 0, false, 12, 35, 0.75, 0},
                      WilsonCase{"12 atoms with Se, p2 0.75", 0, false, 12, 34, 0.75, KEYWIL_PLOT_ONLY},
                      WilsonCase{"12 atoms with I, p2 0.85", 0, false, 12, 53, 0.85, 0},
                      WilsonCase{"12 atoms with Sn, p2 0.85", 0, false, 12, 49, 0.85, KEYWIL_PLOT_ONLY},
                      WilsonCase{"light atoms, p2 0.65", 0, false, 8, 8, 0.65, KEYWIL_PLOT_ONLY},
                      WilsonCase{"nearly complete", 1, false, 5, 35, 0.95, KEYWIL_PLOT_ONLY},
                      WilsonCase{"recycling", 2, true, 5, 35, 0.3, KEYWIL_PLOT_ONLY},
                      WilsonCase{"BP fixed by the card", 1, false, 5, 35, 0.3, 1},
                      WilsonCase{"no refinement stays", KEYWIL_NONE, true, 30, 8, 0.95, KEYWIL_NONE}));

// formul and model are both numbers of atoms in the cell, not in the asymmetric unit; expected is
// the content after the call.
struct ContentsCase {
    const char* symbol;
    int z;
    double formul, model;
    int icycl;
    double expected;
};
void PrintTo(const ContentsCase& c, std::ostream* os) { *os << korx::testing::case_name(std::string(c.symbol) + " Z " + std::to_string(c.z) + " cycle " + std::to_string(c.icycl) + " model " + korx::testing::number_text(c.model)); }

class CellContents : public ::testing::TestWithParam<ContentsCase> {};

TEST_P(CellContents, RaisedToTheModel) {
    const ContentsCase& c = GetParam();
    auto q = std::make_unique<Qzmain>();
    q->crys.a(korx::crysa::NTYPE) = 1;
    q->crys.a(korx::crysa::IMULT) = 4;
    q->crys.b.set_typsym(1, c.symbol);
    q->crys.a.real(korx::crysa::FORMUL) = c.formul;
    // With IMULT 4 and full occupancy each atom counts four times in the cell: a model of 12 needs
    // 3 atoms. The cast truncates, so model has to be a multiple of 4.
    const int atoms = static_cast<int>(c.model / 4.0);
    for (int i = 0; i < atoms; ++i) {
        korx::Atom a;
        a.iz = c.z;
        a.word(korx::atw::OCC) = 1.0;
        q->model.atoms.push_back(a);
    }
    // The return value reports a change of the contents, so it must be false when the formula
    // stays as it was.
    EXPECT_EQ(raise_cell_contents(*q, c.icycl), c.expected != c.formul) << c.symbol << " cycle " << c.icycl;
    EXPECT_DOUBLE_EQ(q->crys.a.formul(1), c.expected);
    // The population of the model is stored even when the contents are not raised, as for carbon
    // in cycle 6: formula 36, population 40.
    EXPECT_DOUBLE_EQ(q->fc.poptyp(1), c.model);
    EXPECT_EQ(q->fc.iztyp(1), c.z);
}

// Bromine is raised already in cycle 3, carbon not in cycle 6 but in cycle 7, and hydrogen not
// even in cycle 9. The last row has a model smaller than the formula, 4 against 8, and the
// contents are not lowered.
INSTANTIATE_TEST_SUITE_P(Types, CellContents,
                         ::testing::Values(ContentsCase{"BR", 35, 8.0, 12.0, 3, 12.0},
                                           ContentsCase{"C", 6, 36.0, 40.0, 6, 36.0},
                                           ContentsCase{"C", 6, 36.0, 40.0, 7, 40.0},
                                           ContentsCase{"H", 1, 20.0, 40.0, 9, 20.0},
                                           ContentsCase{"BR", 35, 8.0, 4.0, 5, 8.0}));

// ---------------------------------------------------------------------------
// After the pass
// ---------------------------------------------------------------------------

struct ScaleCase {
    // scale is the expected SCALE, h31 the expected value in the BINFFT header, and line a listing
    // text that is checked only when not empty.
    const char* what;
    int icycl, nrecy;
    double psq, r2x;
    bool knewsc;
    const char* scalex;  // job-log entry text, or empty
    double scale, h31;
    const char* line;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

class ScaleChoice : public ScaleModel, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleChoice, Table) {
    const ScaleCase& c = GetParam();
    ctx.systa(ICYCL) = c.icycl;
    ctx.systa(korx::KNEWSC) = c.knewsc ? 1 : 0;
    q.run.nrecy = c.nrecy;
    q.run.r2x = c.r2x;
    q.fc.real(fa::PSQ) = c.psq;
    q.fc.real(fa::SCALE) = 1.2;
    // These two sums make the new scale SQRT(4.0 / 1.0) = 2.0, which cannot be confused with the
    // old 1.2 or the logged 1.2345.
    q.dd.real(difdif::SUM_EXPECTED) = 4.0;
    q.dd.real(difdif::SUM_OBSERVED) = 1.0;
    if (*c.scalex != '\0') {
        write_lines("test.qzlog", {"QZLOG  TEST   GENERATION DATE 1261217 DO NOT DESTROY",
                                   std::string("VERO    1261217 ") + c.scalex, "END", "END"});
    }
    choose_scale(ctx, q);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::SCALE), c.scale) << c.what;
    // The header value is compared in single precision. An h31 of 0.0 means that no scale was put
    // there, which differs from the retained old scale, where 1.2 is written.
    EXPECT_FLOAT_EQ(q.dd.binfft.h(binfft::SCALE31), static_cast<float>(c.h31)) << c.what;
    if (*c.line != '\0') {
        EXPECT_TRUE(contains(file("test.lis2"), c.line)) << c.what;
    }
}

// The SCALEX entry counts only when it belongs to this run and the cycle before: in cycle 5 of run
// 3 that is RUN 3 CY 4. CY 2 or RUN 2 is passed over, and the choice falls to the old or the new
// scale. In cycle 3 a new scale is taken without KNEWSC, but not when R2 is 0.35.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ScaleChoice,
    ::testing::Values(
        ScaleCase{"cycle 3, nearly complete", 3, 21, 0.95, 0.25, false, "", 2.0, 2.0,
                  " $TE New scale = SQRT( (SUMFP2 + FF2R) / SUMFO2 ):    2.00000   accepted!"},
        ScaleCase{"cycle 3, R2 too high", 3, 21, 0.95, 0.35, false, "", 1.2, 0.0, ""},
        ScaleCase{"scale of the Fourier program", 5, 43, 0.5, 0.25, true, "RUN   3 CY   4 SCALEX  1.2345", 1.2345,
                  1.2345, " $TE QZMAIN: Old scale from QPPQQ (VERO):    1.23450   accepted!"},
        ScaleCase{"SCALEX of another cycle, stage 6", 5, 46, 0.5, 0.25, true, "RUN   3 CY   2 SCALEX  1.2345", 1.2,
                  1.2, " $TE Old scale retained:     1.20000"},
        ScaleCase{"SCALEX of another run, new scale", 5, 43, 0.5, 0.25, true, "RUN   2 CY   4 SCALEX  1.2345", 2.0,
                  2.0, " $TE New scale = SQRT( SUMFC2 / SUMFO2 ):    2.00000   accepted!"},
        ScaleCase{"nothing to change", 5, 43, 0.5, 0.25, false, "", 1.2, 0.0, ""}));

class Rewrite : public ScaleModel {
protected:
    void read(int n, double b = -1.0) {
        write_atoms("ATOMS  TEST   input", n, b);
        read_model(ctx, q);
        // fcalci works on the KEYT and the atoms set by read_model, so it has to follow it; the
        // rewrite then finds the state a real pass leaves.
        korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
        q.run.r2x = 0.312;
        q.fc.real(fa::SCALE) = 1.05;
        q.fc.real(fa::BP) = 2.5;
        // Equal to SCALE, so the scale gives no reason to write the file. A test that wants a
        // rewrite for a changed scale must set scaleo to another value.
        q.run.scaleo = 1.05;
    }
    // Builds the whole file as it should be after the rewrite. CY= is taken from ctx when this is
    // called, so ICYCL must hold the cycle of the rewrite; R2 and SC repeat the values set in
    // read().
    std::vector<std::string> expected(const std::string& remark, int n, double b) {
        std::vector<std::string> lines{
            korx::fmt::line("('ATOMS ',A6,' < QZMAIN qz',I7,' RUN',I4,' CY=',I3,'  R2=',F6.3,'  SC=',F10.6)",
                            {std::string("TEST"), 1261217L, 3L, long{ctx.systa(ICYCL)}, 0.312, 1.05})};
        if (!remark.empty()) lines.push_back(remark);
        for (int i = 1; i <= n; ++i) {
            const std::string name = (i % 4 == 0 ? "O" : "C") + std::to_string(i);
            // Unlike the input cards these have two blanks after the name and always carry
            // occupancy and B.
            lines.push_back(korx::fmt::line("('ATOM  ',A6,2X,3F9.5,2F8.4)",
                                            {name, 0.05 * i, 0.1 + 0.03 * i, 0.7 - 0.04 * i, 1.0, b}));
        }
        lines.emplace_back("END");
        return lines;
    }
};

TEST_F(Rewrite, InputAtomsWithTheOverallBAndAHistoryCopy) {
    // No B on the cards, so each atom must be written with the overall B of 2.5.
    read(4);
    rewrite_atoms(ctx, q);
    const auto atoms = file("test.atoms");
    EXPECT_EQ(atoms, expected("REMARK QZMAIN, input atoms, start CYCLE 1", 4, 2.5));
    const auto atold = file("test.atold");
    ASSERT_GE(atold.size(), atoms.size() + 1);
    // The history file ends with the new set followed by FINISH. The range stops one line before
    // the end to leave FINISH out and starts atoms.size() lines earlier.
    EXPECT_EQ(std::vector<std::string>(atold.end() - static_cast<long>(atoms.size()) - 1, atold.end() - 1), atoms);
    EXPECT_EQ(atold.back(), "FINISH");
    EXPECT_TRUE(contains(file("test.lis2"), " Number of atoms written to ATOMS file:   4"));
}

struct RemarkCase {
    int icycl;
    bool norecy;
    const char* remark;
};
void PrintTo(const RemarkCase& c, std::ostream* os) { *os << korx::testing::case_name("cycle " + std::to_string(c.icycl) + (c.norecy ? " norecy" : "")); }

class RewriteRemark : public Rewrite, public ::testing::WithParamInterface<RemarkCase> {};

TEST_P(RewriteRemark, ByCycle) {
    const RemarkCase& c = GetParam();
    // The model is read before the cycle is set, because read_model itself depends on the cycle;
    // this way all cases start from the same model.
    read(2);
    ctx.systa(ICYCL) = c.icycl;
    ctx.systa(korx::NORECY) = c.norecy ? 1 : 0;
    rewrite_atoms(ctx, q);
    EXPECT_EQ(file("test.atoms"), expected(c.remark, 2, 2.5));
}

// The remark follows from the cycle and NORECY alone: cycle 4 speaks of rejected atoms although
// this test removes none. An empty remark means that the line is absent, not blank.
INSTANTIATE_TEST_SUITE_P(Cycles, RewriteRemark,
                         ::testing::Values(RemarkCase{0, false, "REMARK QZMAIN, input atoms, start CYCLE 1"},
                                           RemarkCase{0, true, ""}, RemarkCase{1, false, ""},
                                           RemarkCase{4, false, "REMARK QZMAIN, some atoms rejected, CYCLE  4"}));

TEST_F(Rewrite, IndividualBUnchangedModelIsNotWritten) {
    // With individual B, the same scale and no atom deleted there is nothing new to save, so
    // neither ATOMS nor the history file may be touched.
    read(3, 3.5);
    const auto before = file("test.atoms");
    rewrite_atoms(ctx, q);
    EXPECT_EQ(file("test.atoms"), before);
    EXPECT_FALSE(std::filesystem::exists("test.atold"));

    q.model.atoms.pop_back();  // one atom deleted: written, with its own B
    rewrite_atoms(ctx, q);
    // expected() reads the cycle from ctx for its CY= field, so it is set before that call; the
    // file itself was already written above.
    ctx.systa(ICYCL) = 0;
    EXPECT_EQ(file("test.atoms"), expected("REMARK QZMAIN, input atoms, start CYCLE 1", 2, 3.5));
}

TEST_F(Rewrite, LargeSetIsNotWritten) {
    read(3);
    // One atom over the limit, all copies of the first. A set with overall B is otherwise written,
    // as the history test shows, so only the size can hold it back here.
    q.model.atoms.resize(MAX_REWRITTEN_ATOMS + 1, q.model.atoms.front());
    const auto before = file("test.atoms");
    rewrite_atoms(ctx, q);
    EXPECT_EQ(file("test.atoms"), before);
}

TEST_F(Rewrite, AnisotropicTermsAreWrittenAsTheFileHadThem) {
    const std::string bij = korx::fmt::line("('BIJ   ',A6,2X,6F9.5)", {std::string("C1"), 2.1, 2.4, 2.8, 0.1, 0.3, -0.2});
    // Only C1 has a BIJ card, and that is enough to make the whole model anisotropic; C2 remains
    // an isotropic atom within it.
    write_lines("test.atoms", {"ATOMS  TEST   input", "ATOM  C1        0.10000  0.20000  0.30000  1.0000  2.4000", bij,
                               "ATOM  C2        0.30000  0.10000  0.50000  1.0000  3.1000", "END"});
    read_model(ctx, q);
    ASSERT_EQ(q.model.keyt, korx::KEYT_ANISO);
    korx::fcalci(ctx, q.model.keyt, q.crys, q.fc, q.tables, q.model.atoms, q.itype);
    q.run.scaleo = 1.0;
    q.fc.real(fa::SCALE) = 1.05;  // a new scale: the set is written
    rewrite_atoms(ctx, q);
    const auto atoms = file("test.atoms");
    // Header, remark, C1, its BIJ card, C2 and END make six lines. The assertion ends the test
    // before the fixed indexes below could run past a shorter file.
    ASSERT_EQ(atoms.size(), 6u) << ::testing::PrintToString(atoms);
    EXPECT_EQ(atoms[3], bij);
    // C2 keeps its own B of 3.1 and is not given the overall B, which is 2.0 here.
    EXPECT_EQ(atoms[4], "ATOM  C2        0.30000  0.10000  0.50000  1.0000  3.1000");
}

}  // namespace
}  // namespace qzmain::testing
