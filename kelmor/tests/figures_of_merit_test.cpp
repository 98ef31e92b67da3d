// Tests of the figures of merit: PSI0 on a hand-built triplet set, the combined figure
// and its weights, and the ordering helper.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/temp_dir.hpp"

#include "kelmor/figures_of_merit.hpp"
#include "kelmor/tests/symbolic_table.hpp"

namespace kelmor {
namespace {

using FiguresOfMerit = testing::SymbolicTable;

// Weak h = (0,0,1); strong k = (i,0,0) with E 2 and partners h - k = (-i,0,1) with E 1,
// so every k gives one triplet of E(k) E(h-k) = 2. Solution 1 has all phase sums 0:
// PSI0 = |sum| / sum = 1. Solution 2 turns four k to 180: (6 - 4) 2 / (10 x 2) = 0.2.
// The PSI0 figure is min PSI0 / PSI0: 0.2 and 1.
TEST_F(FiguresOfMerit, Psi0FromTripletsWithAWeakReflection) {
    struct Case {
        int strong;
        int best;
        std::vector<double> psi0;
    };
    // With 9 hits the weak reflection does not count: no figure at all.
    const Case cases[] = {{10, 2, {0.2, 1.0}}, {9, 0, {}}};
    for (const Case& c : cases) {
        reset();
        start(korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1), {10, 1, 1});
        std::vector<int> records;
        for (int i = 1; i <= c.strong; ++i) {
            records.push_back(add({i, 0, 0}, 2.0, 1.0, 0));
            records.push_back(add({-i, 0, 1}, 1.0, 1.0, 0));
        }
        FomState f;
        dafoms_init(f, 2, 1.5, s.t.record_count());
        for (int trial = 1; trial <= 2; ++trial)
            for (std::size_t r = 0; r < records.size(); ++r) {
                const int k = records[r];
                const bool strong = r % 2 == 0;
                const int phase = trial == 2 && strong && r < 8 ? 180 : 0;
                dafoms_collect(ctx, f, trial, s.t.field(k, fld::PACKED), strong ? 2.0 : 1.0, phase, 1.0,
                               strong ? 2.0 : 1.0, static_cast<int>(r) + 1);
            }
        FomFigures fig;
        const int best = dafoms_rank(ctx, s, f, {{0, 0, 1}}, {1000, 1000}, {1000, 1000}, {1, 2}, &fig);
        EXPECT_EQ(best, c.best) << c.strong;
        if (c.psi0.empty()) continue;
        ASSERT_EQ(fig.psi0.size(), 2u);
        EXPECT_NEAR(fig.psi0[0], c.psi0[0], 1e-9);
        EXPECT_NEAR(fig.psi0[1], c.psi0[1], 1e-9);
        EXPECT_EQ(fig.triplets, c.strong);
    }
}

// The data: strong (i,0,0) with E 2 and (-i,0,1) with E 1 for i = 1
// to 10, collected for two trials (the second turns four strong phases to 180); E100
// holds its header and the weak-reflection lines given, and is open past its header
// as the input leaves it.
class E100WeakList : public FiguresOfMerit {
protected:
    FomState f;

    void prepare(const std::vector<std::string>& e100_lines) {
        reset();
        ctx.systb.set(korx::CCODE, "TEST");
        start(korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1), {10, 1, 1});
        std::vector<int> records;
        for (int i = 1; i <= 10; ++i) {
            records.push_back(add({i, 0, 0}, 2.0, 1.0, 0));
            records.push_back(add({-i, 0, 1}, 1.0, 1.0, 0));
        }
        f = FomState{};
        dafoms_init(f, 2, 1.5, s.t.record_count());
        for (int trial = 1; trial <= 2; ++trial)
            for (std::size_t r = 0; r < records.size(); ++r) {
                const bool strong = r % 2 == 0;
                const int phase = trial == 2 && strong && r < 8 ? 180 : 0;
                dafoms_collect(ctx, f, trial, s.t.field(records[r], fld::PACKED), strong ? 2.0 : 1.0, phase, 1.0,
                               strong ? 2.0 : 1.0, static_cast<int>(r) + 1);
            }
        {
            std::ofstream e100("test.e100");
            e100 << "E100   TEST           0   300      0.     60.\n";
            for (const std::string& line : e100_lines) e100 << line << "\n";
        }
        ASSERT_EQ(korx::filinq(ctx, E100_SLOT, "E100", korx::Form::Formatted, korx::Access::Input), korx::KSTAT_EXISTS);
        std::string header;
        ASSERT_EQ(ctx.units.read_line(E100_SLOT, header), korx::IO_OK);
    }

