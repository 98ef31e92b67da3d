// Structure-factor and FFT handlers: the atom set and its log entry, the EXPAND and
// KLOB PRIFC questions, repeated cards, the VERO menu, GRIDMO, DMAX and NORECY.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korx/files.hpp"
#include "qzstart/tests/plan_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace qzstart {
namespace {

using testing::contains;
using testing::golden;
using testing::Lines;
using testing::Mode;
using testing::PlanRun;
using testing::write_lines;

// ---------------------------------------------------------------------------
// The atom set
// ---------------------------------------------------------------------------

TEST(AtomSet, AutomaticRunWithoutAtomsStopsAndLeavesNoEmptyFile) {
    // No answers are queued: an automatic run cannot ask for atoms, so a missing file has to end
    // it.
    PlanRun run;
    run.option(OPT_KELMOR, Mode::Automatic);
    const auto stop = testing::stop_of([&] { qzfcal(run.s, OPT_KELMOR); });
    EXPECT_EQ(stop.text, " No ATOMS file");
    EXPECT_EQ(stop.code, 0);
    EXPECT_EQ(stop.routine, "QZFCAL");
    // The stop must leave the directory as it was. An empty ATOMS file would be found by the next
    // run and taken for an atom set.
    EXPECT_FALSE(std::filesystem::exists("monos.atoms"));
}

TEST(AtomSet, QPeaksAreNotCounted) {
    PlanRun run;
    Lines atoms = {"ATOMS  MONOS  with peaks"};
    for (int i = 1; i <= 12; ++i) {
        // Every fourth name begins with Q: 4, 8 and 12 are peaks, so 3 are ignored and 9 of the 12
        // atoms remain for NAT in the log.
        const std::string name = (i % 4 == 0 ? "Q" : "C") + std::to_string(i);
        // The number is appended as text, so C1 gets x = 0.1 and C10 gets 0.10, the same position.
        // Both are still among the 9 counted: the count goes by name and does not look for
        // coinciding atoms.
        atoms.push_back("ATOM  " + name + " 0." + std::to_string(i) + " 0.1 0.2");
    }
    atoms.push_back("END");
    write_lines("monos.atoms", atoms);
    run.option(OPT_KELMOR, Mode::Automatic);
    qzfcal(run.s, OPT_KELMOR);
    EXPECT_TRUE(contains(run.file("monos.qzlog"), "RUN   2 ATOMS NAT=    9 KPROG   3"));
    EXPECT_TRUE(contains(run.listing(7, "LIS1"), "      3 Q-atoms (peaks) ignored"));
    EXPECT_TRUE(contains(run.listing(8, "LIS2"), "      3 Q-atoms (peaks) ignored"));
}

TEST(AtomSet, OnlyQPeaksStop) {
    PlanRun run;
    write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM  Q1 0.1 0.2 0.3", "ATOM  Q2 0.3 0.2 0.1", "END"});
    run.option(OPT_KELMOR, Mode::Automatic);
    // The file exists and has ATOM records, but none is left once the peaks are taken out. This
    // has a stop text of its own, different from that of a missing file.
    const auto stop = testing::stop_of([&] { qzfcal(run.s, OPT_KELMOR); });
    EXPECT_EQ(stop.text, " Only Q-atoms");
    EXPECT_EQ(stop.routine, "QZFCAL");
}

TEST(AtomSet, AnAtomFileWithoutAtomsStops) {
    PlanRun run;
    write_lines("monos.atoms", {"ATOMS  MONOS", "END"});
    run.option(OPT_KELMOR, Mode::Automatic);
    EXPECT_THROW(qzfcal(run.s, OPT_KELMOR), korx::ErrorStop);
    // The log still equals what the fixture put there, so the stop comes before any RUN entry is
    // added.
    EXPECT_EQ(run.file("monos.qzlog"), testing::JOB_LOG);
}

TEST(AtomSet, TypedWhenThereIsNoFile) {
    PlanRun run;
    run.option(OPT_KELMOR, Mode::Defaults);
    // The first Y agrees to typing the atoms, two atoms follow, Q closes the list and the last Y
    // accepts the set. Q inside the list therefore ends the input and not the run.
    run.answers({"Y", "C1 0.1 0.2 0.3", "O2 0.2 0.2 0.2", "Q", "Y"});
    qzfcal(run.s, OPT_KELMOR);
    EXPECT_TRUE(run.shown(" File ATOMS with    2 atoms has been created"));
    EXPECT_TRUE(contains(run.file("monos.atoms"), "ATOM  O2"));
    EXPECT_TRUE(contains(run.file("monos.qzlog"), "RUN   2 ATOMS NAT=    2 KPROG   3"));
    EXPECT_TRUE(run.platform.input.empty());
}

TEST(AtomSet, QuitWithoutAtomsLeavesNoEmptyFile) {
    PlanRun run;
    run.option(OPT_KELMOR, Mode::Defaults);
    run.answers({"Q"});
    // Quitting at the question is a normal end and not an ErrorStop, unlike the missing file in an
    // automatic run. Neither an ATOMS file nor any cards may remain.
    EXPECT_TRUE(testing::ends_normally([&] { qzfcal(run.s, OPT_KELMOR); }));
    EXPECT_FALSE(std::filesystem::exists("monos.atoms"));
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
}

TEST(AtomSet, HelpListsASmallSetThenTheAnswerCounts) {
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    run.option(OPT_KELMOR, Mode::Defaults);
    // H lists the atoms and is no answer to the question, so it is put a second time and Y then
    // settles it. That is why the question is counted twice below.
    run.answers({"H", "Y"});
    qzfcal(run.s, OPT_KELMOR);
    EXPECT_TRUE(run.shown(" List ATOMS-file"));
    EXPECT_TRUE(run.shown(" N2       0.20000   0.10000   0.40000"));
    EXPECT_TRUE(run.shown(" File ATOMS with    3 atoms is available"));
    EXPECT_EQ(run.times_shown("Use this ATOMS file"), 2);
}

// ---------------------------------------------------------------------------
// Structure-factor cards
// ---------------------------------------------------------------------------

TEST(StructureFactorCards, FirstCallAsksLaterCallsRepeat) {
    PlanRun run;
    run.option(OPT_ZARUVO, Mode::Menus);  // the model is logged elsewhere: no atom question
    // These answers serve the first call alone. Q closes its menu and nothing is left for the
    // second call.
    run.answers({"STLMAX", "0.45", "SCALE", "1.1", "BBB", "0 2.5 3", "PRINT", "Q"});
    qzfcal(run.s, OPT_VORTEL);
    // The input is already used up, so a question here could not be answered. The cards have to
    // come from what the first call stored.
    qzfcal(run.s, OPT_KELMOR);
    // Numbers are written with four decimals however they were typed: 0.45 becomes 0.4500, and the
    // three values of BBB are aligned in the same way. The second section must repeat this text
    // exactly.
    const Lines section = {"STLMAX 0.4500", "SCALE  1.1000", "BBB  0.0000  2.5000  3.0000", "PRINT"};
    Lines twice = section;
    twice.insert(twice.end(), section.begin(), section.end());
    EXPECT_EQ(run.conda(), twice);
    EXPECT_TRUE(run.platform.input.empty());
}

struct ExpandCase {
    const char* name;
    // Selects space group P1 before the handler is called; otherwise the fixture's own space group
    // applies.
    bool p1;
    Lines answers;
    Lines cards;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExpandCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class FcalcOption : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(FcalcOption, ExpandAndTheUtilityRun) {
    const ExpandCase& c = GetParam();
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    run.option(OPT_FCALC, Mode::Defaults);
    if (c.p1) run.space_group_p1();
    run.answers(c.answers);
    EXPECT_EQ(qzfcal(run.s, OPT_FCALC), 0);
    EXPECT_EQ(run.conda(), c.cards);
    EXPECT_TRUE(run.platform.input.empty());
}

// Y takes the atom set, the second answer is for EXPAND and the rest for the utility run. In P1
// the same answers are used up but no EXPAND card is written, as there is no symmetry to expand. H
// gives the KLOB card without a listing card. An unclear word or an empty line repeats the
// question, and Q then leaves the cards written so far in place.
INSTANTIATE_TEST_SUITE_P(
    Answers, FcalcOption,
    ::testing::Values(
        ExpandCase{"Expand", false, {"Y", "EXPAND", "N"}, {"PROGRAM QZMAIN", "OPTION 0 FCALC", "EXPAND"}},
        ExpandCase{"ExpandInP1", true, {"Y", "EXPAND", "N"}, {"PROGRAM QZMAIN", "OPTION 0 FCALC"}},
        ExpandCase{"KlobWithoutListing", false, {"Y", "N", "H"},
                   {"PROGRAM QZMAIN", "OPTION 0 FCALC", "PROGRAM KLOB"}},
        ExpandCase{"UnclearThenQuit", false, {"Y", "N", "MAYBE", "", "Q"}, {"PROGRAM QZMAIN", "OPTION 0 FCALC"}}));

// ---------------------------------------------------------------------------
// VERO section
// ---------------------------------------------------------------------------

TEST(VeroSection, MenuCardsInTheirOrder) {
    PlanRun run;
    run.option(OPT_VERO, Mode::Menus);
    // Menu words and their values alternate; NORECY takes no value, so GRID follows it directly.
    // PEAKS is given twice, and over the whole sequence exactly one answer is refused.
    run.answers({"MAXXYZ", "0.5 1.2 0.7", "GRIDMO", "2 0.5 3", "PEAKS", "0.5", "PEAKS", "999",
                 "DMAX", "1.8", "NORECY", "GRID", "0.25", "Q"});
    EXPECT_EQ(qzfft(run.s, OPT_FFT), 0);
    EXPECT_EQ(run.conda(), golden("vero_menu.conda"));
    EXPECT_EQ(run.times_shown(" Unacceptable answer: rejected."), 1);
    // NORECY has an effect beyond the section: it also sets the flag in the system table, where
    // the next test puts it by hand.
    EXPECT_NE(run.ctx.systa(korx::NORECY), 0);
}

TEST(VeroSection, PattersonMapRefusesDmaxAndCarriesNoNorecy) {
    PlanRun run;
    run.option(OPT_PATTER, Mode::Menus);
    // The flag is already set, as if by an earlier option. A Patterson map must not turn it into a
    // card, so the section consists of the PROGRAM line alone.
    run.ctx.systa(korx::NORECY) = 1;
    run.answers({"DMAX", "1.8", "Q"});
    qzfft(run.s, OPT_FFT);
    EXPECT_EQ(run.conda(), (Lines{"PROGRAM VERO"}));
    EXPECT_TRUE(run.shown(" DMAX not useful for a Patterson map"));
    // DMAX and its value together lead to one rejection, and neither leaves a trace in the cards.
    EXPECT_EQ(run.times_shown(" Unacceptable answer: rejected."), 1);
}

TEST(VeroSection, GridModulusFiveStops) {
    PlanRun run;
    run.option(OPT_VERO, Mode::Menus);
    // The 5 in the middle is not asked for again: it ends the run with code 6. In the menu test
    // above, 0.5 in the same place lets the run go on.
    run.answers({"GRIDMO", "2 5 3"});
    const auto stop = testing::stop_of([&] { qzfft(run.s, OPT_FFT); });
    EXPECT_EQ(stop.text, "BAD GRIDMO CARD");
    EXPECT_EQ(stop.code, 6);
    EXPECT_EQ(stop.routine, "QZFFT");
}

TEST(VeroSection, FftAloneNeedsFourierCoefficients) {
    PlanRun run;
    run.option(OPT_FFT, Mode::Defaults);
    // Option FFT starts from coefficients that must already be on file, and this run has none. The
    // ErrorStop has code 0; the explanation and the advice to use VERO or QZMAIN are shown on the
    // terminal.
    const auto stop = testing::stop_of([&] { qzfft(run.s, OPT_FFT); });
    EXPECT_EQ(stop.code, 0);
    EXPECT_EQ(stop.routine, "QZFFT");
    EXPECT_TRUE(run.shown(" File BINFFT (Fourier coeff.) not present"));
    EXPECT_TRUE(run.shown(" Use option VERO or prepare the file with QZMAIN."));
    // The check for the file comes before any card is written, so no half-finished section is left
    // behind.
    EXPECT_TRUE(run.conda().empty());
}

}  // namespace
}  // namespace qzstart
