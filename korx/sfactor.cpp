/*
 * Prepares the tables and words of a structure-factor calculation from the crystal data, the
 * CRYSDA file and the atom list. fcalci drives it: the ELEM and SFAC records are read first, then
 * the symmetry words and the type populations are derived, and last the scattering factors are
 * tabulated over the grid of s. Results go into the shared Fcalca block and ScatteringTables, and
 * later steps read what earlier ones stored there, so the order of the calls matters. Bad input
 * leaves through the error stops, which throw.
 */
#include "korx/sfactor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/format.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/units.hpp"

namespace korx {

namespace {

// A translation component must exceed this size to count as a real shift, so rounding noise around
// zero does not set KTRANS.
constexpr double TRANSLATION_FLAG = 0.001;
constexpr double EXPAND_PSQ_MAX = 0.999;

// Reads on from the current position to the record of the key (into CARD) without
// wrapping round: the end of the file, its END line or a record of the stop key (when
// one is given) ends the search (that record is stepped back over). Continuation
// lines, whose key columns are blank, are passed over.
bool scan_to(Context& ctx, int iunit, std::string_view key, std::string_view stop_key = {}) {
    const std::string wanted = padded(key, WORD_CHARS);
    const std::string stop = padded(stop_key, WORD_CHARS);
    std::string line;
    while (ctx.units.read_line(iunit, line) == IO_OK) {
        // Padding first lets a line shorter than the key columns, such as a bare "END", still
        // compare equal to a full-width key.
        const std::string head = padded(line, WORD_CHARS).substr(0, WORD_CHARS);
        if (head == wanted) {
            ctx.systb.set(CARD, line);
            return true;
        }
        if (head == "END   ") return false;
        if (!stop_key.empty() && head == stop) {
            ctx.units.backspace(iunit);
            return false;
        }
    }
    return false;
}

// Atomic number of type t from the t-th ELEM record, columns 13-20. The records are
// taken in type order; a missing one is reported, never replaced by another type's.
int element_number(Context& ctx, int iunit, int t) {
    if (!scan_to(ctx, iunit, "ELEM")) {
        kerror(ctx, fmt::line("(' CRYSDA file: ELEM for atom TYPE no. ',I2,' not found')", {static_cast<long>(t)}),
               0, "FCALCI");
    }
    try {
        const auto v = fmt::Format("(10X,2X,I8)").read(std::vector<std::string>{std::string(ctx.systb.get(CARD))}, 1);
        return static_cast<int>(std::get<long>(v.at(0)));
    } catch (const std::exception&) {
        crysda_contents_stop(ctx, "ELEM", "FCALCI");
    }
}

// The 13 coefficients of the SFAC record that follows the type's ELEM record.
void coefficients(Context& ctx, int iunit, SfacCoefficients& sfac) {
    // ELEM as the stop key keeps a type without its own SFAC record from taking the coefficients
    // of the next type.
    if (!scan_to(ctx, iunit, "SFAC", "ELEM")) kerner(ctx, -2, "RDCRYX");
    // scan_to has already consumed the record, so step back to let rdcryx read it from the unit
    // itself.
    ctx.units.backspace(iunit);
    rdcryx(ctx, iunit, "SFAC", sfac);
}

// One rewind is enough: the searches only move forward, and each type's ELEM is followed by its
// SFAC before the next type is sought.
void read_types(Context& ctx, const Crystal& crys, Fcalca& fc, ScatteringTables& tables) {
    const int iunit = ctx.systa(LUN + 2);
    ctx.units.rewind(iunit);
    for (int t = 1; t <= crys.a.ntype(); ++t) {
        fc(fcalca::IZTYP + t - 1) = element_number(ctx, iunit, t);
        coefficients(ctx, iunit, tables.sfac[t - 1]);
    }
}

void operator_words(const Crystal& crys, Fcalca& fc) {
    const int nsymm = crys.a.nsymm();
    for (int k = 1; k <= MAXSYM; ++k) {
        bool moves = false;
        // The test on k stands inside the loop condition so that slots beyond nsymm are set to 0
        // without reading a translation for them.
        for (int i = 1; k <= nsymm && i <= 3; ++i) moves = moves || std::abs(crys.a.tra(i, k)) > TRANSLATION_FLAG;
        fc(fcalca::KTRANS + k - 1) = moves ? 1 : 0;
    }
    fc.real(fcalca::RMULT) = crys.a.imult();
    fc.real(fcalca::RNSYMM) = nsymm;
    fc.real(fcalca::RNLATT) = crys.a.nlatt();
    fc.real(fcalca::RCENLA) = crys.a.icent() * crys.a.nlatt();
    // The same product is kept as integer and as real: 4 operators with icent 2 give 8 in both
    // words.
    fc(fcalca::NSYMCE) = nsymm * crys.a.icent();
    fc.real(fcalca::RNSYCE) = nsymm * crys.a.icent();
}

// Population of each type in the model; every type of the atom's atomic number
// receives it, and ITYPE takes the last such type.
void populations(const Crystal& crys, Fcalca& fc, bool expand, std::span<const Atom> atoms, std::span<int> itype) {
    // Both words come from operator_words, which must have run before. An atom whose number
    // matches no type adds nothing and leaves its itype entry unchanged.
    const double multiplier = expand ? fc.real(fcalca::RNLATT) : fc.real(fcalca::RMULT);
    for (int t = 1; t <= MAXTYPE; ++t) fc.real(fcalca::POPTYP + t - 1) = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        for (int j = 1; j <= crys.a.ntype(); ++j) {
            if (fc.iztyp(j) != atoms[i].iz) continue;
            itype[i] = j;
            fc.real(fcalca::POPTYP + j - 1) += atoms[i].word(atw::OCC) * multiplier;
        }
    }
}

void grid_tables(const Crystal& crys, Fcalca& fc, ScatteringTables& tables, int ismax) {
    for (int is = 1; is <= ismax; ++is) {
        const double s = (is - 1) * STL_STEP;
        const double s2 = s * s;
        fc.real(fcalca::STL) = s;
        fc.real(fcalca::STL2) = s2;
        tables.expb1[is - 1] = std::exp(-fc.real(fcalca::BP) * s2);
        tables.expb2[is - 1] = std::exp(-fc.real(fcalca::BR) * s2);
        double sumnf2 = 0.0, sumef2 = 0.0;
        for (int t = 1; t <= crys.a.ntype(); ++t) {
            const double f = scattering_factor(tables.sfac[t - 1], s);
            tables.f(is, t) = f;
            // Sums of f squared over the types, weighted by the formula contents here and by the
            // model's populations below; fcalci takes their ratio.
            sumnf2 += crys.a.formul(t) * f * f;
            sumef2 += fc.poptyp(t) * f * f;
        }
        tables.sumnf2[is - 1] = sumnf2;
        tables.sumef2[is - 1] = sumef2;
    }
}

}  // namespace

