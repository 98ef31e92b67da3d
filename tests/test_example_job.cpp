// The README's example job (scripts/example-job with the programs of this build tree):
// the heavy-atom route and the Patterson route for 4-bromobenzophenone run as far as
// the built programs reach, and every program that ran leaves its files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <span>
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

const fs::path EXAMPLE_JOB = fs::path(QUORAN_SOURCE_DIR) / "scripts" / "example-job";
const fs::path EXAMPLE_DATA = fs::path(QUORAN_SOURCE_DIR) / "data" / "example";
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

// The programs of the Patterson route after the job starter, in the order they run.
const std::array<const char*, 8> CHAIN{"QZMAIN", "VERO",   "BLORM",  "QZMAIN",
                                       "QZMAIN", "KELMOR", "QZMAIN", "VERO"};

std::string lower(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return word;
}

// Runs the example job by the route ("heavy-atom" or "patterson") in job/ under a
// timeout with the executables of bin; returns the exit status and keeps what it printed.
struct ExampleRun {
    korx::testing::TempDir dir;
    Lines output;
    int status = -1;

    ExampleRun(const fs::path& bin, const std::string& route) {
        const std::string command = "env QUORAN_BIN='" + bin.string() + "' timeout 280 bash '" +
                                    EXAMPLE_JOB.string() + "' " + route +
                                    " job >output.txt 2>&1 </dev/null";
        const int s = std::system(command.c_str());
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        output = read_lines("output.txt");
    }
    fs::path job(const std::string& name) const { return dir.path() / "job" / name; }
    Lines lis1() const { return read_lines(job("exampl.lis1")); }
};

// The programs of the chain that run with the executables of bin: those before the
// first one not there.
std::size_t programs_built(const fs::path& bin) {
    std::size_t n = 0;
    while (n < CHAIN.size() && fs::exists(bin / lower(CHAIN[n]))) ++n;
    return n;
}

// A directory of executables: the job starter and the first n programs of a chain
// (by default the Patterson route's), linked from this build tree.
struct ProgramDir {
    korx::testing::TempDir dir;
    explicit ProgramDir(std::size_t n, std::span<const char* const> chain = CHAIN) {
        fs::create_symlink(BIN / "qzstart", "qzstart");
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = lower(chain[i]);
            if (!fs::exists(name)) fs::create_symlink(BIN / name, name);
        }
    }
};

// Peak list of a map on LIS1 (format I5,3F9.5,F12.3 after the "Peak list:" heading).
struct Peak {
    double x, y, z, height;
};
std::vector<Peak> peak_list(const Lines& lis1) {
    std::vector<Peak> peaks;
    auto line = std::find_if(lis1.begin(), lis1.end(),
                             [](const std::string& l) { return l.find(" Peak list:") == 0; });
    if (line == lis1.end()) return peaks;
    for (line += 2; line != lis1.end(); ++line) {
        int nr = 0;
        Peak p{};
        if (std::sscanf(line->c_str(), "%5d%9lf%9lf%9lf%12lf", &nr, &p.x, &p.y, &p.z, &p.height) !=
            5)
            break;
        peaks.push_back(p);
    }
    return peaks;
}

// Whether the Patterson peak p is the vector v or one of its images under 2/m and the
// lattice translations, within tol in each coordinate.
bool same_vector(const Peak& p, const std::array<double, 3>& v, double tol) {
    const std::array<std::array<int, 3>, 4> signs{
        {{1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, 1}}};
    const std::array<double, 3> q{p.x, p.y, p.z};
    return std::any_of(signs.begin(), signs.end(), [&](const std::array<int, 3>& s) {
        for (int i = 0; i < 3; ++i) {
            const double d = s[i] * v[i] - q[i];
            if (std::abs(d - std::round(d)) > tol) return false;
        }
        return true;
    });
}

