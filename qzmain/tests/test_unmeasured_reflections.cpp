// Reflection input on measured data: a reflection with a negative sigma was not
// measured (exported as F**2 = sigma = -1.00 by some programs); it is rejected at input
// and the count noted on LIS1, while a negative F**2 with a positive sigma is a weak
// measurement and stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzmain/reflection_input.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {
namespace {

class UnmeasuredReflections : public MergeFixture {
protected:
    std::vector<InputReflection> read_all() {
        std::vector<InputReflection> out;
        InputReflection refl;
        while (meread(ctx, reader, refl) == MEREAD_DELIVERED) out.push_back(refl);
        return out;
    }
    ReflectionReader reader;
};

TEST_F(UnmeasuredReflections, NegativeSigmaIsRejectedAndCounted) {
    write_lines("test.hkl", shelx_lines({{1, 2, 3, 100.0, 10.0},
                                         {2, 0, 0, -1.0, -1.0},
                                         {0, 1, 1, -5.0, 2.0},
                                         {3, 1, 0, -1.0, -1.0},
                                         {1, 1, 1, 0.0, -0.01}}));
    write_lines("test.crysin", {"HKLF 4", "END"});
    const auto got = read_all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].h, (korx::Hkl{1, 2, 3}));
    EXPECT_EQ(got[1].h, (korx::Hkl{0, 1, 1}));
    // F**2 = -5 with sigma 2 is floored (F**2 := max(F**2, sigma/100, 1e-4) = 0.02).
    EXPECT_NEAR(got[1].f, std::sqrt(0.02), 1e-9);
    EXPECT_TRUE(contains(file("test.lis1"), " Reflections with a negative sigma (not measured) rejected:      3"));
}

TEST_F(UnmeasuredReflections, NothingNotedWhenEverySigmaIsPositive) {
    write_lines("test.hkl", shelx_lines({{1, 2, 3, 100.0, 10.0}, {0, 1, 1, -5.0, 2.0}}));
    write_lines("test.crysin", {"HKLF 4", "END"});
    EXPECT_EQ(read_all().size(), 2u);
    EXPECT_FALSE(contains(file("test.lis1"), "negative sigma"));
}

}  // namespace
}  // namespace qzmain::testing
