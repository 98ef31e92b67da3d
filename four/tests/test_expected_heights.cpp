// Expected peak heights: the tables read from the WRPEAK/TYPE entries of the job log,
// the mean ratio of observed to expected height, lightening and upgrading of elements,
// the B correction from the peak height, and the logs that switch the check off.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "four/expected_heights.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"
#include "korx/atoms.hpp"
#include "korx/format.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;
using korx::testing::write_lines;
using Row = std::array<double, 5>;

const Row B_VALUES{2.0, 2.5, 3.0, 3.5, 4.0};
const Row BR_ROW{40.0, 36.0, 32.0, 29.0, 26.0};
const Row S_ROW{18.0, 17.0, 16.0, 15.0, 14.0};
const Row C_ROW{9.0, 8.0, 7.0, 6.2, 5.5};

std::string entry(const std::string& text) { return "QZMAIN  1261217 " + text; }

std::string wrpeak_line(const Row& b) {
    return entry(korx::fmt::line("('WRPEAK  B',2X,5F7.3)", {b[0], b[1], b[2], b[3], b[4]}));
}

// A TYPE entry as the main calculation program writes it.
std::string type_line(int t, const std::string& symbol, const Row& h) {
    return entry(korx::fmt::line("('TYPE',I3,1X,A2,1X,5F7.2)", {long{t}, symbol, h[0], h[1], h[2], h[3], h[4]}));
}

void write_log(const std::vector<std::string>& entries) {
    std::vector<std::string> log{"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY"};
    log.insert(log.end(), entries.begin(), entries.end());
    log.emplace_back(entry("SCALE    1.00000 BP    2.000 BR    3.400"));
    log.emplace_back("END");
    log.emplace_back("END");
    write_lines("monos.qzlog", log);
}

// Height word whose fraction gives the observed height FKK = INT(f^2 / 4000).
double height_word(int f) { return 7.0 + f / 10000.0; }

void set_state(four::Vero& vero, int cycle, int stage, double psq) {
    vero.searda(sw::NRECY) = 10 * cycle + stage;
    vero.searda(sw::CYCLE) = cycle;
    vero.searda(sw::STAGE) = stage;
    vero.searda.real(sw::PSQ) = psq;
}

korx::Atom atom(const std::string& name, int iz, int type, double b, int f, double occ = 1.0) {
    korx::Atom a;
    a.name = (name + "      ").substr(0, 6);
    a.iz = iz;
    a.word(korx::atw::OCC) = occ;
    a.word(korx::atw::B) = b;
    a.word(four::aiw::HEIGHT) = height_word(f);
    a.word(four::aiw::TYPE) = type;
    return a;
}

TEST(ObservedHeight, FractionOfTheHeightWordSquaredOver4000) {
    // (word, FKK): f = 10000 x fraction, INT(f^2 / 4000)
    const std::vector<std::pair<double, int>> cases{{1.4, 4000}, {0.204, 1040}, {-12.345, 2975}, {3.0, 0}, {0.09, 202}};
    for (const auto& [w, fkk] : cases) EXPECT_EQ(four::observed_height(w), fkk) << w;
}

// Bromine and carbon, 12 and 48 per cell; 21 peaks wanted, so the first 19 count.
TEST(ExpectedHeights, SetUpReadsTheLogAndGivesTheMeanRatio) {
    Job job;
    write_log({wrpeak_line(B_VALUES), type_line(1, "BR", BR_ROW), type_line(2, "C", C_ROW)});
    four::Vero vero;
    four::testing::set_types(vero.crys, {{"BR", 12.0}, {"C", 48.0}});
    set_state(vero, 1, 1, 0.9);
    vero.searda(sw::PEAKS) = 21;
    vero.searda(sw::NKEEP) = 5;
    for (int j = 0; j < 10; ++j) vero.peaks.push_back({0, 0, 0, 1.4});  // FKK 4000
    for (int j = 0; j < 8; ++j) vero.peaks.push_back({0, 0, 0, 0.2});   // FKK 1000
    vero.peaks.push_back({0, 0, 0, 0.09});                              // FKK 202: too weak
    for (int j = 0; j < 2; ++j) vero.peaks.push_back({0, 0, 0, 0.5});   // beyond 95%
    four::ExpectedHeights eh;
    const int ires = eh.run(job.ctx, vero, four::EXPEAK_RATIO, 0, 0);

    // Expected mean (32 x 12 + 7 x 48) / 60 = 12; heavy types 32 (12 bromine atoms);
    // observed mean (10 x 40 + 8 x 10) / 18 = 26.667.
    EXPECT_TRUE(eh.active());
    EXPECT_NEAR(eh.qppqq(), 26.6666667 / 12.0, 1e-6);
    EXPECT_EQ(ires, 833);  // 1000 x 26.667 / 32
    EXPECT_DOUBLE_EQ(eh.br(), 3.4);
    // First cycle, PSQ 0.9, NKEEP 5 >= 21 / 5: 0.6 x QPPQQ; bromine 0.9, carbon (last) 0.7.
    EXPECT_NEAR(eh.xppxx(), 0.6 * eh.qppqq(), 1e-9);
    EXPECT_NEAR(eh.expp2(1), 0.9 * 0.6 * eh.qppqq(), 1e-9);
    EXPECT_NEAR(eh.expp2(2), 0.7 * 0.6 * eh.qppqq(), 1e-9);
    const auto lis2 = job.lines("monos.lis2");
    EXPECT_TRUE(contains(lis2, " Type 1   BR   40.00  36.00  32.00  29.00  26.00"));
    EXPECT_TRUE(contains(lis2, " $TEMP Aver.[PH/EXPH=XPPF] = QPPQQ = 2.222"));
}

