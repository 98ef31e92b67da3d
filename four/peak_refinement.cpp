// R2 refinement of the interpreted atoms: for every atom the residual R2 of the
// normalised structure factors with its B lowered and raised by dB and with the next
// lighter and heavier element of the cell contents; B moves towards the parabola
// minimum, and an element that lowers R2 clearly replaces the atom's own.
#include "four/peak_refinement.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "four/atom_matching.hpp"
#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"

namespace four {

namespace {

namespace sw = searda;
namespace fa = korx::fcalca;
using korx::fmt::Value;

// Tests small changes of one atom at a time against the observed reflections and then updates the
// B values or elements of the atoms in place. fcalr2 runs the steps in a fixed order: open_data
// prepares the tables and atom types, atom_variants chooses the elements to try, and
// read_reflections gathers the sums. Only then does evaluate_atom turn the sums into R2 values.
// The steps share one Refinement, whose itype and terms run parallel to the atoms, so the atom
// order must not change in between. The atoms are modified last, after the statistics over them
// are complete.
constexpr int CRYSDA_UNIT = 3;
constexpr int BINFO_ITEM_WORDS = 3;
constexpr int RUN_LIMIT = 9;            // atoms of a run of one element offered a neighbour
constexpr int LISTED_ATOMS = 5;
constexpr double NEGATIVE_PHASE_NUDGE = 0.0001;
// A sum of squares cannot be negative, so a negative eci4 marks a variant to which no reflection
// has contributed.
constexpr double ECI4_UNSET = -0.0001;

// Element variants (lighter, own, heavier) x B variants (B - dB, B, B + dB).
constexpr int LIGHTER = 0;
constexpr int OWN = 1;
constexpr int HEAVIER = 2;
constexpr int VARIANTS = 9;
// Three B steps lie together per element, so the heavier element at unchanged B is 3 * 2 + 1 = 7
// and the atom's own state is 4.
constexpr int variant(int e, int b) { return 3 * e + b; }

struct AtomTerms {
    std::array<int, 3> type{};        // CRYSDA type per element variant, 0 none
    // bnewz sums Eo^2 x Ec^2 and eci4 sums Ec^4 for the structure with only this atom changed;
    // variant_r2 needs nothing else per variant.
    std::array<double, VARIANTS> bnewz{};
    std::array<double, VARIANTS> eci4{};
};

struct Sums {
    // Squared differences between observed and calculated E^2, with the observed value multiplied
    // by 0.99, 1.00 and 1.01.
    double tr1 = 0.0, tr2 = 0.0, tr3 = 0.0;
    // Sums of Eo^4, Ec^4 and Eo^2 x Ec^2, from which the best rescale follows without a second
    // pass through the reflections.
    double eo4 = 0.0, ec4 = 0.0, ee4 = 0.0;
    int nref = 0;
};

// Everything one refinement needs besides the atoms.
struct Refinement {
    korx::Fcalca fc;
    korx::ScatteringTables tables;
    std::vector<int> itype;
    std::vector<AtomTerms> terms;
    Sums sums;
    double delb = 1.0;
};

// Result per atom after the reflections.
struct AtomResult {
    // Variants without any sums keep 0 here, which would look like a perfect fit, so eci4 has to
    // be tested before an entry is used.
    std::array<double, VARIANTS> r2{};
    double bbooth = 0.0;
    int candidate = -1;               // element variant, -1 none
    double r2del = 0.0;
    double candidate_b = 0.0;
};

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }

// Index of a phase (in cycles) in the sine table, 1..10000: rounded as the table is
// laid out, negative phases nudged below their exact value first.
int phase_index(double p) {
    // The cast truncates towards zero, which would round negative phases the wrong way. With a
    // period of 10000, -0.25 becomes -0.2501, then -2500.5, then -2500 and finally 7500; without
    // the nudge it would give 7501.
    if (p < 0.0) p -= NEGATIVE_PHASE_NUDGE;
    int m = static_cast<int>(korx::SINTAB_PERIOD * p + 0.5) % korx::SINTAB_PERIOD;
    // The table starts at 1, so phase 0 is taken from the last entry of the period.
    if (m < 1) m += korx::SINTAB_PERIOD;
    return m;
}

// CRYSDA type (1-based) of an atomic number, 0 none.
int type_of(const korx::Fcalca& fc, const korx::Crystal& crys, int iz) {
    // A neighbour of 0 means that there is no such element, and it passes through here as type 0.
    if (iz < 1) return 0;
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        if (fc.iztyp(t) == iz) return t;
    }
    return 0;
}

