// Fourier and sharpened Patterson coefficients: each written item against a hand
// computation of its formula, the items left out, and the Patterson entries of the log.
#include <gtest/gtest.h>

#include "korx/reflections.hpp"
#include "qzmain/coefficients.hpp"
#include "qzmain/tests/qzmain_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;
namespace dw = difdif;

struct Refl {
    korx::Hkl h;
    double fo, sig, fc, ph;
    int code = 0;     // phase restriction code minus 1
    double e1 = 0.0, e2 = 0.0;
    double s = 0.2;   // sin(theta)/lambda
    double unknown_power = 50.0;
};

class CoefficientTest : public QzmainFixture {
protected:
    CoefficientTest() {
        load_monoclinic();
        q.crys = crys;
        q.fc.real(fa::RNSYMM) = 2.0;
        q.fc.real(fa::RNLATT) = 1.0;
        q.fc.real(fa::STLMAX) = 0.6;
        q.fc.real(fa::PSQ) = 0.5;
        q.dd(dw::NREF) = 3;
    }

    // BINFFT created with its header, as the option driver leaves it for the pass.
    void new_binfft() {
        q.dd.binfft = korx::BinaryFile{};
        korx::binoff(ctx, BINFFT_NH, BINFFT_SLOT, "BINFFT", {}, BINFFT_NIT, q.dd.binfft);
    }

    void offer(const Refl& r) {
        for (int i = 0; i < 3; ++i) q.fc.real(fa::HE + i) = r.h[i];
        q.fc.real(fa::BINFO_ITEM) = korx::hklc1(r.h).value();
        q.fc.real(fa::STL) = r.s;
        q.fc.real(fa::STL2) = r.s * r.s;
        q.fc.real(fa::BINFC_ITEM + 1) = r.ph;
        q.dd.real(dw::FO_SC) = r.fo;
        q.dd.real(dw::SIG_SC) = r.sig;
        q.dd.real(dw::FC) = r.fc;
        q.dd.real(dw::SUM_DF2) = r.unknown_power;
        q.dd(dw::CODE) = r.code;
        q.dd.real(dw::E1) = r.e1;
        q.dd.real(dw::E2) = r.e2;
        ++q.dd(dw::COUNTER);
    }

    // One Fourier pass of option 3 over the reflections.
    Coefficients fourier(int subopt, const std::vector<Refl>& refls) {
        q.dd(dw::OPTION) = 3;
        q.dd(dw::SUBOPT) = subopt;
        new_binfft();
        difft(ctx, q, PASS_START);
        for (const Refl& r : refls) {
            q.dd(dw::MODE) = 3;
            offer(r);
            difft(ctx, q, PASS_REFLECTION);
        }
        difft(ctx, q, PASS_END);
        return read_binfft();
    }

    Coefficients patterson(int subopt, const std::vector<Refl>& refls) {
        q.dd(dw::OPTION) = 4;
        q.dd(dw::SUBOPT) = subopt;
        new_binfft();
        dipatt(ctx, q, PASS_START);
        for (const Refl& r : refls) {
            offer(r);
            dipatt(ctx, q, PASS_REFLECTION);
        }
        dipatt(ctx, q, PASS_END);
        return read_binfft();
    }
};

void expect_item(const std::array<float, BINFFT_NIT>& item, const korx::Hkl& h, double amplitude, double phase) {
    EXPECT_FLOAT_EQ(item[0], h[0]);
    EXPECT_FLOAT_EQ(item[1], h[1]);
    EXPECT_FLOAT_EQ(item[2], h[2]);
    EXPECT_NEAR(item[3], amplitude, 2e-3 * std::max(1.0, amplitude / 100.0));
    EXPECT_NEAR(item[4], phase, 1e-3);
}

