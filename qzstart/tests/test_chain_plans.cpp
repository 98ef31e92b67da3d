// Chain planning: the CONDA sections each option plans, against golden files written
// by hand from the chains; the data menus; quitting; P1 and rhombohedral settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "qzstart/tests/plan_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace qzstart {
namespace {

using testing::golden;
using testing::Lines;
using testing::Mode;
using testing::PlanRun;
using testing::write_lines;

// One route through the planner: the option called, how its parameters are obtained, the two
// switches that change the chain, and the golden file holding the sections expected.
struct RouteCase {
    const char* name;
    int option;
    Mode mode;
    Lines answers;       // questions asked even with default parameters
    bool norecy;         // NORECY on the call line
    bool p1;             // space group P1
    const char* golden;
};
// GoogleTest finds this overload by its argument type and prints a failing parameter by name
// instead of as raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class Routes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routes, PlanTheSectionsOfTheChain) {
    const RouteCase& c = GetParam();
    PlanRun run;
    // Both files are written for all routes, whether a route reads them or not, so the plans
    // differ through the fields of the case alone.
    write_lines("monos.atoms", testing::THREE_ATOMS);
    write_lines("monos.binfft", {"coefficients"});
    run.option(c.option, c.mode);
    run.ctx.systa(korx::NORECY) = c.norecy;
    if (c.p1) run.space_group_p1();
    run.answers(c.answers);
    // A handler returns the option to continue with, and the chain follows these values; 0 means
    // that it came to its end.
    EXPECT_EQ(run.chain(c.option), 0);
    EXPECT_EQ(run.conda(), golden(c.golden));
    // A question that has dropped out of the chain may leave the sections unchanged. The unused
    // answer gives it away.
    EXPECT_TRUE(run.platform.input.empty()) << "answers left over";
}

// QUOP1 and BLORM appear twice with a single switch changed, which pins down what P1 and NORECY do
// to a plan. The three FCALC answers keep the atom set, decline EXPAND and ask for PRIFC. Some of
// these golden files, such as kelmor_auto.conda, are also compared in test_chain_runs.cpp after a
// REMARK card is put in front and FINISH behind, so editing one affects both tests.
INSTANTIATE_TEST_SUITE_P(
    Options, Routes,
    ::testing::Values(
        RouteCase{"KELMOR", OPT_KELMOR, Mode::Automatic, {}, false, false, "kelmor_auto.conda"},
        RouteCase{"QUOP1", OPT_QUOP1, Mode::Automatic, {}, false, false, "quop1_auto.conda"},
        RouteCase{"QUOP1_P1", OPT_QUOP1, Mode::Automatic, {}, false, true, "quop1_p1_auto.conda"},
        RouteCase{"VERO", OPT_VERO, Mode::Automatic, {}, false, false, "vero_auto.conda"},
        RouteCase{"BLORM", OPT_BLORM, Mode::Automatic, {}, false, false, "blorm_auto.conda"},
        RouteCase{"BLORM_NORECY", OPT_BLORM, Mode::Automatic, {}, true, false, "blorm_norecy.conda"},
        // The Patterson sub-option is asked even from the call line; a Patterson
        // section never carries NORECY.
        RouteCase{"PATTER", OPT_PATTER, Mode::Defaults, {"VEZOR"}, true, false, "patter_vezor.conda"},
        RouteCase{"FCALC", OPT_FCALC, Mode::Defaults, {"Y", "N", "Y"}, false, false, "fcalc_prifc.conda"},
        RouteCase{"FFT", OPT_FFT, Mode::Defaults, {}, false, false, "fft.conda"},
        RouteCase{"R2", OPT_R2, Mode::Automatic, {}, false, false, "r2.conda"},
        RouteCase{"VORTEL", OPT_VORTEL, Mode::Automatic, {}, true, false, "vortel_norecy.conda"}));

TEST(ChainPlans, AutomaticRunLogsTheAtomSetWithTheStrategy) {
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    run.option(OPT_KELMOR, Mode::Automatic);
    run.chain(OPT_KELMOR);
    const Lines log = run.file("monos.qzlog");
    // NAT is the number of atoms in the set just written, three. The log line is made while
    // planning, before any program of the chain has run.
    EXPECT_TRUE(testing::contains(log, "RUN   2 ATOMS NAT=    3 KPROG   3"));
    // The atom set used is kept in the history.
    EXPECT_TRUE(testing::contains(run.file("monos.atold"), "ATOM  C1"));
}

