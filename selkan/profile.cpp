// The single-peak profile of the Patterson map.
#include "selkan/profile.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace selkan {

namespace {

constexpr int QZLOG_SLOT = 1;
constexpr double LOW_VALUE = 0.2;     // a value after one below this is lowered by 10 %
constexpr double LOW_FACTOR = 0.9;
constexpr double FALL_PER_POINT = 0.02;

}  // namespace

std::array<double, SHAPE_VALUES> smooth_shape(std::array<double, SHAPE_VALUES> shape) {
    for (int i = 2; i <= SHAPE_VALUES; ++i) {
        double& v = shape[i - 1];
        const double previous = shape[i - 2];
        if (v < 0.0) v = 0.0;
        if (previous < LOW_VALUE) v *= LOW_FACTOR;
        v = std::min(v, (1.0 - FALL_PER_POINT * i) * previous);
    }
    return shape;
}

Profix pprofi(const std::array<double, SHAPE_VALUES>& shape) {
    // v(0) = 1 at the centre, v(1..8) at 0.1 .. 0.8 A.
    std::array<double, SHAPE_VALUES + 1> v{};
    v[0] = 1.0;
    std::copy(shape.begin(), shape.end(), v.begin() + 1);
    Profix t;
    t.p[0] = 1.0;
    double d1 = 0.0, d2 = 0.0;
    int last_above = 0;
    for (int k = 1; k < PROFILE_POINTS; ++k) {
        const double u = std::sqrt(k + 0.0001);  // r in units of 0.1 A
        const int j = static_cast<int>(u);
        double value = v[j];
        if (k == j * j) {
            if (j < 7) {
                d1 = v[j + 1] - v[j];
                d2 = 0.5 * ((v[j + 2] - v[j + 1]) - d1);
            }
        } else {
            value = v[j] + (u - j) * d1 + (u - j) * (u - j - 1) * d2;
        }
        t.p[k] = value;
        if (value > PROFILE_EDGE) last_above = k;
    }
    t.r2limit = std::min(PROFILE_STEP * last_above, PROFILE_R2_MAX);
    t.radius = std::sqrt(t.r2limit);
    return t;
}

Profix pretab(korx::Context& ctx) {
    const int found = korx::logrd(ctx, QZLOG_SLOT, "SINGPK");
    if (found == korx::LOG_ABSENT) korx::kerror(ctx, "QZLOG file not available", -1, "PRETRA");
    if (found == korx::LOG_KEY_NOT_FOUND || ctx.systa(korx::NNUM) != 3) {
        korx::kerror(ctx, "QZLOG file not correct, SINGPK a/o ORIGIN missing", -1, "PRETRA");
    }
    ctx.systa.real(SINGLE_PEAK_WORD) = ctx.systa.num(2);
    ctx.systa.real(ORIGIN_PEAK_WORD) = ctx.systa.num(3);
    const int shape_found = korx::logrd(ctx, QZLOG_SLOT, "PK");
    if (shape_found <= 0 || ctx.systa(korx::NNUM) != SHAPE_VALUES + 1) {
        korx::kerror(ctx, "QZLOG file: no peak shape (Rerun Patterson)", -1, "PRETRA");
    }
    std::array<double, SHAPE_VALUES> shape{};
    for (int i = 1; i <= SHAPE_VALUES; ++i) shape[i - 1] = ctx.systa.num(i + 1);
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
    if (shape[0] < SHAPE_FIRST_MIN) korx::kerror(ctx, "wrong PK SHAPE in QZLOG file", 0, "VEC");
    shape = smooth_shape(shape);
    std::vector<korx::fmt::Value> items(shape.begin(), shape.end());
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(' PEAK PROFILE:  ','for x.a = 0.0   0.1   0.2   0.3   0.4   0.5   0.6   0.7   0.8',/,"
                    "16X,'shape   = 1.000',8F6.3)",
                    items);
    return pprofi(shape);
}

}  // namespace selkan
