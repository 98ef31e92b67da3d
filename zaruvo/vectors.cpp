// Vector set of the model for the rotation scan.
#include "zaruvo/vectors.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "zaruvo/state.hpp"

namespace zaruvo {

namespace {

using korx::fmt::Value;

constexpr double SHORTEST = 0.7;           // shortest candidate (small models)
constexpr double SHORTEST_LARGE = 1.7;     // shortest kept vector
constexpr int LARGE_MODEL = 40;            // more atoms: short vectors never generated
// Models of 7 to 40 atoms still generate vectors of 0.7 to 1.7 A. These are not kept themselves,
// but they add their overlap to longer neighbours.
constexpr int SMALL_MODEL = 7;             // fewer atoms: short vectors kept
// Lies 1 A above LONGEST_KEPT, more than the overlap radius can reach, so a kept vector near 12 A
// still gets the overlap of neighbours just beyond that limit.
constexpr double LONGEST_CANDIDATE = 13.0;
constexpr double LONGEST_KEPT = 12.0;
// The root of MERGE_SQ. Two vectors differ in length by no more than the distance of their ends,
// so this quick test cannot lose a merge; change both together.
constexpr double MERGE_LENGTH = 0.1;
constexpr double MERGE_SQ = 0.01;
// Must stay above the largest overlap radius, sqrt(0.48) = 0.693 A as set by LARGEST_IMAX2, or the
// length test in add_overlaps would drop real overlaps.
constexpr double OVERLAP_LENGTH = 0.7;
constexpr double KEY_SCALE = 30.0;
constexpr int LARGEST_IMAX2 = 48;
constexpr int CODE_NO_VECTOR = 992;

// w is the summed weight product of the merged pairs and stays fixed once generate is done; w2
// starts equal to it and gathers the overlaps. flag and key serve only the sorted list in orvec,
// where flag marks a vector too close to an accepted one.
struct Candidate {
    double x, y, z, len, w, w2;
    bool flag = false;
    int key = 0;
};

double sq(double a) { return a * a; }

void read_profile(korx::Context& ctx, std::array<double, 8>& patp) {
    const int found = korx::logrd(ctx, SLOT_QZLOG, "SINGPK");
    if (found == korx::LOG_ABSENT) korx::kerror(ctx, "QZLOG file not available", -1, "VEC");
    // The record must hold three numbers; the first is not used, the second is the single peak
    // height and the third the origin peak.
    if (found == korx::LOG_KEY_NOT_FOUND || ctx.systa(korx::NNUM) != 3) {
        korx::kerror(ctx, "QZLOG file not correct, SINGPK or ORIGIN missing (file " + korx::filinx(ctx, "QZLOG") + ")",
                     -1, "VEC");
    }
    ctx.systa.real(sw::SINGLE_PEAK) = ctx.systa.num(2);
    ctx.systa.real(sw::ORIGIN_PEAK) = ctx.systa.num(3);
    korx::filclo(ctx, SLOT_QZLOG, korx::CloseKey::Keep);
    const int shape = korx::logrd(ctx, SLOT_QZLOG, "PK");
    // Nine numbers: the unused first one and the eight profile values, hence the offset i + 2
    // below.
    if (shape <= 0 || ctx.systa(korx::NNUM) != 9) {
        korx::kerror(ctx, "QZLOG file: no peak shape (Rerun Patterson)", -1, "VEC");
    }
    for (int i = 0; i < 8; ++i) patp[static_cast<std::size_t>(i)] = ctx.systa.num(i + 2);
    korx::filclo(ctx, SLOT_QZLOG, korx::CloseKey::Keep);
    if (patp[0] < 0.5) korx::kerror(ctx, "wrong PK SHAPE in QZLOG file", 0, "VEC");
}

// Candidates of all atom pairs, equal and opposite vectors merged.
std::vector<Candidate> generate(korx::Context& ctx, const Zaruvo& z) {
    const int nat = z.atod.nat;
    const double shortest = nat > LARGE_MODEL ? SHORTEST_LARGE : SHORTEST;
    std::vector<Candidate> c;
    c.reserve(MAX_CANDIDATES);
    int skipped = 0, very_large = 0;
    double longest = 0.0;
    for (int j = 1; j <= nat; ++j) {
        for (int k = j + 1; k <= nat; ++k) {
            // Once the table is full, every remaining pair is only counted, even one that could
            // have merged, and it no longer enters the longest length printed below.
            if (static_cast<int>(c.size()) >= MAX_CANDIDATES) {
                ++skipped;
                continue;
            }
            const korx::Atom& aj = z.atod.atom(j);
            const korx::Atom& ak = z.atod.atom(k);
            const double dx = ak.w[0] - aj.w[0], dy = ak.w[1] - aj.w[1], dz = ak.w[2] - aj.w[2];
            const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
            longest = std::max(longest, len);
            if (len < shortest) continue;
            if (len > LONGEST_CANDIDATE) {
                ++very_large;
                continue;
            }
            const double w = aj.word(atodat_word::WEIGHT) * ak.word(atodat_word::WEIGHT);
            bool merged = false;
            // The first candidate that fits takes the weight and keeps its own coordinates, so the
            // result can depend on atom order. Both signs are tried because a Patterson map is
            // centrosymmetric and the sign of a vector depends only on which atom comes first.
            for (Candidate& s : c) {
                if (std::abs(len - s.len) > MERGE_LENGTH) continue;
                const double eq = sq(dx - s.x) + sq(dy - s.y) + sq(dz - s.z);
                const double op = sq(dx + s.x) + sq(dy + s.y) + sq(dz + s.z);
                if (eq <= MERGE_SQ || op <= MERGE_SQ) {
                    s.w += w;
                    s.w2 += w;
                    merged = true;
                    break;
                }
            }
            if (!merged) c.push_back({dx, dy, dz, len, w, w, false, 0});
        }
    }
    if (skipped > 0) korx::write_fmt(ctx, SLOT_LIS1, "(' Storage problems: nr of vectors skipped:',I6)", {static_cast<long>(skipped)});
    if (very_large > 0) {
        korx::write_fmt(ctx, SLOT_LIS1, "(' Number of very large vectors skipped:   ',I4)", {static_cast<long>(very_large)});
    }
    korx::write_fmt(ctx, SLOT_LIS1, "(' Number of different vectors generated:  ',I4)", {static_cast<long>(c.size())});
    korx::write_fmt(ctx, SLOT_LIS1, "(' Longest vector in the model is:',16X,F8.2)", {longest});
    return c;
}

// Squared distance of two candidates within the overlap radius, or -1.
double overlap_sq(const Candidate& m, const Candidate& n, double sign, const Profile& p) {
    const double dx = n.x - sign * m.x, dy = n.y - sign * m.y, dz = n.z - sign * m.z;
    // A cheap rejection before the squares are summed; dz needs no test of its own because the
    // limit on rr covers it.
    if (std::abs(dx) > p.rmax1 || std::abs(dy) > p.rmax1) return -1.0;
    const double rr = dx * dx + dy * dy + dz * dz;
    return rr > p.rmax2 ? -1.0 : rr;
}

void add_overlaps(std::vector<Candidate>& c, const Profile& p) {
    for (std::size_t m = 0; m < c.size(); ++m) {
        for (std::size_t n = m + 1; n < c.size(); ++n) {
            if (std::abs(c[n].len - c[m].len) > OVERLAP_LENGTH) continue;
            double rr = overlap_sq(c[m], c[n], 1.0, p);
            // The opposite end is tried only when the direct one is out of reach, so a pair is
            // counted once at most.
            if (rr < 0.0) rr = overlap_sq(c[m], c[n], -1.0, p);
            if (rr < 0.0) continue;
            // Linear interpolation in the table, which is spaced by 0.01 in squared distance from
            // index 1. For rr = 0.045, g = 5.5, so i = 5, f = 0.5 and ovl is the mean of xkl[5]
            // and xkl[6].
            const double g = rr / 0.01 + 1.0;
            const int i = std::min(static_cast<int>(g), PROFILE_POINTS - 1);
            const double f = g - i;
            const double ovl = p.xkl[static_cast<std::size_t>(i)] +
                               f * (p.xkl[static_cast<std::size_t>(i + 1)] - p.xkl[static_cast<std::size_t>(i)]);
            // The fixed w is added, not the growing w2, so the sums do not depend on the order of
            // the pairs and no overlap is passed on to a third vector.
            c[m].w2 += ovl * c[n].w;
            c[n].w2 += ovl * c[m].w;
        }
    }
}

// Favours long vectors in the sort key. For w2 = 36 and a length of 4 A the key is 1080 in mode 0,
// 2160 in mode 1 and 4320 in mode 2 or above.
double length_factor(int sort_mode, double len) {
    if (sort_mode == 1) return std::sqrt(len);
    if (sort_mode >= 2) return len;
    return 1.0;
}

void print_vector(korx::Context& ctx, int rank, const Candidate& c) {
    korx::write_fmt(ctx, SLOT_LIS2, "(' VECTOR',I4,3F8.3,2X,2F8.3)", {static_cast<long>(rank), c.x, c.y, c.z, c.w2, c.len});
}

}  // namespace

// Turns the eight values at 0.1 to 0.8 A into a table over squared distance, so that overlaps can
// be looked up without a square root. The values are first forced to be non-negative and not
// rising, then interpolated.
Profile make_profile(std::array<double, 8> patp) {
    Profile p;
    for (int i = 2; i <= 8; ++i) {
        double& cur = patp[static_cast<std::size_t>(i - 1)];
        double& prev = patp[static_cast<std::size_t>(i - 2)];
        if (cur < 0.0) cur = 0.0;
        // Has to come before the limit on cur, which uses the lowered value; the eighth value is
        // never a prev and so is not lowered here.
        if (prev < 0.2) prev *= 0.9;
        // The permitted ratio falls from 0.96 at i = 2 to 0.84 at i = 8: 0.6 followed by 0.59
        // becomes 0.6 and 0.576.
        cur = std::min(cur, (1.0 - 0.02 * i) * prev);
    }
    p.patp = patp;
    auto at = [&patp](int n) { return patp[static_cast<std::size_t>(n - 1)]; };
    p.xkl[1] = 1.0;
    int last_n = 0;
    double d1 = 0.0, d2 = 0.0;
    for (int i = 2; i <= PROFILE_POINTS; ++i) {
        // Distance in units of 0.1 A. Subtracting 0.9999 instead of 1 keeps perfect squares just
        // above the whole number, so truncation is reliable: i = 5 gives 2.00002 and n = 2.
        const double r = std::sqrt(i - 0.9999);
        const int n = static_cast<int>(r);
        if (n != last_n) {
            p.xkl[static_cast<std::size_t>(i)] = at(n);
            // The second difference reads value n + 2, so n = 6 is the last interval that has one
            // within the eight values.
            if (n < 7) {
                d1 = at(n + 1) - at(n);
                d2 = ((at(n + 2) - at(n + 1)) - d1) / 2.0;
            }
            last_n = n;
        } else {
            const double t = r - n;
            p.xkl[static_cast<std::size_t>(i)] = at(n) + t * d1 + t * (t - 1.0) * d2;
        }
    }
    int imax2 = 0;
    for (int i = 1; i <= PROFILE_POINTS; ++i) {
        // Keeps the last point above 0.1, as squared distance in hundredths: if that is xkl[31],
        // imax2 = 30, rmax2 = 0.30 and rmax1 = 0.548.
        if (p.xkl[static_cast<std::size_t>(i)] > 0.1) imax2 = i - 1;
    }
    // With rr at most 0.48 the lookup index stays at 49 or below, so its upper neighbour is still
    // inside the table.
    imax2 = std::min(imax2, LARGEST_IMAX2);
    p.rmax2 = imax2 / 100.0;
    p.rmax1 = std::sqrt(p.rmax2);
    return p;
}

// Sorts ascending through an index list made before anything moves, then applies it to all five
// arrays. Each companion must be at least as long as key. Equal keys keep their order, so orvec,
// reading from the top, meets the later one first.
void bsort5(std::span<int> key, std::span<double> x, std::span<double> y, std::span<double> z, std::span<double> l) {
    const std::size_t n = key.size();
    if (n <= 1) return;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&key](std::size_t a, std::size_t b) { return key[a] < key[b]; });
    auto permute = [&order, n](auto span) {
        using T = std::remove_cvref_t<decltype(span[0])>;
        std::vector<T> copy(span.begin(), span.end());
        for (std::size_t i = 0; i < n; ++i) span[i] = copy[order[i]];
    };
    permute(key);
    permute(x);
    permute(y);
    permute(z);
    permute(l);
}

