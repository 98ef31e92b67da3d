// Unit checks of the multi-atom search: packed index, atom-count estimate, type
// labels and count checks, the polar scan and local maxima of the minimum function,
// the combination order, the set key, duplicate images, the figure of merit and the
// symmetry search of P1 solutions. Expected values are worked by hand from the rules
// quoted in each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "blorm/consistent_sets.hpp"
#include "blorm/cross_table.hpp"
#include "blorm/discrimination.hpp"
#include "blorm/heavy_light.hpp"
#include "blorm/image_seeking.hpp"
#include "blorm/minimum_functions.hpp"
#include "blorm/p1_symmetry.hpp"
#include "blorm/tests/search_fixtures.hpp"
#include "blorm/type_labels.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/tests/text_files.hpp"

namespace blorm {
namespace {

using testing::FunctionReadout;

TEST(CrossTableIndex, PacksTheUpperTriangleRowByRow) {
    struct Case { int i, j, n, index; };
    // (a - 1) n + b - (a^2 - a)/2 with a = min, b = max.
    const Case cases[] = {{1, 1, 5, 1}, {1, 5, 5, 5}, {2, 2, 5, 6}, {5, 5, 5, 15}, {3, 2, 5, 7},
                          {2, 3, 5, 7}, {150, 150, 150, 11325}, {1, 1, 1, 1}};
    for (const Case& c : cases) EXPECT_EQ(ipoin1(c.i, c.j, c.n), c.index) << c.i << "," << c.j;
}

std::vector<Rec5> with_occupancies(const std::vector<double>& occ) {
    std::vector<Rec5> p;
    for (double o : occ) p.push_back({0.0, 0.0, 0.0, 100.0, o});
    return p;
}

TEST(AtomCount, KeepsTheSmallestFactorsThatFit) {
    struct Case { std::vector<double> occ; double heavy; int count; };
    const Case cases[] = {
        {{1, 1, 1}, 2.0, 2},          // the third does not fit
        {{0.5, 1, 0.5}, 1.0, 2},      // 1 is no smaller than the largest kept (0.5)
        {{1, 0.5, 0.5}, 1.0, 2},      // 0.5 replaces the 1, then the next 0.5 fits
        {{0.5, 0.5, 0.5}, 1.0, 2},    // 1.5 exceeds 1.0001
        {{}, 3.0, 0},
    };
    for (const Case& c : cases) {
        const AtomCount r = mxesum(with_occupancies(c.occ), c.heavy);
        EXPECT_EQ(r.count, c.count);
        EXPECT_FALSE(r.capped);
    }
}

TEST(AtomCount, StopsAtItsCapacityWithoutANegativeCount) {
    const AtomCount r = mxesum(with_occupancies(std::vector<double>(120, 0.1)), 50.0);
    EXPECT_EQ(r.count, MXESUM_CAPACITY);
    EXPECT_TRUE(r.capped);
}

TEST(CrossTableBlock, CopiesOfOnePeakAgainstASinglePosition) {
    CrossTable t;
    t.n = 3;
    t.table.assign(6, 25.0);
    // Two copies (1, 2) of one peak against position 3, two results 300 and 200.
    const std::vector<double> two{300.0, 200.0};
    wrcros(1, 2, 3, 1, two, 2, t);
    EXPECT_EQ(cross_value(t, 1, 3), 300.0);
    EXPECT_EQ(cross_value(t, 2, 3), 200.0);
    const std::vector<double> one{300.0};
    wrcros(1, 2, 3, 1, one, 1, t);
    EXPECT_EQ(cross_value(t, 2, 3), 0.0);
    // Diagonal block of three copies with H1 >= H2 >= H3.
    t.table.assign(6, 25.0);
    const std::vector<double> h{90.0, 80.0, 70.0};
    wrcros(1, 3, 1, 3, h, 3, t);
    EXPECT_EQ(cross_value(t, 1, 1), 90.0);
    EXPECT_EQ(cross_value(t, 2, 3), 80.0);
    EXPECT_EQ(cross_value(t, 1, 2), 80.0);
    EXPECT_EQ(cross_value(t, 1, 3), 70.0);
}

TypeStage two_types_one_atom_each() {
    TypeStage st;
    st.nht = 2;
    st.nptyp[1] = 1;
    st.nptyp[2] = 1;
    st.set_size = 2;
    return st;
}

TEST(TypeCounts, NratyGivesEachLevelAFreeType) {
    const TypeStage st = two_types_one_atom_each();
    struct Case { std::vector<int> labels; int result; int lt; };
    // Levels take the heaviest free type their label allows, the last the lightest
    // free type not lighter than lt (2).
    const Case cases[] = {{{2, 2}, 2, 2}, {{1, 2}, 3, 2}, {{1, 1}, 3, 2}, {{3, 1}, 1, 2}, {{2, 1}, 3, 1}};
    const std::vector<int> set{1, 2};
    for (const Case& c : cases) {
        int lt = 2;
        EXPECT_EQ(nraty(lt, st, set, 2, c.labels), c.result);
        if (c.result == 3) {
            EXPECT_EQ(lt, c.lt);
        }
    }
}

TEST(TypeCounts, NatyokLeavesEveryTypeItsAtoms) {
    const TypeStage st = two_types_one_atom_each();
    struct Case { std::vector<int> labels; int n; int t; int result; };
    // Positions labelled 1, 2, 3 (3 = no heavy type): only position 1 can be type 1,
    // so it must take it; position 2 may be type 2 as the other can serve as type 1.
    const Case cases[] = {{{1, 2, 3}, 1, 2, 1}, {{1, 2, 3}, 2, 2, 2}, {{1, 2, 3}, 2, 1, 0},
                          {{2, 2, 3}, 1, 2, 0}, {{1, 1, 3}, 1, 2, 2}};
    for (const Case& c : cases) EXPECT_EQ(natyok(c.n, c.t, c.labels, st), c.result) << c.n << " " << c.t;
}

TEST(TypeLabels, OneTypeLabelsByHeightAndCrossValues) {
    TypeStage st;
    st.nht = 1;
    st.nptyp[1] = 2;
    st.set_size = 2;
    st.self_limit[1] = 100.0;
    st.cross_limit[1][1] = 60.0;
    std::vector<Rec5> p{{0, 0, 0, 150, 1}, {0, 0, 0, 140, 1}, {0, 0, 0, 90, 1}, {0, 0, 0, 130, 1}};
    CrossTable t;
    t.n = 4;
    t.table.assign(10, 25.0);
    cross_value(t, 1, 2) = 80.0;  // 1 and 2 agree; 4 agrees with nothing
    const Labels labels = selcpk(p, t, st);
    // 3 is too low for type 1; 1 and 2 make a pair of type 1.
    EXPECT_EQ(labels, (Labels{1, 1, 2, 2}));
}

TEST(PolarScan, PointsPerOriginByPolarCode) {
    struct Case { int ipola; int points; };
    const std::array<int, 3> grid{20, 30, 48};
    const Case cases[] = {{0, 1}, {1, 20}, {2, 30}, {4, 48}, {3, 600}, {7, 28800}, {8, 21}};
    for (const Case& c : cases) EXPECT_EQ(static_cast<int>(polar_scan(c.ipola, grid).size()), c.points) << c.ipola;
}

TEST(ScanPeaks, ReportsMaximaOfAPeriodicScan) {
    struct Case { std::vector<double> f; std::vector<int> peaks; };
    // A peak is above 10 and above its left neighbour and not below its right one;
    // the first and last points are neighbours.
    const Case cases[] = {
        {{20, 30, 40, 50}, {3}},          // rising: the last point
        {{50, 40, 30, 20}, {0}},          // falling: the first point, found at the end
        {{20, 60, 30, 70, 40}, {1, 3}},
        {{5, 8, 9, 7}, {}},               // nothing above the limit
        {{40}, {0}},                      // a scan of one point
    };
    for (const Case& c : cases) {
        ScanPeaks scan(static_cast<int>(c.f.size()), 10.0);
        std::vector<int> found;
        for (std::size_t k = 0; k < c.f.size(); ++k) {
            Placement pk;
            if (scan.next({static_cast<double>(k), 0.0, 0.0}, c.f[k], pk)) found.push_back(static_cast<int>(pk.x[0]));
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.peaks);
    }
}

korx::Crystal p21_crystal(int ipola) {
    korx::Crystal c = testing::crystal({8.0, 6.0, 10.0, 90.0, 100.0, 90.0}, testing::P21, 2, 2);
    c.a(korx::crysa::IPOLA) = ipola;
    return c;
}

TEST(Ocminf, EvaluationsPerOriginAndEnantiomorph) {
    FunctionReadout map([](const Vec3&) { return 100.0; });
    const std::vector<Vec3> group{{0.1, 0.2, 0.3}};
    // P21 has 2 operators: one sminf reads 2 vectors.
    {
        const korx::Crystal c = p21_crystal(0);
        MinimumFunctions mf(c, map, Origins{}, {20, 30, 48}, 25.0);
        mf.ocminf({0.3, 0.1, 0.2}, group, 1, 0, true, 50.0, OcminfMode::value_only);
        EXPECT_EQ(mf.readouts(), 2 * 2);  // two enantiomorph passes, one origin, one point
    }
    {
        const korx::Crystal c = p21_crystal(2);
        MinimumFunctions mf(c, map, testing::polar_y_origins(), {20, 30, 48}, 25.0);
        mf.ocminf({0.3, 0.1, 0.2}, group, 1, 0, false, 50.0, OcminfMode::value_only);
        EXPECT_EQ(mf.readouts(), 4 * 30 * 2);  // 4 origins x 30 polar steps x 2 vectors
    }
}

TEST(Ocminf, CentrosymmetricValuesAreHalvedAboveTheZeroLevel) {
    FunctionReadout map([](const Vec3&) { return 1025.0; });
    const korx::Crystal c = testing::crystal({8.0, 6.0, 10.0, 90.0, 100.0, 90.0}, testing::P21C, 2, 2);
    MinimumFunctions mf(c, map, Origins{}, {20, 30, 48}, 25.0);
    const std::vector<Vec3> group{{0.1, 0.2, 0.3}};
    const OcminfResult r = mf.ocminf({0.3, 0.1, 0.2}, group, 1, 0, true, 50.0, OcminfMode::best_placement);
    EXPECT_DOUBLE_EQ(r.best, 525.0);  // (1025 - 25) / 2 + 25
    ASSERT_EQ(r.placements.size(), 1U);
    EXPECT_DOUBLE_EQ(r.placements[0].value, 525.0);
}

TEST(Ocminf, SingleModeAtTheLimitGivesNoPlacement) {
    FunctionReadout map([](const Vec3&) { return 200.0; });
    const korx::Crystal c = p21_crystal(0);
    MinimumFunctions mf(c, map, Origins{}, {20, 30, 48}, 25.0);
    const std::vector<Vec3> group{{0.1, 0.2, 0.3}};
    EXPECT_TRUE(mf.ocminf({0.3, 0.1, 0.2}, group, 1, 0, true, 200.0, OcminfMode::best_placement).placements.empty());
    EXPECT_EQ(mf.ocminf({0.3, 0.1, 0.2}, group, 1, 0, true, 199.9, OcminfMode::best_placement).placements.size(), 1U);
}

TEST(CrossTableBuild, OccupancyLimitsTheAtomCountAndTheAverageLine) {
    // Constant map 200, P 21, positions of equal height 300 (no split: PLIM2 = 300 +
    // 0.5 (300 - 25) is above them).
    FunctionReadout map([](const Vec3&) { return 200.0; });
    const korx::Crystal c = p21_crystal(0);
    MinimumFunctions mf(c, map, Origins{}, {20, 30, 48}, 25.0);
    struct Case {
        std::vector<double> occ;
        double heavy;
        int maheav;
        std::vector<double> upper;  // entries (1,2), (1,3), (2,3)
        const char* average;        // the LIS1 line, or nullptr when none
    };
    // Occupancies 0.5 + 0.6 exceed 1 + 0.01: the pair keeps the zero level 25; the
    // average of 3 x 300, 200, 25, 25 over 6 entries is 191.7. With one atom no pair
    // is computed and no average is listed.
    const Case cases[] = {
        {{0.5, 0.5, 0.6}, 1.0, 2, {200.0, 25.0, 25.0}, "  Average value of cross-table:   191.7"},
        {{1.0, 1.0, 1.0}, 1.0, 1, {25.0, 25.0, 25.0}, nullptr},
    };
    for (const Case& k : cases) {
        testing::Job job;
        std::vector<Rec5> p;
        for (std::size_t i = 0; i < k.occ.size(); ++i) p.push_back({0.1 * (i + 1), 0.2, 0.05 * (i + 1), 300.0, k.occ[i]});
        CrossTable t;
        const CrossResult r = build_cross(job.ctx, p, 100.0, CrossInput{k.heavy, 25.0, false}, mf, map, t);
        ASSERT_EQ(t.n, 3);
        EXPECT_EQ(r.maheav, k.maheav);
        EXPECT_EQ(cross_value(t, 1, 2), k.upper[0]);
        EXPECT_EQ(cross_value(t, 1, 3), k.upper[1]);
        EXPECT_EQ(cross_value(t, 2, 3), k.upper[2]);
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(cross_value(t, i, i), 300.0);
        korx::filclo(job.ctx, korx::lis1_slot(job.ctx), korx::CloseKey::Keep);
        const auto lis1 = korx::testing::read_lines("test.lis1");
        const bool listed = std::any_of(lis1.begin(), lis1.end(), [](const std::string& l) {
            return l.find("Average value of cross-table") != std::string::npos;
        });
        EXPECT_EQ(listed, k.average != nullptr);
        if (k.average) {
            EXPECT_NE(std::find(lis1.begin(), lis1.end(), k.average), lis1.end());
        }
    }
}

TEST(CrossTableBuild, APeakIsSplitOnlyWhenTheSiteCanHoldASecondAtom) {
    // Peak 1 at 1000 is far above PLIM2 = 200 + 0.5 (200 - 25) = 287.5 (peak 2, at 200,
    // sets PLIML); it becomes several copies only when 2 occ - 0.01 < heavy atoms per
    // asymmetric unit. The constant map 300 gives every placement 300 (above PLIM0).
    FunctionReadout map([](const Vec3&) { return 300.0; });
    const korx::Crystal c = p21_crystal(0);
    MinimumFunctions mf(c, map, Origins{}, {20, 30, 48}, 25.0);
    struct Case { double occ; double heavy; bool split; };
    const Case cases[] = {
        {1.0, 1.0, false},  // 1.99 is not below 1
        {1.0, 2.0, true},   // 1.99 < 2
        {0.5, 1.0, true},   // 0.99 < 1: a twofold site holds two half atoms
        {0.5, 0.99, false}, // 0.99 is not below 0.99
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.occ) + " " + std::to_string(k.heavy));
        std::vector<Rec5> p{{0.1, 0.2, 0.3, 1000.0, k.occ}, {0.3, 0.1, 0.2, 200.0, 1.0}};
        std::vector<int> mulord;
        CrossTable t;
        crospp(p, mulord, 100.0, CrossInput{k.heavy, 25.0, false}, mf, t);
        ASSERT_FALSE(mulord.empty());
        EXPECT_EQ(mulord[0] > 1, k.split) << mulord[0];
        EXPECT_EQ(mulord.back(), 1);  // peak 2 is never split
    }
}

