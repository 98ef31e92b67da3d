// Matching of input atoms with the peaks of a P 21/c map (mates found through
// symmetry images and cell translations, damped shifts, satellites of a heavy atom,
// primary and secondary input atoms by cycle), element assignment of the new peaks
// by height, and the atom-name routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "four/atom_matching.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"
#include "korx/runctl.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;

TEST(AtomNames, Atn4cnBuildsUniqueNames) {
    struct Case {
        const char* symbol;
        int n;
        std::vector<std::string> names;
        const char* expected;
    };
    const Case cases[] = {
        {"C ", 12, {}, "C12   "},
        {"Cl", 5, {}, "Cl5   "},
        {"C ", 12345, {}, "C12345"},
        {"Br", 12345, {}, "Br1234"},
        {"C ", 5, {"C5    "}, "C305  "},
        {"C ", 5, {"C5    ", "C305  ", "C405  "}, "C505  "},
        {"C ", 150, {"C150  "}, "C350  "},
        {"C ", 250, {"C250  "}, "C350  "},
    };
    for (const Case& c : cases) EXPECT_EQ(four::atn4cn(c.symbol, c.n, c.names), c.expected) << c.symbol << c.n;
}

TEST(AtomNames, Atn2cnSplitsSymbolAndNumber) {
    struct Case {
        const char* name;
        const char* symbol;
        int number;
    };
    const Case cases[] = {
        {"C12   ", "C ", 12}, {"CL5   ", "CL", 5},   {"C     ", "C ", 0},  {"Q     ", "Q ", 0},
        {"C12A  ", "C ", -12}, {"CA    ", "CA", 0}, {"C'    ", "C'", 0}, {"CLA   ", "CL", -999},
    };
    for (const Case& c : cases) {
        const four::SplitName s = four::atn2cn(c.name);
        EXPECT_EQ(s.symbol, c.symbol) << c.name;
        EXPECT_EQ(s.number, c.number) << c.name;
    }
}

TEST(AtomNames, Atn24xKeepsAFreeNameAndRebuildsATakenOne) {
    const std::vector<std::string> names{"C1    ", "S12   ", "S312  "};
    EXPECT_EQ(four::atn24x("C2", names), "C2    ");
    EXPECT_EQ(four::atn24x("S12", names), "S412  ");
    EXPECT_EQ(four::atn24x("C1", names), "C301  ");
}

// Shift of an atom towards its mate d Angstrom away: d / WAV.
TEST(AtomMatching, DampedStepTowardsTheMate) {
    struct Case {
        double d;
        int j, nat;
        double shift;
    };
    const Case cases[] = {
        {0.03, 1, 5, 0.015},         // halfway
        {0.07, 1, 5, 0.049},         // d^2 / 0.1
        {0.15, 1, 5, 0.15},          // onto the peak
        {0.40, 8, 5, 0.2},           // an early peak: 0.2 Angstrom
        {0.40, 40, 5, 0.08},         // a late peak: at least 0.08 Angstrom
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.d / four::mate_divisor(c.d, c.j, c.nat), c.shift, 1e-9) << c.d << " " << c.j;
    }
}

