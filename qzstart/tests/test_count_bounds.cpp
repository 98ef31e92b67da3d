// Counts read from CRYSIN, RES/INS and CIF are bounded before any arithmetic: a count
// that does not fit (atoms per cell beyond 999999, Z beyond 999, negative, not finite)
// gives the contents error stop, never an integer overflow in the CRYSDA writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/crystal.hpp"
#include "qzstart/crystal_data.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"

namespace qzstart {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Lines;
using testing::StarterRun;
using testing::start_monos_vero;
using testing::stop_of;

Lines crysin(const std::string& formul, const std::string& z) {
    return {"CRYSIN MONOS", "CELL 10 11 12 90 100 90", "CELLSD 0.001 0.001 0.001 0 0.01 0", "SPGR P 21/c",
            "FORMUL " + formul, "Z " + z, "WAVE Mo", "END"};
}

TEST(CountBounds, CrysinCountsBeyondTheBoundsStopWithTheCard) {
    struct Case {
        const char* formul;
        const char* z;
        const char* card;  // the record the stop shows
    };
    // 99999999 x 4 x 6 electrons overflowed an int; 2**31 and 1e6 are beyond 999999;
    // Z 2**31 and 1000 beyond 999; Z 0 and 0.5 below one formula unit.
    for (const Case c : {Case{"C 99999999 H 9 BR 1 O 1", "4", "FORMUL C 99999999"},
                         Case{"C 2147483648 H 9", "4", "FORMUL C 2147483648"}, Case{"C 1000000 H 9", "4", "FORMUL C 1000000"},
                         Case{"C 13 H 9", "2147483648", "Z 2147483648"}, Case{"C 13 H 9", "1000", "Z 1000"},
                         Case{"C 13 H 9", "0", "Z 0"}, Case{"C 13 H 9", "0.5", "Z 0.5"}}) {
        StarterRun run;
        start_monos_vero(run);
        testing::write_lines("monos.crysin", crysin(c.formul, c.z));
        CrystalPrep p;
        const korx::ErrorStop stop = stop_of([&] { crysda(run.ctx, p); });
        EXPECT_EQ(stop.text, "This record in CRYSIN file is incorrect") << c.formul << " Z " << c.z;
        EXPECT_EQ(stop.code, -6) << c.formul;
        EXPECT_NE(std::string(run.ctx.systb.get(korx::CARD)).find(c.card), std::string::npos) << c.card;
    }
}

// The counts at their bounds still give their CRYSDA. 999999 atoms of a type per cell is
// the most: 1001 per formula unit with Z 999 (the molecular weight, 1001 x 12.011 +
// 9 x 1.008, fits MOLW's field; 999999 per unit with Z 1 would not). One formula unit is
// the fewest.
TEST(CountBounds, CountsAtTheirBoundsStillGiveTheirCrysda) {
    struct Case {
        const char* formul;
        const char* z;
        double carbons;  // atoms of type 1 per cell
        double units;
        int electrons;
    };
    for (const Case c : {Case{"C 1001 H 9", "999", 999999.0, 999.0, 999999 * 6 + 999 * 9},
                         Case{"C 13 H 9", "1", 13.0, 1.0, 13 * 6 + 9}}) {
        StarterRun run;
        start_monos_vero(run);
        testing::write_lines("monos.crysin", crysin(c.formul, c.z));
        CrystalPrep p;
        crysda(run.ctx, p);
        EXPECT_DOUBLE_EQ(p.crys.a.formul(1), c.carbons) << c.formul << " Z " << c.z;
        EXPECT_DOUBLE_EQ(p.crys.a.real(korx::crysa::Z), c.units) << c.z;
        EXPECT_EQ(p.crys.a(korx::crysa::NELEC), c.electrons) << c.formul;
    }
}

TEST(CountBounds, ResAndCifCountsBeyondTheBoundsStop) {
    const std::string cell = "CELL 0.71073 10 11 12 90 100 90";
    struct Case {
        const char* what;
        Lines res;
        Lines cif;
        const char* stop;  // names the file and the record that gave the count
    };
    const std::vector<Case> cases{
        {"UNIT 2**31", {"TITL m", cell, "ZERR 4 0 0 0 0 0 0", "LATT 1", "SFAC C H", "UNIT 2147483648 24"}, {},
         "UNIT and ZERR of monos.res: C 2147483648 per cell above 999999"},
        {"UNIT -100", {"TITL m", cell, "ZERR 4 0 0 0 0 0 0", "LATT 1", "SFAC C H", "UNIT -100 24"}, {},
         "UNIT and ZERR of monos.res: C -100 per cell below 0"},
        {"UNIT 1e7 per cell", {"TITL m", cell, "ZERR 4 0 0 0 0 0 0", "LATT 1", "SFAC C H", "UNIT 10000000 24"}, {},
         "UNIT and ZERR of monos.res: C 10000000 per cell above 999999"},
        {"ZERR Z 2**31", {"TITL m", cell, "ZERR 2147483648 0 0 0 0 0 0", "LATT 1", "SFAC C H", "UNIT 24 24"}, {},
         "ZERR of monos.res: Z 2147483648 above 999"},
        {"CIF formula count beyond 999999 per cell", {},
         {"data_m", "_cell_length_a 10", "_cell_length_b 11", "_cell_length_c 12", "_cell_angle_alpha 90",
          "_cell_angle_beta 100", "_cell_angle_gamma 90", "_symmetry_space_group_name_H-M 'P 21/c'",
          "_cell_formula_units_Z 4", "_chemical_formula_sum 'C99999999 H9'"},
         "_chemical_formula_sum of monos.cif: C 399999996 per cell above 999999"},
        {"CIF Z 2**31", {},
         {"data_m", "_cell_length_a 10", "_cell_length_b 11", "_cell_length_c 12", "_cell_angle_alpha 90",
          "_cell_angle_beta 100", "_cell_angle_gamma 90", "_symmetry_space_group_name_H-M 'P 21/c'",
          "_cell_formula_units_Z 2147483648", "_chemical_formula_sum 'C13 H9'"},
         "_cell_formula_units_Z of monos.cif: Z 2147483648 above 999"},
    };
    for (const Case& c : cases) {
        StarterRun run;
        start_monos_vero(run);
        if (!c.res.empty()) testing::write_lines("monos.res", c.res);
        if (!c.cif.empty()) testing::write_lines("monos.cif", c.cif);
        CrystalPrep p;
        const korx::ErrorStop stop = stop_of([&] { crysda(run.ctx, p); });
        EXPECT_EQ(stop.text, c.stop) << c.what;
        EXPECT_TRUE(contains(run.platform.output, " Cell contents out of range")) << c.what;
    }
}

}  // namespace
}  // namespace qzstart
