// The recycling decision and the next plan (CONDA, QZSYST), the start-up of the
// interpretation from the job log, the type radii from CRYSDA, and one interpretation
// of a small peak list with stand-in services through to ATOMS, ATOLD, SPF and QZLOG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>

#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"
#include "korx/atoms.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/case_name.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;
using korx::testing::write_lines;

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

// One VERO run's decision, from the strategy of the log, cycle and stage after the
// peak search, the interpretation counters and the atom counts, to the queue.
TEST(RecyclingDecision, CycleStageAndStrategyChooseTheNextPlan) {
    struct Case {
        const char* what;
        int kprog, cycle, stage, irecys;
        double r2x;
        int n, natnoh;          // atoms for the next cycle, non-hydrogen atoms
        int stage_after;
        const char* queue;
        const char* option;     // option card of QZMAIN ("" none)
    };
    const int nat = 7;
    const Case cases[] = {
        {"first call, model strategy", 1, 1, 1, 0, 0.40, 12, 15, 1, "QZMAIN KELMOR QZMAIN VERO KLOB STOP",
         "OPTION 1 KELMOR 0 NRECY  11 NATL=    7"},
        {"strategy 5 means none", 5, 1, 1, 0, 0.40, 12, 15, 1, "KLOB STOP", ""},
        {"strategy 11 means none", 11, 2, 2, 0, 0.40, 12, 15, 2, "KLOB STOP", ""},
        {"Fourier cycles only", 9, 2, 2, 0, 0.40, 12, 15, 2, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  22 NATL=    7"},
        {"cycle 3 raises stage to 5, still phase extension", 2, 3, 2, 0, 0.40, 12, 15, 5,
         "QZMAIN KELMOR QZMAIN VERO KLOB STOP", "OPTION 1 KELMOR 0 NRECY  35 NATL=    7"},
        {"cycle 4 plans Fourier cycles", 1, 4, 6, 0, 0.40, 12, 15, 6, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  46 NATL=    7"},
        {"low R2 at stage 3 raises to 5", 1, 4, 3, 0, 0.15, 12, 15, 5, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  45 NATL=    7"},
        {"low R2 at stage 4 does not", 1, 4, 4, 0, 0.15, 12, 15, 4, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  44 NATL=    7"},
        {"no new atoms raises stage 4", 1, 5, 4, 0, 0.40, 7, 15, 5, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  55 NATL=    7"},
        {"all non-H atoms found at stage 3", 1, 5, 3, 0, 0.40, 15, 15, 5, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  55 NATL=    7"},
        {"stage 6 held in cycle 8", 1, 8, 6, 2, 0.40, 12, 15, 5, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  85 NATL=    7"},
        {"stage 6 not held in cycle 9", 1, 9, 6, 2, 0.40, 12, 15, 6, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  96 NATL=    7"},
        {"stage 8 goes on", 9, 6, 8, 0, 0.40, 12, 15, 8, "QZMAIN VERO KLOB STOP",
         "OPTION 3 VERO 0 NRECY  68 NATL=    7"},
        {"stage 9 ends", 9, 6, 9, 0, 0.40, 12, 15, 9, "KLOB STOP", ""},
        {"cycle 13 forces stage 9", 1, 13, 4, 0, 0.40, 12, 15, 9, "KLOB STOP", ""},
    };
    for (const Case& c : cases) {
        const int kprog = four::filter_kprog(c.kprog);
        int stage = c.stage;
        const bool recycle = four::hold_stage(c.cycle, stage, c.irecys) && kprog != four::KPROG_NONE;
        if (recycle) stage = four::late_stage(c.cycle, stage, c.n, c.natnoh, nat, c.r2x);
        EXPECT_EQ(stage, c.stage_after) << c.what;
        four::PlanInput in{"MONOS", "", recycle, kprog, c.cycle, 10 * c.cycle + stage, nat};
        const four::Plan plan = four::plan_next_cycle(in);
        EXPECT_EQ(joined(plan.qzsyst), c.queue) << c.what;
        // no title: the QZMAIN section follows the header line
        const std::string option = plan.conda.size() > 2 && plan.conda[1].starts_with("PROGRAM QZMAIN") ? plan.conda[2] : "";
        EXPECT_EQ(option, c.option) << c.what;
    }
}

TEST(RecyclingDecision, AtomsPassedOnToTheNextCycle) {
    struct Case {
        int natom, natpsq, natnoh, natdif, nat, n;
    };
    const Case cases[] = {
        {40, 30, 35, 30, 10, 30},  // the smallest count; 35 > 30 x 20/18 = 33
        {40, 30, 33, 30, 10, 33},  // all non-hydrogen atoms when within a ninth
        {40, 6, 33, 30, 10, 10},   // never fewer than the input atoms
    };
    for (const Case& c : cases) {
        EXPECT_EQ(four::atoms_for_next_cycle(c.natom, c.natpsq, c.natnoh, c.natdif, c.nat), c.n) << c.natpsq;
    }
    // NDIFF = max(2, considered - input) x 30/40, at most 50; above 30 it replaces NATPSQ
    EXPECT_EQ(four::natdif_of(100, 10, 25), 60);
    EXPECT_EQ(four::natdif_of(60, 10, 25), 47);
    EXPECT_EQ(four::natdif_of(50, 10, 25), 25);  // NDIFF 30
    EXPECT_DOUBLE_EQ(four::psqn_of(0.5), 1.0);
    EXPECT_DOUBLE_EQ(four::psqn_of(0.2), 0.6);
    EXPECT_DOUBLE_EQ(four::psqn_of(0.25), 0.7);
    EXPECT_DOUBLE_EQ(four::psqn_of(0.05), 0.2);
}

// NATPSQ: the atoms whose Z^2 x equivalent positions fit into PSQN x the scattering of
// the cell, stopping at hydrogen or an atom without type.
TEST(RecyclingDecision, ScatteringWalkOverTheInterpretedList) {
    four::Vero vero;
    four::testing::set_types(vero.crys, {{"C", 8}, {"S", 2}, {"H", 8}});
    // sum Z^2 x count = 36 x 8 + 256 x 2 + 8 = 808
    auto atom = [](int iz, double type, double neq) {
        korx::Atom a;
        a.iz = iz;
        a.word(four::aiw::TYPE) = type;
        a.word(four::aiw::NEQUIV) = neq;
        return a;
    };
    vero.atoms.atoms = {atom(16, 1, 2), atom(6, 2, 2), atom(6, 2, 2), atom(6, 2, 2), atom(1, 3, 2), atom(6, 2, 2)};
    vero.searda(sw::NATOM) = 6;
    EXPECT_EQ(four::natpsq_walk(vero, 1.0), 4);  // hydrogen stops the walk
    EXPECT_EQ(four::natpsq_walk(vero, 0.7), 1);  // 565: S takes 512, the first C (72) overdraws
    vero.atoms.atoms[2].word(four::aiw::TYPE) = 0;
    EXPECT_EQ(four::natpsq_walk(vero, 1.0), 2);  // an atom without type stops it
    // A block with 1e30 atoms of a type (no file passes it now): a budget beyond the long
    // range, which no list uses up, so the walk ends at hydrogen or the untyped atom.
    four::testing::set_types(vero.crys, {{"C", 1e30}, {"S", 2}, {"H", 8}});
    EXPECT_EQ(four::natpsq_walk(vero, 1.0), 2);
    vero.atoms.atoms[2].word(four::aiw::TYPE) = 2;
    EXPECT_EQ(four::natpsq_walk(vero, 0.2), 4);
}

// Both files are overwritten from their first line: the rest of an older plan goes.
TEST(RecyclingPlan, CondaAndQueueWrittenForThePhaseExtensionAndForTheEnd) {
    Job job;
    write_lines("qzsyst", {"QZMAIN", "VERO", "ZARUVO", "VORTEL", "SELKAN", "STOP"});
    write_lines("monos.conda", {"CONDA  MONOS", "PROGRAM  VERO", "PROGRAM  ZARUVO", "FINISH", "extra"});
    four::write_plan(job.ctx, four::plan_next_cycle({"MONOS", "Test structure", true, 1, 1, 11, 7}));
    EXPECT_EQ(job.lines("monos.conda"), (std::vector<std::string>{
                                            "CONDA  MONOS  generated by VERO",
                                            "TITLE Test structure",
                                            "PROGRAM QZMAIN",
                                            "OPTION 1 KELMOR 0 NRECY  11 NATL=    7",
                                            "PROGRAM  KELMOR",
                                            "PROGRAM  QZMAIN",
                                            "OPTION 2 VERO.PH 0 NRECY  11",
                                            "PROGRAM  VERO  NRECY  11",
                                            "PROGRAM  KLOB AT2X",
                                            "FINISH",
                                        }));
    EXPECT_EQ(job.lines("qzsyst"), (std::vector<std::string>{"QZMAIN", "KELMOR", "QZMAIN", "VERO", "KLOB", "STOP"}));

    four::write_plan(job.ctx, four::plan_next_cycle({"MONOS", "", false, 1, 13, 139, 7}));
    EXPECT_EQ(job.lines("monos.conda"),
              (std::vector<std::string>{"CONDA  MONOS  generated by VERO", "PROGRAM KLOB AT2X", "FINISH"}));
    EXPECT_EQ(job.lines("qzsyst"), (std::vector<std::string>{"KLOB", "STOP"}));
}

// ---------------------------------------------------------------------------
// Start-up from the job log
// ---------------------------------------------------------------------------

TEST(QuobfStart, StrategyAndKeptAtomsFromTheCurrentRunsNatEntry) {
    struct Case {
        const char* what;
        const char* nat_line;  // "" none
        int nrecy;
        int kprog, nkeep, krecy, nrecy_after;
        bool note;
    };
    const Case cases[] = {
        {"first call of a recycling job", "QZSTART 1261217 RUN   3 ATOMS NAT=    5 KPROG   1", 0, 1, 5, 1, 11, false},
        {"entry of an earlier run", "QZSTART 1261216 RUN   2 ATOMS NAT=    5 KPROG   1", 0, 9, 7, 1, 11, true},
        {"no entry", "", 22, 9, 7, 1, 22, true},
        {"strategy 5 acts as 0", "QZSTART 1261217 RUN   3 ATOMS NAT=    5 KPROG   5", 0, 0, 5, 0, 0, false},
        {"no kept atoms", "BLORM   1261217 RUN   3 ATOMS NAT=    0 KPROG   3", 33, 3, 7, 1, 33, true},
        {"more kept than read", "VERO    1261217 RUN   3 NEW   NAT=   12 KPROG  10", 44, 10, 7, 1, 44, false},
    };
    for (const Case& c : cases) {
        Job job;
        std::vector<std::string> log{"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                     "QZMAIN  1261217 MERBSC SCALE 1.1 BOV 2.5"};
        if (*c.nat_line) log.emplace_back(c.nat_line);
        log.emplace_back("END");
        write_lines("monos.qzlog", log);
        four::Vero vero;
        vero.searda(sw::PROJEC) = 7;
        vero.searda(sw::NRECY) = c.nrecy;
        vero.searda(sw::CYCLE) = c.nrecy / 10;
        vero.searda(sw::STAGE) = c.nrecy % 10;
        four::Quobf q;
        four::quobf_start(job.ctx, vero, q);
        EXPECT_EQ(vero.searda(sw::KPROG), c.kprog) << c.what;
        EXPECT_EQ(vero.searda(sw::NKEEP), c.nkeep) << c.what;
        EXPECT_EQ(vero.searda(sw::NKEPT), c.nkeep) << c.what;
        EXPECT_EQ(job.ctx.systa(korx::KRECY), c.krecy) << c.what;
        EXPECT_EQ(vero.searda(sw::NRECY), c.nrecy_after) << c.what;
        EXPECT_EQ(q.nrecyo, c.nrecy_after) << c.what;
        EXPECT_DOUBLE_EQ(vero.searda.real(sw::BKNOWN), 2.5) << c.what;
        const int unit = c.krecy == 0 ? korx::lis1_slot(job.ctx) : (c.nrecy_after < 12 ? korx::lis2_slot(job.ctx) : 0);
        EXPECT_EQ(vero.searda(sw::PRUNIT), unit) << c.what;
        const auto lis1 = job.lines("monos.lis1");
        EXPECT_EQ(contains(lis1, " Old CONDA FILE USED ? No good.."), c.note) << c.what;
        EXPECT_EQ(contains(lis1, "KELMOR or Fourier recycling procedure: cycle  1"), c.nrecy == 0 && c.krecy == 1)
            << c.what;
    }
}

TEST(QuobfStart, CallWordsAndNoRecyclingFlags) {
    struct Case {
        const char* call;
        int kfour;
        int norecy_card;
        int free, nofree, krecy, nkeep;
    };
    // The endings of the call entry: only the pair NORECY NOFREE renames every input atom;
    // NORECY alone (the single-map call) keeps them. The job starter sets the NORECY
    // flag of the call line, here the card.
    const Case cases[] = {
        {"QZSTART 1261217 RUN   3 Call QUORAN  MONOS  VERO   NORECY", 0, 1, 0, 0, 0, 5},
        {"QZSTART 1261217 RUN   3 Call QUORAN  MONOS  VERO   NORECY NOFREE", 0, 1, 0, 1, 0, 0},
        {"QZMAIN  1261217 RUN   3 CALL QZMAINX NORECY NOFREE", 0, 1, 0, 1, 0, 0},
        {"QZSTART 1261217 RUN   3 Call QUORAN  MONOS  VERO   FREE", 0, 0, 1, 0, 1, 0},  // stage 7
        {"QZSTART 1261217 RUN   3 Call QUORAN  MONOS  VERO", 0, 0, 0, 0, 1, 5},
        {"QZSTART 1261217 RUN   3 Call QUORAN  MONOS  VERO   NOFREE", 0, 0, 0, 0, 1, 5},  // no pair
        {"QZSTART 1261217 RUN   3 Call QUORAN  MONOS  VERO", 35, 0, 0, 0, 0, 5},  // QZMAIN option 3.5
    };
    for (const Case& c : cases) {
        Job job;
        write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY", c.call,
                                    "QZSTART 1261217 RUN   3 ATOMS NAT=    5 KPROG   1", "END"});
        job.ctx.systa(fft::KFOUR) = c.kfour;
        job.ctx.systa(korx::NORECY) = c.norecy_card;
        four::Vero vero;
        vero.searda(sw::PROJEC) = 7;
        vero.searda(sw::NRECY) = 77;
        vero.searda(sw::CYCLE) = 7;
        vero.searda(sw::STAGE) = 7;
        four::Quobf q;
        four::quobf_start(job.ctx, vero, q);
        EXPECT_EQ(job.ctx.systa(four::sysw::FREE_RENAMING), c.free) << c.call;
        EXPECT_EQ(job.ctx.systa(four::sysw::NOFREE), c.nofree) << c.call;
        EXPECT_EQ(job.ctx.systa(korx::KRECY), c.krecy) << c.call << c.kfour;
        EXPECT_EQ(vero.searda(sw::NKEPT), c.nkeep) << c.call;
        const auto terminal = job.platform.output;
        EXPECT_EQ(contains(terminal, " From now on all input atoms may be renamed!"), c.free == 1) << c.call;
        EXPECT_EQ(contains(terminal, " All input atoms are renamed following CRYSIN data!"), c.nofree == 1) << c.call;
    }
}

// Free renaming from stage 7: the input B values are scaled so that their Z^2-weighted
// mean becomes the overall B of the log.
TEST(QuobfStart, FreeRenamingScalesTheInputBToTheOverallB) {
    Job job;
    write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                "QZMAIN  1261217 MERBSC SCALE 1.1 BOV 2.5", "QZSTART 1261217 RUN   3 CALL MONOS FREE",
                                "QZSTART 1261217 RUN   3 ATOMS NAT=    2 KPROG   1", "END"});
    four::Vero vero;
    vero.searda(sw::PROJEC) = 2;
    vero.searda(sw::NRECY) = 87;
    vero.searda(sw::CYCLE) = 8;
    vero.searda(sw::STAGE) = 7;
    for (auto [iz, b] : {std::pair{6, 2.0}, std::pair{8, 4.0}}) {
        korx::Atom a;
        a.iz = iz;
        a.word(korx::atw::B) = b;
        vero.atoms.atoms.push_back(a);
    }
    four::Quobf q;
    four::quobf_start(job.ctx, vero, q);
    // BAV = (36 x 2 + 64 x 4) / 100 = 3.28
    EXPECT_NEAR(vero.atoms.atoms[0].word(korx::atw::B), 2.0 * 2.5 / 3.28, 1e-12);
    EXPECT_NEAR(vero.atoms.atoms[1].word(korx::atw::B), 4.0 * 2.5 / 3.28, 1e-12);
    EXPECT_TRUE(contains(job.lines("monos.lis2"), " $TEMP NRECY, BOV, BAV =   87 2.500 3.280"));
}

// Satellite skip distance: the smallest of the radii of the ELEM record, 0.35 more
// above argon, 0.01 for light atoms; ELEM records in any order.
TEST(TypeRadii, SkipDistancesAndCrysdaErrors) {
    auto elem = [](const char* symbol, long z, double r1, double r2, double r3) {
        return korx::fmt::line("('ELEM      ',A2,2X,I6,5F10.5)", {std::string(symbol), z, 12.0, 0.8, r1, r2, r3});
    };
    Job job;
    four::Vero vero;
    four::testing::set_types(vero.crys, {{"C", 8}, {"BR", 2}, {"S", 2}});
    write_lines("monos.crysda", {"CRYSDA    MONOS", elem("BR", 35, 1.9, 1.14, 1.3), elem("C", 6, 0.7, 0.6, 0.8),
                                 elem("S", 16, 1.1, 1.04, 1.2), "END"});
    four::Quobf q;
    four::type_radii(job.ctx, vero, q);
    // types heaviest first: Br, S, C
    EXPECT_NEAR(q.rcelty[0], 1.14 + 0.35, 1e-9);
    EXPECT_NEAR(q.rcelty[1], 1.04, 1e-9);
    EXPECT_NEAR(q.rcelty[2], 0.01, 1e-9);

    struct Stop {
        std::vector<std::string> crysda;
        int code;
        const char* text;
    };
    const Stop stops[] = {
        {{"CRYSDA    MONOS", "END"}, 142, " CRYSDA file: ELEM for atom No  1 not found"},
        {{"CRYSDA    MONOS", elem("BR", 35, 1.9, 1.14, 1.3), elem("N", 7, 0.7, 0.6, 0.8), elem("S", 16, 1, 1, 1),
          "END"},
         153, "Atom-type conflict"},
    };
    for (const Stop& s : stops) {
        job.ctx.units.close_all();  // the stop left CRYSDA open
        write_lines("monos.crysda", s.crysda);
        try {
            four::type_radii(job.ctx, vero, q);
            ADD_FAILURE() << s.text;
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.code, s.code);
            EXPECT_EQ(e.text, s.text);
            EXPECT_EQ(e.routine, "QUOBF");
        }
    }
}

// ---------------------------------------------------------------------------
// One interpretation of a Fourier map with stand-in services
// ---------------------------------------------------------------------------

// Ten peaks of a P 21/c cell of C and O; the stand-in matching makes the peaks atoms in
// order (O1 and C1 the two kept input atoms) with integrated height h^2 x ZSCAL.
struct Interpretation : public ::testing::Test {
    Interpretation() {
        std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp");
        vero.crys = korx::testing::monoclinic_crystal();
        four::testing::set_types(vero.crys, {{"C", 24}, {"O", 24}});
        write_lines("monos.crysda", {"CRYSDA    MONOS",
                                     korx::fmt::line("('ELEM      ',A2,2X,I6,5F10.5)", {std::string("C"), 6L, 12.0, 0.8, 0.77, 1.7, 0.9}),
                                     korx::fmt::line("('ELEM      ',A2,2X,I6,5F10.5)", {std::string("O"), 8L, 16.0, 0.7, 0.66, 1.5, 0.8}),
                                     "END"});
        write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                    "QZMAIN  1261217 MERBSC SCALE 1.1 BOV 2.5", "QZMAIN  1261217 RUN 3 BP 3.1 BR 4.2",
                                    "QZSTART 1261217 RUN   3 ATOMS NAT=    2 KPROG   1", "END"});
        job.ctx.systa(korx::KAT2X) = 5;
        job.ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
        auto& s = vero.searda;
        s(sw::PROJEC) = 2;
        s(sw::NFIND) = 12;
        s.real(sw::SCALE) = 2.0;
        s.real(sw::PSQ) = 0.5;
        s.real(sw::R2X) = 0.35;
        s.real(sw::DMAX) = 1.95;
        s.real(sw::DOUT) = 2.4;
        vero.scale = 2.0;
        const double heights[] = {20.5, 18.3, 12.4, 11.2, 9.6, 8.1, 7.3, 7.0, 4.2, 3.1};
        for (int i = 0; i < 10; ++i) vero.peaks.push_back({0.05 + 0.04 * i, 0.1 + 0.02 * i, 0.3 - 0.01 * i, heights[i]});
        sv.expeak = [this](korx::Context&, four::Vero&, int mode, int, int) {
            modes.push_back(mode);
            return mode == four::EXPEAK_RATIO ? 1200 : 0;
        };
        sv.quobfm = [](korx::Context&, four::Vero& v, four::Quobf& q, double& zscal, const four::ExpeakCall&) {
            v.atoms.atoms.clear();
            for (std::size_t j = 0; j < v.peaks.size(); ++j) {
                korx::Atom a;
                const bool oxygen = j == 0;
                a.name = oxygen ? "O1    " : "C" + std::to_string(j) + std::string(j < 10 ? 4 : 3, ' ');
                a.iz = oxygen ? 8 : 6;
                const double h = v.peaks[j][3];
                a.set_position({v.peaks[j][0], v.peaks[j][1], v.peaks[j][2]});
                a.word(korx::atw::OCC) = 1.0;
                a.word(four::aiw::HEIGHT) = h;
                a.word(four::aiw::INTEGR) = j == 9 ? -0.0001 : h * h * zscal;
                a.word(four::aiw::NEQUIV) = 4;
                a.word(four::aiw::TYPE) = oxygen ? 1 : 2;
                v.atoms.atoms.push_back(a);
            }
            v.searda(sw::NATOM) = 10;
            q.natnoh = 10;
            q.rcelty = {1.25, 1.25};  // approximate radii
        };
        sv.quobb = [](korx::Context&, four::Vero&) {};
        sv.clstrs = [](korx::Context&, four::Vero& v, int) {
            v.searda(sw::NBOND) = 5;
            return four::ClusterInfo{{1, 1, 1, 1, 2, -2, 2, 2}, {four::self_join_code(1, 3, 4)}};
        };
        sv.pictur = [this](korx::Context&, four::Vero&, int n) { pictures.push_back(n); };
        sv.geofob = [](korx::Context& ctx, four::Vero&, int mode, int, double) {
            if (mode < 0) ctx.systa(four::sysw::NREJECTED) = 1;
        };
    }
    Job job;
    four::Vero vero;
    four::Services sv;
    std::vector<int> modes;
    std::vector<int> pictures;
};

TEST_F(Interpretation, PlansTheNextCycleAndCutsTheList) {
    double zscal = 0.0;
    four::quobf(job.ctx, vero, zscal, sv);
    const auto& s = vero.searda;
    EXPECT_DOUBLE_EQ(zscal, 100.0 * 8 / (20.5 * 20.5));  // oxygen on the strongest peak
    EXPECT_EQ(s(sw::NRECY), 11);
    EXPECT_EQ(modes, (std::vector<int>{four::EXPEAK_RATIO, four::EXPEAK_STATISTICS}));
    // NATPSQ all 10 (9 x 144 + 256 of 2400); NDIFF 7; N = 10
    EXPECT_EQ(s(sw::NNEXT), 10);
    // integrated heights 4.2^2 x ZSCAL = 33.6 and the unmatched last atom are below 40
    EXPECT_EQ(s(sw::PEAKS), 10);
    EXPECT_EQ(s(sw::NATOM), 8);
    EXPECT_DOUBLE_EQ(s.real(sw::DMAX), 2.5);  // twice the largest radius
    EXPECT_DOUBLE_EQ(s.real(sw::DOUT), 2.5);
    EXPECT_NEAR(s.real(sw::SCALE), 2.0 / 1.05, 1e-12);
    EXPECT_DOUBLE_EQ(vero.peaks[9][3], -0.0001);  // no usable peak
    EXPECT_DOUBLE_EQ(vero.atoms.atoms[0].word(four::aiw::PEAK), 1.25);
    EXPECT_EQ(job.lines("qzsyst"), (std::vector<std::string>{"QZMAIN", "KELMOR", "QZMAIN", "VERO", "KLOB", "STOP"}));
    EXPECT_EQ(job.lines("monos.conda")[2], "OPTION 1 KELMOR 0 NRECY  11 NATL=    2");  // no title
    EXPECT_TRUE(contains(job.lines("monos.qzlog"), "RUN   3 CY  1 SCALEX    1.90476"));
    EXPECT_TRUE(contains(job.lines("monos.lis2"),
                         " $TEMP NRECYO IRECY -D NRECY    11   0  0  0  0  0  0  0  0    0  11"));
}

TEST_F(Interpretation, WritesAtomsHistoryPlotFileAndLogEntry) {
    four::interpret(job.ctx, vero, sv);
    EXPECT_EQ(pictures, (std::vector<int>{1, 2}));  // clusters of more than 3 atoms
    // ZSCAL 800 / 20.5^2: PKintegr 800, 637, 292, 238, 175, 124, 101, 93
    EXPECT_EQ(job.lines("monos.atoms"),
              (std::vector<std::string>{
                  "ATOMS MONOS  < VERO date1261217 RUN   3 CY=  1 R2X= 0.350  SC=  2.000000",
                  "REMARK OUTPUT FOURIER CYCLE  1 [ R2X = R2(input) ]",
                  "REMARK Overall (Wilson) temp. factor, BOV= 2.500",
                  "ATOM   O1      0.05000  0.10000  0.30000  1.00000  3.10000      800$1",
                  "ATOM   C1      0.09000  0.12000  0.29000  1.00000  3.10000      637$1",
                  "ATOM   C2      0.13000  0.14000  0.28000  1.00000  4.20000      292$1",
                  "ATOM   C3      0.17000  0.16000  0.27000  1.00000  4.20000      238$1",
                  "ATOM   C4      0.21000  0.18000  0.26000  1.00000  4.20000      175$2",
                  "ATOM   C5      0.25000  0.20000  0.25000  1.00000  4.20000      124$2",
                  "ATOM   C6      0.29000  0.22000  0.24000  1.00000  4.20000      101$2",
                  "END",
              }));
    const auto atold = job.lines("monos.atold");
    EXPECT_TRUE(contains(atold, "ATOMS MONOS  < VERO date1261217 RUN   3 CY=  1"));
    EXPECT_TRUE(contains(atold, "ATOM   C6      0.29000  0.22000  0.24000"));
    const auto spf = job.lines("monos.spf");
    ASSERT_EQ(spf.size(), 3U + 7U);
    EXPECT_EQ(spf[0], "TITL  : QUORAN output for : MONOS");
    EXPECT_EQ(spf[9], "C6         0.29000   0.22000   0.24000");
    // one kept atom rejected by the geometry check: the count changed, so it is logged
    EXPECT_TRUE(contains(job.lines("monos.qzlog"), "RUN   3 NEW   NAT=    1 KPROG   1"));
    const auto lis2 = job.lines("monos.lis2");
    EXPECT_TRUE(contains(lis2, "        C7     <---- not output ----"));
    EXPECT_TRUE(contains(lis2, " Cluster  1  joins to itself through the peakpairs)"));
    EXPECT_TRUE(contains(lis2, "       3,  4"));
    EXPECT_EQ(vero.searda(sw::NNEXT), 7);
    EXPECT_TRUE(contains(job.platform.output, " Number of atoms output for Fourier recycling:   7"));
}

// Stage 8 of cycle 7 with a cell of only four C and four O: the list is cut at the
// scattering of the cell, atoms beyond a quarter more become dummy peaks, and the
// average B shift of the output atoms is taken off.
TEST_F(Interpretation, LateStageCutsAtTheCellContentsAndResetsB) {
    four::testing::set_types(vero.crys, {{"C", 4}, {"O", 4}});
    vero.searda(sw::NRECY) = 78;
    vero.searda(sw::CYCLE) = 7;
    vero.searda(sw::STAGE) = 8;
    sv.expeak = [this](korx::Context&, four::Vero&, int mode, int, int) {
        modes.push_back(mode);
        return mode == four::EXPEAK_B_SHIFT ? 50 : 0;
    };
    double zscal = 0.0;
    four::quobf(job.ctx, vero, zscal, sv);
    const auto& s = vero.searda;
    EXPECT_EQ(s(sw::NRECY), 78);
    EXPECT_EQ(s(sw::PRUNIT), 0);  // no tables after the first cycle
    // Z^2 x 4 positions: O 256, C 144 fill the 400 of the cell; the next C overdraws
    EXPECT_EQ(s(sw::NNEXT), 2);
    // running sums 256, 400, 544 ...: from 544 > 500 on the atoms are dummies
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) names.push_back(vero.atoms.atoms[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"O1    ", "C1    ", "Q2    ", "Q3    "}));
    EXPECT_EQ(vero.atoms.atoms[2].iz, 1);
    EXPECT_EQ(s(sw::NATOM), 7);  // integrated heights of at least 100 from cycle 3 on
    // IB100 = 50 for each of the 7 atoms: S = 0.25, shift 0.5
    EXPECT_EQ(std::count(modes.begin(), modes.end(), four::EXPEAK_B_SHIFT), 7);
    EXPECT_DOUBLE_EQ(vero.atoms.atoms[0].word(korx::atw::B), -0.5);
    EXPECT_DOUBLE_EQ(vero.atoms.atoms[7].word(korx::atw::B), 0.0);
    const auto lis2 = job.lines("monos.lis2");
    EXPECT_TRUE(contains(lis2, " $TE AVERAGE B SHIFT IS:  0.500 reset !"));
    EXPECT_TRUE(contains(lis2, " $TEMPPP last line QUOBF"));
    EXPECT_EQ(job.lines("monos.conda")[2], "OPTION 3 VERO 0 NRECY  78 NATL=    2");
}

