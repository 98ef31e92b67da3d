// Patterson minimum functions: the smallest map value over the cross vectors of a
// position against groups of others (sminf), and its search over the permitted
// origins, polar shifts and the enantiomorph (ocminf) with the local-maximum list.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "blorm/vector_utils.hpp"
#include "korx/numerics.hpp"

namespace korx {
struct Crystal;
}

namespace blorm {

using korx::Vec3;

// Larger than any value the read-out returns: the start of every minimum and the
// mark of a vector without information.
inline constexpr double MINF_START = 30254.0;
// Space-group equivalents of one position (operators with translations, the
// inversion in centrosymmetric groups, no lattice vectors).
inline constexpr int MAX_EQUIVALENTS = 48;
// Placements that the list mode of ocminf returns at most.
inline constexpr int MAX_PLACEMENTS = 20;

// What the minimum functions read of the Patterson map store: the value at a vector
// (fractions, any value) on the scaled map.
class PattersonReadout {
public:
    virtual ~PattersonReadout() = default;
    virtual double grdout(const Vec3& v) const = 0;
};

// The space-group operators as the minimum functions apply them, built once: the
// rotations as reals, the translations, and each operator's inverse image in a
// centrosymmetric group, in the order of the image enumerator (image, then inverse).
struct EquivalentOperators {
    int count = 0;
    std::array<std::array<double, 9>, MAX_EQUIVALENTS> rot{};
    std::array<Vec3, MAX_EQUIVALENTS> tra{};

    static EquivalentOperators from(const korx::Crystal& crys);
    Vec3 image(int k, const Vec3& x) const {
        const auto& r = rot[k];
        return {r[0] * x[0] + r[3] * x[1] + r[6] * x[2] + tra[k][0],
                r[1] * x[0] + r[4] * x[1] + r[7] * x[2] + tra[k][1],
                r[2] * x[0] + r[5] * x[1] + r[8] * x[2] + tra[k][2]};
    }
};

// One placement found by ocminf: the shifted first position, its value and the
// enantiomorph sign (+1 as given, -1 inverted).
struct Placement {
    Vec3 x{};
    double value = 0.0;
    int sign = 1;
};

// What ocminf returns: the best value and, by mode, the best placement or a ranked
// list of separate placements.
struct OcminfResult {
    double best = 0.0;
    std::vector<Placement> placements;
};

enum class OcminfMode { value_only, best_placement, placement_list };

// Everything the minimum functions need, built once per run.
class MinimumFunctions {
public:
    // ngrid: the Patterson grid NX, NY, NZ; ipola, icent from the crystal block.
    MinimumFunctions(const korx::Crystal& crys, const PattersonReadout& map, Origins origins,
                     std::array<int, 3> ngrid, double zero_level);

    // Smallest map value over the vectors x - y for every position y of every group
    // other than nskip (1-based; 0 skips none). groups holds ngrp groups of neq
    // positions; with neq 1 each position is expanded to its equivalents first.
    double sminf(const Vec3& x, std::span<const Vec3> groups, int neq, int nskip) const;
    // The vectors x - y(k); with one y, x - y' for every equivalent y' of y.
    int vecxxs(const Vec3& x, std::span<const Vec3> ys, std::span<Vec3> vecs) const;
    // The equivalents of y into out (at most MAX_EQUIVALENTS); returns their count.
    int equivalents(const Vec3& y, std::span<Vec3> out) const;

    // The best minimum-function value of x against the groups over the origins, the
    // polar shifts and (kenant, acentric groups) both enantiomorphs; plim the limit
    // of a placement; nout the placements wanted in list mode (cut to 20).
    OcminfResult ocminf(const Vec3& x, std::span<const Vec3> groups, int neq, int nskip, bool kenant,
                        double plim, OcminfMode mode, int nout = 1) const;

    // The polar shifts walked for each origin, in walking order (x fastest).
    const std::vector<Vec3>& polar_shifts() const { return shifts_; }
    // Minimum-function read-outs made so far (for the benchmark's cost counts).
    long readouts() const { return readouts_; }
    int icent() const { return icent_; }
    const EquivalentOperators& operators() const { return ops_; }
    const Origins& origins() const { return origins_; }

private:
    const PattersonReadout* map_;
    EquivalentOperators ops_;
    Origins origins_;
    std::vector<Vec3> shifts_;
    int icent_ = 1;
    double zero_ = 25.0;
    mutable long readouts_ = 0;
};

// The polar scan of one process: the shifts of one origin's scan by the polar code
// (0 none: one point; 1..7 the free axes x 1, y 2, z 4 on the map grid; 8 along
// [111], NX + 1 points).
std::vector<Vec3> polar_scan(int ipola, std::array<int, 3> ngrid);

// Local maxima along one periodic scan (the points of one origin in walking order):
// feed every point; at most one peak is reported per point.
class ScanPeaks {
public:
    ScanPeaks(int npoints, double plim1) : npoints_(npoints), plim1_(plim1) {}
    // The point's position and value; true with the peak in peak when one is found.
    bool next(const Vec3& x, double f, Placement& peak);

private:
    int npoints_;
    double plim1_;
    int seen_ = 0;
    Vec3 first_x_{};
    double first_ = 0.0;   // value of the first point
    double second_ = 0.0;  // value of the second point
    Vec3 prev_x_{};
    double prev_ = 0.0;
    double before_prev_ = MINF_START;
    bool prev_reported_ = false;
};

}  // namespace blorm