double distance_to_bromine(const Position& x) {
    double nearest = 1e9;
    for (int origin = 0; origin < 8; ++origin)
        nearest = std::min(nearest, distance_to(MODEL[0], x, origin));
    return nearest;
}

// The checks of one run whose chain reaches the first `built` programs.
void check_run(const ExampleRun& run, std::size_t built) {
    const Lines lis1 = run.lis1();
    const std::string printed = ::testing::PrintToString(run.output);
    // A program of the chain that is missing fails the job.
    ASSERT_EQ(run.status, 1) << printed;
    EXPECT_FALSE(contains(lis1, "ERROR STOP IN")) << file_text(run.job("exampl.lis1"));
    EXPECT_FALSE(contains(run.output, "not built yet")) << printed;

    // Where the job stopped, as the script reports it: at the first program of the chain
    // that is missing (every one of them runs in the route), KLOB after the whole chain.
    const std::string missing = built < CHAIN.size() ? CHAIN[built] : "KLOB";
    const std::string verdict = "example job: failed: the program " + missing +
                                " of the chain was not found: quoran: program " + missing + " not found";
    EXPECT_TRUE(contains(run.output, verdict)) << verdict << '\n' << printed;

    // QZSTART: the crystal data, the call in the job log, the plan of the Patterson route.
    const Lines crysda = read_lines(run.job("exampl.crysda"));
    EXPECT_TRUE(contains(crysda, "SPGR      P 21/C"));
    EXPECT_TRUE(
        contains(crysda, "CELL         8.86500  12.26100  11.12400  90.00000 105.79000  90.00000"));
    EXPECT_TRUE(contains(crysda, "CELLCO    C     52    H     36    BR     4    O      4"));
    EXPECT_TRUE(contains(read_lines(run.job("exampl.qzlog")), "RUN   1 Call QUORAN  EXAMPL BLORM"));
    EXPECT_EQ(count_of(lis1, "End of program QZSTART"), 1);
    // The queue left behind up to the Patterson map: the rest of the chain from the
    // program that is not built.
    if (built <= 2) {
        Lines rest(CHAIN.begin() + static_cast<long>(built), CHAIN.end());
        rest.push_back("STOP");
        EXPECT_EQ(read_lines(run.job("qzsyst")), rest);
    }
    if (built == 0) {
        EXPECT_TRUE(contains(read_lines(run.job("exampl.conda")), "OPTION 4 PATT 1 BLORM"));
        return;
    }

    // QZMAIN: the merged data and the Patterson coefficients (VERO reads and deletes
    // BINFFT). The HKLF number came from CRYSIN, which therefore stays as it was.
    EXPECT_GE(count_of(lis1, "End of program QZMAIN"), 1) << file_text(run.job("exampl.lis1"));
    EXPECT_TRUE(fs::exists(run.job("exampl.binfo")));
    EXPECT_EQ(fs::exists(run.job("exampl.binfft")), built == 1);
    // Every reflection of the file is unique, and the Wilson plot gives back the B of
    // the model (3.0 A**2 for C, O and Br, 3.6 for H).
    const Lines log = read_lines(run.job("exampl.qzlog"));
    EXPECT_TRUE(contains(log, "HKLF   4 .. HKLF number for SHELX data file"));
    EXPECT_TRUE(contains(log, "NREF   2370 ")) << file_text(run.job("exampl.qzlog"));
    double scale = 0.0, bov = 0.0;
    const auto merbsc = std::find_if(log.rbegin(), log.rend(), [](const std::string& l) {
        return l.find("MERBSC") != std::string::npos;
    });
    ASSERT_TRUE(merbsc != log.rend()) << file_text(run.job("exampl.qzlog"));
    ASSERT_EQ(
        std::sscanf(merbsc->c_str() + merbsc->find("SCALE"), "SCALE %lf BOV %lf", &scale, &bov), 2)
        << *merbsc;
    EXPECT_NEAR(bov, 3.0, 0.5) << *merbsc;
    EXPECT_EQ(file_text(run.job("exampl.crysin")), file_text(EXAMPLE_DATA / "exampl.crysin"));
    if (built == 1) return;

    // VERO: the Patterson map is kept for BLORM. The four strongest peaks are the origin
    // and the Br-Br vectors of the model (Br at 0.27571 0.55016 0.56388): the
    // Harker peaks (2x, 1/2, 1/2 + 2z) and (0, 1/2 + 2y, 1/2), each from two pairs of
    // bromines, and the general vector (2x, 2y, 2z) from one pair, about half as high.
    EXPECT_GE(count_of(lis1, "End of program VERO"), 1);
    // (the Fourier map of the last VERO of the whole route replaces it and is deleted)
    if (built < CHAIN.size()) {
        EXPECT_TRUE(fs::exists(run.job("exampl.fmap")));
    }
    const std::vector<Peak> peaks = peak_list(lis1);
    ASSERT_GE(peaks.size(), 4u) << file_text(run.job("exampl.lis1"));
    const std::array<std::array<double, 3>, 3> bromine_vectors{
        {{0.55142, 0.5, 0.62776}, {0.0, 0.60032, 0.5}, {0.55142, 0.10032, 0.12776}}};
    std::array<double, 3> height{};
    for (std::size_t i = 0; i < bromine_vectors.size(); ++i) {
        const auto& v = bromine_vectors[i];
        const auto found = std::find_if(peaks.begin(), peaks.begin() + 4,
                                        [&](const Peak& p) { return same_vector(p, v, 0.03); });
        ASSERT_TRUE(found != peaks.begin() + 4)
            << "no peak at " << v[0] << ' ' << v[1] << ' ' << v[2] << '\n'
            << file_text(run.job("exampl.lis1"));
        height[i] = found->height;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(height[i], 1.5 * height[2]) << "Harker peak " << i;
        EXPECT_LT(height[i], 2.5 * height[2]) << "Harker peak " << i;
    }
    if (built == 2) return;

    // BLORM: the atom file holds the bromine, on one of the positions equivalent to the
    // model's by the group's operators and its choices of origin. Once the whole route
    // runs, the atom file holds the solved structure.
    EXPECT_GE(count_of(lis1, "End of program BLORM"), 1);
    const std::vector<Position> found = atom_positions(read_lines(run.job("exampl.atoms")));
    if (built < CHAIN.size()) {
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const Position& x) {
            return distance_to_bromine(x) < 0.3;
        })) << file_text(run.job("exampl.atoms"));
        return;
    }

    // The whole route: BLORM hands on one model, and the structure is solved, all 15 of
    // its atoms (hydrogens aside) where the model has them at one of the group's origins;
    // the script counts them the same way.
    EXPECT_TRUE(contains(lis1, " Number of ATOM sets output:   1") ||
                contains(run.output, " Number of ATOM sets output:   1"))
        << printed;
    EXPECT_EQ(model_atoms_found(found, 0.4), 15) << file_text(run.job("exampl.atoms"));
    EXPECT_TRUE(contains(run.output, "reproduces 15 of the 15 non-hydrogen atoms")) << printed;
}

