// Wilson statistics: accumulators, the plot with its shifts, and the line fit.
#include "qzmain/wilson.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "korx/reflections.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/listing.hpp"

namespace qzmain {

using korx::fmt::Value;
namespace fa = korx::fcalca;

// Words are numbered from 1, as in the layout constants, so word 0 is refused along with words
// past WORDS. The number comes back unchanged, which lets a caller wrap it round an index.
int Wils::check(int word) {
    if (word < 1 || word > wils::WORDS) throw std::out_of_range("WILS word " + std::to_string(word));
    return word;
}

// Converts s to a 1-based point of the scattering tables, spaced 0.0025 in s and rounded to the
// nearest: s = 0.4 gives 161.5, cut to 161. Callers subtract 1 to index the table vectors.
int stl_point(double s) { return static_cast<int>(400.0 * s + 1.5); }

// Both ends are included. A word has an integer and a real store, and both are zeroed, so a caller
// need not know which of the two a word uses.
void Wils::clear(int first, int last) {
    for (int w = first; w <= last; ++w) {
        ints_.at(check(w)) = 0;
        reals_.at(w) = 0.0;
    }
}

namespace {

// Ranges of s**2: ranges 1-8 are tenths of STLMAX**2, range 9 takes the rest.
constexpr double RANGE_PARTS = 10.0;
// Cells of the two-dimensional table: eighths of the cumulative distributions.
constexpr double CELL_PARTS = 8.0;
// Caps the model E before it is turned into a table cell; EPMIN and EPMAX still record the
// uncapped value.
constexpr double EP_LIMIT = 6.0;
// With fewer reflections in all ranges together, the nine ranges are merged into four before thin
// ones are dropped.
constexpr int MIN_FOR_NINE_RANGES = 400;
// A range must hold more than this number, so 26 is the smallest count that is kept when nine
// ranges are in use.
constexpr int MIN_PER_RANGE = 25;

// The cast truncates: s2 = 0.16 with STLMAX 0.5 gives 10 x 0.16 / 0.25 + 1 = 7.4, so range 7. The
// clamp folds the top tenth, and anything beyond STLMAX, into range 9. Without a positive stlm2
// everything goes to range 9, which avoids dividing by zero.
int s2_range(const Wils& w, double s2) {
    const int k = w.stlm2 > 0.0 ? static_cast<int>(RANGE_PARTS * s2 / w.stlm2 + 1.0) : wils::RANGES;
    return std::clamp(k, 1, wils::RANGES);
}

// HE holds three consecutive words per symmetry operator, with j counted from 1.
korx::Hkl he_of(const korx::Fcalca& fc, int j) {
    const int first = fa::HE + 3 * (j - 1);
    return {fc.real(first), fc.real(first + 1), fc.real(first + 2)};
}

// Equivalents of the reflection in HE, their coincidences in IEQ and epsilon in word 167.
korx::Epsilon store_epsilon(const korx::Crystal& crys, korx::Fcalca& fc, const korx::HklEquivalents& he) {
    const int nsymm = crys.a.nsymm();
    // The span stops at nsymm because the array of equivalents has a fixed size and only its first
    // nsymm entries are filled.
    const korx::Epsilon eps = korx::hklex2(crys, std::span<const korx::Hkl>(he.data(), nsymm));
    for (int j = 1; j <= nsymm; ++j) fc(fa::IEQ + j - 1) = eps.ieq[j - 1];
    fc.real(fa::EPSIL) = eps.ieps;
    return eps;
}

// Runs once per Wils object, on the first reflection. BPINP and BRINP keep the B values from
// before the plot, which a later reset starts from, and stlm2 freezes the range limits so that a
// later change of STLMAX cannot mix two divisions in one accumulation.
void start_wilsim(const korx::Fcalca& fc, Wils& w) {
    w.clear(1, 45);
    w.real(wils::SUMFPW) = 0.0;
    w(wils::MODE) = WILS_MODE_WILSON;
    // Starting limits lie outside the expected values, so the first E replaces both.
    w.real(wils::EPMIN) = 9999.0;
    w.real(wils::EPMAX) = -9999.0;
    w.real(wils::BPINP) = fc.real(fa::BP);
    w.real(wils::BRINP) = fc.real(fa::BR);
    w.real(wils::BPMAX) = 10.0;
    w.real(wils::BRMAX) = 10.0;
    w.real(wils::BPMIN) = 0.0;
    w.real(wils::BRMIN) = 0.0;
    w.stlm2 = fc.real(fa::STLMAX) * fc.real(fa::STLMAX);
    w.wilsim_started = true;
}

void start_wilsin(const korx::Fcalca& fc, Wils& w, int keywil) {
    w(wils::MODE) = keywil;
    w.real(wils::EPMIN) = 9999.0;
    w.real(wils::EPMAX) = -9999.0;
    // MODE, EPMIN and EPMAX are set before this clear, so they keep their values only while their
    // words lie above 339. Check this when the word layout changes.
    w.clear(1, 339);
    w.real(wils::SUMFPW) = 0.0;
    w.real(wils::BPINP) = fc.real(fa::BP);
    w.real(wils::BRINP) = fc.real(fa::BR);
    w.stlm2 = fc.real(fa::STLMAX) * fc.real(fa::STLMAX);
    w.wilsin_started = true;
}

// One reflection of a structure-factor pass for the two-dimensional table.
struct CellEntry {
    bool unobserved;
    double fo;   // Fobs**2 / T
    double fc2;  // Fc**2 / T
    double f2r;  // F2R / T
    double s2;
};

// Cell numbers start at 1, and a number outside the table is dropped silently. The caller relies
// on this, since it also offers cell 0 and the cell above the last one.
void add_to_cell(Wils& w, int i, int j, const CellEntry& e) {
    if (i < 1 || i > wils::CELLS || j < 1 || j > wils::CELLS) return;
    w(wils::cell(wils::CELL_N, i, j)) += 1;
    if (e.unobserved) w(wils::cell(wils::CELL_NUN, i, j)) += 1;
    w.real(wils::cell(wils::CELL_FO, i, j)) += e.fo;
    w.real(wils::cell(wils::CELL_FC, i, j)) += e.fc2;
    w.real(wils::cell(wils::CELL_F2R, i, j)) += e.f2r;
    w.real(wils::cell(wils::CELL_S2, i, j)) += e.s2;
}

// The four overlapping cells of the reflection: eighths of (s/STLMAX)**3 and of the
// cumulative distribution of the model E value (acentric, or centric by the error function).
void add_to_table(Wils& w, const CellEntry& e, bool centric, double ep) {
    const double ratio = w.stlm2 > 0.0 ? e.s2 / w.stlm2 : 1.0;
    const int ks = static_cast<int>(CELL_PARTS * std::pow(ratio, 1.5));
    const double cumulative = centric ? korx::erfu(ep / 1.414) : 1.0 - std::exp(-ep * ep);
    const int ke = static_cast<int>(CELL_PARTS * cumulative);
    for (int i : {ks, ks + 1}) {
        for (int j : {ke, ke + 1}) add_to_cell(w, i, j, e);
    }
}

// ---------------------------------------------------------------------------
// The ranges of the plot: counts and the three sums, moved and merged together.
// ---------------------------------------------------------------------------
void copy_range(Wils& w, int to, int from) {
    w(wils::NOBS + to - 1) = w(wils::NOBS + from - 1);
    w(wils::NUNOBS + to - 1) = w(wils::NUNOBS + from - 1);
    for (int field : {wils::SUMFO, wils::SUMFC, wils::SUMS2}) w.real(field + to - 1) = w.real(field + from - 1);
}

void clear_range(Wils& w, int k) {
    w(wils::NOBS + k - 1) = 0;
    w(wils::NUNOBS + k - 1) = 0;
    for (int field : {wils::SUMFO, wils::SUMFC, wils::SUMS2}) w.real(field + k - 1) = 0.0;
}

void add_range(Wils& w, int to, int from) {
    w(wils::NOBS + to - 1) += w(wils::NOBS + from - 1);
    w(wils::NUNOBS + to - 1) += w(wils::NUNOBS + from - 1);
    for (int field : {wils::SUMFO, wils::SUMFC, wils::SUMS2}) w.real(field + to - 1) += w.real(field + from - 1);
}

// Ranges 1+2, 3+4, 5+6 and 7+8+9 for a small data set.
void combine_into_four(Wils& w) {
    // A zero marks a group without a third member. Each target lies at or below its sources, and
    // the groups run upwards, so a range is overwritten only after its own contents have been
    // used.
    constexpr std::array<std::array<int, 3>, 4> groups{{{1, 2, 0}, {3, 4, 0}, {5, 6, 0}, {7, 8, 9}}};
    for (int g = 0; g < 4; ++g) {
        const int to = g + 1;
        copy_range(w, to, groups[g][0]);
        for (int m = 1; m < 3; ++m) {
            if (groups[g][m] > 0) add_range(w, to, groups[g][m]);
        }
    }
    // These ranges have already been added into the first four; leaving them would count their
    // reflections twice.
    for (int k = 5; k <= wils::RANGES; ++k) clear_range(w, k);
}

// Closes the gap by moving the higher ranges down one place, which keeps the remaining ones
// contiguous and in order of rising s**2.
void remove_range(Wils& w, int i, int nrs) {
    for (int k = i; k < nrs; ++k) copy_range(w, k, k + 1);
    clear_range(w, nrs);
}

// Turns a used range into means and the plot's y; prints it with PRINT.
void range_to_means(korx::Context& ctx, Wils& w, int i, int mode, bool print) {
    const double n = w(wils::NOBS + i - 1);
    const double fo = w.real(wils::SUMFO + i - 1) / n;
    double fcalc = w.real(wils::SUMFC + i - 1) / n;
    const double s2 = w.real(wils::SUMS2 + i - 1) / n;
    // The merged-data accumulation does not fill SUMFC, as its intensities are already divided by
    // the expected value. A divisor of 1 makes y the logarithm of that ratio alone, and also keeps
    // a near-zero mean out of the division.
    if (fcalc < 0.001 || mode == WILS_MODE_WILSON) fcalc = 1.0;
    const double y = std::log(fo / fcalc);
    w.real(wils::SUMFO + i - 1) = y;
    w.real(wils::SUMFC + i - 1) = fcalc;
    w.real(wils::SUMS2 + i - 1) = s2;
    if (!print) return;
    const long nobs = w(wils::NOBS + i - 1);
    const long nunobs = w(wils::NUNOBS + i - 1);
    if (mode >= 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(1X,I3,I8,I5,F11.4,F13.4,F11.4,F13.4)",
                        {long{i}, nobs, nunobs, fo, fcalc, s2, y});
    } else {
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(1X,I3,I8,I5,F11.4,F8.4,F10.4)", {long{i}, nobs, nunobs, fo, s2, y});
    }
}

// Steps 3 and 4 of the plot: the ranges that carry enough reflections, as means.
int select_ranges(korx::Context& ctx, Wils& w, int mode, bool print) {
    int nrs = wils::RANGES;
    int nnow = 0;
    // The total is taken before any merging or dropping and stays fixed, so the threshold does not
    // move as thin ranges go.
    for (int k = 1; k <= wils::RANGES; ++k) nnow += w(wils::NOBS + k - 1);
    if (nnow < MIN_FOR_NINE_RANGES) {
        combine_into_four(w);
        nrs = 4;
    }
    int i = 1;
    while (i <= nrs) {
        const int n = w(wils::NOBS + i - 1);
        // The division is an integer one and the comparison strict. With 300 reflections the limit
        // is 15, so a merged range of 15 is dropped and one of 16 stays.
        const bool used = nnow >= MIN_FOR_NINE_RANGES ? n > MIN_PER_RANGE : n > nnow / 20;
        if (!used) {
            remove_range(w, i, nrs);
            --nrs;
            // The next range has moved into place i, so i must not advance or that range would
            // escape the test.
            continue;
        }
        range_to_means(ctx, w, i, mode, print);
        ++i;
    }
    return nrs;
}

// Prints the input B values, so it has to run before the line is applied to them.
void write_plot_heading(korx::Context& ctx, const korx::Fcalca& fc, int mode) {
    const int lis2 = korx::lis2_slot(ctx);
    if (mode == WILS_MODE_WILSON) {
        korx::write_fmt(ctx, lis2,
                        "(' Input values for WILSON plot:  ',            ' Overall B =', F7.3,'  Scale SC =', F9.5)",
                        {fc.real(fa::BP), fc.real(fa::SCALE)});
        korx::write_fmt(ctx, lis2, "(' WILSON plot',/,' LN <FO**2/F2>')");
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(A)", {std::string(" WILSON plot results")});
    } else {
        korx::write_fmt(ctx, lis2,
                        "(' Input values for WILSON-PARTHASARATHY',           ' plot: Bp =', F7.3, ' Br =', F7.3)",
                        {fc.real(fa::BP), fc.real(fa::BR)});
        korx::write_fmt(ctx, lis2, "(' WILSON-PARTHASARATHY plot ',/,' LN <FO**2/(FP**2+F2R)>')");
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(A)", {std::string(" WILSON-PARTHASARATHY plot")});
    }
}

void write_scale_and_b(korx::Context& ctx, const korx::Fcalca& fc) {
    write_both(ctx, "(' Scale and B-values to be used: Scale =',F9.5,' Bp =',F6.3,' Br =',F6.3)",
               {fc.real(fa::SCALE), fc.real(fa::BP), fc.real(fa::BR)});
}

// Step 12: B values one unit away from the input values and the scale that the lowest
// ranges give with them.
void reset_scale_and_b(korx::Context& ctx, korx::Fcalca& fc, const Wils& w, int mode, int nrs, double bd) {
    // Only the direction of the failed shift is used, not its size. A shift of zero, which the
    // Wilson mode passes, counts as upwards.
    const double signbd = bd < 0.0 ? -1.0 : 1.0;
    const double bpinp = w.real(wils::BPINP);
    // The new values are built from the stored inputs, because BP and BR in fc may already carry
    // the rejected shift. A B that the mode holds fixed is not touched here; it already has its
    // input value again.
    if (mode <= 0) fc.real(fa::BP) = bpinp + signbd;
    if (mode <= 1) fc.real(fa::BR) = w.real(wils::BRINP) + signbd;
    if (mode == KEYWIL_FIX_BR) fc.real(fa::BP) = bpinp + signbd;
    // The later tests override the earlier ones: 9 ranges use 7, 7 use 5, 5 and 4 use 4, and 3 or
    // 2 use all of them. At least two ranges reach this point, so the division by krstl is
    // defined.
    int krstl = 8 * nrs / 10;
    if (nrs <= 5) krstl = 4;
    if (nrs <= 3) krstl = nrs;
    double sum = 0.0;
    for (int i = 1; i <= krstl; ++i) {
        // Each range gives minus the intercept of a line through its point with the slope fixed by
        // the new BP, -2 (BP - BPINP). With y = ln 4 + 6 s**2 and BP raised by 1, a range adds -ln
        // 4 - 8 s**2; three ranges at 0.0125, 0.0375 and 0.0625 give the scale 0.5 exp(-0.15) =
        // 0.430.
        sum += -w.real(wils::SUMFO + i - 1) - 2.0 * (fc.real(fa::BP) - bpinp) * w.real(wils::SUMS2 + i - 1);
    }
    fc.real(fa::SCALE) = std::exp(sum / (2.0 * krstl));
    write_both(ctx, "(' Resetting of temperature factors and scale required:')");
    write_scale_and_b(ctx, fc);
}

}  // namespace

