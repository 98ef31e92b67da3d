// Expected peak heights: histogram of the input, sums over BINFO and over the
// extinguished reflections, the WRPEAK and TYPE entries of the job log.
#include "qzmain/peak_heights.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/merge.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain {

using korx::fmt::Value;
namespace fa = korx::fcalca;

namespace {

constexpr int LOG_SLOT = 1;
// The test uses "more than", so a shell needs at least 10 reflections before it can set the
// resolution.
constexpr int MIN_IN_SHELL = 9;
constexpr double EPSILON_ABOVE_ONE = 1.01;
constexpr int ISYST_TRICLINIC = 1;
constexpr int ISYST_MONOCLINIC = 2;
constexpr int ISYST_ORTHORHOMBIC = 3;

// The middle value, i = 3, is B itself. With B = 5 the five values are 4.0, 4.5, 5.0, 5.5 and 6.0.
std::array<double, PEAK_B_VALUES> b_values(double b) {
    std::array<double, PEAK_B_VALUES> fbov{};
    for (int i = 1; i <= PEAK_B_VALUES; ++i) fbov[i - 1] = b * (1.0 + 0.1 * (i - 3));
    return fbov;
}

// Adds f_j(s) exp(-B_i s**2) / divisor for each atom type j and trial value B_i. The tables hand
// out types from 1 while the sums are indexed from 0, hence j - 1.
void add_contribution(PeakSums& sums, const korx::Crystal& crys, const korx::ScatteringTables& tables,
                      const std::array<double, PEAK_B_VALUES>& fbov, double s, double divisor) {
    const int is = stl_point(s);
    for (int i = 0; i < PEAK_B_VALUES; ++i) {
        const double t = std::exp(-fbov[i] * s * s) / divisor;
        for (int j = 1; j <= crys.a.ntype(); ++j) sums[j - 1][i] += tables.f(is, j) * t;
    }
}

struct ObservedSums {
    PeakSums fhsum{};
    int epsilon_above_one = 0;
};

// Step 2: the observed BINFO reflections within STLPH, each divided by its epsilon.
ObservedSums sum_binfo(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc,
                       const korx::ScatteringTables& tables, korx::HklSymmetry& sym, double b, double stlph) {
    ObservedSums out;
    const auto fbov = b_values(b);
    korx::BinaryFile binfo;
    std::array<float, BINFO_NIT> item{};
    // The call with key 1 comes before the loop and the calls with key 0 inside it fetch the
    // reflections. A negative ipos ends the loop.
    korx::biniff(ctx, 1, BINFO_SLOT, "BINFO", item, binfo);
    binfo.nit = BINFO_NIT;
    for (;;) {
        korx::biniff(ctx, 0, BINFO_SLOT, "BINFO", item, binfo);
        if (binfo.ipos < 0) break;
        korx::check_hcode(ctx, "BINFO", item[0], "EXPPH");
        const double f = item[1];
        const double sig = item[2];
        const korx::Hkl h = korx::hklc1u(korx::Hcode(item[0]));
        const double s = korx::hklstl(crys, h).stl;
        // This limit is one sigma, looser than the two sigma of the histogram; a reflection with F
        // equal to sigma still counts.
        if (f < sig || s > stlph) continue;
        const korx::HklEquivalents he = sym.hklex1(crys, h);
        // Only the first nsymm() entries of the equivalents go into the epsilon count.
        const int eps = korx::hklex2(crys, std::span<const korx::Hkl>(he.data(), crys.a.nsymm())).ieps;
        fc.real(fa::EPSIL) = eps;
        fc(fa::ISGRID) = stl_point(s);
        if (eps > EPSILON_ABOVE_ONE) ++out.epsilon_above_one;
        // A reflection that symmetry maps onto itself has fewer distinct equivalents. Dividing by
        // epsilon makes up for the full multiplicity that wrpeak applies to the whole sum.
        add_contribution(out.fhsum, crys, tables, fbov, s, eps);
    }
    return out;
}

// Step 3: the rows and zones that hold the extinctions of the crystal system.
std::vector<std::array<int, 3>> sysex_calls(const korx::Crystal& crys) {
    // Each returned triple is one sysex call, 1 for a running index and 0 for one fixed at zero.
    // Triclinic crystals need no call, and systems above orthorhombic get a single call over all
    // three indices.
    const int isyst = crys.a(korx::crysa::ISYST);
    if (isyst <= ISYST_TRICLINIC) return {};
    if (isyst == ISYST_MONOCLINIC) {
        // The clamp keeps the subscript within 0 to 2. With IUNIQ 2 the calls are the row 0k0,
        // {0,1,0}, and the zone h0l, {1,0,1}.
        const int u = std::clamp(crys.a(korx::crysa::IUNIQ), 1, 3) - 1;
        std::array<int, 3> row{0, 0, 0};
        std::array<int, 3> zone{1, 1, 1};
        row[u] = 1;
        zone[u] = 0;
        return {row, zone};
    }
    // The zones 0kl, h0l and hk0 share the axial rows between them; sysex leaves out the repeats
    // so that each row counts once.
    if (isyst == ISYST_ORTHORHOMBIC) return {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    return {{1, 1, 1}};
}

void write_outputs(korx::Context& ctx, const korx::Crystal& crys, const std::array<double, PEAK_B_VALUES>& fbov,
                   const PeakSums& rho, const std::array<int, SYSEX_CODES + 1>& isysar, int epsilon_above_one) {
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' Write expected atomic peak heights',              ' (for various B values) to QZLOG')");
    std::vector<Value> bs(fbov.begin(), fbov.end());
    // logwr takes no text of its own: the entry must be set as the message just before the call,
    // here and for each TYPE entry below.
    korx::set_message_fmt(ctx, "('WRPEAK  B',2X,5F7.3)", bs);
    korx::logwr(ctx, LOG_SLOT);
    korx::write_fmt(ctx, lis2, "(' Possible isotropic B values  ', 35('-')/                    ' Expected peak height for ATOM')");
    for (int j = 1; j <= crys.a.ntype(); ++j) {
        std::vector<Value> items{long{j}, std::string(crys.b.typsym(j))};
        for (double r : rho[j - 1]) items.emplace_back(r);
        korx::set_message_fmt(ctx, "('TYPE',I3,1X,A2,1X,5F7.2)", items);
        korx::logwr(ctx, LOG_SLOT);
    }
    korx::write_fmt(ctx, lis2, "(' TEMP   h  k  l   nr of syst.ext. refl',/                      ' --------------   for hemisphere H > 0')");
    for (long i = 0; i <= 1; ++i) {
        for (long j = 0; j <= 1; ++j) {
            for (long k = 0; k <= 1; ++k) {
                // The same coding as in sysex: 0kl reflections have code 11, h0l 101, and hkl 111,
                // the last element of isysar.
                const long code = 100 * i + 10 * j + k;
                if (code != 0 && isysar[code] > 0) {
                    korx::write_fmt(ctx, lis2, "(' Refl:',3I3,I10)", {i, j, k, long{isysar[code]}});
                }
            }
        }
    }
    korx::write_fmt(ctx, lis2, "(' TEMP:  Nr refl. Epsil>1.0 :', I6)", {long{epsilon_above_one}});
}

void count_in_histogram(const korx::Fcalca& fc, PeakHistogram& hist) {
    // The counts are cleared on the first accepted reflection only; later calls add to the same
    // histogram.
    if (!hist.started) {
        hist.nwrp.fill(0);
        hist.started = true;
    }
    const double s = fc.real(fa::STL);
    // An s that is no number of 0 or more (a damaged metric) belongs to no shell; the
    // shell is limited before it becomes an integer.
    if (!(std::isfinite(s) && s >= 0.0)) return;
    // The 1.5 rounds and shifts to a shell from 1: s = 0.234 gives 24.9, so shell 24. From s =
    // 0.985 on, all reflections fall into shell 100.
    const int shell = static_cast<int>(std::min(100.0 * s + 1.5, static_cast<double>(PEAK_SHELLS)));
    const bool observed = fc.real(fa::BINFO_ITEM + 1) > 2.0 * fc.real(fa::BINFO_ITEM + 2);
    // Observed reflections use elements 0-99 and weak ones 100-199, so the same shell lies 100
    // elements apart in the two halves.
    hist.nwrp[(observed ? 0 : PEAK_SHELLS) + shell - 1] += 1;
}

}  // namespace

