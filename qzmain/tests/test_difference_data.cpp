// Difference data for KELMOR: the weight of the two phase alternatives, BINDUA items
// against hand computations and against the unknown part of a known structure, the
// E100 records, the weak-reflection list, the KELMOR log entry and the index limits.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "korx/reflections.hpp"
#include "qzmain/coefficients.hpp"
#include "qzmain/difference_data.hpp"
#include "qzmain/tests/qzmain_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;
namespace dw = difdif;

// ---------------------------------------------------------------------------
// w1prob
// ---------------------------------------------------------------------------

struct W1Case {
    int code;
    double e1, e2;        // in
    double p, e1x, e2x;   // out
};

TEST(W1prob, ProbabilityAndLimitsOfTheAlternatives) {
    // General: r = E exp(-E**2); special: r = exp(-E**2/2); P = r1 / (r1 + r2).
    const double g = 1.0 * std::exp(-1.0) / (1.0 * std::exp(-1.0) + 2.0 * std::exp(-4.0));  // 0.909443
    const double c = std::exp(-0.5) / (std::exp(-0.5) + std::exp(-2.0));                    // 0.817574
    const std::vector<W1Case> cases{
        {0, 1.0, 2.0, g, 1.0, 2.0},
        {1, 1.0, 2.0, c, 1.0, 2.0},
        {0, 1.0, 9.0, 1.0 * std::exp(-1.0) / (std::exp(-1.0) + 6.0 * std::exp(-36.0)), 1.0, 6.0},
        {0, -1.5, 2.0, 1.0, 1.5, 2.0},   // Fc above Fo: both alternatives on one phase
        {3, -5.0, 7.0, 1.0, 4.0, 6.0},
        {0, 4.5, 1.0, 0.5, 4.0, 4.0},    // beyond the table: no preference
    };
    for (const W1Case& t : cases) {
        double e1 = t.e1, e2 = t.e2;
        EXPECT_NEAR(w1prob(t.code, e1, e2), t.p, 1e-6) << t.code << " " << t.e1 << " " << t.e2;
        EXPECT_DOUBLE_EQ(e1, t.e1x);
        EXPECT_DOUBLE_EQ(e2, t.e2x);
    }
}

// ---------------------------------------------------------------------------
// The pass
// ---------------------------------------------------------------------------

struct Refl {
    korx::Hkl h;
    double fo, sig, fc, ph;
    int code = 1;         // phase restriction code minus 1
    int jc = 1;
    double unknown = 100.0;  // scattering power of the unknown part
    double s = 0.2;
};

using Item = std::array<float, BINDUA_NIT>;

class DifferenceDataTest : public QzmainFixture {
protected:
    DifferenceDataTest() {
        load_triclinic({8.0, 9.0, 10.0, 90.0, 90.0, 90.0}, {korx::testing::type_c(8.0)});
        q.crys = crys;
        q.fc.real(fa::RNLATT) = 1.0;
        q.fc.real(fa::BR) = 0.0;
        q.fc.real(fa::PSQ) = 0.5;
        for (int i = 0; i < 3; ++i) q.fc.real(fa::MAXHKL + i) = 10.0;
        q.dd(dw::OPTION) = 1;
        q.dd(dw::NREF) = 100;
        q.model.atoms.resize(2);
    }

    void start() {
        q.dd.bindua = korx::BinaryFile{};
        q.dd.bindua.h(5) = 3.0f;
        q.dd.bindua.h(6) = static_cast<float>(q.fc.real(fa::PSQ));
        q.dd.bindua.h(7) = 0.25f;
        korx::binoff(ctx, BINDUA_NH, BINDUA_SLOT, "BINDUA", {}, BINDUA_NIT, q.dd.bindua);
        didual(ctx, q, PASS_START, d);
    }

