/*
 * Rates how well the vectors between the heavy atoms of a model and possible light atoms are
 * present among the Patterson peaks. heavy_light_value is the entry for one model: it prepares
 * peak heights, candidate vectors and a normaliser in b.work at the first model that qualifies,
 * and later models reuse them. It then looks for light sites whose vectors to the heavy positions
 * match candidates, and divides the peak height they explain by the normaliser. discab_sets uses
 * such a check to add to the figure of merit of the leading atom sets and ranks them again.
 */
#include "blorm/heavy_light.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "blorm/search_steps.hpp"
#include "blorm/search_work.hpp"
#include "blorm/symmetry_map.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// True when y coincides with x within dmax for some lattice vector (whole cells too).
bool near_lattice(const korx::Crystal& crys, const Vec3& x, const Vec3& y, double dmax) {
    const int nlatt = std::max(1, crys.a.nlatt());
    for (int l = 1; l <= nlatt; ++l) {
        if (korx::iselfd(crys, x, add(y, crys.a.lattice_vector(l)), dmax) == 1) return true;
    }
    return false;
}

// Light types and how many of their atoms an asymmetric unit holds at most.
void light_types(const Blorm& b, HeavyLightSetup& s) {
    // Types are numbered from 1 with the heavy ones up to f, so the light ones run from f + 1 to
    // s.ll. The site limit comes from integer divisions that round down: 64 light atoms in the
    // cell, 2 lattice points, 2 operators and a centre give 32 / 4 = 8 sites, before the cap.
    // Without light types the sum, and with it nuxm, is 0.
    const int f = b.elema(el::LIGHTEST_HEAVY);
    const int ntype = b.elema(el::NTYPE);
    std::array<int, korx::MAXTYPE + 1> z{};
    for (int t = 1; t <= korx::MAXTYPE; ++t) z[t] = b.z(t);
    s.ll = last_light_type(z, ntype, f);
    int atoms = 0;
    for (int t = f + 1; t <= s.ll; ++t) atoms += b.elema(el::NCELL + t - 1);
    const int nlatt = std::max(1, b.crys.a.nlatt());
    s.nuxm = std::min(atoms / nlatt, 256) / std::max(1, b.crys.a.nsymm() * b.crys.a.icent());
    s.nuxm = std::min(s.nuxm, MAX_LIGHT_SITES);
}

// Turns the peaks strong enough for a heavy-light vector into candidate vectors, their symmetry
// images included, and finds what share of a general peak each represents. Peak 1 is left out of
// the candidates. Needs s.height and s.plimhl to be set.
void collect_candidates(korx::Context& ctx, const Blorm& b, HeavyLightSetup& s) {
    const double zero = b.patdat.real(pd::ZERO);
    const int npk = static_cast<int>(s.height.size());
    std::vector<int> count(static_cast<std::size_t>(npk), 0);
    for (int k = 2; k <= npk; ++k) {
        if (s.height[k - 1] < s.plimhl + zero) continue;
        const auto& pk = b.patpks[k - 1];
        std::vector<Vec3> images = alleqp(b.crys, pk.x, MAX_EQUIVALENTS, true, false);
        // Room is checked before a peak is added, so its images go in together or not at all.
        // Repeats are removed first, and the search ends if that does not free enough space.
        if (MAX_HL_CANDIDATES - static_cast<int>(s.cand.size()) < static_cast<int>(images.size())) {
            delip2(b.crys, s.cand, count, HL_IMAGE_MATCH);
            if (MAX_HL_CANDIDATES - static_cast<int>(s.cand.size()) < static_cast<int>(images.size())) {
                s.capped = true;
                korx::write_fmt(ctx, korx::lis1_slot(ctx),
                                "(' Heavy-light check: candidates limited to',I4,'; later peaks not used')",
                                {long{MAX_HL_CANDIDATES}});
                break;
            }
        }
        for (Vec3 x : images) {
            while (x[0] <= 0.00001) x[0] += 1.0;
            s.cand.push_back({x, k, 0.001});
        }
    }
    delip2(b.crys, s.cand, count, HL_IMAGE_MATCH);
    // The number of images of an arbitrary point off the symmetry elements is the reference. A
    // peak with 2 distinct images where a general point has 4 gets the share 0.5; a peak that gave
    // no candidate gets 0.
    const int general = std::max<int>(1, static_cast<int>(alleqp(b.crys, {0.1234, 0.2345, 0.3456}, MAX_EQUIVALENTS,
                                                                  true, false).size()));
    s.vvp1.assign(static_cast<std::size_t>(npk), 0.0);
    s.vvp1[0] = 1.0 / general;
    for (int k = 2; k <= npk; ++k) s.vvp1[k - 1] = static_cast<double>(count[k - 1]) / general;
}

