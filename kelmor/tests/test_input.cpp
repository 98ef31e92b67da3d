// The input of KELMOR: control data, tangent cycles and their minimum Er, the local
// centre, the index limits and the faults of the input files.
#include <gtest/gtest.h>

#include "kelmor/input.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "run_fixture.hpp"

namespace kelmor {
namespace {

using testing::RunFiles;

class Diftin : public testing::RunFixture {
protected:
    Kelmor s;
    void read(const RunFiles& rf) {
        write_files(rf);
        diftin(ctx, s);
    }
};

TEST_F(Diftin, CyclesMinimaAndSymbolMode) {
    struct Case {
        const char* what;
        bool centric;
        int nrefl1;
        testing::Lines cards;
        int cycles;
        std::vector<double> ermin;
        double e1min_zero;
        int mode, shift;
    };
    const std::vector<Case> cases{
        {"loccen acentric", false, 500, {"LOCCEN 0.1 0.2 0.3"}, 2, {1.2, 1.2}, 1.2, 1, 1},
        {"loccen at origin", false, 500, {"LOCCEN 0 0 0"}, 2, {1.2, 1.2}, 1.2, 1, 0},
        {"loccen centric", true, 500, {"LOCCEN 0.1 0.2 0.3"}, 3, {1.5, 1.4, 1.4}, 0.0, 0, 0},
        {"few reflections", true, 199, {}, 2, {1.5, 1.4}, 0.0, 0, 0},
        {"enough reflections", true, 200, {}, 3, {1.5, 1.4, 1.4}, 0.0, 0, 0},
        {"ncest", true, 200, {"NCEST 4 1.9 1.8 1.7 1.6 0"}, 4, {1.9, 1.8, 1.7, 1.6}, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kelmor fresh;
        s = std::move(fresh);
        RunFiles rf;
        rf.centric = c.centric;
        rf.nrefl1 = c.nrefl1;
        rf.cards = c.cards;
        read(rf);
        EXPECT_EQ(s.t.c(cw::NCYCLES), c.cycles);
        for (std::size_t i = 0; i < c.ermin.size(); ++i) EXPECT_NEAR(s.t.r(cw::ERMIN + int(i)), c.ermin[i], 1e-9) << i;
        EXPECT_NEAR(s.t.r(cw::E1MIN_ZERO), c.e1min_zero, 1e-9);
        EXPECT_EQ(s.t.c(cw::SYMBOL_MODE), c.mode);
        EXPECT_EQ(s.t.c(cw::ORIGIN_SHIFT), c.shift);
        EXPECT_EQ(s.t.c(cw::LOCCEN_KEY), c.mode + 1);
        EXPECT_EQ(s.t.c(cw::CENTRIC), c.centric ? 2 : 1);
        ctx.units.close_all();
    }
}

TEST_F(Diftin, AcceptLimitsAndIndexLimits) {
    RunFiles rf;
    rf.cards = {"ACCEPT 0.3 8", "MAXHKL 3 0 9", "STLMAX 0.3"};
    read(rf);
    EXPECT_DOUBLE_EQ(s.t.r(cw::QEET), 0.5);
    EXPECT_EQ(s.t.c(cw::MAX_ACCEPTED), 60);
    EXPECT_EQ(s.t.mhkl(1), 3);
    EXPECT_EQ(s.t.mhkl(2), 6);
    EXPECT_EQ(s.t.mhkl(3), 6);
    // Every record lies within the limits and the sphere of sin(theta)/lambda 0.3.
    ASSERT_GT(s.t.record_count(), 0);
    for (int r = 1; r <= s.t.record_count(); ++r) {
        const int k = s.t.offset_of(r);
        const korx::Hkl h{double(s.t.field(k, 1)), double(s.t.field(k, 2)), double(s.t.field(k, 3))};
        EXPECT_LE(std::abs(h[0]), 3);
        EXPECT_LE(korx::hklstl(s.crys, h).stl, 0.3 + 1e-6);
        EXPECT_GE(s.t.field(k, 4), 90);
    }
}

// The records keep input order, E1 at least 0.9, and the expected E**2 of every reflection
// is counted either in the table's sums or among the left-out ones.
TEST_F(Diftin, RecordsAndExpectedIntensity) {
    RunFiles rf;
    read(rf);
    EXPECT_EQ(s.t.record_length(), INPUT_RECORD);
    EXPECT_EQ(s.bindua_items, items);
    EXPECT_LT(s.t.record_count(), items);
    double sum_e1sq = 0.0;
    long last_code = -1;
    for (int r = 1; r <= s.t.record_count(); ++r) {
        const int k = s.t.offset_of(r);
        const double e1 = s.t.field(k, 4) / 100.0;
        sum_e1sq += e1 * e1;
        EXPECT_GE(e1, 0.9);
        EXPECT_EQ(s.t.field(k, 5), s.t.field(k, 4));   // E2 = E1; positive: P1 and P2 differ
        const long code = std::lround(korx::hklc1({double(s.t.field(k, 1)), double(s.t.field(k, 2)),
                                                   double(s.t.field(k, 3))}).value());
        EXPECT_GT(code, last_code);
        last_code = code;
    }
    EXPECT_NEAR(s.t.r(cw::E1SQ_SPECIAL), sum_e1sq, 0.05 * sum_e1sq);
}

TEST_F(Diftin, FaultsStopTheRun) {
    struct Case {
        const char* what;
        testing::Lines cards;
        float psq;
        int code;
        const char* text;
    };
    const std::vector<Case> cases{
        {"psq", {}, 0.995f, 310, "PSQ too big..."},
        {"ncest", {"NCEST 2 1.5"}, 0.5f, 211, ""},
        {"accept", {"ACCEPT 0.8"}, 0.5f, 212, ""},
        {"loccen", {"LOCCEN 0.1 0.2"}, 0.5f, 213, ""},
        {"stlmax", {"STLMAX 0.5 0.6"}, 0.5f, 214, ""},
        {"maxhkl", {"MAXHKL 3 4"}, 0.5f, 215, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kelmor fresh;
        s = std::move(fresh);
        ctx.conda = korx::CondaState{};   // a stop leaves the control-data reader mid-section
        RunFiles rf;
        rf.cards = c.cards;
        rf.psq = c.psq;
        try {
            read(rf);
            ADD_FAILURE() << "no stop";
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.routine, "DIFTIN");
            EXPECT_EQ(e.text, c.text);
        }
        ctx.units.close_all();
    }
}

TEST(Linprx, TooManyItemsPerLineStop) {
    korx::testing::FakePlatform platform;
    korx::Context ctx(platform);
    Kelmor s;
    try {
        linprx(ctx, s, 8, "", 25, 21);
        ADD_FAILURE() << "no stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.code, 4);
        EXPECT_EQ(e.routine, "LINPRX");
    }
}

}  // namespace
}  // namespace kelmor
