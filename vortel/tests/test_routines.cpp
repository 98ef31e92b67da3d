// The routines of VORTEL one by one, with expected values worked out by hand from the
// rules they follow (each case says how).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korx/conda.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/text_files.hpp"
#include "vortel/search_space.hpp"
#include "vortel/storage.hpp"
#include "vortel/tests/job_fixture.hpp"
#include "vortel/vortel.hpp"

namespace vortel::testing {
namespace {

namespace fa = korx::fcalca;

TEST(RoundEmin, RoundsToTheRowsOfTheMeanTable) {
    // n = int(2 EMIN + 1.5), limited to 1..4; the value is (n - 1)/2.
    const std::vector<std::pair<double, double>> cases{{0.3, 0.5}, {1.0, 1.0}, {2.0, 1.5}, {0.24, 0.0},
                                                       {0.75, 1.0}, {-0.2, 0.0}, {-3.0, 0.0}};
    for (const auto& [emin, rounded] : cases) EXPECT_DOUBLE_EQ(round_emin(emin).value, rounded) << emin;
}

TEST(OutsideLimits, ComparesTheAbsoluteIndicesWithMaxhkl) {
    korx::Fcalca fc;
    fc.real(fa::STLMAX) = 0.5;
    for (int i = 0; i < 3; ++i) fc.real(fa::MAXHKL + i) = 5.0;
    struct Case {
        korx::Hkl h;
        double stl;
        bool outside;
    };
    const std::vector<Case> cases{{{5, -5, 5}, 0.4, false}, {{-6, 0, 0}, 0.4, true}, {{0, -6, 1}, 0.4, true},
                                  {{0, 0, 6}, 0.4, true},   {{1, 1, 1}, 0.5, false}, {{1, 1, 1}, 0.5001, true}};
    for (const Case& c : cases) {
        fc.real(fa::STL) = c.stl;
        EXPECT_EQ(outside_limits(fc, c.h), c.outside) << c.h[0] << " " << c.h[1] << " " << c.h[2];
    }
}

TEST(Intpol, FindsTheVertexOfAParabolaThroughThreePoints) {
    // y = 10 - (t - t0)**2 at the grid points 4, 5, 6 of a line of 20 points.
    for (double t0 : {0.3, -0.4, 0.0}) {
        auto y = [&](double t) { return 10.0 - (t - t0) * (t - t0); };
        const Fitted f = intpol(y(-1), y(0), y(1), 4, 6, 20);
        EXPECT_NEAR(f.x, (5.0 + t0) / 20.0, 1e-12) << t0;
        EXPECT_NEAR(f.height, 10.0, 1e-12) << t0;
    }
}

TEST(RankR2, MarksTheR2AboveTheNinthAndRejectsTwiceTheBest) {
    // R2min 0.20: x = 0.60, Q2 = (0.60 - R2)/0.40; above 0.40 (twice the best) Q2 = -9.99.
    R2Table v2{};
    const std::vector<double> r2{0.20, 0.25, 0.30, 0.35, 0.38, 0.39, 0.36, 0.33, 0.31, 0.40, 0.45, 0.37};
    for (std::size_t i = 0; i < r2.size(); ++i) v2[i] = r2[i];
    rank_r2(v2, static_cast<int>(r2.size()));
    EXPECT_DOUBLE_EQ(v2[MAXSHIFT + 0], 1.0);
    EXPECT_NEAR(v2[MAXSHIFT + 1], 0.875, 1e-12);
    EXPECT_NEAR(v2[MAXSHIFT + 9], 0.5, 1e-12);   // 0.40 is not above twice 0.20
    EXPECT_DOUBLE_EQ(v2[MAXSHIFT + 10], -9.99);  // 0.45
    // Sorted: 0.20 0.25 0.30 0.31 0.33 0.35 0.36 0.37 0.38 | 0.39 0.40 0.45 are marked.
    for (std::size_t i = 0; i < r2.size(); ++i) {
        const bool marked = r2[i] > 0.38;
        EXPECT_EQ(v2[i] > 900.0, marked) << i;
    }
}

TEST(RankR2, TakesElevenTenthsOfTheBestWhenTheMidpointIsHigh) {
    // R2min 0.9: (0.9 + 1)/2 = 0.95 > 0.91, so x = 0.99 and Q2(1.0) = (0.99 - 1.0)/0.09.
    R2Table v2{};
    v2[0] = 0.9;
    v2[1] = 1.0;
    rank_r2(v2, 2);
    EXPECT_NEAR(v2[MAXSHIFT + 1], -0.01 / 0.09, 1e-12);
}

// R2 of the ntd106c shifts (the shift list of the height tests below): colliding
// positions have the lowest R2 (overlapping copies add model intensity). Left out, the
// best clear R2 (0.768, the true position) sets Q2 = 1, and the marks count the clear
// shifts only: nine clear shifts, none marked; a tenth above the ninth clear R2 is
// marked while the colliding ones above it are not.
TEST(RankR2, ShiftsThatCollideTakeNoPartInTheRanking) {
    const std::vector<double> r2{0.724, 0.681, 0.768, 0.779, 0.744, 0.773, 0.773, 0.780, 0.780, 0.747,
                                 0.745, 0.781, 0.767, 0.778, 0.768, 0.790, 0.785};
    const std::vector<int> nbad{2, 4, 0, 0, 3, 0, 0, 0, 1, 2, 2, 0, 3, 0, 2, 0, 0};
    R2Table v2{};
    for (std::size_t i = 0; i < r2.size(); ++i) v2[i] = r2[i];
    rank_r2(v2, static_cast<int>(r2.size()), ranked_shifts(nbad));
    // x = (0.768 + 1)/2 = 0.884: Q2 = (0.884 - R2) / 0.116.
    EXPECT_NEAR(v2[MAXSHIFT + 2], 1.0, 1e-12);
    EXPECT_NEAR(v2[MAXSHIFT + 3], (0.884 - 0.779) / 0.116, 1e-12);
    EXPECT_NEAR(v2[MAXSHIFT + 1], (0.884 - 0.681) / 0.116, 1e-12);
    // Clear R2 sorted: 0.768 0.773 0.773 0.778 0.779 0.780 0.781 0.785 0.790: nine, so no
    // mark. A tenth clear shift at 0.8: only it is marked.
    for (std::size_t i = 0; i < r2.size(); ++i) EXPECT_LT(v2[i], 900.0) << i;
    std::vector<double> more = r2;
    std::vector<int> more_bad = nbad;
    more.push_back(0.8);
    more_bad.push_back(0);
    for (std::size_t i = 0; i < more.size(); ++i) v2[i] = more[i];
    rank_r2(v2, static_cast<int>(more.size()), ranked_shifts(more_bad));
    for (std::size_t i = 0; i < more.size(); ++i) EXPECT_EQ(v2[i] > 900.0, i + 1 == more.size()) << i;
    // Every shift colliding: the ranking as before, the best R2 0.681 sets Q2 = 1.
    const std::vector<int> all_bad(r2.size(), 1);
    for (std::size_t i = 0; i < r2.size(); ++i) v2[i] = r2[i];
    rank_r2(v2, static_cast<int>(r2.size()), ranked_shifts(all_bad));
    EXPECT_NEAR(v2[MAXSHIFT + 1], 1.0, 1e-12);
    EXPECT_GT(v2[7], 900.0);  // 0.780 lies above the ninth smallest of all (0.773)
}

// The height tests of the packing check on the peak list of ntd106c (P -1, the phenyl
// ring in ZARUVO's orientation; heights, shifts and contact counts as VORTEL found
// them). Shifts 1 and 2 put the ring onto its own inverted copy; with them, 359/286 =
// 1.255 > 1.25 sets the limit to 283.1 and the true position, shift 3, is cut with all
// later ones. Left out of the tests while clear shifts exist, they stay in the list and
// the clear heights 276 268 219 217 214 192 184 cut nothing. Without any contact, and
// with contacts everywhere, the cut falls where the heights alone put it.
TEST(HeightCut, ShiftsThatCollideTakeNoPartInTheWeakShiftTest) {
    struct Shift {
        double pk;
        Vec3 t;
        int nbad;
    };
    const std::vector<Shift> ntd106c{
        {359, {0.4574, 0.0828, 0.0952}, 2}, {286, {0.0000, 0.0000, 0.0000}, 4}, {276, {0.2518, 0.2230, 0.0189}, 0},
        {268, {0.2747, 0.2092, 0.4524}, 0}, {247, {0.0200, 0.4862, 0.4378}, 3}, {219, {0.2281, 0.4029, 0.4858}, 0},
        {217, {0.2993, 0.1414, 0.4237}, 0}, {214, {0.3118, 0.2072, 0.4027}, 0}, {209, {0.0660, 0.3494, 0.3726}, 1},
        {202, {0.0236, 0.0477, 0.4122}, 2}, {202, {0.4961, 0.1377, 0.0121}, 2}, {192, {0.0820, 0.4751, 0.3240}, 0},
        {186, {0.4535, 0.0217, 0.1203}, 3}, {184, {0.0591, 0.2849, 0.3968}, 0}, {183, {0.4631, 0.1466, 0.0717}, 2}};
    const Vec3 truth{0.2518, 0.2230, 0.0189};
    struct Case {
        const char* name;
        int contacts;  // -1: as found, 0: none anywhere, 1: one everywhere
        int cut;
    };
    for (const Case& c : {Case{"as found", -1, 15}, Case{"no contacts", 0, 2}, Case{"all collide", 1, 2}}) {
        std::vector<double> pk;
        std::vector<int> nbad;
        for (const Shift& s : ntd106c) {
            pk.push_back(s.pk);
            nbad.push_back(c.contacts < 0 ? s.nbad : c.contacts);
        }
        const int cut = height_cut(pk, nbad);
        EXPECT_EQ(cut, c.cut) << c.name;
        const auto kept_truth = std::find_if(ntd106c.begin(), ntd106c.begin() + cut, [&](const Shift& s) { return s.t == truth; });
        EXPECT_EQ(kept_truth != ntd106c.begin() + cut, c.contacts < 0) << c.name;
    }
}

// BINFC2 pairs item by item with BINFO: when BINFO ends first the stop names both
// files and the BINFC2 item left alone, under the error number of damaged input files.
class PairedFiles : public VortelJob {
protected:
    void write_files(int binfo_items, int binfc2_items) {
        ctx.systb.set(korx::CCODE, CCODE);
        korx::BinaryFile o, c;
        korx::binoff(ctx, 5, UNIT_BINFO, "BINFO", {}, BINFO_NIT, o);
        for (int i = 1; i <= binfo_items; ++i) {
            const std::array<float, BINFO_NIT> item{float(korx::hklc1({1.0, 0.0, double(i)}).value()), 10.0f, 1.0f};
            korx::binoff(ctx, 0, UNIT_BINFO, "BINFO", item, BINFO_NIT, o);
        }
        korx::binoff(ctx, -1, UNIT_BINFO, "BINFO", {}, BINFO_NIT, o);
        korx::filclo(ctx, UNIT_BINFO, korx::CloseKey::Keep);
        constexpr int NIT_C = 5;  // EPSIL2, SF2, SF2P and one operator's Fcalc and phase
        korx::binoff(ctx, 5, UNIT_BINFC2, "BINFC2", {}, NIT_C, c);
        for (int i = 1; i <= binfc2_items; ++i) {
            // A negative EPSIL2 marks a reflection beyond the limit: read, never used.
            const std::array<float, NIT_C> item{-1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
            korx::binoff(ctx, 0, UNIT_BINFC2, "BINFC2", item, NIT_C, c);
        }
        korx::binoff(ctx, -1, UNIT_BINFC2, "BINFC2", {}, NIT_C, c);
        korx::filclo(ctx, UNIT_BINFC2, korx::CloseKey::Keep);
    }
};

TEST_F(PairedFiles, BinfoEndingBeforeBinfc2StopsNamingBothFiles) {
    struct Case {
        int binfo_items, binfc2_items;
        const char* text;  // "" no stop
    };
    const Case cases[] = {
        {0, 1, "BINFO ended before BINFC2: BINFC2 item 1 has no BINFO item"},
        {2, 3, "BINFO ended before BINFC2: BINFC2 item 3 has no BINFO item"},
        {70, 71, "BINFO ended before BINFC2: BINFC2 item 71 has no BINFO item"},  // across a record
        {3, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binfc2_items);
        write_files(c.binfo_items, c.binfc2_items);
        auto v = std::make_unique<Vortel>();
        R2Table v2{};
        try {
            r2vort(ctx, *v, v2);
            EXPECT_STREQ(c.text, "");
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text, c.text);
            EXPECT_EQ(e.code, -2);
            EXPECT_EQ(e.routine, "R2VORT");
        }
        ctx.units.close_all();
    }
}

class Header : public VortelJob {};

TEST_F(Header, FixedColumnsAndFieldsThatStayReadable) {
    setup_context();
    struct Case {
        double r2, fom;
        int nbad;
        std::string tail;  // columns 39 to the end
    };
    const std::vector<Case> cases{
        {0.134, 537.4, 0, " TR=  2 R2= 0.134 FOM=  537      "},
        {0.5, 88.0, 3, " TR=  2 R2= 0.500 FOM=   88 X= 3 "},
        {0.5, 88.0, 79, " TR=  2 R2= 0.500 FOM=   88 X= 79"},
        {12.7, 123456.0, 0, " TR=  2 R2= 9.999 FOM=99999      "},
    };
    for (const Case& c : cases) {
        const std::string h = positioned_header(ctx, 2, c.r2, c.fom, c.nbad);
        EXPECT_EQ(h.substr(0, 38), "ATOMS TEST   < VORTEL :1261217 RUN   1");
        EXPECT_EQ(h.substr(38), c.tail);
        EXPECT_EQ(h.size(), 71u);
    }
}

class Operators_ : public VortelJob {};

TEST_F(Operators_, MultiplicationTableOfP21cWithTheInvertedImages) {
    make_job(p21c(), {0.18, 0.02, 0.84}, 0.3);
    Vortel v;
    v.crys = crys;
    v.p.nsymce = 4;
    build_operators(ctx, v);
    // 1 identity, 2 screw axis, 3 inversion, 4 glide plane: the group table of 2/m.
    const std::array<std::array<int, 4>, 4> table{{{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(v.ops.mult[i][j], table[i][j]) << i << " " << j;
    }
    EXPECT_EQ(v.ops.tr[2], (korx::Vec3{0.0, 0.0, 0.0}));
    EXPECT_EQ(v.ops.tr[3], (korx::Vec3{0.0, 0.5, 0.5}));  // (1 - t) of the screw axis
}

TEST_F(Operators_, RotationsThatAreNoGroupStop) {
    make_job(p21(), {0.2, 0.3, 0.4}, 0.3);
    Vortel v;
    v.crys = korx::testing::make_crystal(p21().cell, {"x,y,z", "-y,x,z"}, 1);
    v.p.nsymce = 2;
    try {
        build_operators(ctx, v);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, "Symmetry error");
        EXPECT_EQ(stop.routine, "SYTRA");
    }
}

TEST(TransformedCell, IndexLimitsAndSearchAxesByLaueClassAndPolarity) {
    struct Case {
        const char* name;
        korx::Cell cell;
        int ilaue, iuniq, ipola;
        std::array<int, 3> m3d;
        int dim;
    };
    // s = 0.6: int(2.31 s a), int(2 s a) on the unique axis and in Laue class mmm,
    // int(4 s a) for both axes of a tetragonal cell; zero along the free polar axis.
    const std::vector<Case> cases{
        {"tetragonal", {20.5, 20.5, 11.0, 90, 90, 90}, 4, 3, 0, {49, 49, 13}, 3},
        {"monoclinic", {10.0, 12.0, 14.0, 90, 100, 90}, 2, 2, 0, {13, 14, 19}, 3},
        {"orthorhombic", {10.0, 12.0, 14.0, 90, 90, 90}, 3, 0, 0, {12, 14, 16}, 3},
        {"polar b", {10.0, 12.0, 14.0, 90, 100, 90}, 2, 2, 2, {13, 0, 19}, 2},
        {"polar c", {10.0, 12.0, 14.0, 90, 90, 90}, 3, 0, 4, {12, 14, 0}, 2},
    };
    for (const Case& c : cases) {
        Vortel v;
        v.crys = korx::testing::make_crystal(c.cell, {"x,y,z"}, 1);
        v.crys.a(korx::crysa::ILAUE) = c.ilaue;
        v.crys.a(korx::crysa::IUNIQ) = c.iuniq;
        v.crys.a(korx::crysa::IPOLA) = c.ipola;
        v.p.stlmax = 0.6;
        transformed_cell(v);
        EXPECT_EQ(v.m3d, c.m3d) << c.name;
        EXPECT_EQ(v.p.dim, c.dim) << c.name;
    }
}

// Trigonal, hexagonal and cubic classes at s = 0.6: on hexagonal axes (IORG 3) both a
// axes of a cell of a and int(4.62 s a) indices, at most 100, c halved with int(2 s c) on
// the unique axis; on rhombohedral axes (IORG 5) the cell of a with int(4.62 s a) on
// every axis; a polar [111] axis the cell (1.4 a, 1.4 a, 1.4 a, 90, 90, 120) with
// int(6 s a) and no third axis; cubic (IORG 4) the cell of a with int(4 s a).
TEST(TransformedCell, TrigonalHexagonalAndCubicCells) {
    struct Case {
        const char* name;
        korx::Cell cell;
        int ilaue, iuniq, ipola;
        std::array<double, 6> celln;
        std::array<int, 3> m3d;
        int dim;
    };
    const std::vector<Case> cases{
        // int(4.62 * 0.6 * 15) = int(41.58); int(2 * 0.6 * 20.5) = int(24.6)
        {"hexagonal", {15.0, 15.0, 20.5, 90, 90, 120}, 10, 3, 0, {15.0, 15.0, 10.25, 90, 90, 120}, {41, 41, 24}, 3},
        // int(4.62 * 0.6 * 40) = 110 is capped at 100
        {"hexagonal long a", {40.0, 40.0, 20.5, 90, 90, 120}, 12, 3, 0, {40.0, 40.0, 10.25, 90, 90, 120}, {100, 100, 24}, 3},
        {"trigonal polar c", {15.0, 15.0, 20.5, 90, 90, 120}, 8, 3, 4, {15.0, 15.0, 10.25, 90, 90, 120}, {41, 41, 0}, 2},
        // int(4.62 * 0.6 * 10) = int(27.72)
        {"rhombohedral", {10.0, 10.0, 10.0, 80, 80, 80}, 7, 0, 0, {10.0, 10.0, 10.0, 80, 80, 80}, {27, 27, 27}, 3},
        // 1.4 * 10.5 = 14.7; int(6 * 0.6 * 10.5) = int(37.8)
        {"polar [111]", {10.5, 10.5, 10.5, 80, 80, 80}, 6, 0, 8, {14.7, 14.7, 14.7, 90, 90, 120}, {37, 37, 0}, 2},
        // int(4 * 0.6 * 30.1) = int(72.24)
        {"cubic", {30.1, 30.1, 30.1, 90, 90, 90}, 13, 0, 0, {30.1, 30.1, 30.1, 90, 90, 90}, {72, 72, 72}, 3},
    };
    for (const Case& c : cases) {
        Vortel v;
        v.crys = korx::testing::make_crystal(c.cell, {"x,y,z"}, 1);
        v.crys.a(korx::crysa::ILAUE) = c.ilaue;
        v.crys.a(korx::crysa::IUNIQ) = c.iuniq;
        v.crys.a(korx::crysa::IPOLA) = c.ipola;
        v.p.stlmax = 0.6;
        transformed_cell(v);
        EXPECT_EQ(v.m3d, c.m3d) << c.name;
        EXPECT_EQ(v.p.dim, c.dim) << c.name;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(v.p.celln[i], c.celln[i], 1e-4) << c.name << " " << i;
    }
}

// The 3bar rule of the plane search, peaks in descending order as the search lists
// them; differences worked out by hand (modulo 1).
TEST(TrigonalImages, DropsNearlyAsHighPeaksAtOneThirdTwoThirds) {
    const std::vector<PlanePeak> peaks{
        {0.100, 0.200, 100.0},  // A kept
        {0.452, 0.867, 90.0},   // A + (0.352, 0.667): within 0.02 and 90 >= 83: dropped
        {0.456, 0.867, 88.0},   // J = A + (0.356, 0.667): 0.023 off: kept
        {0.767, 0.533, 84.0},   // A + (0.667, 0.333), 84 >= 83: dropped
        {0.450, 0.550, 82.0},   // D kept
        {0.435, 0.865, 80.0},   // A + (0.335, 0.665) but 80 < 83: kept
        {0.783, 0.217, 70.0},   // D + (0.333, 0.667), 70 >= 0.83 x 82 = 68.06: dropped
        {0.120, 0.500, 46.0},   // at least 45: kept
        {0.900, 0.050, 44.0},   // below 0.45 x 100: dropped
    };
    std::vector<PlanePeak> kept = peaks;
    drop_trigonal_images(kept);
    std::vector<double> heights;
    for (const PlanePeak& p : kept) heights.push_back(p.height);
    EXPECT_EQ(heights, (std::vector<double>{100.0, 88.0, 82.0, 80.0, 46.0}));
    // A single peak is kept whatever its height.
    std::vector<PlanePeak> one{{0.3, 0.4, 5.0}};
    drop_trigonal_images(one);
    EXPECT_EQ(one.size(), 1u);
}

// The listed index limits are those of the transformed cell before the free polar axis
// is set to 0. P 21 (b polar, s = 0.5): int(2.31 s 10.4) = 12, int(2 s 11.7) = 11 on the
// unique axis, int(2.31 s 9.3) = 10; the BINFO limits are the largest indices within s:
// int(2 s a sin(beta)) = int(10.32), int(2 s b) = int(11.7), int(2 s c sin(beta)) = int(9.23).
class CellListing : public VortelJob {};

TEST_F(CellListing, ShowsTheLimitsBeforeThePolarAxisIsDropped) {
    make_job(p21(), {0.18, 0.02, 0.84}, 0.5);
    const auto v = run_to_coefficients();
    EXPECT_EQ(v->m3d[1], 0);
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    const std::vector<std::string> lis2 = korx::testing::read_lines("test.lis2");
    std::string listed;
    for (const std::string& line : lis2) {
        if (line.find("Expected maximum") != std::string::npos || line.find("TEMP:") != std::string::npos) listed += line + "\n";
    }
    EXPECT_EQ(listed,
              " (Expected maximum transformed indices:   12 11 10 )\n"
              " ( [ TEMP: M2HKL= 10 11  9    TEMP: KM3D=  0  0  0 )\n");
}

// R 3 on rhombohedral axes (a 10.5 A, alpha 80, polar along [111], s = 0.3): all three
// limits int(6 s a) = int(18.9) = 18 before the third is dropped; the diagnostic triples
// are twice the BINFO limits and, as IORG is 5, KM3D = (18, 18, third BINFO limit).
TEST_F(CellListing, PolarBodyDiagonalListsItsOriginKeyTriples) {
    const Group r3{"R 3", {10.5, 10.5, 10.5, 80.0, 80.0, 80.0}, {"x,y,z", "z,x,y", "y,z,x"}, 1, 5, 6, 0, 8, {{0, 0, 0}}};
    make_job(r3, {0.18, 0.02, 0.84}, 0.3);
    korx::BinaryFile binfo;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, UNIT_BINFO, "BINFO", item, binfo);
    std::array<int, 3> limits{};
    for (int i = 0; i < 3; ++i) limits[i] = static_cast<int>(std::lround(binfo.h(7 + i)));
    korx::filclo(ctx, UNIT_BINFO, korx::CloseKey::Keep);
    const auto v = run_to_coefficients();
    EXPECT_EQ(v->m3d, (std::array<int, 3>{18, 18, 0}));
    EXPECT_EQ(v->p.dim, 2);
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    std::string listed;
    for (const std::string& line : korx::testing::read_lines("test.lis2")) {
        if (line.find("Expected maximum") != std::string::npos || line.find("TEMP:") != std::string::npos) listed += line + "\n";
    }
    const std::string want =
        " (Expected maximum transformed indices:   18 18 18 )\n" +
        korx::fmt::line("(' ( [ TEMP: M2HKL=',3I3,'    TEMP: KM3D=',3I3,' )')",
                        {long{2 * limits[0]}, long{2 * limits[1]}, long{2 * limits[2]}, 18L, 18L, long{limits[2]}}) +
        "\n";
    EXPECT_EQ(listed, want);
}

class Grid : public VortelJob {};

TEST_F(Grid, StartsFromTwiceTheIndexLimitsRaisedToSmallPrimes) {
    setup_context();
    // 2 max + 2 = (22, 26, 18); 22 -> 24 (2^3 3), 26 -> 27 (3^3), 18 stays (a multiple of 2).
    const korx::Crystal search = korx::testing::make_crystal({20, 24, 16, 90, 90, 90}, {"x,y,z"}, 1);
    std::array<int, 3> maxhkl{10, 12, 8};
    EXPECT_EQ(translation_grid(ctx, search, maxhkl), (std::array<int, 3>{24, 27, 18}));
    EXPECT_EQ(maxhkl, (std::array<int, 3>{10, 12, 8}));
}

class Planning : public VortelJob {};

TEST_F(Planning, ShrinkFactorMakesProgressInTheCubicCase) {
    setup_context();
    // Cubic, a = 30.1 A, STLMAX 0.6: M3D = int(4 x 0.6 x 30.1) = 72 on every axis;
    // MS123 = 3 x 73 x 145 = 31755 > 20571: k = NINT(100 sqrt(1.544)) = 124, M3D 58;
    // MS123 = 3 x 59 x 117 = 20709: k rounds to 100, the limits shrink by 1 % to 57;
    // MS123 = 3 x 58 x 115 = 20010 fits.
    std::array<int, 3> m3d{72, 72, 72};
    CoefficientStore store(StoreLimits{}, 3, 13, {});
    store.plan(ctx, m3d);
    EXPECT_EQ(m3d, (std::array<int, 3>{57, 57, 57}));
}

TEST_F(Planning, StopsAfterTheFifthTry) {
    setup_context();
    std::array<int, 3> m3d{72, 72, 72};
    // A plane store of 2 words: even M3D = 0 needs 3 (one word per plane).
    CoefficientStore store(StoreLimits{2, 110}, 3, 13, {});
    try {
        store.plan(ctx, m3d);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, "Storage problems: KFA1.");
        EXPECT_EQ(stop.code, 133);
    }
}

TEST(AddressBox, DecodesEveryAddressOfTheHalfSpace) {
    const AddressBox box = AddressBox::of({3, 4, 5});
    long expected = 0;
    for (int d1 = 0; d1 <= 3; ++d1) {
        for (int d2 = -4; d2 <= 4; ++d2) {
            for (int d3 = -5; d3 <= 5; ++d3) {
                const korx::IVec3 d{d1, d2, d3};
                const int first = d1 != 0 ? d1 : (d2 != 0 ? d2 : d3);
                if (first <= 0) continue;
                const long a = box.address(d);
                EXPECT_GE(a, 1);
                EXPECT_LE(a, box.need);
                EXPECT_EQ(box.decode(a), d);
                ++expected;
            }
        }
    }
    EXPECT_EQ(box.need, 3 * 99 + 4 * 11 + 5);
    EXPECT_EQ(expected, (7 * 9 * 11 - 1) / 2);  // half of the box -3..3, -4..4, -5..5 without 0
}

class ControlData : public VortelJob {};

TEST_F(ControlData, CardsActInTheOrderOfTheFile) {
    struct Case {
        std::vector<std::string> cards;
        double scale_eo, stlmax, smm, psqmax;
        std::array<int, 3> maxhkl;
    };
    // Job-log SCALE 1.2; BINFO STLMAX 0.6 and limits 5 5 5.
    const std::vector<Case> cases{
        {{"SCALE 2.0", "SCSG 1.5"}, 3.0, 0.6, 1e-5, 1.0, {5, 5, 5}},
        {{"SCSG 1.5", "SCALE 2.0"}, 1.8, 0.6, 1e-5, 1.0, {5, 5, 5}},
        {{"STLMAX 0.8", "SMM 0", "PSQMAX 0.005"}, 1.2, 0.6, 1e-6, 1.0, {5, 5, 5}},
        {{"STLMAX 0.45", "MAXHKL 3 0 7", "PSQMAX 0.3"}, 1.2, 0.45, 1e-5, 0.3, {3, 5, 5}},
    };
    setup_context();
    for (const Case& c : cases) {
        std::vector<std::string> lines{"CONDA TEST 2026 12 17", "PROGRAM VORTEL"};
        lines.insert(lines.end(), c.cards.begin(), c.cards.end());
        lines.emplace_back("PROGRAM SELKAN");
        lines.emplace_back("FINISH");
        korx::testing::write_lines("test.conda", lines);
        ctx.conda = korx::CondaState{};
        Vortel v;
        v.scale = 1.2;
        v.p.scale_eo = 1.2;
        v.p.stlmax = 0.6;
        v.p.maxhkl = {5, 5, 5};
        read_control_data(ctx, v);
        EXPECT_NEAR(v.p.scale_eo, c.scale_eo, 1e-12) << c.cards[0];
        EXPECT_DOUBLE_EQ(v.p.stlmax, c.stlmax) << c.cards[0];
        EXPECT_DOUBLE_EQ(v.fc.real(fa::STLMAX), c.stlmax) << c.cards[0];
        EXPECT_DOUBLE_EQ(v.p.smm, c.smm) << c.cards[0];
        EXPECT_DOUBLE_EQ(v.p.psqmax, c.psqmax) << c.cards[0];
        EXPECT_EQ(v.p.maxhkl, c.maxhkl) << c.cards[0];
    }
}

class ModelInput : public VortelJob {};

TEST_F(ModelInput, DropsHydrogenAtomsAndPeaksAndStopsWhenNoneAreLeft) {
    setup_context();
    {
        // HG1 (mercury) is dropped and counted as a peak, as the name begins with H.
        write_model({{"C1", {0.1, 0.2, 0.3}}, {"H1", {0.2, 0.2, 0.3}}, {"HG1", {0.3, 0.2, 0.3}},
                     {"Q1", {0.4, 0.2, 0.3}}, {"D2", {0.5, 0.2, 0.3}}, {"O1", {0.6, 0.2, 0.3}}});
        Vortel v;
        read_model(ctx, v);
        ASSERT_EQ(v.model.nat(), 2);
        EXPECT_EQ(v.model.atoms[0].name.substr(0, 2), "C1");
        EXPECT_EQ(v.model.atoms[1].name.substr(0, 2), "O1");
        EXPECT_EQ(v.full.nat(), 6);
    }
    write_model({{"H1", {0.2, 0.2, 0.3}}, {"H2", {0.3, 0.2, 0.3}}});
    Vortel v;
    try {
        read_model(ctx, v);
        FAIL() << "no stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, ".... No atoms left!");
    }
}

// A model with temperature factors: the note that they are ignored goes to LIS1 only.
TEST_F(ModelInput, TemperatureFactorsAreIgnoredWithANoteOnLis1) {
    setup_context();
    korx::testing::write_lines("test.atoms",
                               {"ATOMS  TEST   from pgm ZARUVO   date 1261217 RUN   1 OR=  1 ISIG=  500",
                                korx::fmt::line("('ATOM  ',A6,2X,3F9.5,2F8.4)", {std::string("C1"), 0.1, 0.2, 0.3, 1.0, 3.0}),
                                korx::fmt::line("('ATOM  ',A6,2X,3F9.5,2F8.4)", {std::string("O1"), 0.4, 0.2, 0.3, 1.0, 2.5}),
                                "END"});
    Vortel v;
    read_model(ctx, v);
    ASSERT_EQ(v.model.nat(), 2);
    korx::filclo(ctx, korx::lis1_slot(ctx), korx::CloseKey::Keep);
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    const std::string note = " Temperature factors present in ATOMS file ignored";
    auto count = [&](const char* file) {
        const std::vector<std::string> lines = korx::testing::read_lines(file);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(note, 0) == 0; });
    };
    EXPECT_EQ(count("test.lis1"), 1);
    EXPECT_EQ(count("test.lis2"), 0);
}