    void offer(const Refl& r) {
        for (int i = 0; i < 3; ++i) q.fc.real(fa::HE + i) = r.h[i];
        q.fc.real(fa::BINFO_ITEM) = korx::hklc1(r.h).value();
        q.fc.real(fa::BINFO_ITEM + 1) = r.fo;
        q.fc.real(fa::BINFO_ITEM + 2) = r.sig;
        q.fc.real(fa::STL) = r.s;
        q.fc.real(fa::STL2) = r.s * r.s;
        q.fc(fa::ISGRID) = static_cast<int>(400.0 * r.s + 1.5);
        q.fc.real(fa::BINFC_ITEM + 1) = r.ph;
        const double scale = q.fc.real(fa::SCALE);
        q.dd.real(dw::FO_SC) = r.fo * scale;
        q.dd.real(dw::SIG_SC) = r.sig * scale;
        q.dd.real(dw::FC) = r.fc;
        q.dd.real(dw::SUM_DF2) = r.unknown;
        q.dd(dw::CODE) = r.code;
        q.dd(dw::JC) = r.jc;
        ++q.dd(dw::COUNTER);
        didual(ctx, q, PASS_REFLECTION, d);
    }

    void pass(const std::vector<Refl>& refls) {
        start();
        for (const Refl& r : refls) offer(r);
        didual(ctx, q, PASS_END, d);
    }

    std::vector<Item> bindua_items() {
        ctx.units.close_all();
        korx::BinaryFile bf;
        Item item{};
        korx::biniff(ctx, 1, BINDUA_SLOT, "BINDUA", item, bf);
        EXPECT_EQ(bf.nit, BINDUA_NIT);
        EXPECT_FLOAT_EQ(bf.h(5), 3.0f);
        std::vector<Item> out;
        for (;;) {
            korx::biniff(ctx, 0, BINDUA_SLOT, "BINDUA", item, bf);
            if (bf.ipos < 0) break;
            out.push_back(item);
        }
        return out;
    }

    DifferencePass d;
};

void expect_item(const Item& got, const korx::Hkl& h, const std::array<double, 6>& want) {
    EXPECT_FLOAT_EQ(got[0], static_cast<float>(korx::hklc1(h).value()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i + 1], want[i], 2e-5) << "item word " << i + 2 << " of " << h[0] << h[1] << h[2];
    }
}

TEST_F(DifferenceDataTest, BinduaItemsMatchHandComputation) {
    // z = sqrt(100 x 1 x 1) x exp(0) = 10 throughout.
    const double w1_first = std::pow(2.0 * std::exp(-2.0) / (std::exp(-2.0) + std::exp(-8.0)) - 1.0, 2.0);
    const std::vector<Refl> refls{
        {{1, 0, 0}, 30.0, 1.0, 10.0, 0.0},                   // E1 2, E2 4
        {{0, 1, 0}, 10.0, 1.0, 25.0, 180.0},                 // Fc above Fo: E1 -1.5
        {{1, 1, 0}, 50.0, 1.0, 2.0, 77.0, 0},                // E1 4.8 beyond the table
        {{0, 0, 1}, 12.0, 1.0, 10.0, 0.0, 0},                // E1 0.2 below E1MIN: left out
        {{1, 0, 1}, 0.0, 1.0, 20.0, 0.0},                    // Fobs 0 taken as 0.0001
        {{0, 1, 1}, 10.0, 3.0, 5.0, 0.0, 1, 2},              // weak: E1 (7 - 5)/10 = 0.2, left out
        {{2, 0, 0}, 30.0, 1.0, 10.0, 100.0, 3},              // 45/225: the model phase moves to 45
        {{2, 1, 0}, 30.0, 1.0, 10.0, 300.0, 3},              // and 300 to 225
    };
    pass(refls);
    const std::vector<Item> items = bindua_items();
    ASSERT_EQ(items.size(), 6U);
    expect_item(items[0], refls[0].h, {2.0, 4.0, 10.0, 0.0, 180.0, w1_first});
    expect_item(items[1], refls[1].h, {1.5, 3.5, 10.0, 0.0, 0.0, 1.0});
    expect_item(items[2], refls[2].h, {4.0, 4.0, 10.0, 77.0, 257.0, 0.0});
    expect_item(items[3], refls[4].h, {1.99999, 2.00001, 10.0, 180.0, 180.0, 1.0});
    expect_item(items[4], refls[6].h, {2.0, 4.0, 10.0, 45.0, 225.0, w1_first});
    expect_item(items[5], refls[7].h, {2.0, 4.0, 10.0, 225.0, 45.0, w1_first});
    EXPECT_EQ(q.dd(dw::PASS_KEY), 10);
    EXPECT_EQ(d.nr1, 6);
    // Codes 0: two general reflections, one of them left out; six special, one left out.
    EXPECT_EQ(d.ngn, 2);
    EXPECT_EQ(d.nsp, 6);
    EXPECT_EQ(d.ngnle, 1);
    EXPECT_EQ(d.nsple, 1);
    EXPECT_NEAR(d.e2acle, korx::e2exp(0, 0.2, 2.2), 1e-12);
    EXPECT_NEAR(d.e2cle, korx::e2exp(1, 0.5, 0.5), 1e-12);
    // Fc above Fo: reflections 2 and 5; R = sum |Fo - Fc| / sum Fo.
    EXPECT_EQ(q.dd(dw::FC_ABOVE), 2);
    EXPECT_NEAR(q.dd.real(dw::SUM_DF), (20 + 15 + 48 + 2 + 19.9999 + 5 + 20 + 20) / (30 + 10 + 50 + 12 + 0.0001 + 10 + 60.0),
                1e-6);
}