// AM = ISUMH x ISUML, the weight a complete set of heavy-light vectors would have.
void normaliser(const Blorm& b, HeavyLightSetup& s, int nx) {
    // Sums Z over at most nx heavy atoms, then over the light atoms the candidates and the site
    // limit allow, and multiplies the two. With 4 heavy atoms of Z 26 and 8 light ones of Z 17
    // this is 104 x 136 = 14144.
    const int nlatt = std::max(1, b.crys.a.nlatt());
    const int f = b.elema(el::LIGHTEST_HEAVY);
    double isumh = 0.0;
    int nheavy = 0;
    for (int t = 1; t <= f && nheavy < nx; ++t) {
        const int n = std::min(b.elema(el::NCELL + t - 1) / nlatt, nx - nheavy);
        if (n <= 0) break;
        isumh += n * b.z(t);
        nheavy += n;
    }
    const int nc = static_cast<int>(s.cand.size());
    const int icent = b.crys.a.icent();
    const int most = std::min(nc * icent / std::max(nheavy, 1), s.nuxm * icent * b.crys.a.nsymm());
    double isuml = 0.0;
    // Model positions beyond the number of heavy atoms are counted with the light ones, at the Z
    // of type f.
    int nlight = std::min(nx - nheavy, most);
    isuml += std::max(nlight, 0) * b.z(f);
    for (int t = f + 1; t <= s.ll && nlight < most; ++t) {
        const int n = std::min(b.elema(el::NCELL + t - 1) / nlatt, most - nlight);
        if (n <= 0) break;
        isuml += n * b.z(t);
        nlight += n;
    }
    s.am = isumh * isuml;
}

// Runs once per b.work, so the nx of the first qualifying model enters the normaliser. The order
// is fixed by what the steps read: the limit needs the light types, the candidates need the limit,
// and the normaliser needs both the candidates and the site count.
void setup(korx::Context& ctx, const Blorm& b, HeavyLightSetup& s, int nx) {
    s.built = true;
    const double zero = b.patdat.real(pd::ZERO);
    const double scale = b.patdat.real(pd::SCALOR);
    s.height.clear();
    for (std::size_t k = 0; k < b.patpks.size(); ++k) {
        const double h = b.patpks[k].height;
        // The first peak keeps its height. The others are put on the scale of the map, unless the
        // factor is 1 to within 0.0001.
        s.height.push_back(k == 0 || std::abs(scale - 1.0) < 0.0001 ? h : scale * h + zero);
    }
    light_types(b, s);
    const int f = b.elema(el::LIGHTEST_HEAVY);
    const int icent = b.crys.a.icent();
    s.plimhl = heavy_light_limit(b.z(f), s.ll > 0 ? b.z(s.ll) : 0, b.patdat.real(pd::PER_Z2), icent);
    // The height of one vector between two atoms of type f, the most that xheliv takes off a peak
    // for a single model vector.
    s.pht = (b.patdat.real(pd::cross(f, f)) - zero) * icent;
    collect_candidates(ctx, b, s);
    normaliser(b, s, nx);
    // Guards the division by s.am in xheliv.
    s.usable = s.ll > 0 && s.am > 0.0;
}

// The check is meant for models made of heavy atoms only, with the expected number of positions
// present and 2 to 16 of them per lattice point. The last condition asks for heavy types of
// similar weight: Z 80 and 70 pass (4480 against 4900), 80 and 60 do not (4480 against 3600).
bool applies(const Blorm& b, int npos, int nx) {
    const int f = b.elema(el::LIGHTEST_HEAVY);
    const double z1 = b.z(1);
    const double zf = b.z(f);
    return b.elema(el::NHEAVY) <= 2 && b.elema(el::NTYPE) != f && b.elema(el::LAST_TYPE) == f &&
           npos >= std::lround(b.crys.a.imult() * b.elema.real(el::HEAVY_ASU)) && nx >= 2 && nx <= 16 &&
           b.patpks.size() > 1 && 0.7 * z1 * z1 <= zf * zf;
}