// Reads the BINFO header into FCALCA and builds the scattering tables.
korx::BinaryFile open_data(korx::Context& ctx, Vero& vero, Refinement& r, std::span<korx::Atom> atoms) {
    const Searda& s = vero.searda;
    const double bov = s.real(sw::BKNOWN);
    r.fc.real(fa::BP) = bov;
    r.fc.real(fa::BR) = bov;
    r.fc.real(fa::SCALE) = s.real(sw::SCALE);
    r.fc.real(fa::PSQ) = s.real(sw::PSQ);
    korx::write_fmt(ctx, lis2(ctx), "(' $TEMP SCALE = ', F10.5)", {s.real(sw::SCALE)});
    korx::write_fmt(ctx, lis2(ctx), "(/,' Structure factor calculation for R2 refinement')");
    korx::write_fmt(ctx, lis2(ctx), "(' $TE Data used: Scale =',F9.5,' Bov:',F6.3,' delta-B:',F6.3,/)",
                    {s.real(sw::SCALE), bov, r.delb});
    korx::BinaryFile binfo;
    std::array<float, BINFO_ITEM_WORDS> item{};
    // This first call, with mode 1, supplies the header words used below. The file stays open for
    // read_reflections, which reads the items with mode 0 and closes it.
    korx::biniff(ctx, 1, ctx.systa(korx::LUN + 10), "BINFO", item, binfo);
    for (int i = 0; i < 3; ++i) r.fc.real(fa::MAXHKL + i) = binfo.h(7 + i);
    r.fc.real(fa::STLMAX) = binfo.h(6);
    korx::filinq(ctx, CRYSDA_UNIT, "CRYSDA", korx::Form::Formatted, korx::Access::Input);
    r.itype.assign(atoms.size(), 0);
    korx::fcalci(ctx, 2, vero.crys, r.fc, r.tables, atoms, r.itype);
    korx::filclo(ctx, CRYSDA_UNIT, korx::CloseKey::Keep);
    return binfo;
}

// Neighbour elements per CRYSDA type, listed at stage 7.
std::pair<std::array<int, MAXTYPES>, std::array<int, MAXTYPES>> type_neighbours(korx::Context& ctx, const Vero& vero,
                                                                                const Refinement& r) {
    const CellTypes types = cell_types(vero.crys);
    const NeighbourElements ne = neighbour_elements(types);
    std::array<int, MAXTYPES> iz1{};
    std::array<int, MAXTYPES> iz3{};
    const int ntype = std::min(vero.crys.a.ntype(), MAXTYPES);
    for (int t = 1; t <= ntype; ++t) {
        // CRYSDA types keep their own order while the cell types run from heavy to light, so the
        // two are matched by atomic number. A type that is not found keeps 0, which means no
        // neighbour.
        const int m = types.find(r.fc.iztyp(t));
        if (m < 0) continue;
        iz1[t - 1] = ne.lighter[m];
        iz3[t - 1] = ne.heavier[m];
    }
    if (vero.searda(sw::STAGE) == 7) {
        std::vector<Value> z;
        std::vector<Value> l;
        std::vector<Value> h;
        std::vector<Value> tz;
        std::vector<Value> t1;
        std::vector<Value> t3;
        for (int m = 0; m < types.n; ++m) {
            z.emplace_back(long{types.iz[m]});
            l.emplace_back(long{ne.lighter[m]});
            h.emplace_back(long{ne.heavier[m]});
        }
        for (int t = 1; t <= ntype; ++t) {
            tz.emplace_back(long{r.fc.iztyp(t)});
            t1.emplace_back(long{iz1[t - 1]});
            t3.emplace_back(long{iz3[t - 1]});
        }
        korx::write_fmt(ctx, lis2(ctx), "(/,' Atomic Z and next LOWER and HIGHER Z :',/,' NCELLZ',10I3)", z);
        korx::write_fmt(ctx, lis2(ctx), "(' NCELL1',10I3)", l);
        korx::write_fmt(ctx, lis2(ctx), "(' NCELL3',10I3)", h);
        korx::write_fmt(ctx, lis2(ctx), "(/,' Corresponding atom type reference number : ',/,' IZTYPE',10I3)", tz);
        korx::write_fmt(ctx, lis2(ctx), "(' IZTYP1',10I3)", t1);
        korx::write_fmt(ctx, lis2(ctx), "(' IZTYP3',10I3)", t3);
    }
    return {iz1, iz3};
}

