// Expected peak heights: the WRPEAK/TYPE tables of the job log, the mean ratio of
// observed to expected height, lightening and upgrading of elements by peak height,
// B corrections and the statistics per element.
#include "four/expected_heights.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "fft/fftda.hpp"
#include "four/atom_matching.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "korx/atoms.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"

namespace four {

namespace {

namespace sw = searda;
using korx::fmt::Value;

// Unit on which QZLOG is read; read_heights() leaves it open on success and setup() then closes
// it.
constexpr int LOG_UNIT = 2;
// Bounds the loop in atom(): each pass moves the atom by one type at most, so the element list can
// be walked down with passes to spare.
constexpr int MAX_PASSES = 2 * HEIGHT_TYPES + 2;
// Ten fields: v[1] must hold TYPE, v[2] the type number, v[4] the two-character symbol and v[5] to
// v[9] the heights at the five B values.
constexpr std::string_view TYPE_LINE = "(A16,A4,I3,A1,A2,F8.2,4F7.2)";

// Number i of the card last read; one beyond the count in NNUM reads as 0 instead of a value left
// from an earlier card.
double num(const korx::Context& ctx, int i) { return i <= ctx.systa(korx::NNUM) ? ctx.systa.num(i) : 0.0; }

// Pads or cuts to two characters, so that "C" and "C " compare equal; the symbol tables below rely
// on this form.
std::string sym2(std::string_view symbol) { return (std::string(symbol) + "  ").substr(0, 2); }

// True while NRECY is below 12, which may cover more than one call; it gates the printed tables
// and selects the lower fractions in required_fraction().
bool first_cycle(const Vero& vero) { return vero.searda(sw::NRECY) < 12; }

// Only prints. The check itself is off because setup() clears iskip_ before reading and returns
// early on failure.
void peak_heights_off(korx::Context& ctx, std::string_view why) {
    korx::shout(ctx, why);
    korx::shout(ctx, " Expected peakheights will not be looked at!");
}

// Relaxation factor of an element: how far below the expected height its peak may lie.
double relaxation_of(const std::string& symbol) {
    // Entries are upper case and blank-padded; the argument is folded to upper case but not
    // padded, so it must already have two characters. "Cl" gives 0.9, "O " gives 0.8, and an
    // element in neither list gives 1.0.
    static constexpr std::array<std::string_view, 7> medium{"P ", "S ", "CL", "SE", "F ", "BR", "I "};
    static constexpr std::array<std::string_view, 3> light{"O ", "N ", "C "};
    std::string s = symbol;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(medium.begin(), medium.end(), s) != medium.end()) return 0.9;
    if (std::find(light.begin(), light.end(), s) != light.end()) return 0.8;
    return 1.0;
}

// CRYSDA type (1-based) whose symbol is the given one, 0 none.
int crysda_type(const korx::Crystal& crys, const std::string& symbol) {
    // The first match wins, and the comparison is case-sensitive. This bridges the two numberings
    // in use: ph_ and dbdp_ follow the CRYSDA order, expp_ and the sums follow the sorted list.
    for (int t = 1; t <= std::min(crys.a.ntype(), HEIGHT_TYPES); ++t) {
        if (sym2(crys.b.typsym(t)) == symbol) return t;
    }
    return 0;
}

// Sums one row (0 INPUT, 1 PEAKS) over the first n types of a table indexed [type][row].
double sum_row(const std::array<std::array<double, 2>, HEIGHT_TYPES>& t, int row, int n) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += t[k][row];
    return s;
}

}  // namespace

// The height sits in the first four decimals of the word, stored as the square root of 4000 times
// the height; sign and whole part are ignored. For 3.1000 the decimals give f = 1000, and 1000 *
// 1000 / 4000 = 250. The largest height that fits is 24995, from f = 9999.
int observed_height(double height_word) {
    const double w = std::abs(height_word);
    // The small addend keeps a product that lands just under a whole number, through binary
    // rounding, from losing a unit.
    const double f = std::floor(10000.0 * w + 1e-6) - 10000.0 * std::floor(w);
    return static_cast<int>(f * f / 4000.0);
}

// The tables live in a shared pointer because std::function copies its target: all copies of one
// service then see the same tables and running sums. Each call of this function starts a separate
// set.
std::function<int(korx::Context&, Vero&, int, int, int)> expeak_service() {
    auto tables = std::make_shared<ExpectedHeights>();
    return [tables](korx::Context& ctx, Vero& vero, int mode, int i, int m) {
        return tables->run(ctx, vero, mode, i, m);
    };
}

