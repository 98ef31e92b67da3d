/*
 * Compares fractional positions modulo whole cells, applies symmetry operators, and derives
 * special positions and the centres of the other hand. A difference is reduced axis by axis to the
 * nearest whole cell, a cheap box test then discards distant points, and the metric tensor gives
 * the squared length of the rest. lockin builds on this by gathering nearby images until none is
 * new and averaging them. hand_centres needs no distances: it tests operators and lattice vectors
 * on a fixed grid.
 */
#include "korx/symmetry.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/runctl.hpp"

namespace korx {

namespace {

// Per-axis limits dlim x (a*, b*, c*) of a distance limit in Angstrom.
Vec3 axis_limits(const Crystal& crys, double dlim) {
    // A fractional component is at most the vector's length times the reciprocal axis, so this box
    // rejects no point that lies within dlim. With a* = 0.1 and dlim = 0.5 the limit is 0.05.
    return {dlim * crys.a.rcell(1), dlim * crys.a.rcell(2), dlim * crys.a.rcell(3)};
}

// A difference reduced to the nearest whole-cell image: n rounded half away from zero.
struct Reduced {
    Vec3 d{};
    Vec3 n{};
};

Reduced reduce(const Vec3& diff) {
    Reduced r;
    for (int i = 0; i < 3; ++i) {
        r.n[i] = std::round(diff[i]);
        r.d[i] = diff[i] - r.n[i];
    }
    return r;
}

bool within_axes(const Vec3& d, const Vec3& limits) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(d[i]) > limits[i]) return false;
    }
    return true;
}

double metric_length_sq(const Crystal& crys, const Vec3& d) {
    return vmatv1(d, crys.a.matrix(crysa::RRMAT), d);
}

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// Coincidence of x2 with x1 (difference x1 - x2); the rounded shifts when it holds.
bool coincide(const Crystal& crys, const Vec3& x1, const Vec3& x2, double dlim, Vec3& shift) {
    const Reduced r = reduce(minus(x1, x2));
    if (!within_axes(r.d, axis_limits(crys, dlim))) return false;
    // Written before the metric test, so the shift has a meaning only when the result is true.
    shift = r.n;
    return metric_length_sq(crys, r.d) <= dlim * dlim;
}

// Compares fractional coordinates without reducing them, which suffices because lockin passes only
// points already moved next to x.
bool same_position(const Vec3& a, const Vec3& b) {
    constexpr double tolerance = 1.0e-4;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

}  // namespace

int iselfd(const Crystal& crys, const Vec3& x1, const Vec3& x2, double dlim) {
    Vec3 shift{};
    return coincide(crys, x1, x2, dlim, shift) ? 1 : 0;
}

int iselfx(const Crystal& crys, const Vec3& x1, Vec3& x2, double dlim) {
    Vec3 shift{};
    if (!coincide(crys, x1, x2, dlim, shift)) return 0;
    // With x1 = 0.02 and x2 = 0.98 on one axis the difference -0.96 rounds to -1, and x2 becomes
    // -0.02.
    x2 = plus(x2, shift);
    return 1;
}

Difference distsq(const Crystal& crys, const Vec3& x1, const Vec3& x2, double dlim) {
    Difference out;
    out.d = reduce(minus(x2, x1)).d;
    // The box reaches beyond the sphere of radius dlim, so dsq can exceed dlim squared and the
    // caller must still compare it.
    if (within_axes(out.d, axis_limits(crys, dlim))) out.dsq = metric_length_sq(crys, out.d);
    return out;
}

Vec3 symop1(const Crystal& crys, int j, const Vec3& x) {
    // The matrix of operator 1 is not read, so the block must list the identity first.
    if (j == 1) return x;
    Vec3 y = crys.a.translation(j);
    for (int i = 1; i <= 3; ++i) {
        for (int k = 1; k <= 3; ++k) y[i - 1] += crys.a.rot(i, k, j) * x[k - 1];
    }
    return y;
}

Vec3 symop2(const Crystal& crys, int mode, int l, const Vec3& x) {
    const Vec3 c = crys.a.lattice_vector(l);
    return mode == 1 ? plus(c, x) : minus(c, x);
}