struct LightSite {
    std::vector<int> matched;  // candidate (0-based) per model position 1..nx, -1 none
    // Height credited to the site on each peak it matches; also the sorting key.
    double key = 0.0;
};

// Works in four steps: take the model's own vectors off the peaks, list trial light sites from the
// first heavy atom, keep those confirmed by the other positions, and add up the height the best
// ones explain. vvp holds what is left of each peak, indexed by peak number minus 1.
double xheliv(const Blorm& b, HeavyLightSetup& s, const MinimumFunctions& mf, const ModelVectors& mv, int nx) {
    const korx::Crystal& crys = b.crys;
    const double zero = b.patdat.real(pd::ZERO);
    const int npk = static_cast<int>(s.height.size());
    std::vector<double> vvp(static_cast<std::size_t>(npk));
    for (int k = 0; k < npk; ++k) vvp[k] = (s.height[k] - zero) * s.vvp1[k];
    // A model vector is charged to the first candidate it meets, then the loop moves on, so
    // several images of a peak are not reduced for one vector.
    for (const Rec5& v : mv.vecs) {
        for (const HlCandidate& c : s.cand) {
            if (vvp[c.peak - 1] < s.plimhl) continue;
            if (korx::iselfd(crys, {v[0], v[1], v[2]}, c.x, HL_IMAGE_MATCH) != 1) continue;
            vvp[c.peak - 1] -= std::min(v[4] * s.vvp1[c.peak - 1], s.pht);
            break;
        }
    }
    const Vec3 h1 = mv.pos[0];
    const std::span<const Vec3> cell(mv.pos.data(), static_cast<std::size_t>(nx));
    const int ll = s.ll;
    const bool limit_by_map = static_cast<int>(mv.pos.size()) < b.crys.a.imult() || b.z(ll) > 19;
    const int nc = static_cast<int>(s.cand.size());
    std::vector<double> value(static_cast<std::size_t>(nc), -100.0);
    std::vector<int> order;
    for (int c = 0; c < nc; ++c) {
        if (!(vvp[s.cand[c].peak - 1] > s.plimhl)) continue;
        // Places the light atom so that the first heavy atom minus this site is the candidate
        // vector.
        const Vec3 r = sub(h1, s.cand[c].x);
        double v = mf.sminf(r, cell, nx, 0) - zero;
        if (limit_by_map) {
            int kmin = 0;
            // The value from the symmetry map is rescaled by the Z ratio of the first type to the
            // last light type before it may lower v.
            v = std::min(v, (ssminf(b, r, 0, 1, kmin) - zero) * b.z(1) / b.z(ll));
        }
        value[c] = v;
        if (v > 0.3 * s.plimhl) order.push_back(c);
    }
    if (order.empty()) return CONTHL_NONE;
    // Best values first, and equal ones stay in candidate order, so the cut to MAX_LIGHT_SITES
    // drops the weakest.
    std::stable_sort(order.begin(), order.end(), [&](int a, int c) { return value[a] > value[c]; });
    if (static_cast<int>(order.size()) > MAX_LIGHT_SITES) order.resize(MAX_LIGHT_SITES);
    std::vector<bool> marked(static_cast<std::size_t>(nc), false);
    std::vector<LightSite> sites;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        const int c = order[rank];
        if (marked[c]) {
            marked[c] = false;
            continue;
        }
        const Vec3 r = sub(h1, s.cand[c].x);
        const double own = value[c];
        LightSite site;
        site.matched.assign(static_cast<std::size_t>(nx), -1);
        site.matched[0] = c;
        int missing = 0;
        double pmin = own;
        bool rejected = false;
        for (int m = 1; m < nx && !rejected; ++m) {
            const Vec3 want = sub(mv.pos[m], r);
            int found = -1;
            for (int k = 0; k < nc && found < 0; ++k) {
                if (!(vvp[s.cand[k].peak - 1] > s.plimhl)) continue;
                if (near_lattice(crys, want, s.cand[k].x, HL_VECTOR_MATCH)) found = k;
            }
            if (found < 0) {
                ++missing;
                // Missing vectors are tolerated up to 15% of the positions, and only for a site
                // whose own value reaches the limit. With nx = 6 the allowance is 0.9, so one miss
                // rejects; with nx = 8 it is 1.2, so one is accepted and two are not.
                if (own < s.plimhl || missing > 0.15 * nx) rejected = true;
                continue;
            }
            site.matched[m] = found;
            pmin = std::min(pmin, vvp[s.cand[found].peak - 1]);
        }
        if (rejected) continue;
        // Missing positions enter with the site's own value. With nx = 8, one miss, a lowest match
        // of 12 and an own value of 20, the result is (7 x 12 + 20) / 8 = 13.
        pmin = ((nx - missing) * pmin + missing * own) / nx;
        if (pmin < s.plimhl) continue;
        // Later candidates that give this site again through another of its images.
        for (const Vec3& img : alleqp(crys, r, 16, false, false)) {
            const Vec3 other = sub(h1, img);
            for (std::size_t later = rank + 1; later < order.size(); ++later) {
                if (near_lattice(crys, other, s.cand[order[later]].x, HL_VECTOR_MATCH)) marked[order[later]] = true;
            }
        }
        // Only the site's matched peaks and its key count from here on, so its own
        // position (a canonical image of it) is not kept.
        site.key = pmin;
        if (site.key > s.plimhl && static_cast<int>(sites.size()) < MAX_LIGHT_SITES) sites.push_back(site);
    }
    if (sites.empty()) return CONTHL_NONE;
    // The strongest sites must come first, because they use up peak height that later ones then
    // cannot claim.
    std::stable_sort(sites.begin(), sites.end(), [](const LightSite& a, const LightSite& c) { return a.key > c.key; });
    double sum = 0.0;
    const int used = std::min<int>(static_cast<int>(sites.size()), s.nuxm);
    for (int k = 0; k < used; ++k) {
        for (int c : sites[k].matched) {
            if (c < 0) continue;
            // A peak shared by several sites is counted up to its height. With 30 left and keys 20
            // and 15, the first adds 20 and the second 10; the remainder is then -5, and a third
            // site adds nothing.
            double& v = vvp[s.cand[c].peak - 1];
            sum += std::min(std::max(v, 0.0), sites[k].key);
            v -= sites[k].key;
        }
    }
    const int nlatt = std::max(1, crys.a.nlatt());
    // Brings the summed height to the Z-product scale of s.am, per lattice point.
    double rr = crys.a.imult() * sum / (nlatt * b.patdat.real(pd::PER_Z2));
    if (crys.a.icent() == 1) rr *= 2.0;
    return std::max(rr / s.am, CONTHL_NONE);
}