class Packing : public VortelJob {};

TEST_F(Packing, MarksAPositionThatCollidesWithItsSymmetryCopies) {
    // The fragment's centre at the true position packs; at the inversion centre
    // (1/2, 1/2, 1/2) the fragment overlaps its own inverted copy.
    const Vec3 centre{0.18, 0.02, 0.84};
    make_job(p21c(), centre, 0.3);
    Vortel v;
    korx::rdcrys(ctx, 3, v.crys);
    read_model(ctx, v);
    v.p.nsymce = 4;
    build_operators(ctx, v);
    v.piek.npk = 2;
    v.piek.pk[0] = 500.0;
    v.piek.shift[0] = centre;
    v.piek.pk[1] = 480.0;
    v.piek.shift[1] = {0.5, 0.5, 0.5};
    dischk(ctx, v);
    ASSERT_EQ(v.piek.npk, 2);
    EXPECT_EQ(v.piek.nbad[0], 0);
    EXPECT_GT(v.piek.dmin[0], 2.4);
    EXPECT_GT(v.piek.nbad[1], 2);
    EXPECT_LT(v.piek.dmin[1], 2.4);
}

TEST_F(Packing, RejectsEveryShiftAfterAWeakOne) {
    // Heights 100, 95, 70, 69: 95/70 > 1.25 sets the limit to 69.3 at the third shift,
    // so the fourth is rejected. No shift collides with its symmetry copies (the fourth
    // too, as tested with heights that keep it): the cut is made on every height.
    make_job(p21c(), {0.18, 0.02, 0.84}, 0.3);
    Vortel v;
    korx::rdcrys(ctx, 3, v.crys);
    read_model(ctx, v);
    v.p.nsymce = 4;
    build_operators(ctx, v);
    const std::array<double, 4> pk{100, 95, 70, 69};
    v.piek.npk = 4;
    for (int i = 0; i < 4; ++i) {
        v.piek.pk[i] = pk[i];
        v.piek.shift[i] = {0.18 + 0.1 * std::min(i, 2), 0.02 + 0.25 * (i / 3), 0.84};
    }
    dischk(ctx, v);
    EXPECT_EQ(v.piek.npk, 3);
    EXPECT_LT(v.piek.pk[3], 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.piek.nbad[i], 0) << i;
}