TEST(ExpectedHeights, ExpectedHeightIsInterpolatedOverTheFiveBValues) {
    Job job;
    write_log({wrpeak_line(B_VALUES), type_line(1, "BR", BR_ROW), type_line(2, "C", C_ROW)});
    four::Vero vero;
    four::testing::set_types(vero.crys, {{"BR", 12.0}, {"C", 48.0}});
    four::ExpectedHeights eh;
    eh.run(job.ctx, vero, four::EXPEAK_RATIO, 0, 0);
    // (type, B, expected): below the first and above the last B the end values.
    const std::vector<std::tuple<int, double, double>> cases{
        {1, 2.0, 40.0}, {1, 1.0, 40.0}, {1, 5.0, 26.0}, {1, 2.75, 34.0}, {1, 3.2, 30.8}, {2, 3.75, 5.85}};
    for (const auto& [t, b, h] : cases) EXPECT_NEAR(eh.expected(t, b), h, 1e-9) << t << " " << b;
}

// A log that cannot be used switches the check off for the run: no element changes.
TEST(ExpectedHeights, UnusableLogSwitchesTheCheckOff) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;  // empty: no log at all
        const char* message;
    };
    const std::vector<Case> cases{
        {"no log", {}, " Peakheights not found on QZLOG file: rerun DODEVO !"},
        {"no WRPEAK entry", {entry("RUN   3 NREF 100")}, " EXPEAK: QZLOG file incomplete! Rerun DODEVO"},
        {"TYPE line missing", {wrpeak_line(B_VALUES), type_line(1, "BR", BR_ROW), entry("NREF   100")},
         " EXPEAK: QZLOG file incomplete! Rerun DODEVO"},
        {"log ends after WRPEAK", {wrpeak_line(B_VALUES)}, " EXPEAK: QZLOG file incomplete! Rerun DODEVO"},
        {"other symbol", {wrpeak_line(B_VALUES), type_line(1, "BR", BR_ROW), type_line(2, "N", C_ROW)},
         " EXPEAK: Atom types are inconsistent! Rerun DODEVO ?"},
        {"other order", {wrpeak_line(B_VALUES), type_line(2, "BR", BR_ROW), type_line(1, "C", C_ROW)},
         " EXPEAK: Atom types are inconsistent! Rerun DODEVO ?"},
    };
    for (const Case& c : cases) {
        Job job;
        if (!c.entries.empty()) write_log(c.entries);
        four::Vero vero;
        four::testing::set_types(vero.crys, {{"BR", 12.0}, {"C", 48.0}});
        set_state(vero, 1, 1, 0.9);
        vero.atoms.atoms.push_back(atom("BR1", 35, 1, 3.0, 1000));
        four::ExpectedHeights eh;
        EXPECT_EQ(eh.run(job.ctx, vero, four::EXPEAK_RATIO, 0, 0), 0) << c.what;
        EXPECT_FALSE(eh.active()) << c.what;
        EXPECT_EQ(eh.run(job.ctx, vero, four::EXPEAK_INPUT_ATOM, 1, 1), 0) << c.what;
        EXPECT_EQ(eh.run(job.ctx, vero, four::EXPEAK_B_SHIFT, 1, 0), 0) << c.what;
        EXPECT_EQ(vero.atoms.atoms[0].name, "BR1   ") << c.what;
        EXPECT_DOUBLE_EQ(vero.atoms.atoms[0].word(korx::atw::B), 3.0) << c.what;
        const auto lis1 = job.lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, c.message)) << c.what;
        EXPECT_TRUE(contains(lis1, " Expected peakheights will not be looked at!")) << c.what;
    }
}