// Ranks the list again after keys changed in place.
void rerank(RankedList& list) {
    // The records are copied out before clear() empties the list they are read from.
    std::vector<std::vector<double>> records;
    for (int k = 1; k <= list.size(); ++k) {
        const auto r = list.ranked(k);
        records.emplace_back(r.begin(), r.end());
    }
    list.clear();
    for (const auto& r : records) list.add(r);
    list.sort();
}

}  // namespace

// The light types that count are the unbroken run after f with Z above 0.7 times that of the first
// light one. If that is 17, the limit is 11.9: a following 16 is included and an 8 ends the run.
// Returns 0 when no type follows f.
int last_light_type(std::span<const int> z, int ntype, int f) {
    int ll = 0;
    for (int t = f + 1; t <= ntype; ++t) {
        if (!(z[t] > 0.7 * z[f + 1])) break;
        ll = t;
    }
    return ll;
}

// 80% of the height expected for one vector between Z values zf and zll. With 50, 17, a height of
// 0.1 per unit of Z product and no centre this is 68.
double heavy_light_limit(int zf, int zll, double per_z2, int icent) { return 0.8 * zf * zll * per_z2 * icent; }

// Keeps the first of several images that coincide, comparing images of the same peak only, since
// different peaks may overlap yet have their own heights. The counts are rebuilt from zero, so it
// can be called repeatedly while the list grows.
void delip2(const korx::Crystal& crys, std::vector<HlCandidate>& v, std::vector<int>& count, double dmax) {
    std::vector<HlCandidate> kept;
    std::fill(count.begin(), count.end(), 0);
    for (const HlCandidate& c : v) {
        bool repeat = false;
        for (const HlCandidate& k : kept) {
            if (k.peak == c.peak && korx::iselfd(crys, k.x, c.x, dmax) == 1) {
                repeat = true;
                break;
            }
        }
        if (repeat) continue;
        kept.push_back(c);
        if (c.peak >= 1 && c.peak <= static_cast<int>(count.size())) ++count[c.peak - 1];
    }
    v = kept;
}

