// Tests of the lettered phase generation, its resultants and the secondary set.
#include <gtest/gtest.h>

#include <cmath>

#include "kelmor/symbolic_phases.hpp"
#include "kelmor/tests/symbolic_table.hpp"

namespace kelmor {
namespace {

using Generation = testing::SymbolicTable;

// One numeric reflection (1,0,0) with phase 180 and one letter A on (0,1,0): the
// triplets give (1,1,0) and (1,-1,0) the indication 180 + A. Weight of one relation:
// EW1 EW2 = 200 x 200 = 40000, so the cosine sum is 1000 cos(180) x 0.04 = -40 and the
// weight sum 40; after the resultant alpha = E1 x 40 = 60 and the phase 180.
TEST_F(Generation, NumericReflectionAndLetterIndicatePhasePlusLetter) {
    start(testing::p1bar(), {3, 3, 3});
    const int h100 = add({1, 0, 0}, 2.0, 1.0, 180, true);
    const int h010 = add({0, 1, 0}, 2.0, 0.0, 0);
    const int h110 = add({1, 1, 0}, 1.5, 0.0, 0);
    const int h1m10 = add({1, -1, 0}, 1.5, 0.0, 0);
    open_list({h100});
    dacas(ctx, s, y, h010);
    ASSERT_EQ(y.d1.word(D1_LETTERS), 1);
    EXPECT_LT(s.t.field(h010, fld::E100), 0);
    y.d1.word(D1_ROUND_START) = y.d1.word(D1_FIRST_LETTER);
    generc(ctx, s, y);
    EXPECT_EQ(chain(h110), (std::vector<std::array<int, 4>>{{1, -40, 0, 40}}));
    EXPECT_EQ(chain(h1m10), (std::vector<std::array<int, 4>>{{1, -40, 0, 40}}));
    EXPECT_EQ(chain(h010), (std::vector<std::array<int, 4>>{{1, LETTER_OWN, 0, 0}}));
    rear(s, y);
    EXPECT_EQ(chain(h110), (std::vector<std::array<int, 4>>{{1, 60, 180, 60}}));
    EXPECT_EQ(chain(h010).front()[1], LETTER_OWN);
    EXPECT_DOUBLE_EQ(alps(y.d1, RELATION_LENGTH * s.t.field(h110, fld::WEIGHT_SUM)), 60.0);
    rear2(s, y);
    // Back to sums: 1000 cos(180) x 60 / 1500 = -40, weight 60 / 1500 x 1000 = 40.
    EXPECT_EQ(chain(h110), (std::vector<std::array<int, 4>>{{1, -40, 0, 40}}));
}

// Two letters A (0,1,0) and B (1,0,0): their sum (1,1,0) gets A + B, their difference
// (1,-1,0) gets B - A (acentric) or B + A (centrosymmetric, where signs do not count).
TEST_F(Generation, TwoLettersGiveTwoLetterCodes) {
    struct Case {
        korx::Crystal crystal;
        int sum_code, difference_code;
    };
    const Case cases[] = {{testing::p1bar(), 43, 43}, {korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1), 43, 41}};
    for (const Case& c : cases) {
        reset();
        start(c.crystal, {3, 3, 3});
        const int a = add({0, 1, 0}, 2.0, 0.0, 0);
        const int b = add({1, 0, 0}, 2.0, 0.0, 0);
        const int sum = add({1, 1, 0}, 1.5, 0.0, 0);
        const int diff = add({1, -1, 0}, 1.5, 0.0, 0);
        open_list({});
        dacas(ctx, s, y, a);
        dacas(ctx, s, y, b);
        y.d1.word(D1_ROUND_START) = y.d1.word(D1_FIRST_LETTER);
        generc(ctx, s, y);
        ASSERT_EQ(chain(sum).size(), 1u);
        EXPECT_EQ(chain(sum)[0][0], c.sum_code);
        ASSERT_EQ(chain(diff).size(), 1u);
        EXPECT_EQ(chain(diff)[0][0], c.difference_code);
    }
}

}  // namespace
}  // namespace kelmor

namespace kelmor {
namespace {

using SecondarySet = testing::SymbolicTable;

// Gives the reflection at offset k one relation record in its resultant form.
void set_relation(Kelmor& s, Symbolic& y, int k, int alpha, int phase, int weight, int code) {
    y.d1.word(D1_LAST_RELATION) += RELATION_LENGTH;
    const int r = y.d1.word(D1_LAST_RELATION) / RELATION_LENGTH;
    y.d1.rel(r, REL_COS) = static_cast<std::int16_t>(alpha);
    y.d1.rel(r, REL_SIN) = static_cast<std::int16_t>(phase);
    y.d1.rel(r, REL_WEIGHT) = static_cast<std::int16_t>(weight);
    y.d1.rel(r, REL_LINK) = 0;
    y.d1.rel(r, REL_CODE) = static_cast<std::int16_t>(code);
    s.t.set_field(k, fld::WEIGHT_SUM, r);
}

// Consistency alpha / weight must reach QEET (0.8): 80 / 100 qualifies exactly, 79 / 100
// only after QEET is lowered to 0.39; 100 E1 must stay below 400.
TEST_F(SecondarySet, ConsistentIndicationsJoinTheBasicSet) {
    struct Case {
        int alpha;
        int e100;
        int accepted;
    };
    const Case cases[] = {{80, 200, 1}, {79, 200, 1}, {80, 400, 0}, {5, 200, 0}};
    for (const Case& c : cases) {
        reset();
        start(testing::p1bar(), {3, 3, 3});
        const int a = add({0, 1, 0}, 2.0, 0.0, 0);
        const int r = add({1, 1, 0}, c.e100 / 100.0, 0.0, 0);
        open_list({});
        s.t.c(cw::START_SET) = 10;
        dacas(ctx, s, y, a);
        set_relation(s, y, r, c.alpha, 90, 100, 1);
        std::array<int, MAX_LETTERS> nlet{1};
        const int last = s.t.c(cw::LIST_LAST);
        EXPECT_EQ(taccep(ctx, s, y, nlet), c.accepted) << c.alpha << " " << c.e100;
        EXPECT_EQ(s.t.c(cw::LIST_LAST), last + c.accepted * LIST_ENTRY);
        EXPECT_EQ(nlet[0], 1 + c.accepted);
        if (c.accepted == 0) continue;
        // w = tanh(alpha x 0.1 / E000R)**2, nearly 1 here.
        const double w = std::pow(std::tanh(c.alpha * 0.1), 2);
        EXPECT_EQ(s.t.field(r, fld::E100), -c.e100);
        EXPECT_EQ(s.t.field(r, fld::EW), static_cast<int>(-c.e100 * w - 0.5));
        EXPECT_EQ(s.t.field(r, fld::COS_SUM), static_cast<int>(1000.0 * w));
        EXPECT_EQ(s.t.field(r, fld::PHASE), 90);
    }
}

}  // namespace
}  // namespace kelmor
