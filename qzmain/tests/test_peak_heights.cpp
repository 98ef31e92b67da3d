// Expected peak heights: the resolution of the observed data from the histogram, and
// the extinguished reflections that the rows and zones add.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "qzmain/peak_heights.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;

TEST(PeakResolution, FirstMostlyWeakShellFromHalfOfStlmax) {
    // Shells 31-40 mostly observed; what shells 41 (s about 0.40) and 42 hold decides.
    struct Case {
        int nrefl;
        int obs41, weak41, obs42, weak42;
        double want;
    };
    const Case cases[] = {
        {499, 4, 6, 3, 8, 0.60},  // too few merged reflections: STLMAX
        {500, 4, 6, 3, 8, 0.40},  // shell 41 has 10, the weak ones outnumber
        {500, 4, 5, 3, 8, 0.41},  // 9 in shell 41 is too few
        {500, 6, 5, 8, 8, 0.60},  // no mostly weak shell
    };
    for (const Case& c : cases) {
        PeakHistogram hist;
        for (int i = 31; i <= 40; ++i) {
            hist.nwrp[i - 1] = 20;
            hist.nwrp[PEAK_SHELLS + i - 1] = 5;
        }
        hist.nwrp[40] = c.obs41;
        hist.nwrp[PEAK_SHELLS + 40] = c.weak41;
        hist.nwrp[41] = c.obs42;
        hist.nwrp[PEAK_SHELLS + 41] = c.weak42;
        hist.nwrp[10] = 1;  // a weak-free shell below half of STLMAX is never looked at
        hist.nwrp[PEAK_SHELLS + 10] = 50;
        EXPECT_DOUBLE_EQ(peak_resolution(hist, c.nrefl, 0.60), c.want) << c.nrefl << c.obs41 << c.weak41;
    }
}

// The search starts at the shell of half of STLMAX: (int)(100 x 0.59 + 1.5) / 2 = 30,
// the shell of s 0.29 to 0.30. Shells 29, 30 and 31 are all mostly weak: the first
// one looked at gives the limit (30 - 1) / 100.
TEST(PeakResolution, SearchStartsAtTheShellOfHalfStlmax) {
    PeakHistogram hist;
    for (int i = 29; i <= 31; ++i) {
        hist.nwrp[i - 1] = 2;
        hist.nwrp[PEAK_SHELLS + i - 1] = 20;
    }
    EXPECT_DOUBLE_EQ(peak_resolution(hist, 500, 0.59), 0.29);
}

class Sysex : public MergeFixture {
protected:
    void prepare_tables(double stlmax) {
        fc.real(fa::STLMAX) = stlmax;
        std::vector<korx::Atom> dummy(1);
        dummy[0].iz = 1;
        std::vector<int> itype(1, 0);
        korx::fcalci(ctx, 1, crys, fc, tables, dummy, itype);
    }
    std::array<int, SYSEX_CODES + 1> isysar{};
    PeakSums fhsys{};
};

TEST_F(Sysex, ScrewAxisRowAndGlideZoneOfP21c) {
    load_monoclinic();
    prepare_tables(0.5);
    // 0k0, k odd, both signs, |k| <= 8: eight reflections under code 10.
    sysex(crys, fc, tables, sym, {0, 1, 0}, {5, 9, 5}, 3.0, fhsys, isysar, 0.5);
    EXPECT_EQ(isysar[10], 8);
    EXPECT_GT(fhsys[0][2], 0.0);
    // h0l, l odd, h 0..2, |l| <= 2: 00l twice (code 1), h0l four times (code 101).
    sysex(crys, fc, tables, sym, {1, 0, 1}, {3, 9, 3}, 3.0, fhsys, isysar, 0.5);
    EXPECT_EQ(isysar[1], 2);
    EXPECT_EQ(isysar[101], 4);
    EXPECT_EQ(isysar[10], 8);
    // A lower resolution limit takes fewer: 0k0 with s <= 0.2 (|k| <= 4): four.
    std::array<int, SYSEX_CODES + 1> low{};
    PeakSums low_sums{};
    sysex(crys, fc, tables, sym, {0, 1, 0}, {5, 9, 5}, 3.0, low_sums, low, 0.2);
    EXPECT_EQ(low[10], 4);
    EXPECT_LT(low_sums[0][2], fhsys[0][2]);
    EXPECT_GT(low_sums[0][0], low_sums[0][4]);  // 0.8 B above 1.2 B
}

// Extinctions are taken to 0.9 STLMAX only. In P 21/c (b = 10.2 A, b* = 1/b) the odd
// 0k0 lie at s = k / 20.4: k = 9 at 0.441 is beyond 0.9 x 0.48 = 0.432 but within
// STLMAX 0.48 and the limit 0.5 of the histogram; k = 1, 3, 5, 7 with both signs remain.
TEST_F(Sysex, NineTenthsOfStlmax) {
    load_monoclinic();
    prepare_tables(0.48);
    sysex(crys, fc, tables, sym, {0, 1, 0}, {5, 12, 5}, 3.0, fhsys, isysar, 0.5);
    EXPECT_EQ(isysar[10], 8);
}

