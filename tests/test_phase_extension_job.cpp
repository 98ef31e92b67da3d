// The phase-extension route on the example compound (4-bromobenzophenone): the call
// words EXAMPL KELMOR with a partial model (the bromine, the carbonyl group and two
// atoms of the brominated ring) plan QZMAIN (difference structure, BINDUA and E100),
// KELMOR (tangent refinement of the difference phases, BINDIF), QZMAIN (Fourier
// coefficients, BINFFT) and VERO (map, peaks interpreted as atoms), and VERO plans
// further Fourier cycles until KLOB writes the final model.
//
// Each program's files are looked at by stopping the job after it (QUORAN_MAX_PROGRAMS:
// the command script stops before the next program, which leaves the files of those
// that ran); the whole job is run once more to its end.
//
// What the route achieves with the programs as they are (and what is asserted):
// QZMAIN sends 748 of the 2370 reflections to KELMOR (p**2 of the five atoms 0.79, so
// no weak-reflection list in E100); KELMOR refines their phases to a Sigma2 consistency
// of 0.77 and writes all 748 to BINDIF; the first map already holds the whole molecule
// (its strongest peak the bromine, its peaks and VERO's first atom set all 15
// non-hydrogen atoms at the model's own origin, nothing else); every later cycle keeps
// them, eight cycles in all, and KLOB ends the job.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korx/tests/checks.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"
#include "tests/example_model.hpp"

namespace {

namespace fs = std::filesystem;
using namespace chain_testing;
using korx::testing::contains;
using korx::testing::read_lines;

const fs::path QUORAN = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "quoran";
const fs::path EXAMPLE_DATA = fs::path(QUORAN_SOURCE_DIR) / "data" / "example";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

// The programs of the route, the job starter first.
const std::array<const char*, 5> PROGRAMS{"qzstart", "qzmain", "kelmor", "vero", "klob"};

// The model's first five atoms (model.atoms): BR1, the carbonyl O1 and C7, and C1 and
// C2 of the brominated ring.
constexpr int PARTIAL_ATOMS = 5;

// The number after "label" on the last line of lines that holds it (-1 when none).
double last_number_after(const Lines& lines, const std::string& label) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const auto at = line->find(label);
        if (at != std::string::npos) return std::atof(line->c_str() + at + label.size());
    }
    return -1.0;
}

constexpr double TOLERANCE = 0.4;  // Angstrom

// Model atoms that the positions reproduce within the tolerance.
int model_atoms_found(const std::vector<Position>& found) {
    return static_cast<int>(std::count_if(MODEL.begin(), MODEL.end(), [&](const Position& m) {
        return std::any_of(found.begin(), found.end(),
                           [&](const Position& x) { return distance_to(m, x) < TOLERANCE; });
    }));
}

// Positions that are near no model atom.
int positions_off_model(const std::vector<Position>& found) {
    return static_cast<int>(std::count_if(found.begin(), found.end(), [](const Position& x) {
        return std::none_of(MODEL.begin(), MODEL.end(),
                            [&](const Position& m) { return distance_to(m, x) < TOLERANCE; });
    }));
}

bool is_bromine(const Position& x) { return distance_to(MODEL[0], x) < 0.3; }

// Peak positions and heights of the map's peak list on LIS1 (I5,3F9.5,F12.3 after the
// "Peak list:" heading); the first list when a run made several maps.
struct Peak {
    Position x;
    double height;
};
std::vector<Peak> peak_list(const Lines& lis1) {
    std::vector<Peak> peaks;
    auto line = std::find_if(lis1.begin(), lis1.end(),
                             [](const std::string& l) { return l.find(" Peak list:") == 0; });
    if (line == lis1.end()) return peaks;
    for (line += 2; line != lis1.end(); ++line) {
        int nr = 0;
        Peak p{};
        if (std::sscanf(line->c_str(), "%5d%9lf%9lf%9lf%12lf", &nr, &p.x[0], &p.x[1], &p.x[2],
                        &p.height) != 5)
            break;
        peaks.push_back(p);
    }
    return peaks;
}

