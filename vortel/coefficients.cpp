// cotra1: the coefficients of the translation function. For a reflection h and two
// operators ii and ij = MULT(ii, i) the term sits at h R_ii - h R_ij and carries the
// product of the normalised model values at the two rotated indices, weighted by how
// much the observed intensity exceeds what the model and the background explain.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "vortel/storage.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

namespace cw = korx::crysa;

// Origin key by Laue class 1..14.
constexpr std::array<int, 14> IORGX{1, 1, 1, 2, 2, 5, 5, 3, 3, 3, 3, 3, 4, 4};
// Upper limit for the first two transformed indices when IORG is 3; list_cell applies it to the
// listed KM3D values as well.
constexpr int HEX_INDEX_CAP = 100;

// Drops the fraction, so for a positive product the result is the largest whole index that does
// not exceed it: 12.6 gives 12.
int trunc_int(double x) { return static_cast<int>(x); }

// The search axes for one polar type. The dim axes that stay in the search come first in rows and
// the free polar axes follow; zero is indexed by h, k, l and not by row.
struct Axes {
    int dim;
    std::array<korx::IVec3, 3> rows;
    std::array<bool, 3> zero;  // M3D set to 0
};

// Maps the polar type to its search axes. The rows given for types 1 to 6 and 8 form a
// right-handed set, which is why type 2 lists x, z, -y instead of x, z, y. Type 1, for example,
// leaves x free: the search runs over y and z, and the transformed index h is forced to 0.
Axes axes_of(int ipola) {
    const korx::IVec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, my{0, -1, 0};
    switch (ipola) {
        case 1: return {2, {y, z, x}, {true, false, false}};
        case 2: return {2, {x, z, my}, {false, true, false}};
        case 4:
        case 8: return {2, {x, y, z}, {false, false, true}};
        case 3: return {1, {z, x, y}, {true, true, false}};
        case 5: return {1, {y, z, x}, {true, false, true}};
        case 6: return {1, {x, y, z}, {false, true, true}};
        // No axis is free here, so no index is zeroed and the search keeps all three dimensions.
        default: return {3, {}, {false, false, false}};
    }
}

// Per reflection: the normalised values of the model at the NSYMCE rotated indices.
struct Reflection {
    // Entries 0 to NSYMM-1 belong to the rotations. With a centre, entries from NSYMM to NSYMCE-1
    // hold the negated indices of the first ones, in the same order; ep and ph follow the same
    // numbering.
    std::array<korx::IVec3, MAXSYMCE> ih{};
    std::array<double, MAXSYMCE> ep{};
    std::array<double, MAXSYMCE> ph{};
    double epsilon = 1.0;
    // Excess of the observed intensity over model and background. It can be negative; pair_terms
    // then turns the sign into a phase shift of 180 degrees.
    double w = 0.0;
};

// The two files are read in step, one item from each at a time, so the items belong together by
// position alone.
struct Pass {
    korx::BinaryFile binfo, binfc2;
    std::array<float, korx::BIN_RECORD_WORDS> item_o{}, item_c{};
    long items_read = 0;  // pairs of items read
};