double scattering_factor(const SfacCoefficients& c, double s) {
    const double s2 = s * s;
    // Constant terms plus four Gaussians in s; the cap stops the last two exponents from growing
    // without limit.
    return c[8] + c[9] + c[0] * std::exp(-c[1] * s2) + c[2] * std::exp(-c[3] * s2) +
           c[4] * std::exp(-std::min(c[5] * s2, SFAC_EXP_CAP)) + c[6] * std::exp(-std::min(c[7] * s2, SFAC_EXP_CAP));
}

// Fills a sine table of one and a quarter turns, entry i holding sin(2 pi i / m4), so the cosine
// is found m1 entries further on. With 500 entries m1 is 100 and a turn is 400 steps: entry 100 is
// 1, entry 300 is -1 and entry 500 is 1 again. Entries beyond 5 * m1 are left alone.
void sicot(std::span<double> tab) {
    const std::size_t m1 = tab.size() / 5, m2 = 2 * m1, m4 = 4 * m1;
    if (m1 == 0) return;
    const double f = 2.0 * std::numbers::pi / static_cast<double>(m4);
    auto at = [&](std::size_t i) -> double& { return tab[i - 1]; };
    for (std::size_t i = 1; i <= m1; ++i) {
        const double v = std::sin(static_cast<double>(i) * f);
        at(i) = at(m2 - i) = v;
        at(m2 + i) = at(m4 - i) = -v;
        at(m4 + i) = v;
    }
    // Set outright, since the loop leaves out the half and full turn.
    at(m2) = at(m4) = 0.0;
}

void fcalci(Context& ctx, int mode, const Crystal& crys, Fcalca& fc, ScatteringTables& tables,
            std::span<Atom> atoms, std::span<int> itype) {
    if (itype.size() < atoms.size()) kerner(ctx, -4, "FCALCI");
    const bool expand = ctx.systa(EXPAND) != 0;
    read_types(ctx, crys, fc, tables);
    operator_words(crys, fc);
    if (!expand) atomoc(1, crys, atoms);
    populations(crys, fc, expand, atoms, itype);
    if (mode == 3) atbeta(crys, atoms);
    sicot(tables.sintab);

    const double stlmax = fc.real(fcalca::STLMAX);
    // The 0.04 keeps a product just under a whole number from being cut one too low. STLMAX 0.5
    // gives 200 + 2 = 202 points, and STLMAX 0 still gives the two that the ratio below needs.
    const int ismax = static_cast<int>(400.0 * stlmax + 0.04) + 2;
    if (stlmax < 0.0 || ismax > STL_POINTS) {
        kerror(ctx, fmt::line("(' Data error: STLMAX',F7.3,' lies beyond the scattering-factor table')", {stlmax}),
               0, "FCALCI");
    }
    grid_tables(crys, fc, tables, ismax);

    // Index 1 is the second grid point, one step above s = 0.
    const double sumnf2 = tables.sumnf2[1];
    const double ratio = sumnf2 > 0.0 ? tables.sumef2[1] / sumnf2 : 0.0;
    const double rnsyce = fc.real(fcalca::RNSYCE);
    if (expand) {
        fc.real(fcalca::P1SQ) = ratio;
        // The ratio is scaled up by the operator count here and down in the other branch: with 8
        // operators, 0.05 gives PSQ 0.4, while 0.3 would give 2.4 and is held at 0.999.
        fc.real(fcalca::PSQ) = std::min(ratio * rnsyce, EXPAND_PSQ_MAX);
    } else {
        fc.real(fcalca::PSQ) = ratio;
        fc.real(fcalca::P1SQ) = ratio / rnsyce;
    }
}

}  // namespace korx