TEST_F(Packing, ShiftsThatDifferByAnOriginShiftKeepTheHigher) {
    // P 21/c allows the origin shift (0, 0, 1/2): the second shift repeats the first.
    make_job(p21c(), {0.18, 0.02, 0.84}, 0.3);
    Vortel v;
    korx::rdcrys(ctx, 3, v.crys);
    read_model(ctx, v);
    v.p.nsymce = 4;
    v.p.iorg = 4;  // map coordinates below 1/2 in x taken as they are
    build_operators(ctx, v);
    const std::array<Vec3, 3> shifts{{{0.18, 0.02, 0.34}, {0.18, 0.02, 0.84}, {0.31, 0.27, 0.12}}};
    const std::array<double, 3> pk{500, 400, 300};
    v.piek.npk = 3;
    for (int i = 0; i < 3; ++i) {
        v.piek.pk[i] = pk[i];
        v.piek.shift[i] = shifts[i];
    }
    cotra3(ctx, v);
    ASSERT_EQ(v.piek.npk, 2);
    EXPECT_EQ(v.piek.pk[0], 500.0);
    EXPECT_EQ(v.piek.pk[1], 300.0);
    EXPECT_NEAR(v.piek.shift[1][1], 0.27, 1e-12);
    EXPECT_EQ(v.piek.pk[2], PK_END);
}