// Element variants of each atom.
void atom_variants(korx::Context& ctx, const Vero& vero, Refinement& r, std::span<const korx::Atom> atoms) {
    const auto [iz1, iz3] = type_neighbours(ctx, vero, r);
    const int n = static_cast<int>(atoms.size());
    std::vector<int> iz;
    for (const korx::Atom& a : atoms) iz.push_back(a.iz);
    const std::vector<ElementOffer> offers = element_offers(iz);
    r.terms.assign(atoms.size(), AtomTerms{});
    for (int i = 0; i < n; ++i) {
        AtomTerms& t = r.terms[i];
        // Marks the nine variants as unused until add_reflection reaches them.
        t.eci4.fill(ECI4_UNSET);
        const int own = r.itype[i];
        t.type[OWN] = own;
        // The neighbour arrays are indexed by own - 1 and hold MAXTYPES entries, so a type outside
        // that range is offered no other element.
        if (own < 1 || own > MAXTYPES) continue;
        if (offers[i].heavier) t.type[HEAVIER] = type_of(r.fc, vero.crys, iz3[own - 1]);
        if (offers[i].lighter) t.type[LIGHTER] = type_of(r.fc, vero.crys, iz1[own - 1]);
    }
    if (vero.searda(sw::STAGE) >= 8) return;
    korx::write_fmt(ctx, lis2(ctx), "(/' Atomic Z, JTYPE, J-, J+ ; top only :')");
    for (int i = 0; i < std::min(n, LISTED_ATOMS); ++i) {
        const AtomTerms& t = r.terms[i];
        korx::write_fmt(ctx, lis2(ctx), "(' IZAT',I3,' ITAT',I3,' ITAT1',I3,' ITAT3',I3)",
                        {long{atoms[i].iz}, long{t.type[OWN]}, long{t.type[LIGHTER]}, long{t.type[HEAVIER]}});
    }
}

// Contributions of one reflection: per atom its own part and the nine variants.
struct Contribution {
    double a = 0.0, b = 0.0;
    std::array<double, VARIANTS> va{}, vb{};
};

// Sums the geometric part over the symmetry operations once, then scales it by scattering factor
// and temperature factor. Element and B do not affect the phases, so the nine variants share a1
// and b1.
Contribution atom_contribution(const Refinement& r, const korx::Crystal& crys, const korx::Atom& atom,
                               const AtomTerms& t, const korx::Hkl& h, double s2, const std::vector<double>& f,
                               double q4, double q5) {
    double a1 = 0.0;
    double b1 = 0.0;
    // With a centre of symmetry the sine parts cancel, so they are left out here and
    // add_reflection counts the centre through its factor cn.
    const bool acentric = crys.a.icent() != 2;
    const korx::Vec3 x = atom.position();
    for (int k = 1; k <= crys.a.nsymm(); ++k) {
        const korx::IMat3 rot = crys.a.rotation(k);
        double p = 0.0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) p += h[i] * rot[i + 3 * j] * x[j];
        }
        // The translation is added only for operations flagged in KTRANS, which saves work for the
        // others.
        if (r.fc(fa::KTRANS + k - 1) != 0) {
            for (int i = 0; i < 3; ++i) p += h[i] * crys.a.tra(i + 1, k);
        }
        const int m = phase_index(p);
        a1 += r.tables.cos(m);
        if (acentric) b1 += r.tables.sin(m);
    }
    const double tf = std::exp(-atom.word(korx::atw::B) * s2) * atom.word(korx::atw::OCC);
    Contribution c;
    // An atom without a type contributes nothing to the total.
    const double fown = t.type[OWN] > 0 ? f[t.type[OWN] - 1] : 0.0;
    c.a = a1 * tf * fown;
    c.b = b1 * tf * fown;
    const std::array<double, 3> q{q4, 1.0, q5};
    for (int e = 0; e < 3; ++e) {
        if (t.type[e] < 1) continue;
        for (int bv = 0; bv < 3; ++bv) {
            // q[bv] moves B by -dB, 0 or +dB without a new exponential per atom. The own element
            // at unchanged B gives c.a again.
            c.va[variant(e, bv)] = a1 * tf * f[t.type[e] - 1] * q[bv];
            c.vb[variant(e, bv)] = b1 * tf * f[t.type[e] - 1] * q[bv];
        }
    }
    return c;
}

