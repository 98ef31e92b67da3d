// The symmetry map: function, map, peaks and one-atom sets.
#include "blorm/symmetry_map.hpp"
#include "blorm/harker.hpp"

#include <algorithm>
#include <cmath>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

constexpr double COINCIDE = 0.3;        // Angstrom: images on a special position
constexpr double ORIGIN_STEPS = 1.5;    // grid steps around a lattice point without information

korx::Vec3 grid_point(const Box& box, int ix, int iy, int iz) {
    return {ix * box.real(dek::RSTEP), iy * box.real(dek::RSTEP + 1), iz * box.real(dek::RSTEP + 2)};
}

// Image of x under the signed operator s: +-(R_s x + T_s).
korx::Vec3 signed_image(const korx::Crystal& crys, int s, const korx::Vec3& x) {
    korx::Vec3 y = korx::symop1(crys, std::abs(s), x);
    if (s < 0) {
        for (double& c : y) c = -c;
    }
    return y;
}

// Tries each lattice translation on a in turn, so two images that differ by a centring vector
// still count as the same site.
bool coincide(const korx::Crystal& crys, const korx::Vec3& a, const korx::Vec3& c) {
    for (int l = 1; l <= crys.a.nlatt(); ++l) {
        if (korx::iselfd(crys, korx::symop2(crys, 1, l, a), c, COINCIDE) == 1) return true;
    }
    return false;
}

// Each axis is tested on its own, so the excluded zone is a small box in fractions, not a sphere.
// Rounding folds whole cells away: with a step of 0.02 a component of 0.98 lies 0.02 from 1,
// within the 0.03 allowed. The steps are those of the map box symdek.
bool near_lattice_point(const Blorm& b, const korx::Vec3& v) {
    for (int l = 1; l <= b.crys.a.nlatt(); ++l) {
        bool all = true;
        for (int i = 0; i < 3 && all; ++i) {
            const double c = v[i] + b.crys.a.cenvec(i + 1, l);
            all = std::fabs(c - std::round(c)) <= ORIGIN_STEPS * b.symdek.real(dek::RSTEP + i);
        }
        if (all) return true;
    }
    return false;
}

// The mark is returned before the Patterson is read, because a vector this near a lattice point
// would pick up the origin peak. The mark is also the value ssminf starts from, so it cannot win
// the minimum.
double value_of(const Blorm& b, int k, const korx::Vec3& x) {
    const HarkerOp& op = b.harker[static_cast<std::size_t>(k - 1)];
    const korx::Vec3 v = redfco(harvec(op.h, op.t, x));
    if (near_lattice_point(b, v)) return NO_INFORMATION;
    return grdout(b.store, v);
}

}  // namespace

korx::Vec3 harvec(const korx::IMat3& h, const korx::Vec3& t, const korx::Vec3& x) {
    korx::Vec3 v = t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) v[i] += h[korx::mat_index(i + 1, j + 1)] * x[j];
    }
    return v;
}

// Shrinks the height above MAP_ZERO, not the whole value: with weight 2 the divisor is 1.5, so 150
// above zero becomes 100. Weights below 1.1 and values without information pass through unchanged.
double havwgt(const Blorm& b, int k, const korx::Vec3& x, int kg, double f) {
    const HarkerOp& op = b.harker[static_cast<std::size_t>(k - 1)];
    double w = op.weight;
    if (w < 1.1 || f >= NO_INFORMATION) return f;
    // If an image of x falls on x or on an earlier image, x is on a special position and the
    // weight drops by 1, once at most. Weight 2 then gives f back unchanged, while weight 4
    // becomes 3 and the divisor falls from 2.5 to 2.
    if (kg != 1) {
        std::vector<korx::Vec3> seen{x};
        const int n = static_cast<int>(std::lround(w)) - 1;
        for (int i = 0; i < n && i < 4; ++i) {
            const int s = op.nsdh[static_cast<std::size_t>(i)];
            if (s == 0) break;
            const korx::Vec3 y = signed_image(b.crys, s, x);
            const bool hit = std::any_of(seen.begin(), seen.end(), [&](const korx::Vec3& e) { return coincide(b.crys, e, y); });
            if (hit) {
                w -= 1.0;
                if (w < 1.1) return f;
                break;
            }
            seen.push_back(y);
        }
    }
    const double wp = 1.0 + (w - 1.0) / 2.0;
    return MAP_ZERO + (f - MAP_ZERO) / wp;
}