// A fragment of the model: `count` of its atoms from the `first` (1-based, in the
// order of model.atoms).
struct Fragment {
    const char* title;
    int first;
    int count;
};
const Fragment BROMINATED{"partial model: bromine, carbonyl group, two ring atoms", 1, PARTIAL_ATOMS};
// The six atoms C8 to C13 of the other ring: no heavy atom, p**2 = 6 * 6**2 / 1766 = 0.12.
const Fragment PHENYL{"partial model: the phenyl ring without the bromine", 10, 6};

// `quoran EXAMPL KELMOR` in a fresh directory with the example crystal data and
// reflections and a fragment of the model as ATOMS, under a timeout; with
// max_programs > 0 the job stops after that many programs (the job starter counts as one).
struct PhaseExtensionRun {
    korx::testing::TempDir dir;
    Lines output;
    int status = -1;

    explicit PhaseExtensionRun(int max_programs, const Fragment& fragment = BROMINATED) {
        fs::copy_file(EXAMPLE_DATA / "exampl.crysin", "exampl.crysin");
        fs::copy_file(EXAMPLE_DATA / "exampl.hkl", "exampl.hkl");
        const Lines model = read_lines(EXAMPLE_DATA / "model.atoms");
        std::ofstream atoms("exampl.atoms");
        atoms << "ATOMS  EXAMPL  " << fragment.title << '\n';
        for (int i = fragment.first; i < fragment.first + fragment.count; ++i)
            atoms << model.at(static_cast<std::size_t>(i)) << '\n';
        atoms << "END\n";
        atoms.close();
        std::string command = "env QUORAN_BIN='" + BIN.string() + "'";
        if (max_programs > 0) command += " QUORAN_MAX_PROGRAMS=" + std::to_string(max_programs);
        command += " timeout 250 bash '" + QUORAN.string() + "' EXAMPL KELMOR >output.txt 2>&1 </dev/null";
        const int s = std::system(command.c_str());
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        output = read_lines("output.txt");
    }
    fs::path file(const std::string& name) const { return dir.path() / name; }
    Lines lines(const std::string& name) const { return read_lines(file(name)); }
    std::string listing() const { return file_text(file("exampl.lis1")); }
};

bool programs_built() {
    return std::all_of(PROGRAMS.begin(), PROGRAMS.end(),
                       [](const char* name) { return fs::exists(BIN / name); });
}

// The checks common to every stop: no program failed, and the script stopped before
// the program `next` with the queue `queue` left.
void check_stop(const PhaseExtensionRun& run, const std::string& next, const Lines& queue) {
    const std::string printed = ::testing::PrintToString(run.output);
    EXPECT_EQ(run.status, 1) << printed;
    EXPECT_TRUE(contains(run.output, "it stops before " + next)) << printed;
    EXPECT_FALSE(contains(run.output, "ended abnormally")) << printed;
    EXPECT_FALSE(contains(run.lines("exampl.lis1"), "ERROR STOP IN")) << run.listing();
    EXPECT_EQ(run.lines("qzsyst"), queue);
}