// The job with the programs of this build tree, and with every shorter chain of them:
// a chain that lacks a program of the route fails (status 1, the program not found;
// KLOB, which the last Fourier cycle plans, is never in the directory, so the whole
// chain stops before it), and each stop leaves the files of the programs before it.
TEST(ExampleJob, RunsAsFarAsTheBuiltProgramsReach) {
    if (!fs::exists(BIN / "qzstart"))
        GTEST_SKIP() << "the qzstart executable is not built: " << BIN;
    const std::size_t built = programs_built(BIN);
    std::size_t previous = CHAIN.size() + 1;
    for (std::size_t n = 0; n <= built; ++n) {
        const ProgramDir programs(n);
        const std::size_t reach = programs_built(programs.dir.path());
        if (reach == previous) continue;  // the program is already there (QZMAIN again)
        previous = reach;
        SCOPED_TRACE("chain of " + std::to_string(reach) + " programs");
        check_run(ExampleRun(programs.dir.path(), "patterson"), reach);
    }
}

// ---------------------------------------------------------------------------
// The heavy-atom route
// ---------------------------------------------------------------------------

// The programs of the heavy-atom route after the job starter: QZMAIN (structure factors
// of the atoms, Fourier coefficients) and VERO (Fourier map, its peaks interpreted as
// atoms), again cycle by cycle as VERO plans, until KLOB writes the final model.
const std::array<const char*, 3> HEAVY_ATOM_CHAIN{"QZMAIN", "VERO", "KLOB"};