// Setup (EXPEAK_RATIO) has to succeed before another mode does anything; until then each returns 0
// and leaves atoms and sums untouched. The meaning of the result depends on the mode: a scaled
// ratio, a former atomic number or a shift in B.
int ExpectedHeights::run(korx::Context& ctx, Vero& vero, int mode, int i, int m) {
    if (mode == EXPEAK_RATIO) return setup(ctx, vero);
    if (iskip_ != 1) return 0;
    if (mode == EXPEAK_STATISTICS) {
        statistics(ctx, vero);
        return 0;
    }
    if (mode < EXPEAK_INPUT_ATOM || mode > EXPEAK_B_SHIFT) return 0;
    return atom(ctx, vero, mode, i, m);
}

// Linear interpolation in the row of CRYSDA type t, held constant outside the tabulated B range.
// With 8.0 at B = 2 and 7.0 at B = 3, b = 2.5 gives 7.5. Dividing by bdeltn_, the first interval,
// requires equally spaced B values.
double ExpectedHeights::expected(int t, double b) const {
    const auto& ph = ph_.at(t - 1);
    if (b <= bfac_[0]) return ph[0];
    if (b >= bfac_[PEAK_B_VALUES - 1]) return ph[PEAK_B_VALUES - 1];
    // The search needs no upper bound, since b is already known to lie below the last tabulated B.
    int k = 1;
    while (bfac_[k] < b) ++k;
    // Avoids a division by zero when the first two B values coincide.
    if (bdeltn_ == 0.0) return ph[k];
    return ph[k - 1] + (ph[k] - ph[k - 1]) * (b - bfac_[k - 1]) / bdeltn_;
}

// ---------------------------------------------------------------------------
// Mode 0
// ---------------------------------------------------------------------------

int ExpectedHeights::setup(korx::Context& ctx, Vero& vero) {
    // Rebuilds everything for a new round. The order matters: the slopes in relaxation() need
    // bdeltn_, required_fraction() scales by the ratio from mean_ratio(), and expp2_ combines the
    // results of both.
    const CellTypes types = cell_types(vero.crys);
    // Cleared first, so that an early return leaves the check off.
    iskip_ = 0;
    // Last type a peak may be lightened to: a closing hydrogen is excluded. For the list Br, O, C,
    // H it is 3, so a weak peak ends as carbon.
    mtype_ = types.n - (types.n > 0 && types.iz[types.n - 1] == 1 ? 1 : 0);
    for (auto& row : ph_) row.fill(0.0);
    bfac_.fill(0.0);
    if (first_cycle(vero)) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "( / ' EXPH:' ,                 ' Expected peak heights of atoms for five B values:')");
    }
    if (!read_heights(ctx, vero)) return 0;
    korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
    bdeltn_ = bfac_[1] - bfac_[0];
    // Limits for the B corrections of shift_b(), a tenth beyond the table at either end but kept
    // within 0.9 to 9.9 on the side where each applies.
    bnmin_ = std::max(0.9 * bfac_[0], 0.9);
    bnmax_ = std::min(1.1 * bfac_[PEAK_B_VALUES - 1], 9.9);
    iskip_ = 1;
    // The sums run over one round, from this point until the statistics are asked for.
    for (Table* t : {&sum1_, &sum2_, &sum3_, &rsum_}) *t = Table{};
    relaxation(ctx, vero);
    const int ires = mean_ratio(ctx, vero);
    required_fraction(ctx, vero);
    // Minimum ratio per element: its own relaxation times the fraction for this round. With 0.8
    // for oxygen and xppxx_ = 0.45 it is 0.36.
    for (int t = 0; t < HEIGHT_TYPES; ++t) expp2_[t] = expp_[t] * xppxx_;
    std::vector<Value> items;
    for (int t = 0; t < types.n; ++t) items.emplace_back(expp2_[t]);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' $TEMP EXPP2', 10F6.2)", items);
    return ires;
}