// Adds one reflection of the merged data. STL, STL2, the first index triple in HE and the observed
// values must be set beforehand; the other equivalents, ISGRID, IEQ and epsilon are worked out
// here and stored in fc.
void wilsim(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, Wils& w) {
    if (!w.wilsim_started) start_wilsim(fc, w);
    const double s = fc.real(fa::STL);
    const double s2 = fc.real(fa::STL2);
    const int is = stl_point(s);
    fc(fa::ISGRID) = is;
    // Dividing by EXPB2 takes the temperature factor of the input B out of Fobs, so the fitted
    // slope measures a shift from that B and not B itself.
    const double f = fc.real(fa::BINFO_ITEM + 1) / tables.expb2.at(is - 1);
    const korx::HklEquivalents he = sym.hklex1(crys, he_of(fc, 1));
    for (int j = 1; j <= crys.a.nsymm(); ++j) {
        for (int i = 0; i < 3; ++i) fc.real(fa::HE + 3 * (j - 1) + i) = he[j - 1][i];
    }
    const korx::Epsilon eps = store_epsilon(crys, fc, he);
    // Expected intensity of the reflection: epsilon raises it where symmetry equivalents coincide.
    // With SUMNF2 100, epsilon 2 and F 40, the normalised intensity below is 1600 / 200 = 8.
    const double t0 = tables.sumnf2.at(is - 1) * eps.ieps;
    const int k = s2_range(w, s2);
    w(wils::NOBS + k - 1) += 1;
    if (UNOBSERVED_SIGMAS * fc.real(fa::BINFO_ITEM + 2) > f) w(wils::NUNOBS + k - 1) += 1;
    const double rnlatt = fc.real(fa::RNLATT) > 0.0 ? fc.real(fa::RNLATT) : 1.0;
    const double normalised = t0 > 0.0 ? f * f / t0 / rnlatt : 0.0;
    // Replaces Fobs in the reflection buffer by the normalised intensity. The caller must load the
    // buffer again before another call, or the intensity would be normalised twice.
    fc.real(fa::BINFO_ITEM + 1) = normalised;
    w.real(wils::SUMFO + k - 1) += normalised;
    w.real(wils::SUMS2 + k - 1) += s2;
}