// The contact listing shortens its limit as it grows. P -1, a 30 A cube, eight atoms
// 0.04 from the eight centres of symmetry along x: each meets only its own inverted copy,
// at 30 x |0.08 + 2 sx| A for a shift (sx, 0, 0). Shifts 1 to 13 with sx = 0.0005 (i - 1)
// give eight contacts each at 2.40 + 0.03 (i - 1) A; from shift 7 on more than 50
// contacts were listed before the shift's eighth (8 x 6 + 7 = 55), which sets the limit to
// that shift's shortest distance. Shift 14 (2.79 A) reaches its third contact after 106
// listed: the limit drops to 2.40 and only its first two contacts are listed.
TEST_F(Packing, ContactListingShortensItsLimitAsItGrows) {
    const Group cube{"P -1", {30.0, 30.0, 30.0, 90, 90, 90}, {"x,y,z"}, 2, 1, 1, 0, 0, eight_origins()};
    make_job(cube, {0.18, 0.02, 0.84}, 0.1);
    std::vector<std::pair<std::string, Vec3>> cards;
    for (int n = 0; n < 8; ++n) {
        cards.push_back({"C" + std::to_string(n + 1), {0.04 + 0.5 * (n % 2), 0.5 * ((n / 2) % 2), 0.5 * (n / 4)}});
    }
    write_model(cards);
    Vortel v;
    korx::rdcrys(ctx, 3, v.crys);
    read_model(ctx, v);
    v.p.nsymce = 2;
    build_operators(ctx, v);
    v.piek.npk = 14;
    for (int i = 0; i < 14; ++i) {
        v.piek.pk[i] = 100.0;
        v.piek.shift[i] = {0.0005 * i, 0.0, 0.0};
    }
    dischk(ctx, v);
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    std::vector<std::string> limits;
    int listed_last = -1;
    for (const std::string& line : korx::testing::read_lines("test.lis2")) {
        if (line.rfind(std::string(63, ' ') + "max: ", 0) == 0) limits.push_back(line.substr(68));
        if (line.rfind("  14   100.", 0) == 0) listed_last = 0;
        if (listed_last >= 0 && line.find(" ---- ") != std::string::npos) ++listed_last;
    }
    EXPECT_EQ(limits, (std::vector<std::string>{"3.00", "2.58", "2.61", "2.64", "2.67", "2.70", "2.73", "2.76", "2.40"}));
    EXPECT_EQ(listed_last, 2);
    EXPECT_EQ(v.piek.npk, 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(v.piek.nbad[i], 0) << i;  // an atom against its own copy outside 0.43 to 0.83 A
        EXPECT_NEAR(v.piek.dmin[i], 2.40 + 0.03 * i, 1e-9) << i;
    }
}