// The WRPEAK entry, its TYPE lines and BR; false (and the check off) when unusable.
bool ExpectedHeights::read_heights(korx::Context& ctx, const Vero& vero) {
    // The failure paths close the unit themselves; on success it stays open, because the TYPE
    // lines and then BP are still to be read from it.
    const int found = korx::logrd(ctx, LOG_UNIT, "WRPEAK");
    if (found == korx::LOG_ABSENT) {
        korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
        peak_heights_off(ctx, " Peakheights not found on QZLOG file: rerun DODEVO !");
        return false;
    }
    const int lis2 = korx::lis2_slot(ctx);
    std::string line;
    if (found == korx::LOG_KEY_NOT_FOUND) {
        korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
        peak_heights_off(ctx, " EXPEAK: QZLOG file incomplete! Rerun DODEVO");
        return false;
    }
    // The B values are numbers 2 to 6 of the WRPEAK card and must be copied before another logrd
    // call replaces the card.
    for (int b = 0; b < PEAK_B_VALUES; ++b) bfac_[b] = num(ctx, b + 2);
    if (first_cycle(vero)) {
        korx::write_fmt(ctx, lis2, "('    for B =   ',5F7.3 /       ' Atom         ', 35('-'))",
                        std::vector<Value>(bfac_.begin(), bfac_.end()));
    }
    const korx::fmt::Format format(TYPE_LINE);
    const int ntype = std::min(vero.crys.a.ntype(), HEIGHT_TYPES);
    // The TYPE lines have to follow the WRPEAK entry directly, one per CRYSDA type in the same
    // order.
    for (int t = 1; t <= ntype; ++t) {
        std::vector<Value> v;
        bool complete = ctx.units.read_line(LOG_UNIT, line) == korx::IO_OK;
        if (complete) {
            // A line that does not fit the format is treated like a missing one, so that a damaged
            // log switches the check off instead of ending the run.
            try {
                v = format.read(line);
            } catch (const korx::fmt::FormatError&) {
                complete = false;
            }
        }
        if (!complete || v.size() < 10 || std::get<std::string>(v[1]) != "TYPE") {
            korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
            peak_heights_off(ctx, " EXPEAK: QZLOG file incomplete! Rerun DODEVO");
            return false;
        }
        const std::string symbol = std::get<std::string>(v[4]);
        // Number and symbol must both agree with the crystal data, because ph_ is later indexed by
        // CRYSDA type alone; a log made for another type list would give heights of the wrong
        // element.
        if (std::get<long>(v[2]) != t || symbol != sym2(vero.crys.b.typsym(t))) {
            korx::filclo(ctx, LOG_UNIT, korx::CloseKey::Keep);
            peak_heights_off(ctx, " EXPEAK: Atom types are inconsistent! Rerun DODEVO ?");
            return false;
        }
        for (int b = 0; b < PEAK_B_VALUES; ++b) ph_[t - 1][b] = std::get<double>(v[5 + b]);
        if (first_cycle(vero)) {
            std::vector<Value> echo{long{t}, symbol};
            for (double h : ph_[t - 1]) echo.emplace_back(h);
            korx::write_fmt(ctx, lis2, "(' Type',I2,3X,A2,1X,5F7.2)", echo);
        }
    }
    // Stand-by B for atoms whose own B is zero or negative: the fourth number of the BP entry, or
    // 3.0 without one.
    br_ = korx::logrd(ctx, LOG_UNIT, "BP") > 0 ? num(ctx, 4) : 3.0;
    return true;
}

// EXPP per element of the sorted list, DBDP per CRYSDA type.
void ExpectedHeights::relaxation(korx::Context& ctx, const Vero& vero) {
    const CellTypes types = cell_types(vero.crys);
    expp_.fill(1.0);
    expp2_.fill(1.0);
    dbdp_.fill(0.1);
    const int ntype = std::min(vero.crys.a.ntype(), HEIGHT_TYPES);
    for (int t = 0; t < ntype; ++t) {
        if (t < types.n) expp_[t] = relaxation_of(types.symbol[t]);
        // Change of B per unit of observed height, taken from the fall between the third and
        // fourth B. Observed heights are 100 times the table scale, and the other factor 2 halves
        // the step. A spacing of 1 and a fall from 6.0 to 5.0 give -0.005. The -0.005 inside min()
        // keeps the slope negative and the divisor away from zero.
        dbdp_[t] = bdeltn_ / std::min(ph_[t][3] - ph_[t][2], -0.005) / 200.0;
    }
    // The lightest type, and the lightest apart from hydrogen, get 0.7 whatever their element. Br,
    // O, C, H thus become 0.9, 0.8, 0.7, 0.7.
    if (types.n > 0) expp_[types.n - 1] = 0.7;
    if (mtype_ > 0) expp_[mtype_ - 1] = 0.7;
    if (!first_cycle(vero)) return;
    std::vector<Value> symbols;
    std::vector<Value> factors;
    for (int t = 0; t < types.n; ++t) {
        symbols.emplace_back(types.symbol[t]);
        factors.emplace_back(expp_[t]);
    }
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(/' EXPP atoms :', 10(4X,A2))", symbols);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "( ' TEMP relax :', 10F6.2 )", factors);
}