// m3d: the limits of the transformed cell before the free polar axes are set to 0.
void list_cell(korx::Context& ctx, const Vortel& v, const std::array<int, 3>& saved, const std::array<int, 3>& m3d) {
    const korx::Crysa& a = v.crys.a;
    std::array<int, 3> m2hkl{}, km3d{};
    const int iorg = v.p.iorg;
    // KM3D is filled only for these origin keys and is listed as zeros for the others. Neither it
    // nor M2HKL limits anything; both serve the listing only.
    if (iorg == 2 || iorg == 4 || iorg == 5) {
        km3d = {std::min(m3d[0], HEX_INDEX_CAP), std::min(m3d[0], HEX_INDEX_CAP), saved[2]};
    }
    // Estimates the largest transformed indices from the reflection limits. A difference h R_ii -
    // h R_ij can reach twice an index, and where the transformed axis is halved the factor 2
    // cancels. With IORG 2 and limits 10, 10, 8 this gives 20, 20, 8.
    if (a(cw::IPOLA) == 8) {
        for (int i = 0; i < 3; ++i) m2hkl[i] = 2 * saved[i];
    } else if (iorg == 2 || iorg == 4 || iorg == 5) {
        m2hkl = {2 * saved[0], 2 * saved[0], iorg == 2 ? saved[2] : (iorg == 4 ? saved[0] : 2 * saved[0])};
    } else if (iorg == 3) {
        m2hkl = {2 * saved[0], 2 * saved[0], 2 * saved[0]};
    } else {
        m2hkl = saved;
    }
    // The order and number of the values must follow the format below: six cell constants, the
    // volume, six transformed constants, IORG, then three groups of three indices.
    std::vector<korx::fmt::Value> items;
    for (int i = 1; i <= 6; ++i) items.emplace_back(a.cell(i));
    items.emplace_back(a.real(cw::VOLUM));
    for (double c : v.p.celln) items.emplace_back(c);
    items.emplace_back(long{iorg});
    for (int m : m3d) items.emplace_back(long{m});
    for (int m : m2hkl) items.emplace_back(long{m});
    for (int m : km3d) items.emplace_back(long{m});
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(/,' CELL: ',3F8.3,3F7.2,' VOLUME:',F9.2,/,' CELLN:',3F8.3,3F7.2,' transformed cell',/,' (Origin "
                    "keys: IORG =',I2,')',/,' (Expected maximum transformed indices:  ',3I3,' )',/,' ( [ TEMP: "
                    "M2HKL=',3I3,'    TEMP: KM3D=',3I3,' )',/)",
                    items);
}

// Reads the next pair of items; false at the end of BINFC2.
bool next_items(korx::Context& ctx, Pass& pass, int nit_c, std::string_view module) {
    // BINFC2 is read first because its end is the normal end of the pass. If BINFO ends first, an
    // item of BINFC2 has no partner, and that is reported as an error with the number of the
    // incomplete pair.
    korx::biniff(ctx, 0, UNIT_BINFC2, "BINFC2", pass.item_c, pass.binfc2);
    if (pass.binfc2.ipos < 0) return false;
    korx::biniff(ctx, 0, UNIT_BINFO, "BINFO", pass.item_o, pass.binfo);
    if (pass.binfo.ipos < 0) binfo_ended_early(ctx, pass.items_read + 1, module);
    ++pass.items_read;
    (void)nit_c;
    return true;
}

// Eo of a reflection, weak reflections scaled down; returns false when below EMIN.
double observed_e(const Vortel& v, double fobs, double sigma, double stl2, double sf2, CoefficientStats& stats) {
    // The count is taken before the caller tests EMIN, so it includes weak reflections that are
    // rejected afterwards.
    if (fobs <= WEAK_SIGMA * sigma) {
        fobs /= WEAK_FACTOR;
        ++stats.weak;
    }
    // The exponential undoes the fall-off with angle and the root normalises by the scattering
    // sum. With scale 2, F 10, no B term, SF2 100 and NLATT 4, Eo is 20 / 20 = 1. The caller has
    // already checked that sf2 is positive.
    const double e = v.p.scale_eo * fobs * std::exp(v.p.bh * stl2) / std::sqrt(sf2 * v.crys.a.nlatt());
    // The value is only capped here; reflection_pass compares it with EMIN.
    return std::min(e, EO_CAP);
}

