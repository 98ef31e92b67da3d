// KELMOR as a program with symbolic addition: a small difference structure (PSQ below
// 0.15) runs the Special mode with letters, figures of merit and tangent refinement.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <complex>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "run_fixture.hpp"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using korx::testing::read_lines;
using korx::testing::write_lines;
using testing::contains;
using testing::Lines;

const fs::path KELMOR_EXE = fs::path(QUORAN_BINARY_DIR) / "bin" / "kelmor";

class SymbolicProgram : public testing::RunFixture {
protected:
    int run() {
        write_lines("qzjob", {"TEST"});
        write_lines("qzsyst", {"KELMOR", "QZMAIN", "STOP"});
        const std::string command = "timeout 60 '" + KELMOR_EXE.string() + "' </dev/null >terminal 2>errors";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // E100 with its header, the weak-reflection line and `n` weak reflections.
    static void write_e100(int n) {
        Lines lines{korx::fmt::line("('E100   ',A6,4X,2I6,2F7.0)", {std::string("TEST"), 0L, 300L, 0.0, 60.0}),
                    korx::fmt::line("(' For ',I3,' weakest reflections: E1+Eobs+SIG(Eobs) = ',F4.2,' upto ',F4.2)",
                                    {long{n}, 0.1, 0.3})};
        for (int i = 0; i < n; ++i)
            lines.push_back(korx::fmt::line("(3I4)", {long{1 + i % 5}, long{i / 5 - 3}, long{(i * 7) % 9 - 4}}));
        lines.emplace_back("END");
        write_lines("test.e100", lines);
    }
};

TEST_F(SymbolicProgram, SpecialModeRunsThroughTheSymbolsToBindif) {
    testing::RunFiles rf;
    rf.psq = 0.1f;
    write_files(rf);
    write_e100(30);
    ASSERT_EQ(run(), 0);
    const Lines lis1 = read_lines("test.lis1");
    const Lines lis2 = read_lines("test.lis2");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis2, " Ambiguity choices"));
    EXPECT_TRUE(contains(lis1, " Analysis of the symbolic phases  A, B, ...."));
    EXPECT_TRUE(contains(lis1, " Results of the PSI0 and negative quartet FOMs for the symbolic phases:"));
    EXPECT_TRUE(contains(lis2, "Number of refl. in new basic set: "));
    EXPECT_TRUE(contains(lis1, " Tangent refinement:"));
    EXPECT_TRUE(fs::exists("test.bindif"));
    // The symbols and the tangent refinement end at the signs of the direct sum.
    int strong = 0;
    EXPECT_GE(strong_share_right(strong), 0.95);
    EXPECT_GT(strong, 100);
}

// An acentric known structure: eight equal atoms in P 1 (or eight in the asymmetric
// unit of P 21, with their images -x, y+1/2, -z), of which three in general positions
// (no local centre) form the model in ATOMS. The expected phases are the phases of the
// direct structure-factor sum over all atoms of the cell, E(h) = sum_j exp(2 pi i h.x_j)
// / sqrt(N), computed here; the model fixes origin and enantiomorph, the other hand is
// allowed.
// BINDUA holds for each reflection the two phases of the difference structure,
// phi_model +- alpha, the true one first in four reflections out of five.
struct AcentricCase {
    const char* what;
    unsigned seed;
    bool p21;   // P 21 instead of P 1
    double min_share;   // of the strong reflections within 35 degrees of the truth
};
void PrintTo(const AcentricCase& c, std::ostream* os) { *os << c.what; }

class AcentricSymbolic : public SymbolicProgram, public ::testing::WithParamInterface<AcentricCase> {
protected:
    std::map<float, double> phase_of, e_of;