// QPPQQ from the strong peaks; IRES from the heavy types when there are enough of them.
int ExpectedHeights::mean_ratio(korx::Context& ctx, const Vero& vero) {
    // Compares the mean strong peak with the mean expected height at the middle B, weighted by the
    // formula. One Br at 30 and twenty C at 5 give 130 / 21 = 6.19; strong peaks averaging 600
    // count as 6.0, so the ratio is 0.97.
    const korx::Crystal& crys = vero.crys;
    int ntypez = std::min(crys.a.ntype(), HEIGHT_TYPES);
    while (ntypez > 0 && korx::rtrim(crys.b.typsym(ntypez)).empty()) --ntypez;
    double sa = 0.0;
    double na = 0.0;
    double wsum = 0.0;
    double nw = 0.0;
    for (int t = 1; t <= ntypez; ++t) {
        // Types expected below 3.0 are left out, as weak peaks are below; this also keeps the
        // divisors well above zero.
        if (ph_[t - 1][2] < 3.0) continue;
        sa += ph_[t - 1][2] * crys.a.formul(t);
        na += crys.a.formul(t);
        const std::string s = sym2(crys.b.typsym(t));
        // The second pair of sums takes only elements other than C, N and O.
        if (s == "C " || s == "N " || s == "O ") continue;
        wsum += ph_[t - 1][2] * crys.a.formul(t);
        nw += crys.a.formul(t);
    }
    const double qqa = na > 0.0 ? sa / na : 0.0;
    // -1 marks too few heavier atoms; more than nine are needed in the formula.
    const double wqqa = nw > 9.0 ? wsum / nw : -1.0;
    // The last 5 % of the peaks asked for are not used, and the bound never passes the end of the
    // list.
    const int npeak = std::min(vero.searda(sw::PEAKS) * 95 / 100, static_cast<int>(vero.peaks.size()));
    double sum = 0.0;
    int count = 0;
    for (int j = 0; j < npeak; ++j) {
        const int fkk = observed_height(vero.peaks[j][3]);
        // 250 corresponds to 2.5 on the scale of the table; the division by 100 below makes that
        // conversion.
        if (fkk < 250) continue;
        sum += fkk / 100.0;
        ++count;
    }
    const double qqb = count > 0 ? sum / count : 0.0;
    // Without strong peaks or expected heights the ratio cannot be told: 1.
    qppqq_ = (count > 0 && qqa > 0.0) ? qqb / qqa : 1.0;
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(                                                 ' $TEMP Aver.[PH/EXPH=XPPF] = QPPQQ =', F 6.3)",
                    {qppqq_});
    // Returned in thousandths, and only with at least 17 strong peaks: a mean of 6.0 against 8.0
    // for the heavier types gives 750.
    if (wqqa >= 0.0 && count >= 17) return static_cast<int>(std::lround(1000.0 * qqb / wqqa));
    return 0;
}

// XPPXX: the fraction of QPPQQ a peak must reach, by cycle, stage, PSQ and map type.
void ExpectedHeights::required_fraction(const korx::Context& ctx, const Vero& vero) {
    // The tests run in sequence and a later one replaces the earlier choice, so their order is
    // part of the rule. PSQ = 0.45 in cycle 3 sets 0.5 and then 0.7; with qppqq_ = 0.9 the result
    // is 0.63.
    const Searda& s = vero.searda;
    const double psq = s.real(sw::PSQ);
    const int cycle = s(sw::CYCLE);
    double f = 0.9;
    if (first_cycle(vero)) {
        f = 0.6;
        if (s(sw::NKEEP) < s(sw::PEAKS) / 5 || psq < 0.3) f = 0.4;
        if (psq < 0.2) f = 0.25;
    }
    if (psq < 0.5) f = 0.5;
    if (cycle == 2 || cycle == 4) f = 0.6;
    if (cycle == 3 || cycle == 5) f = 0.7;
    if (cycle > 7 || s(sw::STAGE) > 7) f = 0.75;
    xppxx_ = f * qppqq_;
    // For this map type the fraction is absolute and does not depend on qppqq_.
    if (ctx.systa(fft::IMAP) == 1) xppxx_ = 0.25;
}

// ---------------------------------------------------------------------------
// Modes 1 to 5
// ---------------------------------------------------------------------------

namespace {

// Scales the expected height of a partly occupied atom: 0.5 halves it. From 0.9 upwards, and at
// practically zero, the atom counts as full. The warning goes to the table unit as well, unless
// that is the same unit as the log.
double occupancy_factor(korx::Context& ctx, const Vero& vero, const korx::Atom& a, int i) {
    const double occ = std::abs(a.word(korx::atw::OCC));
    if (occ >= 0.9 || occ < 1e-6) return 1.0;
    const std::string_view text = "(' Warning: reduced occupancy of atom',I4,' = ',A6,'  is',F7.4)";
    korx::write_fmt(ctx, korx::lis1_slot(ctx), text, {long{i}, a.name, occ});
    const int table = vero.searda(sw::PRUNIT);
    if (table > 0 && table != korx::lis1_slot(ctx)) korx::write_fmt(ctx, table, text, {long{i}, a.name, occ});
    return occ;
}

}  // namespace

