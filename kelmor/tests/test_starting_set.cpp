// Packed indices, the address table, equivalents, parity groups and the symbol mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "../../korx/tests/temp_dir.hpp"
#include "kelmor/input.hpp"
#include "kelmor/starting_set.hpp"
#include "korx/context.hpp"
#include "table_fixture.hpp"

namespace kelmor {
namespace {

using testing::InputReflection;

// The reflection condition of each lattice number: 2, 3 and 4 tie one pair of indices to an even
// sum, 5 the sum of all three, 6 two pairs at once and 7 asks for -h+k+l = 3n. Any other number
// allows everything. The +3 only brings a negative remainder into 0..2: (1,0,0) gives -1, then 2,
// and is refused; (1,0,1) gives 0 and passes.
bool allowed(int ilatt, const Index& h) {
    const int s = h[0] + h[1] + h[2];
    switch (ilatt) {
    case 2: return (h[1] + h[2]) % 2 == 0;
    case 3: return (h[0] + h[2]) % 2 == 0;
    case 4: return (h[0] + h[1]) % 2 == 0;
    case 5: return s % 2 == 0;
    case 6: return (h[0] + h[1]) % 2 == 0 && (h[1] + h[2]) % 2 == 0;
    case 7: return ((-h[0] + h[1] + h[2]) % 3 + 3) % 3 == 0;
    default: return true;
    }
}

// Limits of 20 need 34,460 halfwords plainly packed: a centred lattice halves one index
// and fits without lowering the limits; a primitive one must lower them.
TEST(PackLayout, CentredLatticesHalveAnIndexInsteadOfLoweringTheLimits) {
    struct Case {
        int ilatt, lattice, kdiv, ldiv;
    };
    // An index can be divided only where the lattice rule ties it to the others. Lattice 4 ties h
    // and k and leaves l free, so k is halved there. The two rules of lattice 6 together make h +
    // l even, which is the rule of lattice 3, so that layout is expected for it.
    for (const Case c : {Case{2, 2, 1, 2}, Case{3, 3, 1, 2}, Case{4, 4, 2, 1}, Case{5, 5, 1, 2}, Case{6, 3, 1, 2},
                         Case{7, 7, 1, 3}}) {
        SCOPED_TRACE(c.ilatt);
        const PackLayout p = pack_layout({20, 20, 20}, c.ilatt);
        EXPECT_EQ(p.lattice, c.lattice);
        EXPECT_EQ(p.kdiv, c.kdiv);
        EXPECT_EQ(p.ldiv, c.ldiv);
        EXPECT_EQ(p.reductions, 0);
        EXPECT_EQ(p.mhkl[0], 20);
        EXPECT_LE(p.size, MCTMAX);
    }
    // Undivided, the size is 41 x 41 x 20 + 41 x 20 + 20 = 34460, so the limits have to shrink
    // until the table fits.
    const PackLayout plain = pack_layout({20, 20, 20}, 1);
    EXPECT_GT(plain.reductions, 0);
    EXPECT_LE(plain.size, MCTMAX);
    EXPECT_LT(plain.mhkl[0], 20);
}

TEST(PackLayout, ExactlyTheLargestTableIsAccepted) {
    // 15 x 17 x 128 + 17 x 7 + 8 = 32767 halfwords.
    const PackLayout p = pack_layout({128, 7, 8}, 1);
    EXPECT_EQ(p.size, 32767);
    EXPECT_EQ(p.reductions, 0);
    EXPECT_EQ(p.attempts, 1);
    // One more on l gives 15 x 19 x 128 + 19 x 7 + 9 = 36622, well past the limit.
    EXPECT_GT(pack_layout({128, 7, 9}, 1).reductions, 0);
}

TEST(PackedIndex, RoundTripsEveryAllowedIndexOfEachLattice) {
    for (int ilatt : {1, 2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(ilatt);
        Kelmor s;
        const std::array<int, 3> limits = ilatt == 1 ? std::array<int, 3>{6, 5, 4} : std::array<int, 3>{20, 20, 20};
        set_layout(s.t, pack_layout(limits, ilatt));
        // The limits are read back from the table, because the layout may have lowered the
        // requested ones.
        const int hm = s.t.mhkl(1), km = s.t.mhkl(2), lm = s.t.mhkl(3);
        std::set<int> seen;
        // Centred lattices step h by 3 to save time; starting at -20 this still meets even and odd
        // h.
        for (int h = -hm; h <= hm; h += (ilatt == 1 ? 1 : 3)) {
            for (int k = -km; k <= km; ++k) {
                for (int l = -lm; l <= lm; ++l) {
                    const Index x{h, k, l};
                    if (!allowed(ilatt, x)) continue;
                    const int p = inpack(s.t, x);
                    ASSERT_EQ(unpak(s.t, p), x) << h << ' ' << k << ' ' << l;
                    // A Friedel mate packs to the negative code, so one address entry at the
                    // absolute value can serve both.
                    ASSERT_EQ(inpack(s.t, {-h, -k, -l}), -p);
                    // The absolute code is a position in the address table, which lies in front of
                    // the records; a larger one would land in reflection data.
                    ASSERT_LE(std::abs(p), s.t.first_offset());
                    // Two indices with the same code would share an address entry, so every code
                    // may occur only once.
                    ASSERT_TRUE(seen.insert(p).second);
                }
            }
        }
        // Checked by itself, since h in steps of 3 from -20 passes from -2 to 1 and never meets 0.
        EXPECT_EQ(inpack(s.t, {0, 0, 0}), 0);
    }
}

TEST(ParityGroup, ByLaueClass) {
    struct Case {
        int ilaue, iuniq;
        Index h;
        int group;
    };
    // For classes 1 to 3 the cases follow 1 + (h odd) + 2 (k odd) + 4 (l odd): (0,3,1) gives 1 + 2
    // + 4 = 7. For class 4 they follow 1 + (h+k odd) + 2 (l odd), so (1,0,0) and (0,1,0) share
    // group 2. In classes 7 and 9 only groups 1 and 2 appear.
    for (const Case c : {Case{2, 2, {2, 2, 2}, 1}, Case{2, 2, {1, 0, 0}, 2}, Case{2, 2, {0, 1, 0}, 3},
                         Case{3, 0, {1, 1, 0}, 4}, Case{1, 0, {0, 0, 1}, 5}, Case{1, 0, {1, 0, 1}, 6},
                         Case{3, 0, {0, 3, 1}, 7}, Case{3, 0, {1, 1, 1}, 8}, Case{4, 3, {1, 0, 0}, 2},
                         Case{4, 3, {0, 1, 0}, 2}, Case{4, 3, {1, 1, 0}, 1}, Case{4, 3, {0, 0, 1}, 3},
                         Case{4, 1, {0, 0, 1}, 3}, Case{7, 3, {1, 1, 1}, 2}, Case{7, 3, {1, 1, 0}, 1},
                         Case{9, 3, {1, 1, 1}, 2}, Case{9, 3, {1, 1, 2}, 1}}) {
        EXPECT_EQ(igroup(c.ilaue, c.iuniq, c.h), c.group) << c.ilaue << ' ' << c.h[0] << c.h[1] << c.h[2];
    }
}

// Equivalents h R and their phase shifts -h.T, worked out by hand for each group.
TEST(Equivalents, DistinctIndicesAndShiftCodes) {
    struct Case {
        korx::Crystal crys;
        Index h;
        std::vector<std::pair<Index, int>> expected;  // index and shift code
    };
    // Code 1 is no shift and code 5 half a cycle. In P21/c the second operator shifts by (k+l)/2:
    // 5/2 for (1,2,3) leaves a half, 4/2 for (1,1,3) leaves nothing. For (0,2,0) the operators
    // give only (0,2,0) and its Friedel mate, which counts as the same index, so one entry
    // remains. The order of the list is checked too.
    const std::vector<Case> cases{
        {testing::p21c(), {1, 2, 3}, {{{1, 2, 3}, 1}, {{-1, 2, -3}, 5}}},
        {testing::p21c(), {1, 1, 3}, {{{1, 1, 3}, 1}, {{-1, 1, -3}, 1}}},
        {testing::p212121(), {1, 2, 3}, {{{1, 2, 3}, 1}, {{-1, -2, 3}, 1}, {{-1, 2, -3}, 5}, {{1, -2, -3}, 5}}},
        {testing::p212121(), {0, 2, 0}, {{{0, 2, 0}, 1}}},
        {testing::p1bar(), {3, -1, 2}, {{{3, -1, 2}, 1}}},
    };
    for (const Case& c : cases) {
        Kelmor s;
        s.crys = c.crys;
        set_layout(s.t, pack_layout({6, 6, 6}, 1));
        const int ne = symeq(s, c.h, false);
        ASSERT_EQ(ne, static_cast<int>(c.expected.size()));
        for (int j = 0; j < ne; ++j) {
            EXPECT_EQ(s.klad[std::size_t(j)].h, c.expected[std::size_t(j)].first);
            EXPECT_EQ(s.klad[std::size_t(j)].code, c.expected[std::size_t(j)].second);
        }
    }
}

TEST(Equivalents, FriedelMatesFollowInTriclinic) {
    Kelmor s;
    s.crys = testing::p1bar();
    set_layout(s.t, pack_layout({6, 6, 6}, 1));
    // The returned count leaves out the mates, although the list then holds twice as many entries,
    // the mates in its second half.
    EXPECT_EQ(symeq(s, {3, -1, 2}, true), 1);
    ASSERT_EQ(s.klad.size(), 2u);
    EXPECT_EQ(s.klad[1].h, (Index{-3, 1, -2}));
    EXPECT_EQ(s.klad[1].friedel, -1);
    EXPECT_EQ(s.klad[1].packed, -s.klad[0].packed);
}

TEST(PhaseDifference, ReducedToMinus179To180) {
    struct Case {
        int a, b, d;
    };
    // A half turn comes out as +180 from either side, never as -180. For 10 and 350 the raw
    // difference -340 gains a full turn and becomes 20.
    for (const Case c : {Case{10, 350, 20}, Case{350, 10, -20}, Case{180, 0, 180}, Case{0, 180, 180},
                         Case{359, 0, -1}, Case{90, 90, 0}}) {
        EXPECT_EQ(phdif(c.a, c.b).d, c.d) << c.a << ' ' << c.b;
        EXPECT_EQ(phdif(c.a, c.b).dabs, std::abs(c.d));
    }
}

TEST(SineTable, WholeDegrees) {
    Sincos sc;
    qz38(sc);
    EXPECT_EQ(sc.sin_deg(0), 0);
    // Sines are whole thousandths. Arguments run past 360 to at least 450, which is what a cosine
    // of 360 needs when it is taken as the sine of x + 90.
    EXPECT_EQ(sc.sin_deg(30), 500);
    EXPECT_EQ(sc.sin_deg(90), 1000);
    EXPECT_EQ(sc.sin_deg(180), 0);
    EXPECT_EQ(sc.sin_deg(270), -1000);
    EXPECT_EQ(sc.sin_deg(360), 0);
    EXPECT_EQ(sc.sin_deg(450), 1000);
}

// ---------------------------------------------------------------------------
// qzop on small tables.
// ---------------------------------------------------------------------------

class Qzop : public ::testing::Test {
protected:
    korx::testing::TempDir dir;
    // The context is built from the platform, so the platform has to be declared before it.
    korx::testing::FakePlatform platform;
    korx::Context ctx{platform};
    Kelmor s;
    void SetUp() override { ctx.systb.set(korx::CCODE, "TEST"); }
    void start(const korx::Crystal& crys, double psq = 0.5) {
        s.crys = crys;
        testing::layout(s, {6, 6, 6});
        testing::run_words(s, 2, psq);
    }
};

// Every equivalent of every reflection finds its record and shift code through the
// address table.
TEST_F(Qzop, AddressTableFindsEveryEquivalent) {
    start(testing::p212121());
    const std::vector<Index> hs{{1, 2, 3}, {2, 0, 1}, {0, 3, 4}, {3, 1, 1}, {1, 1, 0}, {0, 0, 2}};
    for (const Index& h : hs) testing::add(s, {h, 1.6, 1.6, 40, 0.9, 1});
    qzop(ctx, s);
    ASSERT_EQ(s.t.record_length(), WORK_RECORD);
    ASSERT_EQ(s.t.record_count(), 6);
    for (int r = 1; r <= 6; ++r) {
        const int k = s.t.offset_of(r);
        EXPECT_EQ(unpak(s.t, s.t.field(k, fld::PACKED)), hs[std::size_t(r - 1)]);
        const int ne = symeq(s, hs[std::size_t(r - 1)], true);
        EXPECT_EQ(s.t.field(k, fld::COS_SUM), 0);  // cleared for the triplet sums
        // symeq was called with mates, so the list holds 2 x ne entries. Each must lead back to
        // record r.
        for (int j = 0; j < 2 * ne; ++j) {
            const Equivalent& e = s.klad[std::size_t(j)];
            const int v = s.t[std::abs(e.packed)];
            // An entry holds the record number plus (shift code - 1) times ADDRESS_RECORD_UNIT;
            // its sign is kept apart and removed here first.
            EXPECT_EQ(std::abs(v) % ADDRESS_RECORD_UNIT, r);
            EXPECT_EQ(std::abs(v) / ADDRESS_RECORD_UNIT + 1, e.code);
            // The sign tells whether the index with the positive code is an equivalent itself or a
            // mate. (-1,2,-3) is an equivalent of (1,2,3) with a negative code, so its entry is
            // negative; its mate (1,-2,3) reads the same entry from the positive side.
            EXPECT_EQ((v > 0) == (e.packed > 0), e.friedel == 1);
        }
    }
}

// In P3 the equivalent (2, -5, 0) of (3, 2, 0) lies outside limits of 3 and packs like
// (1, 2, 0): it must not take that reflection's place in the address table.
TEST_F(Qzop, EquivalentsOutsideTheLimitsLeaveOtherEntriesAlone) {
    s.crys = korx::testing::make_crystal({10.0, 10.0, 6.0, 90.0, 90.0, 120.0}, {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}, 1);
    testing::layout(s, {3, 3, 3});
    testing::run_words(s, 2);
    // With limits of 3 the code is 49h + 7k + l: 98 - 35 = 63 for (2,-5,0) and 49 + 14 = 63 for
    // (1,2,0).
    ASSERT_EQ(inpack(s.t, {2, -5, 0}), inpack(s.t, {1, 2, 0}));
    testing::add(s, {{1, 2, 0}, 1.6, 1.6, 40, 0.9, 1});
    testing::add(s, {{3, 2, 0}, 1.6, 1.6, 40, 0.9, 1});
    qzop(ctx, s);
    const int v = s.t[inpack(s.t, {1, 2, 0})];
    // Record 1 with shift code 1 and positive sign. (3,2,0) is record 2 and is entered later, so
    // an entry made for its outside equivalent would replace this one.
    EXPECT_EQ(v, 1);
}

// Ten strong reflections in two parity groups of a table that fills all eight: the
// origin is not fixed by numbers and symbolic addition is asked for.
TEST_F(Qzop, SymbolModeFromParityGroups) {
    struct Case {
        korx::Crystal crys;
        bool spread;   // starting set over all eight groups
        double psq;
        int mode, special;
    };
    const std::vector<Case> cases{{testing::p1bar(), false, 0.5, 4, 0}, {testing::p212121(), false, 0.5, 2, 0},
                                  {testing::p1bar(), true, 0.5, 0, 0}, {testing::p1bar(), true, 0.14, 4, 1}};
    for (const Case& c : cases) {
        Kelmor fresh;
        // A fresh object for each case, so that no records or control words of the previous one
        // remain.
        s = std::move(fresh);
        start(c.crys, c.psq);
        int strong = 0;
        std::array<int, PARITY_GROUPS> per_group{};
        for (int h = 0; h <= 3; ++h) {
            for (int k = 0; k <= 3; ++k) {
                // Starting l at 1 keeps (0,0,0) out of the table.
                for (int l = 1; l <= 3; ++l) {
                    const int g = igroup(1, 0, {h, k, l}) - 1;
                    // Spread takes at most two per group until ten are strong: two each in groups
                    // 5, 1, 7 and 3, then one each in 6 and 2. Otherwise h and k are even, which
                    // leaves only groups 1 and 5.
                    const bool wanted = c.spread ? per_group[std::size_t(g)] < 2 : (h % 2 == 0 && k % 2 == 0);
                    if (strong < 10 && wanted) {
                        testing::add(s, {{h, k, l}, 2.0, 2.0, 0, 0.9, 1});
                        ++strong;
                        ++per_group[std::size_t(g)];
                    } else {
                        // The weak reflections fill the other parity groups of the table but do
                        // not count for the starting set, which stays at 10 in each case.
                        testing::add(s, {{h, k, l}, 1.0, 1.0, 0, 0.02, 1});
                    }
                }
            }
        }
        qzop(ctx, s);
        EXPECT_EQ(s.t.c(cw::START_SET), 10);
        // The same poor spread gives mode 4 in P-1 and mode 2 in P212121. With the good spread the
        // mode depends on psq: 0.5 needs no symbols, while 0.14 asks for mode 4 and also sets
        // SPECIAL.
        EXPECT_EQ(s.t.c(cw::SYMBOL_MODE), c.mode) << c.spread << ' ' << c.psq;
        EXPECT_EQ(s.t.c(cw::SPECIAL), c.special);
    }
}

TEST(StartingSet, DefaultMinimumErPerCycle) {
    EXPECT_DOUBLE_EQ(default_ermin(1, false), 1.3);
    EXPECT_DOUBLE_EQ(default_ermin(2, false), 1.2);
    EXPECT_DOUBLE_EQ(default_ermin(3, false), 1.2);
    // With the flag set, a late cycle gets the 1.3 of the first cycle instead of 1.2.
    EXPECT_DOUBLE_EQ(default_ermin(5, true), 1.3);
}

}  // namespace
}  // namespace kelmor