// One observed reflection into the sums.
void add_reflection(Refinement& r, const korx::Crystal& crys, std::span<const korx::Atom> atoms, const korx::Hkl& h,
                    double s, double eo2, const std::vector<double>& f) {
    const double s2 = s * s;
    // Raising B by dB multiplies the contribution by exp(-dB s^2) and lowering it divides by the
    // same factor. With dB = 1 and s = 0.5 these are 0.779 and 1.284.
    const double q5 = std::exp(-r.delb * s2);
    const double q4 = 1.0 / q5;
    std::vector<Contribution> parts;
    parts.reserve(atoms.size());
    double a = 0.0;
    double b = 0.0;
    // The total over the atoms must be finished before the variants below can exchange a single
    // part of it.
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        parts.push_back(atom_contribution(r, crys, atoms[i], r.terms[i], h, s2, f, q4, q5));
        a += parts.back().a;
        b += parts.back().b;
    }
    // The atom sums cover neither the centre of symmetry nor the lattice centring, so both enter
    // as a common factor, applied squared to the intensity.
    const double cn = double(crys.a.icent()) * crys.a.nlatt();
    const double ec2 = (a * a + b * b) * cn * cn;
    Sums& u = r.sums;
    u.tr1 += (0.99 * eo2 - ec2) * (0.99 * eo2 - ec2);
    u.tr2 += (eo2 - ec2) * (eo2 - ec2);
    u.tr3 += (1.01 * eo2 - ec2) * (1.01 * eo2 - ec2);
    u.eo4 += eo2 * eo2;
    u.ec4 += ec2 * ec2;
    u.ee4 += ec2 * eo2;
    ++u.nref;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        AtomTerms& t = r.terms[i];
        for (int e = 0; e < 3; ++e) {
            if (t.type[e] < 1) continue;
            for (int bv = 0; bv < 3; ++bv) {
                const int v = variant(e, bv);
                // Removes the atom's present part from the total and puts the variant in its
                // place. The other atoms stay unchanged, so the sums describe one change at a
                // time.
                const double av = a - parts[i].a + parts[i].va[v];
                const double bw = b - parts[i].b + parts[i].vb[v];
                const double e2 = (av * av + bw * bw) * cn * cn;
                // The first contribution clears the unset mark, which would otherwise remain in
                // the sum as a small negative offset.
                if (t.eci4[v] < 0.0) t.eci4[v] = 0.0;
                t.bnewz[v] += eo2 * e2;
                t.eci4[v] += e2 * e2;
            }
        }
    }
}

// The observed reflections of BINFO: Fobs >= 3 sigma, s <= 0.9 STLMAX, within MAXHKL.
void read_reflections(korx::Context& ctx, const Vero& vero, Refinement& r, std::span<const korx::Atom> atoms,
                      korx::BinaryFile& binfo) {
    const int unit = ctx.systa(korx::LUN + 10);
    std::array<float, BINFO_ITEM_WORDS> item{};
    const double stlmax = r.fc.real(fa::STLMAX);
    const double scale = r.fc.real(fa::SCALE);
    const int ntype = vero.crys.a.ntype();
    std::vector<double> f(static_cast<std::size_t>(ntype), 0.0);
    for (;;) {
        korx::biniff(ctx, 0, unit, "BINFO", item, binfo);
        if (binfo.ipos < 0) break;
        korx::check_hcode(ctx, "BINFO", item[0], "PEKREF");
        const double fobs = item[1];
        // Weak reflections carry little information on B or element type and are passed over.
        if (fobs < 3.0 * item[2]) continue;
        const korx::Hkl h = korx::hklc1u(korx::Hcode(item[0]));
        const double s = korx::hklstl(vero.crys, h).stl;
        if (s > 0.9 * stlmax) continue;
        bool inside = true;
        for (int i = 0; i < 3; ++i) inside = inside && std::abs(h[i]) <= r.fc.real(fa::MAXHKL + i);
        if (!inside) continue;
        // The tables have a step of 1/400 in s, with point 1 at s = 0. For s = 0.3012 pos is
        // 121.48, so the scattering factors are interpolated 0.48 of the way from point 121 to
        // point 122.
        const double pos = 400.0 * s + 1.0;
        const int is = static_cast<int>(pos);
        // Interpolation also reads point is + 1, so reflections beyond the last pair of points are
        // dropped.
        if (is + 1 > korx::STL_POINTS) continue;
        const double del = pos - is;
        // The sum of f^2 is taken at the nearest point, not interpolated; the - 1 turns the
        // 1-based point into a vector index.
        const double g2 = r.tables.sumnf2.at(static_cast<std::size_t>(std::lround(pos)) - 1);
        if (g2 <= 0.0) continue;
        const double gnorm = std::sqrt(g2);
        // Observed and calculated values are divided by the same gnorm, here and in f below, so
        // that Eo^2 and Ec^2 are on one scale.
        const double eo2 = (scale * fobs / gnorm) * (scale * fobs / gnorm);
        if (eo2 < 0.01) continue;
        for (int t = 1; t <= ntype; ++t) {
            f[t - 1] = (r.tables.f(is, t) + (r.tables.f(is + 1, t) - r.tables.f(is, t)) * del) / gnorm;
        }
        add_reflection(r, vero.crys, atoms, h, s, eo2, f);
    }
    korx::filclo(ctx, unit, korx::CloseKey::Keep);
}

