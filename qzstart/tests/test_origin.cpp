// Origin translation vectors: the permitted origin shifts of typical groups, centred
// and polar groups among them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "qzstart/origin.hpp"
#include "qzstart/space_group.hpp"
#include "qzstart/tests/symop_helpers.hpp"

namespace {

using namespace qzstart;
using qzstart::testing::SymOp;
using qzstart::testing::full_group;

// SPACE as the space-group entry leaves it.
SpaceBlock entered(const std::string& symbol) {
    SpaceBlock s;
    EXPECT_FALSE(crspgr(s, symbol).rejected()) << symbol;
    unpack_space(s);
    return s;
}

constexpr double H = 0.5;
constexpr double T = 1.0 / 3.0;
constexpr double TT = 2.0 / 3.0;

struct OriginCase {
    std::string symbol;
    std::vector<OriginVector> expected;  // in the order found
};

TEST(OriginVectors, PermittedShiftsOfTypicalGroups) {
    const std::vector<OriginCase> cases = {
        {"P -1", {{0, 0, 0}, {0, 0, H}, {0, H, 0}, {0, H, H}, {H, 0, 0}, {H, 0, H}, {H, H, 0}, {H, H, H}}},
        {"P 21/C", {{0, 0, 0}, {0, 0, H}, {0, H, 0}, {0, H, H}, {H, 0, 0}, {H, 0, H}, {H, H, 0}, {H, H, H}}},
        {"P 1", {{0, 0, 0}}},
        // Shifts differing by the centring vector (1/2, 1/2, 0) are the same origin.
        {"C 2/C", {{0, 0, 0}, {0, 0, H}, {0, H, 0}, {0, H, H}}},
        // Polar along b: y stays 0.
        {"P 21", {{0, 0, 0}, {0, 0, H}, {H, 0, 0}, {H, 0, H}}},
        // Polar and centred: (1/2, 0, 0) is (0, 0, 0) moved by the centring and along b.
        {"C 2", {{0, 0, 0}, {0, 0, H}}},
        {"F M -3 M", {{0, 0, 0}, {0, 0, H}}},
        {"P 63/M M C", {{0, 0, 0}, {0, 0, H}}},
        {"R -3 C", {{0, 0, 0}, {0, 0, H}}},
        // The 3-fold axes at (1/3, 2/3) and (2/3, 1/3): R x - x is -1 there.
        {"P 3", {{0, 0, 0}, {T, TT, 0}, {TT, T, 0}}},
        {"P N M A", {{0, 0, 0}, {0, 0, H}, {0, H, 0}, {0, H, H}, {H, 0, 0}, {H, 0, H}, {H, H, 0}, {H, H, H}}},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.symbol);
        const std::vector<OriginVector> found = origin(entered(c.symbol));
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(found[i][j], c.expected[i][j], 1e-9) << "vector " << i + 1;
        }
    }
}

TEST(OriginVectors, EveryVectorMapsTheGroupOntoItself) {
    // Moving the origin by a permitted shift x turns (R, t) into (R, t + R x - x); the
    // operators as a whole must stay the same group.
    for (const char* symbol : {"P 4/N B M", "I 41/A M D", "P 6/M", "P -3 1 M", "R 3 R", "F D D D", "P 2 3",
                               "I A -3 D", "P 43 21 2", "P B C A"}) {
        SCOPED_TRACE(symbol);
        const SpaceBlock s = entered(symbol);
        const std::set<SymOp> group = full_group(s);
        const std::vector<OriginVector> found = origin(s);
        ASSERT_FALSE(found.empty());
        EXPECT_LE(static_cast<int>(found.size()), MAXORG);
        EXPECT_EQ(found.front(), (OriginVector{0, 0, 0}));
        for (const OriginVector& v : found) {
            const std::array<int, 3> x{static_cast<int>(std::lround(12 * v[0])), static_cast<int>(std::lround(12 * v[1])),
                                       static_cast<int>(std::lround(12 * v[2]))};
            std::set<SymOp> moved;
            for (const SymOp& op : group) moved.insert(qzstart::testing::origin_moved(op, x));
            EXPECT_EQ(moved, group) << "shift " << v[0] << " " << v[1] << " " << v[2];
        }
    }
}

}  // namespace
