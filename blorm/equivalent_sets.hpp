// Atom sets that are one model: the same atoms moved by a permitted origin shift (with
// a shift along the free directions) and possibly inverted (the enantiomorph).
#pragma once

#include <span>

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

// Atoms of two sets that count as the same atom (Angstrom).
inline constexpr double SAME_MODEL_MATCH = 0.3;
// Symmetry images of one atom with the lattice: 24 operators, inversion, 4 lattice points.
inline constexpr int MAX_ATOM_IMAGES = 192;

// True when every atom of set `later` lies within dmax of a symmetry image (lattice
// included) of a distinct atom of the same atomic number in set `earlier`, after one
// of the origin shifts, the shift along the free directions and the inversion.
bool same_model(const korx::Crystal& crys, const Origins& origins, std::span<const double> earlier,
                std::span<const double> later, double dmax);

// Drops every set that is the same model as a better one; returns the number dropped.
int drop_equivalent_sets(const korx::Crystal& crys, const Origins& origins, RankedList& sets, double dmax);

// Drops them from the atom-set list before it is written and says so on LIS1.
void drop_equivalent_sets(korx::Context& ctx, Blorm& b);

}  // namespace blorm
