// The set-up of BLORM: heavy-atom classification, refusal and P1 mode for a table of
// cell contents, the peak radius from the ELEM records, and the alternative origins.
// Expected classes were worked by hand from the rules: zhevy = (avz + zmax) / 2, a type
// above zhevy is heavy, the light mean recomputed after the first pass and a clear step
// down (0.5 Z(l)**2 > Z(l+1)**2) starting a second pass at Z(l) - 0.1.
#include <gtest/gtest.h>

#include <algorithm>

#include "blorm/driver.hpp"
#include "blorm/tests/fixtures.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/text_files.hpp"

namespace blorm {
namespace {

using korx::testing::CrysdaType;
using testing::Job;

CrysdaType element(const std::string& symbol, int z, double per_formula) {
    return {symbol, per_formula, z, {1, 1, 1, 1, 1, 1, 1, 1, 0.1, 0, 0, 0.1, 1.0}};
}

struct Contents {
    std::vector<CrysdaType> types;
    korx::Crystal crys = korx::testing::monoclinic_crystal();  // P 21/c, Z 4
    bool drop_heavy_elem = false;
};

void write_crysda(const Contents& c, std::vector<std::string> extra_origin_lines = {}) {
    korx::testing::CrysdaContents cc = korx::testing::monoclinic_contents();
    cc.ccode = "TEST";
    cc.types = c.types;
    std::vector<std::string> lines = korx::testing::crysda_lines(c.crys, cc);
    if (c.drop_heavy_elem) {
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.rfind("ELEM      " + c.types[0].symbol, 0) == 0; }),
                    lines.end());
    }
    if (!extra_origin_lines.empty()) {
        const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("NORIG", 0) == 0; });
        lines.erase(at, at + 2);
        lines.insert(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("FRAC2C", 0) == 0; }),
                     extra_origin_lines.begin(), extra_origin_lines.end());
    }
    korx::testing::write_crysda_file("test.crysda", lines);
}

Blorm set_up(Job& job, const Contents& c) {
    write_crysda(c);
    Blorm b;
    prepro(job.ctx, b);
    elems(job.ctx, b);
    return b;
}

struct ClassCase {
    const char* name;
    std::vector<CrysdaType> types;  // per formula unit, Z = 4
    std::vector<int> heavy;         // atoms of each type searched (ELEMA 46..)
    double heavy_asu;
};

TEST(HeavyAtoms, ClassificationOfATableOfCellContents) {
    const ClassCase cases[] = {
        // 4-bromobenzophenone: Br alone (zhevy = (7.1 + 35) / 2).
        {"C13H9BrO", {element("C", 6, 13), element("H", 1, 9), element("BR", 35, 1), element("O", 8, 1)}, {1, 0, 0},
         1.0},
        // Z 80 and 70: 70 exceeds 0.866 x 80, so both are heavy.
        {"HgYb", {element("HG", 80, 1), element("YB", 70, 1), element("C", 6, 20)}, {1, 1, 0}, 2.0},
        // Co with two S: Co alone in the first pass; S (16) is followed by a clear step
        // down to F (9), so the second pass at zhevy 15.9 takes S as well.
        {"CoS2", {element("CO", 27, 1), element("S", 16, 2), element("F", 9, 6), element("O", 8, 4),
                  element("N", 7, 4), element("C", 6, 16), element("H", 1, 16)},
         {1, 2, 0}, 3.0},
        // Pd, Cl and P: no clear step from Cl (17) to P (15), but one from P to C (6): the
        // second pass at 14.9 takes Cl, and P passes 0.866 x 17 = 14.72.
        {"PdClP", {element("PD", 46, 1), element("CL", 17, 1), element("P", 15, 1), element("C", 6, 20)}, {1, 1, 1},
         3.0},
        // Pd with C only: no type after the heavy one to step down to.
        {"PdC20", {element("PD", 46, 1), element("C", 6, 20), element("H", 1, 20)}, {1, 0, 0}, 1.0},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        Contents contents;
        contents.types = c.types;
        const Blorm b = set_up(job, contents);
        for (std::size_t t = 0; t < c.heavy.size(); ++t) {
            EXPECT_EQ(b.elema(el::NSEARCH + static_cast<int>(t)), c.heavy[t]) << "type " << t + 1;
        }
        EXPECT_DOUBLE_EQ(b.elema.real(el::HEAVY_ASU), c.heavy_asu);
        EXPECT_FALSE(b.p1mode);
    }
}

