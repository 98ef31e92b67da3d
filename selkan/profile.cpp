// The single-peak profile of the Patterson map.
#include "selkan/profile.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "blorm/scale.hpp"
#include "blorm/state.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace selkan {

namespace {

constexpr int QZLOG_SLOT = 1;

}  // namespace

// The smoothing and the table are BLORM's: one peak profile for both programs.
std::array<double, SHAPE_VALUES> smooth_shape(std::array<double, SHAPE_VALUES> shape) {
    return blorm::corrected_shape(shape);
}

Profix pprofi(const std::array<double, SHAPE_VALUES>& shape) {
    blorm::Profix words{};
    blorm::pprofi(shape, words);
    Profix t;
    t.radius = words[1];
    // Copies BLORM's flat word list into named fields: words 1 to 3 are radius, limit and step,
    // and the table starts at word 4. Entry 25, the profile at r**2 = 0.25 or r = 0.5 A, thus
    // comes from word 29.
    t.r2limit = words[2];
    t.step = words[3];
    for (int k = 0; k < PROFILE_POINTS; ++k) t.p[static_cast<std::size_t>(k)] = words[static_cast<std::size_t>(4 + k)];
    return t;
}

Profix pretab(korx::Context& ctx) {
    const int found = korx::logrd(ctx, QZLOG_SLOT, "SINGPK");
    if (found == korx::LOG_ABSENT) korx::kerror(ctx, "QZLOG file not available", -1, "PRETRA");
    if (found == korx::LOG_KEY_NOT_FOUND || ctx.systa(korx::NNUM) != 3) {
        korx::kerror(ctx, "QZLOG file not correct, SINGPK a/o ORIGIN missing", -1, "PRETRA");
    }
    // Numbers 2 and 3 of the SINGPK entry are saved before the next logrd, which delivers its own
    // numbers through the same SYSTA area.
    ctx.systa.real(SINGLE_PEAK_WORD) = ctx.systa.num(2);
    ctx.systa.real(ORIGIN_PEAK_WORD) = ctx.systa.num(3);
    const int shape_found = korx::logrd(ctx, QZLOG_SLOT, "PK");
    // The entry must hold nine numbers: a leading one that is skipped and the eight heights,
    // numbers 2 to 9.
    if (shape_found <= 0 || ctx.systa(korx::NNUM) != SHAPE_VALUES + 1) {
        korx::kerror(ctx, "QZLOG file: no peak shape (Rerun Patterson)", -1, "PRETRA");
    }
    std::array<double, SHAPE_VALUES> shape{};
    for (int i = 1; i <= SHAPE_VALUES; ++i) shape[i - 1] = ctx.systa.num(i + 1);
    korx::filclo(ctx, QZLOG_SLOT, korx::CloseKey::Keep);
    // Tested on the logged value, before smoothing can alter it.
    if (shape[0] < SHAPE_FIRST_MIN) korx::kerror(ctx, "wrong PK SHAPE in QZLOG file", 0, "VEC");
    shape = smooth_shape(shape);
    // The listing shows the smoothed heights; the 1.000 at the centre is fixed text in the format,
    // as the log holds no value for r = 0.
    std::vector<korx::fmt::Value> items(shape.begin(), shape.end());
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(' PEAK PROFILE:  ','for x.a = 0.0   0.1   0.2   0.3   0.4   0.5   0.6   0.7   0.8',/,"
                    "16X,'shape   = 1.000',8F6.3)",
                    items);
    return pprofi(shape);
}

}  // namespace selkan
