// Local centre of symmetry of the model and the origin moved to it.
#include "kelmor/local_centre.hpp"

#include <cmath>
#include <cstdlib>

#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace kelmor {
namespace {

// Brings x into -0.5 < x <= 0.5: 0.75 becomes -0.25, and -0.5 becomes 0.5.
double reduce_half(double x) {
    x -= std::floor(x);
    if (x > 0.5) x -= 1.0;
    return x;
}

// Two images are related by the centre when their sum equals 2C up to whole cells on each axis;
// atomic numbers may differ by PAIR_Z_DIFFERENCE.
bool matches(const korx::Vec3& two_c, const Image& m, const Image& n, const korx::Vec3& tol) {
    if (std::abs(m.iz - n.iz) > PAIR_Z_DIFFERENCE) return false;
    for (int i = 0; i < 3; ++i) {
        // The difference reduced to the nearest lattice translation: 2C lies in -0.3..0.7
        // and a sum of two images in -1..1, so a raw difference of 1.5 is half a cell.
        const double v = two_c[std::size_t(i)] - m.x[std::size_t(i)] - n.x[std::size_t(i)];
        if (std::abs(v - std::round(v)) > tol[std::size_t(i)]) return false;
    }
    return true;
}

// Tries the candidate 2C of images 0 and l; on success the centre S/J.
bool try_candidate(const std::vector<Image>& im, std::size_t l, const korx::Vec3& tol, korx::Vec3& centre) {
    korx::Vec3 two_c{};
    for (int i = 0; i < 3; ++i) {
        double v = im[0].x[std::size_t(i)] + im[l].x[std::size_t(i)];
        while (v < -0.3) v += 1.0;
        while (v > 0.7) v -= 1.0;
        two_c[std::size_t(i)] = v;
    }
    std::vector<bool> paired(im.size(), false);
    // With l = 0 the first image lies on the centre itself and is paired with itself.
    paired[0] = paired[l] = true;
    // Counts two images per pair, also for an image paired with itself, because its doubled
    // position is added to the sum.
    int j = 2;
    korx::Vec3 sum = two_c;
    for (std::size_t m = 0; m < im.size(); ++m) {
        if (paired[m]) continue;
        std::size_t partner = im.size();
        for (std::size_t n = 0; n < im.size(); ++n) {
            if (!paired[n] && matches(two_c, im[m], im[n], tol)) {  // n = m: an image on the centre
                partner = n;
                break;
            }
        }
        // One image without a partner refutes the candidate; centre is left untouched.
        if (partner == im.size()) return false;
        j += 2;
        for (int i = 0; i < 3; ++i) {
            double v = im[m].x[std::size_t(i)] + im[partner].x[std::size_t(i)];
            // Moves the pair sum to the cell of 2C before averaging. With 2C = -0.10 a sum of 0.90
            // becomes -0.10; unshifted it would pull the mean away.
            if (v - two_c[std::size_t(i)] > 0.1) v -= 1.0;
            if (two_c[std::size_t(i)] - v > 0.1) v += 1.0;
            sum[std::size_t(i)] += v;
        }
        paired[m] = paired[partner] = true;
    }
    // Each pair sum is an estimate of 2C and counts two in j, so the quotient is C itself: sums
    // 0.40 and 0.42 give 0.82 / 4 = 0.205.
    for (int i = 0; i < 3; ++i) centre[std::size_t(i)] = sum[std::size_t(i)] / j;
    return true;
}

}  // namespace

// Image 0 must have a partner in any valid centre, so trying each image l as that partner covers
// the possible values of 2C. The first candidate that pairs all images wins.
bool find_centre(const std::vector<Image>& images, const korx::Vec3& tol, korx::Vec3& centre) {
    if (images.empty()) return false;
    for (std::size_t l = 0; l < images.size(); ++l) {
        if (std::abs(images[l].iz - images[0].iz) > PAIR_Z_DIFFERENCE) continue;
        if (try_candidate(images, l, tol, centre)) return true;
    }
    return false;
}

