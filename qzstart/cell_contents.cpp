// Cell contents: formula, Z, element data and the derived totals.
#include "qzstart/cell_contents.hpp"

#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/elements.hpp"

namespace qzstart {

namespace {

// Smallest number of atoms accepted for a type: a partial occupancy such as 0.5 passes, while zero
// and negative counts fail.
constexpr double MIN_COUNT = 0.001;
constexpr double DENSITY_LOW = 0.8;
constexpr double DENSITY_HIGH = 3.0;
constexpr double VOLUME_PER_ATOM = 18.0;  // cubic Angstrom per non-hydrogen atom
// The values must stay in ascending order, because list_densities stops at the first density above
// the upper limit.
constexpr int Z_CANDIDATES[] = {1, 2, 3, 4, 6, 8, 9, 12, 15, 16, 18, 24, 32, 36, 48, 64,
                                72, 96, 128, 192};

// One atom type of a formula: the symbol as given (its full length counts) and the
// number of atoms per formula unit.
struct FormulaEntry {
    std::string symbol;
    int length = 0;
    double count = 0.0;
};
using Formula = std::vector<FormulaEntry>;

int terminal(const korx::Context& ctx) { return korx::terminal_slot(ctx); }

Formula formula_from_sources(const korx::Crystal& crys, const FormulaBlock& atoms) {
    Formula formula;
    // The loop is bounded by MAXTYPE as well as by the stored count, so a larger NTYPE cannot lead
    // it past the last type.
    for (int t = 1; t <= atoms(formula::NTYPE) && t <= korx::MAXTYPE; ++t) {
        std::string symbol(korx::rtrim(crys.b.typsym(t)));
        const int length = static_cast<int>(symbol.size());
        formula.push_back({symbol, length, atoms.real(formula::COUNT + t - 1)});
    }
    return formula;
}

// Asks whether the formula found by the sources is to be kept.
bool confirm_formula(korx::Context& ctx, const Formula& formula, const FormulaBlock& atoms) {
    std::vector<korx::fmt::Value> items;
    for (const auto& entry : formula) {
        items.emplace_back(korx::padded(entry.symbol, 2));
        items.emplace_back(entry.count);
    }
    // Only Y or N leaves the loop; any other answer repeats the formula and the question.
    for (;;) {
        korx::write_fmt(ctx, terminal(ctx),
                        "(' The molecular formula was found to be',/,1X,10(A2,F8.2,2X))", items);
        korx::write_fmt(ctx, terminal(ctx),
                        "(' with ',I3,' formula units in the whole unit cell:',/,"
                        "' shall I retain this information? Y or N')",
                        {static_cast<long>(atoms(formula::Z))});
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::CODE_Y) {
            korx::shout(ctx, " Valid molecular formula and Z retained.");
            return true;
        }
        if (kend == korx::CODE_N) {
            korx::shout(ctx, " Previous molecular formula and Z rejected.");
            return false;
        }
    }
}

// Lengths of the words of the parsed card, in order.
std::vector<int> word_lengths(const korx::Context& ctx) {
    std::vector<int> lengths;
    for (int j = 1; j <= korx::MAXITEMS; ++j) {
        // A negative item code marks a word and its size gives the length. Other items are
        // skipped, so entry n of the result belongs to literal n of the card, whatever numbers
        // stand between them.
        const int kind = ctx.systa(korx::ITMTYP + j - 1);
        if (kind < 0) lengths.push_back(-kind);
    }
    return lengths;
}

Formula ask_formula(korx::Context& ctx) {
    for (;;) {
        korx::write_fmt(
            ctx, terminal(ctx),
            "(' Enter the molecular formula: Atom Nr Atom Nr  ....',/,"
            "' You must give the complete chemical formula. However, it is',/,"
            "' possible to give a partial occupancy (e.g. hemihydrate).',/,"
            "' It is allowed to separate distinct chemical fragments',/,"
            "' as long as you do not give more than 10 combinations of',/,"
            "' atomic symbol and number of atoms.',/,"
            "' Numbers may be given as integers and/or reals.',/,"
            "' Separate symbols and numbers by a blank...')");
        if (korx::keterm(ctx, -1, -1) < 0) continue;
        const int nlit = ctx.systa(korx::NLIT);
        const int nnum = ctx.systa(korx::NNUM);
        // Only the totals of symbols and numbers are compared, since both are paired by position
        // below: the first symbol goes with the first number, the second with the second. At least
        // one pair is required and at most MAXTYPE.
        if (nlit != nnum || nlit < 1 || nlit > korx::MAXTYPE) {
            korx::write_fmt(ctx, terminal(ctx),
                            "(' Error detected, you entered',I2,' symbols and',I2,' numbers.')",
                            {static_cast<long>(nlit), static_cast<long>(nnum)});
            continue;
        }
        // The lengths are taken from the item codes rather than from the stored text, so that
        // formula_is_valid can judge the word as it was typed.
        const std::vector<int> lengths = word_lengths(ctx);
        Formula formula;
        for (int t = 1; t <= nlit; ++t) {
            formula.push_back({std::string(korx::rtrim(ctx.systb.lit(t))),
                               lengths.at(static_cast<std::size_t>(t - 1)), ctx.systa.num(t)});
        }
        return formula;
    }
}

// True when every count is positive and every symbol is a known element of at most
// two characters; otherwise says what is wrong.
bool formula_is_valid(korx::Context& ctx, const Formula& formula) {
    // The check stops at the first bad entry, so one message is written for each refused formula.
    for (const auto& entry : formula) {
        if (entry.count < MIN_COUNT || !count_in_range(entry.count)) {
            korx::write_fmt(ctx, terminal(ctx), "(' Error detected, zero or negative number',F8.2)",
                            {entry.count});
            return false;
        }
        // The length and empty tests run before the element lookup, which therefore sees only
        // symbols of one or two characters.
        if (entry.length > 2 || entry.symbol.empty() || cdatwt(entry.symbol).ierr != 0) {
            korx::write_fmt(ctx, terminal(ctx), "(' Illegal atom symbol: ',A6,' Please, try again')",
                            {korx::padded(entry.symbol, 6)});
            return false;
        }
    }
    return true;
}

// Element data of each type into the formula block and TYPSYM.
void store_types(korx::Context& ctx, korx::Crystal& crys, FormulaBlock& atoms,
                 const Formula& formula, int irad) {
    const int ntype = static_cast<int>(formula.size());
    atoms(formula::NTYPE) = ntype;
    crys.a(korx::crysa::NTYPE) = ntype;
    // All MAXTYPE places are cleared, not just those in use, so that nothing of a longer earlier
    // formula remains. The formula is a separate copy, so clearing TYPSYM does not lose its
    // symbols. FORMUL stays zero until compute_totals fills it.
    for (int t = 1; t <= korx::MAXTYPE; ++t) {
        crys.b.set_typsym(t, "");
        crys.a.real(korx::crysa::FORMUL + t - 1) = 0.0;
    }
    for (int t = 1; t <= ntype; ++t) {
        const FormulaEntry& entry = formula[static_cast<std::size_t>(t - 1)];
        const std::string symbol = korx::padded(entry.symbol, 2);
        crys.b.set_typsym(t, symbol);
        atoms.real(formula::COUNT + t - 1) = entry.count;
        // Rounded to the nearest integer, halves upwards: 12.4 gives 12 and 0.5 gives 1. The exact
        // count is kept beside it and is the one used for weights and totals.
        atoms(formula::ICOUNT + t - 1) = static_cast<int>(entry.count + 0.5);
        const AtomWeight element = cdatwt(symbol);
        atoms.real(formula::WEIGHT + t - 1) = element.weight;
        atoms(formula::ELEMENT + t - 1) = element.iz;
        atoms.real(formula::RAD1 + t - 1) = element.radius[0];
        atoms.real(formula::RAD2 + t - 1) = element.radius[1];
        atoms.real(formula::RAD3 + t - 1) = element.radius[2];
        const auto first = cdsfc0(element.iz);
        const auto second = cdsfc1(element.iz);
        // The nine coefficients of a type come from two tables, numbers 1 to 5 from the first and
        // 6 to 9 from the second. compute_totals relies on this numbering when it adds the odd
        // ones.
        for (int i = 0; i < 5; ++i) atoms.real(formula::coeff(i + 1, t)) = first[i];
        for (int i = 0; i < 4; ++i) atoms.real(formula::coeff(i + 6, t)) = second[i];
        atoms.real(formula::FPRIME + t - 1) = cdsfd1(element.iz, irad);
        atoms.real(formula::FDOUBLE + t - 1) = cdsfd2(element.iz, irad);
        const MassAbsorption mu = cdabsc(element.iz, irad);
        atoms.real(formula::MURHO + t - 1) = mu.mu;
        // A substituted value is only noted on LIS1; it has already been stored and is used like
        // the others.
        if (mu.isub != 0) {
            korx::write_fmt(ctx, korx::lis1_slot(ctx),
                            "(' No mu/rho in the file for ',A2,' (approximation used)')", {symbol});
        }
    }
}

double formula_weight(const FormulaBlock& atoms) {
    double weight = 0.0;
    for (int t = 1; t <= atoms(formula::NTYPE); ++t) {
        weight += atoms.real(formula::COUNT + t - 1) * atoms.real(formula::WEIGHT + t - 1);
    }
    return weight;
}

void list_densities(korx::Context& ctx, FormulaBlock& atoms, double volume) {
    for (int z : Z_CANDIDATES) {
        // The density grows in proportion to z, so low values are skipped and the first high one
        // ends the list. If one formula unit gives 0.35, then z = 1 and 2 are passed over, 3, 4, 6
        // and 8 are shown (1.05 to 2.80), and 9 stops the loop at 3.15.
        const double density = AVOGAD * z * formula_weight(atoms) / volume;
        // This is only the last candidate tried; compute_totals replaces it with the density for
        // the chosen Z.
        atoms.real(formula::DCALC) = density;
        if (density < DENSITY_LOW) continue;
        if (density > DENSITY_HIGH) break;
        korx::set_message_fmt(ctx, "(' For',I3,' formula units per cell,  Dcalc is:',F6.3)",
                              {static_cast<long>(z), density});
        korx::shout(ctx);
    }
}

void predict_z(korx::Context& ctx, const korx::Crystal& crys, const FormulaBlock& atoms) {
    double heavy_atoms = 0.0;
    for (int t = 1; t <= atoms(formula::NTYPE); ++t) {
        // Atomic number 1 is left out because the volume rule counts non-hydrogen atoms. With 20
        // such atoms and a volume of 1440 the prediction is 1440 / (18 * 20) = 4.00. It is printed
        // as advice and does not set Z.
        if (atoms(formula::ELEMENT + t - 1) != 1) heavy_atoms += atoms.real(formula::COUNT + t - 1);
    }
    korx::set_message_fmt(ctx, "(' The multiplicity of the general position is:',I3)",
                          {static_cast<long>(crys.a.imult())});
    korx::shout(ctx);
    if (heavy_atoms <= 0.0) {
        // Nothing but hydrogen: the volume rule counts non-hydrogen atoms only.
        korx::shout(ctx, " No prediction from the volume: no atom besides hydrogen given");
        return;
    }
    const double predicted = crys.a.real(korx::crysa::VOLUM) / (VOLUME_PER_ATOM * heavy_atoms);
    korx::set_message_fmt(ctx,
                          "(' Prediction based on volume considerations',"
                          "' (18 A**3 /atom) is: Z =',F6.2)",
                          {predicted});
    korx::shout(ctx);
}

void choose_z(korx::Context& ctx, const korx::Crystal& crys, FormulaBlock& atoms) {
    const double volume = crys.a.real(korx::crysa::VOLUM);
    // Each refused answer starts the loop again, so the densities and the prediction are shown
    // anew before the next question.
    for (;;) {
        list_densities(ctx, atoms, volume);
        predict_z(ctx, crys, atoms);
        korx::write_fmt(ctx, terminal(ctx),
                        "(' Enter Z = number of formula units in the whole unit cell:')");
        if (korx::keterm(ctx, 1, 0) < 0) continue;
        if (!z_in_range(ctx.systa.num(1))) continue;
        // The small addition lets a number held just below an integer truncate to that integer.
        // Other fractions are cut off: 4.7 becomes 4, while 0.5 becomes 0 and is refused by the
        // next test.
        const int z = static_cast<int>(ctx.systa.num(1) + 0.01);
        if (z < 1) continue;
        atoms(formula::Z) = z;
        return;
    }
}

// This needs the element data from store_types and the final Z. The totals go to the formula block
// and to the crystal block, so the two must be changed together.
void compute_totals(korx::Crystal& crys, FormulaBlock& atoms) {
    const int z = atoms(formula::Z);
    double aw = 0.0, f000 = 0.0, absorption = 0.0;
    for (int t = 1; t <= atoms(formula::NTYPE); ++t) {
        // The atoms of this type in the whole cell, kept as a real number for all sums; only
        // PERCELL is rounded. A count of 0.5 with Z = 4 gives 2.
        const double n = z * atoms.real(formula::COUNT + t - 1);
        const double weight = atoms.real(formula::WEIGHT + t - 1);
        atoms(formula::PERCELL + t - 1) = static_cast<int>(n + 0.5);
        crys.a.real(korx::crysa::FORMUL + t - 1) = n;
        aw += n * weight;
        double f0 = 0.0;
        // At zero scattering angle the exponential terms are 1, so the scattering factor is the
        // plain sum of the odd-numbered coefficients.
        for (int i : {1, 3, 5, 7, 9}) f0 += atoms.real(formula::coeff(i, t));
        f000 += n * f0;
        absorption += n * weight * atoms.real(formula::MURHO + t - 1);
    }
    const double dcalc = AVOGAD * aw / crys.a.real(korx::crysa::VOLUM);
    atoms.real(formula::F000) = f000;
    atoms.real(formula::DCALC) = dcalc;
    // The mean of mu/rho weighted by mass, times the density. Masses of 120 and 80 with mu/rho 4
    // and 10 give 1280 / 200 = 6.4, and a density of 1.5 makes that 9.6. The test avoids a
    // division by zero total weight.
    atoms.real(formula::MU) = aw > 0.0 ? absorption / aw * dcalc : 0.0;
    crys.a.real(korx::crysa::Z) = z;
    crys.a.real(korx::crysa::F000) = f000;
    crys.a.real(korx::crysa::MU) = atoms.real(formula::MU);
    crys.a.real(korx::crysa::MOLW) = z > 0 ? aw / z : 0.0;
}

}  // namespace

