// Symmetry of positions: coincidence modulo whole-cell translations measured with the
// metric tensor, reduced difference vectors, images under one operator or lattice
// vector, and the special position a point is drawn to by its own images.
#pragma once

#include <vector>

#include "korx/numerics.hpp"

namespace korx {

class Context;
struct Crystal;

// DSQ of distsq when a reduced component lies outside the distance limit.
inline constexpr double DISTSQ_FAR = 9999.9;
// Most images that lockin gathers before it calls the symmetry data faulty.
inline constexpr int LOCKIN_MAX_POSITIONS = 48;

// 1 when x2 coincides with x1 modulo whole-cell translations within dlim Angstrom.
int iselfd(const Crystal& crys, const Vec3& x1, const Vec3& x2, double dlim);
// As iselfd; when 1, x2 is moved by the whole-cell translation nearest to x1.
int iselfx(const Crystal& crys, const Vec3& x1, Vec3& x2, double dlim);

// d = x2 - x1 reduced to the nearest whole-cell image; dsq = d'Gd, or DISTSQ_FAR when
// a component of d lies beyond dlim times a*, b* or c*.
struct Difference {
    Vec3 d{};
    double dsq = DISTSQ_FAR;
};
Difference distsq(const Crystal& crys, const Vec3& x1, const Vec3& x2, double dlim);

// y = R_j x + T_j (operator j of the crystal block; j = 1 copies x).
Vec3 symop1(const Crystal& crys, int j, const Vec3& x);
// y = CENVEC(l) + x for mode 1, else CENVEC(l) - x.
Vec3 symop2(const Crystal& crys, int mode, int l, const Vec3& x);

// Points per cell edge of the grid on which the centres of the other hand are sought.
inline constexpr int HAND_CENTRE_GRID = 24;

// The centres c of the inversions x -> c - x that map an acentric group onto itself
// (c - R c - 2 t a lattice vector for every operator R, t), so that c - x is the other
// hand of a structure at x and gives the same intensities: every such point of the grid
// in the cell, in grid order. (0, 0, 0) is one in most groups; in F d d 2 the first is
// (1/4, 1/4, 0), in I 41 (0, 1/2, 0). None in a centrosymmetric group, where the
// inversion is an operator already, and none where the other hand lies in the
// enantiomorphic group (P 41, P 31, P 65).
std::vector<Vec3> hand_centres(const Crystal& crys);

// The images of x within dlim of x (x included), their mean xc, the distance from x
// to xc in Angstrom and their number.
struct SpecialPosition {
    Vec3 xc{};
    double dist = 0.0;
    int npos = 1;
};
SpecialPosition lockin(Context& ctx, const Crystal& crys, const Vec3& x, double dlim);

}  // namespace korx
