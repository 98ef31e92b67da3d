/*
 * Scores a trial position against groups of placed positions by the smallest Patterson value over
 * their cross vectors, and searches the permitted shifts of that position for the best score. The
 * constructor prepares symmetry operators, origins and polar shifts once. ocminf then walks
 * enantiomorph sign, origin and polar shift and calls sminf at each shifted position. In list mode
 * it also feeds the values to one ScanPeaks per origin, whose peaks go into a ranked list.
 */
#include "blorm/minimum_functions.hpp"

#include <algorithm>
#include <cmath>

#include "korx/crystal.hpp"

namespace blorm {

// In a centric group each operator is directly followed by its negated rotation and translation,
// so operator s sits at index 2(s-1) and its inverse one later. Filling stops silently at
// MAX_EQUIVALENTS to keep the fixed arrays in bounds; 24 centric operators just fill the 48
// places.
EquivalentOperators EquivalentOperators::from(const korx::Crystal& crys) {
    EquivalentOperators ops;
    const bool centric = crys.a.icent() == 2;
    for (int s = 1; s <= crys.a.nsymm(); ++s) {
        std::array<double, 9> r{};
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) r[korx::mat_index(i, j)] = crys.a.rot(i, j, s);
        }
        const Vec3 t = crys.a.translation(s);
        for (int sign : {1, -1}) {
            if (sign < 0 && !centric) break;
            if (ops.count == MAX_EQUIVALENTS) return ops;
            for (int e = 0; e < 9; ++e) ops.rot[ops.count][e] = sign * r[e];
            ops.tra[ops.count] = {sign * t[0], sign * t[1], sign * t[2]};
            ++ops.count;
        }
    }
    return ops;
}

std::vector<Vec3> polar_scan(int ipola, std::array<int, 3> ngrid) {
    if (ipola == 0) return {Vec3{0.0, 0.0, 0.0}};
    const Vec3 step{1.0 / ngrid[0], 1.0 / ngrid[1], 1.0 / ngrid[2]};
    std::vector<Vec3> shifts;
    if (ipola == 8) {
        // Both ends are included, so k / NX runs from 0 to 1 and the last shift is the first one
        // moved by a whole cell diagonal.
        for (int k = 0; k <= ngrid[0]; ++k) shifts.push_back({k * step[0], k * step[0], k * step[0]});
        return shifts;
    }
    // The code is a sum of x 1, y 2 and z 4, and a fixed axis gets one step at 0. Code 5 on a 40,
    // 30, 20 grid gives 40 * 1 * 20 = 800 shifts.
    const int nx = (ipola % 2 == 1) ? ngrid[0] : 1;
    const int ny = (ipola == 2 || ipola == 3 || ipola == 6 || ipola == 7) ? ngrid[1] : 1;
    const int nz = (ipola >= 4 && ipola <= 7) ? ngrid[2] : 1;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) shifts.push_back({i * step[0], j * step[1], k * step[2]});
        }
    }
    return shifts;
}

// A point can be judged only once its successor is known, so a peak inside the scan is returned
// one call late, with the stored position and not the x passed in.
bool ScanPeaks::next(const Vec3& x, double f, Placement& peak) {
    ++seen_;
    if (npoints_ == 1) {
        if (f > plim1_) {
            peak = {x, f, 1};
            return true;
        }
        return false;
    }
    if (seen_ == 1) {
        first_x_ = x;
        first_ = f;
        prev_x_ = x;
        prev_ = f;
        // This start value keeps the first point from passing as a peak at the second call; its
        // left neighbour is the last point, so it is judged at the end.
        before_prev_ = MINF_START;
        prev_reported_ = false;
        return false;
    }
    if (seen_ == 2) second_ = f;
    bool found = false;
    // Strict on the left and not on the right, so a plateau counts once, at its first point: in
    // 26, 30, 30, 27 only the first 30 is reported.
    if (prev_ > plim1_ && prev_ > before_prev_ && prev_ >= f) {
        peak = {prev_x_, prev_, 1};
        found = true;
    }
    if (seen_ == npoints_ && !found) {
        // The scan is periodic: the last point and the first are neighbours.
        if (f > plim1_ && f > prev_ && f >= first_) {
            peak = {x, f, 1};
            found = true;
        } else if (first_ > plim1_ && first_ > f && first_ >= second_) {
            peak = {first_x_, first_, 1};
            found = true;
        }
    }
    prev_reported_ = found;
    before_prev_ = prev_;
    prev_ = f;
    prev_x_ = x;
    return found;
}

MinimumFunctions::MinimumFunctions(const korx::Crystal& crys, const PattersonReadout& map, Origins origins,
                                   std::array<int, 3> ngrid, double zero_level)
    : map_(&map),
      ops_(EquivalentOperators::from(crys)),
      origins_(std::move(origins)),
      shifts_(polar_scan(crys.a(korx::crysa::IPOLA), ngrid)),
      icent_(crys.a.icent()),
      zero_(zero_level) {
    // ocminf loops over the origins, so an empty list would leave x untested; the zero origin
    // tests it as given.
    if (origins_.vectors.empty()) origins_.vectors.push_back({0.0, 0.0, 0.0});
}

