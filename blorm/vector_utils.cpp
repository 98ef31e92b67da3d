// Vector and symmetry utilities of the Patterson vector search.
#include "blorm/vector_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "korx/symmetry.hpp"

namespace blorm {

// ---------------------------------------------------------------------------
// Symmetry images
// ---------------------------------------------------------------------------
korx::Vec3 symequ(const korx::Crystal& crys, ImageState& s) {
    // The rotated point is kept in xr and reused while only the centring or the inverse changes,
    // so first must be true whenever ns or x is new.
    if (s.first) {
        for (int i = 1; i <= 3; ++i) {
            double v = 0.0;
            for (int j = 1; j <= 3; ++j) {
                const int r = crys.a.rot(i, j, s.ns);
                // Only the sign of a rotation element is used, so each counts as -1, 0 or 1.
                v += (r > 0 ? 1 : (r < 0 ? -1 : 0)) * s.x[j - 1];
            }
            if (s.its == 1) v += crys.a.tra(i, s.ns);
            s.xr[i - 1] = v;
        }
    }
    korx::Vec3 xeq = s.xr;
    if (s.nlt > 1) {
        for (int i = 1; i <= 3; ++i) xeq[i - 1] += crys.a.cenvec(i, s.nlt);
    }
    // The inverse comes after the centring and negates it too: 0.1 with a shift of 0.5 gives 0.6,
    // then -0.6.
    if (s.inv == -1) {
        for (double& c : xeq) c = -c;
    }
    return xeq;
}

// Counts like an odometer: the inverse turns fastest, then the lattice vector, then the operator.
// inv = 0 and nlt = 0 switch their wheels off. Returns true once ns has passed the last operator,
// when s no longer describes an image.
bool nexsym(const korx::Crystal& crys, ImageState& s) {
    if (s.inv == 1) {
        s.inv = -1;
        s.first = false;
    } else {
        if (s.inv == -1) s.inv = 1;
        if (s.nlt == 0) {
            ++s.ns;
            s.first = true;
        } else if (s.nlt < crys.a.nlatt()) {
            ++s.nlt;
            s.first = false;
        } else {
            s.nlt = 1;
            ++s.ns;
            s.first = true;
        }
    }
    return s.ns > crys.a.nsymm();
}

SymmetryImages::SymmetryImages(const korx::Crystal& crys, const korx::Vec3& x, bool patsym, bool enanti,
                               bool tlatti)
    : crys_(&crys) {
    s_.x = x;
    s_.ns = 1;
    s_.first = true;
    // Patterson symmetry drops the translations and, through inv below, brings in the inverse in
    // any group.
    s_.its = patsym ? 0 : 1;
    s_.nlt = tlatti && crys.a.nlatt() > 1 ? 1 : 0;
    s_.inv = enanti || crys.a.icent() == 2 || patsym ? 1 : 0;
}

bool SymmetryImages::symopn(korx::Vec3& xeq) {
    if (done_) return false;
    xeq = symequ(*crys_, s_);
    // The state moves on after the image is made, so the last image is still delivered with true
    // and the next call returns false.
    done_ = nexsym(*crys_, s_);
    return true;
}

std::vector<korx::Vec3> alleqp(const korx::Crystal& crys, const korx::Vec3& x, int nmax, bool patsym, bool tlatti) {
    std::vector<korx::Vec3> out;
    SymmetryImages images(crys, x, patsym, false, tlatti);
    korx::Vec3 xeq{};
    while (static_cast<int>(out.size()) < nmax && images.symopn(xeq)) out.push_back(xeq);
    return out;
}

// Counts the images that fall on an earlier one, up to a lattice vector, and takes them off the
// multiplicity. On the twofold axis of C 2 one of two images repeats: (4 - 2 * 1) / 4 = 0.5.
double occupx(const korx::Crystal& crys, const korx::Vec3& x) {
    constexpr double COINCIDE = 0.7;  // Angstrom
    const std::vector<korx::Vec3> images = alleqp(crys, x, 48, false, false);
    int repeats = 0;
    for (std::size_t j = 1; j < images.size(); ++j) {
        // An image counts once as a repeat however many earlier ones it meets; otherwise sites of
        // high symmetry would lose too much.
        bool repeat = false;
        for (std::size_t i = 0; i < j && !repeat; ++i) {
            for (int l = 1; l <= crys.a.nlatt() && !repeat; ++l) {
                const korx::Vec3 shifted = korx::symop2(crys, 1, l, images[i]);
                repeat = korx::iselfd(crys, shifted, images[j], COINCIDE) == 1;
            }
        }
        if (repeat) ++repeats;
    }
    const double imult = crys.a.imult();
    return (imult - crys.a.nlatt() * repeats) / imult;
}

// ---------------------------------------------------------------------------
// Duplicates and equivalence
// ---------------------------------------------------------------------------
void delipo(const korx::Crystal& crys, std::vector<Rec5>& p, double dmax) {
    std::vector<Rec5> kept;
    for (const Rec5& r : p) {
        const korx::Vec3 x{r[0], r[1], r[2]};
        const bool dup = std::any_of(kept.begin(), kept.end(), [&](const Rec5& k) {
            return korx::iselfd(crys, {k[0], k[1], k[2]}, x, dmax) == 1;
        });
        if (!dup) kept.push_back(r);
    }
    p = std::move(kept);
}

// Moves xeq towards xref as far as the free directions allow. With ifree = 1 the flags mark the
// free axis, with 2 the fixed one; with any other value the whole difference is applied and the
// result lands on xref.
korx::Vec3 polash(const korx::Vec3& xeq, const korx::Vec3& xref, int ifree, const korx::Vec3& flags) {
    korx::Vec3 s = vminv(xref, xeq);
    if (ifree == 1) {
        if (flags[0] > 0.9 && flags[1] > 0.9 && flags[2] > 0.9) {
            // Along [111] the three coordinates can only shift together. Differences of 0.1, 0.3
            // and -0.2 give a common shift of 0.2 / 3.
            const double mean = (s[0] + s[1] + s[2]) / 3.0;
            s = {mean, mean, mean};
        } else {
            for (int i = 0; i < 3; ++i) s[i] *= flags[i];
        }
    } else if (ifree == 2) {
        for (int i = 0; i < 3; ++i) {
            if (flags[i] > 0.9) s[i] = 0.0;
        }
    }
    return vplusv(xeq, s);
}

// Returns 1 as soon as an image of x, moved to origin no, lies within dmax of one of the first
// nlist records. no = 0 means no origin shift, and an origin number beyond the list gives 0.
int iequx(const korx::Crystal& crys, const Origins& origins, const korx::Vec3& x, std::span<const Rec5> list,
          int nlist, bool patsym, bool enanti, bool tlatti, double dmax, int no) {
    if (no > origins.norig()) return 0;
    korx::Vec3 start = x;
    if (no > 0) start = vminv(x, origins.vectors[static_cast<std::size_t>(no - 1)]);
    // Without free directions polash must be skipped: it would carry every image onto the
    // reference and make all records equal.
    const bool shift = no > 0 && origins.free_directions != 0;
    const int n = std::min<int>(nlist, static_cast<int>(list.size()));
    SymmetryImages images(crys, start, patsym, enanti, tlatti);
    korx::Vec3 xeq{};
    while (images.symopn(xeq)) {
        for (int k = 0; k < n; ++k) {
            const korx::Vec3 ref{list[k][0], list[k][1], list[k][2]};
            // The polar shift depends on both the image and the record, so it is worked out afresh
            // for each pair.
            const korx::Vec3 y = shift ? polash(xeq, ref, origins.free_directions, origins.flags) : xeq;
            if (korx::iselfd(crys, ref, y, dmax) == 1) return 1;
        }
    }
    return 0;
}

// Keeps the first record of each equivalent group, so callers put the preferred ones in front. The
// first known_distinct records are taken over unchecked, but later ones are still compared with
// them.
void delxeq(const korx::Crystal& crys, const Origins& origins, std::vector<Rec5>& p, int nor, bool patsym,
            bool enanti, double dmax, std::size_t known_distinct) {
    std::vector<Rec5> kept;
    const std::size_t prefix = std::min(known_distinct, p.size());
    kept.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(prefix));
    for (std::size_t k = prefix; k < p.size(); ++k) {
        const Rec5& r = p[k];
        const korx::Vec3 x{r[0], r[1], r[2]};
        bool equal = false;
        if (nor <= 0) {
            equal = iequx(crys, origins, x, kept, static_cast<int>(kept.size()), patsym, enanti, true, dmax, 0) == 1;
        }
        // Here the unshifted comparison is not made separately; it comes from an origin with a
        // zero vector. With origin (0.5, 0, 0), x = 0.6 becomes 0.1 and matches a record there.
        for (int no = 1; no <= nor && !equal; ++no) {
            equal = iequx(crys, origins, x, kept, static_cast<int>(kept.size()), patsym, enanti, true, dmax, no) == 1;
        }
        if (!equal) kept.push_back(r);
    }
    p = std::move(kept);
}