TEST(CrossTableBuild, P1ModeReadsTheMapAgainstTheFirstPosition) {
    // The map value is 100 + 1000 |x| of the vector: position j's diagonal becomes its
    // vector to position 1, position 1 keeps its own height.
    FunctionReadout map([](const Vec3& v) { return 100.0 + 1000.0 * std::abs(v[0]); });
    const korx::Crystal c = testing::crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, testing::P1, 1);
    MinimumFunctions mf(c, map, Origins{}, {20, 20, 20}, 25.0);
    testing::Job job;
    std::vector<Rec5> p{{0.0, 0.0, 0.0, 5000.0, 1.01}, {0.1, 0.0, 0.0, 900.0, 2.01}, {0.3, 0.0, 0.0, 800.0, 3.01}};
    CrossTable t;
    const CrossResult r = build_cross(job.ctx, p, 100.0, CrossInput{2.0, 25.0, true}, mf, map, t);
    EXPECT_EQ(r.maheav, 2);
    EXPECT_EQ(r.mulord, (std::vector<int>{1, 1, 1}));
    EXPECT_DOUBLE_EQ(cross_value(t, 1, 1), 5000.0);
    EXPECT_DOUBLE_EQ(cross_value(t, 2, 2), 200.0);  // 100 + 1000 x 0.1
    EXPECT_DOUBLE_EQ(cross_value(t, 3, 3), 400.0);
    EXPECT_DOUBLE_EQ(cross_value(t, 2, 3), 300.0);  // |0.1 - 0.3| = 0.2
}

