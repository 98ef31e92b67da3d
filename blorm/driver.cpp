// The main routine of BLORM and its set-up: crystal data, heavy atoms, origins.
#include "blorm/driver.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "blorm/equivalent_sets.hpp"
#include "blorm/harker.hpp"
#include "blorm/output.hpp"
#include "blorm/scale.hpp"
#include "blorm/search.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace blorm {

namespace {

constexpr double REFUSAL_RATIO = 1.25;      // zmax**2 below this times avz**2: no heavy atom
constexpr int ATOMS_PER_ASU_LIMIT = 8;      // refusal only for more atoms per asymmetric unit
constexpr double HEAVY_FOLLOW = 0.866;      // a type above this times the previous heavy Z is heavy
constexpr double P1_HEAVY_LIMIT = 2.9;      // heavy atoms per asymmetric unit forcing P1 mode

[[noreturn]] void refuse(korx::Context& ctx) {
    korx::kerror(ctx, " No heavy atom structure. Do not use BLORM", 0, "ELEMS");
}

[[noreturn]] void no_crysda(korx::Context& ctx, std::string_view routine) {
    korx::kerror(ctx, korx::fmt::line("(' ERROR no CRYSDA file found for ',A6)",
                                      {std::string(ctx.systb.get(korx::CCODE))}),
                 0, routine);
}

struct Contents {
    int n = 0;
    std::array<int, korx::MAXTYPE> count{};
    std::array<int, korx::MAXTYPE> z{};
    std::array<std::string, korx::MAXTYPE> symbol{};
};

// Types without a positive atomic number are skipped and the rest closed up in their order.
// heavy_atoms takes entry 0 as the largest Z, so the heaviest type has to come first.
Contents contents(korx::Context& ctx, const Blorm& b) {
    const korx::CellContents c = korx::celzat(ctx, b.crys);
    Contents out;
    for (int t = 0; t < korx::MAXTYPE; ++t) {
        if (c.iz[t] <= 0) continue;
        out.count[out.n] = c.ncnt[t];
        out.z[out.n] = c.iz[t];
        out.symbol[out.n] = korx::padded(c.els[t], 2);
        ++out.n;
    }
    return out;
}

// One classification pass at threshold zhevy; returns the heavy atoms per cell.
int classify(Blorm& b, const Contents& c, int imultp, double& zhevy) {
    Elema& e = b.elema;
    // The counts start afresh, since heavy_atoms can call for a second pass with a lower
    // threshold.
    e(el::NHEAVY) = 0;
    int heavy_cell = 0;
    for (int t = 1; t <= c.n; ++t) {
        const int n = c.count[t - 1];
        const int z = c.z[t - 1];
        // Remainder and rounded-up quotient: 10 atoms with a divisor of 4 leave 2 and count as 3
        // per asymmetric unit.
        e(el::NMOD + t - 1) = n % imultp;
        e(el::NASU + t - 1) = (n + imultp - 1) / imultp;
        e(el::NSEARCH + t - 1) = 0;
        if (z > zhevy) {
            e(el::LIGHTEST_HEAVY) = t;
            // A heavy type close to the threshold lowers it, so that a slightly lighter one
            // follows. With zhevy = 30 and z = 33, 816.75 is below 900 and zhevy becomes about
            // 28.6, which makes a type with Z = 30 heavy too. The caller sees the lowered value.
            if (0.75 * z * z < zhevy * zhevy) zhevy = HEAVY_FOLLOW * z;
            e(el::NSEARCH + t - 1) = e(el::NASU + t - 1);
            e(el::NHEAVY) += e(el::NASU + t - 1);
            heavy_cell += n;
        }
    }
    e(el::LEAD_TYPE) = 0;
    e(el::LAST_TYPE) = e(el::LIGHTEST_HEAVY);
    e(el::NSOUGHT) = e(el::NHEAVY);
    return heavy_cell;
}

// Steps 2 to 9 of the classification with the divisor imultp; returns heavy per cell.
int heavy_atoms(korx::Context& ctx, Blorm& b, const Contents& c, int imultp) {
    double tatoms = 0.0;
    double zsum = 0.0;
    for (int t = 0; t < c.n; ++t) {
        // Leaves hydrogen out of the mean, which it would pull down.
        if (c.z[t] > 1.1) {
            tatoms += c.count[t];
            zsum += static_cast<double>(c.count[t]) * c.z[t];
        }
    }
    if (tatoms <= 0.0) refuse(ctx);
    double avz = zsum / tatoms;
    const double zmax = c.z[0];
    // With zmax = 8 and a mean of 7.5, 64 is below 1.25 * 56.25 = 70.3 and a structure of more
    // than 8 atoms per asymmetric unit is refused.
    if (tatoms / b.crys.a.imult() > ATOMS_PER_ASU_LIMIT && zmax * zmax < REFUSAL_RATIO * avz * avz) refuse(ctx);
    // Halfway between the mean and the largest Z, but below the latter, so that the first type
    // passes as heavy even when it is the sole element.
    double zhevy = std::min((avz + zmax) / 2.0, zmax - 0.01);
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Define heavy atoms:' / ' Heavy atoms number in asym.unit Z')");
    int heavy_cell = classify(b, c, imultp, zhevy);
    // After the first pass: light-atom mean, second refusal, and a clear step down.
    double light_n = 0.0;
    double light_z = 0.0;
    for (int t = 1; t <= c.n; ++t) {
        if (c.z[t - 1] > 1.1 && b.elema(el::NSEARCH + t - 1) == 0) {
            light_n += c.count[t - 1];
            light_z += static_cast<double>(c.count[t - 1]) * c.z[t - 1];
        }
    }
    // From here on avz is the mean of the light atoms; when there are none, the overall mean
    // stays.
    if (light_n > 0.99) avz = light_z / light_n;
    if (tatoms / imultp > ATOMS_PER_ASU_LIMIT && 2.0 * avz * avz > zmax * zmax) refuse(ctx);
    if (b.elema(el::NHEAVY) <= 3) {
        for (int l = b.elema(el::LIGHTEST_HEAVY) + 1; l <= c.n - 1; ++l) {
            const double zl = c.z[l - 1];
            const double zn = c.z[l];
            if (zl * zl <= 2.5 * avz * avz) break;
            // A type well above the light mean and followed by a clear step down is made heavy as
            // well. With avz = 7, Z = 17 passes the test before (289 > 122.5), and a next type of
            // Z = 8 gives 144.5 > 64, so zhevy is set to 16.9 and the types are classified again.
            if (0.5 * zl * zl > zn * zn) {
                zhevy = zl - 0.1;
                heavy_cell = classify(b, c, imultp, zhevy);
                break;
            }
        }
    }
    b.zhevy = zhevy;
    for (int t = 1; t <= c.n; ++t) {
        if (b.elema(el::NSEARCH + t - 1) == 0) continue;
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(3X,A2,F22.2,I11)",
                        {c.symbol[t - 1], static_cast<double>(c.count[t - 1]) / imultp, long{c.z[t - 1]}});
    }
    b.elema.real(el::HEAVY_ASU) = static_cast<double>(heavy_cell) / imultp;
    return heavy_cell;
}