// R2 of a variant after the best rescale of the calculated E^2.
double variant_r2(const AtomTerms& t, int v, double scale2, double eo4) {
    // This is the sum of (Eo^2 - Ec^2 / scale2)^2 over the sum of Eo^4, multiplied out. With
    // scale2 = 1, eo4 = 100, bnewz = 90 and eci4 = 85 it gives 0.85 + 1 - 1.8 = 0.05.
    return t.eci4[v] / (scale2 * scale2 * eo4) + 1.0 - 2.0 * t.bnewz[v] / (scale2 * eo4);
}

// The minimum of a neighbour element beyond the end of its B range, extrapolated.
double extrapolate(korx::Context& ctx, const std::array<double, VARIANTS>& r2, int e, double r2min) {
    // A lighter element is expected to fit best at a lower B and a heavier one at a higher B, so
    // only that end of the range is extended.
    const int edge = e == LIGHTER ? 0 : 2;
    const int far = e == LIGHTER ? 2 : 0;
    const double rr12 = r2[variant(e, 1)] - r2[variant(e, edge)];
    // Nothing is extrapolated unless the minimum lies at that end and the last step still lowered
    // R2 by at least 0.0002.
    if (r2[variant(e, edge)] > r2min + 0.0001 || rr12 < 0.0002) return r2min;
    // Taking at least rr12 keeps the divisor positive and the predicted further gain no larger
    // than the last one.
    const double rr23 = std::max(r2[variant(e, far)] - r2[variant(e, 1)], rr12);
    const double rr01a = std::max(0.0, 2.0 * rr12 - rr23);
    const double rr01b = rr12 * rr12 / rr23;
    // Half the sum of a linear and a geometric estimate of the next gain, capped at rr12 / 2. With
    // R2 falling 0.110, 0.104, 0.100, rr12 is 0.004 and rr23 0.006; the estimates 0.002 and
    // 0.00267 exceed the cap together, so 0.100 becomes 0.098.
    const double lowered = r2min - std::min(rr01a + rr01b, rr12) / 2.0;
    korx::write_fmt(ctx, lis2(ctx),
                    e == LIGHTER ? "(' $TE extrapol: Rold, A,B,-', 4F8.4)" : "(' $TE extrapol: Rold, A,B,+', 4F8.4)",
                    {r2min, rr01a, rr01b, lowered});
    return lowered;
}

struct Spread {
    double rdiff1 = 0.0, rdiff3 = 0.0;   // mean R2 change from B - dB and B + dB to B
    double tdiff1 = 1e-5, tdiff3 = 1e-5; // significance levels of an element change
};

// The mean R2 changes over the atoms and the significance levels: 1e-5 plus the mean
// deviation of the changes from their mean, which leaves the level at 1e-5 but for
// rounding, so that a gain of at least the mean change counts.
Spread spread_of(const std::vector<AtomResult>& res) {
    Spread sp;
    const double n = static_cast<double>(res.size());
    if (n < 0.5) return sp;
    for (const AtomResult& a : res) {
        // Positive when moving B by one step lowers R2.
        sp.rdiff1 += a.r2[variant(OWN, 1)] - a.r2[variant(OWN, 0)];
        sp.rdiff3 += a.r2[variant(OWN, 1)] - a.r2[variant(OWN, 2)];
    }
    sp.rdiff1 /= n;
    sp.rdiff3 /= n;
    double d1 = 0.0;
    double d3 = 0.0;
    for (const AtomResult& a : res) {
        d1 += a.r2[variant(OWN, 1)] - a.r2[variant(OWN, 0)] - sp.rdiff1;
        d3 += a.r2[variant(OWN, 1)] - a.r2[variant(OWN, 2)] - sp.rdiff3;
    }
    if (n > 1.5) {
        d1 /= n;
        d3 /= n;
    }
    sp.tdiff1 += d1;
    sp.tdiff3 += d3;
    return sp;
}