    static std::string count_line(int n) {
        return korx::fmt::line("(' For ',I3,' weakest reflections: E1+Eobs+SIG(Eobs) = ',F4.2,' upto ',F4.2)",
                               {long{n}, 0.1, 0.3});
    }
    // n weak reflections (0,1,i), out of reach of every pair, (0,0,1) first when wanted.
    static std::vector<std::string> weak_lines(int n, bool with_001) {
        std::vector<std::string> lines{count_line(n)};
        if (with_001) lines.push_back("   0   0   1");
        for (int i = with_001 ? 1 : 0; i < n; ++i) lines.push_back(korx::fmt::line("(3I4)", {0L, 1L, long{i}}));
        lines.push_back("END");
        return lines;
    }
};

// The weak reflections come from E100, after the header that the input has read: the
// count in columns 6-8 of the line " For  n weakest reflections...", then n lines 3I4.
// With (0,0,1) among ten weak reflections solution 2 is
// best; ten weak reflections none of which has a triplet give no figure (0); nine stop.
TEST_F(E100WeakList, WeakReflectionsReadFromE100) {
    struct Case {
        int n;
        bool with_001;
        int best;   // -1: the error stop
    };
    for (const Case c : {Case{10, true, 2}, Case{10, false, 0}, Case{9, true, -1}}) {
        SCOPED_TRACE(::testing::Message() << c.n << ' ' << c.with_001);
        korx::testing::TempDir dir;
        prepare(weak_lines(c.n, c.with_001));
        try {
            EXPECT_EQ(dafoms_evaluate(ctx, s, f, y.d1), c.best);
            EXPECT_NE(c.best, -1) << "no error stop";
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(c.best, -1) << e.text;
            EXPECT_EQ(e.text, " There are not enough weak reflections (< 10)");
            EXPECT_EQ(e.routine, "DAFOMS");
        }
        ctx.units.close_all();
    }
}

// A damaged weak-reflection line of E100 (the fourth of ten, line 6 of the file) stops
// naming the file and the line: a field that is no integer, an index beyond what a
// reflection of the table can have, and a list that ends before the count it gave.
TEST_F(E100WeakList, DamagedWeakReflectionLineStopsNamingIt) {
    struct Case {
        const char* line;  // nullptr: the file ends there
        const char* text;
    };
    const Case cases[] = {
        {"   0 7.5   1", "Damaged file E100: line 6 does not read as a weak reflection (3I4)"},
        {"END", "Damaged file E100: line 6 does not read as a weak reflection (3I4)"},
        {"   0   0 150", "Damaged file E100: l of line 6 is 150, not within -99 to 99"},
        {"-100   0   1", "Damaged file E100: h of line 6 is -100, not within -99 to 99"},
        {nullptr, "Damaged file E100: it ends at line 6, before weak reflection 4 of 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        korx::testing::TempDir dir;
        std::vector<std::string> lines = weak_lines(10, true);
        if (c.line != nullptr) {
            lines[4] = c.line;
        } else {
            lines.resize(4);
        }
        prepare(lines);
        try {
            dafoms_evaluate(ctx, s, f, y.d1);
            ADD_FAILURE() << "no error stop";
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text, c.text);
            EXPECT_LE(e.text.size(), std::size_t{korx::ERROR_TEXT_CHARS});
            EXPECT_EQ(e.routine, "DAFOMS");
        }
        ctx.units.close_all();
    }
}

