// Crystal data of two files compared as values.
#include "qzstart/crystal_values.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "korx/cards.hpp"

namespace qzstart {

namespace {

// Turns two crystal blocks into comparable values and tests them item by item. Symbols go through
// normal_text and contents through atoms_per_cell, while the cell is compared number by number
// within a margin. same_crystal_data runs the whole chain: cell uncertainties, cell, space group,
// contents, radiation, stopping at the first that differs. The numeric tests ask whether a
// difference is within its limit, so a NaN counts as a disagreement. No state is kept between
// calls.
constexpr double CELL_FLOOR = 0.6e-5;    // CRYSIN and CRYSDA carry the cell as F10.5
// Slightly above half a unit of the second decimal (0.005), and per formula unit: contents_agree
// multiplies it by Z before comparing atoms per cell.
constexpr double COUNT_DIGITS = 0.006;   // atoms per formula unit carried as F9.2
constexpr double Z_DIGITS = 0.01;
constexpr int MAX_EXPONENT = 30;         // beyond it no cell value is meant

// Upper case, blanks at the ends dropped and runs of blanks made one.
std::string normal_text(std::string_view text) {
    std::string out;
    for (char c : korx::kerc2u(korx::rtrim(text))) {
        // Trailing blanks are already gone, so skipping a blank at the start or after another
        // blank is enough: " p  21/c " becomes "P 21/C".
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    return out;
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A standard uncertainty or rounding as a margin: what is no positive finite number
// (a negative or absent value) counts as none.
double margin(double value) { return std::isfinite(value) && value > 0.0 ? value : 0.0; }

// Whether every element of `a` has as many atoms in `b` (none when `b` lacks it).
bool counts_within(const std::map<std::string, double>& a, const std::map<std::string, double>& b,
                   double tolerance) {
    // Looks one way only: an element found in `b` alone goes unseen, so contents_agree calls this
    // in both directions.
    return std::all_of(a.begin(), a.end(), [&](const auto& type) {
        const auto other = b.find(type.first);
        return std::abs(type.second - (other == b.end() ? 0.0 : other->second)) <= tolerance;
    });
}

}  // namespace

std::map<std::string, double> atoms_per_cell(const korx::Crystal& crys) {
    std::map<std::string, double> atoms;
    for (int t = 1; t <= crys.a.ntype() && t <= korx::MAXTYPE; ++t) {
        std::string symbol;
        for (char c : korx::kerc2u(crys.b.typsym(t))) {
            if (c != ' ') symbol.push_back(c);
        }
        // A new symbol starts from zero, so a repeated type simply adds to the sum.
        atoms[symbol] += crys.a.formul(t);
    }
    return atoms;
}

double written_rounding(std::string_view word) {
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    int digits = 0;
    int decimals = 0;
    bool point = false;
    for (; i < word.size() && (digit(word[i]) || word[i] == '.'); ++i) {
        if (word[i] == '.') {
            if (point) return 0.0;
            point = true;
        } else {
            ++digits;
            if (point) ++decimals;
        }
    }
    if (digits == 0) return 0.0;
    int exponent = 0;
    if (i < word.size() && std::string_view("EeDd").find(word[i]) != std::string_view::npos) {
        ++i;
        const bool negative = i < word.size() && word[i] == '-';
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
        // An exponent letter or sign with nothing after it makes the word no number.
        if (i == word.size()) return 0.0;
        for (; i < word.size() && digit(word[i]); ++i) {
            exponent = exponent * 10 + (word[i] - '0');
            // Tested after each digit, so a long exponent is refused before the int can overflow.
            if (exponent > MAX_EXPONENT) return 0.0;
        }
        if (negative) exponent = -exponent;
    }
    // The whole word must have been read; "12.507(4)" stops at the bracket and gives 0.
    if (i != word.size()) return 0.0;
    // "1.250E1" has three decimals and exponent 1, so this gives 0.5 * 10**-2 = 0.005.
    return 0.5 * std::pow(10.0, exponent - decimals);
}

bool cells_agree(const korx::Crystal& a, const CellRounding& a_rounding, const korx::Crystal& b,
                 const CellRounding& b_rounding, CellMargin cell_margin) {
    const bool su_counts = cell_margin == CellMargin::Su;
    for (int i = 0; i < 6; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const double su = su_counts ? std::max(margin(a.a.real(korx::crysa::CELLSD + i)),
                                               margin(b.a.real(korx::crysa::CELLSD + i)))
                                    : 0.0;
        // The margins compete and are not added. For 12.507 with su 0.004 against 12.5067 the
        // difference 0.0003 passes under Su; under Rounding with no roundings known only
        // CELL_FLOOR is left and it fails.
        const double allowed = std::max({CELL_FLOOR, su, margin(a_rounding[at]), margin(b_rounding[at])});
        if (!(std::abs(a.a.real(korx::crysa::CELL + i) - b.a.real(korx::crysa::CELL + i)) <= allowed)) return false;
    }
    return true;
}

bool contents_agree(const korx::Crystal& a, const korx::Crystal& b) {
    const double z = a.a.real(korx::crysa::Z);
    if (!(std::abs(z - b.a.real(korx::crysa::Z)) <= Z_DIGITS)) return false;
    // With Z = 4 the counts may differ by 0.024 atoms per cell; a Z below 1 is taken as 1 so that
    // the tolerance never shrinks under COUNT_DIGITS.
    const double tolerance = COUNT_DIGITS * std::max(z, 1.0);
    const auto a_atoms = atoms_per_cell(a);
    const auto b_atoms = atoms_per_cell(b);
    return counts_within(a_atoms, b_atoms, tolerance) && counts_within(b_atoms, a_atoms, tolerance);
}

bool same_space_group(const korx::Crystal& a, const korx::Crystal& b) {
    return normal_text(a.b.get(korx::crysb::SPGR)) == normal_text(b.b.get(korx::crysb::SPGR));
}

bool same_radiation(const korx::Crystal& a, const korx::Crystal& b) {
    return normal_text(a.b.get(korx::crysb::RADSYM)) == normal_text(b.b.get(korx::crysb::RADSYM));
}

bool same_crystal_data(const korx::Crystal& a, const CellRounding& a_rounding, const korx::Crystal& b,
                       const CellRounding& b_rounding, CellMargin cell_margin) {
    // Uncertainties are compared as stored, without margin(), and to CELL_FLOOR whatever the cell
    // margin: the same cell with another su is different data.
    for (int i = 0; i < 6; ++i) {
        const double su_a = a.a.real(korx::crysa::CELLSD + i);
        const double su_b = b.a.real(korx::crysa::CELLSD + i);
        if (!(std::abs(su_a - su_b) <= CELL_FLOOR)) return false;
    }
    return cells_agree(a, a_rounding, b, b_rounding, cell_margin) && same_space_group(a, b) && contents_agree(a, b) &&
           same_radiation(a, b);
}

bool same_crystal_data(const korx::Crystal& a, const korx::Crystal& b, CellMargin cell_margin) {
    return same_crystal_data(a, CellRounding{}, b, CellRounding{}, cell_margin);
}

}  // namespace qzstart