// Booth B of the own element and the best other element of one atom.
AtomResult evaluate_atom(korx::Context& ctx, const Refinement& r, const korx::Atom& atom, int i, double scale2,
                         double r2new) {
    const AtomTerms& t = r.terms[i];
    AtomResult res;
    for (int v = 0; v < VARIANTS; ++v) {
        // The same scale2 serves the variants of every atom, so that their R2 values can be
        // compared with one another.
        if (t.eci4[v] >= 0.0) res.r2[v] = variant_r2(t, v, scale2, r.sums.eo4);
    }
    const double b = atom.word(korx::atw::B);
    std::array<BoothMinimum, 3> best{};
    for (int e = 0; e < 3; ++e) {
        if (t.type[e] < 1 || t.eci4[variant(e, 1)] < 0.0) continue;
        best[e] = booth(res.r2[variant(e, 0)], res.r2[variant(e, 1)], res.r2[variant(e, 2)], b, r.delb);
        // The own element is not extrapolated, so a neighbour can gain an advantage here that the
        // own element does not get. The B of the neighbour stays at the end of the range.
        if (e != OWN) best[e].r2min = extrapolate(ctx, res.r2, e, best[e].r2min);
        if (e == OWN || best[e].r2min < r2new - 0.001) {
            korx::write_fmt(ctx, lis2(ctx), "(I4,1X,A6,I2,' R2 for B123',3F6.3,' B,Bnew, R2',2F5.2,F6.3)",
                            {long{i + 1}, atom.name, long{r.fc.iztyp(t.type[e])}, res.r2[variant(e, 0)],
                             res.r2[variant(e, 1)], res.r2[variant(e, 2)], b, best[e].bnew, best[e].r2min});
        }
    }
    res.bbooth = best[OWN].bnew;
    int other = -1;
    for (int e : {LIGHTER, HEAVIER}) {
        if (t.type[e] < 1 || t.eci4[variant(e, 1)] < 0.0) continue;
        // On equal R2 the lighter element, tried first, is kept.
        if (other < 0 || best[e].r2min < best[other].r2min) other = e;
    }
    if (other < 0 || best[other].r2min >= best[OWN].r2min) return res;
    // The candidate must beat the own element at its best B, but the gain is measured from the own
    // element at its present B, and a gain below 0.001 is ignored.
    const double r2del = res.r2[variant(OWN, 1)] - best[other].r2min;
    if (r2del < 0.001) return res;
    res.candidate = other;
    res.r2del = r2del;
    res.candidate_b = best[other].bnew;
    korx::write_fmt(ctx, lis2(ctx), "(' $TE new Z? IZ, R2DEL, B', I3, 2F7.3)",
                    {long{r.fc.iztyp(t.type[other])}, r2del, res.candidate_b});
    return res;
}

void change_element(korx::Context& ctx, Vero& vero, const Refinement& r, int i, const AtomResult& res) {
    korx::Atom& a = vero.atoms.atoms[i];
    const int type = r.terms[i].type[res.candidate];
    const double bov = vero.searda.real(sw::BKNOWN);
    const std::string old = a.name;
    a.iz = r.fc.iztyp(type);
    // The new B leans on the overall value, since the fitted one belongs to a single trial: with
    // bov = 4 and a candidate B of 2 it becomes (12 + 2) / 4 = 3.5.
    a.word(korx::atw::B) = (3.0 * bov + res.candidate_b) / 4.0;
    a.name = atn4cn((std::string(vero.crys.b.typsym(type)) + "  ").substr(0, 2), i + 1, {});
    // The type index counts from 1 at the heaviest element and must follow the new atomic number.
    const int sorted = cell_types(vero.crys).find(a.iz);
    if (sorted >= 0) a.word(aiw::TYPE) = sorted + 1;
    korx::write_fmt(ctx, lis2(ctx), "(I4,1X,2A6,I2,' New name with R2-delta= ',F6.3,' Bnew=',F5.2)",
                    {long{i + 1}, old, a.name, long{a.iz}, res.r2del, a.word(korx::atw::B)});
    korx::write_fmt(ctx, lis1(ctx), "(' Note: Atom nr',I4,' ',A6,' is renamed to ',A6,'(Z =',I2,') based upon R2')",
                    {long{i + 1}, old, a.name, long{a.iz}});
}

// R2 of the current atoms for three scales of Fobs, the best rescale and its R2.
struct Overall {
    double scale2 = 1.0;
    double r2new = 0.0;
};

Overall overall_r2(korx::Context& ctx, const Sums& u) {
    // The divisors 0.98 and 1.02 approximate 0.99^2 and 1.01^2, because scaling Eo^2 also scales
    // the sum of Eo^4.
    korx::write_fmt(ctx, lis2(ctx),
                    "(/,/,' $TEMP R2 =',F8.3,' for ',I5,' reflections',/,/,' For SCALE2 * [ 0.99 1.00 1.01 , R2 "
                    "=:',3F7.3,/,/)",
                    {u.tr2 / u.eo4, long{u.nref}, u.tr1 / (0.98 * u.eo4), u.tr2 / u.eo4, u.tr3 / (1.02 * u.eo4)});
    Overall o;
    // R2 as a function of the rescale has its minimum at ec4 / ee4. With eo4 = 100, ec4 = 110 and
    // ee4 = 100 the scale is 1.1 and R2 falls from 0.10 to 0.091. The caller has to rule out zero
    // sums first.
    o.scale2 = u.ec4 / u.ee4;
    o.r2new = 1.0 - (u.ee4 * u.ee4 / u.eo4) / u.ec4;
    korx::write_fmt(ctx, lis2(ctx), "(' $TEMP R2 : New Re-SCALE2 =', F6.3,            ' New R2 =', F6.3)",
                    {o.scale2, o.r2new});
    return o;
}