bool monoclinic_needs_p1(const Blorm& b) {
    const korx::Crysa& a = b.crys.a;
    if (a.icent() != 1 || a.nsymm() != 2 || a(korx::crysa::ILAUE) > 2) return false;
    int minus = 0;
    for (int i = 1; i <= 3; ++i) minus += a.rot(i, i, 2) == -1 ? 1 : 0;
    return minus < 2 || b.elema.real(el::HEAVY_ASU) > P1_HEAVY_LIMIT;
}

// The smallest diameter of the heavy elements on the ELEM records of CRYSDA.
double peak_radius(korx::Context& ctx, const Blorm& b) {
    if (korx::filinq(ctx, CRYSDA_SLOT, "CRYSDA", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        no_crysda(ctx, "ELEMS");
    }
    double radius = DEFAULT_RADIUS;
    int first_z = -1;
    const korx::fmt::Format elem("(10X,2X,2X,I6,5F10.5)");
    for (int guard = 0; guard < 100; ++guard) {
        if (korx::rdcryb(ctx, CRYSDA_SLOT, "ELEM") != korx::KEND_FOUND) break;
        const std::string card(ctx.systb.get(korx::CARD));
        std::vector<korx::fmt::Value> v;
        try {
            v = elem.read(card);
        } catch (const std::exception&) {
            break;
        }
        const int z = static_cast<int>(std::get<long>(v[0]));
        // The first atomic number coming round again ends the reading; the guard bounds the loop
        // in any case.
        if (z == first_z) break;
        if (first_z < 0) first_z = z;
        // Uses the threshold heavy_atoms left in b.zhevy, so the classification has to be finished
        // before.
        if (z <= b.zhevy) continue;
        for (int k = 3; k <= 5; ++k) {
            const double r = std::get<double>(v[static_cast<std::size_t>(k)]);
            if (std::isfinite(r) && r > 0.0) radius = std::min(radius, 2.0 * r);
        }
    }
    korx::filclo(ctx, CRYSDA_SLOT, korx::CloseKey::Keep);
    // A smallest radius of 0.7 on the records gives the diameter 1.4 and the result (1.4 - 0.2) *
    // 0.9 = 1.08. DEFAULT_RADIUS stands in when no heavy element has a smaller diameter.
    return (radius - 0.2) * 0.9;
}

}  // namespace