// ---------------------------------------------------------------------------
// Vectors and distances
// ---------------------------------------------------------------------------
void vplusv(std::span<const double> a, std::span<const double> b, std::span<double> c) {
    // The length of c sets the count, so a and b must be at least as long. c may be the same
    // storage as a or b.
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = a[i] + b[i];
}
void vminv(std::span<const double> a, std::span<const double> b, std::span<double> c) {
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = a[i] - b[i];
}
void invab(std::span<const double> a, std::span<double> b) {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = -a[i];
}
korx::Vec3 vplusv(const korx::Vec3& a, const korx::Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
korx::Vec3 vminv(const korx::Vec3& a, const korx::Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

double redfco(double a) { return a - static_cast<double>(std::lround(a)); }
korx::Vec3 redfco(const korx::Vec3& a) { return {redfco(a[0]), redfco(a[1]), redfco(a[2])}; }

// Gives the square of the distance, without the root. The difference is first reduced by whole
// cells: 0.05 and 0.95 are 0.1 apart, which is 1 for an axis of 10.
double sqdist(const korx::Crystal& crys, const korx::Vec3& x1, const korx::Vec3& x2) {
    const korx::Vec3 d = redfco(vminv(x1, x2));
    return korx::vmatv1(d, crys.a.matrix(korx::crysa::RRMAT), d);
}

// ---------------------------------------------------------------------------
// Ranked lists
// ---------------------------------------------------------------------------
double record_key(std::span<const double> a, int nw, int key, int record) {
    // Records and key words count from 1: with nw = 2 and key = 1, record 3 has its key at index
    // 4.
    return a[static_cast<std::size_t>((record - 1) * nw + key - 1)];
}

int srseqn(std::span<const int> irank, int n, double xkey, std::span<const double> a, int nw, int key) {
    int lo = 1;
    int hi = n + 1;  // the place lies in lo..hi
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        // With >= the place falls behind equal keys, so earlier records keep their rank: 7 among
        // 9, 7, 7, 5 gets place 4.
        if (record_key(a, nw, key, irank[static_cast<std::size_t>(mid - 1)]) >= xkey) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

namespace {
void insert_rank(std::vector<int>& irank, int& nranked, int place, int record, int nmax) {
    if (static_cast<int>(irank.size()) < nmax) irank.resize(static_cast<std::size_t>(nmax), 0);
    // In a full list the shift starts one place earlier, which overwrites the last rank. The place
    // must not exceed nmax.
    const int last = std::min(nranked, nmax - 1);
    for (int k = last; k >= place; --k) irank[static_cast<std::size_t>(k)] = irank[static_cast<std::size_t>(k - 1)];
    irank[static_cast<std::size_t>(place - 1)] = record;
    nranked = std::min(nranked + 1, nmax);
}
}  // namespace

int detseq(std::vector<int>& irank, int nmax, std::span<const double> a, int nw, int ntot, int key, int nprev) {
    int nranked = std::min(nprev, nmax);
    for (int r = nprev + 1; r <= ntot; ++r) {
        const double k = record_key(a, nw, key, r);
        // A full list refuses an equal key here, while el2ar2 accepts one. The test also keeps the
        // place within nmax.
        if (nranked >= nmax && k <= record_key(a, nw, key, irank[static_cast<std::size_t>(nmax - 1)])) continue;
        const int place = srseqn(irank, nranked, k, a, nw, key);
        insert_rank(irank, nranked, place, r, nmax);
    }
    return nranked;
}

// Stores x in a and its rank in irank, with the records packed in slots 1..n. x must not point
// into a, which may be overwritten or reallocated before x is copied.
bool el2ar2(std::span<const double> x, int nw, int key, std::vector<double>& a, int nmax, int& n,
            std::vector<int>& irank) {
    const double k = x[static_cast<std::size_t>(key - 1)];
    int slot = n + 1;
    if (n >= nmax) {
        const int last = irank[static_cast<std::size_t>(nmax - 1)];
        if (k < record_key(a, nw, key, last)) return false;
        // The last-ranked record leaves; the record of slot n moves into its slot.
        if (last != n) {
            // Must run before n is lowered. With ranks 3, 1, 2 and record 2 leaving, record 3
            // moves to slot 2 and the ranks read 2, 1, 2; the resize below cuts off the last one.
            std::copy_n(a.begin() + (n - 1) * nw, nw, a.begin() + (last - 1) * nw);
            for (int& r : irank) {
                if (r == n) r = last;
            }
        }
        --n;
        slot = n + 1;
        irank.resize(static_cast<std::size_t>(n));
    }
    if (static_cast<int>(a.size()) < slot * nw) a.resize(static_cast<std::size_t>(slot * nw), 0.0);
    std::copy(x.begin(), x.begin() + nw, a.begin() + (slot - 1) * nw);
    // Drops spare entries beyond n, so that the insertion leaves exactly one rank for each record.
    irank.resize(static_cast<std::size_t>(n));
    const int place = srseqn(irank, n, k, a, nw, key);
    irank.insert(irank.begin() + (place - 1), slot);
    n = slot;
    return true;
}

void sortin(std::vector<int>& irank, int n, std::vector<double>& a, int nw) {
    // Needs a second array, since copying within a would overwrite records not yet moved.
    // Afterwards rank and slot agree, so irank is 1..n.
    std::vector<double> sorted(static_cast<std::size_t>(n * nw));
    for (int k = 1; k <= n; ++k) {
        const int r = irank[static_cast<std::size_t>(k - 1)];
        std::copy_n(a.begin() + (r - 1) * nw, nw, sorted.begin() + (k - 1) * nw);
    }
    std::copy(sorted.begin(), sorted.end(), a.begin());
    for (int k = 1; k <= n; ++k) irank[static_cast<std::size_t>(k - 1)] = k;
}

bool RankedList::add(std::span<const double> record) {
    const bool full = n_ >= nmax_;
    const bool entered = el2ar2(record, nw_, key_, a_, nmax_, n_, irank_);
    // A full list loses one record either way, the new one or the last-ranked one.
    if (full) ++dropped_;
    return entered;
}

void RankedList::clear() {
    n_ = 0;
    dropped_ = 0;
    a_.clear();
    irank_.clear();
}

// k runs from 1 to the size and is not checked. The view holds until the next add, sort or clear,
// which can move or free the storage.
std::span<const double> RankedList::ranked(int k) const {
    const int r = irank_[static_cast<std::size_t>(k - 1)];
    return std::span<const double>(a_).subspan(static_cast<std::size_t>((r - 1) * nw_), static_cast<std::size_t>(nw_));
}

// Writing through this view changes the stored record, but a changed key does not alter its rank.
std::span<double> RankedList::ranked(int k) {
    const int r = irank_[static_cast<std::size_t>(k - 1)];
    return std::span<double>(a_).subspan(static_cast<std::size_t>((r - 1) * nw_), static_cast<std::size_t>(nw_));
}

}  // namespace blorm