// The comparison is strict, so the first of several operators with equal values is the one
// reported in kmin.
double ssminf(const Blorm& b, const korx::Vec3& x, int k, int mode, int& kmin) {
    double best = NO_INFORMATION;
    kmin = 0;
    const int first = k < 2 ? 2 : k;
    const int last = k < 2 ? static_cast<int>(b.harker.size()) : k;
    for (int op = first; op <= last; ++op) {
        double f = value_of(b, op, x);
        if (mode != 0) f = havwgt(b, op, x, 0, f);
        if (f < best) {
            best = f;
            kmin = op;
        }
    }
    return best;
}

// One Patterson value, read at the first point, serves the whole block. This holds only if the
// Harker vector is the same at all its points, which symmap ensures by the way it sets num.
void storsy(Blorm& b, const korx::IVec3& ix, int k, const korx::IVec3& num, double smax, double& snew) {
    const Box& s = b.symdek;
    const korx::Vec3 x0 = grid_point(s, ix[0], ix[1], ix[2]);
    const double f = value_of(b, k, x0);
    if (havwgt(b, k, x0, 1, f) > smax - 0.1) return;
    for (int jz = ix[2]; jz < ix[2] + num[2]; ++jz) {
        for (int jy = ix[1]; jy < ix[1] + num[1]; ++jy) {
            for (int jx = ix[0]; jx < ix[0] + num[0]; ++jx) {
                // The weight is worked out again at each point, since some points of a block may
                // lie on special positions and others not.
                const double w = havwgt(b, k, grid_point(s, jx, jy, jz), 0, f);
                std::int16_t& cell = b.store.cell(s.address(jx, jy, jz));
                // Cells are only overwritten by something lower, so they need a high starting
                // value before the first operator runs.
                if (w < cell / STORE_UNIT) {
                    cell = static_cast<std::int16_t>(std::max(0L, std::lround(STORE_UNIT * w)));
                    snew = std::max(snew, w);
                }
            }
        }
    }
}

void symmap(Blorm& b) {
    const Box& s = b.symdek;
    double smax = NO_INFORMATION;
    for (int k = 2; k <= static_cast<int>(b.harker.size()); ++k) {
        const HarkerOp& op = b.harker[static_cast<std::size_t>(k - 1)];
        // An axis the Harker vector does not depend on is one block.
        korx::IVec3 num{1, 1, 1};
        korx::IVec3 last{};
        for (int i = 0; i < 3; ++i) {
            // Column i of H is tested, the factors of coordinate i. For the twofold axis -X,Y,-Z
            // the vector is (2x, 0, 2z): column 2 is zero, so num becomes {1, count, 1}, the y
            // loop runs once and a single lookup fills the whole line along y.
            const bool whole = op.h[korx::mat_index(1, i + 1)] == 0 && op.h[korx::mat_index(2, i + 1)] == 0 &&
                               op.h[korx::mat_index(3, i + 1)] == 0;
            num[i] = whole ? s.count(i) : 1;
            last[i] = whole ? s.low(i) : s.high(i);
        }
        double snew = 0.0;
        for (int iz = s.low(2); iz <= last[2]; ++iz) {
            for (int iy = s.low(1); iy <= last[1]; ++iy) {
                for (int ix = s.low(0); ix <= last[0]; ++ix) storsy(b, {ix, iy, iz}, k, num, smax, snew);
            }
        }
        smax = snew;
    }
}

double dkmap(const Blorm& b, int ix, int iy, int iz) {
    if (!b.symdek.inside(ix, iy, iz)) return 0.0;
    return b.store.cell(b.symdek.address(ix, iy, iz)) / STORE_UNIT;
}