// What stays fixed or accumulates over the passes for one atom; the Pass below is worked out
// afresh after each change of element.
struct ExpectedHeights::AtomCheck {
    int mode = 0;
    int i = 0;
    int m = 0;
    int cycle = 0;
    int jnat = 0;      // statistics row (0 INPUT, 1 PEAKS)
    int fkk = 0;
    double tt44 = 1.0;
    // Zero until a change is tried. Its sign decides the next pass: positive bars an upgrade,
    // negative leads straight to settle_upgrade().
    int nagain = 0;    // > 0 lightened, < 0 upgraded
    // Result for the caller: atomic number before the change, 0 when the element stays.
    int ires = 0;
    int old_iz = 0;
    std::string old_name;
    bool primary = false;
    CellTypes types;
};

// The judgement of one element: xppf is the observed over the expected height, xpp the least value
// at which the element is accepted.
struct ExpectedHeights::Pass {
    int n = 0;         // type index (sorted list)
    int jtype = 0;     // CRYSDA type
    double btemp = 0.0;
    double exph = 0.0;
    double xppf = 0.0;
    double xpp = 0.0;
};

// Tries elements until one fits. In the list Br, O, C with a limit of 0.5, a peak of 250 gives
// 0.08 against 3000 for Br and 0.36 against 700 for O, so it ends as C, the last type allowed. A
// fitting peak may instead be tried once as the next heavier element.
int ExpectedHeights::atom(korx::Context& ctx, Vero& vero, int mode, int i, int m) {
    if (i < 1 || i > vero.atoms.nat()) return 0;
    korx::Atom& a = vero.atoms.atoms[i - 1];
    AtomCheck c;
    c.mode = mode;
    c.i = i;
    c.m = m;
    c.cycle = vero.searda(sw::CYCLE);
    c.types = cell_types(vero.crys);
    c.tt44 = occupancy_factor(ctx, vero, a, i);
    c.fkk = observed_height(a.word(aiw::HEIGHT));
    c.jnat = mode == EXPEAK_NEW_ATOM ? 1 : 0;
    c.primary = i <= vero.searda(sw::NKEPT);
    // Kept as a member because statistics() applies the value left by the last atom checked. New
    // atoms get a lower limit than atoms already in the list.
    xppxx2_ = mode == EXPEAK_NEW_ATOM ? (c.cycle == 1 ? 0.8 : 0.85) : 0.9;
    // In the modes up to EXPEAK_NEW_ATOM, m says how many leading atoms supply the names handed to
    // atn4cn; they are copied before this atom is renamed.
    const int miatx = mode <= EXPEAK_NEW_ATOM ? m : 0;
    std::vector<std::string> names;
    for (int k = 0; k < std::min(miatx, vero.atoms.nat()); ++k) names.push_back(vero.atoms.atoms[k].name);

    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        Pass p;
        if (!pass_of(vero, a, c, p)) return c.ires;
        // This mode changes only B, so it returns in the first pass without touching the element
        // or the sums.
        if (mode == EXPEAK_B_SHIFT) return shift_b(a, c, p);
        if (pass == 0) warn_low(ctx, vero, a, c, p);
        // An upgrade is settled in the very next pass, so an atom rises by one type at most per
        // call.
        if (c.nagain < 0) return settle_upgrade(ctx, a, c, p);
        int next = p.n + 1;
        // The lightest allowed type is accepted even when the peak is too low for it, since there
        // is nothing further to try.
        if (p.n >= mtype_ || p.xppf >= p.xpp) {
            // Has to precede upgrade(): the atom is counted under the element it fitted, whether
            // or not the upgrade is kept.
            fitted(ctx, a, c, p);
            if (!upgrade(ctx, vero, a, c, p)) return c.ires;
            next = p.n - 1;
        } else {
            lighten(ctx, a, c, p);
        }
        // A renamed input atom keeps the number in its old name when m is nonzero, so BR12 passes
        // on 12. A number of 0 or above 998 falls back to the position in the list. old_name is
        // set by then, as both lighten() and upgrade() store it.
        int number = i;
        if (mode == EXPEAK_INPUT_ATOM && m != 0) {
            number = std::abs(atn2cn(c.old_name).number);
            if (number == 0 || number > 998) number = i;
        }
        // Atomic number, type word and name change together; the next pass reads the element from
        // the type word.
        a.iz = c.types.iz[next - 1];
        a.word(aiw::TYPE) = next;
        a.name = atn4cn(c.types.symbol[next - 1], number, names);
    }
    return c.ires;
}

