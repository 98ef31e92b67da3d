/*
 * Computes structure factors from the model for the reflections of BINFO and collects the sums for
 * scale and R2. fcalc drives one pass per atom set; for each reflection, take_binfo_item puts
 * indices and sin(theta)/lambda into the shared Fcalca block, fcalc1 or fcalc2 computes from that
 * block and leaves the result in it, and write_item copies it out. Standard mode gives one
 * amplitude and phase per reflection (BINFC), expanded mode one pair per symmetry operator
 * (BINFC2). The order matters: type_factors also sets the grid index ISGRID, which the table
 * lookups after it depend on.
 */
#include "qzmain/structure_factors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/atom_sets.hpp"
#include "qzmain/listing.hpp"
#include "qzmain/r2_stats.hpp"
#include "qzmain/state.hpp"

namespace qzmain {

using namespace sfsum;

namespace {

namespace fa = korx::fcalca;
using korx::Hkl;

constexpr double RADIANS_PER_DEGREE = 0.017453292;
constexpr double FC_ZERO = 0.001;                      // no phase below this amplitude
constexpr double NEGATIVE_PHASE_NUDGE = 0.0001;        // cycles, before rounding a negative phase
// Table points per unit of STL; the tables count from 1, so STL 0 is point 1.
constexpr double GRID_PER_STL = 400.0;
constexpr double MIN_R2_START = 999.0;
// A minimum at or above this means that no set gave a usable R2, and all_sets_finished then prints
// no note.
constexpr double MIN_R2_VALID = 998.0;
constexpr int FIRST_MULTI_SET_OPTION = 5;
constexpr int R2_ONLY_SUBOPTION = -1;
// Three leading words plus an amplitude and phase pair per operator: 3 + 2 * 24 = 51.
constexpr int PASS_WORDS = 51;  // the largest item: BINFC2 with 24 operators

// exp(-(h'(h' b11 + k' b12 + l' b13) + k'(k' b22 + l' b23) + l'**2 b33)/4) for h' = h R_k.
double anisotropic_factor(const korx::Atom& a, const Hkl& h) {
    namespace w = korx::atw;
    // Each cross product enters once, without a factor of 2, so the words B12, B13 and B23 have to
    // be stored in that form.
    const double q = h[0] * (h[0] * a.word(w::B11) + h[1] * a.word(w::B12) + h[2] * a.word(w::B13)) +
                     h[1] * (h[1] * a.word(w::B22) + h[2] * a.word(w::B23)) + h[2] * h[2] * a.word(w::B33);
    return std::exp(-0.25 * q);
}

struct Sums {
    double c = 0.0;
    double s = 0.0;
};

// The operator sums of one atom: sum of cos and sin of 2 pi (h R_k . x + h.t_k), each
// weighted by the atom's anisotropic factor when it has one.
Sums operator_sums(const korx::Crystal& crys, const korx::ScatteringTables& tables, const korx::HklEquivalents& he,
                   const std::array<double, korx::MAXSYM>& shift, const korx::Atom& a, bool weighted) {
    Sums sum;
    const korx::Vec3 x = a.position();
    // A positive MARK means an anisotropic atom. Its factor differs from operator to operator, so
    // it has to go inside the sum; the isotropic factor is the same for all operators and is
    // applied later in fcalc1.
    const bool aniso = weighted && a.word(korx::atw::MARK) > 0.0;
    for (int k = 0; k < crys.a.nsymm(); ++k) {
        const CosSin cs = table_cos_sin(tables, phase_cycles(he[k], x) + shift[k]);
        const double tau = aniso ? anisotropic_factor(a, he[k]) : 1.0;
        sum.c += tau * cs.c;
        sum.s += tau * cs.s;
    }
    return sum;
}

// The model transform (no translation, occupancy or individual temperature factor) at h'.
Sums p1_transform(const korx::ScatteringTables& tables, const ModelAtoms& model,
                  const std::array<double, korx::MAXTYPE>& f, const Hkl& h) {
    Sums sum;
    for (std::size_t i = 0; i < model.atoms.size(); ++i) {
        const int t = model.itype[i];
        // Atoms without a valid type contribute nothing; f[t - 1] would be read before its start
        // for type 0.
        if (t < 1) continue;
        const CosSin cs = table_cos_sin(tables, phase_cycles(h, model.atoms[i].position()));
        sum.c += cs.c * f[t - 1];
        sum.s += cs.s * f[t - 1];
    }
    return sum;
}

}  // namespace

namespace sfsum {

// Finds the table interval and the fraction within it for interpolation, and as a side effect
// stores the nearest point in ISGRID. STL 0.3015 gives s = 121.6, hence is = 121, del = 0.6 and
// ISGRID = 122. The interval stops one short of the table end because the caller also reads point
// is + 1.
GridPoint grid_point(korx::Fcalca& fc) {
    const double s = GRID_PER_STL * fc.real(fa::STL) + 1.0;
    GridPoint g{static_cast<int>(s), 0.0};
    g.del = s - g.is;
    g.is = std::clamp(g.is, 1, korx::STL_POINTS - 1);
    fc(fa::ISGRID) = std::clamp(static_cast<int>(std::lround(s)), 1, korx::STL_POINTS);
    return g;
}

std::array<double, korx::MAXTYPE> type_factors(const korx::Crystal& crys, korx::Fcalca& fc,
                                               const korx::ScatteringTables& tables) {
    const GridPoint g = grid_point(fc);
    std::array<double, korx::MAXTYPE> f{};
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        if (fc.poptyp(t) <= 0.0) continue;
        f[t - 1] = tables.f(g.is, t) + g.del * (tables.f(g.is + 1, t) - tables.f(g.is, t));
    }
    return f;
}

CosSin table_cos_sin(const korx::ScatteringTables& tables, double p) {
    if (p < 0.0) p -= NEGATIVE_PHASE_NUDGE;
    int m = static_cast<int>(korx::SINTAB_PERIOD * p + 0.5) % korx::SINTAB_PERIOD;
    if (m < 1) m += korx::SINTAB_PERIOD;
    return {tables.cos(m), tables.sin(m)};
}

// Phase in degrees, from 0 up to but not including 360: a = 0, b = -1 gives -90 and then 270. The
// amplitude serves just to decide whether a phase is defined, so it may be scaled while a and b
// are not.
double phase_degrees(double a, double b, double amplitude) {
    if (amplitude <= FC_ZERO) return 0.0;
    double phase = std::atan2(b, a) / RADIANS_PER_DEGREE;
    if (phase < 0.0) phase += 360.0;
    // A phase just below 360 would be written as 360.0 in single precision.
    if (static_cast<float>(phase) >= 360.0f) phase = 0.0;
    return phase;
}

// Reads h from the first three HE words and writes the equivalents back, three words per operator,
// so operator 2 occupies HE + 3 to HE + 5. take_binfo_item must have stored the current indices
// before this.
korx::HklEquivalents equivalents(const korx::Crystal& crys, korx::Fcalca& fc, korx::HklSymmetry& sym) {
    const Hkl h{fc.real(fa::HE), fc.real(fa::HE + 1), fc.real(fa::HE + 2)};
    const korx::HklEquivalents he = sym.hklex1(crys, h);
    for (int k = 1; k <= crys.a.nsymm(); ++k) {
        for (int i = 0; i < 3; ++i) fc.real(fa::HE + i + 3 * (k - 1)) = he[k - 1][i];
    }
    return he;
}

std::array<double, korx::MAXSYM> translation_shifts(const korx::Crystal& crys, const korx::Fcalca& fc,
                                                    const Hkl& h) {
    std::array<double, korx::MAXSYM> t{};
    for (int k = 2; k <= crys.a.nsymm(); ++k) {
        if (fc(fa::KTRANS + k - 1) != 0) t[k - 1] = phase_cycles(h, crys.a.translation(k));
    }
    return t;
}

// The amplitude comes in already scaled, whereas a and b go into SUM_AB as raw sums, so their
// hypotenuse need not equal the stored amplitude.
void store_fc(korx::Fcalca& fc, double a, double b, double amplitude) {
    fc.real(fa::BINFC_ITEM) = amplitude;
    fc.real(fa::BINFC_ITEM + 1) = phase_degrees(a, b, amplitude);
    fc.real(fa::SUM_AB) = a;
    fc.real(fa::SUM_AB + 1) = b;
}

// Loads one BINFO record into the block and unpacks its indices from the first word. This has to
// precede the calculation and the limit test, which read HE, STL and the observed amplitude from
// the block.
Hkl take_binfo_item(const korx::Crystal& crys, korx::Fcalca& fc, std::span<const float> item) {
    for (int w = 0; w < BINFO_NIT; ++w) fc.real(fa::BINFO_ITEM + w) = item[w];
    const Hkl h = korx::hklc1u(korx::Hcode(item[0]));
    for (int i = 0; i < 3; ++i) fc.real(fa::HE + i) = h[i];
    const korx::Stl stl = korx::hklstl(crys, h);
    fc.real(fa::STL) = stl.stl;
    fc.real(fa::STL2) = stl.stl2;
    return h;
}

// Values equal to a limit are kept. A MAXHKL word of 0 would reject every positive index here, so
// an absent limit must already be stored as a large number.
bool outside_limits(const korx::Fcalca& fc, const Hkl& h) {
    if (fc.real(fa::STL) > fc.real(fa::STLMAX)) return true;
    for (int i = 0; i < 3; ++i) {
        if (h[i] > fc.real(fa::MAXHKL + i)) return true;
    }
    return false;
}

}  // namespace sfsum

