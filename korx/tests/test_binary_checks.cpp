// Values from binary files that index or count: finite and within their range, else the
// error stop naming the file and the field.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/fake_platform.hpp"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(BinaryChecks, DamagedValuesStopNamingFileAndField) {
    FakePlatform platform;
    korx::Context ctx(platform);
    struct Case {
        double value;
        const char* shown;
    };
    for (const Case c : {Case{NaN, "nan"}, Case{INF, "inf"}, Case{-INF, "-inf"}, Case{2147483648.0, "2.14748e+09"},
                         Case{-100.0, "-100"}, Case{99.5, "99.5"}}) {
        try {
            korx::checked_value(ctx, "BINFFT", "H of an item", c.value, -99, 99, "RDHKL");
            ADD_FAILURE() << "no error stop for " << c.shown;
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text, std::string("Damaged file BINFFT: H of an item is ") + c.shown + ", not within -99 to 99");
            EXPECT_EQ(e.routine, "RDHKL");
        }
    }
    EXPECT_EQ(korx::checked_value(ctx, "BINFFT", "H", -99.4, -99, 99, "RDHKL"), -99);
    EXPECT_EQ(korx::checked_value(ctx, "BINFFT", "H", 98.6, -99, 99, "RDHKL"), 99);
}

// The error stop shows at most 70 characters: a text that would not fit keeps the file,
// the field and the value and leaves out the range, so that no bound is shown cut
// ("not within -10000000 to 1" for a range up to 10000000).
TEST(BinaryChecks, TextTooLongForTheStopLeavesOutTheRange) {
    FakePlatform platform;
    korx::Context ctx(platform);
    struct Case {
        const char* field;
        double value;
        int lo, hi;
        const char* text;
    };
    for (const Case c : {Case{"W1 x 1000 of an item", -INF, -10000000, 10000000, "Damaged file BINDUA: W1 x 1000 of an item is -inf"},
                         Case{"values of a map line", -2147483648.0, 1, 1000, "Damaged file BINDUA: values of a map line is -2.14748e+09"},
                         Case{"R2X x 1000 (H7)", INF, 0, 1000000, "Damaged file BINDUA: R2X x 1000 (H7) is inf, not within 0 to 1000000"}}) {
        try {
            korx::checked_value(ctx, "BINDUA", c.field, c.value, c.lo, c.hi, "DIFTIN");
            ADD_FAILURE() << "no error stop for " << c.field;
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text, c.text);
        }
    }
}

TEST(BinaryChecks, ReflectionCodesOutsideThePackedRangeStop) {
    FakePlatform platform;
    korx::Context ctx(platform);
    // The code of (99, 99, 99) and of (-99, -99, -99) are the ends of the range.
    EXPECT_NO_THROW(korx::check_hcode(ctx, "BINFO", korx::hklc1({99, 99, 99}).value(), "DICALC"));
    EXPECT_NO_THROW(korx::check_hcode(ctx, "BINFO", korx::hklc1({-99, -99, -99}).value(), "DICALC"));
    for (const double code : {NaN, INF, 2147483648.0, korx::HCODE_MAX + 1.0, -korx::HCODE_MAX - 1.0}) {
        try {
            korx::check_hcode(ctx, "BINFO", code, "DICALC");
            ADD_FAILURE() << "no error stop for " << code;
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text.rfind("Damaged file BINFO: reflection code ", 0), 0u) << e.text;
            EXPECT_EQ(e.routine, "DICALC");
        }
    }
}

}  // namespace