// Element, expected height and ratios of the atom as it stands; false without a type.
bool ExpectedHeights::pass_of(const Vero& vero, const korx::Atom& a, const AtomCheck& c, Pass& p) const {
    // The type is stored as a real word and refers to the sorted list, hence the rounding and the
    // range test.
    p.n = static_cast<int>(std::lround(a.word(aiw::TYPE)));
    if (p.n < 1 || p.n > c.types.n) return false;
    p.jtype = crysda_type(vero.crys, c.types.symbol[p.n - 1]);
    if (p.jtype < 1) return false;
    p.btemp = a.word(korx::atw::B);
    if (p.btemp <= 0.0001) p.btemp = br_;
    double tph = expected(p.jtype, p.btemp);
    // An empty or tiny table entry is replaced by 0.7, so that the ratio below stays finite.
    if (tph < 0.1) tph = 0.7;
    // Brought to the scale of the observed heights, with the occupancy factor included.
    p.exph = c.tt44 * tph * 100.0;
    p.xppf = c.fkk / p.exph;
    p.xpp = expp2_[p.n - 1] * xppxx2_;
    return true;
}

// Mode 5: a quarter of the way to the B at which the peak has its expected height.
int ExpectedHeights::shift_b(korx::Atom& a, const AtomCheck& c, const Pass& p) const {
    // A peak above the scaled expectation lowers B. With B = 4, a slope of -0.005 and 80 units too
    // much, the target is 3.6, the new B is (3.6 + 12) / 4 = 3.9 and the result is -10, the shift
    // in hundredths.
    const double bnew = std::clamp(p.btemp + (c.fkk - qppqq_ * p.exph) * dbdp_[p.jtype - 1], bnmin_, bnmax_);
    a.word(korx::atw::B) = (bnew + 3.0 * p.btemp) / 4.0;
    return static_cast<int>(std::lround(100.0 * (a.word(korx::atw::B) - p.btemp)));
}

void ExpectedHeights::warn_low(korx::Context& ctx, const Vero& vero, const korx::Atom& a, const AtomCheck& c,
                               const Pass& p) {
    // Input atoms are reported only up to number m; the other modes have no such limit.
    const bool listed = c.mode != EXPEAK_INPUT_ATOM || c.i <= c.m;
    if (vero.searda(sw::PRUNIT) <= 0 || a.iz <= 6 || !listed) return;
    // The tests on iz mean that elements up to oxygen are never reported, and those above 20
    // already below 0.6.
    if ((p.xppf < 0.5 && a.iz > 8) || (p.xppf < 0.6 && a.iz > 20)) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "(' $TEMP WARNING PkHeight of atom',I4,' = ',A6,' is',F6.0,' Expected:',F6.0)",
                        {long{c.i}, a.name, double(c.fkk), p.exph});
    }
}

// After an upgrade: kept when the peak is high enough for the heavier element too.
int ExpectedHeights::settle_upgrade(korx::Context& ctx, korx::Atom& a, const AtomCheck& c, const Pass& p) {
    const int lis2 = korx::lis2_slot(ctx);
    // The heavier element must be passed with a margin, not merely reached: with a limit of 0.5 in
    // cycle 4 the ratio has to be 0.7.
    const double margin = c.cycle <= 5 ? 0.2 : 0.15;
    if (p.xppf < p.xpp + margin) {
        korx::write_line(ctx, lis2, " $TE UPGRADE? No: atom name not changed");
        a.iz = c.old_iz;
        a.name = c.old_name;
        // The trial type is one place earlier in the list, so adding 1 restores the old one; the
        // returned 0 tells the caller that nothing changed.
        a.word(aiw::TYPE) = p.n + 1;
        return 0;
    }
    korx::write_fmt(ctx, lis2, "(' $TE UPGRADE! New name for big peak ',I4,' = ',A6)", {long{c.i}, a.name});
    if (c.primary) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx),
                        "(/,' Original input atom ',I4,' = ',A6,' renamed to ',A6,' HIGH PEAK HEIGHT',/)",
                        {long{c.i}, c.old_name, a.name});
    }
    return c.ires;
}

// The peak fits its element: the note after lightening and the statistics.
void ExpectedHeights::fitted(korx::Context& ctx, const korx::Atom& a, const AtomCheck& c, const Pass& p) {
    if (c.nagain > 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' New name',I4,' = ',A6)", {long{c.i}, a.name});
        if (c.primary) {
            korx::write_fmt(ctx, korx::lis1_slot(ctx),
                            "(/,' Original input atom ',I4,' = ',A6,' renamed to ',A6,' LOW PEAK HEIGHT',/)",
                            {long{c.i}, c.old_name, a.name});
        }
    }
    // Atoms checked in this mode are renamed like the others but stay out of the averages.
    if (c.mode == EXPEAK_SECONDARY) return;
    sum1_[p.n - 1][c.jnat] += c.fkk;
    sum2_[p.n - 1][c.jnat] += p.exph;
    sum3_[p.n - 1][c.jnat] += 1.0;
}

