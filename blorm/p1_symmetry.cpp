/*
 * Turns atom sets found in P1 into image records for a group with one added symmetry element.
 * p1_images takes the ranked peak sets, drops repeats, looks up the coordinates and hands them to
 * sysrch. There each candidate pair of atoms gives an origin shift through shift_for, the other
 * atoms are paired under that shift, and build_output averages the best pairing into independent
 * atoms. The result becomes a record only when its occupancies account for the whole set.
 */
#include "blorm/p1_symmetry.hpp"

#include <algorithm>
#include <cmath>

#include "blorm/consistent_sets.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

using korx::Vec3;

// The element the true group adds: the inversion, or the diagonal and the translation
// of the second operator.
struct Element {
    Vec3 r{1.0, 1.0, 1.0};
    Vec3 t{};
    Vec3 apply(const Vec3& x) const { return {r[0] * x[0] + t[0], r[1] * x[1] + t[1], r[2] * x[2] + t[2]}; }
};

// With icent 2 the inversion is taken and t stays zero, whatever the second operator is; otherwise
// operator 2 must exist, since its diagonal and translation are read.
Element element_of(const korx::Crystal& crys) {
    Element e;
    if (crys.a.icent() == 2) {
        e.r = {-1.0, -1.0, -1.0};
        return e;
    }
    for (int k = 1; k <= 3; ++k) e.r[k - 1] = crys.a.rot(k, k, 2);
    e.t = crys.a.translation(2);
    return e;
}

// Indices i and j count from 0 in the atom list, l counts from 1. When i equals j the element maps
// the atom onto itself.
struct Pair {
    int i = 0;
    int j = 0;
    int l = 0;  // lattice vector
};

// Origin shift along the axes the element changes that brings d to zero; false when d
// does not vanish (modulo cells) along an axis it leaves unchanged.
bool shift_for(const Element& e, const Vec3& d, Vec3& s) {
    // Moving both atoms by s changes their difference d by (r - 1) * s, so s = d / (1 - r) cancels
    // it. With r = -1 and d = 0.3 the shift is 0.15.
    for (int k = 0; k < 3; ++k) {
        const double one_minus_r = 1.0 - e.r[k];
        if (std::abs(one_minus_r) > P1_UNCHANGED_AXIS) {
            s[k] = d[k] / one_minus_r;
        } else {
            // No shift can alter d where r is 1, so it must already be a whole number of cells
            // within the tolerance.
            if (std::abs(d[k] - std::round(d[k])) > P1_UNCHANGED_MATCH) return false;
            s[k] = 0.0;
        }
    }
    return true;
}

Vec3 diff(const Element& e, const Vec3& xi, const Vec3& xj, const Vec3& lat) {
    const Vec3 im = e.apply(xi);
    return {im[0] + lat[0] - xj[0], im[1] + lat[1] - xj[1], im[2] + lat[2] - xj[2]};
}

// Takes y by value because the mean shift is added to it. The pair list must not be empty, as its
// size is a divisor; sysrch seeds it with one pair.
std::vector<IndependentAtom> build_output(const korx::Crystal& crys, const Element& e, std::vector<Vec3> y,
                                          const std::vector<Pair>& pairs) {
    // Mean residual origin shift over the pairs.
    Vec3 mean{};
    for (const Pair& pr : pairs) {
        const Vec3 d = diff(e, y[pr.i], y[pr.j], crys.a.lattice_vector(pr.l));
        for (int k = 0; k < 3; ++k) {
            const double one_minus_r = 1.0 - e.r[k];
            if (std::abs(one_minus_r) > P1_UNCHANGED_AXIS) mean[k] += (d[k] - std::round(d[k])) / one_minus_r;
        }
    }
    for (int k = 0; k < 3; ++k) mean[k] /= static_cast<double>(pairs.size());
    for (Vec3& v : y) {
        for (int k = 0; k < 3; ++k) v[k] += mean[k];
    }
    std::vector<IndependentAtom> out;
    for (const Pair& pr : pairs) {
        const Vec3 lat = crys.a.lattice_vector(pr.l);
        Vec3 im = e.apply(y[pr.i]);
        for (int k = 0; k < 3; ++k) {
            im[k] += lat[k];
            // Moves the image to the cell nearest its partner before averaging. An image at 0.98
            // with a partner at 0.02 becomes -0.02, and the midpoint is 0.0 instead of 0.5.
            im[k] -= std::round(im[k] - y[pr.j][k]);
        }
        out.push_back({{(im[0] + y[pr.j][0]) / 2.0, (im[1] + y[pr.j][1]) / 2.0, (im[2] + y[pr.j][2]) / 2.0},
                       pr.i == pr.j ? 0.5 : 1.0});
    }
    return out;
}

}  // namespace

// The sum does not depend on the order of the numbers: 5 and 12 give 12005 either way. Different
// sets can share a value (1 and 4, 2 and 3), so p1_images compares the keys as well.
int nqset(std::span<const double> set, int n) {
    int sum = 0;
    for (int k = 0; k < n; ++k) {
        const int v = static_cast<int>(std::lround(set[k]));
        sum += v > 10 ? 1000 * v : v;
    }
    return sum;
}

