// Vector sets of a positioned model.
#include "selkan/vector_sets.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/messages.hpp"
#include "selkan/profile.hpp"

namespace selkan {

namespace {

// Builds the interatomic vectors of a positioned model, grouped into sets by symmetry operator,
// and weights them for comparison with a Patterson map. scadir prepares the operator differences D
// and their equivalence table, and veclco picks the atom pairs whose vectors fit the store. veccal
// then writes the vectors set by set, and ovltab raises W2 where vectors coincide, so it must run
// after veccal on the same store and operator sets. Atoms, sets and operators are numbered from 1
// while the arrays start at 0, hence the many "- 1" subscripts.
korx::Vec3 minus(const korx::Vec3& a, const korx::Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// R x (+ t), then the lattice vector, then the sign: one image of a position or vector.
korx::Vec3 image(const korx::Crystal& crys, int s, bool with_translation, int lattice, int sign, const korx::Vec3& x) {
    korx::Vec3 y{};
    for (int i = 1; i <= 3; ++i) {
        double sum = with_translation ? crys.a.tra(i, s) : 0.0;
        // The sign is applied last, to the rotated and translated sum as a whole, so with sign -1
        // the translation and the lattice vector are inverted too. Lattice 0 or 1 adds no centring
        // vector.
        for (int k = 1; k <= 3; ++k) sum += crys.a.rot(i, k, s) * x[k - 1];
        if (lattice > 1) sum += crys.a.cenvec(i, lattice);
        y[i - 1] = sign * sum;
    }
    return y;
}

// Nearest integer, halves away from zero.
double nint(double x) { return std::round(x); }

}  // namespace

// Position of pair (j, k) in the upper triangle stored row by row; needs 1 <= j < k <= nat. With
// nat = 4, pair (2,3) gives 1 * 6 / 2 + 0 = 3, just after (1,2), (1,3) and (1,4).
int pair_index(int j, int k, int nat) { return (j - 1) * (2 * nat - j) / 2 + (k - j - 1); }

// Works on orthogonal coordinates, without cell translations. d is the distance only when 1 is
// returned: a rejection on one component leaves it untouched, and the later one leaves the square
// in it.
int iselfc(const korx::Vec3& x1, const korx::Vec3& x2, double dmax, double& d) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(x2[i] - x1[i]) > dmax) return 0;
    }
    const korx::Vec3 diff = minus(x2, x1);
    d = diff[0] * diff[0] + diff[1] * diff[1] + diff[2] * diff[2];
    if (d > dmax * dmax) return 0;
    d = std::sqrt(d);
    return 1;
}

// Works on fractional coordinates, and d receives the squared distance, unlike in iselfc. It is
// set only once all three components pass the quick test.
bool within_cell_distance(const korx::Crystal& crys, const korx::Vec3& x1, const korx::Vec3& x2, double dmax,
                          double& d) {
    korx::Vec3 diff = minus(x2, x1);
    for (int i = 0; i < 3; ++i) {
        // Whole cells are taken off each component, so points near opposite cell faces count as
        // neighbours: 0.98 becomes -0.02. Centring vectors are not tried here; ovltab supplies
        // them through its images.
        diff[i] -= nint(diff[i]);
        if (std::abs(diff[i]) > dmax * crys.a.rcell(i + 1)) return false;
    }
    d = korx::vmatv1(diff, crys.a.matrix(korx::crysa::RRMAT), diff);
    return d <= dmax * dmax;
}

PairList classify_pairs(const std::vector<korx::Vec3>& xc, double vmax) {
    const int nat = static_cast<int>(xc.size());
    PairList pairs;
    pairs.allowed.assign(static_cast<std::size_t>(nat) * (nat - 1) / 2, 0);
    for (int j = 1; j < nat; ++j) {
        for (int k = j + 1; k <= nat; ++k) {
            const korx::Vec3 d = minus(xc[k - 1], xc[j - 1]);
            const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Both limits are inclusive. Pairs shorter than VMIN are refused as well, so the
            // allowed count can be below the number of pairs within vmax.
            if (dist >= VMIN && dist <= vmax) {
                pairs.allowed[pair_index(j, k, nat)] = 1;
                ++pairs.nallowed;
            }
        }
    }
    return pairs;
}