// Estimates 125 points around x, at -0.5 to 0.5 step per axis in quarters, from 13 evaluations per
// operator. Changes along the three axes are taken as additive: a centre of 120 with changes of 5,
// -3 and 2 gives 124. The minimum over operators is taken after the sums, as the operator that
// limits the height can change from point to point.
Refined smaxmn(const Blorm& b, const korx::Vec3& x, const korx::Vec3& step) {
    const int nsy = static_cast<int>(b.harker.size());
    std::vector<double> sk(static_cast<std::size_t>(nsy + 1), 0.0);
    std::vector<std::array<std::array<double, 5>, 3>> d(static_cast<std::size_t>(nsy + 1));
    int kmin = 0;
    for (int k = 2; k <= nsy; ++k) {
        sk[static_cast<std::size_t>(k)] = ssminf(b, x, k, 1, kmin);
        for (int a = 0; a < 3; ++a) {
            for (int j = 1; j <= 5; ++j) {
                korx::Vec3 y = x;
                y[a] += (0.25 * j - 0.75) * step[a];
                d[static_cast<std::size_t>(k)][a][static_cast<std::size_t>(j - 1)] =
                    j == 3 ? 0.0 : ssminf(b, y, k, 1, kmin) - sk[static_cast<std::size_t>(k)];
            }
        }
    }
    // Starting from height 0 means x itself comes back with height 0 when no estimate is positive.
    Refined best{x, 0.0};
    for (int j3 = 1; j3 <= 5; ++j3) {
        for (int j2 = 1; j2 <= 5; ++j2) {
            for (int j1 = 1; j1 <= 5; ++j1) {
                double est = NO_INFORMATION;
                for (int k = 2; k <= nsy; ++k) {
                    const auto& dk = d[static_cast<std::size_t>(k)];
                    est = std::min(est, sk[static_cast<std::size_t>(k)] + dk[0][static_cast<std::size_t>(j1 - 1)] +
                                            dk[1][static_cast<std::size_t>(j2 - 1)] +
                                            dk[2][static_cast<std::size_t>(j3 - 1)]);
                }
                if (est > best.height) {
                    best.height = est;
                    best.x = {x[0] + (0.25 * j1 - 0.75) * step[0], x[1] + (0.25 * j2 - 0.75) * step[1],
                              x[2] + (0.25 * j3 - 0.75) * step[2]};
                }
            }
        }
    }
    return best;
}

namespace {

// The 18 neighbours that differ in one or two indices by 1.
struct Offset {
    int dx, dy, dz;
};
std::vector<Offset> neighbours() {
    std::vector<Offset> out;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int moved = std::abs(dx) + std::abs(dy) + std::abs(dz);
                if (moved == 1 || moved == 2) out.push_back({dx, dy, dz});
            }
        }
    }
    return out;
}

// True for the half of the offsets that the scan in peakhg, x fastest and z slowest, reaches after
// the current point.
bool later(const Offset& o) { return o.dz > 0 || (o.dz == 0 && (o.dy > 0 || (o.dy == 0 && o.dx > 0))); }

}  // namespace

