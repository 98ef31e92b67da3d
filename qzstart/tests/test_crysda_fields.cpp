// Crystal data whose CRYSDA values would not fit CRYSDA's fixed-width fields: the job
// starter refuses them, naming the file, the record and the value, before it writes
// CRYSDA; values at the edge of a field still give their CRYSDA.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qzstart/crystal_data.hpp"
#include "qzstart/tests/crystal_data_fixture.hpp"

namespace qzstart {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::StarterRun;
using testing::start_monos_vero;
using testing::stop_of;

Lines crysin(const std::string& cell, const std::string& cellsd, const std::string& formul, const std::string& z,
             const Lines& orin = {}) {
    Lines lines = {"CRYSIN MONOS", "CELL " + cell, "CELLSD " + cellsd, "SPGR P 21/c", "FORMUL " + formul, "Z " + z,
                   "WAVE Mo"};
    lines.insert(lines.end(), orin.begin(), orin.end());
    lines.push_back("END");
    return lines;
}

Lines triclinic(Lines lines) {
    for (auto& line : lines) {
        if (line.starts_with("SPGR")) line = "SPGR P -1";
    }
    return lines;
}

TEST(CrysdaFields, ValuesBeyondTheirFieldStopBeforeCrysdaIsWritten) {
    const std::string cell = "10 11 12 90 100 90";
    const std::string esds = "0.001 0.001 0.001 0 0.01 0";
    struct Case {
        const char* what;
        Lines lines;
        const char* stop;  // "" when CRYSDA is written; a '*' stands for the value
        const char* file = "monos.crysin";
    };
    const Case cases[] = {
        // 100**3 = 1000000.000 does not fit F10.3; 99.99**3 = 999700.030 does.
        {"a 100 A cubic cell", crysin("100 100 100 90 90 90", esds, "C 6 H 6", "4"),
         "CELL of monos.crysin: VOLUM 1000000.000 above 999999.999"},
        {"a 99.99 A cubic cell", crysin("99.99 99.99 99.99 90 90 90", esds, "C 6 H 6", "4"), ""},
        // CELLSD is F10.5: 9999.99999 at most.
        {"an esd of 10000", crysin(cell, "10000 0.001 0.001 0 0.01 0", "C 6 H 6", "4"),
         "CELLSD of monos.crysin: CELLSD(1) 10000.00000 above 9999.99999"},
        // 100000 x 12.011 = 1201100.000 per formula unit; 83000 x 12.011 = 996913.000 fits.
        {"a formula of weight 1201100", crysin(cell, esds, "C 100000", "2"),
         "FORMUL and Z of monos.crysin: MOLW 1201100.000 above 999999.999"},
        {"a formula of weight 996913", crysin(cell, esds, "C 83000", "2"), ""},
        // ORIN is F15.11: 999.99999999999 at most.
        {"an orientation matrix element of 1000",
         crysin(cell, esds, "C 6 H 6", "4", {"ORIN 1000 0 0", "0 1 0", "0 0 1"}),
         "ORIN of monos.crysin: ORIN(1,1) 1000.00000000000 above 999.99999999999"},
        // 92 electrons of 999999 uranium atoms a cell: F000 (F10.2) holds 9999999.99.
        {"F000 of 999999 uranium atoms", crysin(cell, esds, "U 1001", "999"),
         "FORMUL and Z of monos.crysin: F000 * above 9999999.99"},
        // 4000 uranium atoms in 8 A**3 absorb beyond MU's F10.3.
        {"MU of 4000 uranium atoms in 8 A**3", crysin("2 2 2 90 90 90", esds, "U 1000", "4"),
         "CELL, FORMUL and Z of monos.crysin: MU * above 999999.999"},
        // 600000 x 1.008 / 0.6022 g/cm**3 of hydrogen in 1 A**3: about 1.0 10**6.
        {"DCALC of 600000 hydrogen atoms in 1 A**3", crysin("1 1 1 90 90 90", esds, "H 600000", "1"),
         "CELL, FORMUL and Z of monos.crysin: DCALC * above 999999.999"},
        // The same limits for the data of a model file, named with its records.
        {"a 100 A cubic cell of a CIF",
         {"data_m", "_cell_length_a 100", "_cell_length_b 100", "_cell_length_c 100", "_cell_angle_alpha 90",
          "_cell_angle_beta 90", "_cell_angle_gamma 90", "_symmetry_space_group_name_H-M 'P 21 3'",
          "_cell_formula_units_Z 4", "_chemical_formula_sum 'C6 H6'", "_diffrn_radiation_wavelength 0.71073"},
         "_cell_length/angle of monos.cif: VOLUM 1000000.000 above 999999.999", "monos.cif"},
        // SSMAT (F15.11) holds a*2 of an edge of 9999.99 A (about 1.3e-8) to 4 digits: as
        // written, RRMAT x SSMAT (1,1) is 0.99983, beyond the 1e-4 CRYSDA's reader allows.
        {"a triclinic cell with an edge of 9999.99 A", triclinic(crysin("9999.99 9 9 80 80 80", esds, "C 6 H 6", "4")),
         "CELL of monos.crysin: RRMAT x SSMAT has (1,1) = 0.999*, not 1"},
        {"a triclinic cell with an edge of 99.99 A", triclinic(crysin("99.99 9 9 80 80 80", esds, "C 6 H 6", "4")), ""},
        {"a formula of weight 1201100 in a .res", 
         {"TITL m", "CELL 0.71073 " + cell, "ZERR 2 0.001 0.001 0.001 0 0.01 0", "LATT 1", "SFAC C", "UNIT 200000"},
         "UNIT and ZERR of monos.res: MOLW 1201100.000 above 999999.999", "monos.res"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StarterRun run;
        start_monos_vero(run);
        testing::write_lines(c.file, c.lines);
        CrystalPrep p;
        const std::string expected = c.stop;
        if (expected.empty()) {
            crysda(run.ctx, p);
            EXPECT_TRUE(fs::exists("monos.crysda"));
            continue;
        }
        const korx::ErrorStop stop = stop_of([&] { crysda(run.ctx, p); });
        const std::size_t value = expected.find('*');
        if (value == std::string::npos) {
            EXPECT_EQ(stop.text, expected);
        } else {
            EXPECT_TRUE(stop.text.starts_with(expected.substr(0, value)) &&
                        stop.text.ends_with(expected.substr(value + 1)) &&
                        stop.text.size() > expected.size())
                << stop.text;
        }
        EXPECT_FALSE(fs::exists("monos.crysda"));
    }
}

}  // namespace
}  // namespace qzstart