TEST(HeavyAtoms, LightStructureIsRefused) {
    Job job;
    Contents contents;
    // Z max 7 against a mean of 6.67: 49 < 1.25 x 44.4; 30 atoms per asymmetric unit.
    contents.types = {element("C", 6, 10), element("N", 7, 20)};
    try {
        set_up(job, contents);
        FAIL() << "no refusal";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, " No heavy atom structure. Do not use BLORM");
        EXPECT_EQ(e.routine, "ELEMS");
    }
}

TEST(HeavyAtoms, MonoclinicAcentricGroupsRunInP1ModeWhenTheyMust) {
    struct Case {
        const char* name;
        std::vector<std::string> ops;
        double heavy;    // heavy atoms per formula unit (Z 2)
        bool p1;
        double heavy_asu;
    };
    const Case cases[] = {
        {"P21, 1 Br", {"x,y,z", "-x,y+1/2,-z"}, 1, false, 1.0},
        {"P21, 3 Br", {"x,y,z", "-x,y+1/2,-z"}, 3, true, 6.0},  // counted per lattice point
        {"Pc, 1 Br", {"x,y,z", "x,-y,z+1/2"}, 1, true, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        Contents contents;
        contents.crys = korx::testing::make_crystal({7.5, 10.2, 8.3, 90.0, 105.3, 90.0}, c.ops, 1);
        contents.types = {element("BR", 35, c.heavy), element("C", 6, 12)};
        write_crysda(contents);
        // The fixture's CRYSDA gives Z 4 formula units; two per cell here.
        Blorm b;
        prepro(job.ctx, b);
        b.crys.a.real(korx::crysa::FORMUL) = 2 * c.heavy;
        b.crys.a.real(korx::crysa::FORMUL + 1) = 24;
        elems(job.ctx, b);
        EXPECT_EQ(b.p1mode, c.p1);
        EXPECT_EQ(job.ctx.systa(sy::P1MODE), c.p1 ? 1 : 0);
        EXPECT_DOUBLE_EQ(b.elema.real(el::HEAVY_ASU), c.heavy_asu);
    }
}

TEST(HeavyAtoms, PeakRadiusFromTheRadiiOfTheHeavyElements) {
    Job job;
    Contents contents;
    contents.types = {element("BR", 35, 1), element("C", 6, 13)};
    // The fixture's ELEM records carry the radii 0.77, 1.7, 0.9: 2 x 0.77 = 1.54.
    EXPECT_NEAR(set_up(job, contents).elema.real(el::RADIUS), (1.54 - 0.2) * 0.9, 1e-9);
    Job job2;
    contents.drop_heavy_elem = true;
    EXPECT_NEAR(set_up(job2, contents).elema.real(el::RADIUS), 2.25, 1e-9);
}

TEST(HeavyAtoms, OriginsShortOfTheirCountAreReported) {
    Job job;
    Contents contents;
    contents.types = {element("BR", 35, 1), element("C", 6, 13)};
    write_crysda(contents, {"NORIG              4", "ORGVEC    0.0000000 0.0000000 0.0000000",
                            "ORGVEC    0.5000000 0.0000000 0.5000000"});
    Blorm b;
    prepro(job.ctx, b);
    getovc(job.ctx, b);
    ASSERT_EQ(b.origins.norig(), 2);
    EXPECT_DOUBLE_EQ(b.origins.vectors[1][2], 0.5);
    korx::filclo(job.ctx, korx::slot(korx::Slot::Lis1), korx::CloseKey::Keep);
    EXPECT_TRUE(korx::testing::contains(korx::testing::read_lines("test.lis1"),
                                        "  ERROR CRYSDA: NUMBER OF ORIGINS < NORIG"));
}

}  // namespace
}  // namespace blorm