// Bromine, sulfur and carbon (2, 2, 16 per cell) and one peak of FKK 1040, so that the
// observed heights are on the expected scale (QPPQQ 1).
class Heights : public ::testing::Test {
protected:
    void set_up(int cycle, int stage, const Row& br_row = BR_ROW) {
        write_log({wrpeak_line(B_VALUES), type_line(1, "BR", br_row), type_line(2, "S", S_ROW),
                   type_line(3, "C", C_ROW)});
        four::testing::set_types(vero.crys, {{"BR", 2.0}, {"S", 2.0}, {"C", 16.0}});
        set_state(vero, cycle, stage, 0.9);
        vero.searda(sw::PEAKS) = 2;
        vero.peaks.push_back({0, 0, 0, 0.204});
        eh.run(job.ctx, vero, four::EXPEAK_RATIO, 0, 0);
        ASSERT_NEAR(eh.qppqq(), 1.0, 1e-9);
    }
    Job job;
    four::Vero vero;
    four::ExpectedHeights eh;
};

// The fraction of the mean ratio a peak must reach, by cycle, stage, PSQ, kept input
// atoms and map type (QPPQQ 1, 10 peaks wanted).
TEST(ExpectedHeights, RequiredFractionFollowsTheRecyclingState) {
    struct Case {
        const char* what;
        int cycle, stage, nrecy;
        double psq;
        int nkeep, imap;
        double xppxx;
    };
    const std::vector<Case> cases{
        {"first cycle", 1, 1, 11, 0.9, 5, 3, 0.6},
        {"first cycle, few kept atoms", 1, 1, 11, 0.9, 1, 3, 0.4},
        {"first cycle, PSQ 0.25", 1, 1, 11, 0.25, 5, 3, 0.5},
        {"first cycle, PSQ 0.1: PSQ < 0.5 overrides", 1, 1, 11, 0.1, 5, 3, 0.5},
        {"no recycling", 0, 0, 0, 0.9, 5, 3, 0.6},
        {"later cycle", 6, 5, 65, 0.9, 5, 3, 0.9},
        {"cycle 2", 2, 3, 23, 0.9, 5, 3, 0.6},
        {"cycle 5", 5, 3, 53, 0.9, 5, 3, 0.7},
        {"cycle 5, PSQ 0.4", 5, 3, 53, 0.4, 5, 3, 0.7},
        {"cycle 6, PSQ 0.4", 6, 3, 63, 0.4, 5, 3, 0.5},
        {"stage 8", 6, 8, 68, 0.9, 5, 3, 0.75},
        {"cycle 9", 9, 3, 93, 0.9, 5, 3, 0.75},
        {"map type 1", 6, 5, 65, 0.9, 5, 1, 0.25},
    };
    for (const Case& c : cases) {
        Job job;
        write_log({wrpeak_line(B_VALUES), type_line(1, "BR", BR_ROW), type_line(2, "S", S_ROW),
                   type_line(3, "C", C_ROW)});
        four::Vero vero;
        four::testing::set_types(vero.crys, {{"BR", 2.0}, {"S", 2.0}, {"C", 16.0}});
        vero.searda(sw::NRECY) = c.nrecy;
        vero.searda(sw::CYCLE) = c.cycle;
        vero.searda(sw::STAGE) = c.stage;
        vero.searda.real(sw::PSQ) = c.psq;
        vero.searda(sw::NKEEP) = c.nkeep;
        vero.searda(sw::PEAKS) = 10;
        vero.peaks.assign(10, {0, 0, 0, 0.204});
        job.ctx.systa(fft::IMAP) = c.imap;
        four::ExpectedHeights eh;
        eh.run(job.ctx, vero, four::EXPEAK_RATIO, 0, 0);
        ASSERT_NEAR(eh.qppqq(), 1.0, 1e-9) << c.what;
        EXPECT_NEAR(eh.xppxx(), c.xppxx, 1e-12) << c.what;
        EXPECT_NEAR(eh.expp2(1), 0.9 * c.xppxx, 1e-12) << c.what;   // bromine
        EXPECT_NEAR(eh.expp2(3), 0.7 * c.xppxx, 1e-12) << c.what;   // carbon, the last type
    }
}