// Duplicates are sought shift by shift: every later shift is compared with shift 1
// first, then with shift 2, and so on, and listed in that order. P 21/c allows the
// origin shift (0, 0, 1/2): shift 4 repeats shift 1, shift 3 repeats shift 2.
TEST_F(Packing, OriginDuplicatesAreListedShiftByShift) {
    make_job(p21c(), {0.18, 0.02, 0.84}, 0.3);
    Vortel v;
    korx::rdcrys(ctx, 3, v.crys);
    read_model(ctx, v);
    v.p.nsymce = 4;
    v.p.iorg = 4;  // map coordinates below 1/2 in x taken as they are
    build_operators(ctx, v);
    const std::array<Vec3, 4> shifts{{{0.18, 0.02, 0.34}, {0.31, 0.27, 0.12}, {0.31, 0.27, 0.62}, {0.18, 0.02, 0.84}}};
    v.piek.npk = 4;
    for (int i = 0; i < 4; ++i) {
        v.piek.pk[i] = 500.0 - 50.0 * i;
        v.piek.shift[i] = shifts[i];
    }
    cotra3(ctx, v);
    EXPECT_EQ(v.piek.npk, 2);
    korx::filclo(ctx, korx::lis2_slot(ctx), korx::CloseKey::Keep);
    std::vector<std::string> removed;
    for (const std::string& line : korx::testing::read_lines("test.lis2")) {
        if (line.rfind(" shiftvector", 0) == 0) removed.push_back(line);
    }
    EXPECT_EQ(removed, (std::vector<std::string>{" shiftvector  4 =  0.1800  0.0200  0.8400 =  1",
                                                 " shiftvector  3 =  0.3100  0.2700  0.6200 =  2"}));
}

