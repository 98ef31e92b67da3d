// The README's example job by the orientation route (scripts/example-job orientation):
// the phenyl ring of the model data base, no heavy atom, through QZSTART (ATMOD from
// ORBASE), QZMAIN, VERO, ZARUVO, VORTEL and SELKAN without a question.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// RMS distance (A) from each atom of an oriented ring (fractional, around its centre) to
// the nearest atom of the bromophenyl ring C1..C6 of the model turned by a rotation of
// the Patterson symmetry 2/m (in P 21/c the fractional rotations are diagonal).
double orientation_rms(const std::vector<Position>& ring) {
    std::vector<Position> model_ring(MODEL.begin() + 3, MODEL.begin() + 9);
    double best = 1e9;
    for (const Position& s : std::vector<Position>{{1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, 1}}) {
        std::vector<Position> turned;
        for (const Position& m : model_ring) turned.push_back(cartesian({s[0] * m[0], s[1] * m[1], s[2] * m[2]}));
        turned = centred(turned);
        std::vector<Position> found;
        for (const Position& f : ring) found.push_back(cartesian(f));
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

TEST(OrientationJob, RunsFromThePhenylRingWithoutAQuestion) {
    korx::testing::TempDir dir;
    const std::string command = "env QUORAN_BIN='" + BIN.string() + "' timeout 280 bash '" + EXAMPLE_JOB.string() +
                                "' orientation job >output.txt 2>&1 </dev/null";
    const int s = std::system(command.c_str());
    const Lines output = read_lines("output.txt");
    const std::string printed = ::testing::PrintToString(output);
    ASSERT_TRUE(WIFEXITED(s)) << printed;
    EXPECT_EQ(WEXITSTATUS(s), 0) << printed;
    const Lines lis1 = read_lines("job/exampl.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR STOP IN")) << printed;
    for (const char* program : {"QZMAIN", "VERO", "ZARUVO", "VORTEL", "SELKAN"}) {
        EXPECT_TRUE(contains(output, std::string("Execute program ") + program)) << program << '\n' << printed;
    }

    // QZSTART: the search model is the data base's phenyl ring, with its sixfold symmetry.
    EXPECT_TRUE(contains(output, " ATMOD  PHENYL    1.000 CART")) << printed;
    const Lines atmod = read_lines("job/exampl.atmod");
    ASSERT_FALSE(atmod.empty());
    EXPECT_NE(atmod[0].find("SYMX 6"), std::string::npos) << atmod[0];
    EXPECT_EQ(count_of(atmod, "ATOM "), 6);

    // ZARUVO's first orientation is that of the bromophenyl ring (within 0.3 A rms).
    const auto sets = atom_sets(read_lines("job/exampl.atold"));
    std::vector<AtomSet> oriented, ranked;
    for (const AtomSet& set : sets) {
        if (set.header.find("from pgm ZARUVO") != std::string::npos) oriented.push_back(set);
        if (set.header.find("< SELKAN") != std::string::npos) ranked.push_back(set);
    }
    ASSERT_FALSE(oriented.empty()) << printed;
    EXPECT_LT(orientation_rms(oriented.front().atoms), 0.3);

    // SELKAN: the positioned rings ranked TV= 1, 2, ... in falling FOM=, each of six atoms;
    // rings that collide with their copies (X=) after all the others.
    ASSERT_GE(ranked.size(), 2u) << printed;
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
        EXPECT_EQ(ranked[r].atoms.size(), 6u);
    }
    EXPECT_TRUE(contains(output, "example job: SELKAN stopped the chain") ||
                contains(output, "example job: the job ran to its end"))
        << printed;
}

}  // namespace