TEST(PhaseExtensionJob, QzmainWritesTheDifferenceStructureForKelmor) {
    if (!programs_built()) GTEST_SKIP() << "the programs of the route are not all built in " << BIN;
    const PhaseExtensionRun run(2);
    check_stop(run, "KELMOR", {"KELMOR", "QZMAIN", "VERO", "STOP"});

    // The job starter took the partial model and planned the route.
    const Lines log = run.lines("exampl.qzlog");
    EXPECT_TRUE(contains(log, "RUN   1 Call QUORAN  EXAMPL KELMOR")) << file_text(run.file("exampl.qzlog"));
    EXPECT_TRUE(contains(log, "RUN   1 ATOMS NAT=    5 KPROG   3"));

    // The KELMOR entry of the job log: five atoms; they scatter p**2 = (35**2 + 8**2 +
    // 3 * 6**2) / (35**2 + 13 * 6**2 + 8**2 + 9) = 0.79 of the intensity; the index
    // limits of the data; NREFL1 reflections sent to KELMOR, about a third of them.
    const auto entry = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.find(" KELMOR NAT") != std::string::npos;
    });
    ASSERT_TRUE(entry != log.end()) << file_text(run.file("exampl.qzlog"));
    int nat = 0, mh = 0, mk = 0, ml = 0;
    long nrefl1 = 0;
    double psq = 0.0;
    ASSERT_EQ(std::sscanf(entry->c_str() + entry->find("KELMOR NAT"),
                          "KELMOR NAT %d PSQ %lf MHKL %d %d %d NREFL1 %ld", &nat, &psq, &mh, &mk, &ml,
                          &nrefl1),
              6)
        << *entry;
    EXPECT_EQ(nat, PARTIAL_ATOMS);
    EXPECT_NEAR(psq, 0.79, 0.01);
    EXPECT_EQ((std::array<int, 3>{mh, mk, ml}), (std::array<int, 3>{11, 15, 13}));
    EXPECT_GT(nrefl1, 500);
    EXPECT_LT(nrefl1, 1000);

    // BINDUA holds the NREFL1 reflections (seven words each, besides its heading and
    // end records); the same number is listed on LIS2.
    EXPECT_GE(static_cast<long>(fs::file_size(run.file("exampl.bindua"))), nrefl1 * 7 * 4);
    EXPECT_TRUE(contains(run.lines("exampl.lis2"),
                         "Number of accepted reflections:   " + std::to_string(nrefl1)));

    // E100: the counts of general and special reflections (P 21/c is centrosymmetric:
    // every phase is 0 or 180, all 2370 count as special); with p**2 far above that of a
    // small fragment no weak-reflection list follows.
    const Lines e100 = run.lines("exampl.e100");
    ASSERT_EQ(e100.size(), 2u) << file_text(run.file("exampl.e100"));
    EXPECT_EQ(e100[0].rfind("E100   EXAMPL", 0), 0u) << e100[0];
    int general = -1, special = -1;
    ASSERT_EQ(std::sscanf(e100[0].c_str() + 17, "%6d%6d", &general, &special), 2) << e100[0];
    EXPECT_EQ(general, 0);
    EXPECT_EQ(special, 2370);
    EXPECT_EQ(e100[1], "END");
}

TEST(PhaseExtensionJob, KelmorRefinesTheDifferencePhasesIntoBindif) {
    if (!programs_built()) GTEST_SKIP() << "the programs of the route are not all built in " << BIN;
    const PhaseExtensionRun run(3);
    check_stop(run, "QZMAIN", {"QZMAIN", "VERO", "STOP"});
    const Lines lis1 = run.lines("exampl.lis1");
    EXPECT_EQ(count_of(lis1, "End of program KELMOR"), 1) << run.listing();

    // The tangent refinement converges to a consistency well above that of random
    // phases (0.77 now), and every reflection of BINDUA goes on to BINDIF (four words
    // each).
    EXPECT_GT(last_number_after(lis1, "Sigma2 - consistency"), 0.7) << run.listing();
    const Lines lis2 = run.lines("exampl.lis2");
    const double in = last_number_after(lis2, "Number of reflections input from file BINDUA:");
    const double out = last_number_after(lis2, "Number of reflections output to  file BINDIF:");
    EXPECT_GT(in, 0.0);
    EXPECT_EQ(out, in);
    EXPECT_GE(static_cast<double>(fs::file_size(run.file("exampl.bindif"))), out * 4 * 4);
}

TEST(PhaseExtensionJob, SecondQzmainWritesFourierCoefficients) {
    if (!programs_built()) GTEST_SKIP() << "the programs of the route are not all built in " << BIN;
    const PhaseExtensionRun run(4);
    check_stop(run, "VERO", {"VERO", "STOP"});
    EXPECT_EQ(count_of(run.lines("exampl.lis1"), "End of program QZMAIN"), 2) << run.listing();
    ASSERT_TRUE(fs::exists(run.file("exampl.binfft")));
    EXPECT_GT(fs::file_size(run.file("exampl.binfft")), 0u);
}