// The histogram counts the reflection of FCALCA by its s: NINT(100 s) + 1, the last
// shell taking everything beyond; an s that a damaged metric made no number (NaN,
// negative) or a huge one never indexes outside the 200 words.
TEST_F(Sysex, HistogramShellOfTheCurrentReflection) {
    load_monoclinic();
    struct Case {
        double s;
        double f;    // F against sigma 1: observed above 2
        int word;    // 0-based word counted, -1 none
    };
    const Case cases[] = {
        {0.0, 5.0, 0},  {0.504, 5.0, 50}, {0.504, 1.0, PEAK_SHELLS + 50}, {5.0, 5.0, PEAK_SHELLS - 1},
        {2147483648.0, 1.0, 2 * PEAK_SHELLS - 1}, {-1.0, 5.0, -1}, {-2147483648.0, 1.0, -1},
        {std::numeric_limits<double>::quiet_NaN(), 5.0, -1}, {std::numeric_limits<double>::infinity(), 5.0, -1},
    };
    const std::array<double, 3> maxhkl{5, 9, 5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        PeakHistogram hist;
        fc.real(fa::STL) = c.s;
        fc.real(fa::BINFO_ITEM + 1) = c.f;
        fc.real(fa::BINFO_ITEM + 2) = 1.0;
        wrpeak(ctx, crys, fc, tables, sym, hist, 0, 3.0, maxhkl);
        std::array<int, 2 * PEAK_SHELLS> want{};
        if (c.word >= 0) want[static_cast<std::size_t>(c.word)] = 1;
        EXPECT_EQ(hist.nwrp, want);
    }
}

// Expected peak heights rho = (2 NSYMM NLATT sum over observed + 2 x sum over
// extinctions + Z) / V per B value. With no observed reflection (an empty BINFO) the
// log entry of carbon holds (2 x extinction sum + 6) / V, the extinction sum taken
// from the row and zone of P 21/c to STLMAX 0.5 (fewer than 500 merged reflections).
TEST_F(Sysex, PeakHeightsCountTheExtinctionsTwice) {
    load_monoclinic();
    prepare_tables(0.5);
    korx::BinaryFile bf;
    korx::binoff(ctx, BINFO_NH, BINFO_SLOT, "BINFO", {}, BINFO_NIT, bf);
    korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, BINFO_NIT, bf);
    korx::filclo(ctx, BINFO_SLOT, korx::CloseKey::Keep);
    const std::array<double, 3> maxhkl{5, 9, 5};
    for (const auto& iksys : {std::array<int, 3>{0, 1, 0}, {1, 0, 1}}) {
        sysex(crys, fc, tables, sym, iksys, maxhkl, 3.0, fhsys, isysar, 0.5);
    }
    PeakHistogram hist;
    wrpeak(ctx, crys, fc, tables, sym, hist, 1, 3.0, maxhkl);
    const double volume = crys.a.real(korx::crysa::VOLUM);
    std::string entry;  // "TYPE  1 C " and five F7.2 values
    for (const auto& line : log_lines()) {
        if (const auto at = line.find("TYPE  1 C "); at != std::string::npos) entry = line.substr(at + 11);
    }
    ASSERT_FALSE(entry.empty()) << ::testing::PrintToString(log_lines());
    for (int i = 0; i < PEAK_B_VALUES; ++i) {
        const double rho = std::stod(entry.substr(7 * static_cast<std::size_t>(i), 7));
        EXPECT_NEAR(rho, (2.0 * fhsys[0][i] + 6.0) / volume, 0.006) << i;
        ASSERT_GT(fhsys[0][i] / volume, 0.02);  // the factor 2 shows at two decimals
    }
}

TEST_F(Sysex, OrthorhombicAxialReflectionsCountOnce) {
    // P 21 21 21: h00, 0k0 and 00l with odd index; 00l and 0k0 in the 0kl zone, h00 in h0l.
    CrysdaContents cc;
    cc.types = {korx::testing::type_c(10.0)};
    cc.spgr = "P 21 21 21";
    load_crystal(korx::testing::make_crystal({10.0, 11.0, 12.0, 90.0, 90.0, 90.0},
                                             {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1),
                 cc, 3);
    prepare_tables(0.5);
    for (const auto& iksys : {std::array<int, 3>{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}) {
        sysex(crys, fc, tables, sym, iksys, {4, 4, 4}, 2.0, fhsys, isysar, 0.5);
    }
    EXPECT_EQ(isysar[1], 4);    // 0 0 +-1, 0 0 +-3
    EXPECT_EQ(isysar[10], 4);   // 0 +-1 0, 0 +-3 0
    EXPECT_EQ(isysar[100], 2);  // 1 0 0, 3 0 0
    int total = 0;
    for (int n : isysar) total += n;
    EXPECT_EQ(total, 10);
}

}  // namespace
}  // namespace qzmain::testing
