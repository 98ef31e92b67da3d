// Tests of combining letter values and of the distinctness of trial phase sets.
#include <gtest/gtest.h>

#include "kelmor/letter_solutions.hpp"
#include "korx/context.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/fake_platform.hpp"

namespace kelmor {
namespace {

TEST(LetterValues, SymmetricAndAntisymmetricPartsCombineByMode) {
    struct Case {
        int sv, av, mode, value;
    };
    const Case cases[] = {
        {0, 90, 2, 45},   {180, 90, 2, 135}, {180, 270, 2, 225},
        {0, 270, 2, 315},  // S = 0 with A = 270 is taken as 360: 315, not 135
        {180, 180, 4, 180}, {0, 0, 4, 0},    {180, 90, 3, 120},
    };
    for (const Case& c : cases) EXPECT_EQ(combine_letter(c.sv, c.av, c.mode), c.value) << c.sv << " " << c.av;
}

class PhaseSets : public ::testing::Test {
protected:
    FakePlatform platform;
    korx::Context ctx{platform};
    PhaseSetStore store;

    int close_with(int k, const std::vector<int>& phases) {
        for (int p : phases) phcom2_add(store, p);
        return phcom2_close(ctx, store, k);
    }
};

// Threshold 10 degrees (acentric): mean differences 9 (repeat) and 10 (new).
TEST_F(PhaseSets, ASetWithinTheThresholdOfAnEarlierOneIsARepeat) {
    phcom2_init(store, true);
    EXPECT_EQ(close_with(1, {10, 100, 350}), 1);
    EXPECT_EQ(close_with(2, {19, 91, 359}), REPEAT_SOLUTION);    // differences 9, 9, 9
    EXPECT_EQ(close_with(3, {20, 90, 0}), 3);                    // differences 10, 10, 10
    // Differences are taken modulo 360: 350 against 10 is 20 degrees apart.
    phcom2_init(store, false);
    EXPECT_EQ(close_with(1, {350}), 1);
    EXPECT_EQ(close_with(2, {4}), REPEAT_SOLUTION);              // 14 < 15
    EXPECT_EQ(close_with(3, {5}), 3);                            // 15
}

TEST_F(PhaseSets, MoreThan25SolutionsStop) {
    phcom2_init(store, true);
    for (int k = 1; k <= MAX_SOLUTIONS; ++k) ASSERT_EQ(close_with(k, {k * 12}), k);
    try {
        close_with(26, {350});
        FAIL() << "no error stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.routine, "PHCOM2");
        EXPECT_EQ(e.text, " To much solutions stored");
    }
}

}  // namespace
}  // namespace kelmor