// Steps 8 to 13: indices, model values and weight of an accepted reflection.
void model_values(Vortel& v, const korx::Hkl& h, double stl, double stl2, double eo, double nsref,
                  const std::array<float, korx::BIN_RECORD_WORDS>& c, Reflection& r) {
    const int nsymm = v.crys.a.nsymm();
    // Reduces the weight of reflections at low angle; from SMM upwards it is 1. SMM is a divisor,
    // so it must not be zero.
    const double w = std::min(stl / v.p.smm, 1.0);
    // SF2P counts every copy of the model in the cell (IMULT = NSYMCE x NLATT of them);
    // the values are normalised to one copy, so that <Ep**2> is 1 and PSQ <Ep**2> is
    // what the copies' own self terms add to Eo**2. Normalised to all copies, W would
    // keep a share PSQ (1 - 1/NSYMCE) Ep**2 of that self term, whose pair terms add up
    // in phase where the model lies on a symmetry element (a ring on a centre).
    const double one_copy = c[2] / v.p.nsymce;
    // The root of w is applied to each model value, so a product of two of them carries w once.
    // With SMM 0.2 and stl 0.05, w is 0.25: each value is halved and each product quartered.
    const double g = std::exp(v.p.damp * stl2) * std::sqrt(w) / std::sqrt(one_copy * v.crys.a.nlatt());
    const korx::IVec3 ih{static_cast<int>(std::lround(h[0])), static_cast<int>(std::lround(h[1])),
                         static_cast<int>(std::lround(h[2]))};
    std::array<korx::Hkl, korx::MAXSYM> he{};
    // The indices for all rotations must be ready before hklex2 gets them, since epsilon is
    // derived from the whole set.
    for (int j = 0; j < nsymm; ++j) {
        r.ih[j] = korx::vxmati(ih, v.ops.rot[j]);
        he[j] = {double(r.ih[j][0]), double(r.ih[j][1]), double(r.ih[j][2])};
    }
    r.epsilon = korx::hklex2(v.crys, std::span<const korx::Hkl>(he.data(), nsymm)).ieps;
    double s = 0.0;
    for (int j = 0; j < nsymm; ++j) {
        // Words 0 to 2 of the item are epsilon, SF2 and SF2P; after them comes an amplitude and a
        // phase for each rotation. Rotation j = 2 therefore uses words 7 and 8.
        const double fcalc = c[3 + 2 * j];
        double ph = c[4 + 2 * j];
        r.ph[j] = ph < 0.0 ? ph + 360.0 : ph;
        if (fcalc < 0.0) {
            // A negative amplitude is a reference: -2 means the same value as rotation number 2,
            // counted from 1, which is ep[1]. It must point to an entry already filled, otherwise
            // the value becomes 0. The phase is not shared; it comes from the item's own word.
            const int k = static_cast<int>(std::lround(-fcalc));
            r.ep[j] = (k >= 1 && k <= j) ? r.ep[k - 1] : 0.0;
        } else {
            r.ep[j] = fcalc * g;
            // Referenced values are left out of the sum, which is why the mean below divides by
            // nsref and not by NSYMM.
            s += r.ep[j] * r.ep[j];
        }
    }
    // With a centre of symmetry the second half needs no input: the opposite index has the same
    // amplitude and the opposite phase, so 30 degrees becomes 330.
    for (int j = nsymm; j < v.p.nsymce; ++j) {
        const korx::IVec3& o = r.ih[j - nsymm];
        r.ih[j] = {-o[0], -o[1], -o[2]};
        r.ep[j] = r.ep[j - nsymm];
        r.ph[j] = 360.0 - r.ph[j - nsymm];
    }
    const double ep2 = s / nsref;
    ++v.stats.reflections;
    v.stats.sum_eo2 += eo * eo;
    v.stats.sum_ep2 += ep2;
    // With Eo 1.5, PSQ 0.5, a mean Ep**2 of 1 and BBB 0.25, the weight is 2.25 - 0.5 - 0.25 = 1.5.
    r.w = eo * eo - v.p.psq * ep2 - v.p.bbb;
}

// Steps 14 to 17: the pair terms of one reflection into the store.
// The PRINT listing of the first reflections and of one general reflection.
struct Listing {
    bool on = false;
    long items = 0;           // BINFC2 items read
    bool general_done = false;
    bool general_now = false; // the current reflection is the listed general one
};

// The limit applies to items read, including rejected ones, so fewer reflections than this may be
// listed.
constexpr long LISTED_ITEMS = 21;