// Cycle 8: XPPXX 0.75; bromine and sulfur need 0.9 x 0.75 x 0.9 = 0.6075 of their
// expected height (3200 and 1600 at B 3), carbon is the lightest type allowed.
TEST_F(Heights, LowPeaksAreLightenedStepByStep) {
    struct Case {
        const char* what;
        int mode;
        int f;          // FKK = INT(f^2 / 4000)
        double occ;
        std::vector<std::string> others;  // names before the atom
        int m;          // names compared; -1: the atom's own place
        const char* name;
        int iz;
        int ires;
    };
    const int input = four::EXPEAK_INPUT_ATOM;
    const std::vector<Case> cases{
        {"40%: sulfur fits (0.8)", input, 2263, 1.0, {}, -1, "S12   ", 16, 35},
        {"20%: sulfur too low too", input, 1600, 1.0, {}, -1, "C12   ", 6, 35},
        {"C12 taken: hundreds added", input, 1600, 1.0, {"C12"}, -1, "C312  ", 6, 35},
        {"C12 and C312 taken", input, 1600, 1.0, {"C12", "C312"}, -1, "C412  ", 6, 35},
        {"70%: bromine fits", input, 3347, 1.0, {}, -1, "BR12  ", 35, 0},
        {"half occupancy: 40% is 80%", input, 2263, 0.5, {}, -1, "BR12  ", 35, 0},
        {"no names compared: number of the place", input, 1600, 1.0, {"C9"}, 0, "C2    ", 6, 35},
        {"new atom: number of its place, unique", four::EXPEAK_NEW_ATOM, 1600, 1.0, {"C2"}, 1, "C302  ", 6, 35},
        {"free renaming: no uniqueness", four::EXPEAK_FREE, 1600, 1.0, {"C2"}, 1, "C2    ", 6, 35},
    };
    set_up(8, 5);
    for (const Case& c : cases) {
        vero.atoms.atoms.clear();
        for (const std::string& n : c.others) vero.atoms.atoms.push_back(atom(n, 6, 3, 3.0, 2000));
        vero.atoms.atoms.push_back(atom("BR12", 35, 1, 3.0, c.f, c.occ));
        const int i = vero.atoms.nat();
        vero.searda(sw::NKEPT) = i;
        EXPECT_EQ(eh.run(job.ctx, vero, c.mode, i, c.m < 0 ? i : c.m), c.ires) << c.what;
        const korx::Atom& a = vero.atoms.atoms[i - 1];
        EXPECT_EQ(a.name, c.name) << c.what;
        EXPECT_EQ(a.iz, c.iz) << c.what;
        EXPECT_EQ(a.word(four::aiw::TYPE), c.iz == 35 ? 1 : c.iz == 16 ? 2 : 3) << c.what;
    }
    const auto lis1 = job.lines("monos.lis1");
    EXPECT_TRUE(contains(lis1, " Original input atom    1 = BR12   renamed to S12    LOW PEAK HEIGHT"));
    EXPECT_TRUE(contains(lis1, " Warning: reduced occupancy of atom   1 = BR12    is 0.5000"));
}

// A peak far above its element is given the next heavier one from cycle 3 on; the
// upgrade stands only when the peak is also high enough for the heavier element.
TEST_F(Heights, HighPeaksAreUpgradedFromCycleThree) {
    struct Case {
        const char* what;
        int cycle;
        int imap;
        double b;
        Row br_row;
        const char* name;
        int ires;
    };
    // Sulfur at B 3 expects 1600; FKK 4161 is 2.6 times that, 1.3 times bromine's 3200.
    const Row high_at_4{40.0, 36.0, 32.0, 45.0, 60.0};  // bromine expects 6000 at B 4
    const std::vector<Case> cases{
        {"cycle 3: upgraded", 3, 3, 3.0, BR_ROW, "BR5   ", 16},
        {"cycle 2: no upgrade", 2, 3, 3.0, BR_ROW, "S5    ", 0},
        {"cycle 1: no upgrade", 1, 3, 3.0, BR_ROW, "S5    ", 0},
        {"map type 1: no upgrade", 3, 1, 3.0, BR_ROW, "S5    ", 0},
        {"too low for bromine at its B: undone", 3, 3, 4.0, high_at_4, "S5    ", 0},
    };
    for (const Case& c : cases) {
        Job fresh;
        four::Vero v;
        four::ExpectedHeights e;
        write_log({wrpeak_line(B_VALUES), type_line(1, "BR", c.br_row), type_line(2, "S", S_ROW),
                   type_line(3, "C", C_ROW)});
        four::testing::set_types(v.crys, {{"BR", 2.0}, {"S", 2.0}, {"C", 16.0}});
        set_state(v, c.cycle, 3, 0.9);
        fresh.ctx.systa(fft::IMAP) = c.imap;
        v.searda(sw::PEAKS) = 2;
        v.peaks.push_back({0, 0, 0, 0.204});
        e.run(fresh.ctx, v, four::EXPEAK_RATIO, 0, 0);
        // At B 4 sulfur expects 1400: FKK 3640 is 2.6 times that.
        const int f = c.b == 3.0 ? 4080 : 3816;
        v.atoms.atoms.push_back(atom("S5", 16, 2, c.b, f));
        v.searda(sw::NKEPT) = 1;
        EXPECT_EQ(e.run(fresh.ctx, v, four::EXPEAK_INPUT_ATOM, 1, 1), c.ires) << c.what;
        EXPECT_EQ(v.atoms.atoms[0].name, c.name) << c.what;
        EXPECT_EQ(v.atoms.atoms[0].iz, c.ires == 16 ? 35 : 16) << c.what;
        EXPECT_EQ(v.atoms.atoms[0].word(four::aiw::TYPE), c.ires == 16 ? 1 : 2) << c.what;
    }
}