// Adds one reflection of a structure-factor pass. Unlike the accumulation for merged data it reads
// ISGRID and all the equivalents in HE from fc, so both must be in place before the call, and it
// leaves Fobs as it is.
void wilsin(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables, Wils& w,
            int keywil) {
    // The mode is stored on the first call; a different keywil on a later call has no effect on
    // the same accumulation.
    if (!w.wilsin_started) start_wilsin(fc, w, keywil);
    korx::HklEquivalents he{};
    for (int j = 1; j <= crys.a.nsymm(); ++j) he[j - 1] = he_of(fc, j);
    const korx::Epsilon eps = store_epsilon(crys, fc, he);
    const int is = fc(fa::ISGRID);
    const double s2 = fc.real(fa::STL2);
    const double rnlatt = fc.real(fa::RNLATT);
    const double t = tables.sumnf2.at(is - 1) * eps.ieps * rnlatt;
    const double tp = tables.sumef2.at(is - 1) * eps.ieps * rnlatt;
    const double expb2 = tables.expb2.at(is - 1);
    // The expected intensity of the atoms missing from the model: T covers the whole cell, TP the
    // known part. With SUMNF2 100, SUMEF2 60, epsilon 2 and EXPB2 0.5 it is (200 - 120) x 0.25 =
    // 20, and with Fc 5 SUMFC gains (25 + 20) / 200 = 0.225.
    const double f2r = (t - tp) * expb2 * expb2;
    const double fobs = fc.real(fa::BINFO_ITEM + 1);
    const double fcalc = fc.real(fa::BINFC_ITEM);
    const bool unobserved = UNOBSERVED_SIGMAS * fc.real(fa::BINFO_ITEM + 2) > fobs;
    const double fo_t = t > 0.0 ? fobs * fobs / t : 0.0;
    const double fc_t = t > 0.0 ? fcalc * fcalc / t : 0.0;
    const double f2r_t = t > 0.0 ? f2r / t : 0.0;
    const int k = s2_range(w, s2);
    w(wils::NOBS + k - 1) += 1;
    if (unobserved) w(wils::NUNOBS + k - 1) += 1;
    w.real(wils::SUMFO + k - 1) += fo_t;
    w.real(wils::SUMFC + k - 1) += fc_t + f2r_t;
    w.real(wils::SUMS2 + k - 1) += s2;
    // The plot needs only the range sums above; the E limits and the two-dimensional table are
    // left unfilled in this mode.
    if (w(wils::MODE) == KEYWIL_PLOT_ONLY) return;
    // Removes the temperature factor from Fc so that it can be compared with TP, which has none:
    // Fc 5 and EXPB1 0.5 give 10, and with TP 100 an E of 1.
    const double fpw = fcalc / tables.expb1.at(is - 1);
    w.real(wils::SUMFPW) += t > 0.0 ? fpw * fpw / t : 0.0;
    double ep = tp > 0.0 ? fpw / std::sqrt(tp) : 0.0;
    w.real(wils::EPMIN) = std::min(w.real(wils::EPMIN), ep);
    w.real(wils::EPMAX) = std::max(w.real(wils::EPMAX), ep);
    ep = std::min(ep, EP_LIMIT);
    const CellEntry entry{unobserved, fo_t, fc_t, f2r_t, s2};
    add_to_table(w, entry, crys.a.icent() == 2, ep);
}