// General means no zero index and no two indices of equal size: 1 2 3 qualifies, 1 -1 2 does not.
bool is_general(const korx::Hkl& h) {
    const double a = std::abs(h[0]), b = std::abs(h[1]), c = std::abs(h[2]);
    return a > 0 && b > 0 && c > 0 && a != b && b != c && a != c;
}

void list_reflection(korx::Context& ctx, const korx::Hkl& h, double eo, const std::array<float, korx::BIN_RECORD_WORDS>& c,
                     int nsymm) {
    std::vector<korx::fmt::Value> items{std::lround(h[0]), std::lround(h[1]), std::lround(h[2]), eo,
                                        double{c[0]}, double{c[1]}, double{c[2]}};
    for (int j = 0; j < nsymm; ++j) {
        items.emplace_back(double{c[3 + 2 * j]});
        items.emplace_back(double{c[4 + 2 * j]});
    }
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(3I4,F5.2,F3.0,2F7.0,1X,7(F7.2,F6.1),/,35X,7(F7.2,F6.1))", items);
}

void list_term(korx::Context& ctx, const Reflection& r, int i, int ii, int ij, const korx::IVec3& d, long iadd) {
    std::vector<korx::fmt::Value> items;
    for (const korx::IVec3* x : {&r.ih[i], &r.ih[ii], &r.ih[ij], &d}) {
        for (int c = 0; c < 3; ++c) items.emplace_back(long{(*x)[c]});
    }
    items.emplace_back(iadd);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' HKL for: I,II,IJ,M; IADD: ',4(3I3,2X),I6)", items);
}

