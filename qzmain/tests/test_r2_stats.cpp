// R2 statistics: hand-computed sums of one reflection, R2 = 0 for a model that
// reproduces the observed data, and a uniformly perturbed data set.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qzmain/r2_stats.hpp"
#include "qzmain/tests/sf_fixture.hpp"
#include "korx/tests/case_name.hpp"

namespace qzmain::testing {
namespace {

using korx::testing::type_c;
using korx::testing::type_o;

class R2Stats : public SfFixture {
protected:
    // The complete model of the P 21/c test compound (C2 O1 per formula unit, Z 4).
    void load_complete_model() {
        load_p21c({type_c(2.0), type_o(1.0)});
        prepare_model({{"C1", {0.1, 0.2, 0.3}, 1}, {"C2", {0.25, 0.05, 0.4}, 1}, {"O1", {0.4, 0.3, 0.15}, 2}});
    }
    // Fc of the model over the index box (a first pass), then observed data that are
    // factor x Fc on the scale SCALE; the second pass gives the R2 figures.
    void pass_with_observed(double factor, double scale) {
        const auto hkls = index_box();
        write_binfo(hkls, std::vector<double>(hkls.size(), 1.0));
        fcalc(ctx, q, 1);
        std::vector<double> fobs;
        for (const auto& item : read_bin("BINFC", BINFC_SLOT).items) fobs.push_back(factor * item[0] / scale);
        write_binfo(hkls, fobs);
        q.fc.real(fa::SCALE) = scale;
        fcalc(ctx, q, 1);
    }
};

// The last line that reports an R2 (the second pass's).
std::string last_r2_line(const std::vector<std::string>& lines) {
    std::string last;
    for (const auto& line : lines) {
        if (line.find("actual R2 :") != std::string::npos) last = line;
    }
    return last;
}

struct HandCase {
    int icent;
    double estimate_fj;
    double estimate_zj;
};
void PrintTo(const HandCase& c, std::ostream* os) { *os << korx::testing::case_name(c.icent == 1 ? "acentric" : "centric"); }

class HandSums : public R2Stats, public ::testing::WithParamInterface<HandCase> {};

// One reflection at grid point 3: SUMEF2 50, SUMNF2 100, no temperature factors, so
// KC 50, KO 100, rho_r 0.5; at grid point 2 the overall rho is 20/100 = 0.2.
// Fobs 10, Fc 5: Eo2 1, Ec2 0.25, Ep2 0.5.
//   fj: (1 - 0.25)**2 = 0.5625; Zj: (1 - 0.2 x 0.5)**2 = 0.81.
//   Expected ratio, acentric (C1 4, C2 2): fj 0.4375, Zj 0.6784; centric (6, 3): fj
//   0.625, Zj 0.7168; each estimate e**2 + sqrt(e**2 + 0.01)(1 - e) worked by hand.
TEST_P(HandSums, OneReflection) {
    const HandCase c = GetParam();
    korx::Fcalca fc;
    korx::ScatteringTables tables;
    for (int i : {1, 2}) {
        tables.expb1[i] = tables.expb2[i] = 1.0;
        tables.sumnf2[i] = 100.0;
    }
    tables.sumef2[1] = 20.0;
    tables.sumef2[2] = 50.0;
    fc(fa::ISGRID) = 3;
    fc.real(fa::SCALE) = 1.0;
    fc.real(fa::BINFO_ITEM + 1) = 10.0;
    fc.real(fa::BINFC_ITEM) = 5.0;
    R2Sums sums;
    rini(sums, c.icent);
    r2calc(sums, fc, tables);
    ctx.systa(MULTI_SET) = 1;  // figures only
    rpr(ctx, sums, 0.2);
    EXPECT_NEAR(sums.rnum, 0.5, 1e-12);
    EXPECT_NEAR(sums.rnm2xf, 0.5625, 1e-12);
    EXPECT_NEAR(sums.rnm2xz, 0.81, 1e-12);
    EXPECT_NEAR(sums.rnm2ef, c.estimate_fj, 1e-4);
    EXPECT_NEAR(sums.rnm2ez, c.estimate_zj, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Centres, HandSums,
                         ::testing::Values(HandCase{1, 0.44385, 0.68076}, HandCase{2, 0.62798, 0.71877}));

TEST_F(R2Stats, ExactModelGivesZeroAndOnlyTheActualLine) {
    load_complete_model();
    pass_with_observed(1.0, 1.0);
    EXPECT_NEAR(q.run.r2x, 0.0, 1e-6);
    EXPECT_NEAR(q.dd.binfft.h(binfft::R2X), 0.0, 1e-6);
    const auto lis1 = listing("test.lis1");
    const std::string actual = korx::fmt::line("(49X,' ===> actual R2 :',F6.3)", {0.0});
    EXPECT_EQ(last_r2_line(lis1), korx::rtrim(actual));
    EXPECT_EQ(last_r2_line(platform.output), korx::rtrim(actual));
    // The fj estimate of a model fraction 1 is sqrt(0.01) = 0.1; that of Zj is replaced
    // by the actual value below 0.1.
    const auto lis2 = read_lines("test.lis2");
    EXPECT_TRUE(has_line(lis2, " R2 (fj) = 0.000 (est.:0.100)  R2 (Zj) = 0.000 (est.:0.000) =====> 0.000"));
}

// Fo.SC = 1.1 Fc for every reflection: R = 0.1 / 1.1 = 0.0909, and with the complete
// model (KO = KC, rho = 1) both R2 forms are ((1.21 - 1) / 1.21)**2 = 0.030121.
TEST_F(R2Stats, UniformlyPerturbedData) {
    load_complete_model();
    pass_with_observed(1.1, 2.0);
    EXPECT_NEAR(q.run.r2x, 0.030121, 2e-5);
    const auto lis1 = listing("test.lis1");
    EXPECT_TRUE(has_line(lis1, " Conventional R-factor =  0.091"));
    EXPECT_EQ(last_r2_line(lis1), korx::fmt::line("(49X,' ===> actual R2 :',F6.3)", {0.030121}));
    const auto lis2 = read_lines("test.lis2");
    EXPECT_TRUE(has_line(lis2, " R2 (fj) = 0.030 (est.:0.100)  R2 (Zj) = 0.030 (est.:0.030) =====> 0.030"));
    // SCALE 2 and sqrt(sum Fc**2 / sum Fobs**2) = 2 / 1.1; R2 on F**2 as above.
    EXPECT_TRUE(has_line(lis2, korx::fmt::line("(' $TE SCALE, NEW SC ? ,    R2(F2):',2F8.4,F6.3)",
                                               {2.0, 2.0 / 1.1, 0.030121})));
}

TEST_F(R2Stats, SmallModelPrintsNoConventionalRAndTheExpectedLine) {
    load_p21c({type_c(2.0), type_o(1.0)});
    prepare_model({{"C1", {0.1, 0.2, 0.3}, 1}});
    ASSERT_LE(q.fc.real(fa::PSQ), 0.5);
    const auto hkls = index_box();
    write_binfo(hkls, std::vector<double>(hkls.size(), 10.0));
    fcalc(ctx, q, 1);
    const auto lis1 = listing("test.lis1");
    EXPECT_FALSE(has_line(lis1, "Conventional R-factor"));
    EXPECT_NE(last_r2_line(lis1).find("expected R2 :"), std::string::npos);
    EXPECT_FALSE(has_line(lis1, "===> actual R2 :"));
}

}  // namespace
}  // namespace qzmain::testing
