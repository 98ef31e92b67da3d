// The README's example job by the orientation route: `scripts/example-job orientation`
// from the 4-bromophenyl group in the route's oruser (BRPHEN), through QZSTART (ATMOD
// from ORUSER), QZMAIN, VERO, ZARUVO, VORTEL, SELKAN, then phase extension and Fourier
// cycles to the whole molecule, without a question; and the documented case
// `orientation-phenyl`, from the phenyl ring of the data base alone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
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
const fs::path BIN = fs::path(QUORAN_BINARY_DIR) / "bin";

// Cartesian coordinates (A) of fractional ones in the example cell (a along x, b in the
// xy plane; alpha = gamma = 90).
Position cartesian(const Position& f) {
    const double a = 8.865, b = 12.261, c = 11.124, beta = 105.79 * std::numbers::pi / 180.0;
    return {a * f[0] + c * std::cos(beta) * f[2], b * f[1], c * std::sin(beta) * f[2]};
}

std::vector<Position> centred(std::vector<Position> x) {
    Position m{};
    for (const Position& p : x)
        for (int i = 0; i < 3; ++i) m[i] += p[i] / x.size();
    for (Position& p : x)
        for (int i = 0; i < 3; ++i) p[i] -= m[i];
    return x;
}

// RMS distance (A) from each atom of an oriented fragment (fractional, around its centre)
// to the nearest atom of the model's atoms `model` turned by a rotation of the Patterson
// symmetry 2/m (in P 21/c the fractional rotations are diagonal) or by the inversion
// (the Patterson does not tell a fragment from its inverse).
double orientation_rms(const std::vector<Position>& fragment, const std::vector<Position>& model) {
    double best = 1e9;
    for (const Position& s : std::vector<Position>{{1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, 1}}) {
        std::vector<Position> turned;
        for (const Position& m : model) turned.push_back(cartesian({s[0] * m[0], s[1] * m[1], s[2] * m[2]}));
        turned = centred(turned);
        std::vector<Position> found;
        for (const Position& f : fragment) found.push_back(cartesian(f));
        found = centred(found);
        double sum = 0.0;
        for (const Position& f : found) {
            double nearest = 1e9;
            for (const Position& t : turned) {
                nearest = std::min(nearest, std::hypot(f[0] - t[0], f[1] - t[1], f[2] - t[2]));
            }
            sum += nearest * nearest;
        }
        best = std::min(best, std::sqrt(sum / found.size()));
    }
    return best;
}

// The bromophenyl ring C1..C6 of the model, and the group with its bromine.
std::vector<Position> model_ring() { return {MODEL.begin() + 3, MODEL.begin() + 9}; }
std::vector<Position> model_bromophenyl() {
    std::vector<Position> group = model_ring();
    group.push_back(MODEL[0]);
    return group;
}

struct OrientationRun {
    korx::testing::TempDir dir;
    Lines output;
    int status = -1;
    explicit OrientationRun(const std::string& route) {
        const std::string command = "env QUORAN_BIN='" + BIN.string() + "' timeout 280 bash '" +
                                    EXAMPLE_JOB.string() + "' " + route + " job >output.txt 2>&1 </dev/null";
        const int s = std::system(command.c_str());
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        output = read_lines("output.txt");
    }
    std::string printed() const { return ::testing::PrintToString(output); }
};

// The positioned and oriented fragments of the run: ZARUVO's orientations in their
// order, and SELKAN's ranked sets.
struct Fragments {
    std::vector<AtomSet> oriented, ranked;
};
Fragments fragments() {
    Fragments f;
    for (const AtomSet& set : atom_sets(read_lines("job/exampl.atold"))) {
        if (set.header.find("from pgm ZARUVO") != std::string::npos) f.oriented.push_back(set);
        if (set.header.find("< SELKAN") != std::string::npos) f.ranked.push_back(set);
    }
    return f;
}

// SELKAN's sets are ranked TV= 1, 2, ... in falling FOM=, each of the fragment's atoms;
// sets that collide with their copies (X=) after all the others.
void expect_ranked(const std::vector<AtomSet>& ranked, std::size_t atoms) {
    int previous_fom = 100000;
    bool colliding = false;
    for (std::size_t r = 0; r < ranked.size(); ++r) {
        const std::string& h = ranked[r].header;
        EXPECT_EQ(std::stoi(h.substr(40, 3)), static_cast<int>(r) + 1) << h;
        const int fom = std::stoi(h.substr(59, 5));
        const bool collides = h.find(" X=", 64) != std::string::npos;
        if (collides && !colliding) previous_fom = 100000;
        EXPECT_TRUE(collides || !colliding) << h;
        colliding = collides;
        EXPECT_LE(fom, previous_fom) << h;
        previous_fom = fom;
        EXPECT_EQ(ranked[r].atoms.size(), atoms);
    }
}