// Fo 20, Fc 12, model phase 30, PSQ 0.5: D123 = 0.2, X123 = 0.4, so WXY = (0.6 - 0.2)/0.4 = 1.
// sigma 1 gives WX = 0 (no sigma correction); sigma 6 gives WX = (0.3 - 0.2)/0.15 = 2/3 and
// WXDX = WXDY = 4.
TEST_F(CoefficientTest, MapCoefficientsOfTheSubOptions) {
    struct Case {
        int subopt;
        double sig;
        double amplitude;
    };
    const Case cases[] = {
        {4, 1.0, 20.0}, {5, 1.0, 8.0}, {6, 1.0, 28.0}, {9, 1.0, 12.0},   // AFOUR, DELF, 2FO-FC, FCALC
        {4, 6.0, 16.0}, {5, 6.0, 4.0}, {6, 6.0, 20.0}, {9, 6.0, 12.0},
    };
    for (const Case& c : cases) {
        const Coefficients out = fourier(c.subopt, {{{1, 2, 3}, 20.0, c.sig, 12.0, 30.0}});
        SCOPED_TRACE(c.subopt);
        ASSERT_EQ(out.items.size(), 1u);
        expect_item(out.items[0], {1, 2, 3}, c.amplitude, 30.0);
    }
}

// Below the caps the model weight follows the scattering fraction: PSQ 0.8 gives
// D123 = 0.25 x 0.2 + 0.1 = 0.15 and X123 = 0.2 / 0.8 + 0.1 = 0.35; Fo 20, Fc 8 (ratio
// 0.4), sigma 1 (no sigma correction): WXY = (0.4 - 0.15) / 0.35 = 0.714286, AFOUR
// 20 WXY = 14.2857, DELF 12 WXY = 8.5714.
TEST_F(CoefficientTest, ModelWeightBelowItsCaps) {
    for (const auto& [subopt, amplitude] : {std::pair{4, 14.2857}, std::pair{5, 8.5714}}) {
        q.fc.real(fa::PSQ) = 0.8;
        const Coefficients out = fourier(subopt, {{{1, 2, 3}, 20.0, 1.0, 8.0, 30.0}});
        SCOPED_TRACE(subopt);
        ASSERT_EQ(out.items.size(), 1u);
        expect_item(out.items[0], {1, 2, 3}, amplitude, 30.0);
    }
}

TEST_F(CoefficientTest, NegativeAndSmallCoefficients) {
    // DELF: Fo 10 below Fc 16 gives -6 on phase 30, written as 6 on phase 210; Fo 12.3
    // against Fc 12 gives 0.3, below 0.5, not written.
    const Coefficients out = fourier(5, {{{2, 0, 1}, 10.0, 0.5, 16.0, 30.0}, {{3, 1, 1}, 12.3, 0.1, 12.0, 200.0}});
    ASSERT_EQ(out.items.size(), 1u);
    expect_item(out.items[0], {2, 0, 1}, 6.0, 210.0);
    EXPECT_TRUE(contains(file("test.lis2"), "     1 reflections with ampl. < 0.50, skipped"));
}

TEST_F(CoefficientTest, StandardCoefficientWeighsTheTwoAlternatives) {
    // General: C = simw(E2**2/2 - E1**2/2) = simw(1.5) = 0.591075. Special: C = 2 exp(-E1**2/2)
    // / (exp(-E1**2/2) + exp(-E2**2/2)) - 1 = 0.635149, or its negative with E1 and E2 swapped.
    const Coefficients out = fourier(0, {{{1, 0, 0}, 20.0, 1.0, 12.0, 30.0, 0, 1.0, 2.0},
                                         {{2, 0, 0}, 20.0, 1.0, 12.0, 30.0, 1, 1.0, 2.0},
                                         {{3, 0, 0}, 20.0, 1.0, 12.0, 30.0, 1, 2.0, 1.0}});
    ASSERT_EQ(out.items.size(), 3u);
    expect_item(out.items[0], {1, 0, 0}, 11.8215, 30.0);
    expect_item(out.items[1], {2, 0, 0}, 12.7030, 30.0);
    expect_item(out.items[2], {3, 0, 0}, 12.7030, 210.0);
}

TEST_F(CoefficientTest, ConvergedModelTakesTwoFoMinusFc) {
    // PSQ 0.97 in cycle 6 with the convergence rule on: 2 min(Fo, 4 Fc) - min(Fc, 4 Fo) = 28;
    // a reflection with 2 Fo below sigma gets nothing.
    q.fc.real(fa::PSQ) = 0.97;
    ctx.systa(CONVERGENCE_RULE) = 4;
    ctx.systa(ICYCL) = 6;
    const Coefficients out = fourier(0, {{{1, 0, 0}, 20.0, 1.0, 12.0, 30.0, 0, 1.0, 2.0},
                                         {{2, 0, 0}, 1.0, 3.0, 12.0, 30.0, 0, 1.0, 2.0}});
    ASSERT_EQ(out.items.size(), 1u);
    expect_item(out.items[0], {1, 0, 0}, 28.0, 30.0);
}

