// Local centre of symmetry of the model (loccen) and the origin moved to it: the
// symmetry translations (pseudo) and the phases (orshif).
#pragma once

#include <vector>

#include "kelmor/difta0.hpp"
#include "korx/numerics.hpp"

namespace korx {
class Context;
}

namespace kelmor {

inline constexpr int MAX_IMAGES = 400;
inline constexpr double PAIR_TOLERANCE = 0.2;   // Angstrom
inline constexpr int PAIR_Z_DIFFERENCE = 2;

// An atom image: position reduced to -0.5 < x <= 0.5 and the atomic number.
struct Image {
    korx::Vec3 x{};
    int iz = 0;
};

// The centre that pairs every image with an image of about the same atomic number,
// or nothing; tol are the tolerances in fractional units along a, b, c.
bool find_centre(const std::vector<Image>& images, const korx::Vec3& tol, korx::Vec3& centre);

// Searches a centre of symmetry in the model atoms of ATOMS; returns true and the
// centre when one is found.
bool loccen(korx::Context& ctx, Kelmor& s, korx::Vec3& centre);

// T_k := T_k + R_k C - C for every operator.
void pseudo(Kelmor& s, const korx::Vec3& c);

// Phase shift s = (h.C mod 1) 360 (plus 360 when negative) taken from P1 and P2
// (flag 1) or from PH (otherwise), each brought back into 0..360.
void orshif(const korx::Vec3& h, const korx::Vec3& c, double& p1, double& p2, double& ph, int flag);

}  // namespace kelmor
