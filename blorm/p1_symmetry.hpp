// Symmetry search of P1 solutions: a set found as if the structure were in P1 is
// shifted so that the one symmetry element the true group adds sits where the group
// has it, and reduced to its symmetry-independent atoms.
#pragma once

#include <span>
#include <vector>

#include "blorm/state.hpp"

namespace blorm {

// Pairing of atoms under the element (Angstrom, modulo lattice translations) and the
// tolerances along directions the element leaves unchanged.
inline constexpr double P1_PAIR_MATCH = 0.35;
inline constexpr double P1_UNCHANGED_MATCH = 0.02;
inline constexpr double P1_UNCHANGED_AXIS = 0.001;

// An independent atom: x, y, z and its occupancy factor (0.5 when the element maps it
// onto itself).
struct IndependentAtom {
    korx::Vec3 x{};
    double occ = 1.0;
};

// Signature of a set of positions: the sum of the numbers, those above 10 counted
// 1000 times.
int nqset(std::span<const double> set, int n);
// The symmetry-independent atoms of the P1 atoms.
std::vector<IndependentAtom> sysrch(const korx::Crystal& crys, std::span<const korx::Vec3> atoms);
// The P1 branch of image seeking: every accepted set becomes an image record.
long p1_images(const korx::Crystal& crys, const std::vector<Rec5>& p, RankedList& piset, RankedList& images);

}  // namespace blorm