TEST_F(CoefficientTest, LowResolutionDataAreSharpened) {
    // STLMAX 0.45 and BR 3: SHARP = (0.55 - 0.45) x 3 x 10 = 3; s = 0.2: 20 exp(3 x 0.04) = 22.5499.
    q.fc.real(fa::STLMAX) = 0.45;
    q.fc.real(fa::BR) = 3.0;
    const Coefficients out = fourier(4, {{{1, 2, 3}, 20.0, 1.0, 12.0, 30.0}});
    ASSERT_EQ(out.items.size(), 1u);
    expect_item(out.items[0], {1, 2, 3}, 22.5499, 30.0);
}

TEST(FourierWeights, SharesFollowTheScatteringFraction) {
    struct Case {
        double psq, wfind, wf2, wf3;
    };
    const Case cases[] = {
        {0.5, 1.0, 0.0, 0.0},          {0.7, 2.0 / 3.0, 1.0 / 3.0, 0.0}, {0.8, 1.0 / 3.0, 4.0 / 9.0, 2.0 / 9.0},
        {0.85, 0.0, 0.5, 0.5},         {1.0, 0.0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        const FourierWeights w = fourier_weights(c.psq);
        EXPECT_NEAR(w.wfind, c.wfind, 1e-12) << c.psq;
        EXPECT_NEAR(w.wf2, c.wf2, 1e-12) << c.psq;
        EXPECT_NEAR(w.wf3, c.wf3, 1e-12) << c.psq;
    }
    EXPECT_DOUBLE_EQ(fourier_sharpening(0.5, 3.0), 0.0);
    EXPECT_DOUBLE_EQ(fourier_sharpening(0.1, 10.0), 20.0);
}

// BINDUA and BINDIF of a KELMOR run, opened as the option driver leaves them.
void write_kelmor_files(korx::Context& ctx, Qzmain& q, const std::vector<std::array<float, 7>>& dua,
                        const std::vector<std::array<float, 4>>& dif) {
    korx::BinaryFile f;
    korx::binoff(ctx, BINDUA_NH, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
    for (const auto& item : dua) korx::binoff(ctx, 0, BINDUA_SLOT, "BINDUA", item, BINDUA_NIT, f);
    korx::binoff(ctx, -1, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, f);
    korx::BinaryFile g;
    korx::binoff(ctx, 5, BINDIF_SLOT, "BINDIF", {}, BINDIF_NIT, g);
    for (const auto& item : dif) korx::binoff(ctx, 0, BINDIF_SLOT, "BINDIF", item, BINDIF_NIT, g);
    korx::binoff(ctx, -1, BINDIF_SLOT, "BINDIF", {}, BINDIF_NIT, g);
    std::array<float, 7> item{};
    korx::biniff(ctx, 1, BINDUA_SLOT, "BINDUA", item, q.dd.bindua);
    korx::biniff(ctx, 1, BINDIF_SLOT, "BINDIF", item, q.dd.bindif);
}

TEST_F(CoefficientTest, KelmorPhasesWhereTheyAreReliable) {
    write_kelmor_files(ctx, q,
                       {{40000, 1, 2, 5, 0, 180, 0.2f},
                        {80000, 1, 2, 5, 0, 180, 0.05f},
                        {120000, 1, 2, 5, 0, 180, 0.1f},
                        {200000, 1, 2, 5, 0, 180, 0.1f}},
                       {{40000, 1.5f, 90, 0.9f}, {80000, 1, 180, 0.5f}, {120000, 1, 90, 0.3f}, {240000, 1, 0, 1}});
    q.dd(dw::OPTION) = 2;
    q.dd(dw::SUBOPT) = 0;
    new_binfft();
    difft(ctx, q, PASS_START);
    std::vector<int> modes;
    for (int h = 1; h <= 5; ++h) {
        q.dd(dw::MODE) = 2;
        offer({{double(h), 0, 0}, 20.0, 1.0, 12.0, 0.0});
        difft(ctx, q, PASS_REFLECTION);
        modes.push_back(q.dd(dw::MODE));
    }
    difft(ctx, q, PASS_END);
    // (4,0,0) has no BINDUA item: handed back for the standard coefficient.
    EXPECT_EQ(modes, (std::vector<int>{2, 2, 2, 3, 2}));
    const Coefficients out = read_binfft();
    ASSERT_EQ(out.items.size(), 4u);
    // WS 0.9 (below 5 W1 = 1): A = 0.9 x 1.5 x 5 = 6.75 at 90 degrees added to Fc 12 at 0 degrees.
    expect_item(out.items[0], {1, 0, 0}, 13.7682, 29.3578);
    // WS 0.5 above 5 W1 = 0.25: A = 2.5 at 180 degrees.
    expect_item(out.items[1], {2, 0, 0}, 9.5, 0.0);
    // WS 0.3 below 0.9 and 5 W1: standard coefficient simw(1.5) x 20 with BINDUA's E1, E2.
    expect_item(out.items[2], {3, 0, 0}, 11.8215, 0.0);
    // Skipped by KELMOR (BINDIF goes on with another reflection): standard coefficient.
    expect_item(out.items[3], {5, 0, 0}, 11.8215, 0.0);
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, "     1 reflections skipped by KELMOR"));
    EXPECT_TRUE(contains(lis2, "     1 refined reflections with weight < 0.9000 considered unrefined"));
}