// Model atoms that the positions reproduce within tol at the model's own origin: a
// heavy-atom start fixes the origin, so only the operators of the group and the lattice
// translations may relate them.
int model_atoms_in_place(const std::vector<Position>& found, double tol) {
    return static_cast<int>(std::count_if(MODEL.begin(), MODEL.end(), [&](const Position& m) {
        return std::any_of(found.begin(), found.end(),
                           [&](const Position& x) { return distance_to(m, x, 0) < tol; });
    }));
}

// The number after "label" on the first line of lines that holds it (-1 when none).
double number_after(const Lines& lines, const std::string& label) {
    for (const std::string& line : lines) {
        const auto at = line.find(label);
        if (at != std::string::npos) return std::atof(line.c_str() + at + label.size());
    }
    return -1.0;
}

bool near_bromine(const Position& x) { return distance_to(MODEL[0], x, 0) < 0.3; }

// The checks of one heavy-atom run whose chain reaches the first `built` programs.
void check_heavy_atom_run(const ExampleRun& run, std::size_t built) {
    const Lines lis1 = run.lis1();
    const std::string printed = ::testing::PrintToString(run.output);
    ASSERT_EQ(run.status, built < HEAVY_ATOM_CHAIN.size() ? 1 : 0) << printed;
    EXPECT_FALSE(contains(lis1, "ERROR STOP IN")) << file_text(run.job("exampl.lis1"));

    // QZSTART: the call and the bromine start in the job log, the start kept in ATOLD,
    // a Fourier map of the atoms (WFOUR) planned.
    const Lines log = read_lines(run.job("exampl.qzlog"));
    EXPECT_TRUE(contains(log, "RUN   1 Call QUORAN  EXAMPL VERO")) << file_text(run.job("exampl.qzlog"));
    EXPECT_TRUE(contains(log, "RUN   1 ATOMS NAT=    1 KPROG   9"));
    const std::vector<AtomSet> sets = atom_sets(read_lines(run.job("exampl.atold")));
    ASSERT_GE(sets.size(), 1u);
    ASSERT_EQ(sets[0].atoms.size(), 1u);
    EXPECT_TRUE(near_bromine(sets[0].atoms[0]));
    if (built <= 1) {
        const std::string verdict = std::string("the program ") + HEAVY_ATOM_CHAIN[built] + " of the chain was not found";
        EXPECT_TRUE(contains(run.output, verdict)) << verdict << '\n' << printed;
        Lines rest(HEAVY_ATOM_CHAIN.begin() + static_cast<long>(built), HEAVY_ATOM_CHAIN.begin() + 2);
        rest.push_back("STOP");
        EXPECT_EQ(read_lines(run.job("qzsyst")), rest);
    }
    if (built == 0) {
        EXPECT_TRUE(contains(read_lines(run.job("exampl.conda")), "OPTION 3 VERO  0 WFOUR"));
        return;
    }

    // QZMAIN: the bromine scatters p**2 = 35**2 / (35**2 + 13 * 6**2 + 8**2 + 9) = 0.694
    // of the cell's intensity, and at its true place it gives an R far below the 0.6 to
    // 0.8 of an atom at a wrong place. BINFFT holds the Fourier coefficients for VERO.
    EXPECT_NEAR(number_after(lis1, "Scattering fraction, p**2 ="), 0.694, 0.01);
    const double r = number_after(lis1, "Conventional R-factor =");
    EXPECT_GT(r, 0.0);
    EXPECT_LT(r, 0.4);
    EXPECT_EQ(fs::exists(run.job("exampl.binfft")), built == 1);
    if (built == 1) return;

    // VERO: the first Fourier map, phased by the bromine alone. Its strongest peak is
    // the bromine, and its peaks hold every other atom of the molecule as well.
    EXPECT_GE(count_of(lis1, "End of program VERO"), 1);
    const std::vector<Peak> peaks = peak_list(lis1);
    ASSERT_FALSE(peaks.empty()) << file_text(run.job("exampl.lis1"));
    EXPECT_TRUE(near_bromine({peaks[0].x, peaks[0].y, peaks[0].z}));
    std::vector<Position> peak_positions;
    for (const Peak& p : peaks) peak_positions.push_back({p.x, p.y, p.z});
    EXPECT_EQ(model_atoms_in_place(peak_positions, 0.4), 15) << file_text(run.job("exampl.lis1"));

    // The atom sets that VERO wrote, one a cycle (ATOLD keeps each of them).
    std::vector<AtomSet> vero_sets;
    std::copy_if(sets.begin(), sets.end(), std::back_inserter(vero_sets),
                 [](const AtomSet& set) { return set.header.find("< VERO") != std::string::npos; });
    const std::vector<Position> final_atoms = atom_positions(read_lines(run.job("exampl.atoms")));
    ASSERT_FALSE(vero_sets.empty()) << file_text(run.job("exampl.lis1"));

    // VERO wrote one atom set a cycle, each after a QZMAIN run, numbered from 1; every
    // set keeps the bromine in place. The first map interpreted already gives the whole
    // molecule and every later cycle keeps it: all 15 atoms in each of the cycles, which
    // is what the programs achieve now (within 0.4 A; 10 cycles, the last set with one
    // hydrogen besides and no atom off the model).
    // The R2 in the headers is the real one (below 0.01 from cycle 4 on). The loop ends
    // either by VERO's plan after its last cycle or by QZMAIN's stability test, whose
    // last run writes the set of the final map (CY= 0) after one more QZMAIN run.
    EXPECT_EQ(static_cast<long>(vero_sets.size()), count_of(lis1, "End of program VERO"));
    ASSERT_FALSE(vero_sets.empty());
    const bool ends_with_final_map = number_after({vero_sets.back().header}, " CY=") == 0.0;
    EXPECT_EQ(count_of(lis1, "End of program QZMAIN"),
              count_of(lis1, "End of program VERO") + (ends_with_final_map ? 1 : 0));
    for (std::size_t i = 0; i < vero_sets.size(); ++i) {
        SCOPED_TRACE(vero_sets[i].header);
        EXPECT_TRUE(std::any_of(vero_sets[i].atoms.begin(), vero_sets[i].atoms.end(), near_bromine));
        const bool final_map = ends_with_final_map && i + 1 == vero_sets.size();
        EXPECT_EQ(number_after({vero_sets[i].header}, " CY="), final_map ? 0.0 : static_cast<double>(i + 1));
        EXPECT_LT(number_after({vero_sets[i].header}, " R2X="), i >= 3 ? 0.01 : 0.3);
        EXPECT_EQ(model_atoms_in_place(vero_sets[i].atoms, 0.4), 15);
    }
    EXPECT_EQ(model_atoms_in_place(final_atoms, 0.4), 15) << file_text(run.job("exampl.atoms"));
    EXPECT_TRUE(contains(run.output, "reproduces 15 of the 15 non-hydrogen atoms")) << printed;
    EXPECT_LE(number_after(run.output, "hydrogen atoms); "), 1.0) << printed;
    if (built == 2) {
        EXPECT_TRUE(contains(run.output, "the program KLOB of the chain was not found")) << printed;
        EXPECT_EQ(read_lines(run.job("qzsyst")), (Lines{"KLOB", "STOP"}));
        return;
    }

    // KLOB: the SHELXL instruction file holds the final atoms (cards "name sfac x y z
    // occupancy U"; no instruction has an integer and five more numbers).
    EXPECT_TRUE(contains(run.output, "example job: the job ran to its end")) << printed;
    EXPECT_EQ(read_lines(run.job("qzsyst")), Lines{"STOP"});
    std::vector<Position> shelxl_atoms;
    for (const std::string& line : read_lines(run.job("exampl.xyzn"))) {
        char name[8] = {};
        char after = 0;
        int sfac = 0;
        Position x{};
        double occupancy = 0.0, u = 0.0;
        if (std::sscanf(line.c_str(), "%7s %d%c %lf %lf %lf %lf %lf", name, &sfac, &after, &x[0],
                        &x[1], &x[2], &occupancy, &u) == 8 &&
            after == ' ')
            shelxl_atoms.push_back(x);
    }
    EXPECT_EQ(shelxl_atoms.size(), final_atoms.size()) << file_text(run.job("exampl.xyzn"));
    EXPECT_EQ(model_atoms_in_place(shelxl_atoms, 0.4), 15) << file_text(run.job("exampl.xyzn"));
}