// Sums the atoms over all operators to one complex structure factor. Without individual
// temperature factors, one overall factor from the table multiplies the final amplitude; with
// them, each atom is damped on its own and the overall factor is left out.
void fcalc1(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, const ModelAtoms& model) {
    const auto f = type_factors(crys, fc, tables);
    const korx::HklEquivalents he = equivalents(crys, fc, sym);
    const auto shift = translation_shifts(crys, fc, he[0]);
    const bool centric = crys.a.icent() == 2;
    const bool individual = model.keyt > korx::KEYT_NO_B;
    const double s2 = fc.real(fa::STL2);
    double a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < model.atoms.size(); ++i) {
        const int t = model.itype[i];
        if (t < 1) continue;
        const korx::Atom& atom = model.atoms[i];
        const Sums sum = operator_sums(crys, tables, he, shift, atom, individual);
        // With a centre of symmetry, the sines of an atom and its inverted copy cancel, so the
        // sine sum is dropped.
        const double sn = centric ? 0.0 : sum.s;
        const double occ = atom.word(korx::atw::OCC);
        if (!individual) {
            a += sum.c * f[t - 1] * occ;
            b += sn * f[t - 1] * occ;
            continue;
        }
        const bool iso = atom.word(korx::atw::MARK) < 0.0;
        // A negative MARK means isotropic. Anisotropic atoms already carry their factor in sum and
        // take just the occupancy here; applying a factor again would damp them twice.
        const double tau = iso ? std::exp(-s2 * atom.word(korx::atw::B)) * occ : occ;
        const double fpp = tables.sfac[t - 1][10];
        // Complex product of (f + i fpp) and (C + i S): the real part is C f - S fpp, the
        // imaginary part C fpp + S f. In a centric crystal S is 0, but fpp can still make b
        // nonzero.
        a += tau * (sum.c * f[t - 1] - sn * fpp);
        b += tau * (sum.c * fpp + sn * f[t - 1]);
    }
    double amplitude = std::hypot(a, b) * fc.real(fa::RCENLA);
    if (!individual) amplitude *= tables.expb1.at(fc(fa::ISGRID) - 1);
    store_fc(fc, a, b, amplitude);
}