TEST(Combinations, LexicographicOrderAndRestartLevel) {
    const korx::Crystal c = p21_crystal(0);
    std::vector<Rec5> p(4, Rec5{0, 0, 0, 100, 1});
    std::vector<int> mulord(4, 1);
    CrossTable t;
    t.n = 4;
    t.table.assign(10, 100.0);
    StageInput in;
    in.types.set_size = 2;
    SetSearch s(c, p, mulord, t, in);
    s.cand = {0, 1, 2, 3, 4};
    s.nt = 4;
    s.nh = 2;
    std::vector<std::pair<int, int>> seen;
    // A check that passes every level restarts at the last level.
    while (s.upsetx()) {
        seen.push_back({s.set[1], s.set[2]});
        s.ibrk = s.nh;
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
    // A check that fails at level 1 skips every combination sharing that level.
    s.idx[1] = 0;
    ASSERT_TRUE(s.upsetx());
    s.ibrk = 1;
    ASSERT_TRUE(s.upsetx());
    EXPECT_EQ(std::make_pair(s.set[1], s.set[2]), std::make_pair(2, 3));
}

TEST(SetRanking, EdgeCasesOfTheKeyTheListAndDuplicateImages) {
    // Key = min(ATMS, heavy) (30254 - PLIM) + weakest value, PLIM 1000, heavy 3.
    const double k1 = std::min(3.0, 3.0) * (MINF_START - 1000.0) + 1500.0;
    const double k2 = std::min(2.5, 3.0) * (MINF_START - 1000.0) + 20000.0;
    EXPECT_LT(k1, k2);
    // 141 sets of distinct keys: the lowest is dropped; an equal key replaces the lowest.
    RankedList list(cs::WORDS, cs::KEY, cs::MAX_SETS);
    std::array<double, cs::WORDS> rec{};
    for (int k = 1; k <= 141; ++k) {
        rec[0] = k;
        rec[cs::KEY - 1] = 1000.0 + k;
        list.add(rec);
    }
    EXPECT_EQ(list.size(), cs::MAX_SETS);
    EXPECT_EQ(list.ranked(cs::MAX_SETS)[cs::KEY - 1], 1002.0);
    rec[0] = 999;
    rec[cs::KEY - 1] = 1002.0;
    list.add(rec);
    EXPECT_EQ(list.ranked(cs::MAX_SETS)[0], 999.0);
    EXPECT_GT(list.dropped(), 0);
    // Images: key 1000.000 with value sum 80 against key 1000.005.
    EXPECT_TRUE(same_image(1000.0, 80.0, 1000.005, 80.05));
    EXPECT_FALSE(same_image(1000.0, 80.0, 1000.005, 81.0));
    EXPECT_FALSE(same_image(1000.0, 80.0, 1000.02, 80.0));
}

TEST(FigureOfMerit, ComvalCutAndTheAminmRule) {
    // AMINM 1.5 counts as 1.3 + 0.02; at 0.3 or below the model is refused.
    EXPECT_NEAR(comval(1.5, 1000.0, 0.0), 1320.0, 1e-9);
    EXPECT_NEAR(comval(1.0, 1000.0, 0.2), 1100.0, 1e-9);
    EXPECT_EQ(comval(0.3, 1000.0, 0.0), -2.0);
    EXPECT_GT(comval(0.31, 1000.0, 0.0), 0.0);
    // Ratios: a vector 0.05 above zero counts 0; MSUM = INT(0.25 x 8) = 2.
    std::vector<Rec5> v;
    for (double obs : {0.05, 50.0, 60.0, 80.0, 100.0, 100.0, 100.0, 100.0}) v.push_back({0, 0, 0, 100.0, obs});
    const RatioStats r = isfp(v);
    EXPECT_DOUBLE_EQ(r.amim1, 0.0);
    EXPECT_DOUBLE_EQ(r.aminm, 0.25);
}

TEST(TypeAssignments, EveryAssignmentWithinThePool) {
    // Two sites of 2 cell atoms each; types of 2 and 4 atoms per cell.
    const std::vector<int> need{2, 2};
    const std::vector<int> pool{2, 4};
    std::vector<std::vector<int>> seen;
    combis(need, pool, 2, [&](std::span<const int> t) { seen.emplace_back(t.begin(), t.end()); });
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 2}, {2, 1}, {2, 2}}));
}