// The closing lines of a VERO run: the finished cycle, and at the end of the loop the
// completion and where the atoms went (the earlier cycles' sets only from cycle 2 on).
struct ClosingCase {
    const char* what;
    int nrecy, cycle, stage;  // after the peak search
    int norecy;               // NORECY card
    const char* cycle_line;   // "" none
    bool completed, appended;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << korx::testing::case_name(c.what); }

struct ClosingLines : Interpretation, ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingLines, CycleFinishedAndRecyclingCompleted) {
    const ClosingCase& c = GetParam();
    vero.searda(sw::NRECY) = c.nrecy;
    vero.searda(sw::CYCLE) = c.cycle;
    vero.searda(sw::STAGE) = c.stage;
    job.ctx.systa(korx::NORECY) = c.norecy;
    four::interpret(job.ctx, vero, sv);
    const auto lis1 = job.lines("monos.lis1");
    const auto lis2 = job.lines("monos.lis2");
    const auto terminal = job.platform.output;
    const bool cycle_line = *c.cycle_line != '\0';
    for (const auto* listing : {&lis1, &lis2}) {
        EXPECT_EQ(contains(*listing, " is finished"), cycle_line);
        if (cycle_line) {
            EXPECT_TRUE(contains(*listing, c.cycle_line));
        }
        EXPECT_EQ(contains(*listing, " Fourier recycling procedure completed"), c.completed);
        EXPECT_EQ(contains(*listing, " ATOMS from the each cycle are appended to the ATOLD file."), c.appended);
        EXPECT_EQ(contains(*listing, " Final atomic parameters written to the ATOMS file,"), c.completed);
        EXPECT_EQ(contains(*listing, " and appended also to the ATOLD (= back-up) file."), c.completed);
    }
    // Only the last two lines reach the terminal.
    EXPECT_FALSE(contains(terminal, " Fourier recycling procedure completed"));
    EXPECT_FALSE(contains(terminal, "is finished"));
    EXPECT_EQ(contains(terminal, " Final atomic parameters written to the ATOMS file,"), c.completed);
    EXPECT_EQ(contains(terminal, " and appended also to the ATOLD (= back-up) file."), c.completed);
}

