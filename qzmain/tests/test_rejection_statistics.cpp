// The spread of the atoms' relative R2 contributions in the atom rejection: the sum of
// squares is divided by the number of analysed indexes n_a, also when the index of a
// fixed group adds no term to it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qzmain/atom_rejection.hpp"

namespace qzmain::testing {
namespace {

TEST(RejectionStatistics, SpreadDividesByTheAnalysedIndexes) {
    // Index 0 unused; indexes 1..5 analysed (n_a = 5), mean 0.4.
    const std::vector<double> cr{9.0, 0.0, 1.0, 1.0, 0.0, 0.0};
    // All five: (0.16 + 0.36 + 0.36 + 0.16 + 0.16) / 5 = 0.24.
    EXPECT_NEAR(contribution_sd(cr, 0.4, 1, 5, 0, 5), std::sqrt(0.24), 1e-12);
    // Fixed group at index 1: its 0.16 drops out, the divisor stays 5:
    // (0.36 + 0.36 + 0.16 + 0.16) / 5 = 0.208 (not 1.04 / 4 = 0.26).
    EXPECT_NEAR(contribution_sd(cr, 0.4, 1, 5, 1, 5), std::sqrt(0.208), 1e-12);
    // A group index outside the analysed range takes nothing away.
    EXPECT_NEAR(contribution_sd(cr, 0.4, 1, 5, 0, 5), contribution_sd(cr, 0.4, 1, 5, 7, 5), 1e-15);
}

}  // namespace
}  // namespace qzmain::testing