// B from the peak height: the new B goes a quarter of the way to the B at which the
// expected height matches the peak (limited to 1.8 .. 4.4 by the B values).
TEST_F(Heights, BIsCorrectedFromThePeakHeight) {
    // Bromine: dB/dPH = 0.5 / (29 - 32) / 200 per unit of FKK; expected 3200 at B 3.
    struct Case {
        int f;
        double b_new;
        int ires;
    };
    const std::vector<Case> cases{
        {2263, 3.35, 35},   // FKK 1280: B 4.6, limited to 4.4
        {3837, 2.9, -10},   // FKK 3680: B 2.6
        {3578, 3.0, 0},     // FKK 3200: as expected
    };
    set_up(8, 7);
    for (const Case& c : cases) {
        vero.atoms.atoms.assign(1, atom("BR1", 35, 1, 3.0, c.f));
        EXPECT_EQ(eh.run(job.ctx, vero, four::EXPEAK_B_SHIFT, 1, 0), c.ires) << c.f;
        EXPECT_NEAR(vero.atoms.atoms[0].word(korx::atw::B), c.b_new, 1e-4) << c.f;
        EXPECT_EQ(vero.atoms.atoms[0].name, "BR1   ");
    }
}

// The service the interpretation calls keeps the tables of its set-up for later calls.
TEST_F(Heights, ServiceKeepsItsTablesBetweenCalls) {
    set_up(8, 7);
    vero.atoms.atoms.assign(1, atom("BR1", 35, 1, 3.0, 2263));
    const auto expeak = four::expeak_service();
    EXPECT_EQ(expeak(job.ctx, vero, four::EXPEAK_B_SHIFT, 1, 0), 0);  // not set up yet
    EXPECT_EQ(expeak(job.ctx, vero, four::EXPEAK_RATIO, 0, 0), 0);
    EXPECT_EQ(expeak(job.ctx, vero, four::EXPEAK_B_SHIFT, 1, 0), 35);
    EXPECT_EQ(four::expeak_service()(job.ctx, vero, four::EXPEAK_B_SHIFT, 1, 0), 0);  // a new one is not
}

TEST_F(Heights, StatisticsAverageThePeaksPerElement) {
    set_up(8, 5);
    // Two sulfur peaks at their expected height (1600) as new peaks, one bromine
    // lightened to sulfur among the input atoms.
    vero.atoms.atoms = {atom("S1", 16, 2, 3.0, 2530), atom("S2", 16, 2, 3.0, 2530), atom("BR3", 35, 1, 3.0, 2263)};
    for (int i = 1; i <= 2; ++i) eh.run(job.ctx, vero, four::EXPEAK_NEW_ATOM, i, i - 1);
    eh.run(job.ctx, vero, four::EXPEAK_INPUT_ATOM, 3, 0);
    eh.run(job.ctx, vero, four::EXPEAK_STATISTICS, 0, 0);
    const auto lis2 = job.lines("monos.lis2");
    EXPECT_TRUE(contains(lis2, " For atom types:    BR    S     C     all"));
    EXPECT_TRUE(contains(lis2, " nr.atoms: INPUT     0.    1.    0.    1."));
    EXPECT_TRUE(contains(lis2, "     + new PEAKS     0.    2.    0.    2."));
    EXPECT_TRUE(contains(lis2, "           PEAKS     0. 1600.    0. 1600."));
    EXPECT_TRUE(contains(lis2, " reduced Z INPUT     1.    0.    0.    1."));
}

}  // namespace