class Duplicates : public VortelJob {
protected:
    // The positioned ring of the group g read as the program reads its model.
    Vortel ring_in(const Group& g, const std::string& first0) {
        std::filesystem::remove("qzhelp");  // a job made again in the same directory
        make_job(g, {0.18, 0.02, 0.84}, 0.3);
        write_model(six_ring(crys, C0, first0));
        Vortel v;
        korx::rdcrys(ctx, 3, v.crys);
        korx::filclo(ctx, 3, korx::CloseKey::Keep);  // the next job writes its own CRYSDA
        read_model(ctx, v);
        v.p.nsymce = g.icent * static_cast<int>(g.ops.size());
        build_operators(ctx, v);
        return v;
    }
    // The shift that puts the ring's atoms where the inversion through the origin puts
    // the ring at shift t, moved by the origin shift o: a ring centre at -(c0 + t) + o.
    static Vec3 inverted(const Vec3& t, const Vec3& o) {
        return {o[0] - t[0] - 2 * C0[0], o[1] - t[1] - 2 * C0[1], o[2] - t[2] - 2 * C0[2]};
    }
    static constexpr Vec3 C0{0.06, -0.03, 0.11};
};

// A centrosymmetric ring gives the same atoms at the same places at t and at the
// inversion-related shift (with any origin shift of P -1 or P 21/c, and a whole cell
// translation), so one of them is a duplicate; a ring at another place is not, and
// neither is the inversion-related shift of a ring with one nitrogen (pyridine: its
// inverted copy puts N where a carbon was). Translation-only duplicates stay duplicates.
// In P 21 21 21 the inverted ring is the same ring in the structure of the other hand,
// which gives the same intensities: one position too.
TEST_F(Duplicates, AnInversionRelatedShiftOfACentrosymmetricRingIsOnePosition) {
    const Vec3 t{0.13, 0.27, 0.41};
    for (const Group& g : {p1bar(), p21c(), p212121()}) {
        SCOPED_TRACE(g.spgr);
        const Vortel ring = ring_in(g, "C1");
        const std::vector<Vec3> platt = duplicate_lattice(ring.crys.a);
        const std::vector<Vec3> hands = duplicate_hand_centres(ring, platt, g.origins);
        for (const Vec3& o : g.origins) {
            EXPECT_TRUE(same_position(ring, platt, g.origins, hands, t, inverted(t, o))) << o[0] << o[1] << o[2];
        }
        EXPECT_TRUE(same_position(ring, platt, g.origins, hands, t, inverted(t, {1.0, -1.0, 2.5})));
        EXPECT_TRUE(same_position(ring, platt, g.origins, hands, t, {t[0] + 0.5, t[1], t[2] + 0.5}));
        EXPECT_TRUE(same_position(ring, platt, g.origins, hands, t, {t[0] + 0.01, t[1], t[2]}));  // 0.1 A off
        EXPECT_FALSE(same_position(ring, platt, g.origins, hands, t, {t[0] + 0.05, t[1], t[2]}));  // 0.5 A off
        EXPECT_FALSE(same_position(ring, platt, g.origins, hands, t, {0.31, 0.05, 0.22}));
        EXPECT_FALSE(same_position(ring, platt, g.origins, hands, t, {t[0] + 0.25, t[1], t[2]}));

        const Vortel pyridine = ring_in(g, "N1");
        EXPECT_FALSE(same_position(pyridine, platt, g.origins, hands, t, inverted(t, {0.5, 0.0, 0.5})));
        EXPECT_TRUE(same_position(pyridine, platt, g.origins, hands, t, {t[0], t[1] + 0.5, t[2]}));
    }
}

