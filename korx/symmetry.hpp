// Symmetry of positions: coincidence modulo whole-cell translations measured with the
// metric tensor, reduced difference vectors, images under one operator or lattice
// vector, and the special position a point is drawn to by its own images.
#pragma once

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

// The images of x within dlim of x (x included), their mean xc, the distance from x
// to xc in Angstrom and their number.
struct SpecialPosition {
    Vec3 xc{};
    double dist = 0.0;
    int npos = 1;
};
SpecialPosition lockin(Context& ctx, const Crystal& crys, const Vec3& x, double dlim);

}  // namespace korx