// Computes the transform of the model separately for each operator's index and fills the BINFC2
// pairs. Operators that hklex2 links to another one are not calculated again but store a reference
// to it. Words 1 and 2 of the item are left for expanded_reflection.
void fcalc2(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, const ModelAtoms& model) {
    const auto f = type_factors(crys, fc, tables);
    const korx::HklEquivalents he = equivalents(crys, fc, sym);
    const int nsymm = crys.a.nsymm();
    const korx::Epsilon eps = korx::hklex2(crys, std::span<const Hkl>(he.data(), nsymm));
    for (int k = 1; k <= nsymm; ++k) fc(fa::IEQ + k - 1) = eps.ieq[k - 1];
    fc.real(fa::EPSIL) = eps.ieps;
    fc.real(fa::BINFC2_ITEM) = eps.iepsc;

    const double scale = fc.real(fa::RNLATT) * tables.expb1.at(fc(fa::ISGRID) - 1);
    // The phase each operator passes on to a later one linked to it, with its sign: a
    // link may point at an operator that is itself linked (h00 in P 21 21 21).
    std::array<double, korx::MAXSYM> phase{};
    // Operators must run in ascending order: a linked operator reads the phase of operator j,
    // which has to be set by then.
    for (int k = 1; k <= nsymm; ++k) {
        const int pair = fa::BINFC2_ITEM + 3 + 2 * (k - 1);
        const int j = std::abs(eps.ieq[k - 1]);
        if (j == 0) {
            const Sums sum = p1_transform(tables, model, f, he[k - 1]);
            const double amplitude = std::hypot(sum.c, sum.s) * scale;
            const double degrees = phase_degrees(sum.c, sum.s, amplitude);
            // Only the passed-on copy is held at PHASE_FLOOR, because linked operators store it
            // with a sign and a phase of 0 could not show one. The operator's own pair keeps the
            // unchanged phase.
            phase[k - 1] = std::max(degrees, PHASE_FLOOR);
            fc.real(pair) = amplitude;
            fc.real(pair + 1) = degrees;
            fc.real(fa::SUM_AB) = sum.c;
            fc.real(fa::SUM_AB + 1) = sum.s;
            continue;
        }
        const double pj = phase[j - 1];
        // A negative amplitude word marks a link and names its target. If operator 1 has phase 40
        // and operator 3 has ieq = -1, its pair is (-1, -40); an operator 4 with ieq = -3 then
        // gets (-3, 40), the two sign changes cancelling.
        fc.real(pair) = -j;
        fc.real(pair + 1) = eps.ieq[k - 1] > 0 ? pj : -pj;
        phase[k - 1] = fc.real(pair + 1);
    }
}