bool cratom(korx::Context& ctx, korx::Crystal& crys, FormulaBlock& atoms, const Wavett& wavett) {
    // The formula is put to the user only when KCRYIN is set and AUTO is not; otherwise a formula
    // from the sources is taken without a question.
    const bool confirm = ctx.systa(KCRYIN) != 0 && ctx.systa(korx::AUTO) == 0;
    const int irad = wavett(wavett::IRAD);
    bool typed = false;
    Formula formula;
    if (!korx::rtrim(crys.b.typsym(1)).empty()) {
        formula = formula_from_sources(crys, atoms);
        if (confirm && !confirm_formula(ctx, formula, atoms)) formula.clear();
    }
    // A rejected formula was cleared above and so leads here, as does a missing one. A formula
    // from the sources must pass the same check, so an invalid one brings up the question even
    // when no confirmation was due.
    while (formula.empty() || !formula_is_valid(ctx, formula)) {
        formula = ask_formula(ctx);
        typed = true;
    }
    // This has to come before choose_z, whose density list and prediction read the counts, weights
    // and atomic numbers stored here.
    store_types(ctx, crys, atoms, formula, irad);
    // A formula from the sources keeps its Z; a typed one, or one without Z, asks.
    if (typed || atoms(formula::Z) < 1) {
        choose_z(ctx, crys, atoms);
        typed = true;
    }
    // The limit applies to atoms per cell, so it can be tested only once Z is settled, and it must
    // be tested before compute_totals converts these products to integers.
    for (int t = 1; t <= atoms(formula::NTYPE); ++t) {
        if (!count_in_range(atoms(formula::Z) * atoms.real(formula::COUNT + t - 1))) {
            korx::kerror(ctx, " Cell contents: atoms per cell out of range (0 to 999999)", 0, "CRATOM");
        }
    }
    compute_totals(crys, atoms);
    return typed;
}

}  // namespace qzstart