// P 21/c, a = 10, b = 12, c = 8 Angstrom, beta = 100 degrees; cell contents per cell.
korx::Crystal p21c(const std::vector<std::pair<std::string, double>>& types) {
    korx::Crystal crys =
        korx::testing::make_crystal({10.0, 12.0, 8.0, 90.0, 100.0, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
    four::testing::set_types(crys, types);
    return crys;
}

korx::Atom atom(const std::string& name, int iz, korx::Vec3 x, double b = 3.0) {
    korx::Atom a;
    a.name = (name + "      ").substr(0, 6);
    a.iz = iz;
    a.set_position(x);
    a.word(korx::atw::OCC) = 1.0;
    a.word(korx::atw::B) = b;
    a.word(korx::atw::MARK) = korx::ISO_MARK;
    return a;
}

// Heights: h^2 x ZSCAL is the integrated height; ZSCAL = 3500 / 30^2 makes the bromine
// peak 3500 and a peak of 12.4 about 600 (a carbon atom).
constexpr double ZSCAL0 = 3500.0 / 900.0;

int no_change(korx::Context&, four::Vero&, int, int, int) { return 0; }

struct Matched {
    four::Vero vero;
    four::Quobf q;
    double zscal = ZSCAL0;
};

void run(Job& job, Matched& m) { four::quobfm(job.ctx, m.vero, m.q, m.zscal, no_change); }

std::vector<std::string> names(const four::Vero& v, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.emplace_back(korx::rtrim(v.atoms.atoms.at(i - 1).name));
    return out;
}

// Input: Br1 and C1 with mates among the symmetry images of peaks, C9 without a mate
// (all three primary), C2 a secondary atom (tentative in the previous cycle) whose mate
// lies on it. The peak of Br1 is its 21 image moved by one cell along a; that of C1
// its inverse moved by a whole cell along each axis.
Matched heavy_atom_case(int cycle) {
    Matched m;
    m.vero.crys = p21c({{"C", 20.0}, {"Br", 4.0}});
    m.vero.atoms.atoms = {atom("Br1", 35, {0.10, 0.20, 0.30}), atom("C1", 6, {0.30, 0.25, 0.10}),
                          atom("C9", 6, {0.60, 0.40, 0.70}), atom("C2", 6, {0.40, 0.90, 0.50}, 4.0)};
    m.vero.peaks = {
        {0.903, 0.70, 0.20, 30.0},          // Br1: -x,y+1/2,-z+1/2 and +a, 0.03 Angstrom away
        {0.70, 0.75, 0.88125, 12.4},        // C1: inverse + (1,1,1), 0.15 Angstrom along c
        {0.40, 0.90, 0.50, 12.35},          // C2 itself
        {0.45, 0.05, 0.62, 12.3},           // new
        {0.22, 0.58, 0.44, 12.2},           // new
        {0.10, 0.20 + 1.0 / 12.0, 0.30, 12.0},  // 1 Angstrom from Br1, 40% of its height
        {0.80, 0.10, 0.05, 1.0},            // too weak: ends the list
    };
    four::Searda& s = m.vero.searda;
    s(sw::PROJEC) = 4;
    s(sw::NKEEP) = 3;
    s(sw::NKEPT) = 3;
    s(sw::PEAKS) = 7;
    s(sw::NFIND) = 20;
    s(sw::CYCLE) = cycle;
    s(sw::STAGE) = cycle;
    m.q.ntypez = 2;
    m.q.rcelty = {2.0, 0.01};  // satellite skip distances of Br and C
    return m;
}

TEST(AtomMatching, MatesThroughSymmetryImagesSatellitesAndNewAtoms) {
    struct Case {
        int cycle;
        int kept;                          // searda 15 after renumbering
        std::vector<std::string> atoms;    // names of the interpreted list
        bool c9_rejected;
    };
    const Case cases[] = {
        {1, 3, {"Br1", "C1", "C9", "C4", "C5", "C6"}, false},
        {2, 2, {"Br1", "C1", "C3", "C4", "C5"}, true},
    };
    for (const Case& c : cases) {
        Job job;
        Matched m = heavy_atom_case(c.cycle);
        run(job, m);
        const four::Vero& v = m.vero;
        EXPECT_EQ(v.searda(sw::NKEPT), c.kept) << c.cycle;
        EXPECT_EQ(v.searda(sw::NATOM), static_cast<int>(c.atoms.size())) << c.cycle;
        EXPECT_EQ(names(v, 1, v.searda(sw::NATOM)), c.atoms) << c.cycle;
        // Br1 moved halfway to its mate (0.0015 in x), C1 onto its mate.
        const korx::Atom& br = v.atoms.atoms[0];
        EXPECT_NEAR(br.word(1), 0.0985, 1e-9);
        EXPECT_NEAR(br.word(2), 0.20, 1e-9);
        EXPECT_NEAR(br.word(3), 0.30, 1e-9);
        EXPECT_NEAR(v.atoms.atoms[1].word(3), 0.11875, 1e-9);
        EXPECT_DOUBLE_EQ(br.word(four::aiw::HEIGHT), 30.0);
        EXPECT_EQ(br.word(four::aiw::TYPE), 1.0);
        EXPECT_EQ(v.atoms.atoms[1].word(four::aiw::TYPE), 2.0);
        // Mates used, the satellite deleted, the weak peak left alone.
        EXPECT_LT(v.peaks[0][3], 0.0);
        EXPECT_LT(v.peaks[1][3], 0.0);
        EXPECT_LT(v.peaks[5][3], 0.0);
        EXPECT_GT(v.peaks[6][3], 0.0);
        // The scale from the mates of Br1, C1 and C2: 100 (35 + 6 + 6) / sum h^2.
        EXPECT_NEAR(m.zscal, 4700.0 / (900.0 + 12.4 * 12.4 + 12.35 * 12.35), 1e-9);
        // The first new atom is C2's peak again, with C2's B.
        const korx::Atom& first_new = v.atoms.atoms[c.kept];
        EXPECT_DOUBLE_EQ(first_new.word(korx::atw::B), 4.0);
        EXPECT_NEAR(first_new.word(four::aiw::INTEGR), 12.35 * 12.35 * m.zscal, 1e-6);
        EXPECT_EQ(first_new.iz, 6);
        EXPECT_EQ(m.q.irecy[1], 1) << "one strong satellite";
        EXPECT_EQ(m.q.irecy[2], 1) << "one atom without mate";
        EXPECT_EQ(m.q.irecyd, 1) << "C1 moved 0.15 Angstrom";
        const auto lis1 = job.lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, " WARNING: strong peak  6  close to heavy atom (nr  1 = Br1   )  deleted"));
        EXPECT_TRUE(contains(lis1, " Nr of input atoms rejected because no mate was found:   1"));
        EXPECT_EQ(contains(lis1, "    0 C9      WARNING: no mate found for input atom   3"), c.c9_rejected);
        const auto lis2 = job.lines("monos.lis2");
        EXPECT_TRUE(contains(lis2, "    2 C1       2   599.   0.30000  0.25000  0.11875 0.15 0.15"));
        EXPECT_TRUE(contains(lis2, "    6    560.  0.1000  0.2833  0.3000  close to Br1       1   Dist= 1.00"));
    }
}