// A peak far above its element from cycle 3 on: true when it takes the next heavier one.
bool ExpectedHeights::upgrade(korx::Context& ctx, const Vero& vero, korx::Atom& a, AtomCheck& c,
                              const Pass& p) const {
    const Searda& s = vero.searda;
    const int n = p.n;
    // An atom lightened in this call is not raised again, which keeps it from swinging between two
    // elements. The first type in the list has no heavier neighbour.
    if (ctx.systa(fft::IMAP) == 1 || s(sw::STAGE) > 6 || c.nagain != 0 || n < 2 || c.cycle < 3 ||
        s.real(sw::PSQ) <= 0.85 || p.xppf < 0.9 * expp_[n - 1] || p.xppf < 1.2 * qppqq_) {
        return false;
    }
    const int lis2 = korx::lis2_slot(ctx);
    // Dividing by xppxx_ takes the fraction for the cycle out of expp2_ again, leaving the mean
    // ratio times the relaxation of the heavier element.
    const double xppnew = xppxx_ != 0.0 ? qppqq_ * expp2_[n - 2] / xppxx_ : 0.0;
    const int jt = crysda_type(vero.crys, c.types.symbol[n - 2]);
    if (jt < 1 || ph_[p.jtype - 1][2] <= 0.0 || ph_[jt - 1][2] <= 0.0) return false;
    // Scaling by the ratio of the heights at the middle B carries the occupancy and B of this atom
    // along. From 700 with table heights 7 and 16 it becomes 1600; a peak of 1800 then has a ratio
    // of 1.125 and passes a limit of 1.2 * 0.855 = 1.026.
    const double exphnw = p.exph * ph_[jt - 1][2] / ph_[p.jtype - 1][2];
    const double xppfnw = c.fkk / exphnw;
    // Logged from 1.1 times the limit on, but pursued only from 1.2 times.
    if (xppfnw > 1.1 * xppnew) {
        korx::write_fmt(ctx, lis2, "(' $TEMP2 Cy',I3,' At',I3,' ',A6,'FKK, N-1: EXPH XPPF lim',2F6.0,2F5.2)",
                        {long{c.cycle}, long{c.i}, a.name, double(c.fkk), exphnw, xppfnw, xppnew});
    }
    if (xppfnw < 1.2 * xppnew) return false;
    korx::write_fmt(ctx, lis2,
                    "(' $TEMP2 Cy  - Atom ',A6,' PkHeight',F6.0,'  EXpected PkHeight for ',A2,' is',F6.0)",
                    {a.name, double(c.fkk), c.types.symbol[n - 2], exphnw});
    const double r2x = s.real(sw::R2X);
    const double f = p.xppf;
    const int cy = c.cycle;
    // The excess asked for falls as the cycles go on, mostly in return for a low R2X. In cycle 3 a
    // ratio of 2.57 is enough by itself, while 1.9 needs R2X below 0.3.
    const bool go = (cy == 3 && (f > 2.5 || (f > 1.8 && r2x < 0.3))) || (cy == 4 && f > 1.5 && r2x < 0.2) ||
                    (cy == 5 && f > 1.4 && r2x < 0.2) || (cy == 6 && f > 1.3 && r2x < 0.3) ||
                    (cy >= 5 && f > 1.2 && r2x < 0.15);
    if (!go) return false;
    // The old state is saved before atom() overwrites it, for settle_upgrade() to restore or
    // report.
    c.ires = a.iz;
    c.old_iz = a.iz;
    c.old_name = a.name;
    c.nagain = -1;
    korx::write_fmt(ctx, lis2, "(' $TE UPGRADE? Cy=',I3,' at ',A6, 1X,         'PH XPPF R2',F6.0, 2F5.2 )",
                    {long{cy}, a.name, double(c.fkk), f, r2x});
    return true;
}

// The peak is too low for its element: the next lighter one is tried.
void ExpectedHeights::lighten(korx::Context& ctx, korx::Atom& a, AtomCheck& c, const Pass& p) {
    // Only the first step down stores the original element and counts the atom, so one that falls
    // through several types appears once, under the type it started from. The change itself is
    // made in atom().
    if (c.nagain == 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "(' $TEMP For atom',I4,' = ',A6,' PK height',F7.0,' Expected Pk Height',F7.0,/,"
                        "' $TEMP For atom',I4,'   PH/EXPH factor =',F5.2)",
                        {long{c.i}, a.name, double(c.fkk), p.exph, long{c.i}, p.xppf});
        rsum_[p.n - 1][c.jnat] += 1.0;
        c.ires = a.iz;
        c.old_iz = a.iz;
        c.old_name = a.name;
    }
    c.nagain = 1;
}

// ---------------------------------------------------------------------------
// Mode -1
// ---------------------------------------------------------------------------