// ---------------------------------------------------------------------------
// The pass
// ---------------------------------------------------------------------------

namespace {

// Totals of one pass, started afresh for each atom set. read counts every BINFO record, calculated
// just those within the limits. The sumf sums of fourth powers and sumfc2 are filled in standard
// mode, expanded and sumff2 in expanded mode.
struct FcalcSums {
    double expected = 0.0;
    double observed = 0.0;
    double sumfc2 = 0.0;
    double sumfr4 = 0.0;
    double sumfo4 = 0.0;
    double expanded = 0.0;  // reflections after expansion
    double sumff2 = 0.0;    // intensity of the unknown part, expanded mode
    int read = 0;
    int calculated = 0;
};

struct FcalcMode {
    bool expand = false;
    bool multi = false;
    bool r2_only = false;
    // A standard pass over several sets, or one for R2 alone, writes no file; an expanded pass
    // writes in any case.
    bool writes() const { return expand || !multi; }
    std::string_view file() const { return expand ? "BINFC2" : "BINFC"; }
};

struct Best {
    double r2 = MIN_R2_START;
    int set = 0;
};

ModelAtoms model_of(const Qzmain& q) { return {q.model.atoms, q.itype, q.dd(difdif::KEYT)}; }

void set_messages(korx::Context& ctx, const Qzmain& q, const FcalcMode& mode) {
    if (mode.expand) {
        write_both(ctx,
                   "(' Scattering fraction of known part:',/,'    excluding symmetry related molecules: "
                   "P1**2 =',F6.3)",
                   {q.fc.real(fa::P1SQ)});
    } else if (q.fc.real(fa::PSQ) < 0.99) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Scattering fraction of known part: P**2 =',F6.3)",
                        {q.fc.real(fa::PSQ)});
    }
}