// The orientation route after the model preparation, which has written the Patterson
// VERO section: without translation search in P1.
TEST(ChainPlans, OrientationRouteContinuesWithTranslationSearchExceptInP1) {
    for (const bool p1 : {false, true}) {
        PlanRun run;
        run.option(OPT_ZARUVO, Mode::Automatic);
        run.ctx.systa(korx::NORECY) = 1;
        if (p1) run.space_group_p1();
        // Called by hand, this puts the Patterson section into CONDA first, so the chain below
        // adds to a plan already begun. The option in the context stays ZARUVO although the chain
        // starts at VORTEL; that difference tells the handler it was reached along the route.
        qzfft(run.s, OPT_ZARUVO);
        EXPECT_EQ(run.chain(OPT_VORTEL), 0);
        EXPECT_EQ(run.conda(), golden(p1 ? "zaruvo_route_p1.conda" : "zaruvo_route.conda")) << "P1 " << p1;
        // The model is logged by the model preparation, not here.
        EXPECT_EQ(run.file("monos.qzlog"), testing::JOB_LOG);
    }
}

// The map must be gone once the handler returns, before any program runs, so that a map from an
// earlier job cannot pass for the new one.
TEST(ChainPlans, TranslationSearchCalledDirectlyDeletesAnOldMap) {
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    write_lines("monos.fmap", {"old map"});
    run.option(OPT_VORTEL, Mode::Automatic);
    qzvort(run.s, OPT_VORTEL);
    EXPECT_FALSE(std::filesystem::exists("monos.fmap"));
}

// The handler gets the same argument both times; the option stored in the context decides. With
// VORTEL called by the user, P1 is an error stop. On the ZARUVO route the search is passed over
// and KELMOR comes next. The empty plan at the end covers both halves, since they share one run.
TEST(ChainPlans, TranslationSearchInP1IsAnErrorOnlyWhenCalledDirectly) {
    PlanRun run;
    run.space_group_p1();
    run.option(OPT_VORTEL, Mode::Automatic);
    const auto stop = testing::stop_of([&] { qzvort(run.s, OPT_VORTEL); });
    EXPECT_EQ(stop.text, "VORTEL not applicable to space group P1");
    EXPECT_EQ(stop.routine, "QZVORT");
    run.option(OPT_ZARUVO, Mode::Automatic);
    EXPECT_EQ(qzvort(run.s, OPT_VORTEL), OPT_KELMOR);
    EXPECT_TRUE(run.conda().empty());
}

TEST(ChainPlans, PattersonSearchRefusesRhombohedralAxes) {
    PlanRun run;
    run.rhombohedral();
    run.option(OPT_BLORM, Mode::Automatic);
    const auto stop = testing::stop_of([&] { qzblor(run.s, OPT_BLORM); });
    EXPECT_EQ(stop.text, "Rhomb. setting for Blorm");
    EXPECT_EQ(stop.routine, "QZBLOR");
    // The explanation has to reach both listings, on slots 7 and 8, while the stop itself carries
    // just the short text. The refusal comes before any section is written, so CONDA stays empty.
    for (int slot : {7, 8}) {
        const Lines listing = run.listing(slot, slot == 7 ? "LIS1" : "LIS2");
        EXPECT_TRUE(testing::contains(listing, " Sorry: at present BLORM does not operate in rhombohedral setting!"));
        EXPECT_TRUE(testing::contains(listing, " Sorry for the inconveniance"));
    }
    EXPECT_TRUE(run.conda().empty());
}

// These handlers mainly pass control on: the value returned is the next option, for example QUOP1
// leads to KELMOR. They share one run because none of them writes a card, which the last check
// confirms for all together.
TEST(ChainPlans, SmallHandlers) {
    PlanRun run;
    run.option(OPT_HOLMIC, Mode::Menus);
    EXPECT_EQ(qzholm(run.s, OPT_HOLMIC), -1);
    EXPECT_EQ(qzpatr(run.s, OPT_PATTER), OPT_QZMAIN);
    EXPECT_EQ(qzfour(run.s, OPT_VERO), OPT_QZMAIN);
    EXPECT_EQ(qzr2(run.s, OPT_R2), OPT_QZMAIN);
    EXPECT_EQ(qzqp1(run.s, OPT_QUOP1), OPT_KELMOR);
    EXPECT_TRUE(run.shown(" Expand reflection data to space group P1 (or centered equivalent)"));
    const auto stop = testing::stop_of([&] { qzmetf(run.s, OPT_METFOU); });
    EXPECT_EQ(stop.text, "TEMP out of order: see QZSTART");
    EXPECT_EQ(stop.routine, "QZMETF");
    EXPECT_TRUE(run.conda().empty());
}

