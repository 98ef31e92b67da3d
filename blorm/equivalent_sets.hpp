// Atom sets that are one model: the same atoms moved by a permitted origin shift (with
// a shift along the free directions) and possibly taken in the other hand (the
// enantiomorph, an inversion through a centre that maps the group onto itself).
#pragma once

#include <optional>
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

// The first centre c of the inversion x -> c - x that maps an acentric group onto itself
// (korx::hand_centres), so that c - x is the other hand of a model at x: (0, 0, 0) in
// most groups, (1/4, 1/4, 0) in F d d 2. None in a centrosymmetric group, where the
// inversion is an operator already, and none where the other hand belongs to the
// enantiomorphic group (P 3(1) and P 3(2)). The other centres differ from it by an
// origin shift, which the comparison tries anyway.
std::optional<korx::Vec3> enantiomorph_centre(const korx::Crystal& crys);

// True when every atom of set `later` lies within dmax of a symmetry image (lattice
// included) of a distinct atom of the same atomic number in set `earlier`, after one
// of the origin shifts with the shift along the free directions, the later set taken
// as it is or, when the group has a centre for it, in the other hand.
bool same_model(const korx::Crystal& crys, const Origins& origins, const std::optional<korx::Vec3>& hand_centre,
                std::span<const double> earlier, std::span<const double> later, double dmax);

// Drops every set that is the same model as a better one; returns the number dropped.
int drop_equivalent_sets(const korx::Crystal& crys, const Origins& origins, RankedList& sets, double dmax);

// Drops them from the atom-set list before it is written and says so on LIS1.
void drop_equivalent_sets(korx::Context& ctx, Blorm& b);

}  // namespace blorm
