// Crystals and a peak profile for the SELKAN tests.
#pragma once

#include <cmath>

#include "../../korx/tests/crystal_fixture.hpp"
#include "selkan/profile.hpp"

namespace selkan::testing {

inline korx::Crystal p1_crystal() { return korx::testing::make_crystal({7.0, 8.0, 9.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1); }

// P 21/c, unique axis b.
inline korx::Crystal p21c_crystal() {
    return korx::testing::make_crystal({7.5, 10.2, 8.3, 90.0, 105.3, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
}

// A profile that falls linearly in r**2, 1 - r2 / 0.5, out to r**2 = 0.48: its
// interpolated value at any r2 is that line again.
inline Profix linear_profile() {
    Profix t;
    for (int i = 0; i < PROFILE_POINTS; ++i) t.p[i] = 1.0 - PROFILE_STEP * i / 0.5;
    t.r2limit = 0.48;
    t.radius = std::sqrt(0.48);
    return t;
}
inline double linear_overlap(double r2) { return 1.0 - r2 / 0.5; }

inline korx::Vec3 frac_minus(const korx::Vec3& a, const korx::Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Squared length in Angstrom**2 of a fractional difference reduced to the nearest cell.
inline double cell_distance_sq(const korx::Crystal& crys, korx::Vec3 d) {
    for (double& c : d) c -= std::round(c);
    return korx::vmatv1(d, crys.a.matrix(korx::crysa::RRMAT), d);
}

}  // namespace selkan::testing
