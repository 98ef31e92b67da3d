// Measured data sets: the SHELX reflection file merges without error, and the Wilson B
// lies near the mean B of the refined model (8 pi**2 times the mean U of the non-hydrogen
// atoms of the RES file), as it should for data of ordinary quality. The plot's B comes
// out 0.4 to 1.2 below the model's on these sets (co110 1.33 against 2.28); an independent
// script doing the same ranges, weights and line fit on the raw SHELX file gives the same
// 1.33, and without the F**2 floors of weak reflections it moves by less than 0.06, and
// by less than 0.1 when the two lowest ranges are left out: the difference is what the
// plot gives on these data, not a fault of the floors or of the program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fs = std::filesystem;
namespace fa = korx::fcalca;

fs::path real_data_dir() { return fs::path(QUORAN_SOURCE_DIR) / ".." / "shared" / "data" / "real"; }

// Four-Gaussian scattering-factor coefficients a1 b1 a2 b2 a3 b3 a4 b4 c (International
// Tables for Crystallography, Vol. C, Table 6.1.1.4), for the elements of the data sets.
const std::map<std::string, std::pair<int, std::array<double, 9>>>& coefficient_table() {
    static const std::map<std::string, std::pair<int, std::array<double, 9>>> table{
        {"H", {1, {0.489918, 20.6593, 0.262003, 7.74039, 0.196767, 49.5519, 0.049879, 2.20159, 0.001305}}},
        {"C", {6, {2.31, 20.8439, 1.02, 10.2075, 1.5886, 0.5687, 0.865, 51.6512, 0.2156}}},
        {"N", {7, {12.2126, 0.0057, 3.1322, 9.8933, 2.0125, 28.9975, 1.1663, 0.5826, -11.529}}},
        {"O", {8, {3.0485, 13.2771, 2.2868, 5.7011, 1.5463, 0.3239, 0.867, 32.9089, 0.2508}}},
        {"F", {9, {3.5392, 10.2825, 2.6412, 4.2944, 1.517, 0.2615, 1.0243, 26.1476, 0.2776}}},
        {"AL", {13, {6.4202, 3.0387, 1.9002, 0.7426, 1.5936, 31.5472, 1.9646, 85.0886, 1.1151}}},
        {"P", {15, {6.4345, 1.9067, 4.1791, 27.157, 1.78, 0.526, 1.4908, 68.1645, 1.1149}}},
        {"S", {16, {6.9053, 1.4679, 5.2034, 22.2151, 1.4379, 0.2536, 1.5863, 56.172, 0.8669}}},
        {"CL", {17, {11.4604, 0.0104, 7.1964, 1.1662, 6.2556, 18.5194, 1.6455, 47.7784, -9.5574}}},
        {"CO", {27, {12.2841, 4.2791, 7.3409, 0.2784, 4.0034, 13.5359, 2.3488, 71.1692, 1.0118}}},
        {"CU", {29, {13.338, 3.5828, 7.1676, 0.247, 5.6158, 11.3966, 1.6735, 64.8126, 1.191}}},
        {"GA", {31, {15.2354, 3.0669, 6.7006, 0.2412, 4.3591, 10.7805, 2.9623, 61.4135, 1.7189}}},
    };
    return table;
}

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

bool is_number(const std::string& t) {
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    return !t.empty() && end == t.c_str() + t.size();
}

// "1/2-X" or "0.5+y" as the crystal fixture reads an operator coordinate.
std::string operator_text(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (auto [from, to] : {std::pair{"0.5", "1/2"}, {"0.25", "1/4"}, {"0.75", "3/4"}, {".5", "1/2"}}) {
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from)) out.replace(at, std::strlen(from), to);
    }
    return out;
}

// What a SHELX RES/INS file tells about the crystal and the refined model.
struct ShelxModel {
    korx::Cell cell{};
    int latt = 1;
    std::vector<std::string> ops{"x,y,z"};
    std::vector<std::string> sfac;
    std::vector<double> unit;
    double mean_u = 0.0;  // non-hydrogen atoms
};

std::vector<std::string> joined_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    std::string pending;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find(" =");
        const bool continued = eq != std::string::npos && line.find_first_not_of(' ', eq + 2) == std::string::npos;
        pending += " " + (continued ? line.substr(0, eq) : line);
        if (!continued) {
            out.push_back(pending);
            pending.clear();
        }
    }
    return out;
}

