// Whole runs of VORTEL on synthetic data made from known atoms: the fragment in its
// true orientation must come back within 0.2 Angstrom of its true position (allowing
// the origin shifts of the group and, in P 21, any shift along the polar axis b) as the
// first, best-ranked positioned set, in a 3-D search (P 21/c, P 21 21 21), a 2-D search
// (P 21, b polar; R 3 on rhombohedral axes, polar along [111]) and a 1-D search (P m, a
// and c polar).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "korx/runctl.hpp"
#include "korx/tests/text_files.hpp"
#include "vortel/tests/job_fixture.hpp"
#include "vortel/vortel.hpp"

namespace vortel::testing {
namespace {

struct PositionedSet {
    std::string header;
    std::vector<Vec3> atoms;
};

std::vector<PositionedSet> read_sets(const std::string& file) {
    std::vector<PositionedSet> sets;
    for (const std::string& line : korx::testing::read_lines(file)) {
        if (line.rfind("ATOMS ", 0) == 0) sets.push_back({line, {}});
        if (line.rfind("ATOM  ", 0) == 0 && !sets.empty()) {
            std::istringstream in(line.substr(14));
            Vec3 x{};
            in >> x[0] >> x[1] >> x[2];
            sets.back().atoms.push_back(x);
        }
    }
    return sets;
}

// Shortest distance between the molecule and its symmetry copies (Angstrom).
double shortest_contact(const korx::Crystal& crys, const std::vector<Vec3>& atoms) {
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    double best = 1.0e9;
    for (int k = 1; k <= crys.a.nsymm(); ++k) {
        for (int inv = 0; inv < crys.a.icent(); ++inv) {
            if (k == 1 && inv == 0) continue;
            for (const Vec3& a : atoms) {
                Vec3 y{};
                for (int r = 1; r <= 3; ++r) {
                    double t = crys.a.tra(r, k);
                    for (int c = 1; c <= 3; ++c) t += crys.a.rot(r, c, k) * a[c - 1];
                    y[r - 1] = inv ? -t : t;
                }
                for (const Vec3& b : atoms) {
                    Vec3 d{y[0] - b[0], y[1] - b[1], y[2] - b[2]};
                    for (double& c : d) c -= std::round(c);
                    best = std::min(best, std::sqrt(korx::vmatv1(d, g, d)));
                }
            }
        }
    }
    return best;
}

struct Case {
    const char* name;
    Group (*group)();
    Vec3 centre;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TranslationSearch : public VortelJob, public ::testing::WithParamInterface<Case> {};

TEST_P(TranslationSearch, PutsTheFragmentAtItsTruePositionFirst) {
    const Case& c = GetParam();
    make_job(c.group(), c.centre);
    ASSERT_GT(shortest_contact(crys, truth), 3.0) << "the synthetic structure itself must pack";
    EXPECT_EQ(korx::run_program(platform, "VORTEL", vortel_main), 0);
    const std::vector<PositionedSet> sets = read_sets("test.atoms");
    ASSERT_FALSE(sets.empty());
    std::string terminal;
    for (const std::string& line : platform.output) terminal += line + "\n";
    SCOPED_TRACE(terminal);
    const double error = position_error(sets[0].atoms);
    EXPECT_LT(error, 0.2) << sets[0].header;
    EXPECT_EQ(sets[0].atoms.size(), model_atoms.size());
    EXPECT_EQ(sets[0].header.substr(0, 23), "ATOMS TEST   < VORTEL :");
    EXPECT_EQ(sets[0].header.substr(38, 7), " TR=  1");
    // Every later set is worse by R2.
    for (std::size_t s = 1; s < sets.size(); ++s) {
        EXPECT_GE(std::stod(sets[s].header.substr(50, 5)), std::stod(sets[0].header.substr(50, 5)));
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, TranslationSearch,
                         ::testing::Values(Case{"P21c", p21c, {0.18, 0.02, 0.84}},
                                           Case{"P21", p21, {0.67, 0.38, 0.38}},
                                           Case{"Pm", pm, {0.48, 0.78, 0.35}},
                                           Case{"P212121", p212121, {0.90, 0.71, 0.37}},
                                           Case{"R3", r3, {0.90, 0.50, 0.00}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class LightRing : public VortelJob, public ::testing::WithParamInterface<Case> {};

// A light-atom structure, the molecule without its bromine (C13 O), searched with the
// six ring carbons alone: a centrosymmetric model with a fifth of the scattering of
// the molecule. On an inversion centre the ring coincides with its own image, so
// peaks there are the model's self term that the weight failed to remove. The first
// set must be free of contacts with its symmetry copies and the true position must be
// among the first three. (With error-free data the translation function of this model
// still has one or two peaks as high as the true one, 2 to 3 A away, where the ring
// overlaps the other ring and the carbonyl group of the molecule.)
TEST_P(LightRing, IsPutAtItsTruePositionNotOnTheCentreOfSymmetry) {
    const Case& c = GetParam();
    ASSERT_EQ(names.front(), "BR1");
    types.erase(types.begin());
    names.erase(names.begin());
    cart.erase(cart.begin());
    make_job(c.group(), c.centre, 0.6, {2, 3, 4, 5, 6, 7});
    ASSERT_GT(shortest_contact(crys, truth), 3.0) << "the synthetic structure itself must pack";
    EXPECT_EQ(korx::run_program(platform, "VORTEL", vortel_main), 0);
    const std::vector<PositionedSet> sets = read_sets("test.atoms");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets[0].header.find("X="), std::string::npos) << sets[0].header;
    std::string listed;
    std::size_t rank = 0;
    for (std::size_t s = 0; s < sets.size() && rank == 0; ++s) {
        const double error = position_error(sets[s].atoms);
        listed += sets[s].header + " error " + std::to_string(error) + "\n";
        if (error < 0.3) rank = s + 1;
    }
    EXPECT_GE(rank, 1U) << listed;
    EXPECT_LE(rank, 3U) << listed;
}

INSTANTIATE_TEST_SUITE_P(Groups, LightRing,
                         ::testing::Values(Case{"P1bar", p1bar, {0.62, 0.79, 0.56}},
                                           Case{"P21c", p21c, {0.18, 0.02, 0.84}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class NoTranslation : public VortelJob {};

TEST_F(NoTranslation, EndsTheChainInsteadOfPassingOnTheUnplacedSets) {
    // Every Eo below EMIN (Fobs scaled down by 0.002): no coefficient, a flat plane in
    // P 21, no shift vector.
    make_job(p21(), {0.67, 0.38, 0.38}, 0.4);
    korx::testing::write_lines("test.conda", {"CONDA TEST 2026 12 17", "PROGRAM VORTEL", "EMIN 1.0", "SCSG 0.002",
                                              "PROGRAM SELKAN", "FINISH"});
    korx::testing::write_lines("qzsyst", {"VORTEL", "SELKAN"});
    const std::vector<std::string> before = korx::testing::read_lines("test.atoms");
    EXPECT_EQ(korx::run_program(platform, "VORTEL", vortel_main), 0);
    bool said = false;
    for (const std::string& line : platform.output) {
        said = said || line.find("No translation found for any oriented model") != std::string::npos;
    }
    EXPECT_TRUE(said);
    EXPECT_EQ(korx::testing::read_lines("qzsyst"), std::vector<std::string>{"STOP"});
    EXPECT_EQ(korx::testing::read_lines("test.atoms"), before);
    EXPECT_FALSE(std::filesystem::exists("test.conda"));
}

}  // namespace
}  // namespace vortel::testing