// A weight below 0.9 still counts when it exceeds five times W1, here 5 x 0.1 = 0.5:
// WS 0.55 adds A = 0.55 x 1 x 5 = 2.75 at 180 degrees to Fc 12 at 0 (9.25), WS 0.45 gives
// the standard coefficient simw(1.5) x 20 = 11.8215.
TEST_F(CoefficientTest, KelmorWeightAgainstFiveTimesW1) {
    write_kelmor_files(ctx, q, {{40000, 1, 2, 5, 0, 180, 0.1f}, {80000, 1, 2, 5, 0, 180, 0.1f}},
                       {{40000, 1, 180, 0.55f}, {80000, 1, 180, 0.45f}});
    q.dd(dw::OPTION) = 2;
    q.dd(dw::SUBOPT) = 0;
    new_binfft();
    difft(ctx, q, PASS_START);
    for (int h = 1; h <= 2; ++h) {
        q.dd(dw::MODE) = 2;
        offer({{double(h), 0, 0}, 20.0, 1.0, 12.0, 0.0});
        difft(ctx, q, PASS_REFLECTION);
    }
    difft(ctx, q, PASS_END);
    const Coefficients out = read_binfft();
    ASSERT_EQ(out.items.size(), 2u);
    expect_item(out.items[0], {1, 0, 0}, 9.25, 0.0);
    expect_item(out.items[1], {2, 0, 0}, 11.8215, 0.0);
}

// Fo 100, 1 and 0.5 at s = 0.25 with BP 2: SHARP = 0.45**2 exp(0.125) = 0.229463; the
// origin term exp(-0.25) x 50 x SHARP = 8.93524 (0.000179 for the third reflection).
TEST_F(CoefficientTest, SharpenedPattersonWithAndWithoutOrigin) {
    struct Case {
        int subopt;
        double first;
        double second;
        double second_phase;
    };
    const Case cases[] = {{0, 2285.690, 8.70582, 180.0}, {1, 2294.626, 0.229463, 0.0}};
    for (const Case& c : cases) {
        std::filesystem::remove("test.qzlog");
        korx::filinq(ctx, korx::slot(korx::Slot::Lis2), "LIS2", korx::Form::Formatted, korx::Access::Output);
        const std::vector<Refl> refls{{{1, 0, 0}, 100.0, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 50.0},
                                      {{2, 1, 0}, 1.0, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 50.0},
                                      {{0, 2, 1}, 0.5, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 0.001}};
        const Coefficients out = patterson(c.subopt, refls);
        SCOPED_TRACE(c.subopt);
        ASSERT_EQ(out.items.size(), 2u);
        expect_item(out.items[0], {1, 0, 0}, c.first, 0.0);
        expect_item(out.items[1], {2, 1, 0}, c.second, c.second_phase);
        // SINGPK = sum EFP x 2 NSYMM / V / 48 atoms (V = 612.446); ORIGIN = sum EFP x 2 NSYMM / V;
        // the profile sum EFP cos(2 pi 0.1 i h / a) / sum EFP, a = 7.5.
        const auto log = read_lines("test.qzlog");
        EXPECT_TRUE(contains(log, "SINGPK    0.312 ORIGIN     14.99")) << ::testing::PrintToString(log);
        EXPECT_TRUE(contains(log, "PK SHAPE 0.996 0.986 0.969 0.944 0.914 0.876 0.833 0.784"));
        const auto lis2 = file("test.lis2");
        EXPECT_TRUE(contains(lis2, "       1 Reflections with amplitude < 0.10 skipped"));
        EXPECT_TRUE(contains(lis2, "       2 Reflections accepted (written to BINFFT file)"));
    }
}