// ---------------------------------------------------------------------------
// QZMAIN option asked at the terminal
// ---------------------------------------------------------------------------
struct QzmainCase {
    const char* name;
    Lines answers;
    Lines cards;
};
void PrintTo(const QzmainCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class QzmainOption : public ::testing::TestWithParam<QzmainCase> {};

TEST_P(QzmainOption, WritesOneOptionCard) {
    const QzmainCase& c = GetParam();
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    // Naming QZMAIN itself leaves open what it should do, so even with default parameters the
    // option number is asked.
    run.option(OPT_QZMAIN, Mode::Defaults);
    run.answers(c.answers);
    EXPECT_EQ(run.chain(OPT_QZMAIN), 0);
    EXPECT_EQ(run.conda(), c.cards);
    EXPECT_TRUE(run.platform.input.empty()) << "answers left over";
}

// The card repeats the number typed, and for a sub-option also its own number and word: 3 and
// WDELF give "OPTION 3 VERO  1 WDELF". In the Fourier cases Y keeps the atom set and N declines
// EXPAND; in the Fcalc case the word EXPAND accepts it and adds a card. Patterson needs no atoms,
// so its answers end with the sub-option. A number ending in a half goes up here, 1.5 to 2, unlike
// the answer for Z in cratom.
INSTANTIATE_TEST_SUITE_P(
    Answers, QzmainOption,
    ::testing::Values(
        // Options 5, 6, above 7 and negative are asked again; R2 takes no atoms.
        QzmainCase{"R2", {"5", "6", "8", "-1", "7"}, {"PROGRAM QZMAIN", "OPTION 7"}},
        // Fourier coefficients: sub-option, then the atom set and the EXPAND question.
        QzmainCase{"Fourier", {"3", "WDELF", "Y", "N"}, {"PROGRAM QZMAIN", "OPTION 3 VERO  1 WDELF"}},
        QzmainCase{"FourierTwoFoMinusFc", {"3", "2FO-FC", "Y", "N"}, {"PROGRAM QZMAIN", "OPTION 3 VERO  6 2FO-FC"}},
        QzmainCase{"Patterson", {"4", "EF"}, {"PROGRAM QZMAIN", "OPTION 4 PATT  2 EF"}},
        QzmainCase{"FcalcExpanded", {"0", "Y", "EXPAND"}, {"PROGRAM QZMAIN", "OPTION 0 FCALC", "EXPAND"}},
        QzmainCase{"HalfRoundsAway", {"1.5"}, {"PROGRAM QZMAIN", "OPTION 2 VERO(KELMOR)"}}));

TEST(ChainPlans, QzmainOptionsPrintTheChosenWordOnTheListings) {
    PlanRun run;
    run.option(OPT_PATTER, Mode::Defaults);
    run.answers({"FOBS2"});
    // The option in the context is PATTER, so no number is asked and the single answer is the
    // sub-option. The handler then sends the chain on to the FFT.
    EXPECT_EQ(qzmaix(run.s, OPT_QZMAIN), OPT_FFT);
    const std::string expected = std::string(48, ' ') + "option specified: FOBS2";
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), expected));
    EXPECT_TRUE(testing::contains(run.listing(8, "LIS2"), expected));
}

// ---------------------------------------------------------------------------
// Data menus
// ---------------------------------------------------------------------------