TEST_F(DifferenceDataTest, E100HeaderAndLogEntryForKelmor) {
    pass({{{3, -2, 1}, 30.0, 1.0, 10.0, 0.0, 0},
          {{-1, 2, 0}, 30.0, 1.0, 10.0, 0.0, 1},
          {{0, 0, 4}, 11.0, 1.0, 10.0, 0.0, 0}});
    const double e2acle = korx::e2exp(0, 0.1, 2.1);
    const std::vector<std::string> e100 = file("test.e100");
    ASSERT_EQ(e100.size(), 2U);
    EXPECT_EQ(e100[0], korx::fmt::line("('E100   ',A6,4X,2I6,2F7.0)", {std::string("TEST"), 2L, 1L, e2acle, 0.0}));
    EXPECT_EQ(e100[0].substr(0, 29), "E100   TEST" + std::string(11, ' ') + "2" + std::string(5, ' ') + "1");
    EXPECT_EQ(e100[1], "END");
    // MHKL: the largest |index| of the two accepted reflections.
    EXPECT_TRUE(contains(log_lines(), "KELMOR NAT   2 PSQ 0.500 MHKL   3   2   1 NREFL1      2"));
}

TEST_F(DifferenceDataTest, WeakListInE100WhenTheModelIsSmall) {
    q.fc.real(fa::PSQ) = 0.1;
    // ESUM = E1 + Eobs + sigma(Eobs) = (2 Fo - Fc + sig)/10 for Fo above Fc.
    pass({{{1, 0, 0}, 3.0, 0.5, 1.0, 0.0},    // 0.55
          {{0, 2, 0}, 2.0, 0.2, 1.0, 0.0},    // 0.32
          {{0, 0, 3}, 4.0, 0.5, 1.0, 0.0},    // 0.75
          {{1, 1, 1}, 20.0, 1.0, 1.0, 0.0}}); // 4.0: not weak
    const std::vector<std::string> e100 = file("test.e100");
    ASSERT_EQ(e100.size(), 6U);
    EXPECT_EQ(e100[1], " For   3 weakest reflections: E1+Eobs+SIG(Eobs) = 0.32 upto 0.75");
    EXPECT_EQ(e100[2], "   0   2   0");
    EXPECT_EQ(e100[3], "   1   0   0");
    EXPECT_EQ(e100[4], "   0   0   3");
    EXPECT_EQ(e100[5], "END");
    EXPECT_EQ(d.ne1all, 3);
    EXPECT_TRUE(contains(file("test.lis2"), " Number of possible weak refl. :      3"));
}

// The ESUM bound of a weak reflection: 1.0 up to 3999 reflections, 0.5 from 4000 on
// (ESUM of the three candidates as in the test above: 0.55, 0.32, 0.75).
TEST_F(DifferenceDataTest, WeakBoundFollowsTheReflectionCount) {
    q.fc.real(fa::PSQ) = 0.1;
    for (const auto& [nref, weak] : {std::pair{3999, 3}, std::pair{4000, 1}}) {
        q.dd(dw::NREF) = nref;
        d = DifferencePass{};
        pass({{{1, 0, 0}, 3.0, 0.5, 1.0, 0.0}, {{0, 2, 0}, 2.0, 0.2, 1.0, 0.0}, {{0, 0, 3}, 4.0, 0.5, 1.0, 0.0}});
        EXPECT_EQ(d.ne1all, weak) << nref;
        ctx.units.close_all();
    }
}

