// Measured-data faults of QZMAIN's model steps: an atom on a special position counts
// its copies in the cell (occupancy x IMULT / site multiplicity), not IMULT copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "korx/atoms.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "qzmain/scale_model.hpp"
#include "qzmain/state.hpp"
#include "korx/tests/case_name.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;

// P 21/c (IMULT 4), Z = 2: one Br per formula unit and six C. Copies in the cell by the
// Wyckoff positions of P 21/c: 2a-2d (centres of symmetry, site symmetry -1) hold 2,
// the general position 4e holds 4.
struct SiteCase {
    const char* where;
    korx::Vec3 br;
    double occupancy;
    double copies;
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << korx::testing::case_name(c.where); }

class SpecialPositionContents : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SpecialPositionContents, CountTheCopiesOfEachAtomInTheCell) {
    const SiteCase& c = GetParam();
    auto q = std::make_unique<Qzmain>();
    q->crys = korx::testing::monoclinic_crystal();
    q->crys.a(korx::crysa::NTYPE) = 2;
    q->crys.b.set_typsym(1, "BR");
    q->crys.b.set_typsym(2, "C");
    q->crys.a.real(korx::crysa::Z) = 2.0;
    q->crys.a.real(korx::crysa::FORMUL) = 2.0;
    q->crys.a.real(korx::crysa::FORMUL + 1) = 12.0;
    korx::Atom br;
    br.iz = 35;
    br.set_position(c.br);
    br.word(korx::atw::OCC) = c.occupancy;
    q->model.atoms.push_back(br);
    for (const korx::Vec3& x : {korx::Vec3{0.12, 0.21, 0.33}, korx::Vec3{0.28, 0.05, 0.41}}) {
        korx::Atom carbon;
        carbon.iz = 6;
        carbon.set_position(x);
        carbon.word(korx::atw::OCC) = 1.0;
        q->model.atoms.push_back(carbon);
    }
    const bool changed = raise_cell_contents(*q, 3);
    EXPECT_DOUBLE_EQ(q->fc.poptyp(1), c.copies) << c.where;
    EXPECT_DOUBLE_EQ(q->fc.poptyp(2), 8.0) << c.where;
    EXPECT_DOUBLE_EQ(q->crys.a.formul(1), std::max(2.0, c.copies)) << c.where;
    EXPECT_EQ(changed, c.copies > 2.0) << c.where;
}

INSTANTIATE_TEST_SUITE_P(
    P21c, SpecialPositionContents,
    ::testing::Values(SiteCase{"centre 0,0,0", {0.0, 0.0, 0.0}, 1.0, 2.0},
                      SiteCase{"centre 1/2,0,1/2 one cell off", {0.5, 1.0, -0.5}, 1.0, 2.0},
                      SiteCase{"centre 0,1/2,1/2, half occupied", {0.0, 0.5, 0.5}, 0.5, 1.0},
                      SiteCase{"general position", {0.27, 0.55, 0.56}, 1.0, 4.0}));

}  // namespace
}  // namespace qzmain::testing