namespace {

// The distance record of each pair under the limit vmax: a pair closer than VMIN is
// recorded at 0.1 A (it ranks first), one beyond vmax at vmax.
std::vector<double> pair_records(const std::vector<korx::Vec3>& xc, double vmax) {
    const int nat = static_cast<int>(xc.size());
    std::vector<double> record;
    for (int j = 1; j < nat; ++j) {
        for (int k = j + 1; k <= nat; ++k) {
            const korx::Vec3 d = minus(xc[k - 1], xc[j - 1]);
            const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (dist < VMIN) {
                record.push_back(SHORT_PAIR_DISTANCE);
            } else {
                record.push_back(std::min(dist, vmax));
            }
        }
    }
    return record;
}

// The distance of the pair that ranks at position rank (0-based) by falling 1/d, the
// earlier pair first among equal keys.
double ranked_distance(const std::vector<double>& record, int rank) {
    std::vector<int> order(record.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps pair order among equal keys, which occur often because pair_records
    // gives one value to all short pairs and one to all pairs beyond vmax.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return 1.0 / record[a] > 1.0 / record[b]; });
    return record[order.at(rank)];
}

void bypass_message(korx::Context& ctx) {
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(                                                   ' Dimension of LALLOW in VECLCO is too small!'/"
                    "                 ' SELKAN is bypassed.')");
}

}  // namespace

// vmax is both input and result: it comes back lowered when the pairs exceed the budget, or as
// VMAX_BYPASS with an empty list when the model cannot be handled. nvset must be at least 1, as it
// divides the store size.
PairList veclco(korx::Context& ctx, const std::vector<korx::Vec3>& xc, int nvset, double& vmax) {
    const int nat = static_cast<int>(xc.size());
    // Every set but the first also holds the NAT self vectors: NVSET (allowed + NAT)
    // stays within the store when at most NVALLM pairs are allowed.
    const int nvallm = MAX_VECTORS / nvset - nat;
    // Zero is still workable, as the self vectors alone then fill the store: 48 sets and 75 atoms
    // give 3600 / 48 - 75 = 0, while 76 atoms give -1 and are bypassed.
    if (nvallm < 0) {
        bypass_message(ctx);
        vmax = VMAX_BYPASS;
        return {};
    }
    PairList pairs = classify_pairs(xc, vmax);
    while (pairs.nallowed > nvallm) {
        const int before = pairs.nallowed;
        // Rank nvallm counts from 0, so this is the first pair over the budget; going one step
        // below its distance excludes it and any pair of equal length. With 90 atoms and 8 sets
        // the budget is 360, and the 361st shortest pair sets the limit. The rank exists because
        // more than nvallm pairs were allowed.
        vmax = ranked_distance(pair_records(xc, vmax), nvallm) - VMAX_STEP;
        if (vmax < VMAX_REPORT_BELOW) {
            korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' TEMP: VMAX reset: NVALL=',I5,' new VMAX=',F6.2)",
                            {long{before}, vmax});
        }
        pairs = classify_pairs(xc, vmax);
    }
    return pairs;
}

// Equality is tested first, so an all-zero array, which is also its own opposite, gives 1 and not
// -1.
int iarreq(const int* a, const int* b, int n) {
    if (std::equal(a, a + n, b)) return 1;
    for (int i = 0; i < n; ++i) {
        if (a[i] != -b[i]) return 0;
    }
    return -1;
}

// A vector x_k - in (R x_j + t) changes by D times the shift when the whole model moves, with D =
// I - in R. The sets run through all operators with sign +1, then, for a centric crystal, through
// all with -1. For the identity with +1, D is zero and the vectors do not depend on the model's
// position.
OperatorSets scadir(const korx::Crystal& crys) {
    OperatorSets sets;
    const int nsymm = crys.a.nsymm();
    const int nsign = crys.a.icent() == 2 ? 2 : 1;
    for (int in_index = 0; in_index < nsign; ++in_index) {
        const int in = in_index == 0 ? 1 : -1;
        for (int s = 1; s <= nsymm; ++s) {
            korx::IMat3 d{};
            const korx::IMat3 r = crys.a.rotation(s);
            for (int i = 1; i <= 3; ++i) {
                for (int j = 1; j <= 3; ++j) {
                    d[korx::mat_index(i, j)] = (i == j ? 1 : 0) - in * r[korx::mat_index(i, j)];
                }
            }
            sets.d.push_back(d);
            sets.op.push_back(s);
            sets.sign.push_back(in);
        }
    }
    for (int s = 1; s <= nsymm; ++s) sets.rot.push_back(crys.a.rotation(s));
    sets.nvset = static_cast<int>(sets.d.size());
    // eqtrvs reads both rot and nvset, so they must be filled before this call.
    eqtrvs(sets);
    return sets;
}