namespace {

void write_data_heading(korx::Context& ctx, int mode) {
    const int lis2 = korx::lis2_slot(ctx);
    if (mode >= 0) {
        korx::write_fmt(ctx, lis2,
                        "(/,' Data for WILSON-PARTHASARATHY plot:',/,' Range  NOBS NUNOBS  <FO2/F2>  "
                        "<(FP2+F2R)/F2>  STL2 ',' ln<FO2/(FP2+F2R)>')");
    } else {
        korx::write_fmt(ctx, lis2, "(/,' Data for WILSON plot:',/,' Range  NOBS NUNOBS  <FO2/F2>  STL2  ln<FO2/F2>')");
    }
}

// Expects the ranges as select_ranges leaves them, with means in place of sums, and copies them to
// vectors that start at 0.
Line fit_ranges(korx::Context& ctx, const Wils& w, int nrs) {
    std::vector<double> y(nrs), x(nrs);
    std::vector<int> nobs(nrs), nunobs(nrs);
    for (int i = 1; i <= nrs; ++i) {
        y[i - 1] = w.real(wils::SUMFO + i - 1);
        x[i - 1] = w.real(wils::SUMS2 + i - 1);
        nobs[i - 1] = w(wils::NOBS + i - 1);
        nunobs[i - 1] = w(wils::NUNOBS + i - 1);
    }
    return wildup(ctx, y, x, nobs, nunobs, nrs);
}

// Steps 8 and 9: the line's scale and B shift applied, then taken back from a fixed B.
// Returns the shift BD.
double apply_line(korx::Context& ctx, korx::Fcalca& fc, const Line& line, int mode) {
    // The line is ln<Fo**2/Fc**2> = c + s x with x = s**2, where c = -2 ln(scale) and the slope is
    // -2 times the B shift. An intercept of ln 4 gives the scale 0.5, and a slope of -3 raises B
    // from 2.0 to 3.5. The scale is replaced, whereas the B values are shifted.
    fc.real(fa::SCALE) = std::exp(-line.c / 2.0);
    const double bd = -line.s / 2.0;
    fc.real(fa::BP) += bd;
    fc.real(fa::BR) += bd;
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Results are applied (as shifts)',' to the input values. New values are:')");
    if (std::abs(fc.real(fa::BP) - fc.real(fa::BR)) < 0.001) {
        write_both(ctx, "(' Scale and overall temperature factor: Scale =',F9.5,' Bov:',F6.3)",
                   {fc.real(fa::SCALE), fc.real(fa::BP)});
    } else {
        write_scale_and_b(ctx, fc);
    }
    // Only the B value is taken back; the scale of the free fit is kept. The listing above
    // therefore shows the fitted values, and the reset line below those that remain.
    if (mode == KEYWIL_FIX_BP || mode == KEYWIL_FIX_BOTH) fc.real(fa::BP) -= bd;
    if (mode == KEYWIL_FIX_BR || mode == KEYWIL_FIX_BOTH) fc.real(fa::BR) -= bd;
    if (mode > 0) {
        write_both(ctx, "(' (KEYWIL = ',I2,') Reset: Scale =',F9.5,' Bp =',F6.3,' Br =',F6.3)",
                   {long{mode}, fc.real(fa::SCALE), fc.real(fa::BP), fc.real(fa::BR)});
    }
    return bd;
}

}  // namespace

