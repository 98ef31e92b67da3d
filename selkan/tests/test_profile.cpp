// The single-peak profile: smoothing of the logged shape, the table and the job-log input.
#include <gtest/gtest.h>

#include <cmath>

#include "../../korx/tests/checks.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/systa.hpp"
#include "selkan/profile.hpp"
#include "selkan/tests/run_fixture.hpp"

namespace selkan {
namespace {

using korx::testing::contains;
using korx::testing::stop_of;

// Negative values become 0; after a value below 0.2 the next is lowered by 10 %; each
// value is at most (1 - 0.02 i) times the previous. By hand: 0.75 -> 0.94 x 0.7 = 0.658;
// 0.2 after 0.15 -> 0.18 -> 0.88 x 0.15 = 0.132; -0.1 -> 0; 0.05 after 0 -> 0.
TEST(Profile, SmoothingOfTheLoggedShape) {
    const auto s = smooth_shape({0.9, 0.7, 0.75, 0.5, 0.15, 0.2, -0.1, 0.05});
    const std::array<double, 8> expected{0.9, 0.7, 0.658, 0.5, 0.15, 0.132, 0.0, 0.0};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(s[i], expected[i], 1e-12) << i;
}

// The table: at r**2 = j**2 / 100 the logged value v(j); between, the parabola through
// v(j), v(j+1), v(j+2) at r = 0.1 u (Lagrange form, computed here independently);
// the r**2 limit is the last point above 0.1.
TEST(Profile, TableInterpolatesQuadraticallyInR) {
    const std::array<double, 8> v{0.95, 0.8, 0.6, 0.4, 0.25, 0.12, 0.05, 0.02};
    auto at = [&](int j) { return j == 0 ? 1.0 : v[j - 1]; };
    const Profix t = pprofi(v);
    EXPECT_EQ(t.p[0], 1.0);
    for (int k = 1; k < PROFILE_POINTS; ++k) {
        const double u = std::sqrt(k + 0.0001);
        const int j = static_cast<int>(u);
        double expected = at(j);
        if (k != j * j) {
            const double x0 = j, x1 = j + 1, x2 = j + 2;
            expected = at(j) * (u - x1) * (u - x2) / ((x0 - x1) * (x0 - x2)) +
                       at(j + 1) * (u - x0) * (u - x2) / ((x1 - x0) * (x1 - x2)) +
                       at(j + 2) * (u - x0) * (u - x1) / ((x2 - x0) * (x2 - x1));
        }
        EXPECT_NEAR(t.p[k], expected, 1e-9) << "k " << k;
    }
    int last = 0;
    for (int k = 1; k < PROFILE_POINTS; ++k) {
        if (t.p[k] > 0.1) last = k;
    }
    EXPECT_NEAR(t.r2limit, 0.01 * last, 1e-12);
    EXPECT_NEAR(t.radius, std::sqrt(0.01 * last), 1e-12);
    // A profile that never falls to 0.1 is cut at r**2 = 0.48.
    EXPECT_NEAR(pprofi({0.99, 0.98, 0.97, 0.96, 0.95, 0.94, 0.93, 0.92}).r2limit, 0.48, 1e-12);
}

struct PretabRun : testing::RoutineRun {
    void log(const std::string& entry) {
        ctx.systa(korx::AUTO) = 1;  // a new log asks for no title
        korx::set_message(ctx, entry);
        korx::logwr(ctx, 1);
        korx::filclo(ctx, 1, korx::CloseKey::Keep);
    }
};

TEST_F(PretabRun, ReadsHeightsAndShapeFromTheLog) {
    log("SINGPK  123.456 ORIGIN   5000.00");
    log("PK SHAPE 0.950 0.800 0.600 0.400 0.250 0.120 0.050 0.020");
    const Profix t = pretab(ctx);
    EXPECT_NEAR(ctx.systa.real(SINGLE_PEAK_WORD), 123.456, 1e-9);
    EXPECT_NEAR(ctx.systa.real(ORIGIN_PEAK_WORD), 5000.0, 1e-9);
    EXPECT_NEAR(t.p[1], 0.95, 1e-12);
    EXPECT_NEAR(t.p[4], 0.8, 1e-12);
    const auto lis2 = closed_file(8, "test.lis2");
    // Listed after smoothing: 0.05 and 0.02 follow values below 0.2 and lose 10 %.
    EXPECT_TRUE(contains(lis2, "                shape   = 1.000 0.950 0.800 0.600 0.400 0.250 0.120 0.045 0.018"));
}

TEST_F(PretabRun, LogFaultsStopTheRun) {
    struct Case {
        std::vector<std::string> entries;
        std::string text;
        std::string routine;
    };
    const std::vector<Case> cases{
        {{}, "QZLOG file not available", "PRETRA"},
        {{"MERBSC SCALE 1.0 BOV 3.0"}, "QZLOG file not correct, SINGPK a/o ORIGIN missing", "PRETRA"},
        {{"SINGPK  123.456"}, "QZLOG file not correct, SINGPK a/o ORIGIN missing", "PRETRA"},
        {{"SINGPK  123.456 ORIGIN   5000.00"}, "QZLOG file: no peak shape (Rerun Patterson)", "PRETRA"},
        {{"SINGPK  123.456 ORIGIN   5000.00", "PK SHAPE 0.950 0.800"}, "QZLOG file: no peak shape (Rerun Patterson)",
         "PRETRA"},
        {{"SINGPK  123.456 ORIGIN   5000.00", "PK SHAPE 0.450 0.400 0.300 0.200 0.100 0.050 0.020 0.010"},
         "wrong PK SHAPE in QZLOG file", "VEC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove("test.qzlog");
        for (const auto& e : c.entries) log(e);
        const korx::ErrorStop stop = stop_of([&] { pretab(ctx); });
        EXPECT_EQ(stop.text, c.text);
        EXPECT_EQ(stop.routine, c.routine);
        korx::filclo(ctx, 1, korx::CloseKey::Keep);
    }
}

}  // namespace
}  // namespace selkan
