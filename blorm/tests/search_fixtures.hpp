// Fixtures of the multi-atom search tests: a Patterson read-out from a function, and
// the minimum functions over it for a crystal of the BLORM test fixtures.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "blorm/minimum_functions.hpp"
#include "blorm/tests/fixtures.hpp"

namespace blorm::testing {

// The value of a function at each vector, counting the read-outs.
class FunctionReadout : public PattersonReadout {
public:
    explicit FunctionReadout(std::function<double(const korx::Vec3&)> f) : f_(std::move(f)) {}
    double grdout(const korx::Vec3& v) const override {
        ++calls;
        return f_(v);
    }
    mutable long calls = 0;

private:
    std::function<double(const korx::Vec3&)> f_;
};

// The peak profile of a Gaussian vector peak of width sigma (Angstrom), as BLORM's
// profile table holds it: values at steps of 0.01 A**2, the extent where it falls to 0.1.
inline Profix gaussian_profile(double sigma) {
    Profix p{};
    p[3] = 0.01;
    p[4] = 1.0;
    int last = 0;
    for (int k = 1; k <= 49; ++k) {
        p[4 + k] = std::exp(-0.01 * k / (2.0 * sigma * sigma));
        if (p[4 + k] > 0.1) last = k;
    }
    p[2] = std::min(0.01 * last, 0.48);
    p[1] = std::sqrt(p[2]);
    return p;
}

// The scaled Patterson map of known atoms without its origin peak: 25 plus unit Z1 Z2
// per Gaussian vector peak of width sigma, over the vectors between distinct atoms of
// the cell (all images and lattice copies).
inline std::function<double(const korx::Vec3&)> scaled_patterson(const korx::Crystal& crys,
                                                                 const std::vector<korx::Vec3>& asu,
                                                                 const std::vector<double>& z, double unit,
                                                                 double sigma = 0.35) {
    const AnalyticPatterson p = patterson_of(crys, asu, z);
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    return [p, g, unit, sigma](const korx::Vec3& v) {
        double sum = 0.0;
        for (std::size_t i = 0; i < p.cell_atoms.size(); ++i) {
            for (std::size_t j = 0; j < p.cell_atoms.size(); ++j) {
                if (i == j) continue;
                korx::Vec3 d{};
                for (int a = 0; a < 3; ++a) {
                    const double c = v[a] - (p.cell_atoms[j][a] - p.cell_atoms[i][a]);
                    d[a] = c - std::round(c);
                }
                sum += p.z[i] * p.z[j] * std::exp(-korx::vmatv1(d, g, d) / (2.0 * sigma * sigma));
            }
        }
        return 25.0 + unit * sum;
    };
}

// The eight origins of a primitive group whose origins lie at the half-cell points;
// the four of a group free along y.
inline Origins half_cell_origins() {
    Origins o;
    o.vectors.clear();
    for (double z : {0.0, 0.5}) {
        for (double y : {0.0, 0.5}) {
            for (double x : {0.0, 0.5}) o.vectors.push_back({x, y, z});
        }
    }
    return o;
}
inline Origins polar_y_origins() {
    Origins o;
    o.vectors = {{0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}, {0.0, 0.0, 0.5}, {0.5, 0.0, 0.5}};
    o.free_directions = 1;
    o.flags = {0.0, 1.0, 0.0};
    return o;
}

}  // namespace blorm::testing