// Hydrogen gives no Patterson peak of its own: ten H per formula unit beside C6 O6
// leave SINGPK where the data of the test above put it (sum EFP x 2 NSYMM / V / 48).
TEST_F(CoefficientTest, SingleAtomPeakLeavesHydrogenOut) {
    CrysdaContents cc = korx::testing::monoclinic_contents();
    cc.types.push_back({"H", 10.0, 1, {0.489918, 20.6593, 0.262003, 7.74039, 0.196767, 49.5519, 0.049879, 2.20159,
                                       0.001305, 0, 0, 0.1, 0.3}});
    korx::filclo(ctx, 3, korx::CloseKey::Keep);  // CRYSDA of the fixture, read again
    load_crystal(korx::testing::monoclinic_crystal(), cc, 2, 2);
    q.crys = crys;
    ASSERT_EQ(crys.a.ntype(), 3);
    patterson(1, {{{1, 0, 0}, 100.0, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 50.0},
                  {{2, 1, 0}, 1.0, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 50.0},
                  {{0, 2, 1}, 0.5, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 0.001}});
    const auto log = read_lines("test.qzlog");
    EXPECT_TRUE(contains(log, "SINGPK    0.312 ORIGIN     14.99")) << ::testing::PrintToString(log);
}

TEST_F(CoefficientTest, PattersonListingWithPrint) {
    // NREF 3 lists every reflection; the first amplitude, 2285.7, above 1000 makes the
    // listing divide by 100.
    ctx.systa(korx::PRINT) = 1;
    patterson(0, {{{1, 0, 0}, 100.0, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 50.0},
                  {{2, 1, 0}, 1.0, 1.0, 0.0, 0.0, 0, 0, 0, 0.25, 50.0}});
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " QZMAIN listing for TEST  , OPTION: Prepare input for PROGRAM ZARUVO"));
    EXPECT_TRUE(contains(lis2, " Print every   1th- reflection (accepted for sharpened Patterson)"));
    EXPECT_TRUE(contains(lis2, "+                           (AMPL/100.)"));
    EXPECT_TRUE(contains(lis2, "    1.  0.  0.   23.   0.    2.  1.  0.    0. 180.")) << ::testing::PrintToString(lis2);
}

TEST_F(CoefficientTest, KelmorListingWithPrint) {
    write_kelmor_files(ctx, q, {{40000, 1, 2, 5, 0, 180, 0.05f}}, {{40000, 1.5f, 90, 0.95f}});
    ctx.systa(korx::PRINT) = 1;
    q.dd(dw::OPTION) = 2;
    new_binfft();
    difft(ctx, q, PASS_START);
    q.dd(dw::MODE) = 2;
    offer({{1, 0, 0}, 20.0, 1.0, 12.0, 0.0});
    difft(ctx, q, PASS_REFLECTION);
    difft(ctx, q, PASS_END);
    const auto lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, " QZMAIN listing for TEST  , OPTION: Prepare input for PROGRAM VERO"));
    EXPECT_TRUE(contains(lis2, "     H   K   L  AMPL PHASE"));
    EXPECT_TRUE(contains(lis2, "    1.  0.  0.   14.  31.")) << ::testing::PrintToString(lis2);
    EXPECT_TRUE(contains(lis2, "     0 reflections skipped by KELMOR"));
}

}  // namespace
}  // namespace qzmain::testing