    void write_acentric(unsigned seed, bool p21) {
        testing::RunFiles rf;
        rf.centric = false;
        rf.psq = 0.1f;
        write_files(rf);   // CRYSDA in P 1, CONDA, QZLOG; BINDUA and E100 written anew below
        if (p21) {
            korx::testing::CrysdaContents cc;
            cc.ccode = "TEST";
            cc.spgr = "P 21";
            cc.z = 2;
            cc.types = {korx::testing::type_c(8.0)};
            write_lines("test.crysda", korx::testing::crysda_lines(
                                           korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0},
                                                                       {"x,y,z", "-x,y+1/2,-z"}, 1),
                                           cc));
        }
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<korx::Vec3> atoms(8);
        for (auto& x : atoms) x = {u(rng), u(rng), u(rng)};
        Lines model{"ATOMS  TEST   model"};
        for (int i = 0; i < 3; ++i)
            model.push_back(korx::fmt::line("('ATOM  ',A6,3F9.5)", {"C" + std::to_string(i + 1), atoms[std::size_t(i)][0],
                                                                    atoms[std::size_t(i)][1], atoms[std::size_t(i)][2]}));
        model.emplace_back("END");
        write_lines("test.atoms", model);
        korx::BinaryFile f;
        f.h(5) = 1.0f;
        f.h(6) = rf.psq;
        f.h(7) = 0.3f;
        korx::binoff(ctx, 7, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
        std::vector<std::array<int, 3>> weak;
        const int n = 6;
        // P 1: one of h, -h; P 21: also one of (h k l), (-h k -l), and k >= 0 without 0 k 0, k odd.
        for (int h = p21 ? -n : 0; h <= n; ++h) {
            for (int k = p21 ? 0 : -n; k <= n; ++k) {
                for (int l = -n; l <= n; ++l) {
                    if (!p21 && h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;
                    if (p21 && (l < 0 || (l == 0 && h < 0) || (h == 0 && l == 0 && k % 2 == 1))) continue;
                    if (h == 0 && k == 0 && l == 0) continue;
                    std::complex<double> e{}, m{};
                    for (std::size_t j = 0; j < atoms.size(); ++j) {
                        const auto& x = atoms[j];
                        std::complex<double> z = std::polar(1.0, 2.0 * M_PI * (h * x[0] + k * x[1] + l * x[2]));
                        if (p21) z += std::polar(1.0, 2.0 * M_PI * (-h * x[0] + k * (x[1] + 0.5) - l * x[2]));
                        e += z;
                        if (j < 3) m += z;
                    }
                    e /= std::sqrt(p21 ? 16.0 : 8.0);
                    if (std::abs(e) < 0.3 && weak.size() < 100) weak.push_back({h, k, l});
                    if (std::abs(e) < 0.5) continue;
                    const double truth = std::fmod(std::arg(e) * 180.0 / M_PI + 360.0, 360.0);
                    const double pm = std::arg(m) * 180.0 / M_PI;
                    const double mirror = std::fmod(2.0 * pm - truth + 720.0, 360.0);
                    const bool first = u(rng) < 0.8;
                    const float code = float(korx::hklc1({double(h), double(k), double(l)}).value());
                    phase_of[code] = truth;
                    e_of[code] = std::abs(e);
                    const std::array<float, BINDUA_NIT> item{code, float(std::abs(e)), float(std::abs(e)), 1.0f,
                                                             float(first ? truth : mirror), float(first ? mirror : truth),
                                                             0.6f};
                    korx::binoff(ctx, 0, BINDUA_SLOT, "BINDUA", item, BINDUA_NIT, f);
                }
            }
        }
        korx::binoff(ctx, -1, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
        korx::filclo(ctx, BINDUA_SLOT, korx::CloseKey::Keep);
        Lines e100{korx::fmt::line("('E100   ',A6,4X,2I6,2F7.0)", {std::string("TEST"), 0L, 300L, 0.0, 60.0}),
                   korx::fmt::line("(' For ',I3,' weakest reflections: E1+Eobs+SIG(Eobs) = ',F4.2,' upto ',F4.2)",
                                   {long(weak.size()), 0.0, 0.3})};
        for (const auto& h : weak) e100.push_back(korx::fmt::line("(3I4)", {long{h[0]}, long{h[1]}, long{h[2]}}));
        e100.emplace_back("END");
        write_lines("test.e100", e100);
    }
};

TEST_P(AcentricSymbolic, PhasesOfTheStrongReflectionsAreThoseOfTheStructure) {
    const AcentricCase& c = GetParam();
    write_acentric(c.seed, c.p21);
    ASSERT_EQ(run(), 0);
    const Lines lis1 = read_lines("test.lis1");
    const Lines lis2 = read_lines("test.lis2");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    EXPECT_TRUE(contains(lis2, " No center of symmetry found"));
    EXPECT_TRUE(contains(lis1, " Analysis of the symbolic phases  A, B, ...."));
    korx::BinaryFile f;
    std::array<float, BINDIF_NIT> item{};
    korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, f);
    int strong = 0, right = 0, other_hand = 0;
    for (;;) {
        korx::biniff(ctx, 0, BINDIF_SLOT, "BINDIF", item, f);
        if (f.ipos < 0) break;
        ASSERT_TRUE(phase_of.count(item[0])) << item[0];
        if (e_of.at(item[0]) < 1.5) continue;
        ++strong;
        right += std::abs(std::remainder(item[2] - phase_of.at(item[0]), 360.0)) < 35.0;
        other_hand += std::abs(std::remainder(item[2] + phase_of.at(item[0]), 360.0)) < 35.0;
    }
    korx::filclo(ctx, BINDIF_SLOT, korx::CloseKey::Keep);
    ASSERT_GT(strong, 50);
    EXPECT_GE(static_cast<double>(std::max(right, other_hand)) / strong, c.min_share)
        << right << " and " << other_hand << " of " << strong;
}

INSTANTIATE_TEST_SUITE_P(KnownStructure, AcentricSymbolic,
                         ::testing::Values(AcentricCase{"EightAtomsInP1", 4711, false, 0.9},
                                           AcentricCase{"OtherEightAtomsInP1", 1234, false, 0.9},
                                           AcentricCase{"EightAtomsInP21", 4711, true, 0.88}),
                         [](const ::testing::TestParamInfo<AcentricCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace kelmor