// Table layout: for each set n with partners, the word n, then pairs (m, e s) meaning R_s D_n = e
// D_m with m <= n, then 0; a further 0 ends the table. In P 21/c, R_2 D_2 = -D_2 gives the entry
// 2, 2, -2, 0. Set 1 has no entry because geqtvs answers for it directly.
void eqtrvs(OperatorSets& sets) {
    const int nsymm = static_cast<int>(sets.rot.size());
    std::vector<int>& t = sets.eqt;
    t.clear();
    for (int n = 2; n <= sets.nvset; ++n) {
        // Five words are the least an entry needs: n, one pair, its closing 0 and the 0 that ends
        // the table. The check for 4 words further down keeps room for both zeros after another
        // pair.
        if (EQT_WORDS - static_cast<int>(t.size()) < 5) break;
        const std::size_t entry = t.size();
        t.push_back(n);
        bool full = false;
        for (int m = 2; m <= n && !full; ++m) {
            // For m == n operator 1 is skipped, since geqtvs accepts the identity without
            // consulting the table.
            for (int s = (m == n ? 2 : 1); s <= nsymm; ++s) {
                const korx::IMat3 product = korx::mataxi(sets.rot[s - 1], sets.d[n - 1]);
                const int e = iarreq(product.data(), sets.d[m - 1].data(), 9);
                if (e == 0) continue;
                if (EQT_WORDS - static_cast<int>(t.size()) < 4) {
                    full = true;
                    break;
                }
                t.push_back(m);
                t.push_back(e * s);
            }
        }
        if (t.size() == entry + 1) {
            t.pop_back();  // no pairs: no entry
        } else {
            t.push_back(0);
        }
    }
    t.push_back(0);
}

// Tells whether image invxns (operator number, negative when inverted) of a vector in set nset
// moves with the model exactly as the vectors of set ivs do. The early exits rely on eqtrvs
// writing both n and m in rising order.
bool geqtvs(const OperatorSets& sets, int nset, int ivs, int invxns) {
    if (nset == 1) return true;
    if (ivs == nset && invxns == 1) return true;
    const std::vector<int>& t = sets.eqt;
    std::size_t p = 0;
    while (p < t.size() && t[p] != 0) {
        const int n = t[p++];
        if (n > nset) return false;
        while (p + 1 < t.size() && t[p] != 0) {
            const int m = t[p];
            const int s = t[p + 1];
            p += 2;
            if (n == nset) {
                if (m > ivs) return false;
                if (m == ivs && s == invxns) return true;
            }
        }
        ++p;  // the 0 that closes the entry
    }
    return false;
}

