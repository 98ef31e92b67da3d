// Histogram quantiles: the values 1..100 and the edge cases of the outer bins.
#include <gtest/gtest.h>

#include "korx/valdis.hpp"

namespace korx {
namespace {

// Histogram over lo..hi with nq bins holding the given values.
ValueHistogram filled(double lo, double hi, int nq, std::initializer_list<double> values) {
    ValueHistogram h(nq);
    valdis(-1, lo, hi, h);
    for (double v : values) valdis(0, v, 0.0, h);
    return h;
}

ValueHistogram one_to_hundred() {
    ValueHistogram h(12);
    double lo = 0.0;
    valdis(-1, lo, 100.0, h);
    for (int i = 1; i <= 100; ++i) {
        double v = i;
        valdis(0, v, 0.0, h);
    }
    return h;
}

double quantile(ValueHistogram& h, int m) {
    double v = -999.0;
    valdis(m, v, 0.0, h);
    return v;
}

TEST(Valdis, BinsOfOneToHundred) {
    ValueHistogram h = one_to_hundred();
    EXPECT_EQ(h.n, 100);
    // Width 100 / 10 = 10: bin 2 holds 1..9, bins 3..11 ten values each, bin 12 the 100.
    const std::vector<int> want{0, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 1};
    EXPECT_EQ(h.ih, want);
    EXPECT_DOUBLE_EQ(h.vbot, 1.0);
    EXPECT_DOUBLE_EQ(h.vtop, 100.0);
}

TEST(Valdis, QuantilesOfOneToHundred) {
    ValueHistogram h = one_to_hundred();
    struct Case { int m; double want; };
    // ke = 100 - m values below; bin k reached with sum S: a1 + 10 (ke + IH - S) / IH.
    const Case cases[] = {
        {10, 91.0},     // bin 11 (90..100), S 99: 90 + 10 x 1/10
        {50, 51.0},     // bin 7 (50..60), S 59
        {1, 100.0},     // bin 11, ke 99 = S: the top of the bin
        {95, 5.0 * 10.0 / 9.0},  // bin 2 (0..10), 9 values, ke 5
        {99, 0.0 + 10.0 / 9.0},  // ke 1: one ninth into bin 2
        {100, 1.0},     // m = N: the smallest value
        {150, 1.0},     // m > N: the smallest value
    };
    for (const Case& c : cases) EXPECT_NEAR(quantile(h, c.m), c.want, 1e-9) << "m = " << c.m;
}

TEST(Valdis, OuterBinsUseSmallestAndLargestValue) {
    // Three values below the lower limit 10 share bin 1, whose lower edge is the
    // smallest value 2 and upper edge the limit 10.
    ValueHistogram low = filled(10.0, 20.0, 4, {2.0, 4.0, 6.0, 15.0});
    EXPECT_EQ(low.ih, (std::vector<int>{3, 0, 1, 0}));
    // m = 2: ke 2 of the 3 values in bin 1: 2 + 8 x 2/3.
    EXPECT_NEAR(quantile(low, 2), 2.0 + 8.0 * 2.0 / 3.0, 1e-12);

    // The upper limit and everything above it in bin NQ, up to the largest value.
    ValueHistogram high = filled(0.0, 10.0, 4, {1.0, 10.0, 30.0, 50.0});
    EXPECT_EQ(high.ih, (std::vector<int>{0, 1, 0, 3}));
    // m = 1: ke 3, bin 4 from 10 to 50 holding 3, S 4: 10 + 40 x 2/3.
    EXPECT_NEAR(quantile(high, 1), 10.0 + 40.0 * 2.0 / 3.0, 1e-12);
}

TEST(Valdis, StartClearsAndRepeatedQuestionsAgree) {
    ValueHistogram h = one_to_hundred();
    EXPECT_DOUBLE_EQ(quantile(h, 10), quantile(h, 10));
    double lo = 0.0;
    valdis(-1, lo, 100.0, h);
    EXPECT_EQ(h.n, 0);
    EXPECT_EQ(h.ih, std::vector<int>(12, 0));
}

TEST(Valdis, HistogramStartedDownwardsKeepsItsAnswer) {
    // From 10 down to 0 in 4 bins: width -5, base 20; 12 and 14 lie beyond the lower
    // limit (bin 1, spanning the largest value 14 down to 10), 5 in bin 3.
    ValueHistogram h = filled(10.0, 0.0, 4, {12.0, 14.0, 5.0});
    EXPECT_EQ(h.ih, (std::vector<int>{2, 0, 1, 0}));
    // m = 2: ke 1 of the 2 values in bin 1: 14 + (10 - 14) x 1/2; asked again, the same.
    EXPECT_NEAR(quantile(h, 2), 12.0, 1e-12);
    EXPECT_NEAR(quantile(h, 2), 12.0, 1e-12);
}

TEST(Valdis, DegenerateLimitsAndTooFewBins) {
    // Equal limits: values split into below and not below the limit.
    ValueHistogram h = filled(5.0, 5.0, 5, {4.0, 5.0, 6.0});
    EXPECT_EQ(h.ih, (std::vector<int>{1, 0, 0, 0, 2}));
    EXPECT_THROW(ValueHistogram(2), std::invalid_argument);
}

}  // namespace
}  // namespace korx