double heavy_light_value(korx::Context& ctx, Blorm& b, const ModelVectors& mv, std::span<const ModelAtom>,
                         int npmax) {
    // Too many positions give 0.0, while a check that does not apply gives CONTHL_NONE.
    const int npos = static_cast<int>(mv.pos.size());
    if (npos > npmax) return 0.0;
    const int nlatt = std::max(1, b.crys.a.nlatt());
    // Positions per lattice point; xheliv works with the first nx entries of mv.pos.
    const int nx = npos / nlatt;
    if (!applies(b, npos, nx)) return CONTHL_NONE;
    if (!b.work) b.work = std::make_shared<SearchWork>();
    HeavyLightSetup& s = b.work->hl;
    if (!s.built) setup(ctx, b, s, nx);
    if (!s.usable || !b.work->mf) return CONTHL_NONE;
    return xheliv(b, s, *b.work->mf, mv, nx);
}

// Acts when the best set holds the full number of heavy atoms and its MINX field is still
// practically zero. That field then receives the result of the check.
void discab_sets(korx::Context& ctx, Blorm& b, int npmax) {
    if (b.elema(el::NHEAVY) > 2 || b.sets.size() == 0) return;
    auto first = b.sets.ranked(1);
    const double heavy = b.elema.real(el::HEAVY_ASU);
    if (first[as::OCCSUM - 1] < heavy - 0.01 || first[as::MINX - 1] > 0.00005) return;
    // applies() requires the last type to be the lightest heavy one, so the value is changed for
    // the checks and put back at the end, also after an early stop.
    const int saved = b.elema(el::LAST_TYPE);
    b.elema(el::LAST_TYPE) = b.elema(el::LIGHTEST_HEAVY);
    const double fom1 = first[as::FOM - 1];
    auto check = [&](std::span<double> rec) {
        const int nh = static_cast<int>(std::lround(rec[as::NAT - 1]));
        // An atom takes five values at the start of a record, so this copies just the atoms.
        std::vector<double> xa(rec.begin(), rec.begin() + 5 * nh);
        return vecchl(ctx, b, xa, nh, npmax);
    };
    bool first_checked = false;
    bool ok = true;
    for (int k = 2; k <= b.sets.size() && ok; ++k) {
        auto rec = b.sets.ranked(k);
        // Only complete sets with more than 80% of the top figure compete. The top figure was
        // saved beforehand, so the bonus given to set 1 does not move this threshold.
        if (!(rec[as::FOM - 1] > 0.8 * fom1 && rec[as::OCCSUM - 1] > heavy - 0.01 && rec[as::MINX - 1] < 0.00005)) {
            continue;
        }
        // The best set is checked when the first rival turns up. If it gets no value, the loop
        // stops before a record is changed and the ranking stays as it was.
        if (!first_checked) {
            first_checked = true;
            auto r1 = b.sets.ranked(1);
            const double v1 = check(r1);
            if (v1 < 0.00005) {
                ok = false;
                break;
            }
            r1[as::MINX - 1] = v1;
            r1[as::FOM - 1] += 0.5 * v1 * r1[as::ZSUM2 - 1];
        }
        const double v = check(rec);
        rec[as::MINX - 1] = v;
        // The bonus is half the value times ZSUM2: 0.6 with 200 adds 60. The order is left alone
        // until the loop ends, so that rank k keeps meaning the same set.
        rec[as::FOM - 1] += 0.5 * v * rec[as::ZSUM2 - 1];
    }
    if (ok) rerank(b.sets);
    b.elema(el::LAST_TYPE) = saved;
}

}  // namespace blorm