void pair_terms(korx::Context& ctx, Vortel& v, const Reflection& r, const AddressBox& box, CoefficientStore& store,
                bool listed) {
    const int nsymm = v.crys.a.nsymm();
    const int ipola = v.crys.a(cw::IPOLA);
    // The loop leaves out operator 0. The inner loop needs only the rotations, without their
    // centric partners, while i runs over the full NSYMCE set.
    for (int i = 1; i < v.p.nsymce; ++i) {
        const korx::Vec3& t = v.ops.tr[i];
        for (int ii = 0; ii < nsymm; ++ii) {
            const int ij = v.ops.mult[ii][i];
            const korx::IVec3& a = r.ih[ii];
            const korx::IVec3& b = r.ih[ij];
            // Phase difference of the two model values, less the shift from the translation part
            // of operator i. With phases 30 and 50 and a product h.t of 0.5 it is 30 - 50 - 180 =
            // -200 degrees.
            double ptra = r.ph[ii] - r.ph[ij] - 360.0 * (a[0] * t[0] + a[1] * t[1] + a[2] * t[2]);
            double eftra = r.w * r.ep[ii] * r.ep[ij] / r.epsilon;
            // The store gets amplitudes that are not negative, so a negative weight is expressed
            // as a phase change of 180 degrees: -200 becomes -20.
            if (eftra < 0.0) {
                eftra = -eftra;
                ptra += 180.0;
            }
            // Reverses the sign of the phase and brings it between -360 and 360, so that one
            // addition of 360 is enough later: -20 becomes 20.
            ptra = std::fmod(-ptra, 360.0);
            korx::IVec3 d{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
            // Expresses the difference in the transformed cell. An index is halved where
            // transformed_cell halved the axis: all three for IORG 1, only the third for 2 and 3.
            // For polar type 8 the three differences reduce to two, so 3 1 -2 becomes 2 3 0.
            switch (v.p.iorg) {
                case 1: d = {d[0] / 2, d[1] / 2, d[2] / 2}; break;
                case 2:
                case 3: d[2] /= 2; break;
                case 5:
                    if (ipola == 8) d = {d[0] - d[1], d[1] - d[2], 0};
                    break;
                default: break;
            }
            bool beyond = false;
            // The test must precede the address calculation, which uses the same box. A free polar
            // axis has limit 0, so a term with any index along it is dropped. The counter counts
            // terms, so one reflection can add several.
            for (int c = 0; c < 3; ++c) beyond = beyond || std::abs(d[c]) > box.m3d[c];
            if (beyond) {
                ++v.stats.beyond_m3d;
                continue;
            }
            // Only terms inside the box widen these maxima, which start from zero in cotra1.
            for (int c = 0; c < 3; ++c) v.p.maxhkl[c] = std::max(v.p.maxhkl[c], std::abs(d[c]));
            // The first index that is not zero decides the sign. If there is none, the term is the
            // constant one and is skipped.
            const int first = d[0] != 0 ? d[0] : (d[1] != 0 ? d[1] : d[2]);
            if (first == 0) continue;
            // Opposite indices describe the same wave, so the one with a positive leading index is
            // kept and the phase is reversed: 0 -2 1 at 20 degrees is stored as 0 2 -1 at 340.
            if (first < 0) {
                d = {-d[0], -d[1], -d[2]};
                ptra = -ptra;
            }
            if (ptra < 0.0) ptra += 360.0;
            if (listed) list_term(ctx, r, i, ii, ij, d, box.address(d));
            store.store(ctx, box.address(d), eftra, ptra, d);
        }
    }
}

void reflection_pass(korx::Context& ctx, Vortel& v, CoefficientStore& store, const AddressBox& box) {
    Pass pass;
    // Key 1 opens the file and fills its header data; next_items then reads with key 0, so these
    // two calls must come first.
    korx::biniff(ctx, 1, UNIT_BINFC2, "BINFC2", pass.item_c, pass.binfc2);
    korx::biniff(ctx, 1, UNIT_BINFO, "BINFO", pass.item_o, pass.binfo);
    const int nsymm = v.crys.a.nsymm();
    pass.binfo.nit = BINFO_NIT;
    // Three leading words plus two per rotation: with four rotations an item must have 11 words.
    // Otherwise model_values would take its amplitudes and phases from the wrong places.
    if (pass.binfc2.nit != 2 * nsymm + 3) korx::kerror(ctx, "BINFC2 does not fit the space group", -2, "COTRA1");
    Reflection r;
    CoefficientStats& st = v.stats;
    Listing listing;
    listing.on = ctx.systa(korx::PRINT) != 0;
    if (listing.on) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "('0  h   k   l   Eobs  eps   SF2   SF2P','   Fp   phase   Fp   phase   .....')");
    }
    while (next_items(ctx, pass, pass.binfc2.nit, "COTRA1")) {
        ++listing.items;
        const auto& c = pass.item_c;
        const int epsil2 = static_cast<int>(std::lround(c[0]));
        // Number of distinct symmetry copies: 8 rotations with epsilon 2 give 4. A negative
        // epsilon gives 0, so a marked item adds nothing to the input count.
        const long nsref = epsil2 > 0 ? nsymm / epsil2 : 0;
        st.input += nsref;
        if (c[0] < 0.0f) {
            ++st.beyond_smax;
            continue;
        }
        const korx::Hkl h = korx::hklc1u(korx::Hcode(pass.item_o[0]));
        const korx::Stl s = korx::hklstl(v.crys, h);
        if (s.stl > v.p.stlmax) continue;
        // Checked only after the skips above, because a marked item has no valid epsilon. It
        // protects the divisions by nsref and by both scattering sums; the negated comparisons
        // reject NaN too.
        if (nsref < 1 || !(c[1] > 0.0f) || !(c[2] > 0.0f)) {
            korx::kerror(ctx, "BINFC2 item with a bad epsilon or scattering sum", -2, "COTRA1");
        }
        const double eo = observed_e(v, pass.item_o[1], pass.item_o[2], s.stl2, c[1], st);
        if (eo < v.p.emin) {
            ++st.below_emin;
            continue;
        }
        // Counts symmetry copies, whereas stats.reflections rises by one for each accepted
        // reflection.
        st.accepted += nsref;
        model_values(v, h, s.stl, s.stl2, eo, static_cast<double>(nsref), c, r);
        // general_now must stay set until pair_terms has run for the general reflection, so it is
        // cleared only when the next accepted one arrives. This also ends the listing if fewer
        // than LISTED_ITEMS items have been read.
        if (listing.on && listing.general_now) {
            listing.on = false;  // the reflection after the general one ends the listing
            listing.general_now = false;
        }
        if (listing.on && !listing.general_done && is_general(h)) {
            listing.general_done = true;
            listing.general_now = true;
        }
        if (listing.on && (listing.items <= LISTED_ITEMS || listing.general_now)) {
            list_reflection(ctx, h, eo, c, nsymm);
        }
        pair_terms(ctx, v, r, box, store, listing.general_now);
    }
    korx::filclo(ctx, UNIT_BINFC2, korx::CloseKey::Keep);
}