TEST(DataMenus, TranslationSearchAndStructureFactorData) {
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    run.option(OPT_VORTEL, Mode::Menus);
    // Two menus are answered in a row. The first Q closes the structure factor data and the second
    // the translation search data, so the order of the words matters. The wrong WILSON key, 6, is
    // refused with its own message, and the keyword has to be given again before 3 is taken.
    run.answers({"Y",                                        // use the ATOMS file
                 "WILSON", "6", "WILSON", "3", "MAXHKL", "10 10.5 -3.5", "Q",
                 "EMIN", "3.01", "EMIN", "3", "SCSG", "0.8", "SMM", "0.00005",
                 "STLMAX", "0.5", "STLMAX", "1.5", "PRIMAP", "Q"});
    EXPECT_EQ(qzvort(run.s, OPT_VORTEL), OPT_KELMOR);
    EXPECT_EQ(run.conda(), golden("vortel_menus.conda"));
    EXPECT_TRUE(run.shown(" You may now supply (control) data for the structure factor calculation"));
    EXPECT_TRUE(run.shown(" Sorry wrong KEY given for WILSON plot. Try again."));
    EXPECT_EQ(run.times_shown(" Unacceptable answer: rejected."), 2);
    EXPECT_TRUE(run.platform.input.empty());
}

TEST(DataMenus, PhaseExtensionDataWithQuitAtTheDataRequest) {
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    run.option(OPT_KELMOR, Mode::Menus);
    // Q means different things by place: straight after Y it skips the structure factor menu,
    // after MAXHKL it takes back that one request, and at the end it closes the menu. The cards
    // accepted before the withdrawn request must still be in the plan.
    run.answers({"Y", "Q",                                   // atoms kept, no structure-factor data
                 "STLMAX", "1.3", "STLMAX", "0.1", "NCEST", "5 1.2 1.3 1.4 1.5 1.6",
                 "ACCEPT", "0.5 20", "PRINT",
                 "MAXHKL", "Q",                               // the data request withdrawn
                 "Q"});
    EXPECT_EQ(qzquor(run.s, OPT_KELMOR), OPT_FFT);
    EXPECT_EQ(run.conda(), golden("kelmor_menus.conda"));
    EXPECT_EQ(run.times_shown(" Unacceptable answer: rejected."), 1);
    EXPECT_TRUE(run.shown(" data request rejected. Repeat?"));
    EXPECT_TRUE(run.platform.input.empty());
}

TEST(DataMenus, AcceptedEntryWithdrawnByALaterRejection) {
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    run.option(OPT_KELMOR, Mode::Menus);
    // The value 0.5 is accepted, then 2 is refused. The refusal also removes the earlier card, so
    // the plan has no STLMAX at all and does not fall back to 0.5.
    run.answers({"Y", "Q", "STLMAX", "0.5", "STLMAX", "2", "Q"});
    qzquor(run.s, OPT_KELMOR);
    EXPECT_FALSE(testing::contains(run.conda(), "STLMAX"));
}

TEST(DataMenus, MergeOnlyPlansItsOwnQueue) {
    PlanRun run;
    write_lines("monos.binfo", {"old merged data"});
    run.option(OPT_DODEVO, Mode::Menus);
    run.ctx.systa(KNEWDA) = 1;
    run.answers({"STLMAX", "0.6", "MAXHKL", "20 20.5 -30.5", "Q"});
    // The handler ends the run itself instead of returning a next option. It must therefore have
    // written both CONDA and the queue by then, and the queue holds QZMAIN alone before STOP. The
    // old BINFO file is deleted at this stage too, ahead of the merge.
    EXPECT_TRUE(testing::ends_normally([&] { qzmerb(run.s, OPT_DODEVO); }));
    EXPECT_EQ(run.file("monos.conda"), golden("dodevo_menu.conda"));
    EXPECT_EQ(run.file("qzsyst"), (Lines{"QZMAIN", "STOP"}));
    EXPECT_FALSE(std::filesystem::exists("monos.binfo"));
    EXPECT_TRUE(run.shown(" the BINFO file will not be erased at the end of this RUN,"));
    const Lines lis1 = run.listing(7, "LIS1");
    EXPECT_TRUE(testing::contains(lis1, " the existing BINFO file will be erased,"));
}

// ---------------------------------------------------------------------------
// Quitting
// ---------------------------------------------------------------------------