double peak_resolution(const PeakHistogram& hist, int nrefl, double stlmax) {
    if (nrefl < PEAK_MIN_FOR_SHELLS) return stlmax;
    // The search starts halfway out, so a weak shell at low angle can't cut the data. With stlmax
    // 0.6 the outermost shell is 61 and the search begins at shell 30; the lower limit of 1 keeps
    // the subscript valid.
    const int first = std::max(static_cast<int>(100.0 * stlmax + 1.5) / 2, 1);
    for (int i = first; i <= PEAK_SHELLS; ++i) {
        const int observed = hist.nwrp[i - 1];
        const int weak = hist.nwrp[PEAK_SHELLS + i - 1];
        // The result is the centre of the first mostly weak shell: shell 45 gives 0.44.
        if (observed + weak > MIN_IN_SHELL && weak > observed) return (i - 1) / 100.0;
    }
    return stlmax;
}

void wrpeak(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, PeakHistogram& hist, int nrefl, double b, const std::array<double, 3>& maxhkl) {
    if (nrefl <= 0) {
        count_in_histogram(fc, hist);
        return;
    }
    // The histogram must be complete by now, because its resolution limits both the BINFO sums and
    // the extinguished reflections.
    const double stlph = peak_resolution(hist, nrefl, fc.real(fa::STLMAX));
    const ObservedSums observed = sum_binfo(ctx, crys, fc, tables, sym, b, stlph);
    PeakSums fhsys{};
    std::array<int, SYSEX_CODES + 1> isysar{};
    for (const auto& iksys : sysex_calls(crys)) sysex(crys, fc, tables, sym, iksys, maxhkl, b, fhsys, isysar, stlph);
    PeakSums rho{};
    // BINFO holds unique reflections, so their sum is multiplied by lattice points, symmetry
    // operations and 2 for Friedel mates.
    const double nln = 2.0 * crys.a.nlatt() * crys.a.nsymm();
    const double volume = crys.a.real(korx::crysa::VOLUM);
    for (int j = 1; j <= crys.a.ntype(); ++j) {
        for (int i = 0; i < PEAK_B_VALUES; ++i) {
            // sysex runs through the indices one by one, so its sum takes only the factor 2.
            // iztyp(j) enters once, outside both sums, before the division by the cell volume.
            rho[j - 1][i] = (nln * observed.fhsum[j - 1][i] + 2.0 * fhsys[j - 1][i] + fc.iztyp(j)) / volume;
        }
    }
    write_outputs(ctx, crys, b_values(b), rho, isysar, observed.epsilon_above_one);
}

