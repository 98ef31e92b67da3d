// The spread of the atoms' relative R2 contributions in the atom rejection: the sum of
// squares is divided by the number of analysed indexes n_a, also when the index of a
// fixed group adds no term to it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <memory>

#include "korx/atoms.hpp"
#include "qzmain/atom_rejection.hpp"
#include "qzmain/state.hpp"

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

// A deleted atom takes its own share out of SUMEF2: f**2 x occupancy (per asymmetric
// unit) x IMULT. In C 2/c (ICENT 2, NSYMM 2, NLATT 2: IMULT 8) a full atom on a general
// position has 8 copies in the cell, an atom on a centre of symmetry (chemical occupancy
// 1, site multiplicity 2: 0.5 in memory) 4, a half-occupied one there 2.
TEST(RejectionScattering, DeletedAtomTakesItsTrueShareOutOfTheModelSum) {
    namespace fa = korx::fcalca;
    struct Case {
        double occupancy;  // in memory, per asymmetric unit
        double copies;
    };
    for (const Case c : {Case{1.0, 8.0}, Case{0.5, 4.0}, Case{0.25, 2.0}}) {
        auto q = std::make_unique<Qzmain>();
        q->fc.real(fa::STLMAX) = 0.5;  // table points 1 .. INT(400 x 0.5) + 2 = 202
        const double fbr = 30.0, fc = 5.0;
        for (int j = 1; j <= korx::STL_POINTS; ++j) {
            q->tables.f(j, 1) = fbr;
            q->tables.f(j, 2) = fc;
            // The model: this bromine and 24 carbons in the cell; the cell holds 16 more C.
            q->tables.sumef2[j - 1] = c.copies * fbr * fbr + 24 * fc * fc;
            q->tables.sumnf2[j - 1] = c.copies * fbr * fbr + 40 * fc * fc;
        }
        korx::Atom br;
        br.iz = 35;
        br.word(korx::atw::OCC) = c.occupancy;
        remove_scattering(*q, br, 1, 8.0);
        EXPECT_NEAR(q->tables.sumef2[1], 24 * fc * fc, 1e-9) << c.occupancy;
        EXPECT_NEAR(q->tables.sumef2[201], 24 * fc * fc, 1e-9) << c.occupancy;
        // Beyond the points of the data the table is left alone.
        EXPECT_NEAR(q->tables.sumef2[202], c.copies * fbr * fbr + 24 * fc * fc, 1e-9) << c.occupancy;
        EXPECT_NEAR(q->fc.real(fa::PSQ), 24 * fc * fc / (c.copies * fbr * fbr + 40 * fc * fc), 1e-12) << c.occupancy;
    }
}

}  // namespace
}  // namespace qzmain::testing