// The mean Booth shift of B over the atoms, its damping and the significance levels.
struct Shifts {
    double bnewrd = 0.0;   // mean Booth B - B
    double bnewra = 0.0;   // mean |Booth B - B|
    double xxx = 0.0;      // largest B change applied
    double rdiff = 0.0;    // mean R2 change of a B step
    Spread spread;
};

Shifts shifts_of(korx::Context& ctx, const Vero& vero, std::span<const korx::Atom> atoms,
                 const std::vector<AtomResult>& res) {
    Shifts sh;
    const double n = static_cast<double>(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const double d = res[i].bbooth - atoms[i].word(korx::atw::B);
        sh.bnewrd += n > 0 ? d / n : 0.0;
        sh.bnewra += n > 0 ? std::abs(d) / n : 0.0;
    }
    sh.spread = spread_of(res);
    korx::write_fmt(ctx, lis2(ctx), "(' $TE reduction in R2 by DELZ :',2F8.4//)", {sh.spread.rdiff1, sh.spread.rdiff3});
    korx::write_fmt(ctx, lis2(ctx), "(' $TE Aver.delB., Av abs delB', 2F8.4//)", {sh.bnewrd, sh.bnewra});
    const double bov = vero.searda.real(sw::BKNOWN);
    // Keeps the individual B nudges small: 0.1 at most, 5 % of the overall B if that is less, and
    // no more than the mean absolute shift found. With bov = 1.5 the limit is 0.075.
    sh.xxx = std::min({0.05 * bov, 0.1, sh.bnewra});
    // Serves in fcalr2 as the least gain that a change of element must reach.
    sh.rdiff = (sh.spread.rdiff1 + sh.spread.rdiff3) / 2.0;
    korx::write_line(ctx, lis1(ctx), "");
    korx::write_fmt(ctx, lis2(ctx), "(' $TE reduction: esd  by DELZ :',2F8.4//)", {sh.spread.tdiff1, sh.spread.tdiff3});
    return sh;
}

// B a quarter of the way to the overall B, nudged by the atom's Booth shift relative
// to the mean shift.
void refine_b(korx::Context& ctx, const Vero& vero, korx::Atom& atom, int i, const AtomResult& a, const Shifts& sh) {
    const double b = atom.word(korx::atw::B);
    // Subtracting the mean shift leaves only what sets this atom apart. A shift of 0.7 with mean
    // 0.2, mean absolute shift 0.5 and xxx = 0.1 gives 0.1; for b = 3 and an overall B of 4 the
    // new B is (9 + 0.1 + 4) / 4 = 3.275.
    const double bdelr2 = sh.bnewra > 0.0 ? (a.bbooth - b - sh.bnewrd) * sh.xxx / sh.bnewra : 0.0;
    atom.word(korx::atw::B) = (3.0 * b + bdelr2 + vero.searda.real(sw::BKNOWN)) / 4.0;
    korx::write_fmt(ctx, lis2(ctx), "(I4,1X,A6,' B values: old, Booth, new =',3F6.3)",
                    {long{i + 1}, atom.name, b, a.bbooth, atom.word(korx::atw::B)});
}

}  // namespace

// Fits R2 = c B^2 + bb B + const through the three points and takes its minimum, held within b -
// db..b + db. For R2 of 0.12, 0.10, 0.11 at b = 3 and db = 1, c is 0.015 and bb -0.095, so the
// minimum lies at B = 3.17 with R2 = 0.0996. db must not be zero.
BoothMinimum booth(double r1, double r2, double r3, double b, double db) {
    const double x1 = b - db;
    const double x3 = b + db;
    const double c = (r1 + r3 - 2.0 * r2) / (2.0 * db * db);
    const double bb = (r3 - r1) / (2.0 * db) - 2.0 * c * b;
    BoothMinimum m{b, r2};
    // A flatter or downward curve has no usable minimum; then the slope decides between the two
    // ends, and B stays put unless that end really has a lower R2.
    if (c >= 0.0001) {
        m.bnew = -bb / (2.0 * c);
        if (m.bnew > x3) {
            m = {x3, r3};
        } else if (m.bnew < x1) {
            m = {x1, r1};
        } else {
            m.r2min = (m.bnew * m.bnew - b * b) * c + (m.bnew - b) * bb + r2;
        }
    } else if (bb > 0.0001 && r1 < r2) {
        m = {x1, r1};
    } else if (bb < -0.0001 && r3 < r2) {
        m = {x3, r3};
    }
    // The floor of 0.5 applies to B alone; r2min keeps the value found before it.
    m.bnew = std::max(m.bnew, 0.5);
    return m;
}