TEST(HeavyLightLimits, LightTypesAndTheLimit) {
    // Types Z 35 (heavy), then 17, 16, 8: 16 > 0.7 x 17 = 11.9, 8 is not.
    const std::array<int, 11> z{0, 35, 17, 16, 8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(last_light_type(z, 4, 1), 3);
    // 0.8 x 35 x 17 x 0.1, doubled in a centrosymmetric group.
    EXPECT_NEAR(heavy_light_limit(35, 17, 0.1, 1), 47.6, 1e-9);
    EXPECT_NEAR(heavy_light_limit(35, 17, 0.1, 2), 95.2, 1e-9);
}

TEST(P1Symmetry, IndependentAtomsUnderTheInversion) {
    const korx::Crystal c = testing::crystal({8.0, 9.0, 10.0, 90.0, 90.0, 90.0}, testing::PM1, 1);
    // Two centrosymmetric pairs, shifted together by (0.1, 0.05, 0.2) from the centre.
    const Vec3 s{0.1, 0.05, 0.2};
    auto at = [&](double x, double y, double z) { return Vec3{x + s[0], y + s[1], z + s[2]}; };
    const std::vector<Vec3> four{at(0.2, 0.3, 0.1), at(-0.2, -0.3, -0.1), at(0.4, 0.1, 0.3), at(-0.4, -0.1, -0.3)};
    const auto out4 = sysrch(c, four);
    ASSERT_EQ(out4.size(), 2U);
    double atms = 0.0;
    for (const auto& a : out4) atms += a.occ;
    EXPECT_EQ(std::lround(atms * 2), 4);  // accepted: NSYMM x ICENT = 2
    // One atom on the centre and one pair: occupancies 0.5 and 1, 1.5 x 2 = 3 atoms.
    const std::vector<Vec3> three{at(0.0, 0.0, 0.0), at(0.2, 0.3, 0.1), at(-0.2, -0.3, -0.1)};
    const auto out3 = sysrch(c, three);
    atms = 0.0;
    for (const auto& a : out3) atms += a.occ;
    EXPECT_DOUBLE_EQ(atms, 1.5);
    // The signature: numbers above 10 count 1000 times.
    const std::vector<double> set{3.0, 12.0, 7.0};
    EXPECT_EQ(nqset(set, 3), 3 + 12000 + 7);
}

TEST(P1Symmetry, AcceptedSetsBecomeImagesAndDuplicatesAreSkipped) {
    const korx::Crystal c = testing::crystal({8.0, 9.0, 10.0, 90.0, 90.0, 90.0}, testing::PM1, 1);
    // Positions 1-4: two centrosymmetric pairs about (0.1, 0.05, 0.2); position 5 pairs
    // with nothing.
    std::vector<Rec5> p{{0.3, 0.35, 0.3, 100, 1.01}, {-0.1, -0.25, 0.1, 100, 2.01}, {0.5, 0.15, 0.5, 100, 3.01},
                        {-0.3, -0.05, -0.1, 100, 4.01}, {0.37, 0.11, 0.05, 100, 5.01}};
    RankedList piset(cs::WORDS, cs::KEY, cs::MAX_SETS);
    auto add = [&](std::vector<double> positions, double key) {
        std::array<double, cs::WORDS> r{};
        for (std::size_t k = 0; k < positions.size(); ++k) r[k] = positions[k];
        r[csw::FLAG - 1] = 1.0;
        r[csw::KEY - 1] = key;
        piset.add(r);
    };
    add({1, 2, 3, 4}, 500.0);
    add({1, 2, 3, 4}, 499.95);  // the same signature 0.05 lower: skipped
    add({1, 2, 5}, 400.0);      // three atoms that do not pair up: refused
    RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
    EXPECT_EQ(p1_images(c, p, piset, images), 1);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.ranked(1)[im::NAT - 1], 2.0);
    EXPECT_EQ(images.ranked(1)[im::OCCSUM - 1], 2.0);
    EXPECT_EQ(images.ranked(1)[im::KEY - 1], 500.0);
    EXPECT_EQ(piset.ranked(3)[csw::FLAG - 1], 0.0);
}