TEST_F(DifferenceDataTest, EmptyWeakBlockWhenNoReflectionIsWeak) {
    q.fc.real(fa::PSQ) = 0.15;
    pass({{{1, 1, 1}, 20.0, 1.0, 1.0, 0.0}});
    const std::vector<std::string> e100 = file("test.e100");
    ASSERT_EQ(e100.size(), 3U);
    EXPECT_EQ(e100[1], " For   0 weakest reflections: E1+Eobs+SIG(Eobs) = 0.00 upto 0.00");
    EXPECT_EQ(e100[2], "END");
}

// With PRINT every NPP-th reflection is listed; for KELMOR only the accepted ones.
TEST_F(DifferenceDataTest, ListingOfAcceptedReflections) {
    ctx.systa(korx::PRINT) = 1;
    q.dd(dw::NREF) = 320;  // NPP 2
    pass({{{1, 0, 0}, 30.0, 1.0, 10.0, 0.0},
          {{2, 0, 0}, 30.0, 1.0, 10.0, 0.0, 0},
          {{3, 0, 0}, 30.0, 1.0, 10.0, 0.0},
          {{4, 0, 0}, 11.0, 1.0, 10.0, 0.0}});
    const std::vector<std::string> lis2 = file("test.lis2");
    EXPECT_TRUE(contains(lis2, "0Print every   2th- reflection"));
    EXPECT_TRUE(contains(lis2, "+                               (accepted for KELMOR)"));
    // General: E1 2, E2 4, P = 2 exp(-4) / (2 exp(-4) + 4 exp(-16)), W1 = 4 (P - 0.5)**2 = 0.99995.
    const std::string second =
        "   2   0   0   1   1    30.000    10.000      NONE        0.      0.    180.   1.000   2.000   4.000";
    int listed = 0;
    for (const std::string& line : lis2) {
        if (line == second) ++listed;
        if (line.rfind("   4   0   0", 0) == 0 || line.rfind("   1   0   0", 0) == 0 || line.rfind("   3   0   0", 0) == 0) {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(listed, 1);
}

TEST_F(DifferenceDataTest, E1minFollowsTheReflectionCount) {
    struct Case {
        int nref;
        double e1min;
        bool message;
    };
    std::vector<std::string> want;
    for (const Case& c : {Case{500, 0.5, true}, Case{501, 0.7, true}, Case{1000, 0.7, true}, Case{1001, 0.9, false}}) {
        q.dd(dw::NREF) = c.nref;
        didual(ctx, q, PASS_START, d);
        EXPECT_DOUBLE_EQ(d.e1min, c.e1min) << c.nref;
        if (c.message) want.push_back(korx::fmt::line("(' E1MIN reset to: ', F6.3)", {c.e1min}));
    }
    std::vector<std::string> got;
    for (const std::string& line : file("test.lis2")) {
        if (line.find("E1MIN reset") != std::string::npos) got.push_back(line);
    }
    EXPECT_EQ(got, want);
}

// A known structure in P-1 of which the model holds two of four atoms: the unknown
// part Fr = F - Fp of every listed reflection is one of the two alternatives, E1 z on
// the phase P1 when F and Fp have the same sign, E2 z on P2 otherwise.
TEST_F(DifferenceDataTest, AlternativesHoldTheUnknownPartOfAKnownStructure) {
    const std::vector<korx::Vec3> model{{0.11, 0.23, 0.37}, {0.31, 0.05, 0.19}};
    const std::vector<korx::Vec3> rest{{0.42, 0.36, 0.08}, {0.17, 0.44, 0.29}};
    const auto& sfac = types[0].sfac;
    const auto signed_f = [&](const std::vector<korx::Vec3>& atoms, const korx::Hkl& h, double s) {
        double f = 0.0;
        for (const korx::Vec3& x : atoms) {
            f += 2.0 * korx::scattering_factor(sfac, s) * std::cos(2.0 * std::numbers::pi * (h[0] * x[0] + h[1] * x[1] + h[2] * x[2]));
        }
        return f;
    };
    struct Truth {
        korx::Hkl h;
        double fr;
        bool same_sign;
        double z;
    };
    std::vector<Truth> truth;
    start();
    for (int h = 0; h <= 3; ++h) {
        for (int k = -3; k <= 3; ++k) {
            for (int l = 1; l <= 3; ++l) {
                const korx::Hkl hkl{double(h), double(k), double(l)};
                const double s = korx::hklstl(crys, hkl).stl;
                const double fp = signed_f(model, hkl, s);
                const double fr = signed_f(rest, hkl, s);
                const double f = fp + fr;
                const double fs = korx::scattering_factor(sfac, s);
                const double unknown = 4.0 * fs * fs;  // two atoms and their inverses
                offer({hkl, std::abs(f), 0.01, std::abs(fp), fp >= 0.0 ? 0.0 : 180.0, 1, 1, unknown, s});
                truth.push_back({hkl, fr, (f >= 0.0) == (fp >= 0.0), std::sqrt(unknown)});
            }
        }
    }
    didual(ctx, q, PASS_END, d);
    const std::vector<Item> items = bindua_items();
    ASSERT_GT(items.size(), 20U);
    std::size_t next = 0;
    for (const Truth& t : truth) {
        if (next == items.size() || items[next][0] != static_cast<float>(korx::hklc1(t.h).value())) continue;
        const Item& it = items[next++];
        EXPECT_NEAR(it[3], t.z, 1e-4);
        const double true_phase = t.fr >= 0.0 ? 0.0 : 180.0;
        if (t.same_sign) {
            EXPECT_NEAR(it[1] * it[3], std::min(std::abs(t.fr), 4.0 * t.z), 1e-3) << t.h[0] << t.h[1] << t.h[2];
            EXPECT_NEAR(it[4], true_phase, 1e-3);
        } else {
            EXPECT_NEAR(it[2] * it[3], std::abs(t.fr), 1e-3) << t.h[0] << t.h[1] << t.h[2];
            EXPECT_NEAR(it[5], true_phase, 1e-3);
        }
    }
    EXPECT_EQ(next, items.size());
}

// Option 3 uses the same values for its coefficients but writes no file for KELMOR.
TEST_F(DifferenceDataTest, FourierOptionKeepsEValuesAndWritesNoKelmorFiles) {
    q.dd(dw::OPTION) = 3;
    didual(ctx, q, PASS_START, d);
    offer({{1, 0, 0}, 30.0, 1.0, 10.0, 0.0});
    EXPECT_DOUBLE_EQ(q.dd.real(dw::E1), 2.0);
    EXPECT_DOUBLE_EQ(q.dd.real(dw::E2), 4.0);
    offer({{0, 0, 1}, 12.0, 1.0, 10.0, 0.0});  // E1 0.2: counted all the same
    didual(ctx, q, PASS_END, d);
    EXPECT_EQ(d.nr1, 2);
    EXPECT_EQ(q.dd(dw::PASS_KEY), 10);
    ctx.units.close_all();
    EXPECT_FALSE(std::filesystem::exists("test.e100"));
    EXPECT_FALSE(std::filesystem::exists("test.bindua"));
    EXPECT_FALSE(contains(log_lines(), "KELMOR"));
}

// The count lines: special and general in an acentric group, one count otherwise; in
// the expanded mode every reflection is general and has epsilon 1.
TEST_F(DifferenceDataTest, CountLinesBySymmetryAndExpansion) {
    struct Case {
        int icent;
        int expand;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {1, 0, {"0Number of special  reflections:     1", " Number of general  reflections:     2"}},
        {2, 0, {" Number of reflections:     1"}},
        {1, 1, {" Number of reflections:     2"}},
    };
    for (const Case& c : cases) {
        q.crys.a(korx::crysa::ICENT) = c.icent;
        ctx.systa(korx::EXPAND) = c.expand;
        q.dd(dw::OPTION) = 3;
        korx::write_line(ctx, korx::lis2_slot(ctx), "MARK");
        didual(ctx, q, PASS_START, d);
        offer({{1, 0, 0}, 30.0, 1.0, 10.0, 0.0, c.expand == 0 ? 1 : 0});
        offer({{0, 1, 0}, 30.0, 1.0, 10.0, 0.0, 0});
        if (c.expand == 0 && c.icent == 1) offer({{0, 0, 1}, 30.0, 1.0, 10.0, 0.0, 0});
        didual(ctx, q, PASS_END, d);
    }
    std::vector<std::vector<std::string>> got;
    for (const std::string& line : file("test.lis2")) {
        if (line == "MARK") got.emplace_back();
        if (!got.empty() && line.find("Number of") != std::string::npos) got.back().push_back(line);
    }
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].lines) << i;
}