void report_counts(korx::Context& ctx, const Vortel& v, CoefficientStore& store) {
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    const CoefficientStats& st = v.stats;
    if (st.beyond_m3d > 0) korx::write_fmt(ctx, lis1, "(' Nr of refl. bypassed (HKL > M3D)',I6)", {st.beyond_m3d});
    if (st.below_emin > 0) korx::write_fmt(ctx, lis1, "(' Nr of refl. bypassed (E < EMIN) ',I6)", {st.below_emin});
    if (st.beyond_smax > 0) korx::write_fmt(ctx, lis1, "(' Nr of refl. bypassed (S > SMAX) ',I6)", {st.beyond_smax});
    store.report_spill(ctx, v.p.maxhkl);
    korx::write_fmt(ctx, lis2, "(' Nr. of weak reflections  : ', I10)", {st.weak});
    korx::write_fmt(ctx, lis2, "(' Max. transformed hkl: ', 3I3)",
                    {long{v.p.maxhkl[0]}, long{v.p.maxhkl[1]}, long{v.p.maxhkl[2]}});
}

void report_statistics(korx::Context& ctx, const Vortel& v) {
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    const CoefficientStats& st = v.stats;
    if (st.small_f > 0) {
        korx::write_fmt(ctx, lis1, "(                                ' Nr of refl. bypassed (F < 0.01) ', I6)", {st.small_f});
    }
    if (ctx.systa(korx::PRINT) != 0) {
        korx::write_fmt(ctx, lis2,
                        "(' Nr of reflections input:',I9,/,' Nr of reflections accepted:',I6,' with',I6,' "
                        "independent.',/,' Nr of terms that contributed to the Fourier map:',I8)",
                        {st.input, st.accepted, st.reflections, st.map_terms});
        korx::write_fmt(ctx, lis2, "(' Maximum indices for Fourier synthesis: ',3I3)",
                        {long{v.p.maxhkl[0]}, long{v.p.maxhkl[1]}, long{v.p.maxhkl[2]}});
    }
    // Keeps the averages at zero instead of dividing by zero when no reflection was accepted.
    const double n = std::max<double>(1.0, static_cast<double>(st.reflections));
    const double eo2 = st.sum_eo2 / n, ep2 = st.sum_ep2 / n;
    const double ppes = (1.0 - v.p.p1sq) + v.p.p1sq * v.p.eo2av;
    const double eoor = v.p.eo2av - v.p.psq * ppes - v.p.bbb;
    // The same expression as the weight in model_values, applied to the averages; as it is linear
    // in them, it equals the mean weight.
    const double enul = eo2 - v.p.psq * ep2 - v.p.bbb;
    korx::write_line(ctx, lis2, "");
    korx::write_line(ctx, lis2, " Average of        theory       observed");
    korx::write_fmt(ctx, lis2, "(A,F10.4,5X,F10.4)", {std::string(" EOBS**2       "), v.p.eo2av, eo2});
    korx::write_fmt(ctx, lis2, "(A,F10.4,5X,F10.4)", {std::string(" ES**2         "), ppes, ep2});
    korx::write_fmt(ctx, lis2, "(A,F10.4,5X,F10.4,/,/)", {std::string(" EO2-IMV-OR    "), eoor, enul});
}

}  // namespace

