// Tests of the ambiguity choice in the Special mode and of the reduction of the letters.
#include <gtest/gtest.h>

#include "kelmor/symbolic.hpp"
#include "kelmor/tests/symbolic_table.hpp"

namespace kelmor {
namespace {

class LetterReduction : public testing::SymbolicTable {
protected:
    std::vector<int> candidates;

    // Reflections (1, a, b) of falling E1: sums and differences of two of them have
    // h = 2 or 0 and are not in the table, so every candidate is independent.
    void build(int n) {
        start(testing::p1bar(), {2, 2, 2});
        s.t.c(cw::SPECIAL) = 1;
        s.t.c(cw::SYMBOL_MODE) = 4;
        for (int i = 0; i < n; ++i) {
            const Index h{1, i / 5 - 2, i % 5 - 2};
            const int k = add(h, 3.0 - 0.1 * i, 0.0, 0);
            s.t.set_field(k, fld::COS_SUM, 1);
            s.t.set_field(k, fld::WEIGHT_SUM, igroup(1, 0, h));
            candidates.push_back(k);
        }
        open_list({});
        s.t.c(cw::START_SET) = 0;
    }

    std::vector<int> letter_records() const {
        std::vector<int> out;
        for (int e = y.d1.word(D1_FIRST_LETTER); e <= s.t.c(cw::LIST_LAST); e += LIST_ENTRY) out.push_back(list_record(s.t, e));
        return out;
    }
};

TEST_F(LetterReduction, SpecialModeStoresFifteenCandidatesAndGivesTenLetters) {
    build(20);
    damain(ctx, s, y);
    EXPECT_EQ(y.d1.word(D1_LETTERS), MAX_LETTERS);
    EXPECT_EQ(y.stored.size(), 15u);
    EXPECT_EQ(letter_records().size(), 10u);
    int positive = 0;
    for (const StoredCandidate& c : y.stored)
        if (s.t.field(c.offset, fld::E100) > 0) ++positive;
    EXPECT_EQ(positive, 5);   // stored only
}

// Letters 1-5 occur in the secondary set, 6-10 do not: 1-5 stay as A-E, 6-10 get their
// fields back, and the five candidates stored beyond the letters become F-J. A second
// reduction is always the last.
TEST_F(LetterReduction, UnusedLettersGiveWayToStoredCandidates) {
    build(20);
    damain(ctx, s, y);
    const std::vector<int> before = letter_records();
    std::vector<int> spare;
    for (const StoredCandidate& c : y.stored)
        if (s.t.field(c.offset, fld::E100) > 0) spare.push_back(c.offset);
    std::array<int, MAX_LETTERS> nlet{2, 2, 2, 2, 2, 1, 1, 1, 1, 1};
    EXPECT_FALSE(redsym_reduce(ctx, s, y, nlet));
    const std::vector<int> after = letter_records();
    ASSERT_EQ(after.size(), 10u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(after[std::size_t(i)], before[std::size_t(i)]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(after[std::size_t(5 + i)], spare[std::size_t(i)]);
    for (int i = 5; i < 10; ++i) {
        const int k = before[std::size_t(i)];
        EXPECT_GT(s.t.field(k, fld::E100), 0);
        EXPECT_EQ(s.t.field(k, fld::COS_SUM), 0);
        EXPECT_EQ(s.t.field(k, fld::WEIGHT_SUM), 0);
    }
    for (int k : after) EXPECT_LT(s.t.field(k, fld::E100), 0);
    EXPECT_EQ(y.stored.size(), 10u);
    EXPECT_EQ(y.d1.word(D1_LETTERS), 10);
    EXPECT_TRUE(redsym_reduce(ctx, s, y, nlet));
}

}  // namespace
}  // namespace kelmor