// Splits the list into runs of consecutive equal atomic numbers; an element that returns after
// another one starts a new run.
std::vector<ElementOffer> element_offers(std::span<const int> atomic_numbers) {
    const int n = static_cast<int>(atomic_numbers.size());
    std::vector<ElementOffer> offers(atomic_numbers.size());
    for (int start = 0; start < n;) {
        int end = start + 1;
        while (end < n && atomic_numbers[end] == atomic_numbers[start]) ++end;
        // The first flag is set for the last nine atoms of a run and the second for the first
        // nine. In a run of 12 these are positions 3..11 and 0..8, while a run of up to nine atoms
        // gets both.
        for (int i = start; i < end; ++i) offers[i] = {end - 1 - i < RUN_LIMIT, i - start < RUN_LIMIT};
        start = end;
    }
    return offers;
}

// Half the overall B, kept within 1..3: 1.2 gives 1, 4 gives 2 and 8 gives 3. The lower limit also
// keeps the divisions by db in booth valid.
double refinement_delta_b(double bov) { return std::clamp(bov / 2.0, 1.0, 3.0); }

NeighbourElements neighbour_elements(const CellTypes& types) {
    NeighbourElements ne;
    for (int m = 0; m < types.n; ++m) {
        const int z = types.iz[m];
        if (z < 2) continue;
        // The types run from heavy to light, so the next entry is the lighter neighbour and the
        // previous one the heavier. Hydrogen is never offered and gets no neighbours itself.
        int lighter = m + 1 < types.n ? types.iz[m + 1] : 0;
        int heavier = m > 0 ? types.iz[m - 1] : 0;
        if (lighter == 1) lighter = 0;
        if (heavier == 1) heavier = 0;
        // A neighbour is dropped when it differs by more than 2 in Z and by more than a factor of
        // 1.2. O and C (8, 6) stay neighbours, Cl and O (17, 8) do not, and no element further
        // along is tried instead.
        if (lighter > 0 && z - lighter > 2 && 12 * lighter < 10 * z) lighter = 0;
        if (heavier > 0 && heavier - z > 2 && 12 * z < 10 * heavier) heavier = 0;
        ne.lighter[m] = lighter;
        ne.heavier[m] = heavier;
    }
    return ne;
}

void fcalr2(korx::Context& ctx, Vero& vero) {
    const int natom = std::min(vero.searda(sw::NATOM), vero.atoms.nat());
    // The span looks into the atom list of vero itself, so the B values set through it need no
    // copying back.
    std::span<korx::Atom> atoms(vero.atoms.atoms.data(), static_cast<std::size_t>(std::max(natom, 0)));
    Refinement r;
    r.delb = refinement_delta_b(vero.searda.real(sw::BKNOWN));
    korx::BinaryFile binfo = open_data(ctx, vero, r, atoms);
    atom_variants(ctx, vero, r, atoms);
    read_reflections(ctx, vero, r, atoms, binfo);
    korx::atomoc(2, vero.crys, atoms);
    const Sums& u = r.sums;
    // Without usable reflections the scale and R2 would divide by zero, so the routine stops here
    // with elements and B values unrefined.
    if (u.eo4 <= 0.0 || u.ec4 <= 0.0 || u.ee4 <= 0.0) {
        korx::write_fmt(ctx, lis2(ctx), "(/,' $TEMP R2 =',F8.3,' for ',I5,' reflections',/)", {0.0, long{u.nref}});
        return;
    }
    const Overall o = overall_r2(ctx, u);
    std::vector<AtomResult> res;
    // The atoms are evaluated together before any is changed, because the mean shifts and gains
    // need the results of the whole list and the old B values.
    for (int i = 0; i < natom; ++i) res.push_back(evaluate_atom(ctx, r, atoms[i], i, o.scale2, o.r2new));
    const Shifts sh = shifts_of(ctx, vero, atoms, res);
    for (int i = 0; i < natom; ++i) {
        const AtomResult& a = res[i];
        // The gain must reach the mean gain of a B step and also exceed 2.9 times the level for
        // the direction of the change, which is about 0.00003 at a level of 1e-5.
        const bool significant = a.candidate >= 0 && a.r2del >= sh.rdiff &&
                                 a.r2del > 2.9 * (a.candidate == LIGHTER ? sh.spread.tdiff1 : sh.spread.tdiff3);
        if (significant) {
            change_element(ctx, vero, r, i, a);
        } else {
            // An atom gets either a new element or a refined B; change_element has already set its
            // own B.
            refine_b(ctx, vero, atoms[i], i, a, sh);
        }
    }
}

}  // namespace four
