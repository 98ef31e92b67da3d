// The profile of a single Patterson peak (PROFIX) from the job log: the heights at
// 0.1 .. 0.8 A from the centre, smoothed, tabulated on steps of 0.01 A**2 in r**2.
#pragma once

#include <array>

#include "blorm/scale.hpp"

namespace korx {
class Context;
}

namespace selkan {

inline constexpr int SHAPE_VALUES = blorm::SHAPE_POINTS;  // logged heights at 0.1 .. 0.8 A
inline constexpr int PROFILE_POINTS = 50;       // table points at r**2 = 0.00 .. 0.49
inline constexpr double PROFILE_STEP = 0.01;    // A**2
inline constexpr double SHAPE_FIRST_MIN = 0.5;  // a first logged value below this is refused

// SYSTA words of the logged heights.
inline constexpr int SINGLE_PEAK_WORD = 71;
inline constexpr int ORIGIN_PEAK_WORD = 72;

struct Profix {
    double radius = 0.0;    // peak radius: square root of r2limit (A)
    double r2limit = 0.0;   // last r**2 at which the profile exceeds 0.1, at most 0.48
    double step = PROFILE_STEP;
    std::array<double, PROFILE_POINTS> p{};  // p[i] the profile at r**2 = 0.01 i (p[0] = 1)
};

// The logged shape values made to fall by at least 2 i per cent from point to point.
std::array<double, SHAPE_VALUES> smooth_shape(std::array<double, SHAPE_VALUES> shape);
// The table from the eight shape values (quadratic interpolation in r).
Profix pprofi(const std::array<double, SHAPE_VALUES>& shape);
// pretab: the single-peak and origin heights and the profile from QZLOG (slot 1).
Profix pretab(korx::Context& ctx);

}  // namespace selkan
