// The pass over BINFO and BINFC in step: rejected reflections skipped, Fc brought to the
// current overall B, a BINFC shorter than BINFO stopped, BINFC deleted after a Fourier pass.
#include <gtest/gtest.h>

#include <filesystem>

#include "qzmain/difference.hpp"
#include "qzmain/tests/qzmain_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;
namespace dw = difdif;

class DifferencePassTest : public QzmainFixture {
protected:
    DifferencePassTest() {
        load_monoclinic();
        q.crys = crys;
        q.fc.real(fa::PSQ) = 0.5;
        q.fc.real(fa::STLMAX) = 0.6;
        q.fc.real(fa::RNLATT) = 1.0;
        q.dd(dw::NREF) = 3;
    }

    // BINFO and BINFC with the items given, opened as the option driver leaves them,
    // and BINFFT created.
    void files(const std::vector<std::array<float, 3>>& binfo, const std::vector<std::array<float, 2>>& binfc) {
        korx::BinaryFile f, g;
        korx::binoff(ctx, BINFO_NH, BINFO_SLOT, "BINFO", {}, BINFO_NIT, f);
        for (const auto& item : binfo) korx::binoff(ctx, 0, BINFO_SLOT, "BINFO", item, BINFO_NIT, f);
        korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, BINFO_NIT, f);
        korx::binoff(ctx, 27, BINFC_SLOT, "BINFC", {}, 2, g);
        for (const auto& item : binfc) korx::binoff(ctx, 0, BINFC_SLOT, "BINFC", item, 2, g);
        korx::binoff(ctx, -1, BINFC_SLOT, "BINFC", {}, 2, g);
        std::array<float, korx::BIN_RECORD_WORDS> item{};
        korx::biniff(ctx, 1, BINFO_SLOT, "BINFO", item, q.dd.binfo);
        korx::biniff(ctx, 1, BINFC_SLOT, "BINFC", item, q.dd.binfc);
        korx::binoff(ctx, BINFFT_NH, BINFFT_SLOT, "BINFFT", {}, BINFFT_NIT, q.dd.binfft);
    }

    // Option 3, sub-option 9 (the model's Fc as coefficient), Fc calculated with B 3 and
    // now used with BP 2.
    void fcalc_map() {
        q.dd(dw::OPTION) = 3;
        q.dd(dw::SUBOPT) = 9;
        q.dd(dw::KEYT) = korx::KEYT_NO_B;
        q.dd.real(dw::BP_FC) = 3.0;
        q.fc.real(fa::BP) = 2.0;
    }
};

TEST_F(DifferencePassTest, ModelFcAtTheCurrentTemperatureFactor) {
    files({{40000, 20, 1}, {400, 15, 1}, {401, 10, 1}}, {{12, 30}, {-999, 0}, {8, 200}});
    fcalc_map();
    dicalc(ctx, q);
    const Coefficients out = read_binfft();
    ASSERT_EQ(out.items.size(), 2u);  // (0,2,0) rejected by the structure-factor pass
    // Fc exp((3 - 2) s**2): s**2 = 0.0047771 for (1,0,0) and 0.0135123 for (0,2,1) in the
    // monoclinic cell (7.5, 10.2, 8.3 A, beta 105.3).
    EXPECT_NEAR(out.items[0][3], 12.05746, 1e-4);
    EXPECT_FLOAT_EQ(out.items[0][4], 30.0f);
    EXPECT_FLOAT_EQ(out.items[1][0], 0.0f);
    EXPECT_FLOAT_EQ(out.items[1][1], 2.0f);
    EXPECT_FLOAT_EQ(out.items[1][2], 1.0f);
    EXPECT_NEAR(out.items[1][3], 8.10883, 1e-4);
    EXPECT_FLOAT_EQ(out.items[1][4], 200.0f);
    EXPECT_FALSE(std::filesystem::exists("test.binfc"));
}

TEST_F(DifferencePassTest, ShortBinfcStops) {
    files({{40000, 20, 1}, {400, 15, 1}, {401, 10, 1}}, {{12, 30}, {9, 0}});
    fcalc_map();
    const korx::ErrorStop stop = stop_of([&] { dicalc(ctx, q); });
    EXPECT_EQ(stop.text, "BINFC cut-off ?");
    EXPECT_EQ(stop.code, 0);
    EXPECT_EQ(stop.routine, "DICALC");
}

}  // namespace
}  // namespace qzmain::testing