TEST(HeavyLightCandidates, RepeatedImagesOfAPeakAreRemovedAndCounted) {
    const korx::Crystal c = testing::crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, testing::P1, 1);
    // Peak 2 twice at the same place (0.1 A apart) and once elsewhere; peak 3 once at
    // the same place as peak 2 (a different peak is kept).
    std::vector<HlCandidate> v{{{0.2, 0.2, 0.2}, 2, 0.001},
                               {{0.21, 0.2, 0.2}, 2, 0.001},
                               {{0.6, 0.2, 0.2}, 2, 0.001},
                               {{0.2, 0.2, 0.2}, 3, 0.001}};
    std::vector<int> count(3, 0);
    delip2(c, v, count, HL_IMAGE_MATCH);
    EXPECT_EQ(v.size(), 3U);
    EXPECT_EQ(count, (std::vector<int>{0, 2, 1}));
}

TEST(ConsistentSets, ATwentyAtomSetKeepsEveryPosition) {
    // Twenty positions of one type that agree pair by pair: the only set of twenty is
    // all of them, and the twentieth must reach the set record and the image made from
    // it (in P1 every atom of an accepted set is output).
    testing::Job job;
    const korx::Crystal c = testing::crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, testing::P1, 1);
    constexpr int N = 20;
    std::vector<Rec5> p;
    for (int k = 1; k <= N; ++k) p.push_back({0.04 * k, 0.03 * k, 0.02 * k, 500.0, 1.0});
    CrossTable table;
    table.n = N;
    table.table.assign(static_cast<std::size_t>(table.entries()), 400.0);
    for (int k = 1; k <= N; ++k) cross_value(table, k, k) = 500.0;
    StageInput in;
    in.types.nht = 1;
    in.types.nptyp[1] = N;
    in.types.set_size = N;
    in.types.self_limit[1] = 100.0;
    in.types.cross_limit[1][1] = 100.0;
    in.heavy = N;
    in.plim = 100.0;
    const std::vector<int> mulord(N, 1);
    RankedList sets(as::WORDS, as::FOM, as::MAX_SETS);
    PrefixList prefixes;
    Ncosta ncosta{};
    RankedList piset(cs::WORDS, cs::KEY, cs::MAX_SETS);
    consistent_sets(job.ctx, c, p, mulord, table, in, sets, prefixes, ncosta, piset);
    ASSERT_EQ(piset.size(), 1);
    // Words 1 .. 20 of the record hold the positions.
    for (int k = 1; k <= N; ++k) EXPECT_EQ(piset.ranked(1)[k - 1], k) << "word " << k;
    // Key: min(20, 20) (30254 - 100) + weakest value 400.
    EXPECT_DOUBLE_EQ(piset.ranked(1)[csw::KEY - 1], 20.0 * (30254.0 - 100.0) + 400.0);
    RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
    EXPECT_EQ(p1_images(c, p, piset, images), 1);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.ranked(1)[im::NAT - 1], 20.0);
    EXPECT_DOUBLE_EQ(images.ranked(1)[4 * 19], 0.8);  // x of the twentieth atom
}

