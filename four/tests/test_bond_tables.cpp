// Bond and angle tables in a monoclinic cell, with a contact made by the centre of
// symmetry and a cell translation; atoms on or near a symmetry element; the badness of
// bonds and angles; the geometry check rejecting the worst light atom.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "four/bond_tables.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;

// P 21/c, a = 10, b = 12, c = 8 Angstrom, beta = 100 degrees.
korx::Crystal p21c() {
    korx::Crystal crys =
        korx::testing::make_crystal({10.0, 12.0, 8.0, 90.0, 100.0, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
    four::testing::set_types(crys, {{"C", 16.0}});
    return crys;
}

// A carbon atom of the interpreted list: radius 0.85 (word 7), integrated height 600.
korx::Atom carbon(const std::string& name, korx::Vec3 x) {
    korx::Atom a;
    a.name = (name + "      ").substr(0, 6);
    a.iz = 6;
    a.set_position(x);
    a.word(korx::atw::OCC) = 1.0;
    a.word(four::aiw::PEAK) = 0.85;
    a.word(four::aiw::INTEGR) = 600.0;
    return a;
}

void set_list(four::Vero& v, const std::vector<korx::Atom>& atoms, double height = 24.495) {
    v.atoms.atoms = atoms;
    v.peaks.clear();
    for (const korx::Atom& a : atoms) v.peaks.push_back({a.word(1), a.word(2), a.word(3), height});
    four::Searda& s = v.searda;
    s(sw::NATOM) = static_cast<int>(atoms.size());
    s.real(sw::DMAX) = 1.95;
    s(sw::CYCLE) = 1;
}

// C2 lies 1.5 Angstrom from C1 along a, C3 1.4 Angstrom along b; the inverse of C4
// moved by one cell along each axis lies 1.45 Angstrom from C2 along c. By hand:
// C2-C1-C3 = 90 degrees (b is normal to a), C1-C2-C4 = 180 - beta = 80 degrees.
std::vector<korx::Atom> molecule() {
    return {carbon("C1", {0.10, 0.10, 0.10}), carbon("C2", {0.25, 0.10, 0.10}),
            carbon("C3", {0.10, 0.10 + 1.4 / 12.0, 0.10}), carbon("C4", {0.75, 0.90, 1.0 - (0.10 + 1.45 / 8.0)})};
}

TEST(BondTables, DistancesAndAnglesIncludeSymmetryImages) {
    four::Vero v;
    v.crys = p21c();
    set_list(v, molecule());
    struct Case {
        int atom;
        std::vector<std::pair<int, double>> contacts;
    };
    const Case cases[] = {
        {1, {{2, 1.50}, {3, 1.40}}},
        {2, {{1, 1.50}, {4, 1.45}}},
        {3, {{1, 1.40}}},
        {4, {{2, 1.45}}},
    };
    for (const Case& c : cases) {
        const four::Contacts found = four::contacts_of(v, c.atom, 4);
        ASSERT_EQ(found.list.size(), c.contacts.size()) << c.atom;
        EXPECT_EQ(found.symmetry, 0);
        for (std::size_t k = 0; k < c.contacts.size(); ++k) {
            EXPECT_EQ(found.list[k].atom, c.contacts[k].first) << c.atom;
            EXPECT_NEAR(found.list[k].d, c.contacts[k].second, 1e-9) << c.atom;
        }
    }
    EXPECT_EQ(four::bond_angle(v.crys, four::contacts_of(v, 1, 4).list[0], four::contacts_of(v, 1, 4).list[1]), 90);
    EXPECT_EQ(four::bond_angle(v.crys, four::contacts_of(v, 2, 4).list[0], four::contacts_of(v, 2, 4).list[1]), 80);
}

TEST(BondTables, TablesOnTheTableUnit) {
    Job job;
    four::Vero v;
    v.crys = p21c();
    set_list(v, molecule());
    v.searda(sw::PRUNIT) = korx::lis1_slot(job.ctx);
    v.searda(sw::NKEPT) = 2;
    job.ctx.systa(korx::KRECY) = 1;
    four::quobb(job.ctx, v);
    const auto lis1 = job.lines("monos.lis1");
    const std::vector<std::string> expected{
        "    1  C1      600.    2 1.50   3 1.40",
        "    2  C2      600.    1 1.50   4 1.45",
        " New atoms:",
        "    3  C3      600.    1 1.40",
        "   1 C1      600.   2  1  3  90",
        "   2 C2      600.   1  2  4  80",
    };
    for (const std::string& line : expected) EXPECT_TRUE(contains(lis1, line)) << line;
    EXPECT_FALSE(contains(job.lines("monos.lis2"), "see LIS1"));  // recycling: tables stay on their unit
}

// An atom at a centre of symmetry meets its own image at distance 0; one 0.25 Angstrom
// from the centre meets it at 0.5 Angstrom, within twice its radius.
TEST(BondTables, AtomsOnAndNearASymmetryElement) {
    struct Case {
        korx::Vec3 x;
        const char* line;
        int contacts;
    };
    const Case cases[] = {
        {{0.50, 0.50, 0.50}, "    1 lies on a symmetry element", 0},
        {{0.0, 0.0, 0.5 + 0.25 / 8.0}, "    1 is close to a symm. element", 1},
    };
    for (const Case& c : cases) {
        Job job;
        four::Vero v;
        v.crys = p21c();
        set_list(v, {carbon("C1", c.x)});
        v.searda(sw::PRUNIT) = korx::lis1_slot(job.ctx);
        four::quobb(job.ctx, v);
        EXPECT_EQ(static_cast<int>(four::contacts_of(v, 1, 1).list.size()), c.contacts) << c.line;
        const auto lis1 = job.lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, c.line)) << c.line;
        if (c.contacts > 0) {
            EXPECT_TRUE(contains(lis1, "    1 short contact with No.   1"));
            EXPECT_TRUE(contains(lis1, "    1  C1      600.    1 0.50"));
        }
    }
}