// Returns whether the layout of the store changed, not whether the vectors did: a shifted model
// with the same counts gives false. The end array is sized on the first call only, so a store must
// stay with one group of operator sets.
bool veccal(const korx::Crystal& crys, const OperatorSets& sets, const std::vector<korx::Vec3>& rf,
            const std::vector<int>& iz, const PairList& pairs, VectorStore& store) {
    bool changed = false;
    if (store.first_call) {
        store.end.assign(static_cast<std::size_t>(sets.nvset), 0);
        store.first_call = false;
        changed = true;
    }
    const int nat = static_cast<int>(rf.size());
    const double centric_factor = crys.a.icent() == 2 ? 2.0 : 1.0;
    store.v.clear();
    for (int n = 1; n <= sets.nvset; ++n) {
        const int s = sets.op[n - 1];
        const int in = sets.sign[n - 1];
        for (int j = 1; j <= nat; ++j) {
            const korx::Vec3 img = image(crys, s, true, 0, in, rf[j - 1]);
            // In set 1 an atom's vector to itself would be zero, so k starts past j; the other
            // sets include the self vectors, which need no entry in the pair list.
            for (int k = (n == 1 ? j + 1 : j); k <= nat; ++k) {
                if (k != j && !pairs.allowed[pair_index(j, k, nat)]) continue;
                const korx::Vec3 v = minus(rf[k - 1], img);
                double dsq = 0.0;
                // Vectors at a lattice point fall on the Patterson origin and are dropped. An atom
                // at (1/2, 0, 1/2) inverted through the centre gives (1, 0, 1), which reduces to
                // zero, so this set comes out one vector shorter.
                if (within_cell_distance(crys, v, {0.0, 0.0, 0.0}, VMIN, dsq)) continue;
                PatVector pv;
                pv.x = v;
                // A pair j < k stands for both orders of its atoms, a self vector for one, hence
                // the half. In a centric crystal a carbon self vector gets 36 * 0.5 * 2 = 36 and a
                // C-O pair 6 * 8 * 2 = 96.
                pv.w = double(iz[j - 1]) * iz[k - 1] * (k == j ? 0.5 : 1.0) * centric_factor;
                pv.w2 = pv.w;
                pv.j = j;
                pv.k = k;
                store.v.push_back(pv);
            }
        }
        const int count = static_cast<int>(store.v.size());
        // The ends are running totals, so a different count in one set also shifts the ends of
        // later sets.
        if (store.end[n - 1] != count) changed = true;
        store.end[n - 1] = count;
    }
    return changed;
}

// r2 is a squared distance and must not be negative. With a step of 0.01, r2 = 0.0175 gives g =
// 2.75, so the result lies three quarters of the way from p[1] to p[2]. The last point has no
// upper neighbour and is used for both ends.
double profile_at(const Profix& profix, double r2) {
    const double g = r2 / PROFILE_STEP + 1.0;
    const int i = static_cast<int>(g);
    const double lower = profix.p.at(i - 1);
    const double upper = i < PROFILE_POINTS ? profix.p.at(i) : lower;
    return lower + (g - i) * (upper - lower);
}

void ovltab(const korx::Crystal& crys, const OperatorSets& sets, const Profix& profix, VectorStore& store) {
    // Starting again from W lets the routine be repeated on a store without adding the overlaps
    // twice.
    for (PatVector& pv : store.v) pv.w2 = pv.w;
    const int nsymm = crys.a.nsymm();
    const int nlatt = std::max(1, crys.a.nlatt());
    for (int n = 1; n <= sets.nvset; ++n) {
        for (int iv = store.first(n); iv < store.last(n); ++iv) {
            const korx::Vec3 v = store.v[iv].x;
            for (int s = 1; s <= nsymm; ++s) {
                for (int l = 1; l <= nlatt; ++l) {
                    for (int sign : {1, -1}) {
                        const bool first_image = s == 1 && l == 1 && sign == 1;
                        // Translations are left out because vectors are differences of positions;
                        // rotation, centring and inversion are what relate peaks of the Patterson
                        // map.
                        const korx::Vec3 u = image(crys, s, false, l, sign, v);
                        for (int i = 1; i <= n; ++i) {
                            if (!geqtvs(sets, n, i, sign * s)) continue;
                            // Within its own set a vector is compared with earlier ones only, so
                            // each couple is met from one side. The unchanged image stops before
                            // iv, which would otherwise count itself; other images include iv, so
                            // a vector on a symmetry element gains from its own image.
                            const int stop = i < n ? store.last(i) : (first_image ? iv : iv + 1);
                            for (int iw = store.first(i); iw < stop; ++iw) {
                                double r2 = 0.0;
                                if (!within_cell_distance(crys, u, store.v[iw].x, profix.radius, r2)) continue;
                                const double ovl = profile_at(profix, r2);
                                store.v[iv].w2 += ovl * store.v[iw].w;
                                // Both partners gain here because the couple is not visited from
                                // the other side. When iw is iv, the line above has already added
                                // the gain.
                                if (iw != iv) store.v[iw].w2 += ovl * store.v[iv].w;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace selkan