// The heavy-atom job with the programs of this build tree, and with every shorter chain
// of them: each stop leaves the files of the programs before it.
TEST(ExampleJob, HeavyAtomRouteRunsAsFarAsTheBuiltProgramsReach) {
    if (!fs::exists(BIN / "qzstart"))
        GTEST_SKIP() << "the qzstart executable is not built: " << BIN;
    std::size_t built = 0;
    while (built < HEAVY_ATOM_CHAIN.size() && fs::exists(BIN / lower(HEAVY_ATOM_CHAIN[built]))) ++built;
    for (std::size_t n = 0; n <= built; ++n) {
        SCOPED_TRACE("heavy-atom chain of " + std::to_string(n) + " programs");
        const ProgramDir programs(n, HEAVY_ATOM_CHAIN);
        check_heavy_atom_run(ExampleRun(programs.dir.path(), "heavy-atom"), n);
    }
}

// The starting atom file and the reference model that the script compares with are the
// model of the generator (MODEL above): the bromine, and the 15 atoms in their order
// followed by the 9 hydrogens.
TEST(ExampleJob, AtomFilesHoldTheGeneratorsModel) {
    const std::vector<Position> start = atom_positions(read_lines(EXAMPLE_DATA / "heavy-atom" / "exampl.atoms"));
    const std::vector<Position> model = atom_positions(read_lines(EXAMPLE_DATA / "model.atoms"));
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(model.size(), MODEL.size() + 9);
    EXPECT_EQ(start[0], MODEL[0]);
    for (std::size_t i = 0; i < MODEL.size(); ++i) EXPECT_EQ(model[i], MODEL[i]) << "atom " << i + 1;
}