// The mean expected E**2 of the unknown part far from 1: the listings say so and give
// the rescale factor sqrt(PSQ + RESC**2 (1 - PSQ)), which is not applied.
TEST_F(DifferenceDataTest, LargeMeanEr2IsReportedWithItsRescaleFactor) {
    pass({{{1, 0, 0}, 30.0, 1.0, 10.0, 0.0}});
    const double er2 = korx::e2exp(1, 2.0, 4.0);
    const double resc = std::sqrt(er2);
    ASSERT_TRUE(resc < 0.8 || resc > 1.22);
    const auto lis1 = file("test.lis1");
    EXPECT_TRUE(contains(lis1, korx::fmt::line("(' R-value on ',I6,' reflections is  R =  ',F6.3)", {1L, 20.0 / 30.0})));
    EXPECT_TRUE(contains(lis1, korx::fmt::line("(' The average value of Er**2 is',F5.2,' (not used)')", {er2})));
    EXPECT_TRUE(contains(lis1, "                    This is a rather large deviation"));
    const double rescal = std::sqrt(0.5 + resc * resc * 0.5);
    EXPECT_TRUE(contains(lis1, korx::fmt::line("(' The RESCALE factor to make avg. Er**2 = 1.0 is',F6.3,' (not used)')", {rescal})));
}