// Returns 1 when no plot is made, with scale and B unchanged, and 0 otherwise, also after a reset.
// The accumulation must be complete: the range sums are turned into means on the way, so the same
// data cannot be plotted twice.
int wilpar(korx::Context& ctx, korx::Fcalca& fc, Wils& w) {
    const int mode = w(wils::MODE);
    if (mode == KEYWIL_NONE) return 1;
    const bool print = ctx.systa(korx::PRINT) != 0;
    if (print) write_data_heading(ctx, mode);
    const int nrs = select_ranges(ctx, w, mode, print);
    if (nrs <= 1) {
        write_both(ctx, "(' WILSON-PARTHASARATHY plot not possible, number of',' ranges: ',I3)", {long{nrs}});
        return 1;
    }
    write_plot_heading(ctx, fc, mode);
    double bd = apply_line(ctx, fc, fit_ranges(ctx, w, nrs), mode);
    // A first Wilson plot may move B by any amount, so the limit of one unit below does not apply
    // to it. A rise from 2.0 to 3.5 stands, while a negative result still leads to a reset, then
    // upwards.
    if (mode == WILS_MODE_WILSON) bd = 0.0;
    const bool stands = fc.real(fa::BP) > 0.001 && fc.real(fa::BR) > 0.001 && std::abs(bd) < 1.0 &&
                        fc.real(fa::SCALE) > 0.001;
    if (!stands) reset_scale_and_b(ctx, fc, w, mode, nrs, bd);
    return 0;
}