void prepro(korx::Context& ctx, Blorm& b) {
    korx::rdcrys(ctx, CRYSDA_SLOT, b.crys);
    korx::filclo(ctx, CRYSDA_SLOT, korx::CloseKey::Keep);
    const korx::Crysa& a = b.crys.a;
    // The mode is kept both in b and in SYSTA; elems changes the two together when it switches to
    // P1 later.
    b.p1mode = a.icent() == 1 && a.nsymm() == 1;
    ctx.systa(sy::P1MODE) = b.p1mode ? 1 : 0;
    b.store.code = patterson_code(a(korx::crysa::ILAUE), a(korx::crysa::IUNIQ));
    b.store.mode = MODE_INTERPOLATE;
    ctx.systa(sy::PATSYM) = b.store.code;
    ctx.systa(sy::READOUT) = b.store.mode;
    ctx.systa.real(sy::FRAC) = 0.0;
}

void elems(korx::Context& ctx, Blorm& b) {
    const Contents c = contents(ctx, b);
    if (c.n == 0) refuse(ctx);
    b.elema.clear();
    for (int t = 1; t <= c.n; ++t) {
        b.elema(el::NCELL + t - 1) = c.count[t - 1];
        b.elema(el::IZ + t - 1) = c.z[t - 1];
        b.elemb[static_cast<std::size_t>(t - 1)] = c.symbol[t - 1];
    }
    // In P1 mode the asymmetric unit is the cell divided by its lattice points alone: 8 heavy
    // atoms with nlatt 2 count as 4.
    heavy_atoms(ctx, b, c, b.p1mode ? b.crys.a.nlatt() : b.crys.a.imult());
    if (!b.p1mode && monoclinic_needs_p1(b)) {
        b.p1mode = true;
        ctx.systa(sy::P1MODE) = 1;
        // The whole classification is repeated, because counts, threshold and refusals depend on
        // the divisor.
        heavy_atoms(ctx, b, c, b.crys.a.nlatt());
    }
    b.elema(el::NTYPE) = c.n;
    b.elema.real(el::RADIUS) = peak_radius(ctx, b);
}