TEST_F(DifferenceDataTest, EmptyDataTakeTheEmergencyWay) {
    pass({});
    EXPECT_TRUE(contains(file("test.lis1"), " Emergency wayout: RESCALE bypassed"));
    EXPECT_TRUE(bindua_items().empty());
    EXPECT_TRUE(contains(log_lines(), "NREFL1      0"));
}

// ---------------------------------------------------------------------------
// Weak list and index limits
// ---------------------------------------------------------------------------

TEST(WeakList, KeepsTheHundredSmallestWithinTheLimits) {
    WeakList list;
    list.start({5.0, 5.0, 2.0});
    list.offer({1, 1, 3}, 0.0);   // l beyond its limit
    for (int i = 0; i < 150; ++i) list.offer({1, 0, 0}, 1.0 - 0.005 * i);
    list.offer({2, 0, 0}, 0.99);  // not below the largest kept
    list.offer({3, 0, 0}, 0.2525);
    const auto& e = list.entries();
    ASSERT_EQ(e.size(), static_cast<std::size_t>(WEAK_LIST_MAX));
    // The smallest first: 0.2525 of (3 0 0), then 0.255, 0.26, ...; the largest kept is
    // 1 - 0.005 x 51 = 0.745, so neither 0.99 nor the first offers stay.
    EXPECT_EQ(e.front().h[0], 3.0);
    EXPECT_NEAR(e[1].esum, 0.255, 1e-12);
    for (std::size_t i = 1; i < e.size(); ++i) EXPECT_LE(e[i - 1].esum, e[i].esum);
    EXPECT_NEAR(e.back().esum, 0.745, 1e-12);
}

TEST(KelmorLimits, AxesTiedByTheCrystalSystem) {
    DifferencePass d;
    d.nr1 = 2;
    d.hmin = {-7.0, -2.0, 0.0};
    d.hmax = {3.0, 4.0, 9.0};
    d.hkmax = 8.0;
    struct Case {
        int isyst;
        bool expanded;
        std::array<int, 3> want;
    };
    for (const Case& c : {Case{2, false, {7, 4, 9}}, Case{4, false, {7, 7, 9}}, Case{6, false, {8, 8, 9}},
                          Case{7, true, {7, 4, 9}}, Case{8, false, {9, 9, 9}}, Case{5, false, {9, 9, 9}}}) {
        EXPECT_EQ(kelmor_limits(d, c.isyst, c.expanded), c.want) << c.isyst;
    }
}

}  // namespace
}  // namespace qzmain::testing