// ---------------------------------------------------------------------------
// The line fit and its plot on LIS2.
// ---------------------------------------------------------------------------
namespace {

constexpr int PLOT_ROWS = 20;      // steps of the y axis (21 rows with both borders)
constexpr int PLOT_COLUMNS = 78;
// Columns for the full x range, five axis labels of 16 columns each. This is more than
// PLOT_COLUMNS, but the last point lies at 1/1.125 of the range and so in column 72.
constexpr double PLOT_X_SCALE = 80.0;
constexpr int LABEL_EVERY = 4;
constexpr int LABEL_COLUMNS = 72;  // columns of a labelled row after its label

struct PlotFrame {
    double ymax = 0.0;   // widened top
    double step = 0.0;   // y per row
    double xmax = 0.0;
    double per_column = 0.0;  // columns per unit x
};

// Columns count from 1, so x = 0 falls on the y axis and is not marked; rows count from 0 at the
// top.
int column_of(const PlotFrame& f, double x) { return static_cast<int>(x * f.per_column) + 1; }
int row_of(const PlotFrame& f, double y) { return static_cast<int>(std::lround((f.ymax - y) / f.step)); }

PlotFrame plot_frame(std::span<const double> y, std::span<const double> x, int nrs) {
    const auto [lo, hi] = std::minmax_element(y.begin(), y.begin() + nrs);
    double span = *hi - *lo;
    // Equal y values would make the row step zero, and row_of divides by it.
    if (span <= 0.0) span = std::max(std::abs(*hi), 1.0);
    PlotFrame f;
    f.ymax = *hi + 0.2 * span;
    // The data span plus a fifth of it above and below: y from 1 to 4 gives a frame from 4.60 down
    // to 0.40 in steps of 0.21.
    const double yscal = 1.4 * span;
    f.step = yscal / PLOT_ROWS;
    // Takes the last x as the largest, so the points must come in rising order.
    f.xmax = 1.125 * x[nrs - 1];
    if (f.xmax <= 0.0) f.xmax = 1.0;
    f.per_column = PLOT_X_SCALE / f.xmax;
    return f;
}

void mark(std::string& row, int column, char c) {
    // Column 1 is kept for the axis, and marks outside the frame are dropped.
    if (column >= 2 && column <= PLOT_COLUMNS) row[column - 1] = c;
}

std::vector<std::string> plot_rows(const PlotFrame& f, const Line& line, std::span<const double> y,
                                   std::span<const double> x, int nrs) {
    std::vector<std::string> rows(PLOT_ROWS + 1, std::string(PLOT_COLUMNS, ' '));
    int previous = -1;
    for (int r = 0; r <= PLOT_ROWS; ++r) {
        std::string& row = rows[r];
        if (r == 0 || r == PLOT_ROWS) row.assign(PLOT_COLUMNS, '*');
        row[0] = '*';
        // A level line has no single x for a given y, and the division below would fail; the
        // borders and points are still drawn.
        if (line.s == 0.0) continue;
        const double yr = f.ymax - r * f.step;
        const double xr = (yr - line.c) / line.s;
        const int column = std::clamp(column_of(f, xr), -1000, 1000);
        mark(row, column, '.');
        // A shallow line jumps many columns between rows, so the gap is filled with a dot at each
        // third column: from 10 to 20 these are 13, 16 and 19.
        if (previous >= 0 && std::abs(column - previous) > 5) {
            const int from = std::min(column, previous);
            const int to = std::max(column, previous);
            for (int c = from + 3; c < to; c += 3) mark(row, c, '.');
        }
        previous = column;
    }
    // Drawn after the line so that a point replaces a dot in the same place. A point too far right
    // shows as '+' on the edge.
    for (int i = 0; i < nrs; ++i) {
        const int r = row_of(f, y[i]);
        if (r < 0 || r > PLOT_ROWS) continue;
        const int column = column_of(f, x[i]);
        if (column > PLOT_COLUMNS) {
            rows[r][PLOT_COLUMNS - 1] = '+';
        } else {
            mark(rows[r], column, 'X');
        }
    }
    return rows;
}

void write_plot(korx::Context& ctx, const PlotFrame& f, const std::vector<std::string>& rows) {
    const int lis2 = korx::lis2_slot(ctx);
    for (int r = 0; r <= PLOT_ROWS; ++r) {
        const std::string& row = rows[r];
        if (r == 0 || r == PLOT_ROWS || r % LABEL_EVERY == 0) {
            std::vector<Value> items{std::string(1, row[0]), f.ymax - r * f.step};
            // The label takes the place of columns 2 to 6, so marks there do not appear in a
            // labelled row.
            for (int c = PLOT_COLUMNS - LABEL_COLUMNS; c < PLOT_COLUMNS; ++c) items.emplace_back(std::string(1, row[c]));
            korx::write_fmt(ctx, lis2, "(' ',A1,F5.2,' ',72A1)", items);
        } else {
            std::vector<Value> items;
            for (char c : row) items.emplace_back(std::string(1, c));
            korx::write_fmt(ctx, lis2, "(1H ,78A1)", items);
        }
    }
    std::vector<Value> labels;
    for (int i = 1; i <= 5; ++i) labels.emplace_back(f.xmax * i / 5.0);
    korx::write_fmt(ctx, lis2, "(F15.3,4F16.3)", labels);
    korx::write_fmt(ctx, lis2, "(60X,'(sinTHETA/LAMBDA)**2')");
}

}  // namespace

