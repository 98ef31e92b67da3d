/*
 * Places the atoms of consistent sets relative to one another and lists the resulting images. For
 * one set the pair vectors are collected first, then the atom with the fewest placements is made
 * the view atom, and a depth-first search adds one atom per level as long as its vectors to the
 * atoms placed before are among the pair vectors. The steps must run in that order, since they
 * pass their results on through members. One seeker serves the sets of a stage in turn, so its
 * best occupancy sum and node count carry over and cut later searches short.
 */
#include "blorm/image_seeking.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "blorm/consistent_sets.hpp"
#include "blorm/p1_symmetry.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

Vec3 xyz(const Rec5& r) { return {r[0], r[1], r[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 neg(const Vec3& a) { return {-a[0], -a[1], -a[2]}; }

}  // namespace

// The 0.5 % is taken of the new sum, so it takes over from the fixed 0.1 once that sum exceeds 20:
// with equal keys, sums of 60 and 60.2 are the same image because 0.2 is below 0.3.
bool same_image(double listed_key, double listed_sum, double key, double sum) {
    const double dsum = std::abs(listed_sum - sum);
    return std::abs(listed_key - key) <= 0.01 && (dsum < 0.1 || dsum < 0.005 * sum);
}

ImageSeeker::ImageSeeker(const korx::Crystal& crys, const MinimumFunctions& mf, std::array<double, 3> plimf)
    : crys_(&crys), mf_(&mf), plimf_(plimf) {}

void ImageSeeker::vimage() {
    pairs_.clear();
    const int n = static_cast<int>(atoms_.size());
    const int npairs = n * (n - 1) / 2;
    // Shares the 190 vectors among the pairs: 5 atoms make 10 pairs with up to 19 placements each,
    // subject to MAX_PLACEMENTS, while 20 atoms make 190 pairs with one each, which selects the
    // best-placement mode below.
    const int mx2 = std::min(MAX_PAIR_VECTORS / std::max(npairs, 1), MAX_PLACEMENTS);
    std::array<Vec3, MAX_EQUIVALENTS> eq{};
    for (int a = 1; a <= n; ++a) {
        const int neq = mf_->equivalents(xyz(atoms_[a - 1]), eq);
        for (int b = a + 1; b <= n; ++b) {
            // As a < b, a fixed b means that both atoms are fixed, which takes plimf_[0]; a fixed
            // a alone takes plimf_[1].
            double limit = plimf_[2];
            if (nfix_ > 0 && b <= nfix_) limit = plimf_[0];
            else if (nfix_ > 0 && a <= nfix_) limit = plimf_[1];
            const OcminfMode mode = mx2 == 1 ? OcminfMode::best_placement : OcminfMode::placement_list;
            const OcminfResult r = mf_->ocminf(xyz(atoms_[b - 1]), std::span<const Vec3>(eq.data(), neq), neq, 0,
                                               true, limit, mode, mx2);
            ++pair_calls;
            for (const Placement& pl : r.placements) {
                pairs_.push_back({sub(pl.x, xyz(atoms_[a - 1])), pl.value, a, pl.sign * b});
            }
        }
    }
}

int ImageSeeker::selvwp() {
    const int n = static_cast<int>(atoms_.size());
    std::vector<int> count(n + 1, 0);
    for (const PairVector& pv : pairs_) {
        ++count[pv.a];
        ++count[std::abs(pv.b)];
    }
    int view = 0;
    for (int k = 1; k <= n; ++k) {
        // Ties stay with the lower atom number: counts 3, 2, 2 choose atom 2. Few placements at
        // the view atom mean few branches in the search.
        if (count[k] > 0 && (view == 0 || count[k] < count[view])) view = k;
    }
    view_vectors_.clear();
    if (view == 0) return 0;
    for (int ip = 1; ip <= n; ++ip) {
        if (ip == view) continue;
        for (const PairVector& pv : pairs_) {
            if (pv.a == view && std::abs(pv.b) == ip) {
                view_vectors_.push_back({pv.v, pv.value, view, pv.b});
            } else if (pv.a == ip && std::abs(pv.b) == view) {
                // Seen from the view atom: the same pair with the whole model inverted
                // when the view atom's placement was the inverted one.
                if (pv.b > 0) view_vectors_.push_back({neg(pv.v), pv.value, view, ip});
                else view_vectors_.push_back({pv.v, pv.value, view, -ip});
            }
        }
    }
    return view;
}

bool ImageSeeker::vecrin(int level, const PairVector& choice, double& valim, double& sumvim) const {
    const int an = std::abs(choice.b);
    const int sn = choice.b > 0 ? 1 : -1;
    const double height = atoms_[an - 1][POS_HEIGHT];
    if (level == 1) {
        valim = std::min(choice.value, height);
        sumvim = choice.value + height;
        return true;
    }
    // Both running values change before the rings are tested, so a call that returns false leaves
    // them altered; the caller passes copies.
    valim = std::min({choice.value, height, valim});
    sumvim += choice.value + height;
    for (int i = 1; i < level; ++i) {
        const PairVector& ci = chosen_[i];
        const int ai = std::abs(ci.b);
        const int si = ci.b > 0 ? 1 : -1;
        const Vec3 d = sub(ci.v, choice.v);  // from the new atom to the atom of level i
        const int lo = std::min(ai, an);
        const int hi = std::max(ai, an);
        // A stored sign gives the hand of the higher atom relative to the lower one, so two atoms
        // of the same hand, both given or both inverted, need a positive sign.
        const int sigma = si * sn;
        // The stored vector runs from the lower atom; seen from the new atom it is
        // negated when atom i is as given, unchanged when atom i is inverted.
        const int lower_sign = ai < an ? si : sn;
        bool found = false;
        double best = 0.0;
        for (const PairVector& pv : pairs_) {
            if (pv.a != lo || std::abs(pv.b) != hi || (pv.b > 0 ? 1 : -1) != sigma) continue;
            Vec3 w = lower_sign > 0 ? neg(pv.v) : pv.v;
            // w must run like d, from the new atom to atom i. If atom i has the higher number,
            // that is the stored direction, so the reversal above is taken back.
            if (ai > an) w = neg(w);
            if (korx::iselfd(*crys_, d, w, RING_MATCH) == 1 && (!found || pv.value > best)) {
                best = pv.value;
                found = true;
            }
        }
        if (!found) return false;
        valim = std::min(valim, best);
        sumvim += best;
    }
    return true;
}

void ImageSeeker::record(int level, double valim, double sumvim, RankedList& images) {
    std::array<double, im::WORDS> rec{};
    const Vec3 view = xyz(atoms_[view_ - 1]);
    std::vector<std::pair<int, Vec3>> placed{{view_, view}};
    for (int l = 1; l <= level; ++l) placed.push_back({std::abs(chosen_[l].b), add(view, chosen_[l].v)});
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double atms = 0.0;
    for (std::size_t k = 0; k < placed.size() && k < static_cast<std::size_t>(as::MAX_ATOMS); ++k) {
        const double occ = atoms_[placed[k].first - 1][POS_OCC];
        for (int w = 0; w < 3; ++w) rec[4 * k + w] = placed[k].second[w];
        rec[4 * k + 3] = occ;
        atms += occ;
    }
    const double key = (MINF_START - plimf_[2]) * atms + valim;
    // Counted before the duplicate test, so a set whose images repeat listed ones still returns a
    // nonzero count and keeps its flag in fixone.
    ++found_;
    for (int k = 1; k <= images.size(); ++k) {
        const auto other = images.ranked(k);
        const double okey = other[im::KEY - 1];
        if (okey < key - 0.01) break;
        if (same_image(okey, other[im::VALSUM - 1], key, sumvim)) return;
    }
    rec[im::NAT - 1] = static_cast<double>(placed.size());
    rec[im::OCCSUM - 1] = atms;
    rec[im::KEY - 1] = key;
    rec[im::VALSUM - 1] = sumvim;
    rec[im::SOURCE - 1] = set_number_;
    images.add(rec);
    if (atms > atbest) {
        atbest = atms;
        // Raises the number of atoms required from here on: an occupancy sum of 4 with natmin 3
        // gives 3.99 > 3 and sets 4.
        if (atms - 0.01 > natmin) natmin = static_cast<int>(atms + 0.01);
    }
}

void ImageSeeker::enumerate(korx::Context& ctx, int level, int last_target, double valim, double sumvim,
                            RankedList& images, bool& extended) {
    const int n = static_cast<int>(atoms_.size());
    // Atoms after the view atom's others still to decide: targets run up to n.
    for (int q = last_target + 1; q <= n; ++q) {
        if (q == view_) continue;
        // Atoms placeable from q on, the view atom and the levels so far included.
        int remaining = 0;
        for (int r = q; r <= n; ++r) remaining += r == view_ ? 0 : 1;
        // level counts the atoms already placed, the view atom included. With 5 atoms, view atom 2
        // and level 1, q = 4 leaves atoms 4 and 5, and 1 + 2 = 3 falls short of a natmin of 4; a
        // larger q leaves no more.
        if (level + remaining < natmin) break;
        bool last = true;
        for (int r = q + 1; r <= n; ++r) last = last && r == view_;
        for (const PairVector& choice : view_vectors_) {
            if (std::abs(choice.b) != q) continue;
            if (++nodes > MAX_IMAGE_NODES) {
                if (!limit_reported_) {
                    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                                    "(' Image seeking stopped after',I9,' placements (limit)')",
                                    {long{MAX_IMAGE_NODES}});
                    limit_reported_ = true;
                }
                return;
            }
            double v = valim;
            double s = sumvim;
            if (!vecrin(level, choice, v, s)) continue;
            extended = true;
            // Deeper calls write higher entries, so entries 1 to level are still intact when
            // record reads them.
            chosen_[level] = choice;
            bool deeper = false;
            if (!last && level < MAX_IMAGE_LEVELS) enumerate(ctx, level + 1, q, v, s, images, deeper);
            // An image that a later atom extends is left to the deeper call. The view atom has no
            // level of its own, hence level + 1 atoms.
            if ((last || !deeper) && level + 1 >= natmin) record(level, v, s, images);
        }
    }
}

int ImageSeeker::seek(korx::Context& ctx, std::span<const Rec5> atoms, int nfix, int set_number,
                      RankedList& images) {
    atoms_.assign(atoms.begin(), atoms.end());
    nfix_ = nfix;
    set_number_ = set_number;
    found_ = 0;
    if (atoms_.size() < 2) return 0;
    vimage();
    view_ = selvwp();
    if (view_ == 0) return 0;
    bool extended = false;
    enumerate(ctx, 1, 0, 0.0, 0.0, images, extended);
    return found_;
}

long fixone(korx::Context& ctx, const korx::Crystal& crys, const MinimumFunctions& mf, const std::vector<Rec5>& p,
            RankedList& piset, std::array<double, 3> plimf, bool p1_mode, RankedList& images) {
    if (p1_mode) return p1_images(crys, p, piset, images);
    ImageSeeker seeker(crys, mf, plimf);
    for (int m = 1; m <= piset.size(); ++m) {
        auto set = piset.ranked(m);
        std::vector<Rec5> atoms;
        for (int pos : set_positions(set)) atoms.push_back(p[pos - 1]);
        const int nfix = static_cast<int>(set[csw::FIXED - 1] + 0.1);
        // The atoms by falling occupancy: how many must an image place to beat the best.
        std::vector<double> occ;
        for (const Rec5& a : atoms) occ.push_back(a[POS_OCC]);
        std::stable_sort(occ.begin(), occ.end(), std::greater<>());
        double sum = 0.0;
        int g = 0;
        for (double o : occ) {
            sum += o;
            ++g;
            // Finds the fewest atoms that can match the best sum: with atbest 2 and occupancies 1,
            // 1, 0.5 the sum 2 exceeds 1.99 at g = 2. A set that falls short even in full is
            // skipped below with its flag unchanged.
            if (sum > seeker.atbest - 0.01) break;
        }
        if (!(sum > seeker.atbest - 0.01)) continue;
        seeker.natmin = std::max(g, 2);
        if (seeker.seek(ctx, atoms, nfix, m, images) == 0) set[csw::FLAG - 1] = 0.0;
    }
    images.sort();
    return seeker.nodes;
}

}  // namespace blorm