INSTANTIATE_TEST_SUITE_P(
    Interpretation, ClosingLines,
    ::testing::Values(ClosingCase{"single map, no recycling", 0, 0, 0, 1, "", false, false},
                      ClosingCase{"first cycle, loop goes on", 0, 0, 0, 0, " Cycle 1 is finished", false, false},
                      ClosingCase{"NORECY in cycle 1", 11, 1, 1, 1, " Cycle 1 is finished", true, false},
                      ClosingCase{"cycle 13 ends the loop", 134, 13, 4, 0, " Cycle13 is finished", true, true}));

// Without a bond the peaks are no structure: they go to ATOMS as carbon atoms and the
// run stops.
TEST_F(Interpretation, NoBondsWritesThePeaksAsCarbonAndStops) {
    sv.clstrs = [](korx::Context&, four::Vero& v, int) {
        v.searda(sw::NBOND) = 0;
        return four::ClusterInfo{};
    };
    try {
        four::interpret(job.ctx, vero, sv);
        ADD_FAILURE() << "no stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, "Savety stop: peaks output to ATOMS file.");
        EXPECT_EQ(e.routine, "SEARCH");
    }
    const auto atoms = job.lines("monos.atoms");
    ASSERT_EQ(atoms.size(), 2U + 8U + 1U);  // header, remark, the 8 atoms of the output list, END
    EXPECT_TRUE(atoms[0].ends_with("SC=   2.0000000")) << atoms[0];
    EXPECT_EQ(atoms[1], "REMARK  Uninterpreted peaks, denoted C-atoms");
    EXPECT_EQ(atoms[2], "ATOM   C  1   0.05000 0.10000 0.30000");
    EXPECT_TRUE(contains(job.platform.output, " Warning: No atoms interpretation; No recycling: check file!"));
}

// A stop inside the matching leaves the old plan: the next cycle is planned only
// after the peaks have been interpreted.
TEST_F(Interpretation, StopInTheMatchingLeavesThePlanAlone) {
    write_lines("qzsyst", {"VERO", "KLOB", "STOP"});
    sv.quobfm = [](korx::Context& ctx, four::Vero&, four::Quobf&, double&, const four::ExpeakCall&) {
        korx::kerror(ctx, "stop in the matching", 0, "QUOBF");
    };
    double zscal = 0.0;
    EXPECT_THROW(four::quobf(job.ctx, vero, zscal, sv), korx::ErrorStop);
    EXPECT_EQ(job.lines("qzsyst"), (std::vector<std::string>{"VERO", "KLOB", "STOP"}));
    EXPECT_FALSE(std::filesystem::exists("monos.conda"));
}

}  // namespace