TEST(PhaseExtensionJob, FirstMapHoldsTheWholeMolecule) {
    if (!programs_built()) GTEST_SKIP() << "the programs of the route are not all built in " << BIN;
    const PhaseExtensionRun run(5);
    // VERO plans the next cycle: the new atoms back to QZMAIN and KELMOR, KLOB at the end.
    check_stop(run, "QZMAIN", {"QZMAIN", "KELMOR", "QZMAIN", "VERO", "KLOB", "STOP"});
    const Lines lis1 = run.lines("exampl.lis1");
    EXPECT_EQ(count_of(lis1, "End of program VERO"), 1) << run.listing();
    // VERO read the coefficients (BINFFT is gone); its map is not kept on this route,
    // only its peaks.
    EXPECT_FALSE(fs::exists(run.file("exampl.binfft")));

    // The map, phased by the partial model: its strongest peak is the bromine at the
    // model's own origin, and its peaks hold all 15 atoms.
    const std::vector<Peak> peaks = peak_list(lis1);
    ASSERT_FALSE(peaks.empty()) << run.listing();
    EXPECT_TRUE(is_bromine(peaks[0].x));
    std::vector<Position> peak_positions;
    for (const Peak& p : peaks) peak_positions.push_back(p.x);
    EXPECT_EQ(model_atoms_found(peak_positions), 15) << run.listing();

    // ATOMS: the five input atoms followed by the ten new ones, exactly the molecule.
    const Lines atoms = run.lines("exampl.atoms");
    ASSERT_FALSE(atoms.empty());
    EXPECT_EQ(atoms[0].rfind("ATOMS EXAMPL < VERO", 0), 0u) << atoms[0];
    EXPECT_TRUE(contains({atoms[0]}, " CY=  1 ")) << atoms[0];
    const std::vector<Position> found = atom_positions(atoms);
    EXPECT_EQ(found.size(), 15u) << file_text(run.file("exampl.atoms"));
    EXPECT_EQ(model_atoms_found(found), 15) << file_text(run.file("exampl.atoms"));
    EXPECT_EQ(positions_off_model(found), 0) << file_text(run.file("exampl.atoms"));

    // The plan of VERO in CONDA: the phase-extension cycle again, then KLOB.
    const Lines conda = run.lines("exampl.conda");
    EXPECT_TRUE(contains(conda, "OPTION 1 KELMOR")) << file_text(run.file("exampl.conda"));
    EXPECT_TRUE(contains(conda, "PROGRAM  KLOB AT2X")) << file_text(run.file("exampl.conda"));
}