// Fills z.vec from the model in z.atod, which must be loaded first. The log profile sets the
// overlap radius, pairs become merged candidates, overlaps raise their weights, and the useful
// ones are sorted and thinned. The list is rebuilt on each call.
void orvec(korx::Context& ctx, Zaruvo& z) {
    korx::write_line(ctx, SLOT_LIS2, " Generate, weight and select vectors");
    std::array<double, 8> patp{};
    read_profile(ctx, patp);
    const Profile p = make_profile(patp);
    const bool print = ctx.systa(korx::PRINT) != 0;
    if (print) {
        std::vector<Value> items(p.patp.begin(), p.patp.end());
        korx::write_fmt(ctx, SLOT_LIS2,
                        "('0Peak profile:  ','for x.a = 0.0   0.1   0.2   0.3   0.4   0.5   0.6   0.7   0.8',/,16X,"
                        "'shape   = 1.000',8F6.3)",
                        items);
    }
    std::vector<Candidate> c = generate(ctx, z);
    add_overlaps(c, p);

    // selection of heavy vectors of useful length, with the sort key
    const double shortest = z.atod.nat < SMALL_MODEL ? SHORTEST : SHORTEST_LARGE;
    const int mode = z.scan.sort_mode;
    std::vector<int> key;
    std::vector<double> xs, ys, zs, ls;
    for (const Candidate& s : c) {
        // A weight exactly at the cut is dropped, while lengths exactly at either limit are kept.
        if (s.w2 <= WEIGHT_CUT || s.len < shortest || s.len > LONGEST_KEPT) continue;
        key.push_back(static_cast<int>(KEY_SCALE * s.w2 * length_factor(mode, s.len)));
        xs.push_back(s.x);
        ys.push_back(s.y);
        zs.push_back(s.z);
        ls.push_back(s.len);
    }
    if (key.empty()) korx::kerner(ctx, CODE_NO_VECTOR, "VEC");
    bsort5(key, xs, ys, zs, ls);
    const int n = static_cast<int>(key.size());
    std::vector<Candidate> sel(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::size_t u = static_cast<std::size_t>(i);
        // The weight is recovered from the truncated key, so in mode 0 it is a multiple of 1/30:
        // 36.05 gives key 1081 and comes back as 36.033. The same mode must be used here as when
        // the key was built.
        sel[u] = {xs[u], ys[u], zs[u], ls[u], 0.0, key[u] / KEY_SCALE / length_factor(mode, ls[u]), false, key[u]};
    }
    if (print) {
        korx::write_line(ctx, SLOT_LIS2, " List of VECTORS IN DESCENDING ORDER OF WEIGHTS");
        korx::write_fmt(ctx, SLOT_LIS2, "(/,15X,4HVECX,4X,4HVECY,4X,22HVECZ    WEIGHT  LENGTH)");
        for (int i = n - 1; i >= 0; --i) print_vector(ctx, n - i, sel[static_cast<std::size_t>(i)]);
        korx::write_fmt(ctx, SLOT_LIS2, "(' Minimum vector separation is:        ',F7.3)", {MIN_SEPARATION});
        korx::write_fmt(ctx, SLOT_LIS2, "(/,15X,4HVECX,4X,4HVECY,4X,22HVECZ    WEIGHT  LENGTH)");
    }
    // acceptance from the largest key down, thinning the neighbours of each accepted one
    Vecdat& v = z.vec;
    v.nv = 0;
    double longest = 0.1;
    const double sep_sq = MIN_SEPARATION * MIN_SEPARATION;
    for (int i = n - 1; i >= 0; --i) {
        Candidate& a = sel[static_cast<std::size_t>(i)];
        // A flagged vector is neither stored nor allowed to thin others; only accepted vectors
        // suppress their neighbours.
        if (a.flag) continue;
        v.v[static_cast<std::size_t>(v.nv)] = {a.x, a.y, a.z, a.w2, a.len};
        ++v.nv;
        longest = std::max(longest, a.len);
        if (print) print_vector(ctx, v.nv, a);
        // Leaves before the next store could run past the table; the lighter vectors that remain
        // are dropped.
        if (v.nv >= MAX_VECTORS) break;
        // Only smaller or equal keys lie below i, so of two close vectors, direct or opposite, the
        // one with the larger key survives.
        for (int j = i - 1; j >= 0; --j) {
            Candidate& b = sel[static_cast<std::size_t>(j)];
            if (b.flag || std::abs(b.len - a.len) >= MIN_SEPARATION) continue;
            const double eq = sq(b.x - a.x) + sq(b.y - a.y) + sq(b.z - a.z);
            const double op = sq(b.x + a.x) + sq(b.y + a.y) + sq(b.z + a.z);
            if (eq < sep_sq || op < sep_sq) b.flag = true;
        }
    }
    korx::write_fmt(ctx, SLOT_LIS1, "(' Longest accepted vector is:',20X,F8.2)", {longest});
    // Set slightly above the true maximum, so that the longest accepted vector itself compares as
    // below this limit.
    v.longest = longest + 0.001;
}

}  // namespace zaruvo