int MinimumFunctions::equivalents(const Vec3& y, std::span<Vec3> out) const {
    const int n = std::min<int>(ops_.count, static_cast<int>(out.size()));
    for (int k = 0; k < n; ++k) out[k] = ops_.image(k, y);
    return n;
}

// With one y, vecs first receives the equivalents and is then overwritten in place by the
// differences. The count returned is cut to the size of vecs.
int MinimumFunctions::vecxxs(const Vec3& x, std::span<const Vec3> ys, std::span<Vec3> vecs) const {
    if (ys.size() == 1) {
        const int n = equivalents(ys[0], vecs);
        for (int k = 0; k < n; ++k) vecs[k] = {x[0] - vecs[k][0], x[1] - vecs[k][1], x[2] - vecs[k][2]};
        return n;
    }
    const int n = std::min(ys.size(), vecs.size());
    for (int k = 0; k < n; ++k) vecs[k] = {x[0] - ys[k][0], x[1] - ys[k][1], x[2] - ys[k][2]};
    return n;
}

// Returns MINF_START when no vector was read, as with no groups or the only group skipped.
// Positions beyond the last full group are ignored: 7 positions with neq 3 make 2 groups.
double MinimumFunctions::sminf(const Vec3& x, std::span<const Vec3> groups, int neq, int nskip) const {
    double fmin = MINF_START;
    if (neq < 1) return fmin;
    const int ngrp = static_cast<int>(groups.size()) / neq;
    for (int g = 1; g <= ngrp; ++g) {
        if (g == nskip) continue;
        const Vec3* group = groups.data() + static_cast<std::size_t>(g - 1) * neq;
        if (neq == 1) {
            for (int k = 0; k < ops_.count; ++k) {
                const Vec3 y = ops_.image(k, group[0]);
                fmin = std::min(fmin, map_->grdout({x[0] - y[0], x[1] - y[1], x[2] - y[2]}));
            }
            readouts_ += ops_.count;
        } else {
            for (int k = 0; k < neq; ++k) {
                const Vec3& y = group[k];
                fmin = std::min(fmin, map_->grdout({x[0] - y[0], x[1] - y[1], x[2] - y[2]}));
            }
            readouts_ += neq;
        }
    }
    return fmin;
}

namespace {

// Adds a placement to a list ranked by falling value, at most nmax long: when full it
// enters only when not below the lowest, which it replaces; ties rank after earlier ones.
void add_ranked(std::vector<Placement>& list, const Placement& p, int nmax) {
    if (static_cast<int>(list.size()) == nmax) {
        if (p.value < list.back().value) return;
        list.pop_back();
    }
    auto at = std::upper_bound(list.begin(), list.end(), p.value,
                               [](double v, const Placement& q) { return v > q.value; });
    list.insert(at, p);
}

}  // namespace

OcminfResult MinimumFunctions::ocminf(const Vec3& x, std::span<const Vec3> groups, int neq, int nskip,
                                      bool kenant, double plim, OcminfMode mode, int nout) const {
    OcminfResult out;
    const double plim1 = plim - 0.1;
    // At least 1, because add_ranked looks at the last entry of a list that has reached nmax.
    const int nmax = std::clamp(nout, 1, MAX_PLACEMENTS);
    const bool centric = icent_ == 2;
    // A vector doubled back by the inversion carries twice the single weight.
    auto single_weight = [&](double v) { return centric ? (v - zero_) / 2.0 + zero_ : v; };
    // A centric group already holds the inversion among its operators, so only acentric groups
    // need the inverted x.
    const int passes = (kenant && icent_ == 1) ? 2 : 1;
    const int npoints = static_cast<int>(shifts_.size());
    double fmax = 0.0;
    Placement best;
    bool have_best = false;
    if (mode == OcminfMode::placement_list) out.placements.reserve(nmax);
    for (int pass = 0; pass < passes; ++pass) {
        const int sign = pass == 0 ? 1 : -1;
        const Vec3 xl{sign * x[0], sign * x[1], sign * x[2]};
        for (const Vec3& origin : origins_.vectors) {
            // A new scan for each origin and sign, since ScanPeaks counts its points up to npoints
            // and closes the period there.
            ScanPeaks scan(npoints, plim1);
            for (const Vec3& s : shifts_) {
                const Vec3 xo{xl[0] - (origin[0] + s[0]), xl[1] - (origin[1] + s[1]), xl[2] - (origin[2] + s[2])};
                const double f = sminf(xo, groups, neq, nskip);
                if (f > fmax) {
                    fmax = f;
                    best = {xo, f, sign};
                    have_best = true;
                }
                if (mode == OcminfMode::placement_list) {
                    Placement peak;
                    if (scan.next(xo, f, peak)) {
                        peak.sign = sign;
                        // Converted only after the scan has compared neighbours. With zero level
                        // 25 a centric 45 becomes 10 + 25 = 35; the order of values is unchanged.
                        peak.value = single_weight(peak.value);
                        add_ranked(out.placements, peak, nmax);
                    }
                }
            }
        }
    }
    out.best = single_weight(fmax);
    if (mode == OcminfMode::best_placement && have_best && out.best > plim) {
        best.value = out.best;
        out.placements.push_back(best);
    }
    return out;
}

}  // namespace blorm
