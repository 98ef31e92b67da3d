// The measured-data helper: model files read with their symmetry, atom lines removed
// for a job, and sites matched under the operators, lattice translations and origin
// shifts. Expected values worked by hand from the small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korx/tests/temp_dir.hpp"
#include "tests/real_data.hpp"

namespace {

using real_data::Lines;
using real_data::Position;

// P 21/c (LATT 1, one SYMM), a bromine on the inversion centre 0,0,0 with the SHELX
// site factor 0.5 (10.5 coded fixed), an anisotropic C on two lines, one H, a C tied
// to free variable 2 (21.0 with fv(2) = 0.6), AFIX/HFIX lines that are not atoms.
const Lines RES{"TITL test in P2(1)/c",
                "CELL 0.71073 10.0 8.0 10.0 90 120 90",
                "ZERR 4 0.001 0.001 0.001 0 0.01 0",
                "LATT 1",
                "SYMM -X, 0.5+Y, 0.5-Z",
                "SFAC C H BR",
                "UNIT 4 4 2",
                "HFIX 43 C1",
                "FVAR 0.5 0.6",
                "BR1   3    10.00000 10.00000 10.00000  10.50000  0.02",
                "C1    1     0.10000  0.20000  0.30000  11.00000  0.02 0.02 0.02 =",
                "   0.001 0.002 0.003",
                "AFIX 43",
                "H1    2     0.15000  0.25000  0.35000  11.00000 -1.2",
                "AFIX 0",
                "PART 2 21",
                "C2    1     0.40000  0.10000  0.20000  21.00000  0.03",
                "PART 0",
                "HKLF 4",
                "END"};

TEST(RealDataHelper, ReadsTheAtomsSymmetryAndOccupanciesOfAResFile) {
    const real_data::Model model = real_data::read_res(RES);
    // P 21/c: identity, the screw axis and both with the inversion.
    EXPECT_EQ(model.crystal.ops.size(), 4u);
    ASSERT_EQ(model.atoms.size(), 4u);
    EXPECT_EQ(model.atoms[0].name, "BR1");
    EXPECT_EQ(model.atoms[0].element, "Br");
    EXPECT_DOUBLE_EQ(model.atoms[0].x[0], 0.0);
    // On the inversion centre: site factor 0.5 times the site symmetry order 2.
    EXPECT_DOUBLE_EQ(model.atoms[0].occupancy, 1.0);
    EXPECT_DOUBLE_EQ(model.atoms[1].occupancy, 1.0);
    EXPECT_EQ(model.atoms[2].element, "H");
    EXPECT_NEAR(model.atoms[3].occupancy, 0.6, 1e-12);
    EXPECT_EQ(model.atoms[3].part, 2);
    EXPECT_EQ(model.atoms[1].part, 0);
    const auto heavy = model.non_hydrogen();
    EXPECT_EQ(heavy.size(), 3u);
    EXPECT_TRUE(std::none_of(heavy.begin(), heavy.end(), [](const auto& a) { return a.element == "H"; }));
}

TEST(RealDataHelper, RemovesTheAtomLinesAndTheirContinuationsOnly) {
    const Lines kept = real_data::res_without_atoms(RES);
    const Lines expected{RES[0], RES[1], RES[2], RES[3], RES[4], RES[5], RES[6], RES[7], RES[8],
                         "AFIX 43", "AFIX 0", "PART 2 21", "PART 0", "HKLF 4", "END"};
    EXPECT_EQ(kept, expected);
}

TEST(RealDataHelper, MatchesSitesUnderOperatorsTranslationsAndOriginShifts) {
    const real_data::Crystal crystal = real_data::read_res(RES).crystal;
    const Position site{0.1, 0.2, 0.3};
    // The image -x, 1/2+y, 1/2-z one cell along c: distance 0.
    EXPECT_NEAR(crystal.distance(site, {-0.1, 0.7, 1.2}), 0.0, 1e-9);
    // 0.1 along a and 0.1 along c with beta 120, a = c = 10: 1 + 1 - 1 = 1 A**2.
    EXPECT_NEAR(crystal.distance(site, {0.2, 0.2, 0.4}), 1.0, 1e-9);
    const std::vector<Position> found{{0.2, 0.2, 0.4}, {0.6, 0.7, 0.8}};
    EXPECT_FALSE(real_data::site_reproduced(crystal, site, found, 0.4));
    EXPECT_TRUE(real_data::site_reproduced(crystal, site, found, 1.01));
    // The second atom is the site moved to the origin 1/2,1/2,1/2.
    const std::vector<Position> shifts{{0, 0, 0}, {0.5, 0.5, 0.5}};
    EXPECT_TRUE(real_data::site_reproduced(crystal, site, found, 0.01, shifts[1]));
    const std::vector<Position> sites{site, {0.4, 0.1, 0.2}};
    EXPECT_EQ(real_data::sites_reproduced(crystal, sites, found, 0.01), 0);
    EXPECT_EQ(real_data::sites_reproduced(crystal, sites, found, 0.01, shifts), 1);
}

TEST(RealDataHelper, PermittedHalfCellOriginShifts) {
    // A half-cell shift t is permitted when (I - R) t is a whole lattice vector for every
    // operator. P 21/c: all eight centres of symmetry; P 21 21 21 and P 21: every
    // diagonal R gives (I - R) t of whole cells, all eight; P 3: (I - R)(1/2,0,0) =
    // (1/2,-1/2,0) for the threefold, so only the shift along c.
    auto crystal = [](const std::vector<std::string>& ops) {
        real_data::Crystal c{{10, 10, 10, 90, 90, 90}, {}};
        for (const auto& op : ops) c.ops.push_back(*real_data::parse_operator(op));
        return c;
    };
    EXPECT_EQ(real_data::half_cell_origin_shifts(real_data::read_res(RES).crystal).size(), 8u);
    const auto p212121 = real_data::half_cell_origin_shifts(
        crystal({"x,y,z", "1/2-x,-y,1/2+z", "-x,1/2+y,1/2-z", "1/2+x,1/2-y,-z"}));
    EXPECT_EQ(p212121.size(), 8u);
    const auto p21 = real_data::half_cell_origin_shifts(crystal({"x,y,z", "-x,1/2+y,-z"}));
    EXPECT_EQ(p21.size(), 8u);
    // P 3: a half-cell shift along a moves the threefold axis off itself.
    const auto p3 = real_data::half_cell_origin_shifts(crystal({"x,y,z", "-y,x-y,z", "-x+y,-x,z"}));
    ASSERT_EQ(p3.size(), 2u);
    EXPECT_EQ(p3[1], (Position{0, 0, 0.5}));
}

TEST(RealDataHelper, ReadsACifAndDropsItsAtomLoopsAndEmbeddedModel) {
    const Lines cif{"data_t",
                    "_cell_length_a 10.0(2)",
                    "_cell_length_b 10.0",
                    "_cell_length_c 10.0",
                    "_cell_angle_alpha 90",
                    "_cell_angle_beta 90",
                    "_cell_angle_gamma 90",
                    "loop_",
                    "  _space_group_symop_operation_xyz",
                    "  'x, y, z'",
                    "  '-x+1/2, -y, z+1/2'",
                    "  '1/2+x, 1/2+y, z'",
                    "  '-x, 1/2-y, 1/2+z'",
                    "loop_",
                    "  _atom_site_label",
                    "  _atom_site_type_symbol",
                    "  _atom_site_fract_x",
                    "  _atom_site_fract_y",
                    "  _atom_site_fract_z",
                    "  _atom_site_occupancy",
                    " Cu1 Cu 0.25 0.0 0.1234(5) 1",
                    " O1 O 0.1 0.2 0.3 0.5",
                    " H1 H 0.2 0.2 0.3 1",
                    "_refine_ls_R_factor_gt 0.03",
                    "_shelx_res_file",
                    ";",
                    "CU1 1 0.25 0.0 0.1234 11.0",
                    ";",
                    "_shelx_hkl_checksum 1"};
    const real_data::Model model = real_data::read_cif(cif);
    EXPECT_EQ(model.crystal.ops.size(), 4u);
    EXPECT_DOUBLE_EQ(model.crystal.cell[0], 10.0);
    ASSERT_EQ(model.atoms.size(), 3u);
    EXPECT_EQ(model.atoms[0].element, "Cu");
    EXPECT_DOUBLE_EQ(model.atoms[0].x[2], 0.1234);
    EXPECT_DOUBLE_EQ(model.atoms[1].occupancy, 0.5);
    EXPECT_EQ(model.non_hydrogen().size(), 2u);
    const Lines kept = real_data::cif_without_atoms(cif);
    const Lines expected(cif.begin(), cif.begin() + 13);
    Lines expected_all = expected;
    expected_all.push_back("_refine_ls_R_factor_gt 0.03");
    expected_all.push_back("_shelx_hkl_checksum 1");
    EXPECT_EQ(kept, expected_all);
}

TEST(RealDataHelper, WritesAJobFromASharedDataset) {
    const auto set = real_data::dataset("zzuli2");
    if (!set) GTEST_SKIP() << real_data::skip_message("zzuli2");
    const real_data::Model model = real_data::read_model(set->model_file);
    // Two Cu on inversion centres (SHELX site factor 0.5) count as full atoms.
    const auto heavy = model.non_hydrogen();
    const long cu = std::count_if(heavy.begin(), heavy.end(), [](const auto& a) { return a.element == "Cu"; });
    EXPECT_EQ(cu, 2);
    for (const auto& a : heavy) EXPECT_NEAR(a.occupancy, 1.0, 1e-9) << a.name;
    korx::testing::TempDir dir;
    real_data::write_job(*set, dir.path(), "ZZULI2");
    const real_data::Model without = real_data::read_model(dir.path() / "zzuli2.ins");
    EXPECT_TRUE(without.atoms.empty());
    EXPECT_EQ(without.crystal.ops.size(), model.crystal.ops.size());
    EXPECT_EQ(real_data::file_text(dir.path() / "zzuli2.hkl"), real_data::file_text(set->hkl));
}

TEST(RealDataHelper, GivesACifJobItsHklfNumber) {
    const auto set = real_data::dataset("malbac");
    if (!set) GTEST_SKIP() << real_data::skip_message("malbac");
    korx::testing::TempDir dir;
    real_data::write_job(*set, dir.path(), "MALBAC");
    EXPECT_TRUE(real_data::read_model(dir.path() / "malbac.cif").atoms.empty());
    EXPECT_EQ(real_data::read_model(set->model_file).crystal.ops.size(), 2u);
    EXPECT_EQ(real_data::file_lines(dir.path() / "malbac.ins"), (real_data::Lines{"TITL MALBAC", "HKLF 4", "END"}));
}

}  // namespace