Line wildup(korx::Context& ctx, std::span<const double> y, std::span<const double> x, std::span<const int> nobs,
            std::span<const int> nunobs, int nrs) {
    double sw = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int j = 0; j < nrs; ++j) {
        // Weights by the observed reflections. The minimum of 1 keeps a range with nothing
        // observed in the fit and the sum of weights above zero.
        const double w = std::max(nobs[j] - nunobs[j], 1);
        sw += w;
        sx += w * x[j];
        sy += w * y[j];
        sxx += w * x[j] * x[j];
        sxy += w * x[j] * y[j];
    }
    Line line;
    const double denominator = sx * sx - sw * sxx;
    // The usual weighted least squares with both signs reversed. Weights 10, 5, 20 at x 0, 1, 2
    // and y 1, 2, 4 give -1450 / -950 = 1.526 and the intercept 0.895. If all x are equal the
    // slope is 0 and the intercept the weighted mean of y.
    line.s = denominator != 0.0 ? (sy * sx - sw * sxy) / denominator : 0.0;
    line.c = (sy - line.s * sx) / sw;
    if (nrs > 0) {
        const PlotFrame frame = plot_frame(y, x, nrs);
        write_plot(ctx, frame, plot_rows(frame, line, y, x, nrs));
    }
    if (ctx.systa(korx::PRINT) != 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "(/,' Line based on',I10,' points,    slope is ',F10.4,/,' intercept is ',F10.4)",
                        {long{nrs}, line.s, line.c});
    }
    return line;
}

