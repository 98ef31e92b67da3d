// R2 refinement against measured data: the refined sucrose model (P21, SHELX RES and
// HKL files) with one oxygen atom given as carbon; the refinement gives it back its
// element.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../korx/tests/crystal_fixture.hpp"
#include "four/interpretation.hpp"
#include "four/peak_refinement.hpp"
#include "interpretation_fixture.hpp"
#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/reflections.hpp"

namespace {

namespace fs = std::filesystem;
namespace sw = four::searda;
using four::testing::Job;

// The path starts from QUORAN_SOURCE_DIR, not from the working directory, because the test writes
// its own files under bare names in the working directory.
fs::path sucrose_dir() { return fs::path(QUORAN_SOURCE_DIR) / ".." / "shared" / "data" / "real" / "sucrose"; }

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// Non-hydrogen atoms of the RES file (SFAC C H O): name, element, position, B from the
// mean of the diagonal U terms.
struct ResAtom {
    std::string name;
    int iz;
    korx::Vec3 x;
    double b;
};

// Only lines between FVAR and HKLF count as atoms, so the cell and symmetry cards before them and
// everything after HKLF are passed over. The atoms keep the order of the file, which the test
// relies on when it picks the first one.
std::vector<ResAtom> res_atoms(const fs::path& file) {
    std::ifstream in(file);
    std::vector<ResAtom> atoms;
    bool model = false;
    const auto strip = [](std::string& l) {
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
    };
    for (std::string line; std::getline(in, line);) {
        strip(line);
        // A trailing '=' means the card goes on in the next line. Both parts are stripped first,
        // since a carriage return would hide the '='; the loop also joins several continuations
        // and ends when the file does.
        while (!line.empty() && line.back() == '=' && in) {
            std::string next;
            std::getline(in, next);
            strip(next);
            line = line.substr(0, line.size() - 1) + " " + next;
        }
        const auto t = tokens(line);
        if (t.empty()) continue;
        if (t[0] == "FVAR") model = true;
        if (t[0] == "HKLF") break;
        // The second word is the SFAC number: 1 is C and 3 is O, so hydrogen (2) drops out here.
        // The size is tested before t[1] is read.
        if (!model || t.size() < 7 || t[0] == "FVAR" || (t[1] != "1" && t[1] != "3")) continue;
        // Nine or more words mean anisotropic terms: U values 0.02, 0.03 and 0.04 give 0.03, hence
        // B = 78.96 x 0.03 = 2.37. A shorter line has a single isotropic U. The occupancy t[5] is
        // not read.
        const double ueq = t.size() >= 9 ? (std::stod(t[6]) + std::stod(t[7]) + std::stod(t[8])) / 3.0 : std::stod(t[6]);
        atoms.push_back({t[0], t[1] == "1" ? 6 : 8, {std::stod(t[2]), std::stod(t[3]), std::stod(t[4])},
                         korx::EIGHT_PI_SQ * ueq});
    }
    return atoms;
}

// The HKL file (h k l Fo^2 sigma in 3I4, 2F8.2) as BINFO items of F and sigma(F).
void write_binfo(Job& job, const korx::Crystal& crys, const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::array<float, 3>> items;
    double stlmax = 0.0;
    std::array<double, 3> hmax{};
    // A line shorter than 28 characters ends the reading just as the end of the file does; so does
    // the reflection 0 0 0 below.
    for (std::string line; std::getline(in, line) && line.size() >= 28;) {
        const korx::Hkl h{std::stod(line.substr(0, 4)), std::stod(line.substr(4, 4)), std::stod(line.substr(8, 4))};
        if (h[0] == 0 && h[1] == 0 && h[2] == 0) break;
        const double f2 = std::stod(line.substr(12, 8));
        const double sig2 = std::stod(line.substr(20, 8));
        // Reflections without a positive intensity are left out, since sigma(F) divides by F. They
        // do not count for the maxima either.
        if (f2 <= 0.0) continue;
        const double f = std::sqrt(f2);
        // From F^2 follows sigma(F) = sigma(F^2) / (2F): F^2 = 100 with sigma 4 gives F = 10 and
        // sigma 0.2. Equivalent reflections are not merged; each kept line gives one item.
        items.push_back({static_cast<float>(korx::hklc1(h).value()), static_cast<float>(f),
                         static_cast<float>(sig2 / (2.0 * f))});
        stlmax = std::max(stlmax, korx::hklstl(crys, h).stl);
        for (int i = 0; i < 3; ++i) hmax[i] = std::max(hmax[i], std::abs(h[i]));
    }
    korx::BinaryFile binfo;
    // The header carries the largest sin(theta)/lambda and the largest indices, known only after
    // the whole HKL file is read. That is why the items are collected first and written
    // afterwards.
    binfo.h(6) = static_cast<float>(stlmax);
    for (int i = 0; i < 3; ++i) binfo.h(7 + i) = static_cast<float>(hmax[i]);
    korx::binoff(job.ctx, 15, 11, "BINFO", {}, 3, binfo);
    for (const auto& item : items) korx::binoff(job.ctx, 0, 11, "BINFO", item, 3, binfo);
    korx::binoff(job.ctx, -1, 11, "BINFO", {}, 3, binfo);
    job.ctx.units.close(11, korx::CloseKey::Keep);
}

// The model and the reflections come from the measured files, the crystal and atom types from
// constants here. One call of fcalr2 then has to correct atom 0 and leave the other 22 elements
// alone.
TEST(PeakRefinementRealData, SucroseOxygenGivenAsCarbonIsRenamed) {
    const fs::path dir = sucrose_dir();
    if (!fs::exists(dir / "sucrose.res") || !fs::exists(dir / "sucrose.hkl")) {
        GTEST_SKIP() << "measured data not found in " << dir;
    }
    Job job;
    korx::testing::number_units(job.ctx);
    four::Vero vero;
    vero.crys = korx::testing::make_crystal({7.772741, 8.721603, 10.863736, 90.0, 102.9832, 90.0},
                                            {"x,y,z", "-x,y+1/2,-z"}, 1);
    korx::testing::CrysdaContents cc;
    cc.spgr = "P 21";
    cc.z = 2;
    // Hydrogen: International Tables for Crystallography, Vol. C, Table 6.1.1.4.
    const korx::testing::CrysdaType h{
        "H", 22.0, 1, {0.489918, 20.6593, 0.262003, 7.74039, 0.196767, 49.5519, 0.049879, 2.20159, 0.001305, 0, 0, 0.1, 0.3}};
    cc.types = {korx::testing::type_c(12.0), h, korx::testing::type_o(11.0)};
    korx::testing::write_lines("monos.crysda", korx::testing::crysda_lines(vero.crys, cc));
    // These are numbers of atoms per cell: two molecules of C12 H22 O11, twice the counts given to
    // the CRYSDA types above.
    four::testing::set_types(vero.crys, {{"C", 24.0}, {"H", 44.0}, {"O", 22.0}});
    write_binfo(job, vero.crys, dir / "sucrose.hkl");

    const std::vector<ResAtom> model = res_atoms(dir / "sucrose.res");
    // Twelve carbons and eleven oxygens must have been read, and the first must be an oxygen, or
    // the deliberate error below would be none.
    ASSERT_EQ(model.size(), 23U);
    ASSERT_EQ(model[0].iz, 8);
    double bsum = 0.0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        korx::Atom a;
        const bool wrong = i == 0;  // the first oxygen is given as carbon
        a.iz = wrong ? 6 : model[i].iz;
        // Names are six characters wide, padded with blanks, and numbered by place in the list
        // instead of by the RES label. Atom 0 thus starts as "C1    ".
        a.name = ((a.iz == 6 ? "C" : "O") + std::to_string(i + 1) + "     ").substr(0, 6);
        a.set_position(model[i].x);
        a.word(korx::atw::OCC) = 1.0;
        a.word(korx::atw::B) = model[i].b;
        // The type word follows the assigned element, so the wrong atom is carbon in element, name
        // and type alike and nothing in it hints at oxygen.
        a.word(four::aiw::TYPE) = a.iz == 8 ? 1 : 2;
        vero.atoms.atoms.push_back(a);
        bsum += model[i].b;
    }
    vero.searda(sw::NATOM) = vero.atoms.nat();
    vero.searda.real(sw::BKNOWN) = bsum / model.size();
    vero.searda.real(sw::SCALE) = 1.0 / 3.6333;
    vero.searda.real(sw::PSQ) = 1.0;
    vero.searda(sw::STAGE) = 7;
    four::fcalr2(job.ctx, vero);

    EXPECT_EQ(vero.atoms.atoms[0].iz, 8);
    // Only the element part of the name changes; the number 1 stays.
    EXPECT_EQ(vero.atoms.atoms[0].name, "O1    ");
    int changed = 0;
    // Atom 0 is left out, as it was checked above. A refinement that turned true carbons into
    // oxygens as well would fail here.
    for (std::size_t i = 1; i < model.size(); ++i) changed += vero.atoms.atoms[i].iz != model[i].iz ? 1 : 0;
    EXPECT_EQ(changed, 0);
}

}  // namespace