// Quartet q1 + q2 + q3 + q4 = 0 with q1 = (-1,1,1), q2 = (1,-1,1), q3 = (1,1,-1),
// q4 = (-1,-1,-1) and the cross terms q1 + q2 = (0,0,2), q1 + q3 = (0,2,0),
// q1 + q4 = -(2,0,0) weak. The weak list repeats (0,0,2) five times: five quartets, all
// E4 = 1. Phase sums: 0 (solution 1), 165 (2), 90 (3): NQEST + 1 = 2, 1 + cos 165, 1;
// NQC = 1, 15/180, 0.5; NEQ = (min NQEST+1 / own + min NQC / own) / 2.
TEST_F(FiguresOfMerit, NegativeQuartetsOfWeakCrossTerms) {
    start(korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1), {2, 2, 2});
    const Index q[] = {{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, -1}};
    std::vector<int> records;
    for (const Index& h : q) records.push_back(add(h, 1.0, 1.0, 0));
    const int phases[3][4] = {{0, 0, 0, 0}, {45, 45, 45, 30}, {0, 0, 0, 90}};
    FomState f;
    dafoms_init(f, 3, 9.0, s.t.record_count());   // no strongest reflection: no PSI0
    for (int trial = 1; trial <= 3; ++trial)
        for (int i = 0; i < 4; ++i)
            dafoms_collect(ctx, f, trial, s.t.field(records[std::size_t(i)], fld::PACKED), 1.0, phases[trial - 1][i], 1.0,
                           1.0, i + 1);
    FomFigures fig;
    const WeakList weak{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}};
    const int best = dafoms_rank(ctx, s, f, weak, {1000, 1000, 1000}, {1000, 1000, 1000}, {1, 2, 3}, &fig);
    EXPECT_EQ(fig.quartets, 5);
    EXPECT_EQ(fig.triplets, 0);
    const double c = 1.0 + std::cos(165.0 * M_PI / 180.0), n = 15.0 / 180.0;
    ASSERT_EQ(fig.neq.size(), 3u);
    EXPECT_NEAR(fig.neq[0], (c / 2.0 + n / 1.0) / 2.0, 1e-9);
    EXPECT_NEAR(fig.neq[1], 1.0, 1e-9);
    EXPECT_NEAR(fig.neq[2], (c / 1.0 + n / 0.5) / 2.0, 1e-9);
    EXPECT_EQ(best, 2);
}

TEST_F(FiguresOfMerit, WeightsFollowTheNumbersOfTripletsAndQuartets) {
    struct Case {
        int triplets, quartets;
        double psi_weight, neq_weight;   // before normalisation (CONS1 2, CONS2 4)
    };
    const Case cases[] = {{0, 4, 0, 0},  {19, 5, 2, 2},  {20, 19, 4, 2},
                          {20, 20, 4, 6}, {20, 290, 4, 6}, {20, 291, 4, 7}};
    for (const Case& c : cases) {
        ComfomInput in{{1000}, {1000}, {1}, {1.0}, {1.0}, c.triplets, c.quartets};
        const ComfomResult r = comfom(ctx, in);
        const double sum = 6.0 + c.psi_weight + c.neq_weight;
        EXPECT_NEAR(r.weights[0], 2.0 / sum, 1e-12) << c.triplets << " " << c.quartets;
        EXPECT_NEAR(r.weights[1], 4.0 / sum, 1e-12);
        EXPECT_NEAR(r.weights[2], c.psi_weight / sum, 1e-12);
        EXPECT_NEAR(r.weights[3], c.neq_weight / sum, 1e-12);
    }
}

// Weights 2, 4, 4, 6 over 16: solution 1 = 0.125 + 0.125 + 0.25 + 0.1875 = 0.6875,
// solution 2 = 0.0625 + 0.25 + 0.125 + 0.375 = 0.8125.
TEST_F(FiguresOfMerit, CombinedFigureRanksTheSolutions) {
    const ComfomResult r = comfom(ctx, {{1000, 500}, {500, 1000}, {1, 2}, {1.0, 0.5}, {0.5, 1.0}, 20, 20});
    EXPECT_NEAR(r.cfom[0], 0.6875, 1e-12);
    EXPECT_NEAR(r.cfom[1], 0.8125, 1e-12);
    EXPECT_EQ(r.best, 2);
    EXPECT_EQ(r.rank, (std::vector<int>{2, 1}));
    // Equal figures: the later solution ranks first.
    const ComfomResult tie = comfom(ctx, {{800, 800, 500}, {900, 900, 500}, {1, 2, 3}, {1, 1, 1}, {1, 1, 1}, 20, 20});
    EXPECT_EQ(tie.best, 2);
    EXPECT_EQ(tie.rank, (std::vector<int>{2, 1, 3}));
}

TEST(FigureOrdering, SortsAscendingWithLaterEqualValuesFirst) {
    std::vector<double> v{3.0, 1.0, 2.0, 1.0};
    const std::vector<int> rank = ordtab(v);
    EXPECT_EQ(v, (std::vector<double>{1.0, 1.0, 2.0, 3.0}));
    EXPECT_EQ(rank, (std::vector<int>{3, 1, 2, 0}));
}

}  // namespace
}  // namespace kelmor