// Without input heavy atoms beyond Br: the strongest free peak takes the heaviest
// element still to place; once only hydrogen is left, three strong peaks keep the
// symbol of the lightest other element.
TEST(AtomMatching, ElementsByPeakHeightHeaviestFirst) {
    Job job;
    Matched m;
    m.vero.crys = p21c({{"C", 8.0}, {"H", 8.0}, {"S", 4.0}, {"Br", 4.0}});
    m.vero.atoms.atoms = {atom("Br1", 35, {0.10, 0.20, 0.30})};
    m.vero.peaks = {
        {0.10, 0.20, 0.30, 30.0}, {0.30, 0.10, 0.20, 20.3}, {0.45, 0.05, 0.62, 12.4}, {0.22, 0.58, 0.44, 12.3},
        {0.62, 0.33, 0.12, 8.0},  {0.71, 0.47, 0.83, 8.0},  {0.35, 0.64, 0.91, 8.0},  {0.83, 0.29, 0.57, 8.0},
        {0.14, 0.42, 0.76, 5.0},  {0.57, 0.86, 0.23, 3.0},
    };
    four::Searda& s = m.vero.searda;
    s(sw::PROJEC) = 1;
    s(sw::NKEEP) = 1;
    s(sw::NKEPT) = 1;
    s(sw::PEAKS) = 10;
    s(sw::NFIND) = 10;
    s(sw::CYCLE) = 1;
    m.q.ntypez = 4;
    m.q.rcelty = {1.0, 1.5, 0.01, 0.01};
    run(job, m);
    const four::Vero& v = m.vero;
    ASSERT_EQ(v.searda(sw::NATOM), 9);
    EXPECT_EQ(names(v, 2, 9), (std::vector<std::string>{"S2", "C3", "C4", "C5", "C6", "C7", "H8", "H9"}));
    const int expected_z[] = {35, 16, 6, 6, 1, 1, 1, 1, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v.atoms.atoms[i].iz, expected_z[i]) << i + 1;
    EXPECT_EQ(m.q.natnoh, 4);  // Br1, S2, C3, C4
    EXPECT_DOUBLE_EQ(v.atoms.atoms[1].word(four::aiw::NEQUIV), 4.0);
}