TEST(GeometryFigure, BadnessOfBondsAndAngles) {
    const std::pair<double, double> bonds[] = {{1.40, 0.0}, {1.65, 0.08 / 0.13}, {1.15, 0.5}, {1.60, 0.03 / 0.13},
                                               {0.50, 1.4}};
    for (const auto& [d, f] : bonds) EXPECT_NEAR(four::bond_badness(d), f, 1e-9) << d;
    const std::pair<int, double> angles[] = {{109, 0.0}, {95, 8.0 / 13.0 * 0.5}, {150, 0.7}, {126, 0.0}};
    for (const auto& [a, f] : angles) EXPECT_NEAR(four::angle_badness(a), f, 1e-9) << a;
}

// Six carbon peaks in P1; the sixth lies 1.0 Angstrom from the fifth and is the weaker
// peak, so its figure is the largest: 1.4 x sqrt(600/300) = 1.98.
TEST(GeometryFigure, WorstLightAtomRejectedOnlyWhileRecycling) {
    struct Case {
        int krecy;
        const char* name;
        int iz;
        const char* lis2;
    };
    const Case cases[] = {
        {1, "Q6", 1, " Bad geometry: atom   6 C6     GEOFOB =  1.98 atom rejected :Q"},
        {0, "C6", 6, " Bad geometry: atom   6 C6     GEOFOB =  1.98 atom retained !!"},
    };
    for (const Case& c : cases) {
        Job job;
        four::Vero v;
        v.crys = korx::testing::make_crystal({20.0, 20.0, 20.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1);
        four::testing::set_types(v.crys, {{"C", 6.0}});
        set_list(v, {carbon("C1", {0.1, 0.1, 0.1}), carbon("C2", {0.3, 0.1, 0.1}), carbon("C3", {0.5, 0.1, 0.1}),
                     carbon("C4", {0.7, 0.1, 0.1}), carbon("C5", {0.1, 0.5, 0.5}), carbon("C6", {0.15, 0.5, 0.5})},
                 std::sqrt(600.0));
        v.peaks[5][3] = std::sqrt(300.0);
        four::Searda& s = v.searda;
        s(sw::NRECY) = 22;
        s(sw::NNEXT) = 6;
        job.ctx.systa(korx::KRECY) = c.krecy;
        four::quobb(job.ctx, v);
        four::geofob(job.ctx, v, -1, 0, 1.0);
        EXPECT_EQ(std::string(korx::rtrim(v.atoms.atoms[5].name)), c.name);
        EXPECT_EQ(v.atoms.atoms[5].iz, c.iz);
        EXPECT_EQ(v.atoms.atoms[4].iz, 6) << "the stronger partner stays";
        EXPECT_TRUE(contains(job.lines("monos.lis2"), c.lis2)) << c.lis2;
        EXPECT_EQ(job.ctx.systa(four::sysw::NREJECTED), 0);
    }
}

}  // namespace

namespace {

// Under free renaming the tables end with the R2 refinement and the geometry check is
// off: the bad pair of the list above is neither collected nor judged.
TEST(GeometryFigure, FreeRenamingRefinesInsteadOfJudging) {
    Job job;
    four::Vero v;
    v.crys = korx::testing::make_crystal({20.0, 20.0, 20.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1);
    set_list(v, {carbon("C1", {0.1, 0.1, 0.1}), carbon("C2", {0.3, 0.1, 0.1}), carbon("C3", {0.5, 0.1, 0.1}),
                 carbon("C4", {0.7, 0.1, 0.1}), carbon("C5", {0.1, 0.5, 0.5}), carbon("C6", {0.15, 0.5, 0.5})},
             std::sqrt(300.0));
    v.searda(sw::NRECY) = 72;
    job.ctx.systa(korx::KRECY) = 1;
    job.ctx.systa(four::sysw::FREE_RENAMING) = 1;
    job.ctx.systa(four::sysw::NREJECTED) = 4;
    int refinements = 0;
    four::bond_tables(job.ctx, v, [&refinements](korx::Context&, four::Vero&) { ++refinements; });
    four::geofob(job.ctx, v, -1, 0, 1.0);
    EXPECT_EQ(refinements, 1);
    EXPECT_TRUE(v.geometry->entries.empty());
    EXPECT_EQ(std::string(korx::rtrim(v.atoms.atoms[5].name)), "C6");
    EXPECT_EQ(job.ctx.systa(four::sysw::NREJECTED), 0);
}

}  // namespace