void ExpectedHeights::statistics(korx::Context& ctx, const Vero& vero) {
    // Prints the sums gathered since setup(), types in the order of the sorted list.
    const CellTypes types = cell_types(vero.crys);
    const int nt = types.n;
    const int lis2 = korx::lis2_slot(ctx);
    // Appends the overall figure as a last column, to match the heading "all".
    auto row_of = [&](const Table& t, int row, double total) {
        std::vector<Value> v;
        for (int k = 0; k < nt; ++k) v.emplace_back(t[k][row]);
        v.emplace_back(total);
        return v;
    };
    // Means per type (0 below half an atom) and the row means.
    Table ph{};
    Table exph{};
    Table ratio{};
    std::array<std::array<double, 3>, 2> totals{};  // count, mean PH, mean EXPH per row
    for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < nt; ++k) {
            const double cnt = sum3_[k][row];
            // Counts are whole numbers held as reals, so 0.5 separates none from one.
            ph[k][row] = cnt >= 0.5 ? sum1_[k][row] / cnt : 0.0;
            exph[k][row] = cnt >= 0.5 ? sum2_[k][row] / cnt : 0.0;
            // Quotient of the means, not mean of the quotients: peaks of 300 and 900 expected at
            // 600 and 900 give 600 / 750 = 0.80, not 0.75.
            ratio[k][row] = exph[k][row] > 0.1 ? ph[k][row] / exph[k][row] : 0.0;
        }
        // The overall means divide the summed heights by the number of atoms, so a frequent type
        // weighs more than a rare one.
        const double cnt = sum_row(sum3_, row, nt);
        totals[row] = {cnt, cnt >= 0.5 ? sum_row(sum1_, row, nt) / cnt : 0.0,
                       cnt >= 0.5 ? sum_row(sum2_, row, nt) / cnt : 0.0};
    }
    korx::write_fmt(ctx, lis2,
                    "(/,' Statistics for PH (Peak height), EXPH (Expected PH),',/,' (averaged) for input atoms "
                    "(INPUT) and new peak (PEAKS) with',/,' expected ratios PH/EXPH, and applied factor for "
                    "Z-reduction')");
    std::vector<Value> symbols;
    for (int k = 0; k < nt; ++k) symbols.emplace_back(types.symbol[k]);
    symbols.emplace_back(std::string("all"));
    korx::write_fmt(ctx, lis2, "(/,' For atom types: ',11(3X,A3))", symbols);
    korx::write_fmt(ctx, lis2, "(' nr.atoms: INPUT ',11F6.0)", row_of(sum3_, 0, totals[0][0]));
    korx::write_fmt(ctx, lis2, "('     + new PEAKS ',11F6.0)", row_of(sum3_, 1, totals[1][0]));
    korx::write_fmt(ctx, lis2, "(' aver. PH: INPUT ',11F6.0)", row_of(ph, 0, totals[0][1]));
    korx::write_fmt(ctx, lis2, "('           PEAKS ',11F6.0)", row_of(ph, 1, totals[1][1]));
    korx::write_fmt(ctx, lis2, "(' av. EXPH: INPUT ',11F6.0)", row_of(exph, 0, totals[0][2]));
    korx::write_fmt(ctx, lis2, "('           PEAKS ',11F6.0)", row_of(exph, 1, totals[1][2]));
    for (int row = 0; row < 2; ++row) {
        const double total = totals[row][2] > 0.1 ? totals[row][1] / totals[row][2] : 0.0;
        korx::write_fmt(ctx, lis2, row == 0 ? "('  PH/EXPH::INPUT ',11F6.2)" : "('           PEAKS ',11F6.2)",
                        row_of(ratio, row, total));
    }
    std::vector<Value> required;
    std::vector<Value> required_new;
    for (int k = 0; k < nt; ++k) {
        required.emplace_back(expp2_[k]);
        // Changes expp2_ itself, so a repeated call would scale it again; setup() fills it anew
        // for the next round.
        expp2_[k] *= xppxx2_;
        required_new.emplace_back(expp2_[k]);
    }
    korx::write_fmt(ctx, lis2, "(/,' minimum PH/EXPH',/,' required: INPUT ',11F6.2)", required);
    korx::write_fmt(ctx, lis2, "('   for new PEAKS ',11F6.2)", required_new);
    korx::write_fmt(ctx, lis2, "(/,' Nr of atoms with',/,' reduced Z INPUT ',11F6.0)",
                    row_of(rsum_, 0, sum_row(rsum_, 0, nt)));
    korx::write_fmt(ctx, lis2, "(' reduced Z PEAKS ',11F6.0)", row_of(rsum_, 1, sum_row(rsum_, 1, nt)));
    korx::write_line(ctx, lis2, "");
}

}  // namespace four