TEST(ConsistentSets, ASetServesAsAPrefixOnlyOnce) {
    // Two atom sets of the previous stage came from the same consistent set (two images
    // of it): its two leading positions make one prefix, searched once, so the third
    // atom gives two sets, {1, 2, 3} and {1, 2, 4}, each listed once.
    testing::Job job;
    const korx::Crystal c = testing::crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, testing::P1, 1);
    std::vector<Rec5> p{{0.1, 0.1, 0.1, 500.0, 1.0}, {0.2, 0.3, 0.1, 500.0, 1.0},
                        {0.3, 0.1, 0.4, 300.0, 1.0}, {0.4, 0.2, 0.3, 300.0, 1.0}};
    CrossTable table;
    table.n = 4;
    table.table.assign(10, 400.0);
    for (int k = 1; k <= 4; ++k) cross_value(table, k, k) = p[k - 1][POS_HEIGHT];
    StageInput in;
    in.types.nht = 2;
    in.types.nptyp[1] = 2;
    in.types.nptyp[2] = 1;
    in.types.set_size = 3;
    in.types.self_limit[1] = 450.0;
    in.types.self_limit[2] = 100.0;
    for (int i = 1; i <= 2; ++i) {
        for (int j = 1; j <= 2; ++j) in.types.cross_limit[i][j] = 100.0;
    }
    in.nlead = 2;
    in.lead_type = 1;
    in.heavy = 3.0;
    in.plim = 100.0;
    const std::vector<int> mulord(4, 1);
    // The previous stage: consistent set 1 = positions 1 and 2 (all its atoms leading).
    RankedList piset(cs::WORDS, cs::KEY, cs::MAX_SETS);
    std::array<double, cs::WORDS> prev{};
    prev[0] = 1.0;
    prev[1] = 2.0;
    prev[csw::KEY - 1] = 1000.0;
    prev[csw::FLAG - 1] = -1.0;
    piset.add(prev);
    RankedList sets(as::WORDS, as::FOM, as::MAX_SETS);
    for (double fom : {100.0, 99.0}) {
        SetRecord r{};
        r[as::FOM - 1] = fom;
        r[as::SOURCE - 1] = 1.0;
        sets.add(r);
    }
    PrefixList prefixes;
    Ncosta ncosta{};
    consistent_sets(job.ctx, c, p, mulord, table, in, sets, prefixes, ncosta, piset);
    ASSERT_EQ(piset.size(), 2);
    EXPECT_EQ(set_positions(piset.ranked(1)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(set_positions(piset.ranked(2)), (std::vector<int>{1, 2, 4}));
}

TEST(ConsistentSets, PairsBelowTheLimitAndCopiesOfASplitPeak) {
    // One type, two atoms sought among four positions that agree pair by pair (cross
    // value 400, PLIM 100) except as each case says; every set found, in key order
    // (equal keys in search order).
    struct Case {
        std::vector<int> mulord;
        std::vector<std::array<int, 2>> low;  // pairs at 99.99, just below PLIM
        std::vector<std::vector<int>> sets;
    };
    const Case cases[] = {
        // Positions 1 and 2 never share a set.
        {{1, 1, 1, 1}, {{1, 2}}, {{1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
        // 1 and 2 are the copies of one peak: the further copy only right after its first.
        {{2, -1, 1, 1}, {}, {{1, 2}, {1, 3}, {1, 4}, {3, 4}}},
    };
    for (const Case& k : cases) {
        testing::Job job;
        const korx::Crystal c = testing::crystal({10.0, 10.0, 10.0, 90.0, 90.0, 90.0}, testing::P1, 1);
        std::vector<Rec5> p(4, Rec5{0.1, 0.2, 0.3, 500.0, 1.0});
        CrossTable table;
        table.n = 4;
        table.table.assign(10, 400.0);
        for (int i = 1; i <= 4; ++i) cross_value(table, i, i) = 500.0;
        for (const auto& pr : k.low) cross_value(table, pr[0], pr[1]) = 99.99;
        StageInput in;
        in.types.nht = 1;
        in.types.nptyp[1] = 2;
        in.types.set_size = 2;
        in.types.self_limit[1] = 100.0;
        in.types.cross_limit[1][1] = 50.0;
        in.heavy = 2.0;
        in.plim = 100.0;
        RankedList sets(as::WORDS, as::FOM, as::MAX_SETS);
        PrefixList prefixes;
        Ncosta ncosta{};
        RankedList piset(cs::WORDS, cs::KEY, cs::MAX_SETS);
        consistent_sets(job.ctx, c, p, k.mulord, table, in, sets, prefixes, ncosta, piset);
        std::vector<std::vector<int>> found;
        for (int m = 1; m <= piset.size(); ++m) found.push_back(set_positions(piset.ranked(m)));
        EXPECT_EQ(found, k.sets);
    }
}

}  // namespace
}  // namespace blorm