std::vector<IndependentAtom> sysrch(const korx::Crystal& crys, std::span<const Vec3> atoms) {
    const int n = static_cast<int>(atoms.size());
    std::vector<IndependentAtom> best_out;
    if (crys.a.nsymm() == 1 && crys.a.icent() == 1) {
        for (const Vec3& x : atoms) best_out.push_back({x, 1.0});
        return best_out;
    }
    const Element e = element_of(crys);
    const int nlatt = std::max(1, crys.a.nlatt());
    int best = 0;
    // Atoms before i take no part in a trial, so at most n - i can be paired; once best reaches
    // that, no later start can improve on it.
    for (int i = 0; i < n && best < n - i; ++i) {
        for (int l = 1; l <= nlatt; ++l) {
            const Vec3 lat = crys.a.lattice_vector(l);
            for (int j = i; j < n; ++j) {
                Vec3 s{};
                if (!shift_for(e, diff(e, atoms[i], atoms[j], lat), s)) continue;
                std::vector<Vec3> y(atoms.begin(), atoms.end());
                for (int m = i; m < n; ++m) {
                    for (int k = 0; k < 3; ++k) y[m][k] += s[k];
                }
                std::vector<bool> paired(n, false);
                std::vector<Pair> pairs{{i, j, l}};
                paired[i] = paired[j] = true;
                int count = i == j ? 1 : 2;
                for (int m = i + 1; m < n; ++m) {
                    if (paired[m]) continue;
                    bool done = false;
                    for (int l2 = 1; l2 <= nlatt && !done; ++l2) {
                        const Vec3 lat2 = crys.a.lattice_vector(l2);
                        Vec3 im = e.apply(y[m]);
                        for (int k = 0; k < 3; ++k) im[k] += lat2[k];
                        // q may equal m, which accepts an atom lying on the element; it then
                        // counts once instead of twice.
                        for (int q = i; q < n && !done; ++q) {
                            if (paired[q] && q != m) continue;
                            if (korx::iselfd(crys, im, y[q], P1_PAIR_MATCH) != 1) continue;
                            paired[m] = paired[q] = true;
                            pairs.push_back({m, q, l2});
                            count += q == m ? 1 : 2;
                            done = true;
                        }
                    }
                }
                // Ties keep the earlier trial, because only a larger count replaces the result.
                if (count > best) {
                    best = count;
                    best_out = build_output(crys, e, y, pairs);
                }
            }
        }
    }
    return best_out;
}

long p1_images(const korx::Crystal& crys, const std::vector<Rec5>& p, RankedList& piset, RankedList& images) {
    const int order = crys.a.nsymm() * crys.a.icent();
    long accepted = 0;
    std::vector<int> signatures;
    std::vector<double> keys;
    for (int m = 1; m <= piset.size() && images.size() < im::MAX_RECORDS; ++m) {
        auto set = piset.ranked(m);
        const int n = static_cast<int>(set_positions(set).size());
        const double key = set[csw::KEY - 1];
        const int sig = nqset(set, n);
        bool duplicate = false;
        // A repeat has the signature of an earlier set whose key is at most 0.1 above its own.
        // Sets that fail the symmetry test below are remembered too, so their repeats skip sysrch.
        for (std::size_t k = 0; k < signatures.size(); ++k) {
            if (keys[k] <= key + 0.1 && signatures[k] == sig) duplicate = true;
        }
        signatures.push_back(sig);
        keys.push_back(key);
        if (duplicate) continue;
        std::vector<Vec3> atoms;
        for (int k = 0; k < n; ++k) {
            // Peak numbers are stored as doubles and count from 1; the 0.1 keeps a value just
            // under a whole number from being cut to the one below.
            const Rec5& r = p[static_cast<int>(set[k] + 0.1) - 1];
            atoms.push_back({r[0], r[1], r[2]});
        }
        const std::vector<IndependentAtom> out = sysrch(crys, atoms);
        double atms = 0.0;
        for (const IndependentAtom& a : out) atms += a.occ;
        // Atoms without a partner are absent from out, so the occupancies fall short. With order 2
        // and four atoms, two pairs give 2 * 2 = 4 and pass, while one pair and one atom on the
        // element give 1.5 * 2 = 3 and fail.
        if (std::lround(atms * order) != n || out.empty()) {
            set[csw::FLAG - 1] = 0.0;
            continue;
        }
        std::array<double, im::WORDS> rec{};
        for (std::size_t k = 0; k < out.size() && k < static_cast<std::size_t>(as::MAX_ATOMS); ++k) {
            for (int w = 0; w < 3; ++w) rec[4 * k + w] = out[k].x[w];
            rec[4 * k + 3] = out[k].occ;
        }
        rec[im::NAT - 1] = static_cast<double>(out.size());
        rec[im::OCCSUM - 1] = atms;
        rec[im::KEY - 1] = key;
        rec[im::SOURCE - 1] = m;
        images.add(rec);
        ++accepted;
    }
    return accepted;
}

}  // namespace blorm
