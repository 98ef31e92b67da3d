// Tests of the local-centre mode: when no reflection gives a valid discriminator C, the
// letters go to the reflections ranked by E1 / W1**2.
#include <gtest/gtest.h>

#include "kelmor/symbolic.hpp"
#include "kelmor/tests/symbolic_table.hpp"
#include "korx/binary.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/temp_dir.hpp"

namespace kelmor {
namespace {

struct Item {
    Index h;
    double e1, w1;
    int it;
    double phrest;
    int phase = 0;
};

class EnantiomorphLetters : public testing::SymbolicTable {
protected:
    korx::testing::TempDir dir;
    std::vector<int> offsets;

    // Records and BINDOP items; the reflections of weight 1 form the numeric basic set.
    void build(const std::vector<Item>& items) {
        start(korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1), {4, 4, 4});
        ctx.systb.set(korx::CCODE, "TEST");
        s.t.c(cw::SYMBOL_MODE) = 1;
        s.t.c(cw::LOCCEN_KEY) = 2;
        std::vector<int> numeric;
        for (const Item& i : items) {
            offsets.push_back(add(i.h, i.e1, i.w1, i.phase, i.w1 >= 0.99));
            if (i.w1 >= 0.99) numeric.push_back(offsets.back());
        }
        s.t.c(cw::START_SET) = static_cast<int>(numeric.size());
        s.t.c(cw::NREFL) = s.t.record_count();
        open_list(numeric);
        s.bindop.h(5) = 0.0f;
        korx::binoff(ctx, 5, BINDOP_SLOT, "BINDOP", {}, BINDOP_NIT, s.bindop);
        for (const Item& i : items) {
            const std::array<float, BINDOP_NIT> v{float(i.h[0]), float(i.h[1]), float(i.h[2]), float(i.e1), float(i.e1),
                                                   0.0f, float(i.w1), float(i.it), float(i.phrest)};
            korx::binoff(ctx, 0, BINDOP_SLOT, "BINDOP", v, BINDOP_NIT, s.bindop);
        }
        korx::binoff(ctx, -1, BINDOP_SLOT, "BINDOP", {}, BINDOP_NIT, s.bindop);
    }

    std::vector<int> letter_records() const {
        std::vector<int> out;
        for (int e = y.d1.word(D1_FIRST_LETTER); e <= s.t.c(cw::LIST_LAST); e += LIST_ENTRY) out.push_back(list_record(s.t, e));
        return out;
    }
};

// All phases restricted (PHREST 60): no C, so C is not valid (control word 62 := 3) and
// the unphased reflections (W1 0.3) take letters in the order of E1 / W1**2, here of E1;
// the reflections of weight 1 become the new numeric basic set.
TEST_F(EnantiomorphLetters, WithoutDiscriminatorTheE1W1RankingDecides) {
    std::vector<Item> items;
    const Index known[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    for (const Index& h : known) items.push_back({h, 2.0, 1.0, 1, 60.0});
    const Index unknown[] = {{2, 1, 3}, {3, -1, 2}, {1, -3, 4}, {4, 2, -1}, {2, -4, 1}};
    const double e1[] = {1.4, 2.2, 1.1, 1.8, 1.6};
    for (int i = 0; i < 5; ++i) items.push_back({unknown[i], e1[i], 0.3, 1, 60.0});
    build(items);
    dacop(ctx, s, y);
    dcmain(ctx, s, y);
    EXPECT_EQ(s.t.c(cw::LOCCEN_KEY), 3);
    EXPECT_EQ((s.t.c(cw::LIST_LAST) - s.t.c(cw::LIST_BASE)) / LIST_ENTRY - y.d1.word(D1_LETTERS), 6);
    const std::vector<int> letters = letter_records();
    ASSERT_EQ(static_cast<int>(letters.size()), y.d1.word(D1_LETTERS));
    ASSERT_GE(letters.size(), 3u);
    // Strongest first: E1 2.2, 1.8, 1.6 ...
    EXPECT_EQ(letters[0], offsets[7]);
    EXPECT_EQ(letters[1], offsets[9]);
    EXPECT_EQ(letters[2], offsets[10]);
    for (int k : letters) EXPECT_LT(s.t.field(k, fld::E100), 0);
}

// Unrestricted phases. The numeric basic set (E1 2, W1 1) reaches (1,1,1) by
// (1,0,0) + (0,1,1) at 0 and by (1,1,0) + (0,0,1) at 180, and (1,0,1) by (1,0,0) +
// (0,0,1) at 180 and by (1,1,0) - (0,1,-1) at 0: each sum cancels, so S = 2 x 40
// (EW 200 x 200 / 1000 per triplet), E = max(|A, B|, 1) = 1, Q = 5 and
// C = (80 - 1) 5 E1 / 10 = 39.5 E1. (2,1,0) has the one triplet (1,0,0) + (1,1,0):
// S = E, C = 0. So C is valid, and the letters go by C E1: (1,0,1) (E1 2.0) before
// (1,1,1) (E1 1.5); (2,1,0), first by E1 / W1**2 with its E1 3.0, takes none.
TEST_F(EnantiomorphLetters, ValidDiscriminatorChoosesTheLetters) {
    std::vector<Item> items{{{1, 0, 0}, 2.0, 1.0, 1, 180.0, 0},  {{0, 1, 1}, 2.0, 1.0, 1, 180.0, 0},
                            {{1, 1, 0}, 2.0, 1.0, 1, 180.0, 0},  {{0, 0, 1}, 2.0, 1.0, 1, 180.0, 180},
                            {{0, 1, -1}, 2.0, 1.0, 1, 180.0, 0}, {{1, 1, 1}, 1.5, 0.3, 1, 180.0, 0},
                            {{1, 0, 1}, 2.0, 0.3, 1, 180.0, 0},  {{2, 1, 0}, 3.0, 0.3, 1, 180.0, 0}};
    build(items);
    dacop(ctx, s, y);
    dcmain(ctx, s, y);
    EXPECT_EQ(s.t.c(cw::LOCCEN_KEY), 2);
    const std::vector<int> letters = letter_records();
    ASSERT_EQ(static_cast<int>(letters.size()), y.d1.word(D1_LETTERS));
    ASSERT_EQ(letters.size(), 2u);
    EXPECT_EQ(letters[0], offsets[6]);
    EXPECT_EQ(letters[1], offsets[5]);
    for (int k : letters) EXPECT_NE(k, offsets[7]);
}

TEST_F(EnantiomorphLetters, NoDiscriminationReflectionStops) {
    // Every reflection special: no C and nothing to rank.
    std::vector<Item> items;
    const Index hs[] = {{1, 0, 0}, {0, 1, 0}, {2, 1, 3}, {3, -1, 2}};
    for (const Index& h : hs) items.push_back({h, 2.0, 0.3, 2, 180.0});
    build(items);
    dacop(ctx, s, y);
    try {
        dcmain(ctx, s, y);
        FAIL() << "no error stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, "No enant.discr.refl. found");
        EXPECT_EQ(e.routine, "DCMAIN");
    }
}

}  // namespace
}  // namespace kelmor