TEST(Quitting, QuitAtTheAtomSetDeletesConda) {
    PlanRun run;
    write_lines("monos.atoms", testing::THREE_ATOMS);
    run.option(OPT_KELMOR, Mode::Menus);
    // Q in place of the answer about the atom set abandons the whole job, not just this question.
    // It counts as a normal end, and the user's own atom file must survive it.
    run.answers({"Q"});
    EXPECT_TRUE(testing::ends_normally([&] { qzquor(run.s, OPT_KELMOR); }));
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
    // After the job start the quiet stop deletes both listings.
    EXPECT_FALSE(std::filesystem::exists("monos.lis1"));
    EXPECT_FALSE(std::filesystem::exists("monos.lis2"));
    EXPECT_TRUE(std::filesystem::exists("monos.atoms"));
}

// No atom file is needed here, because the sub-option is asked before the atom set.
TEST(Quitting, QuitAtTheFourierSubOptionDeletesConda) {
    PlanRun run;
    run.option(OPT_VERO, Mode::Menus);
    run.answers({"Q"});
    EXPECT_TRUE(testing::ends_normally([&] { qzmaix(run.s, OPT_QZMAIN); }));
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
}

TEST(Quitting, BeforeTheJobStartTheListingsKeepTheNote) {
    PlanRun run;
    // Zero stands for a job not yet started. In that state condel still deletes CONDA but keeps
    // the listings, with the note and the closing $FINISH line; in the tests above both listings
    // go.
    run.ctx.systa(korx::KPRMAP) = 0;
    EXPECT_TRUE(testing::ends_normally([&] { condel(run.s); }));
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
    EXPECT_TRUE(run.shown("Interrogation ended by user."));
    const Lines lis1 = run.listing(7, "LIS1");
    EXPECT_TRUE(testing::contains(lis1, "Interrogation ended by user."));
    EXPECT_TRUE(testing::contains(lis1, "$FINISH"));
}

TEST(Quitting, AbandonedPlanIsDeletedEvenWhenNotOpen) {
    PlanRun run;
    // Reading the plan closes its file. The deletion must work by name then, not just on a unit
    // that is still open.
    run.conda();  // closed, kept
    ASSERT_TRUE(std::filesystem::exists("monos.conda"));
    EXPECT_TRUE(testing::ends_normally([&] { condel(run.s); }));
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
}

TEST(Quitting, QuietStopDeletesBothListings) {
    PlanRun run;
    // keproz removes the listings and leaves CONDA alone; deleting the plan as well is what condel
    // adds.
    EXPECT_TRUE(testing::ends_normally([&] { keproz(run.s); }));
    run.ctx.units.close_all();  // as the program's end does
    EXPECT_FALSE(std::filesystem::exists("monos.lis1"));
    EXPECT_FALSE(std::filesystem::exists("monos.lis2"));
    EXPECT_TRUE(std::filesystem::exists("monos.conda"));
}

}  // namespace
}  // namespace qzstart

namespace qzstart {
namespace {

// A question that meets the end of terminal input ends the run; it is never asked
// again forever.
TEST(EndOfInput, QuestionsEndTheRun) {
    // The handler is held as a function pointer so that one loop can drive different handlers. The
    // answers lead up to the question under test and stop just short of it.
    struct Case {
        const char* name;
        int option;
        testing::Mode mode;
        testing::Lines answers;
        int (*handler)(Starter&, int);
    };
    // For instance, FCALC gets Y and N here but needs a third answer in the route test above, so
    // its input ends at the PRIFC question.
    const Case cases[] = {
        {"QZMAIN option", OPT_QZMAIN, testing::Mode::Defaults, {}, qzmaix},
        {"KELMOR menu", OPT_KELMOR, testing::Mode::Menus, {"Y", "Q"}, qzquor},
        {"VORTEL data request", OPT_VORTEL, testing::Mode::Menus, {"Y", "Q", "EMIN"}, qzvort},
        {"KLOB PRIFC", OPT_FCALC, testing::Mode::Defaults, {"Y", "N"}, qzfcal},
    };
    for (const Case& c : cases) {
        PlanRun run;
        testing::write_lines("monos.atoms", testing::THREE_ATOMS);
        run.option(c.option, c.mode);
        run.answers(c.answers);
        // Running out of input is an error stop, whereas a typed Q is a normal end. The empty
        // input queue then shows that the run got past the earlier questions and did not fail
        // before them.
        EXPECT_THROW(c.handler(run.s, c.option), korx::ErrorStop) << c.name;
        EXPECT_TRUE(run.platform.input.empty()) << c.name;
    }
}

}  // namespace
}  // namespace qzstart