// |F|**2 at h of the structure the group's operators and lattice build from the model at
// shift t, every atom a point scatterer of weight 1.
double point_intensity(const korx::Crystal& crys, const std::vector<korx::Atom>& atoms, const Vec3& t,
                       const korx::IVec3& h) {
    double a = 0.0, b = 0.0;
    for (int l = 1; l <= crys.a.nlatt(); ++l) {
        const Vec3 lv = crys.a.lattice_vector(l);
        for (int j = 1; j <= crys.a.nsymm(); ++j) {
            for (const korx::Atom& at : atoms) {
                const Vec3 x = at.position();
                const Vec3 y = korx::symop1(crys, j, {x[0] + t[0], x[1] + t[1], x[2] + t[2]});
                const double p =
                    2.0 * std::numbers::pi * (h[0] * (y[0] + lv[0]) + h[1] * (y[1] + lv[1]) + h[2] * (y[2] + lv[2]));
                a += std::cos(p);
                b += std::sin(p);
            }
        }
    }
    return a * a + b * b;
}

// The ring of the other hand, the ring at t inverted through a point c (a ring centre at
// c - (c0 + t)), is the same position only where the structure it gives has the
// intensities of the ring at t. That is so where c - R c - 2 t is a lattice vector for
// every operator: the inverted structure lies in the same group. In P 21 21 21 the
// origin is such a centre; in I 41 (0, 1/2, 0) is and the origin is not; in F d d 2
// (1/4, 1/4, 0). In P 41 and P 31 there is none (the inverted structure lies in P 43 or
// P 32): the ring inverted through the origin or (0, 1/2, 0) gives other intensities
// and is another position, with every origin shift. An origin shift (with a move along
// the free c axis) stays a duplicate everywhere.
TEST_F(Duplicates, TheOtherHandIsOnePositionOnlyWhereItGivesTheSameIntensities) {
    const Vec3 t{0.13, 0.27, 0.41};
    struct Case {
        Group g;
        Vec3 centre;  // of the inversion
        bool same;    // the same intensities: one position
    };
    const std::vector<Case> cases{
        {p212121(), {0, 0, 0}, true},   {i41(), {0, 0.5, 0}, true},    {i41(), {0, 0, 0}, false},
        {fdd2(), {0.25, 0.25, 0}, true}, {fdd2(), {0, 0, 0}, false},  {p41(), {0, 0, 0}, false},
        {p41(), {0, 0.5, 0}, false},     {p31(), {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g.spgr + " inverted through " + std::to_string(c.centre[0]) + " " + std::to_string(c.centre[1]));
        const Vortel ring = ring_in(c.g, "C1");
        double differ = 0.0, total = 0.0;
        for (int h = 0; h <= 3; ++h) {
            for (int k = 0; k <= 3; ++k) {
                for (int l = 1; l <= 3; ++l) {
                    const double i1 = point_intensity(crys, ring.full.atoms, t, {h, k, l});
                    const double i2 = point_intensity(crys, ring.full.atoms, inverted(t, c.centre), {h, k, l});
                    differ += std::abs(i1 - i2);
                    total += i1 + i2;
                }
            }
        }
        if (c.same) {
            EXPECT_LT(differ, 1.0e-9 * total);
        } else {
            EXPECT_GT(differ, 0.05 * total);
        }
        const std::vector<Vec3> platt = duplicate_lattice(ring.crys.a);
        const std::vector<Vec3> hands = duplicate_hand_centres(ring, platt, c.g.origins);
        for (const Vec3& o : c.g.origins) {
            const Vec3 co{c.centre[0] + o[0], c.centre[1] + o[1], c.centre[2] + o[2]};
            EXPECT_EQ(same_position(ring, platt, c.g.origins, hands, t, inverted(t, co)), c.same) << o[0] << o[1] << o[2];
            EXPECT_EQ(same_position(ring, platt, c.g.origins, hands, t, inverted(t, {co[0], co[1] - 1.0, co[2] + 0.3})),
                      c.same && c.g.ipola == 4);
            EXPECT_TRUE(same_position(ring, platt, c.g.origins, hands, t, {t[0] + o[0], t[1] + o[1] - 1.0, t[2] + o[2] + 0.3 * (c.g.ipola == 4)}));
        }
    }
}

// In P 21/c cotra3 keeps the first of t and its inversion-related shift and the ring at
// another place: three peaks, two positions.
TEST_F(Duplicates, Cotra3KeepsOnePositionOfTheRingAndTheOtherPlace) {
    Vortel v = ring_in(p21c(), "C1");
    v.p.iorg = 4;  // map coordinates below 1/2 in x taken as they are
    const Vec3 t{0.13, 0.27, 0.41};
    const Vec3 t2 = inverted(t, {0.5, 0.5, 0.0});  // (0.25, 0.29, -0.63): x below 1/2
    const std::array<Vec3, 3> shifts{{t, {0.31, 0.05, 0.22}, {t2[0], t2[1] + 0.0, t2[2] + 1.0}}};
    v.piek.npk = 3;
    for (int i = 0; i < 3; ++i) {
        v.piek.pk[i] = 500.0 - 10.0 * i;
        v.piek.shift[i] = shifts[i];
    }
    cotra3(ctx, v);
    ASSERT_EQ(v.piek.npk, 2);
    EXPECT_EQ(v.piek.pk[0], 500.0);
    EXPECT_EQ(v.piek.pk[1], 490.0);
}

// A map of 24 points along each axis of a 4.8 A cube (0.2 A steps) with two maxima
// along x; the peak list after the merge of coinciding peaks.
std::vector<fft::PeakRecord> peaks_of_two_maxima(int step, double second) {
    vortel::MapValues m{24, 24, 24, std::vector<std::int16_t>(24 * 24 * 24, 0)};
    auto set = [&](int x, int y, int z, int value) { m.values[(static_cast<std::size_t>(y) * 24 + z) * 24 + x] = value; };
    set(4, 4, 4, 1000);
    set(4 + step, 4, 4, static_cast<std::int16_t>(second));
    const korx::Crystal search = korx::testing::make_crystal({4.8, 4.8, 4.8, 90, 90, 90}, {"x,y,z"}, 1);
    return pksrt(search, m);
}

TEST(Pksrt, KeepsTheHigherOfTwoPeaksHalfAnAngstromApart) {
    // 0.4 A apart (2 steps, 0.16 A**2 within 0.5): one peak, the higher, at x = 4/24.
    const auto near = peaks_of_two_maxima(2, 800);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_NEAR(near[0][3], 1000.0, 1e-9);
    EXPECT_NEAR(near[0][0], 4.0 / 24.0, 0.5 / 24.0);
    // 1.0 A apart (5 steps): both kept, the higher first.
    const auto far = peaks_of_two_maxima(5, 800);
    ASSERT_EQ(far.size(), 2u);
    EXPECT_NEAR(far[0][3], 1000.0, 1e-9);
    EXPECT_NEAR(far[1][3], 800.0, 1e-9);
}

// Isolated maxima on a background of -1000 (neighbours all lower, so each fitted height
// is its grid value): 10 at 500, 20 at -50, 30 at -150 and 10 at -250, 4 A apart. At
// level 0 only 10 are found, at -100 30, at -200 60 of which the 50 highest are kept;
// the maxima at -250 are never taken.
TEST(Pksrt, ScansAgainAtMinus100AndMinus200UntilFiftyPeaksAreFound) {
    constexpr int N = 20;
    vortel::MapValues m{N, N, N, std::vector<std::int16_t>(N * N * N, -1000)};
    const std::vector<std::pair<int, int>> levels{{10, 500}, {20, -50}, {30, -150}, {10, -250}};
    int placed = 0;
    for (const auto& [count, value] : levels) {
        for (int n = 0; n < count; ++n, ++placed) {
            const int x = 2 * (placed % 10), y = 2 * ((placed / 10) % 10), z = 2 * (placed / 100);
            m.values[(static_cast<std::size_t>(y) * N + z) * N + x] = static_cast<std::int16_t>(value);
        }
    }
    const korx::Crystal search = korx::testing::make_crystal({40.0, 40.0, 40.0, 90, 90, 90}, {"x,y,z"}, 1);
    const auto peaks = pksrt(search, m);
    ASSERT_EQ(peaks.size(), 50u);
    std::map<double, int> by_height;
    for (const auto& p : peaks) ++by_height[p[3]];
    EXPECT_EQ(by_height, (std::map<double, int>{{500.0, 10}, {-50.0, 20}, {-150.0, 20}}));
    EXPECT_GE(peaks[0][3], peaks[49][3]);

    // With fewer than 50 maxima down to -200 every one of them is kept after the last scan.
    for (std::int16_t& v : m.values) {
        if (v == -150) v = -1000;
    }
    EXPECT_EQ(pksrt(search, m).size(), 30u);
}

}  // namespace
}  // namespace vortel::testing