TEST(PhaseExtensionJob, RunsToItsEndWithTheWholeMoleculeInEveryCycle) {
    if (!programs_built()) GTEST_SKIP() << "the programs of the route are not all built in " << BIN;
    const PhaseExtensionRun run(0);
    const std::string printed = ::testing::PrintToString(run.output);
    ASSERT_EQ(run.status, 0) << printed;
    EXPECT_TRUE(contains(run.output, "quoran: qzsyst says STOP")) << printed;
    EXPECT_FALSE(contains(run.output, "ended abnormally")) << printed;
    const Lines lis1 = run.lines("exampl.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR STOP IN")) << run.listing();
    EXPECT_EQ(run.lines("qzsyst"), Lines{"STOP"});

    // KELMOR runs once; from the second cycle on QZMAIN prepares the Fourier map
    // directly. One QZMAIN run more than VERO runs (the difference structure first).
    EXPECT_EQ(count_of(lis1, "End of program KELMOR"), 1);
    const long vero_runs = count_of(lis1, "End of program VERO");
    EXPECT_GE(vero_runs, 2);
    EXPECT_EQ(count_of(lis1, "End of program QZMAIN"), vero_runs + 1);

    // ATOLD keeps the partial model and one set a VERO run, cycles numbered from 1;
    // every set is the whole molecule with the bromine in place.
    const std::vector<AtomSet> sets = atom_sets(run.lines("exampl.atold"));
    ASSERT_EQ(static_cast<long>(sets.size()), vero_runs + 1) << file_text(run.file("exampl.atold"));
    EXPECT_EQ(sets[0].atoms.size(), static_cast<std::size_t>(PARTIAL_ATOMS));
    EXPECT_EQ(model_atoms_found(sets[0].atoms), PARTIAL_ATOMS);
    for (std::size_t i = 1; i < sets.size(); ++i) {
        SCOPED_TRACE(sets[i].header);
        EXPECT_EQ(sets[i].header.rfind("ATOMS EXAMPL < VERO", 0), 0u);
        EXPECT_EQ(last_number_after({sets[i].header}, " CY="), static_cast<double>(i));
        EXPECT_TRUE(std::any_of(sets[i].atoms.begin(), sets[i].atoms.end(), is_bromine));
        EXPECT_EQ(model_atoms_found(sets[i].atoms), 15);
    }

    // The last QZMAIN's R2 of the complete model is far below the 0.17 of the partial
    // one (0.006 now).
    const double r2 = last_number_after(run.output, "actual R2 :");
    EXPECT_GT(r2, 0.0) << printed;
    EXPECT_LT(r2, 0.02) << printed;

    // The final atoms (the molecule, and at most one hydrogen found besides: now H10),
    // and KLOB's SHELXL file written from them.
    const std::vector<Position> final_atoms = atom_positions(run.lines("exampl.atoms"));
    EXPECT_EQ(model_atoms_found(final_atoms), 15) << file_text(run.file("exampl.atoms"));
    EXPECT_LE(positions_off_model(final_atoms), 1) << file_text(run.file("exampl.atoms"));
    EXPECT_EQ(count_of(lis1, "End of program KLOB"), 1) << run.listing();
    EXPECT_TRUE(fs::exists(run.file("exampl.xyzn")));
}

// A light fragment, the phenyl ring without the bromine (p**2 below 0.15: a weak-
// reflection list in E100 for KELMOR), also leads to the whole molecule. The maps find
// the bromine at once, but the atoms passed on are held to about three times the
// fragment's scattering power, which the bromine alone exceeds: the first cycles pass
// on the ring only, and the molecule comes in the later cycles (now from the fifth on;
// twelve cycles in all).
TEST(PhaseExtensionJob, LightFragmentAlsoEndsWithTheWholeMolecule) {
    if (!programs_built()) GTEST_SKIP() << "the programs of the route are not all built in " << BIN;
    {
        const PhaseExtensionRun run(2, PHENYL);
        check_stop(run, "KELMOR", {"KELMOR", "QZMAIN", "VERO", "STOP"});
        const Lines log = run.lines("exampl.qzlog");
        EXPECT_NEAR(last_number_after(log, " PSQ"), 0.12, 0.01) << file_text(run.file("exampl.qzlog"));
        const Lines e100 = run.lines("exampl.e100");
        EXPECT_GT(e100.size(), 2u) << file_text(run.file("exampl.e100"));
        EXPECT_EQ(e100.back(), "END");
    }
    const PhaseExtensionRun run(0, PHENYL);
    const std::string printed = ::testing::PrintToString(run.output);
    ASSERT_EQ(run.status, 0) << printed;
    EXPECT_TRUE(contains(run.output, "quoran: qzsyst says STOP")) << printed;
    EXPECT_FALSE(contains(run.output, "ended abnormally")) << printed;
    const Lines lis1 = run.lines("exampl.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR STOP IN")) << run.listing();
    EXPECT_GE(count_of(lis1, "End of program KELMOR"), 1);

    // The first map already has the bromine, in place, as its strongest peak.
    const std::vector<Peak> peaks = peak_list(lis1);
    ASSERT_FALSE(peaks.empty()) << run.listing();
    EXPECT_TRUE(is_bromine(peaks[0].x));

    const std::vector<Position> final_atoms = atom_positions(run.lines("exampl.atoms"));
    EXPECT_EQ(model_atoms_found(final_atoms), 15) << file_text(run.file("exampl.atoms"));
    EXPECT_LE(positions_off_model(final_atoms), 2) << file_text(run.file("exampl.atoms"));
    EXPECT_EQ(count_of(lis1, "End of program KLOB"), 1) << run.listing();
}

}  // namespace