void open_output(korx::Context& ctx, Qzmain& q, const FcalcMode& mode, int nset) {
    if (!mode.writes()) return;
    q.dd.binfc.buf = q.run.binfc_h;
    // The saved header does not follow the change of atom set, so from set 2 on its atom count and
    // scattering fractions are replaced by the current ones.
    if (nset > 1) {
        q.dd.binfc.h(binfc::NAT) = static_cast<float>(q.model.nat());
        q.dd.binfc.h(binfc::P1SQ) = static_cast<float>(q.fc.real(fa::P1SQ));
        q.dd.binfc.h(binfc::PSQ) = static_cast<float>(q.fc.real(fa::PSQ));
    }
    const int nit = mode.expand ? binfc2_nit(q.crys.a.nsymm()) : BINFC_NIT;
    korx::binoff(ctx, BINFC_NH, BINFC_SLOT, mode.file(), {}, nit, q.dd.binfc);
}

// fcalc1 has to run first, as it sets ISGRID and the calculated amplitude used below. The sums
// compare squared amplitudes on the calculated scale: fobs 10 with scale 2 and fcalc 18 give diff
// = 400 - 324 = 76, which adds 5776 to sumfr4 and 160000 to sumfo4.
void standard_reflection(korx::Context& ctx, Qzmain& q, FcalcSums& sums, R2Sums& r2) {
    fcalc1(q.crys, q.fc, q.tables, q.sym, model_of(q));
    const int i = q.fc(fa::ISGRID) - 1;
    const double fcalc = q.fc.real(fa::BINFC_ITEM);
    const double fobs = q.fc.real(fa::BINFO_ITEM + 1);
    const double fosc = fobs * q.fc.real(fa::SCALE);
    const double expb2 = q.tables.expb2.at(i);
    // The expected intensity is that of the model plus the scattering of the cell contents not
    // accounted for by the model.
    sums.expected += fcalc * fcalc + (q.tables.sumnf2.at(i) - q.tables.sumef2.at(i)) * expb2 * expb2;
    sums.observed += fobs * fobs;
    sums.sumfc2 += fcalc * fcalc;
    const double diff = fosc * fosc - fcalc * fcalc;
    sums.sumfr4 += diff * diff;
    sums.sumfo4 += fosc * fosc * fosc * fosc;
    r2calc(r2, q.fc, q.tables);
    const int keywil = ctx.systa(korx::KEYWIL);
    if (keywil != KEYWIL_NONE) wilsin(q.crys, q.fc, q.tables, q.wils, keywil);
}

void expanded_reflection(Qzmain& q, FcalcSums& sums) {
    fcalc2(q.crys, q.fc, q.tables, q.sym, model_of(q));
    const int i = q.fc(fa::ISGRID) - 1;
    const int nsymm = q.crys.a.nsymm();
    const double epsil2 = q.fc.real(fa::BINFC2_ITEM);
    const double sf2 = q.tables.sumnf2.at(i);
    const double sf2p = q.tables.sumef2.at(i);
    q.fc.real(fa::BINFC2_ITEM + 1) = sf2;
    q.fc.real(fa::BINFC2_ITEM + 2) = sf2p;
    // Operators that give the same reflection count once: 4 operators with epsil2 = 2 add 2
    // reflections.
    sums.expanded += nsymm / epsil2;
    sums.sumff2 += (sf2 - sf2p * nsymm * q.crys.a.icent()) * q.tables.expb2.at(i) / epsil2;
    const double fobs = q.fc.real(fa::BINFO_ITEM + 1);
    sums.observed += fobs * fobs / epsil2;
    for (int k = 1; k <= nsymm; ++k) {
        const double amplitude = q.fc.real(fa::BINFC2_ITEM + 3 + 2 * (k - 1));
        // Linked operators hold a negative number in place of the amplitude and are passed over,
        // so each distinct reflection enters once.
        if (amplitude > 0.0) sums.expected += amplitude * amplitude;
    }
}

// Clears both items, so that no values of the previous reflection remain, and then puts the
// rejection mark in the first word. The item is still written, which keeps the output record for
// record in step with BINFO.
void reject(korx::Fcalca& fc) {
    for (int w = fa::BINFC_ITEM; w < fa::BINFC_ITEM + 2; ++w) fc.real(w) = 0.0;
    for (int w = fa::BINFC2_ITEM; w < fa::BINFC2_ITEM + PASS_WORDS; ++w) fc.real(w) = 0.0;
    fc.real(fa::BINFC_ITEM) = FC_REJECTED;
    fc.real(fa::BINFC2_ITEM) = FC_REJECTED;
}

