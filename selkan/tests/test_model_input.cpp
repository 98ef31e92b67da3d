// One positioned model of ATOMS: the figures of its header and its atoms.
#include <gtest/gtest.h>

#include "../../korx/tests/checks.hpp"
#include "korx/cards.hpp"
#include "selkan/selkan.hpp"
#include "selkan/tests/run_fixture.hpp"
#include "selkan/tests/selkan_fixture.hpp"

namespace selkan {
namespace {

using korx::testing::contains;
using ModelInput = testing::RoutineRun;

// Headers as the translation search writes them: the figures counted from the end. A
// five-digit figure fills its I5 field and runs into "FOM="; it is read from the card.
TEST_F(ModelInput, HeaderFiguresTable) {
    struct Case {
        std::string header;
        int fom;
        int contacts;
        double r2;
        bool has_fom;
    };
    const std::vector<Case> cases{
        {"ATOMS TEST   < VORTEL : 1261217 RUN   3 TR=  1 R2= 0.412 FOM=  736 X= 3 ", 736, 3, 0.412, true},
        {"ATOMS TEST   < VORTEL : 1261217 RUN   3 TR=  2 R2= 0.412 FOM=  736      ", 736, 0, 0.412, true},
        {"ATOMS TEST   < VORTEL : 1261217 RUN   3 TR= 12 R2= 0.250 FOM=99999 X= 79", 99999, 79, 0.25, true},
        {"ATOMS TEST   < VORTEL : 1261217 RUN   3 TR=  1", 100, 0, 1.0, false},
        {"ATOMS TEST   FOM=  512", 512, 0, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        korx::parse_card(ctx, c.header);
        const HeaderFigures h = header_figures(ctx);
        EXPECT_EQ(h.fom, c.fom);
        EXPECT_EQ(h.contacts, c.contacts);
        EXPECT_DOUBLE_EQ(h.r2, c.r2);
        EXPECT_EQ(h.has_fom, c.has_fom);
    }
}

// modsin: XC = FRAC2C (x - centroid), CEN = -centroid; a model of one atom or of more
// than 213 atoms bypasses the program.
TEST_F(ModelInput, ModelRelativeToItsCentroid) {
    const korx::Crystal crys = testing::p21c_crystal();
    std::vector<std::string> lines{"ATOMS TEST   < VORTEL : 1261217 RUN   3 TR=  1 R2= 0.412 FOM=  736",
                                   "REMARK TR=  1", "ATOM  C1    0.10000  0.20000  0.30000",
                                   "ATOM  O2    0.30000  0.40000  0.10000", "END",
                                   "ATOMS TEST   one atom", "ATOM  C1    0.10000  0.20000  0.30000", "END"};
    korx::testing::write_lines("test.atoms", lines);
    korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input);
    Model m;
    ASSERT_TRUE(modsin(ctx, crys, true, m));
    EXPECT_EQ(m.iz, (std::vector<int>{6, 8}));
    EXPECT_NEAR(m.cen[0], -0.2, 1e-12);
    EXPECT_NEAR(m.cen[1], -0.3, 1e-12);
    EXPECT_NEAR(m.cen[2], -0.2, 1e-12);
    const korx::Vec3 expected = korx::matxv3(crys.a.matrix(korx::crysa::FRAC2C), {0.1, 0.1, -0.1});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.xc[1][i], expected[i], 1e-12);
    EXPECT_FALSE(modsin(ctx, crys, false, m));
    const auto lis1 = closed_file(7, "test.lis1");
    EXPECT_TRUE(contains(lis1, " The input ATOMS file contains only one atom:"));
    EXPECT_TRUE(contains(lis1, " SELKAN is bypassed."));
}

}  // namespace
}  // namespace selkan
