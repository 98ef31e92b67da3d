// The SHAT and INVERT options: the atoms of ATOMS shifted by a vector or inverted
// through a point chosen from the polarity of the space group.
#pragma once

#include "korx/numerics.hpp"

namespace korx {
class Context;
}

namespace klob {

// Atoms of ATOMS that SHAT and INVERT hold.
inline constexpr int TRANSFORM_MAXAT = 2513;

// Atoms of the search model ATMOD that EULER holds.
inline constexpr int EULER_MAXAT = 993;

// Centroid limits of the default inversion point: below LOW the doubled point on a fixed
// axis is 0.5, above HIGH it is 1.5, else 1.0.
inline constexpr double CENTROID_LOW = 0.2;
inline constexpr double CENTROID_HIGH = 0.8;

// Polar codes (IPOLA): bits 1, 2, 4 for free x, y, z; 7 all three; 8 the [111] direction.
inline constexpr int IPOLA_ALL = 7;
inline constexpr int IPOLA_111 = 8;
// Crystal systems up to orthorhombic (ISYST 1-3).
inline constexpr int ISYST_ORTHORHOMBIC = 3;

// Default inversion point for the centroid of the atoms, the polar code and the crystal
// system.
korx::Vec3 default_inversion_point(const korx::Vec3& centroid, int ipola, int isyst);

// SHAT: the shift vector is asked on the terminal and ATOMS rewritten.
void shat(korx::Context& ctx);
// EULER: the Cartesian model of ATMOD rotated by three Euler angles and written to
// ATOMS as fractional coordinates.
void euler(korx::Context& ctx);
void eulerc(korx::Context& ctx);
// INVERT: x' = 2p - x for the default point or one given on the terminal.
void invert(korx::Context& ctx);

}  // namespace klob
