// VERO on measured data: an input atom on a special position counts its copies in the
// cell when the cell contents are raised to the atoms found.
#include <gtest/gtest.h>

#include "four/atom_output.hpp"
#include "four/vero.hpp"
#include "interpretation_fixture.hpp"
#include "korx/atoms.hpp"

namespace {

namespace sw = four::searda;
using four::testing::Job;

// P 21/c (IMULT 4), Z 2: cell contents 2 Br and 12 C. A Br on the centre of symmetry
// 0,0,0 (site symmetry -1) has 4/2 = 2 copies in the cell, one on a general position 4.
TEST(VeroCellContents, AnAtomOnACentreOfSymmetryCountsItsTwoCopies) {
    for (const auto& [x, copies] : {std::pair{korx::Vec3{0.0, 0.0, 0.0}, 2.0},
                                    std::pair{korx::Vec3{0.5, 0.5, 0.0}, 2.0},
                                    std::pair{korx::Vec3{0.27, 0.55, 0.56}, 4.0}}) {
        Job job;
        four::Vero vero;
        vero.crys = korx::testing::monoclinic_crystal();
        four::testing::set_types(vero.crys, {{"BR", 2.0}, {"C", 12.0}});
        vero.crys.a.real(korx::crysa::Z) = 2.0;
        vero.searda(sw::CYCLE) = 3;
        korx::Atom br;
        br.iz = 35;
        br.set_position(x);
        br.word(korx::atw::OCC) = 1.0;
        vero.atoms.atoms.push_back(br);
        four::raise_cell_contents(job.ctx, vero);
        EXPECT_DOUBLE_EQ(vero.crys.a.formul(1), copies) << x[0] << ' ' << x[1] << ' ' << x[2];
    }
}

// The R2 of the ATOMS header: the R2 of the input atoms whenever one is known, however
// small (a complete structure on good data reaches 0.009); 9.99 only without one.
TEST(VeroAtomsHeader, CarriesEveryKnownR2) {
    struct Case {
        double r2x, shown;
    };
    for (const Case c : {Case{0.25, 0.25}, Case{0.0101, 0.0101}, Case{0.01, 0.01}, Case{0.009, 0.009},
                         Case{0.0004, 0.0004}, Case{0.0, 9.99}, Case{999.0, 9.99}}) {
        EXPECT_DOUBLE_EQ(four::header_r2(c.r2x), c.shown) << c.r2x;
    }
}

}  // namespace