void peakhg(korx::Context& ctx, Blorm& b, int npeaks, double plim) {
    const Box& s = b.symdek;
    const int keep = std::min(npeaks, MAX_SYMMETRY_PEAKS_KEPT);
    RankedList list(REC5, 4, keep);
    korx::IVec3 lo{};
    korx::IVec3 hi{};
    // Edge points serve only as neighbours, since their own surroundings are incomplete. An axis
    // with a single point keeps it, or nothing would be scanned.
    for (int a = 0; a < 3; ++a) {
        lo[a] = s.count(a) > 1 ? s.low(a) + 1 : s.low(a);
        hi[a] = s.count(a) > 1 ? s.high(a) - 1 : s.high(a);
    }
    const std::vector<Offset> nb = neighbours();
    const korx::Vec3 step{s.real(dek::RSTEP), s.real(dek::RSTEP + 1), s.real(dek::RSTEP + 2)};
    auto stored = [&](int ix, int iy, int iz) { return static_cast<int>(b.store.cell(s.address(ix, iy, iz))); };
    for (int iz = lo[2]; iz <= hi[2]; ++iz) {
        for (int iy = lo[1]; iy <= hi[1]; ++iy) {
            for (int ix = lo[0]; ix <= hi[0]; ++ix) {
                const int c = stored(ix, iy, iz);
                // A value without information is never a peak.
                if (c >= STORE_MAX || c / STORE_UNIT < plim) continue;
                bool peak = true;
                for (const Offset& o : nb) {
                    const int jx = ix + o.dx;
                    const int jy = iy + o.dy;
                    const int jz = iz + o.dz;
                    // The lambda stored does no box check, so this test has to come first.
                    if (!s.inside(jx, jy, jz)) continue;
                    const int n = stored(jx, jy, jz);
                    // Without this, the high mark beside a lattice point would suppress every real
                    // peak next to it.
                    if (n >= STORE_MAX) continue;
                    const bool beyond = jx < lo[0] || jx > hi[0] || jy < lo[1] || jy > hi[1] || jz < lo[2] || jz > hi[2];
                    // Of two equal neighbours the later one is kept, so a flat top of 80, 80 gives
                    // one peak, not two or none. A tie with an edge point is ignored, because that
                    // point is never scanned and could not stand in for this one.
                    if (c < n || (later(o) && !beyond && c == n)) {
                        peak = false;
                        break;
                    }
                }
                if (!peak) continue;
                const Refined r = smaxmn(b, grid_point(s, ix, iy, iz), step);
                // The list ranks by the refined height, which is not tested against plim again.
                // The fifth word, read by pos1s as the occupancy, is just 0 here.
                list.add(std::vector<double>{r.x[0], r.x[1], r.x[2], r.height, 0.0});
            }
        }
    }
    list.sort();
    if (list.dropped() > 0) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Symmetry-map peaks: the',I4,' highest kept,',I6,' lower ones not')",
                        {long{list.size()}, long{list.dropped()}});
    }
    b.sympeaks.clear();
    for (int k = 1; k <= list.size(); ++k) {
        const std::span<const double> r = list.ranked(k);
        b.sympeaks.push_back({r[0], r[1], r[2], r[3], r[4]});
    }
}

void delpko(Blorm& b) {
    const Box& s = b.symdek;
    const korx::Vec3 d{s.real(dek::RSTEP), s.real(dek::RSTEP + 1), s.real(dek::RSTEP + 2)};
    // Length in Angstrom of the diagonal of one grid step. Refinement moves a peak by up to half a
    // step per axis, so two equivalent peaks can end up a full step apart on each.
    const double diag = std::sqrt(korx::vmatv1(d, b.crys.a.matrix(korx::crysa::RRMAT), d));
    delxeq(b.crys, b.origins, b.sympeaks, b.origins.norig(), false, true, diag);
}

// Expects pk in falling order of height, because the loop stops at the first peak under the limit.
// The list sets must take records of im::WORDS words.
void pos1s(const Blorm& b, const std::vector<Rec5>& pk, int np, RankedList& sets) {
    const double h = b.elema.real(el::HEAVY_ASU);
    const double plim = b.patdat.real(pd::PLIM);
    double limit = plim;
    bool enough = false;
    sets.clear();
    const int n = std::min<int>(np, static_cast<int>(pk.size()));
    for (int i = 0; i < n; ++i) {
        const Rec5& p = pk[static_cast<std::size_t>(i)];
        const double height = p[3];
        const double c = p[4];
        if (enough && height < limit) break;
        // A site that would hold more atoms than the asymmetric unit has is passed over: with h =
        // 0.5 a peak of occupancy 1 is skipped.
        if (c >= h + 0.001) continue;
        if (!enough) {
            // Until a peak accounts for all of h, or for a full atom, no height limit applies, so
            // weaker peaks stay available. After that the limit is plim or half that peak's height
            // above MAP_ZERO, whichever is lower.
            enough = c > h - 0.001 || c > 0.99;
            if (enough) limit = std::min(limit, MAP_ZERO + (height - MAP_ZERO) / 2.0);
        }
        std::vector<double> rec(im::WORDS, 0.0);
        rec[0] = p[0];
        rec[1] = p[1];
        rec[2] = p[2];
        rec[3] = c;
        rec[im::NAT - 1] = 1.0;
        rec[im::OCCSUM - 1] = c;
        // Occupancy outweighs height in the key. With plim 54 the factor is 30200, so occupancy 1
        // at height 100 gives 30300 and ranks above occupancy 0.5 at height 300, which gives
        // 15400.
        rec[im::KEY - 1] = (NO_INFORMATION - plim) * c + height;
        sets.add(rec);
    }
    sets.sort();
}

}  // namespace blorm