// Sets IORG, the transformed cell, the index limits and the search axes, and returns the limits as
// they were before the free axes were zeroed. All limits grow with STLMAX and the cell edges, so
// both must be final before the call.
std::array<int, 3> transformed_cell(Vortel& v) {
    const korx::Crysa& a = v.crys.a;
    const int ilaue = std::clamp(a(cw::ILAUE), 1, 14);
    const int ipola = a(cw::IPOLA);
    const int iuniq = a(cw::IUNIQ);
    const double s = v.p.stlmax;
    v.p.iorg = IORGX[ilaue - 1];
    auto& cn = v.p.celln;
    auto& m = v.m3d;
    if (ipola == 8) {
        cn = {1.4 * a.cell(1), 1.4 * a.cell(2), 1.4 * a.cell(3), 90.0, 90.0, 120.0};
        for (int i = 0; i < 3; ++i) m[i] = trunc_int(6.0 * s * a.cell(i + 1));
    } else {
        for (int i = 0; i < 3; ++i) {
            cn[i] = a.cell(i + 1) / 2.0;
            cn[3 + i] = a.cell(i + 4);
            const bool short_axis = ilaue == 3 || iuniq == i + 1;
            // With STLMAX 0.6 and an edge of 10.5, the factor 2.0 gives 12 and 2.31 gives 14.
            m[i] = trunc_int((short_axis ? 2.0 : 2.31) * s * a.cell(i + 1));
        }
        const double ca = a.cell(1);
        // These keys replace the halved edges set above with the full first edge; IORG 1 keeps the
        // halved ones.
        switch (v.p.iorg) {
            case 2:
            case 4:
            case 5:
                cn[0] = cn[1] = ca;
                m[0] = m[1] = trunc_int(4.0 * s * ca);
                if (v.p.iorg >= 4) {
                    cn[2] = ca;
                    m[2] = m[0];
                }
                if (v.p.iorg == 5) m[0] = m[1] = m[2] = trunc_int(4.62 * s * ca);
                break;
            case 3:
                cn[0] = cn[1] = ca;
                // An edge of 50 with STLMAX 0.6 would give 138 and is cut to 100.
                m[0] = m[1] = std::min(trunc_int(4.62 * s * ca), HEX_INDEX_CAP);
                break;
            default: break;
        }
    }
    // Copied before the loop below clears the free axes, since the listing shows the full limits.
    const std::array<int, 3> before_axes = m;
    const Axes ax = axes_of(ipola);
    v.p.dim = ax.dim;
    v.p.axes = ax.rows;
    for (int i = 0; i < 3; ++i) {
        if (ax.zero[i]) m[i] = 0;
    }
    return before_axes;
}

void cotra1(korx::Context& ctx, Vortel& v) {
    // MAXHKL changes its meaning here: on entry it holds the limits of the reflections, on return
    // the largest transformed indices found. The old values are kept for the listing.
    const std::array<int, 3> saved = v.p.maxhkl;
    v.p.maxhkl = {0, 0, 0};
    const std::array<int, 3> cell_limits = transformed_cell(v);
    list_cell(ctx, v, saved, cell_limits);
    if (v.p.dim < 3) korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' POLAR SPACE GROUP - NO 3-D SEARCH')");
    // The store needs dim and axes, so it can be built only after transformed_cell. The plan and
    // the address box must use the same m3d, with the free axes already zero.
    CoefficientStore store(v.limits, v.p.dim, v.crys.a(cw::ILAUE), v.p.axes);
    store.open_output(ctx, v.binfft_header);
    store.plan(ctx, v.m3d);
    const AddressBox box = AddressBox::of(v.m3d);
    v.stats = CoefficientStats{};
    reflection_pass(ctx, v, store, box);
    report_counts(ctx, v, store);
    // The counts and the spill report come before finish; the final statistics come after it
    // because finish is handed the statistics as well.
    store.finish(ctx, v.stats);
    report_statistics(ctx, v);
}

}  // namespace vortel
