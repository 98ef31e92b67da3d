// Tests of the letter codes and of the sign analysis by the Walsh-Hadamard transform.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "kelmor/letter_codes.hpp"
#include "kelmor/sign_analysis.hpp"
#include "korx/context.hpp"
#include "korx/tests/fake_platform.hpp"

namespace kelmor {
namespace {

TEST(LetterCodes, SumsOfLetterCombinations) {
    struct Case {
        int a, b, icent, code;
        const char* what;
    };
    const Case cases[] = {
        {1, 1, 1, 22, "A + A acentric is twice A"},
        {1, 1, 2, 0, "A + A centrosymmetric cancels"},
        {1, -1, 1, 0, "A - A acentric cancels"},
        {1, 2, 1, 43, "A + B, larger letter first"},
        {2, 1, 2, 43, "B + A"},
        {1, -2, 1, -41, "A - B"},
        {43, 3, 1, 0, "A + B + C needs three letters"},
        {43, -1, 1, 2, "A + B - A is B"},
        {0, -7, 1, -7, "numeric + (-G)"},
        {219, -10, 2, 9, "J + I - J centrosymmetric"},
    };
    for (const Case& c : cases) EXPECT_EQ(add_codes(c.a, c.b, c.icent), c.code) << c.what;
}

TEST(LetterCodes, SplitInvertsTheCodeOfEveryPair) {
    for (int c1 = -10; c1 <= 10; ++c1) {
        if (c1 == 0) continue;
        EXPECT_EQ(decol2(c1), (LetterPair{c1, 0}));
        for (int c2 = -10; c2 <= 10; ++c2) {
            if (c2 == 0 || std::abs(c2) > std::abs(c1)) continue;
            EXPECT_EQ(decol2(21 * c1 + c2), (LetterPair{c1, c2})) << c1 << " " << c2;
        }
    }
}

// The transform against the direct sum over all combinations: the value at c is the
// sum of the relations weighted by the parity of the letters they share with c.
TEST(SignAnalysis, WalshHadamardTransformEqualsDirectSum) {
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> value(-300, 300);
    for (int n = 1; n <= 6; ++n) {
        RelationArray ka = make_relation_array(n);
        for (std::size_t c = 1; c < ka.size(); ++c) ka[c] = value(rng);
        const RelationArray input = ka;
        syman(ka);
        const int size = 1 << n;
        for (int c = 0; c < size; ++c) {
            long direct = 0;
            for (int d = 0; d < size; ++d) {
                const int sign = std::popcount(static_cast<unsigned>(c & d)) % 2 == 0 ? 1 : -1;
                direct += sign * input[static_cast<std::size_t>(1 + d)];
            }
            EXPECT_EQ(ka[static_cast<std::size_t>(1 + c)], direct) << "n=" << n << " c=" << c;
        }
    }
}

class SignAnalysisRun : public ::testing::Test {
protected:
    FakePlatform platform;
    korx::Context ctx{platform};
};

// Relations consistent with the signs A = 0, B = 180, C = 180: single-letter evidence
// says cos(B) < 0 and pair relations A+B, B+C have the signs of the products.
TEST_F(SignAnalysisRun, BestCombinationGivesTheConsistentSigns) {
    const int n = 3;
    RelationArray ka = make_relation_array(n);
    ka[1 + (letter_weight(n, 1) | letter_weight(n, 2))] = -500;  // cos(A + B) < 0
    ka[1 + (letter_weight(n, 2) | letter_weight(n, 3))] = 400;   // cos(B + C) > 0
    ka[1 + (letter_weight(n, 1) | letter_weight(n, 3))] = -300;  // cos(A + C) < 0
    const std::array<int, MAX_LETTERS> evidence{2000, -1500, 0};  // cos A > 0, cos B < 0
    const auto sols = symana(ctx, 0, evidence, ka, nullptr);
    ASSERT_EQ(sols.size(), 1u);
    EXPECT_EQ(sols[0].values[0], 0);
    EXPECT_EQ(sols[0].values[1], 180);
    EXPECT_EQ(sols[0].values[2], 180);
    EXPECT_EQ(sols[0].rank, 1);
}

TEST_F(SignAnalysisRun, WithoutRelationsAllLettersTakeModePlus180) {
    RelationArray ka = make_relation_array(2);
    const auto sols = symana(ctx, 90, {}, ka, nullptr);
    ASSERT_EQ(sols.size(), 1u);
    EXPECT_EQ(sols[0].values[0], 270);
    EXPECT_EQ(sols[0].values[1], 270);
}

TEST_F(SignAnalysisRun, SpecialModeListsDistinctCombinationsByValue) {
    // One letter: the transform is one butterfly (a + b, a - b).
    RelationArray ka = make_relation_array(1);
    ka[1] = 100;
    ka[2] = 80;
    LetterSetFilter filter({10}, 1);
    DistinctTest test = [&](const std::array<int, MAX_LETTERS>& v) { return filter.offer(ctx, v); };
    const auto sols = symana(ctx, 0, {}, ka, &test);
    // Scaled to 32001: 17778 and 14222; after the butterfly 32000 and 3556. Only the
    // first passes 0.7 x min(32000, 22400).
    ASSERT_EQ(sols.size(), 1u);
    EXPECT_EQ(sols[0].values[0], 0);
    EXPECT_EQ(sols[0].value32, 32000 / 32);
}

TEST(SignAnalysis, CombinedReliabilityOfTwoIndications) {
    struct Case {
        int a, b, expected;
    };
    // Above 50: min(a, b, (a + b) / 4). Otherwise the largest i <= min - 2 whose table
    // threshold exceeds T(a) + T(b) (T(20) + T(30) = 3943 < T(13) = 4169).
    const Case cases[] = {{60, 100, 40}, {51, 3, 3}, {2, 50, 0}, {3, 3, 0},
                          {10, 10, 0},   {20, 30, 13}, {50, 50, 27}};
    for (const Case& c : cases) EXPECT_EQ(ialp(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST_F(SignAnalysisRun, LetterSetsDifferingOnlyInRareLettersAreRepeats) {
    // Frequencies 60, 30, 10 percent: two sets are equal below 60 percent of change.
    LetterSetFilter filter({6, 3, 1}, 3);
    EXPECT_EQ(filter.threshold(), 60);
    EXPECT_TRUE(filter.offer(ctx, {0, 0, 0}));
    EXPECT_FALSE(filter.offer(ctx, {0, 180, 180}));   // 30 + 10 < 60
    EXPECT_TRUE(filter.offer(ctx, {180, 0, 0}));      // 60 is not below 60
    EXPECT_EQ(filter.kept(), 2);
}

}  // namespace
}  // namespace kelmor