SpecialPosition lockin(Context& ctx, const Crystal& crys, const Vec3& x, double dlim) {
    std::vector<Vec3> list{x};
    const int ncent = crys.a.icent() == 2 ? 2 : 1;
    auto add_if_new = [&](Vec3 image) {
        if (iselfx(crys, x, image, dlim) == 0) return;
        for (const Vec3& p : list) {
            if (same_position(p, image)) return;
        }
        list.push_back(image);
        if (static_cast<int>(list.size()) > LOCKIN_MAX_POSITIONS) {
            kerror(ctx, "Program symm. error?", 150, "LOCKIN");
        }
    };
    for (;;) {
        const std::size_t before = list.size();
        for (std::size_t p = 0; p < before; ++p) {
            // A copy, because add_if_new may grow the list and move its elements while this
            // position is still in use.
            const Vec3 pos = list[p];
            for (int l = 1; l <= crys.a.nlatt(); ++l) {
                for (int j = 1; j <= crys.a.nsymm(); ++j) {
                    const Vec3 q = plus(symop1(crys, j, pos), crys.a.lattice_vector(l));
                    add_if_new(q);
                    if (ncent == 2) add_if_new({-q[0], -q[1], -q[2]});
                }
            }
        }
        // Images of images are tried until a pass adds nothing. A point 0.1 Angstrom from an
        // inversion centre gains its mirror image in the first pass and nothing in the second,
        // giving npos 2 and dist 0.1.
        if (list.size() == before) break;
    }
    SpecialPosition out;
    out.npos = static_cast<int>(list.size());
    for (const Vec3& p : list) out.xc = plus(out.xc, p);
    for (double& c : out.xc) c /= out.npos;
    if (out.npos > 1) out.dist = std::sqrt(metric_length_sq(crys, minus(x, out.xc)));
    return out;
}

}  // namespace korx

namespace korx {

std::vector<Vec3> hand_centres(const Crystal& crys) {
    const Crysa& a = crys.a;
    if (a.icent() == 2) return {};
    const int nsymm = a.nsymm();
    const int nlatt = std::max(1, a.nlatt());
    auto whole = [](const Vec3& d) {
        for (const double c : d) {
            if (std::abs(c - std::round(c)) > 1.0e-4) return false;
        }
        return true;
    };
    // c is a centre when, for every operator, c - (R c + t) - t lies on the lattice:
    // the inversion through c turns the operator into itself.
    auto centre = [&](const Vec3& c) {
        for (int k = 1; k <= nsymm; ++k) {
            const Vec3 t = a.translation(k);
            Vec3 d{};
            for (int i = 1; i <= 3; ++i) {
                double rc = 0.0;
                for (int j = 1; j <= 3; ++j) rc += a.rot(i, j, k) * c[j - 1];
                // Carrying (R, t) through x -> c - x gives R x + c - R c - t, which equals R x + t
                // when this difference is a lattice vector. For a 4(1) axis along z the z
                // component is -1/2 whatever c is, so a primitive lattice yields no centre.
                d[i - 1] = c[i - 1] - rc - 2.0 * t[i - 1];
            }
            bool on_lattice = false;
            for (int l = 1; l <= nlatt && !on_lattice; ++l) {
                const Vec3 lv = a.lattice_vector(l);
                on_lattice = whole({d[0] + lv[0], d[1] + lv[1], d[2] + lv[2]});
            }
            if (!on_lattice) return false;
        }
        return true;
    };
    std::vector<Vec3> out;
    for (int ix = 0; ix < HAND_CENTRE_GRID; ++ix) {
        for (int iy = 0; iy < HAND_CENTRE_GRID; ++iy) {
            for (int iz = 0; iz < HAND_CENTRE_GRID; ++iz) {
                // With 24 steps per edge, halves, thirds, quarters, sixths and eighths all fall on
                // grid points; ix = 6 gives 0.25.
                const Vec3 c{static_cast<double>(ix) / HAND_CENTRE_GRID, static_cast<double>(iy) / HAND_CENTRE_GRID,
                             static_cast<double>(iz) / HAND_CENTRE_GRID};
                if (centre(c)) out.push_back(c);
            }
        }
    }
    return out;
}

}  // namespace korx