void sysex(const korx::Crystal& crys, const korx::Fcalca& fc, const korx::ScatteringTables& tables,
           korx::HklSymmetry& sym, const std::array<int, 3>& iksys, const std::array<double, 3>& maxhkl, double b,
           PeakSums& fhsys, std::array<int, SYSEX_CODES + 1>& isysar, double stlph) {
    std::array<int, 3> top{};
    // A running index stops one below its rounded limit: maxhkl 12.0 gives 11. A fixed index gets
    // 0, which reduces its loop to one pass.
    for (int i = 0; i < 3; ++i) top[i] = iksys[i] == 1 ? static_cast<int>(std::lround(maxhkl[i])) - 1 : 0;
    const double limit = std::min(0.9 * fc.real(fa::STLMAX), stlph);
    const bool orthorhombic = crys.a(korx::crysa::ISYST) == ISYST_ORTHORHOMBIC;
    const bool zone_0kl = iksys[1] == 1 && iksys[2] == 1;
    // The axial rows are shared out here: 0k0 and 00l belong to the 0kl call, so the other two
    // orthorhombic calls start at h = 1. The hk0 call also skips k = 0, leaving h00 to the h0l
    // call.
    const int hfirst = orthorhombic && !zone_0kl ? 1 : 0;
    const bool skip_k0 = orthorhombic && iksys[2] == 0;
    const auto fbov = b_values(b);
    for (int h = hfirst; h <= top[0]; ++h) {
        for (int k = -top[1]; k <= top[1]; ++k) {
            if (skip_k0 && k == 0) continue;
            for (int l = -top[2]; l <= top[2]; ++l) {
                const korx::Hkl hkl{double(h), double(k), double(l)};
                const double s = korx::hklstl(crys, hkl).stl;
                if (s > limit) continue;
                // Reflections for which hklaxt already gives -1 are dropped first, so the count
                // holds only those that hklext alone reports as extinguished.
                if (korx::hklaxt(crys, hkl) == -1) continue;
                if (sym.hklext(crys, hkl) != -1) continue;
                // Signs don't matter, only which indices are nonzero: (0,-3,1) has code 11.
                const int code = 100 * (h != 0) + 10 * (k != 0) + (l != 0);
                isysar[code] += 1;
                add_contribution(fhsys, crys, tables, fbov, s, 1.0);
            }
        }
    }
}

}  // namespace qzmain