TEST(OrientationJob, SolvesTheExampleFromTheBromophenylGroup) {
    const OrientationRun run("orientation");
    const std::string printed = run.printed();
    EXPECT_EQ(run.status, 0) << printed;
    EXPECT_FALSE(contains(read_lines("job/exampl.lis1"), "ERROR STOP IN")) << printed;
    for (const char* program : {"QZMAIN", "VERO", "ZARUVO", "VORTEL", "SELKAN", "KLOB"}) {
        EXPECT_TRUE(contains(run.output, std::string("Execute program ") + program)) << program << '\n' << printed;
    }

    // QZSTART: the search model is the user's BRPHEN from the route's oruser, the data
    // base unused; the ring plane is its mirror, the C-Br axis its 2-fold axis.
    EXPECT_TRUE(contains(run.output, " Search model found in  ORUSER.")) << printed;
    EXPECT_TRUE(contains(run.output, " ATMOD  BRPHEN  101.000 CART")) << printed;
    const Lines atmod = read_lines("job/exampl.atmod");
    ASSERT_FALSE(atmod.empty());
    EXPECT_NE(atmod[0].find("SYMX 2"), std::string::npos) << atmod[0];
    EXPECT_EQ(count_of(atmod, "ATOM "), 7);

    // ZARUVO's first orientation is that of the bromophenyl group (within 0.3 A rms).
    const Fragments f = fragments();
    ASSERT_FALSE(f.oriented.empty()) << printed;
    EXPECT_LT(orientation_rms(f.oriented.front().atoms, model_bromophenyl()), 0.3);
    ASSERT_FALSE(f.ranked.empty()) << printed;
    expect_ranked(f.ranked, 7);

    // The whole molecule: all 15 non-hydrogen atoms within 0.4 A at one origin.
    const std::vector<Position> found = atom_positions(read_lines("job/exampl.atoms"));
    EXPECT_EQ(model_atoms_found(found, 0.4), 15) << file_text("job/exampl.atoms");
    EXPECT_TRUE(contains(run.output, "reproduces 15 of the 15 non-hydrogen atoms")) << printed;
    EXPECT_TRUE(contains(run.output, "example job: the job ran to its end")) << printed;
}

// The documented case: the phenyl ring of the data base alone is oriented on the
// bromophenyl ring but not placed on it (the bromine carries 69 % of the intensity); the
// job ends without a failure, whether the phase extension reaches the molecule or SELKAN
// stops the chain.
TEST(OrientationJob, PhenylRingAloneRunsWithoutAQuestion) {
    const OrientationRun run("orientation-phenyl");
    const std::string printed = run.printed();
    EXPECT_EQ(run.status, 0) << printed;
    EXPECT_FALSE(contains(read_lines("job/exampl.lis1"), "ERROR STOP IN")) << printed;
    for (const char* program : {"QZMAIN", "VERO", "ZARUVO", "VORTEL", "SELKAN"}) {
        EXPECT_TRUE(contains(run.output, std::string("Execute program ") + program)) << program << '\n' << printed;
    }

    // QZSTART: the search model is the data base's phenyl ring, with its sixfold symmetry.
    EXPECT_TRUE(contains(run.output, " ATMOD  PHENYL    1.000 CART")) << printed;
    const Lines atmod = read_lines("job/exampl.atmod");
    ASSERT_FALSE(atmod.empty());
    EXPECT_NE(atmod[0].find("SYMX 6"), std::string::npos) << atmod[0];
    EXPECT_EQ(count_of(atmod, "ATOM "), 6);

    // ZARUVO's first orientation is that of the bromophenyl ring (within 0.3 A rms).
    const Fragments f = fragments();
    ASSERT_FALSE(f.oriented.empty()) << printed;
    EXPECT_LT(orientation_rms(f.oriented.front().atoms, model_ring()), 0.3);
    ASSERT_GE(f.ranked.size(), 2u) << printed;
    expect_ranked(f.ranked, 6);
    EXPECT_TRUE(contains(run.output, "example job: SELKAN stopped the chain") ||
                contains(run.output, "example job: the job ran to its end"))
        << printed;
}

}  // namespace