// The example data are what the generator in tools/ writes: crystal data and the
// reflections calculated from the model with the job starter's element table.
TEST(ExampleJob, DataAreWhatTheGeneratorWrites) {
    const fs::path tool = BIN / "make_example_reflections";
    if (!fs::exists(tool)) GTEST_SKIP() << "the generator is not built: " << tool;
    korx::testing::TempDir dir;
    ASSERT_EQ(std::system(("'" + tool.string() + "' . >/dev/null").c_str()), 0);
    for (const char* name : {"exampl.crysin", "exampl.hkl"}) {
        const Lines written = read_lines(name);
        const Lines carried = read_lines(EXAMPLE_DATA / name);
        ASSERT_EQ(written.size(), carried.size()) << name;
        const auto differ = std::mismatch(written.begin(), written.end(), carried.begin());
        EXPECT_TRUE(differ.first == written.end())
            << name << " line " << (differ.first - written.begin() + 1) << ": " << *differ.first
            << " | " << *differ.second;
    }
}

// The script's verdict when a program of the chain fails: the job starter builds the
// plan, a stand-in QZMAIN then ends with an error stop or crashes.
struct FailureCase {
    const char* name;
    const char* qzmain;  // body of the stand-in program (sh)
    const char* verdict;
};

TEST(ExampleJob, FailsWhenAProgramOfTheChainFails) {
    if (!fs::exists(BIN / "qzstart"))
        GTEST_SKIP() << "the qzstart executable is not built: " << BIN;
    const FailureCase cases[] = {
        {"error stop",
         "printf ' ERROR STOP IN QZMAIN\\n$FINISH\\n' >>exampl.lis1; echo STOP >qzsyst",
         "a program of the job failed"},
        {"crash", "sed -i 1d qzsyst; exit 3", "a program of the job failed"},
        {"unknown queue entry", "echo NOSUCH >qzsyst", "the command script stopped the job"},
    };
    for (const char* route : {"heavy-atom", "patterson"}) {
        for (const FailureCase& c : cases) {
            korx::testing::TempDir bin_dir;
            fs::create_symlink(BIN / "qzstart", "qzstart");
            std::ofstream("qzmain") << "#!/bin/sh\n" << c.qzmain << '\n';
            fs::permissions("qzmain", fs::perms::owner_all);
            const ExampleRun run(bin_dir.path(), route);
            EXPECT_EQ(run.status, 1) << route << ", " << c.name << '\n'
                                     << ::testing::PrintToString(run.output);
            EXPECT_TRUE(contains(run.output, c.verdict))
                << route << ", " << c.name << '\n' << ::testing::PrintToString(run.output);
        }
    }
}