// Expands the model atoms to all images in the cell and hands them to find_centre. There is no
// search when a symbol mode is set or CENTRIC is 2, and centre is written only on success.
bool loccen(korx::Context& ctx, Kelmor& s, korx::Vec3& centre) {
    const Difta0& t = s.t;
    if (t.c(cw::SYMBOL_MODE) > 0 || t.c(cw::CENTRIC) == 2) return false;
    const int lis1 = korx::lis1_slot(ctx), lis2 = korx::lis2_slot(ctx);
    if (s.p1) {
        korx::write_fmt(ctx, lis2, "(/,' Search for LOCCEN in triclinic symmetry:',/,' Results correct only after execution of program EXPAND')");
    } else {
        korx::write_fmt(ctx, lis2, "('0Search for LOCCEN (symm.center in model struct.?))')");
    }
    if (korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "No ATOMS file found", 0, "LOCCEN");
    }
    korx::AtomSet set;
    korx::atomin(ctx, ATOMS_SLOT, set);
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    const korx::Crysa& a = s.crys.a;
    const int nsymm = s.p1 ? 1 : a.nsymm();
    const int nlatt = s.p1 ? 1 : std::max(1, a.nlatt());
    // Counted before the images are built, since the pairing work grows steeply with their number.
    const int n = set.nat() * nsymm * nlatt;
    if (n > MAX_IMAGES) {
        for (int slot : {lis1, lis2}) {
            korx::write_fmt(ctx, slot, "(' No search for LOCCEN: too many atoms in the unit cell',/,' Allowed: maximum 400 , input (symmetry inluded):',I5,/,' If enantiomorph problem: do supply a LOCCEN card')", {long{n}});
        }
        return false;
    }
    std::vector<Image> images;
    for (const korx::Atom& atom : set.atoms) {
        for (int l = 1; l <= nlatt; ++l) {
            for (int k = 1; k <= nsymm; ++k) {
                const korx::IMat3 r = a.rotation(k);
                const korx::Vec3 x = atom.position();
                Image im;
                im.iz = atom.iz;
                for (int i = 1; i <= 3; ++i) {
                    // The first lattice point is the origin and adds nothing; centring vectors are
                    // read from l = 2 on.
                    double v = a.tra(i, k) + (l > 1 ? a.cenvec(i, l) : 0.0);
                    for (int j = 1; j <= 3; ++j) v += r[std::size_t(korx::mat_index(i, j))] * x[std::size_t(j - 1)];
                    im.x[std::size_t(i - 1)] = reduce_half(v);
                }
                images.push_back(im);
            }
        }
    }
    korx::Vec3 tol{};
    // Converts the tolerance to fractions of each axis: 0.2 on an axis of 10 gives 0.02.
    for (int i = 1; i <= 3; ++i) tol[std::size_t(i - 1)] = PAIR_TOLERANCE / a.cell(i);
    if (!find_centre(images, tol, centre)) {
        korx::write_fmt(ctx, lis2, "(' No center of symmetry found')");
        return false;
    }
    korx::write_fmt(ctx, lis1, "(' Center of symmetry found at ',3F7.4)", {centre[0], centre[1], centre[2]});
    return true;
}

// Follows from x' = x - C put into x -> R x + T. The identity leaves its translation unchanged,
// while an inversion has 2C subtracted from it. C is in fractional coordinates.
void pseudo(Kelmor& s, const korx::Vec3& c) {
    korx::Crysa& a = s.crys.a;
    const int nsymm = s.p1 ? 1 : a.nsymm();
    for (int k = 1; k <= nsymm; ++k) {
        const korx::IMat3 r = a.rotation(k);
        for (int i = 1; i <= 3; ++i) {
            double rc = 0.0;
            for (int j = 1; j <= 3; ++j) rc += r[std::size_t(korx::mat_index(i, j))] * c[std::size_t(j - 1)];
            a.real(korx::crysa::symtra(i, k)) += rc - c[std::size_t(i - 1)];
        }
    }
}

void orshif(const korx::Vec3& h, const korx::Vec3& c, double& p1, double& p2, double& ph, int flag) {
    const double hc = h[0] * c[0] + h[1] * c[1] + h[2] * c[2];
    // fmod keeps the sign of h.C, hence the correction below: -0.25 gives -90 and then 270.
    double shift = std::fmod(hc, 1.0) * 360.0;
    if (shift < 0.0) shift += 360.0;
    // The shift is below 360, so one addition is enough for a phase that starts in 0..360: 30 -
    // 270 = -240 becomes 120.
    auto back = [shift](double& p) {
        p -= shift;
        if (p < 0.0) p += 360.0;
    };
    if (flag == 1) {
        back(p1);
        back(p2);
    } else {
        back(ph);
    }
}

}  // namespace kelmor