void write_item(korx::Context& ctx, Qzmain& q, const FcalcMode& mode) {
    if (!mode.writes()) return;
    std::array<float, PASS_WORDS> item{};
    const int first = mode.expand ? fa::BINFC2_ITEM : fa::BINFC_ITEM;
    // nit comes from open_output and must not exceed PASS_WORDS, the size of item.
    for (int w = 0; w < q.dd.binfc.nit; ++w) item[w] = static_cast<float>(q.fc.real(first + w));
    korx::binoff(ctx, 0, BINFC_SLOT, mode.file(), item, q.dd.binfc.nit, q.dd.binfc);
}

// One pass over BINFO for the current atom set.
FcalcSums pass_over_binfo(korx::Context& ctx, Qzmain& q, const FcalcMode& mode, R2Sums& r2) {
    FcalcSums sums;
    q.dd(difdif::NREF) = 0;
    std::array<float, BINFO_NIT> item{};
    korx::biniff(ctx, 1, BINFO_SLOT, "BINFO", item, q.dd.binfo);
    q.dd.binfo.nit = BINFO_NIT;
    for (;;) {
        korx::biniff(ctx, 0, BINFO_SLOT, "BINFO", item, q.dd.binfo);
        // A negative position after a read signals the end of BINFO; item then holds no new
        // reflection.
        if (q.dd.binfo.ipos < 0) break;
        korx::check_hcode(ctx, "BINFO", item[0], "SFSUM");
        ++sums.read;
        const Hkl h = take_binfo_item(q.crys, q.fc, item);
        if (outside_limits(q.fc, h)) {
            reject(q.fc);
        } else {
            if (mode.expand) {
                expanded_reflection(q, sums);
            } else {
                standard_reflection(ctx, q, sums, r2);
            }
            ++sums.calculated;
            ++q.dd(difdif::NREF);
        }
        write_item(ctx, q, mode);
    }
    // COUNTER includes the rejected reflections, NREF does not.
    q.dd(difdif::COUNTER) = sums.read;
    if (mode.writes()) korx::binoff(ctx, -1, BINFC_SLOT, mode.file(), {}, q.dd.binfc.nit, q.dd.binfc);
    return sums;
}

void report_counts(korx::Context& ctx, const FcalcSums& sums) {
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' Number of reflections read from file BINFO:',I5)", {long{sums.read}});
    if (sums.read != sums.calculated) {
        korx::write_fmt(ctx, lis2, "(' Note:',I6,' Reflections written to file BINFC(2) ')", {long{sums.calculated}});
    }
}

// The R2 figures, the scale check line and R2X of a standard pass.
void standard_results(korx::Context& ctx, Qzmain& q, const FcalcSums& sums, R2Sums& r2) {
    rpr(ctx, r2, q.fc.real(fa::PSQ));
    q.dd.binfft.h(binfft::R2X) = static_cast<float>(r2.rnm2xz);
    q.run.r2x = r2.rnm2xz;
    // The scale that would make the observed intensity sum equal the calculated one: sums of 400
    // calculated and 100 observed give 2.0. An empty pass gives 0 instead of a division by zero.
    const double sc98 = sums.observed > 0.0 ? std::sqrt(sums.sumfc2 / sums.observed) : 0.0;
    const double r2ffff = sums.sumfo4 > 0.0 ? sums.sumfr4 / sums.sumfo4 : R2_UNDEFINED;
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' $TE SCALE, NEW SC ? ,    R2(F2):',2F8.4,F6.3)",
                    {q.fc.real(fa::SCALE), sc98, r2ffff});
}

void table_line(korx::Context& ctx, const Qzmain& q, int nset, const R2Sums& r2, Best& best) {
    if (nset == 1) {
        korx::shout(ctx, " Structure factor calculation for all atom sets:");
        korx::shout(ctx, " Set No.  Nr.atoms  p**2  expected R2  actual R2");
    }
    korx::set_message_fmt(ctx, "(I7,I8,F9.3,F13.3,F11.3)",
                          {long{nset}, long{q.model.nat()}, q.fc.real(fa::PSQ), r2.rnm2ez, r2.rnm2xz});
    korx::shout(ctx);
    // The strict comparison lets the earlier set win a tie.
    if (r2.rnm2xz < best.r2) best = {r2.rnm2xz, nset};
}

