// A reflection with a restricted phase: the model phase (off 0/180 when an atom has
// f'' not 0, as Br with Mo radiation) is moved to the nearer allowed value, and the
// Fourier coefficient written to BINFFT carries the moved phase, not the raw one.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korx/binary.hpp"
#include "korx/reflections.hpp"
#include "qzmain/coefficients.hpp"
#include "qzmain/difference_data.hpp"
#include "qzmain/tests/qzmain_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;
namespace dw = difdif;

class RestrictedPhases : public QzmainFixture {
protected:
    RestrictedPhases() {
        load_triclinic({8.0, 9.0, 10.0, 90.0, 90.0, 90.0}, {korx::testing::type_c(8.0)});
        q.crys = crys;
        q.fc.real(fa::RNLATT) = 1.0;
        q.fc.real(fa::BR) = 0.0;
        q.fc.real(fa::PSQ) = 0.7;
        for (int i = 0; i < 3; ++i) q.fc.real(fa::MAXHKL + i) = 10.0;
        q.dd(dw::OPTION) = 3;
        q.dd(dw::NREF) = 100;
        q.model.atoms.resize(2);
    }
    // One reflection through the difference step and the Fourier step, as the pass
    // calls them for option 3.
    void offer(const korx::Hkl& h, double ph, int code) {
        for (int i = 0; i < 3; ++i) q.fc.real(fa::HE + i) = h[i];
        q.fc.real(fa::BINFO_ITEM) = korx::hklc1(h).value();
        q.fc.real(fa::BINFO_ITEM + 1) = 30.0;
        q.fc.real(fa::BINFO_ITEM + 2) = 1.0;
        q.fc.real(fa::STL) = 0.2;
        q.fc.real(fa::STL2) = 0.04;
        q.fc(fa::ISGRID) = 81;
        q.fc.real(fa::BINFC_ITEM + 1) = ph;
        q.dd.real(dw::FO_SC) = 30.0;
        q.dd.real(dw::SIG_SC) = 1.0;
        q.dd.real(dw::FC) = 25.0;
        q.dd.real(dw::SUM_DF2) = 100.0;
        q.dd(dw::CODE) = code;
        q.dd(dw::JC) = 1;
        ++q.dd(dw::COUNTER);
        q.dd(dw::MODE) = 3;
        didual(ctx, q, 0, d);
        difft(ctx, q, 0);
    }
    DifferencePass d;
};

TEST_F(RestrictedPhases, FourierCoefficientTakesTheMovedPhase) {
    struct Case {
        double raw;
        int code;       // restriction code - 1: 1 is 0/180, 5 is 90/270, 0 none
        double phase;   // the phase BINFFT must carry
    };
    // Nearer allowed value, whole degrees of distance: 12.8 -> 0, 167.2 -> 180,
    // 347.2 -> 0 (12.8 from 360), 100.0 -> 180 (100 > 90), 101 on 90/270 -> 90,
    // 250 on 90/270 -> 270; an unrestricted phase stays.
    const std::vector<Case> cases{{12.8, 1, 0.0},   {167.2, 1, 180.0}, {347.2, 1, 0.0}, {100.0, 1, 180.0},
                                  {101.0, 5, 90.0}, {250.0, 5, 270.0}, {12.8, 0, 12.8}};
    q.dd.binfft = korx::BinaryFile{};
    korx::binoff(ctx, BINFFT_NH, BINFFT_SLOT, "BINFFT", {}, BINFFT_NIT, q.dd.binfft);
    didual(ctx, q, -1, d);
    difft(ctx, q, -1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        offer({static_cast<double>(i + 1), 0, 0}, cases[i].raw, cases[i].code);
        EXPECT_NEAR(q.fc.real(fa::BINFC_ITEM + 1), cases[i].phase, 1e-9) << cases[i].raw;
    }
    difft(ctx, q, 1);
    ctx.units.close_all();
    korx::BinaryFile bf;
    std::array<float, BINFFT_NIT> item{};
    korx::biniff(ctx, 1, BINFFT_SLOT, "BINFFT", item, bf);
    std::vector<std::array<float, BINFFT_NIT>> items;
    for (;;) {
        korx::biniff(ctx, 0, BINFFT_SLOT, "BINFFT", item, bf);
        if (bf.ipos < 0) break;
        items.push_back(item);
    }
    ASSERT_EQ(items.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A positive coefficient keeps the phase; a negative one turns it by 180 degrees.
        const double p = items[i][4];
        const double off = std::fmod(std::abs(p - cases[i].phase), 180.0);
        EXPECT_NEAR(std::min(off, 180.0 - off), 0.0, 1e-3) << cases[i].raw << " gave " << p;
    }
}

}  // namespace
}  // namespace qzmain::testing