// Chooses between two sources for the scale: the ratio of the summed intensities when the model is
// nearly complete, otherwise the plot and, if the mode asks for it, the refinement callback. The
// log entry comes after these steps and so shows their result.
void scale7(korx::Context& ctx, korx::Fcalca& fc, Wils& wils, const PassSums& sums, const Refine2d& refine2d) {
    constexpr double PSQ_ACCEPTED = 0.9;
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' Calculate new SCALE and B values')");
    // Expected 400 against observed 100 gives 2. Without observed intensity the present scale is
    // kept.
    const double sc2 = sums.observed > 0.0 ? std::sqrt(sums.expected / sums.observed) : fc.real(fa::SCALE);
    korx::write_fmt(ctx, lis2, "(' New scale = SQRT((SUMFP2 + FF2R) / SUMFO2):',F11.5)", {sc2});
    if (fc.real(fa::PSQ) >= PSQ_ACCEPTED) {
        // The '+' is Fortran carriage control: the text continues the line just written.
        korx::write_fmt(ctx, lis2, "('+', 56X, ' accepted!')");
        fc.real(fa::SCALE) = sc2;
        // Stored in the context, not just locally, so it switches off the plot and the refinement
        // below and stays in force after the return.
        ctx.systa(korx::KEYWIL) = KEYWIL_NONE;
    } else {
        korx::write_fmt(ctx, lis2, "('+', 56X, '(not used)')");
    }
    const int keywil = ctx.systa(korx::KEYWIL);
    if (keywil != KEYWIL_NONE) wilpar(ctx, fc, wils);
    if (keywil >= KEYWIL_REFINE && keywil <= KEYWIL_FIX_BOTH && refine2d) refine2d(sums.nref, 1);
    const bool own_b = sums.keyt > 1;
    // With own_b set, the mean B stands in BP just for the log entry; BP is set to zero straight
    // after it.
    if (own_b) fc.real(fa::BP) = sums.mean_b;
    korx::set_message_fmt(ctx, "('SCALE ',F14.7,' BP ',F11.5,' BR ',F10.5)",
                          {fc.real(fa::SCALE), fc.real(fa::BP), fc.real(fa::BR)});
    korx::logwr(ctx, 1);
    if (own_b) fc.real(fa::BP) = 0.0;
    korx::filclo(ctx, 1, korx::CloseKey::Keep);
}

}  // namespace qzmain