void getovc(korx::Context& ctx, Blorm& b) {
    const std::string ccode(ctx.systb.get(korx::CCODE));
    if (korx::filinq(ctx, CRYSDA_SLOT, "CRYSDA", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        no_crysda(ctx, "GETOVC");
    }
    if (korx::rdcryb(ctx, CRYSDA_SLOT, "NORIG") != korx::KEND_FOUND) {
        korx::kerror(ctx, korx::fmt::line("(' ERROR no origins on CRYSDA file for ',A6)", {ccode}), 0, "GETOVC");
    }
    const int lis1 = korx::lis1_slot(ctx);
    long norig = 0;
    try {
        norig = std::get<long>(korx::fmt::Format("(10X,I10)").read(std::string(ctx.systb.get(korx::CARD)))[0]);
    } catch (const std::exception&) {
        // An unreadable count is treated as no origins, which leads to the single origin at 0, 0,
        // 0 below.
        norig = 0;
    }
    if (norig > MAX_ORIGINS) {
        korx::write_fmt(ctx, lis1, "(' CRYSDA holds',I6,' origins; the first',I4,' are used')",
                        {norig, long{MAX_ORIGINS}});
    }
    const int wanted = static_cast<int>(std::clamp<long>(norig, 0, MAX_ORIGINS));
    b.origins.vectors.clear();
    const korx::fmt::Format orgvec("(A10,3F10.7)");
    for (int n = 1; n <= wanted; ++n) {
        std::string line;
        // The vectors are read as the lines directly after the NORIG card, so nothing else may
        // read from this unit in between.
        bool ok = ctx.units.read_line(CRYSDA_SLOT, line) == korx::IO_OK && line.rfind("ORGVEC", 0) == 0;
        korx::Vec3 v{};
        if (ok) {
            try {
                const auto vals = orgvec.read(line);
                for (int i = 0; i < 3; ++i) v[i] = std::get<double>(vals[static_cast<std::size_t>(i + 1)]);
                ok = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) {
            korx::write_fmt(ctx, lis1, "('  ERROR CRYSDA: NUMBER OF ORIGINS < NORIG')");
            // The origins read before the bad or absent line are kept.
            break;
        }
        b.origins.vectors.push_back(v);
    }
    if (b.origins.vectors.empty()) b.origins.vectors.push_back({0.0, 0.0, 0.0});
    const int ipola = b.crys.a(korx::crysa::IPOLA);
    // The flags alone do not tell the number of free directions: IPOLA 3 and 4 both set the third
    // flag but give 2 and 1, and IPOLA 7 gives 3 with no flag set.
    b.origins.free_directions = ipola == 0 ? 0 : (ipola == 3 || ipola == 5 || ipola == 6) ? 2 : ipola == 7 ? 3 : 1;
    b.origins.flags = {(ipola == 1 || ipola == 6 || ipola == 8) ? 1.0 : 0.0,
                       (ipola == 2 || ipola == 5 || ipola == 8) ? 1.0 : 0.0,
                       (ipola == 3 || ipola == 4 || ipola == 8) ? 1.0 : 0.0};
    korx::filclo(ctx, CRYSDA_SLOT, korx::CloseKey::Keep);
}

// Runs the steps in the order their data require: crystal data, classification of the elements,
// pathvy, the map and symmetry search, then output. The number of atoms sought, tested below,
// comes from elems.
void blorm_main(korx::Context& ctx) {
    korx::write_line(ctx, korx::lis2_slot(ctx), " Last BLORM update:  7 Apr. 1999");
    Blorm b;
    prepro(ctx, b);
    elems(ctx, b);
    pathvy(ctx, b);
    // The map search is left out when pathvy has already produced a set and at most two atoms are
    // sought.
    if (!(b.sets.size() >= 1 && b.elema(el::NSOUGHT) <= 2)) {
        b.patdat.real(pd::ZERO) = MAP_ZERO;
        predek(ctx, b);
        load_map(ctx, b);
        report_heights(ctx, b);
        remori(b);
        getovc(ctx, b);
        // Cleared first, so that the test after symmpk sees the peaks of this search alone.
        b.sympeaks.clear();
        symmpk(ctx, b);
        if (b.sympeaks.empty()) korx::kerror(ctx, "No peaks found in the symmetry map", 0, "BLORM");
        prospk(ctx, b);
        if (b.sets.size() == 0) {
            for (int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx)}) {
                korx::write_fmt(ctx, slot,
                                "(/,' The results from the symmetry map are not acceptable:',/,"
                                "' Scaling errors? B too low? Wrong H.A. in CELL contents?',/)");
            }
            // The chain ends here: no later program may work on an empty model.
            for (int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx)}) {
                korx::write_fmt(ctx, slot, "(' No solution acceptable !  The job stops here.')");
            }
            korx::kestop(ctx);
            korx::keprox(ctx);
        }
    }
    drop_equivalent_sets(ctx, b);
    hcoout(ctx, b, OutputMode::Final);
    korx::keprox(ctx);
}

}  // namespace blorm
