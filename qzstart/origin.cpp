// Origin translation vectors: a grid point x is a permitted origin shift when every
// operator R (and -R in a centrosymmetric group) moves it by a lattice translation,
// R x - x = lattice vector + integers. Shifts that differ by a centring vector, or
// only along a polar axis, are the same origin and are listed once.
#include "qzstart/origin.hpp"

#include <cmath>

namespace qzstart {

namespace {

constexpr double TOL = 0.0001;

// Axes searched (1) or kept at 0 (0), per polar code 0-8.
constexpr std::array<std::array<int, 3>, 9> LL = {{
    {1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 0}}};

constexpr int IPOLA_NO_FIXED_ORIGIN = 7;

// Within TOL of an integer; the nearest integer is taken, so -0.99999994 counts.
bool near_integer(double v) { return std::abs(v - std::nearbyint(v)) <= TOL; }

bool near_integers(const OriginVector& v) { return near_integer(v[0]) && near_integer(v[1]) && near_integer(v[2]); }

std::vector<OriginVector> lattice(const SpaceBlock& s) {
    std::vector<OriginVector> c;
    for (int l = 1; l <= s(SP_NLATT); ++l) c.push_back({s.cenv(1, l), s.cenv(2, l), s.cenv(3, l)});
    return c;
}

// sign * R x - x is a lattice translation.
bool moves_by_lattice(const SpaceBlock& s, int k, int sign, const OriginVector& x, const std::vector<OriginVector>& c) {
    OriginVector d{};
    for (int i = 0; i < 3; ++i) {
        double rx = 0.0;
        for (int j = 0; j < 3; ++j) rx += s.rot(k, i + 1, j + 1) * x[static_cast<std::size_t>(j)];
        d[static_cast<std::size_t>(i)] = sign * rx - x[static_cast<std::size_t>(i)];
    }
    for (const OriginVector& v : c) {
        if (near_integers({d[0] + v[0], d[1] + v[1], d[2] + v[2]})) return true;
    }
    return false;
}

bool permitted(const SpaceBlock& s, const OriginVector& x, const std::vector<OriginVector>& c) {
    const bool centric = s(SP_ICENT) == 1;
    for (int k = 1; k <= s(SP_NSYMM); ++k) {
        if (!moves_by_lattice(s, k, 1, x, c)) return false;
        if (centric && !moves_by_lattice(s, k, -1, x, c)) return false;
    }
    return true;
}

double reduce(double v) {
    double r = std::fmod(v, 1.0);
    if (r < 0.0) r += 1.0;
    return r;
}

bool same(const OriginVector& a, const OriginVector& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > TOL) return false;
    }
    return true;
}

// Drops every later duplicate of a kept vector.
void drop_duplicates(const std::vector<OriginVector>& v, std::vector<bool>& dropped) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (dropped[i]) continue;
        for (std::size_t j = i + 1; j < v.size(); ++j) {
            if (!dropped[j] && same(v[i], v[j])) dropped[j] = true;
        }
    }
}

// Drops every other vector that a centring vector (other than the first) makes equal
// to a kept one.
void drop_centred(const std::vector<OriginVector>& v, const std::vector<OriginVector>& c, std::vector<bool>& dropped) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (dropped[i]) continue;
        for (std::size_t l = 1; l < c.size(); ++l) {
            const OriginVector shifted{reduce(v[i][0] + c[l][0]), reduce(v[i][1] + c[l][1]), reduce(v[i][2] + c[l][2])};
            for (std::size_t j = 0; j < v.size(); ++j) {
                if (j != i && !dropped[j] && same(shifted, v[j])) dropped[j] = true;
            }
        }
    }
}

}  // namespace

std::vector<OriginVector> origin(const SpaceBlock& space) {
    std::vector<OriginVector> vectors{{0.0, 0.0, 0.0}};
    const int ipola = space(SP_IPOLA);
    if (ipola == IPOLA_NO_FIXED_ORIGIN) return vectors;
    const auto& lv = LL[static_cast<std::size_t>(ipola >= 0 && ipola <= 8 ? ipola : 0)];
    const int isyst = space(SP_ISYST);
    const int mstep = isyst >= SYST_TRIGONAL_RHO && isyst <= SYST_HEXAGONAL ? 5 : 3;
    const double step = 1.0 / (mstep + 1);
    const std::vector<OriginVector> c = lattice(space);
    for (int ix = 0; ix <= mstep * lv[0]; ++ix) {
        for (int iy = 0; iy <= mstep * lv[1]; ++iy) {
            for (int iz = 0; iz <= mstep * lv[2]; ++iz) {
                if (ix == 0 && iy == 0 && iz == 0) continue;
                const OriginVector x{ix * step, iy * step, iz * step};
                if (permitted(space, x, c)) vectors.push_back({reduce(x[0]), reduce(x[1]), reduce(x[2])});
            }
        }
    }
    std::vector<bool> dropped(vectors.size(), false);
    drop_duplicates(vectors, dropped);
    if (c.size() > 1) {
        drop_centred(vectors, c, dropped);
        if (lv[0] == 0 || lv[1] == 0 || lv[2] == 0) {
            std::vector<OriginVector> projected = c;
            for (OriginVector& v : projected) {
                for (std::size_t i = 0; i < 3; ++i) {
                    if (lv[i] == 0) v[i] = 0.0;
                }
            }
            drop_centred(vectors, projected, dropped);
        }
    }
    std::vector<OriginVector> kept;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        if (!dropped[i]) kept.push_back(vectors[i]);
    }
    return kept;
}

}  // namespace qzstart