TEST(AtomMatching, InputAtomOfAnElementOutsideTheCellContentsStops) {
    Job job;
    Matched m = heavy_atom_case(1);
    m.vero.atoms.atoms[2] = atom("N9", 7, {0.60, 0.40, 0.70});
    try {
        run(job, m);
        FAIL() << "no error stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.code, 310);
        EXPECT_EQ(e.routine, "QUOBF");
    }
}

// The skip distance of a heavy atom is that of the element it was typed with: Br1 made
// Cl1 by the expected-peak check at its mate still deletes the peak 1 Angstrom away
// (Br 2.0 Angstrom, Cl 0.5 Angstrom).
TEST(AtomMatching, SatelliteSkipDistanceOfTheTypedElement) {
    Job job;
    Matched m = heavy_atom_case(1);
    four::testing::set_types(m.vero.crys, {{"C", 20.0}, {"Br", 4.0}, {"Cl", 4.0}});
    m.q.rcelty = {2.0, 0.5, 0.01};
    const auto to_chlorine = [](korx::Context&, four::Vero& v, int mode, int i, int) {
        if (mode != four::EXPEAK_INPUT_ATOM || i != 1) return 0;
        korx::Atom& a = v.atoms.atoms[0];
        a.iz = 17;
        a.name = "CL1   ";
        a.word(four::aiw::TYPE) = 2.0;
        return 35;
    };
    four::quobfm(job.ctx, m.vero, m.q, m.zscal, to_chlorine);
    EXPECT_LT(m.vero.peaks[5][3], 0.0);
    EXPECT_TRUE(contains(job.lines("monos.lis1"), "close to heavy atom (nr  1 = CL1   )  deleted"));
}

// Internal checks: an input atom whose type index was lost before the low-peak test of
// cycle 2, and a new atom with no type of the cell contents to take its element from.
TEST(AtomMatching, InternalChecksStopTheRun) {
    struct Case {
        const char* message;
        int code;
    };
    for (const Case& c : {Case{"Kanniet", 410}, Case{"kanniet", 545}}) {
        Job job;
        Matched m = heavy_atom_case(2);
        four::ExpeakCall expeak = no_change;
        if (c.code == 410) {
            expeak = [](korx::Context&, four::Vero& v, int mode, int i, int) {
                if (mode == four::EXPEAK_INPUT_ATOM) v.atoms.atoms.at(i - 1).word(four::aiw::TYPE) = 0.0;
                return 0;
            };
        } else {
            four::testing::set_types(m.vero.crys, {});
            m.vero.atoms.atoms.clear();
            m.vero.searda(sw::PROJEC) = 0;
            m.vero.searda(sw::NKEEP) = 0;
        }
        try {
            four::quobfm(job.ctx, m.vero, m.q, m.zscal, expeak);
            ADD_FAILURE() << "no error stop " << c.code;
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text, c.message);
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.routine, "QUOBF");
        }
    }
}

}  // namespace