// Words the script does not know, a misspelt route among them, get the usage message
// and exit status 2 before anything is built or made; --help gets it with status 0.
TEST(ExampleJob, UnknownWordsAndHelpGetTheUsage) {
    struct Case {
        const char* words;
        int status;
        const char* message;
    };
    const Case cases[] = {{"--help", 0, "usage: scripts/example-job [all | ROUTE] [DIR]"},
                          {"Patterson", 2, "example-job: unknown route 'Patterson'"},
                          {"-x", 2, "example-job: unknown route '-x'"},
                          {"heavy-atom job extra", 2, "example-job: too many words: job extra"},
                          {"all job extra", 2, "example-job: too many words: job extra"}};
    for (const Case& c : cases) {
        korx::testing::TempDir dir;
        const std::string command = "env QUORAN_BIN='" + dir.path().string() + "' bash '" + EXAMPLE_JOB.string() +
                                    "' " + c.words + " >output.txt 2>&1 </dev/null";
        const int s = std::system(command.c_str());
        const Lines output = read_lines("output.txt");
        EXPECT_EQ(WIFEXITED(s) ? WEXITSTATUS(s) : -1, c.status) << c.words;
        EXPECT_TRUE(contains(output, c.message)) << c.words << '\n' << ::testing::PrintToString(output);
        EXPECT_TRUE(contains(output, "  heavy-atom ")) << c.words;
        EXPECT_TRUE(contains(output, "  patterson ")) << c.words;
        EXPECT_TRUE(contains(output, "  orientation ")) << c.words;
        // the phenyl case is listed apart: 'all' runs only the routes that solve the example
        const auto apart = std::find(output.begin(), output.end(), "Documented cases, not run by 'all':");
        EXPECT_TRUE(apart != output.end() && contains(Lines(apart, output.end()), "  orientation-phenyl "))
            << c.words << '\n' << ::testing::PrintToString(output);
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1) << c.words;
    }
}

}  // namespace