void all_sets_finished(korx::Context& ctx, const Best& best) {
    korx::shout2(ctx, " Structure factor calc finished for all atom sets");
    if (best.r2 < MIN_R2_VALID && best.set != 1) {
        for (const int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx)}) {
            korx::write_fmt(ctx, slot, "(' Note: Lowest value of R2 =',F6.3,' for set nr.',I3)",
                            {best.r2, long{best.set}});
        }
    }
}

// Derives the mode from option and suboption, and also changes SYSTA. KEYWIL must be cleared
// before the pass, because standard_reflection reads it to decide whether to collect Wilson sums;
// an R2-only run collects none.
FcalcMode pass_mode(korx::Context& ctx, const Qzmain& q) {
    FcalcMode mode;
    const int option = q.dd(difdif::OPTION);
    mode.r2_only = option == 0 && q.dd(difdif::SUBOPT) == R2_ONLY_SUBOPTION;
    mode.multi = option >= FIRST_MULTI_SET_OPTION || mode.r2_only;
    mode.expand = ctx.systa(korx::EXPAND) != 0;
    if (mode.r2_only) ctx.systa(korx::KEYWIL) = KEYWIL_NONE;
    ctx.systa(MULTI_SET) = mode.multi ? 1 : 0;
    return mode;
}

void opening_messages(korx::Context& ctx, const Qzmain& q, const FcalcMode& mode) {
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Calculate structure factors')");
    if (!mode.r2_only) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "(' Calculate structure factors, new',             ' temperature factors and new scale "
                        "factor')");
    }
    const int option = q.dd(difdif::OPTION);
    if (option >= FIRST_MULTI_SET_OPTION) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' QZMAIN input OPTION :', I2)", {long{option}});
    }
}

}  // namespace

// Runs passes until atin7 returns a set number below 1. The set iset must already be in place on
// entry, since the first pass uses the model as it stands. Single and R2-only runs return after
// one pass. SUM_EXPECTED and SUM_OBSERVED are overwritten by each pass, so after several sets they
// belong to the last one.
void fcalc(korx::Context& ctx, Qzmain& q, int iset) {
    const FcalcMode mode = pass_mode(ctx, q);
    opening_messages(ctx, q, mode);
    Best best;
    int nset = iset;
    for (;;) {
        set_messages(ctx, q, mode);
        open_output(ctx, q, mode, nset);
        R2Sums r2;
        rini(r2, q.crys.a.icent());
        FcalcSums sums = pass_over_binfo(ctx, q, mode, r2);
        report_counts(ctx, sums);
        if (mode.expand) {
            korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Number of reflections after expansion:',I10)",
                            {static_cast<long>(std::lround(sums.expanded))});
            // The per-operator sum is multiplied by icent before the unknown part is added; sumff2
            // already has icent in its own term and must not be multiplied again.
            sums.expected = sums.expected * q.crys.a.icent() + sums.sumff2;
        }
        q.dd.real(difdif::SUM_EXPECTED) = sums.expected;
        q.dd.real(difdif::SUM_OBSERVED) = sums.observed;
        if (!mode.expand) {
            standard_results(ctx, q, sums, r2);
            if (mode.multi && !mode.r2_only) table_line(ctx, q, nset, r2, best);
        }
        if (!mode.multi || mode.r2_only) return;
        atin7(ctx, q, nset);
        if (nset < 1) break;
        // KEYT is tested anew after each atin7 call, because it belongs to the set just read, and
        // before fcalii and the next pass work with that set.
        if (q.dd(difdif::KEYT) == korx::KEYT_ANISO) {
            korx::kerror(ctx, "No anisotr. allowed in AUTOR2 TEST runs", 100, "AUTOFR");
        }
        fcalii(ctx, q, nset);
    }
    all_sets_finished(ctx, best);
}

}  // namespace qzmain