namespace {

// A free peak 1 Angstrom from Br1 (inside its skip distance 2.0) by its share of the
// height word of Br1's mate (30.0).
TEST(AtomMatching, SatellitesOfAHeavyAtomByHeight) {
    struct Case {
        double height;
        bool deleted;
        const char* warning;  // "" none
    };
    const Case cases[] = {
        {6.0, true, ""},
        {12.0, true, "  deleted"},
        {18.0, false, "  retained"},
    };
    for (const Case& c : cases) {
        Job job;
        Matched m = heavy_atom_case(1);
        m.vero.peaks[5][3] = c.height;
        std::sort(m.vero.peaks.begin(), m.vero.peaks.end(),
                  [](const fft::PeakRecord& l, const fft::PeakRecord& r) { return l[3] > r[3]; });
        run(job, m);
        const auto sat = std::find_if(m.vero.peaks.begin(), m.vero.peaks.end(),
                                      [](const fft::PeakRecord& p) { return std::abs(p[1] - (0.20 + 1.0 / 12.0)) < 1e-9; });
        ASSERT_NE(sat, m.vero.peaks.end());
        EXPECT_EQ((*sat)[3] < 0.0, c.deleted) << c.height;
        const auto lis1 = job.lines("monos.lis1");
        EXPECT_EQ(contains(lis1, " WARNING: strong peak"), *c.warning != '\0') << c.height;
        if (*c.warning != '\0') {
            EXPECT_TRUE(contains(lis1, c.warning)) << c.height;
        }
        EXPECT_EQ(m.q.irecy[1], *c.warning != '\0' ? 1 : 0) << c.height;
    }
}

// Cycle 2: a primary atom whose mate is far below the level of its element is rejected;
// its peak stays used, the others are renumbered.
TEST(AtomMatching, LowPeakRejectedFromTheSecondCycle) {
    Job job;
    Matched m;
    m.vero.crys = p21c({{"C", 20.0}});
    m.vero.atoms.atoms = {atom("C1", 6, {0.10, 0.10, 0.10}), atom("C2", 6, {0.30, 0.10, 0.10}),
                          atom("C3", 6, {0.10, 0.30, 0.10}), atom("C4", 6, {0.30, 0.30, 0.30})};
    const double h600 = std::sqrt(600.0 / ZSCAL0);
    const double h100 = std::sqrt(100.0 / ZSCAL0);
    m.vero.peaks = {{0.10, 0.10, 0.10, h600}, {0.30, 0.10, 0.10, h600}, {0.10, 0.30, 0.10, h600},
                    {0.30, 0.30, 0.30, h100}, {0.60, 0.60, 0.10, 1.0}};
    four::Searda& s = m.vero.searda;
    s(sw::PROJEC) = 4;
    s(sw::NKEEP) = 4;
    s(sw::NKEPT) = 4;
    s(sw::PEAKS) = 5;
    s(sw::NFIND) = 10;
    s(sw::CYCLE) = 2;
    m.q.ntypez = 1;
    m.q.rcelty = {0.01};
    run(job, m);
    EXPECT_EQ(s(sw::NKEPT), 3);
    EXPECT_EQ(s(sw::NATOM), 3);  // the weak peak of C4 makes no new atom
    EXPECT_LT(m.vero.peaks[3][3], 0.0);
    EXPECT_EQ(m.q.irecy[3], 1);
    const auto lis1 = job.lines("monos.lis1");
    EXPECT_TRUE(contains(lis1, "    0 C4       -1. : peak height is too low for input atom  4"));
    EXPECT_TRUE(contains(lis1, " Nr of original input atoms rejected: too low Peakheight:  1"));
    EXPECT_TRUE(contains(lis1, " Because  1 of the original input atoms will be rejected,"));
}

}  // namespace