ShelxModel read_shelx(const fs::path& file) {
    static const std::set<std::string> commands{"TITL", "CELL", "ZERR", "LATT", "SYMM", "SFAC", "UNIT", "FVAR", "WGHT",
                                                "REM",  "L.S.", "PLAN", "FMAP", "HKLF", "END",  "SIZE", "TEMP", "LIST",
                                                "ACTA", "BOND", "CONF", "HTAB", "EQIV", "AFIX", "PART", "MPLA", "DFIX",
                                                "DANG", "SADI", "SIMU", "DELU", "RIGU", "ISOR", "FLAT", "EXTI", "TWIN",
                                                "BASF", "OMIT", "SHEL", "MORE", "ANIS", "SWAT", "FREE", "SUMP", "LS",
                                                "CGLS", "DISP", "RESI", "TREF", "BLOC", "DAMP", "STIR", "WPDB", "EADP"};
    ShelxModel m;
    double u_sum = 0.0;
    int u_count = 0;
    for (const std::string& line : joined_lines(file)) {
        const auto t = tokens(line);
        if (t.empty()) continue;
        std::string key = korx::kerc2u(t[0]);
        if (key == "CELL" && t.size() >= 8) {
            for (int i = 0; i < 6; ++i) m.cell[i] = std::stod(t[i + 2]);
        } else if (key == "LATT" && t.size() >= 2) {
            m.latt = std::stoi(t[1]);
        } else if (key == "SYMM") {
            m.ops.push_back(operator_text(line.substr(line.find_first_of("Ss") + 4)));
        } else if (key == "SFAC") {
            for (std::size_t i = 1; i < t.size(); ++i) m.sfac.push_back(korx::kerc2u(t[i]));
        } else if (key == "UNIT") {
            for (std::size_t i = 1; i < t.size(); ++i) m.unit.push_back(std::stod(t[i]));
        } else if (!commands.contains(key.substr(0, 4)) && t.size() >= 7 && is_number(t[1]) &&
                   t[1].find('.') == std::string::npos) {
            const int type = std::stoi(t[1]);
            if (type < 1 || type > static_cast<int>(m.sfac.size()) || m.sfac[type - 1] == "H") continue;
            if (!is_number(t[2]) || !is_number(t[3]) || !is_number(t[4]) || !is_number(t[5]) || !is_number(t[6])) continue;
            double u = std::stod(t[6]);
            if (t.size() >= 12 && is_number(t[7]) && is_number(t[8])) u = (u + std::stod(t[7]) + std::stod(t[8])) / 3.0;
            if (u <= 0.0 || u > 5.0) continue;  // riding or free-variable values
            u_sum += u;
            ++u_count;
        }
    }
    m.mean_u = u_count > 0 ? u_sum / u_count : 0.0;
    return m;
}

int lattice_code(int latt) {
    constexpr int codes[] = {0, 1, 5, 7, 6, 2, 3, 4};  // SHELX P I R F A B C -> P A B C I F R numbering
    return codes[std::abs(latt)];
}

// Crystal system and unique axis from the operators and the cell.
std::pair<int, int> crystal_system(const korx::Crystal& c) {
    const int nsymm = c.a.nsymm();
    if (nsymm == 1) return {1, 0};
    if (nsymm == 2) {
        const korx::IMat3 r = c.a.rotation(2);
        const int det = r[0] * r[4] * r[8];
        for (int i = 1; i <= 3; ++i) {
            if (r[korx::mat_index(i, i)] == det) return {2, i};
        }
    }
    if (std::abs(c.a.cell(6) - 120.0) < 0.1) return {6, 3};
    bool diagonal = true;
    for (int k = 1; k <= nsymm; ++k) {
        const korx::IMat3 r = c.a.rotation(k);
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) diagonal = diagonal && (i == j || r[korx::mat_index(i, j)] == 0);
        }
    }
    if (diagonal) return {3, 0};
    return {nsymm >= 12 ? 8 : 4, 3};
}

class RealData : public MergeFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealData, MergesAndGivesAPlausibleWilsonB) {
    const std::string name = GetParam();
    const fs::path data = real_data_dir() / name;
    if (!fs::exists(data)) GTEST_SKIP() << "measured data set not available: " << data;
    fs::path res = data / (name + ".res");
    if (!fs::exists(res)) res = data / (name + ".ins");
    const ShelxModel m = read_shelx(res);
    ASSERT_FALSE(m.sfac.empty());
    const korx::Crystal c = korx::testing::make_crystal(m.cell, m.ops, m.latt > 0 ? 2 : 1, lattice_code(m.latt));
    CrysdaContents cc;
    cc.z = 1;
    cc.spgr = "P 1";
    for (std::size_t t = 0; t < m.sfac.size(); ++t) {
        const auto& [z, co] = coefficient_table().at(m.sfac[t]);
        CrysdaType type{m.sfac[t], m.unit.at(t), z, {}};
        for (int i = 0; i < 9; ++i) type.sfac[i] = co[i];
        cc.types.push_back(type);
    }
    const auto [isyst, iuniq] = crystal_system(c);
    load_crystal(c, cc, isyst, iuniq);
    fs::copy_file(data / (name + ".hkl"), "test.hkl");
    fs::copy_file(res, "test.res");
    run_merge();
    const Binfo b = read_binfo();
    EXPECT_GT(b.items.size(), 1000u);
    for (std::size_t i = 1; i < b.items.size(); ++i) ASSERT_LT(b.items[i - 1][0], b.items[i][0]);
    const double b_model = korx::EIGHT_PI_SQ * m.mean_u;
    const double b_wilson = fc.real(fa::BP);
    RecordProperty("wilson_b", std::to_string(b_wilson));
    RecordProperty("model_b", std::to_string(b_model));
    EXPECT_GT(fc.real(fa::SCALE), 0.0);
    EXPECT_NEAR(b_wilson, b_model, 0.5 * b_model + 1.0) << name << " scale " << fc.real(fa::SCALE);
}

INSTANTIATE_TEST_SUITE_P(Measured, RealData,
                         ::testing::Values("co110", "gaal", "p31c", "sh2185", "sucrose", "thpp", "zzuli2"));

}  // namespace
}  // namespace qzmain::testing
