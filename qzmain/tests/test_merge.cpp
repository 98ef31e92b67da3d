// The merge into BINFO: equivalents and Friedel mates, means and sigmas, R-merge, the
// floors of F and sigma, dropped reflections, merging in several windows, HKLMAX by
// crystal system, and the job-log entries with their order and their skipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "korx/runctl.hpp"
#include "qzmain/merge.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {
namespace {

// Reflection files with known observations go through run_merge, and the BINFO items, the listings
// and the job log it leaves are compared with expected values. A test loads a crystal first, since
// equivalents and absences follow from its symmetry, then writes a SHELX or FREF file, merges and
// reads the results back. Limits placed in fc before the run cut the data, and results such as
// MAXHKL and BP come back in the same block. Tests that merge repeatedly call restart in between,
// because the blocks and the merge state outlast a run.
class Merge : public MergeFixture {
protected:
    // SHELX file of F**2 values with an HKLF 4 header; CRYSIN agrees.
    void write_fsquared(const std::vector<Obs>& obs) {
        auto lines = shelx_lines(obs);
        // HKLF 4 marks the values as F**2. Without the number here or in CRYSIN the program asks
        // for it, as a later test shows.
        lines.insert(lines.begin(), "HKLF 4");
        write_lines("test.hkl", lines);
        write_lines("test.crysin", {"HKLF 4", "END"});
    }
    // A fresh process: new blocks and merge state, listings kept.
    void restart() {
        ctx.units.close(BINFO_SLOT, korx::CloseKey::Keep);
        fc = korx::Fcalca{};
        // The new block gets the start values of B and scale again, in place of what the last
        // merge left there.
        fc.real(korx::fcalca::BP) = 2.0;
        fc.real(korx::fcalca::BR) = 2.0;
        fc.real(korx::fcalca::SCALE) = 1.0;
        tables = korx::ScatteringTables{};
        sym = korx::HklSymmetry{};
        wils = Wils{};
        state = MergeState{};
        // The crystal data are read again and the two words after them set by hand, so restart
        // suits tests that began with load_monoclinic.
        korx::rdcrys(ctx, 3, crys);
        crys.a(korx::crysa::ISYST) = 2;
        crys.a(korx::crysa::IUNIQ) = 2;
    }
    // Codes are stored as floats. The largest for indices up to 99 is 99 x 40000 + 99 x 200 + 99 =
    // 3979899, which a float still holds exactly, so comparing with == works. The pointer leads
    // into b.items and is valid only while b lives.
    const std::array<float, 3>* item_with_code(const Binfo& b, double code) {
        for (const auto& item : b.items) {
            if (item[0] == static_cast<float>(code)) return &item;
        }
        return nullptr;
    }

