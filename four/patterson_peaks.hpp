// The Patterson peak list of VERO (quobp) and the warning for a difference map (quobd).
#pragma once

#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

// Vector of a Patterson peak with each component brought into -0.5..0.5.
korx::Vec3 reduced_vector(const korx::Vec3& x);
// Shortest length (Angstrom) of the peak vector over the lattice vectors.
double vector_length(const korx::Crystal& crys, const korx::Vec3& x);

// Lists the strongest Patterson peaks and, for map type 6, writes them to ATOMS;
// ends the program.
[[noreturn]] void quobp(korx::Context& ctx, Vero& vero);

// Warning for a difference map: input atoms are not averaged with the peaks.
void quobd(korx::Context& ctx);

}  // namespace four
