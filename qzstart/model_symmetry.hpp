// Symmetry of the search model (a rotation axis of order 2-6 or a mirror plane, brought
// along x) and the writer of the model file ATMOD.
//
// ATMOD as written here (80-column text records, Cartesian Angstrom about the centroid):
//   "ATMOD " ccode(A6) " CART " " date" I7 " RUN" I4 " MOD" I3 " SYMX" I2
//   "REMARK " text(65)                      (optional)
//   "ATOM  " name(A6) 2X x y z (3F9.5)      (one per atom)
//   "END"
// Readers take the last number of a header whose last word is SYMX as the symmetry order.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/numerics.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// A direction of the symmetry search: an atom vector or a candidate axis.
struct Direction {
    korx::Vec3 v{};       // the vector
    double iz = 0;        // atomic number of the atom (atom vectors only)
    double length = 0;
    korx::Vec3 u{};       // unit vector
    double tol = 0;       // relative tolerance: max(0.03 length, 0.2) / length
};

inline constexpr int MAX_ATOM_VECTORS = 37;
inline constexpr int MAX_AXES = 30;
inline constexpr int MAX_AXES_BEFORE_PAIR = 27;   // a pair adds up to three axes
inline constexpr double SHORTEST_AXIS = 0.8;      // shorter candidate axes are dropped
inline constexpr double SYMMETRY_MATCH_SQ = 0.2;  // A**2: an atom on an image of another
inline constexpr double IZ_MATCH = 1.0;           // atomic numbers that may map onto each other
inline constexpr double IZ_PAIR = 1.5;            // atoms whose sum and difference are axes
inline constexpr int HIGHEST_ORDER = 6;

// Completes a record from its vector (length, unit vector, tolerance).
void vecin(Direction& d);
// Whether two records are parallel (+1), antiparallel (-1) or neither (0).
int vecdir(const Direction& a, const Direction& b);
// Drops the last atom vector when it is parallel or antiparallel to an earlier one.
void vecat(std::vector<Direction>& list);
// Candidate axes: drops a short last record, or merges it into the first earlier
// record parallel (added) or antiparallel (subtracted) to it.
void veceq(korx::Context& ctx, std::vector<Direction>& list);
// Renews a record after a vector was added to it (old length and tolerance kept in d).
void vecup(korx::Context& ctx, Direction& d);

// Rotation that brings the direction v onto +x, applied to the positions.
std::vector<korx::Vec3> rot2x(const korx::Vec3& v, std::span<const korx::Vec3> x);
// Rotation by angle degrees about x.
std::vector<korx::Vec3> rotax(double angle, std::span<const korx::Vec3> x);

// Searches the model (Cartesian, centred) for symmetry; rotates it so that the axis
// or mirror normal found lies along x. Returns ISM: 0 none, 2 mirror or 2-fold axis,
// 3-6 the highest rotation order whose divisors all fit too (mirror with 3-fold counts
// 6). Candidate axes are the atom directions, sums, differences and cross products of
// them, and for an axis of order 3 or more also the model's principal axes. The result
// line goes on both listings, the order found on LIS1.
int atsym1(korx::Context& ctx, std::vector<korx::Atom>& atoms);

// The ATMOD header line of the compound's model.
std::string atmod_header(const korx::Context& ctx, int mod, int symx);
// Writes ATMOD on the open slot from its start (header, REMARK with MESSAGE when not
// blank, atoms, END) and shows the header on LIS1.
void atomwo(korx::Context& ctx, int iunit, std::span<const korx::Atom> atoms, int mod, int symx);

}  // namespace qzstart