    // Observations of a random P 21/c structure (C6 O6, Z 4) with overall B 2.5 on a
    // scale of 0.5, every unique reflection up to s 0.45 once.
    std::vector<Obs> monoclinic_structure_data() {
        // The fixed seed gives the tests that call this the same atoms.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<SiteAtom> atoms;
        for (int t = 1; t <= 2; ++t) {
            for (int i = 0; i < 6; ++i) atoms.push_back({{u(rng), u(rng), u(rng)}, t});
        }
        std::vector<Obs> obs;
        // h and k from 0 up are enough, as the monoclinic symmetry and Friedel's law bring the
        // other signs back to these.
        for (int h = 0; h <= 8; ++h) {
            for (int k = 0; k <= 10; ++k) {
                for (int l = -8; l <= 8; ++l) {
                    const korx::Hkl hkl{double(h), double(k), double(l)};
                    if (korx::hklstl(crys, hkl).stl > 0.45 || (h == 0 && k == 0 && l == 0)) continue;
                    // 0 k -l is equivalent to 0 k l and would be a second observation of it.
                    if (h == 0 && l < 0) continue;
                    // The data are divided by the scale, so multiplying them by 0.5 gives back the
                    // calculated amplitude.
                    const double f = structure_amplitude(atoms, hkl, 2.5) / 0.5;
                    // The constant keeps sigma above zero even where F vanishes; F 100 gets 2.5.
                    obs.push_back({h, k, l, f, 0.02 * f + 0.5});
                }
            }
        }
        return obs;
    }
};

// The codes 40000 h + 200 k + l of the four are 40403, -39603, -40403 and 39603, so the item is
// stored under 40403. The sigma of the mean F**2 is the sum 40 over 4^1.5 = 8, that is 5; dividing
// by 2 F turns it into the sigma of F, 5 / 19.49 = 0.256.
TEST_F(Merge, EquivalentsAndFriedelMatesGiveOneItemUnderTheLargestAbsoluteCode) {
    load_monoclinic();
    // (1 2 3), its equivalent under the twofold screw axis, and both Friedel mates.
    write_fsquared({{1, 2, 3, 100.0, 10.0}, {-1, 2, -3, 80.0, 10.0}, {-1, -2, -3, 90.0, 10.0}, {1, -2, 3, 110.0, 10.0}});
    run_merge();
    const Binfo b = read_binfo();
    ASSERT_EQ(b.items.size(), 1u);
    EXPECT_FLOAT_EQ(b.items[0][0], 40403.0f);               // (1 2 3)
    EXPECT_NEAR(b.items[0][1], std::sqrt(95.0), 1e-4);       // mean F**2 95
    EXPECT_NEAR(b.items[0][2], 40.0 / 8.0 / (2.0 * std::sqrt(95.0)), 1e-5);
}

// For 100 and 80 the deviations from the mean 90 add up to 20, and 20 / 180 = 0.11. The line is
// expected with 11 such reflections and not with 10. A third observation moves the mean to 100,
// yet the expected R stays at the 0.11 of the first pair; all three values would give 40 / 300 =
// 0.13.
TEST_F(Merge, MeansSigmasAndRmergeOfRepeatedObservations) {
    load_monoclinic();
    // n reflections (1 1 l), each measured with F**2 100 and 80, a third time with 120.
    struct Case {
        int reflections;
        bool third;
        const char* rmerge_line;  // nullptr: no R-merge line
        double mean;
    };
    const Case cases[] = {
        {10, false, nullptr, 90.0},
        {11, false, " R-merge (on F**2) for   11 reflections is R=  0.11", 90.0},
        {11, true, " R-merge (on F**2) for   11 reflections is R=  0.11", 100.0},
    };
    for (const Case& c : cases) {
        restart();
        std::vector<Obs> obs;
        for (int l = 1; l <= c.reflections; ++l) {
            obs.push_back({1, 1, l, 100.0, 10.0});
            obs.push_back({1, 1, l, 80.0, 10.0});
            if (c.third) obs.push_back({1, 1, l, 120.0, 10.0});
        }
        write_fsquared(obs);
        // The listing is removed and opened anew, otherwise the R-merge line of the previous row
        // could satisfy the search of this one.
        std::filesystem::remove("test.lis1");
        korx::filinq(ctx, korx::slot(korx::Slot::Lis1), "LIS1", korx::Form::Formatted, korx::Access::Output);
        run_merge();
        const Binfo b = read_binfo();
        ASSERT_EQ(static_cast<int>(b.items.size()), c.reflections);
        const double n = c.third ? 3.0 : 2.0;
        for (const auto& item : b.items) {
            EXPECT_NEAR(item[1], std::sqrt(c.mean), 1e-4);
            // Two observations give 20 / 2.828 = 7.07 for F**2 and 7.07 / 18.97 = 0.373 for F;
            // three give 30 / 5.196 = 5.77 and 5.77 / 20 = 0.289.
            EXPECT_NEAR(item[2], 10.0 * n / std::pow(n, 1.5) / (2.0 * std::sqrt(c.mean)), 1e-5);
        }
        const auto lis1 = file("test.lis1");
        if (c.rmerge_line != nullptr) {
            EXPECT_TRUE(contains(lis1, c.rmerge_line)) << c.reflections;
        } else {
            EXPECT_FALSE(contains(lis1, "R-merge")) << c.reflections;
        }
    }
}

TEST_F(Merge, TwoObservationsOfTheCaseInTheBook) {
    load_monoclinic();
    write_fsquared({{1, 1, 1, 100.0, 10.0}, {1, 1, 1, 80.0, 10.0}});
    run_merge();
    const Binfo b = read_binfo();
    ASSERT_EQ(b.items.size(), 1u);
    // This is the square root of 90. Plain numbers check the result without repeating the formula
    // of the test above.
    EXPECT_NEAR(b.items[0][1], 9.487, 5e-4);
    EXPECT_NEAR(b.items[0][2], 0.373, 5e-4);
}

// F 0 with sigma 0 is lifted to 0.01 for both, and sigma 0.1 at F 60 to 0.6, a hundredth of F. The
// last number of a row is a code; code 2 raises the sigma of 1 1 2 from 2 to 10. 0 0 0 is dropped,
// so three items remain.
TEST_F(Merge, FloorsOfFAndSigmaAndTheWeakCode) {
    load_monoclinic();
    auto lines = fref_lines({{1, 1, 1, 0.0, 0.0, 0}, {1, 1, 2, 60.0, 2.0, 2}, {1, 1, 3, 60.0, 0.1, 0}, {0, 0, 0, 500.0, 1.0, 0}});
    lines.insert(lines.begin(), "FREF TEST");
    write_lines("test.fref", lines);
    run_merge();
    const Binfo b = read_binfo();
    ASSERT_EQ(b.items.size(), 3u);
    struct Case {
        int l;
        double f, sig;
    };
    const Case cases[] = {{1, 0.01, 0.01}, {2, 60.0, 10.0}, {3, 60.0, 0.6}};
    for (const Case& c : cases) {
        const auto* item = item_with_code(b, 40000 + 200 + c.l);
        ASSERT_NE(item, nullptr) << c.l;
        EXPECT_NEAR((*item)[1], c.f, 1e-5) << c.l;
        EXPECT_NEAR((*item)[2], c.sig, 1e-5) << c.l;
    }
}

// Of the five observations two are absent and one is too large, which leaves 2 0 0 and 0 2 0. The
// count lines are matched letter for letter as they are printed.
TEST_F(Merge, AbsentAndTooLargeIndicesAreDropped) {
    load_monoclinic();
    // 0 1 0 (screw axis) and 1 0 1 (glide) are absent; 100 0 0 is beyond 99.
    write_fsquared({{0, 1, 0, 50.0, 1.0}, {1, 0, 1, 50.0, 1.0}, {100, 0, 0, 50.0, 1.0}, {2, 0, 0, 50.0, 1.0},
                    {0, 2, 0, 50.0, 1.0}});
    run_merge();
    const Binfo b = read_binfo();
    EXPECT_EQ(b.items.size(), 2u);
    EXPECT_TRUE(contains(platform.output, " Number of relections with hkl exceeding 99:        1"));
    const auto lis1 = file("test.lis1");
    EXPECT_TRUE(contains(lis1, " Number of input reflections:                    5"));
    EXPECT_TRUE(contains(lis1, " Number of relections accepted:                  2"));
    EXPECT_TRUE(contains(lis1, " WARNING: these reflections are not used in QUORAN !"));
}

TEST_F(Merge, IndexAndResolutionLimitsOfTheCaller) {
    load_monoclinic();
    write_fsquared({{1, 1, 1, 50.0, 1.0}, {4, 1, 1, 50.0, 1.0}, {1, 1, 8, 50.0, 1.0}, {2, 0, 0, 50.0, 1.0}});
    // This sets the word for h alone; the words for k and l are left as they are and remove
    // nothing here.
    fc.real(korx::fcalca::MAXHKL) = 3.0;  // h up to 3
    fc.real(korx::fcalca::STLMAX) = 0.4;  // 1 1 8 lies beyond
    run_merge();
    const Binfo b = read_binfo();
    EXPECT_EQ(b.items.size(), 2u);
    // The header holds the limit 0.4 plus a margin of 0.00001, the same margin as in the next
    // test.
    EXPECT_NEAR(b.h[binfo::STLMAX - 1], 0.40001, 1e-6);  // the limit given was larger than the data
}

TEST_F(Merge, BinfoHeaderAndItemsInAscendingCode) {
    load_monoclinic();
    // The log has to exist before the merge, as the run number in the header comes from its RUN 3
    // entry.
    write_lines("test.qzlog", {"QZLOG TEST   GENERATION DATE 1261217 DO NOT DESTROY", "QZSTART 1261217 RUN   3", "END", "END"});
    write_fsquared({{2, 1, -1, 50.0, 1.0}, {1, 3, 2, 50.0, 1.0}, {-1, 1, 1, 50.0, 1.0}, {0, 2, 1, 40.0, 1.0}});
    run_merge();
    const Binfo b = read_binfo();
    ASSERT_EQ(b.items.size(), 4u);
    // Strictly ascending also means that no code occurs twice.
    for (std::size_t i = 1; i < b.items.size(); ++i) EXPECT_LT(b.items[i - 1][0], b.items[i][0]);
    for (const auto& item : b.items) EXPECT_GT(item[0], 0.0f);
    EXPECT_FLOAT_EQ(b.h[binfo::FRIEDE - 1], -3.0f);  // minus the run number
    // The header constants count from 1 and the array from 0, so h, k and l stand at HMAX - 1,
    // HMAX and HMAX + 1.
    const korx::Hkl hmax{b.h[binfo::HMAX - 1], b.h[binfo::HMAX], b.h[binfo::HMAX + 1]};
    const korx::Hkl hmin{b.h[binfo::HMIN - 1], b.h[binfo::HMIN], b.h[binfo::HMIN + 1]};
    // The extremes are taken for each index separately over the stored forms. The input -1 1 1 has
    // the code -39799, its equivalent 1 1 -1 has 40199 and wins, so the smallest h is 0 and not
    // -1.
    EXPECT_EQ(hmax, (korx::Hkl{2, 3, 2}));  // canonical: 2 1 -1, 1 3 2, 1 1 -1, 0 2 1
    EXPECT_EQ(hmin, (korx::Hkl{0, 1, -1}));
    // Which of the two reflections lies further out depends on the cell, so the larger value is
    // taken.
    const double s = std::max(korx::hklstl(crys, {1, 3, 2}).stl, korx::hklstl(crys, {2, 1, -1}).stl);
    EXPECT_NEAR(b.h[binfo::STLMAX - 1], s + 0.00001, 2e-6);
    EXPECT_DOUBLE_EQ(fc.real(korx::fcalca::MAXHKL + 1), 3.0);
}

TEST_F(Merge, NoReflectionLeftStopsWithoutLeavingFiles) {
    load_monoclinic();
    write_fsquared({{0, 1, 0, 50.0, 1.0}});
    try {
        run_merge();
        // FAIL records the failure and returns from the test, so the checks below run only after a
        // stop.
        FAIL() << "no error stop";
    } catch (const korx::ErrorStop& stop) {
        EXPECT_EQ(stop.text, "Number of refl. = 0");
        EXPECT_EQ(stop.routine, "DODEVO");
    }
    // Units that the stop left open are closed first, since neither file may remain once
    // everything is closed.
    ctx.units.close_all();
    EXPECT_FALSE(std::filesystem::exists("test.bins"));
    EXPECT_FALSE(std::filesystem::exists("test.binfo"));
}

TEST_F(Merge, UnansweredQuestionStopsAndRemovesTheScratchFile) {
    // No HKLF number anywhere and no terminal input: the question cannot be answered.
    load_monoclinic();
    // These lines lack the HKLF 4 heading that write_fsquared adds, and no CRYSIN is written.
    write_lines("test.hkl", shelx_lines({{1, 1, 1, 50.0, 1.0}}));
    EXPECT_THROW(run_merge(), korx::ErrorStop);
    ctx.units.close_all();
    EXPECT_FALSE(std::filesystem::exists("test.bins"));
}

// The box has 31 x 61 x 61 = 115351 positions, hence twelve windows. No reflection may be lost or
// doubled where one window meets the next, and the order has to hold across them.
TEST_F(Merge, ManyWindowsGiveEveryUniqueReflectionOnceInAscendingCode) {
    // P 1 with a box of h 0..30, k and l -30..30: twelve windows of 10000 positions.
    CrysdaContents cc;
    cc.z = 1;
    cc.types = {korx::testing::type_c(20.0)};
    load_crystal(korx::testing::make_crystal({30.0, 30.0, 30.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1), cc, 1);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> idx(-30, 30);
    // These two reach index 30 whatever the generator draws, so the size of the box does not
    // depend on chance.
    std::vector<Obs> obs{{0, -30, -30, 3.0, 0.1}, {30, 30, 30, 4.0, 0.1}};
    std::map<long, double> f_of;  // canonical code -> F
    // The map sorts by code, which is the order expected in BINFO, and a repeated draw lands on
    // the same key.
    auto record = [&](const Obs& o) {
        const long code = std::abs(40000L * o.h + 200L * o.k + o.l);
        f_of[code] = o.f;
    };
    for (const Obs& o : obs) record(o);
    for (int n = 0; n < 3000; ++n) {
        Obs o{std::abs(idx(rng)), idx(rng), idx(rng), 0.0, 0.1};
        if (o.h == 0 && o.k == 0 && o.l == 0) continue;
        const long code = std::abs(40000L * o.h + 200L * o.k + o.l);
        // F depends on the code alone, so repeated draws and Friedel mates carry the same value
        // and averaging does not change it. Code 40403 leaves 51 on division by 97, which gives F
        // 26.5.
        o.f = 1.0 + (code % 97) * 0.5;
        record(o);
        obs.push_back(o);
        if (n % 3 == 0) obs.push_back({-o.h, -o.k, -o.l, o.f, 0.1});  // its Friedel mate
    }
    auto lines = fref_lines(obs);
    lines.insert(lines.begin(), "FREF TEST");
    write_lines("test.fref", lines);
    run_merge();
    const Binfo b = read_binfo();
    // Equal sizes are required before the loop, since the map iterator moves along with the items
    // and could otherwise run past the end.
    ASSERT_EQ(b.items.size(), f_of.size());
    auto expected = f_of.begin();
    for (const auto& item : b.items) {
        EXPECT_FLOAT_EQ(item[0], static_cast<float>(expected->first));
        EXPECT_NEAR(item[1], expected->second, 1e-4 * expected->second);
        ++expected;
    }
}

// Each index first gets the larger of its two absolute extremes, here 5, 7 and 9. Axes made equal
// by symmetry then share the largest value: 7 for h and k of a tetragonal crystal, 9 for all three
// of a cubic one. With hexagonal axes hkmax 12 takes part as well and wins over 7.
TEST(MergedHklmax, EqualAxesByCrystalSystem) {
    MergeCounts counts;
    counts.hmax = {5, 7, 3};
    counts.hmin = {0, -2, -9};
    counts.hkmax = 12;
    struct Case {
        int isyst;
        std::array<double, 3> want;
    };
    const Case cases[] = {
        {1, {5, 7, 9}},  {2, {5, 7, 9}},   {3, {5, 7, 9}},  // no equal axes
        {4, {7, 7, 9}},                                    // tetragonal: h and k
        {6, {12, 12, 9}}, {7, {12, 12, 9}},                // hexagonal axes: also |h+k|
        {5, {9, 9, 9}},  {8, {9, 9, 9}},                   // rhombohedral axes, cubic
    };
    for (const Case& c : cases) EXPECT_EQ(merged_hklmax(counts, c.isyst), c.want) << c.isyst;
}

// A merge whose results are already in the log adds nothing. With one more observation NREF,
// STLMAX, SCALE, WRPEAK and the two TYPE lines come again, six in all, while RUN is not repeated.
TEST_F(Merge, JobLogEntriesInOrderAndNotRepeated) {
    load_monoclinic();
    const auto obs = monoclinic_structure_data();
    auto lines = fref_lines(obs);
    lines.insert(lines.begin(), "FREF TEST");
    write_lines("test.fref", lines);
    run_merge();
    auto log = log_lines();
    std::vector<std::string> keys;
    for (const auto& line : log) {
        // Program name, two blanks, the seven-figure date and one blank fill the first 16
        // characters; the key is the six after them.
        if (line.starts_with("QZMAIN")) keys.push_back(line.substr(16, 6));
    }
    const std::vector<std::string> want{"RUN   ", "NREF  ", "STLMAX", "SCALE ", "WRPEAK", "TYPE  ", "TYPE  "};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(count_of(log, "MERBSC"), 1);
    EXPECT_TRUE(contains(log, "QZMAIN  1261217 SCALE "));
    EXPECT_TRUE(contains(log, "QZMAIN  1261217 TYPE  1 C  "));
    EXPECT_TRUE(contains(log, "QZMAIN  1261217 TYPE  2 O  "));

    // The same data again: nothing new in the log.
    restart();
    run_merge();
    EXPECT_EQ(log_lines(), log);

    // One observation more: all entries again.
    restart();
    // The new line goes in before the last line of the file, which has to stay last.
    lines.insert(lines.end() - 1, fref_lines({{1, 1, 1, 20.0, 1.0}}, false)[0]);
    write_lines("test.fref", lines);
    run_merge();
    const auto after = log_lines();
    EXPECT_EQ(after.size(), log.size() + 6);
    EXPECT_EQ(count_of(after, "MERBSC"), 2);
}

TEST_F(Merge, ExpectedPeakHeightsFollowBAndAtomicNumber) {
    load_monoclinic();
    auto lines = fref_lines(monoclinic_structure_data());
    lines.insert(lines.begin(), "FREF TEST");
    write_lines("test.fref", lines);
    run_merge();
    // The heights are based on the B that the merge determined, not on the 2.5 used to make the
    // data.
    const double b = fc.real(korx::fcalca::BP);
    const auto log = log_lines();
    const auto wrpeak = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("WRPEAK") != std::string::npos; });
    ASSERT_NE(wrpeak, log.end());
    // WRPEAK  B  then 0.8 B ... 1.2 B (5F7.3 from column 28)
    for (int i = 0; i < 5; ++i) {
        // A B of 2.5 would give the fields 2.0, 2.25, 2.5, 2.75 and 3.0; they are printed with
        // three decimals, hence the tolerance.
        EXPECT_NEAR(std::stod(wrpeak->substr(27 + 7 * i, 7)), b * (0.8 + 0.1 * i), 1e-3) << i;
    }
    std::array<std::array<double, 5>, 2> heights{};
    for (int t = 0; t < 2; ++t) {
        // The TYPE lines follow WRPEAK directly, carbon first and then oxygen, so a change in the
        // order of the log entries breaks this access.
        const std::string& line = *(wrpeak + 1 + t);
        ASSERT_EQ(line.substr(16, 4), "TYPE");
        for (int i = 0; i < 5; ++i) heights[t][i] = std::stod(line.substr(27 + 7 * i, 7));
    }
    for (int t = 0; t < 2; ++t) {
        for (int i = 1; i < 5; ++i) EXPECT_LT(heights[t][i], heights[t][i - 1]);  // broader peaks are lower
    }
    for (int i = 0; i < 5; ++i) EXPECT_GT(heights[1][i], heights[0][i]);  // O above C
    // P 21/c: the extinct 0k0 and h0l reflections are listed.
    const auto lis2 = file("test.lis2");
    // Both reflections are in the input because monoclinic_structure_data does not filter out
    // absent ones.
    EXPECT_TRUE(contains(lis2, " Refl:  0  1  0"));
    EXPECT_TRUE(contains(lis2, " Refl:  1  0  1"));
}

}  // namespace
}  // namespace qzmain::testing
