// Least squares on the two-dimensional Wilson table: the mean Fobs**2/T of a cell is
// K (<Fc**2/T> exp(-dBP x) + <F2R/T> exp(-dBR x)), x = 2 <s**2>, K = 1/SCALE**2. Cells of
// strong model E are ruled by the known part, weak ones by the unknown rest, so BP and
// BR separate where a single Wilson line cannot tell them apart.
#include "qzmain/refine2d.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/numerics.hpp"
#include "korx/sfactor.hpp"
#include "qzmain/wilson.hpp"

namespace qzmain {

namespace fa = korx::fcalca;

namespace {

// Side of the table as it comes from the Wilson block. The storage stride of Wil2dTable::cell
// stays 7 whatever nrf is, so a smaller nrf only narrows the corner that the loops visit.
constexpr int FULL = 7;
constexpr int REDUCED = 4;
constexpr int RETRY = 5;          // the two highest s and Ep indices left out
constexpr int NPAR = 3;
constexpr int MAX_CYCLES = 10;
// Only fills the place of a previous sigma in cycle 1. judge first runs in cycle 4 and compares
// with the sigma of cycle 3, so this value never decides a verdict.
constexpr double START_SIGMA = 10000.0;
constexpr double DAMPING = 0.9;   // shifts of the first three cycles
constexpr int DAMPED_CYCLES = 3;
// Largest change of a B value in one cycle. It grows by SHIFT_LIMIT_STEP after each cycle, from
// 1.2 in the first to 2.55 in the tenth.
constexpr double SHIFT_LIMIT = 1.2;
constexpr double SHIFT_LIMIT_STEP = 0.15;
// A cell of 100 or more reflections has full weight. Below that the weight falls in proportion to
// the count, so 25 reflections give 1/4.
constexpr double FULL_WEIGHT_COUNT = 100.0;
constexpr double SMALL_DETERMINANT = 1.0e-8;
constexpr double LARGE_BP_CHANGE = 2.5;
constexpr double B_LOW = -5.0, B_HIGH = 30.0;
constexpr double K_MIN = 1.0e-7;
// Caps the exponent in rescale, so a factor cannot fall below exp(-50). Negative exponents, where
// B went down, pass unchanged.
constexpr double EXP_LIMIT = 50.0;
constexpr int CENTROSYMMETRIC = 2;

// Ep ranges of the seven rows, from the cumulative E distributions in eighths.
constexpr std::array<std::array<double, 2>, 7> EP_ACENTRIC{
    {{0.00, 0.53}, {0.36, 0.68}, {0.54, 0.83}, {0.69, 0.99}, {0.84, 1.17}, {1.00, 1.44}, {1.18, 4.26}}};
// Neighbouring rows overlap: row 1 ends at 0.31 and row 2 starts at 0.15. These limits serve the
// listing only, as the cell contents arrive already summed in the Wilson block.
constexpr std::array<std::array<double, 2>, 7> EP_CENTRIC{
    {{0.00, 0.31}, {0.15, 0.48}, {0.32, 0.67}, {0.49, 0.88}, {0.68, 1.15}, {0.89, 1.53}, {1.16, 3.50}}};

// Original rows of each row of the 4 x 4 table.
constexpr std::array<std::array<int, 2>, 4> REDUCED_ROWS{{{1, 2}, {3, 4}, {5, 6}, {7, 7}}};

// Same order as the parameter array pa, and padded to eight characters for the A8 fields of the
// listings.
const std::array<std::string, NPAR> NAMES{"K       ", "delta BP", "delta BR"};

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
bool printing(const korx::Context& ctx) { return ctx.systa(korx::PRINT) != 0; }

void both(korx::Context& ctx, std::string_view format, const std::vector<korx::fmt::Value>& items = {}) {
    korx::write_fmt(ctx, lis1(ctx), format, items);
    korx::write_fmt(ctx, lis2(ctx), format, items);
}

// Adds sums to sums, so it has to run before prepare_cells has turned the cell contents into
// means.
void add_cell(Wil2dCell& to, const Wil2dCell& from) {
    to.n += from.n;
    to.nun += from.nun;
    to.fo += from.fo;
    to.fc += from.fc;
    to.f2r += from.f2r;
    to.s2 += from.s2;
}

// At this stage fo, fc, f2r and s2 are still sums over the n reflections of the cell.
// prepare_cells makes the means later, so that cells can first be combined and listed with their
// full counts.
Wil2dTable table_of(const Wils& w) {
    Wil2dTable t;
    for (int j = 1; j <= FULL; ++j) {
        for (int i = 1; i <= FULL; ++i) {
            Wil2dCell& c = t.cell(i, j);
            c.n = w(wils::cell(wils::CELL_N, i, j));
            c.nun = w(wils::cell(wils::CELL_NUN, i, j));
            c.fo = w.real(wils::cell(wils::CELL_FO, i, j));
            c.fc = w.real(wils::cell(wils::CELL_FC, i, j));
            c.f2r = w.real(wils::cell(wils::CELL_F2R, i, j));
            c.s2 = w.real(wils::cell(wils::CELL_S2, i, j));
        }
    }
    return t;
}

// Cells 1+2, 3+4, 5+6 and 7 in both directions.
Wil2dTable reduced(const Wil2dTable& full) {
    Wil2dTable t;
    t.nrf = REDUCED;
    for (int j = 1; j <= REDUCED; ++j) {
        for (int i = 1; i <= REDUCED; ++i) {
            const auto& ri = REDUCED_ROWS.at(static_cast<std::size_t>(i - 1));
            const auto& rj = REDUCED_ROWS.at(static_cast<std::size_t>(j - 1));
            // Cell (1,4) of the small table collects the full cells (1,7) and (2,7), while cell
            // (4,4) is just (7,7). Each full cell enters exactly one small cell, so the total
            // count is kept.
            for (int a = ri[0]; a <= ri[1]; ++a) {
                for (int b = rj[0]; b <= rj[1]; ++b) add_cell(t.cell(i, j), full.cell(a, b));
            }
        }
    }
    return t;
}

// ---------------------------------------------------------------------------
// Listing of the table.
// ---------------------------------------------------------------------------

void list_ranges(korx::Context& ctx, const Wil2dTable& t, double stlmax) {
    const int nrf = t.nrf;
    std::vector<double> stlran(static_cast<std::size_t>(nrf) + 2, 0.0);
    // The cube root gives limits that enclose equal volumes in reciprocal space. With nrf = 7 the
    // first limit is stlmax * cbrt(1/8), half of stlmax. Row i is listed from limit i-1 to limit
    // i+1, so neighbouring ranges overlap.
    for (int i = 1; i <= nrf; ++i) stlran[static_cast<std::size_t>(i)] = stlmax * std::cbrt(double(i) / (nrf + 1));
    stlran[static_cast<std::size_t>(nrf) + 1] = stlmax;
    // The lower end of the first range is the literal 0.0 in the format, so the list starts with
    // its upper end alone and continues in pairs.
    std::vector<korx::fmt::Value> ranges{stlran[2]};
    for (int i = 2; i <= nrf; ++i) {
        ranges.emplace_back(stlran[static_cast<std::size_t>(i) - 1]);
        ranges.emplace_back(stlran[static_cast<std::size_t>(i) + 1]);
    }
    std::vector<korx::fmt::Value> unobs;
    double worst = 0.0;
    for (int i = 1; i <= nrf; ++i) {
        int n = 0, nun = 0;
        for (int j = 1; j <= nrf; ++j) {
            n += t.cell(i, j).n;
            nun += t.cell(i, j).nun;
        }
        const double percent = n > 0 ? 100.0 * nun / n : 0.0;
        worst = std::max(worst, percent);
        unobs.emplace_back(percent);
    }
    const std::string range_line =
        "(/,' sinTH/L range:  0.0-',F3.2,6(1X,F3.2,'-',F3.2),1X,F3.2,'-',F4.2)";
    // The ranges always go to LIS2. Once any s range has more than 30 percent unobserved
    // reflections, they also go to LIS1 and the percentages are printed on both.
    if (worst > 30.0) {
        both(ctx, range_line, ranges);
        both(ctx, "(' Percentage unobs:',7(F6.0,2X))", unobs);
    } else {
        korx::write_fmt(ctx, lis2(ctx), range_line, ranges);
    }
}

// A row of the 4 x 4 table runs from the lower limit of its first original row to the upper limit
// of its last. Row 1 of an acentric structure is thus 0.00 to 0.68, and row 4 is original row 7
// alone.
std::array<double, 2> ep_limits(const Wil2dTable& t, int icent, int j) {
    const auto& table = icent == CENTROSYMMETRIC ? EP_CENTRIC : EP_ACENTRIC;
    if (t.nrf != REDUCED) return table.at(static_cast<std::size_t>(j - 1));
    const auto& rows = REDUCED_ROWS.at(static_cast<std::size_t>(j - 1));
    return {table.at(static_cast<std::size_t>(rows[0] - 1))[0], table.at(static_cast<std::size_t>(rows[1] - 1))[1]};
}

void list_ep_rows(korx::Context& ctx, const Wil2dTable& t, const Wils& w, int icent) {
    korx::write_fmt(ctx, lis2(ctx), "(' Ep range=')");
    for (int j = 1; j <= t.nrf; ++j) {
        std::array<double, 2> lim = ep_limits(t, icent, j);
        // The outermost limits are narrowed to the E values that occurred in this pass, as held in
        // EPMIN and EPMAX.
        if (j == 1) lim[0] = std::max(lim[0], w.real(wils::EPMIN));
        if (j == t.nrf) lim[1] = std::min(lim[1], w.real(wils::EPMAX));
        std::vector<korx::fmt::Value> all{lim[0], lim[1]};
        std::vector<korx::fmt::Value> unobs;
        for (int i = 1; i <= t.nrf; ++i) {
            all.emplace_back(long{t.cell(i, j).n});
            unobs.emplace_back(long{t.cell(i, j).nun});
        }
        korx::write_fmt(ctx, lis2(ctx), "('0',F4.2,'-',F4.2,'  All ',7I8)", all);
        korx::write_fmt(ctx, lis2(ctx), "(10X,'Unobs ',7I8)", unobs);
    }
}

// Small cells leave; the others hold means and 2 <s**2>.
void prepare_cells(Wil2dTable& t) {
    for (Wil2dCell& c : t.cells) {
        // Clearing the cell sets n to 0, which is the mark by which separable, normal_equations
        // and rescale leave it out. It also keeps the divisions below away from a zero count.
        if (c.n <= WIL2D_MIN_CELL) {
            c = Wil2dCell{};
            continue;
        }
        c.fo /= c.n;
        c.fc /= c.n;
        c.f2r /= c.n;
        // The factor 2 makes s2 the x of exp(-B x), since intensities fall with twice the exponent
        // of amplitudes. A sum of 1.5 over 30 reflections gives 0.1. A second pass over the same
        // table would divide again, so this runs once per table.
        c.s2 = 2.0 * c.s2 / c.n;
    }
}

// With reflections in at most two Ep rows the two B values cannot be told apart,
// unless the two rows lie apart.
bool separable(const Wil2dTable& t) {
    // Collects each Ep row that still has a filled cell, looking only inside nrf, so the answer
    // can change when the table is cut for the second attempt. Rows 2 and 4 alone are enough; rows
    // 2 and 3 alone are not.
    std::vector<int> rows;
    for (int j = 1; j <= t.nrf; ++j) {
        for (int i = 1; i <= t.nrf; ++i) {
            if (t.cell(i, j).n > 0) {
                rows.push_back(j);
                break;
            }
        }
    }
    if (rows.size() > 2) return true;
    return rows.size() == 2 && rows[1] - rows[0] > 1;
}

// ---------------------------------------------------------------------------
// The least-squares cycles.
// ---------------------------------------------------------------------------

struct Attempt {
    // The two B entries are changes from the input values BPINP and BRINP, not B values
    // themselves. A caller may use pa only when converged is set, because a failed attempt returns
    // with whatever its last cycle left there.
    std::array<double, NPAR> pa{};  // K, delta BP, delta BR
    korx::Mat3 correlation{};
    bool converged = false;
};

// The weighted normal matrix, its right-hand side and the weighted sum of squared residuals, all
// taken at the parameters before the shift of the cycle.
struct Normal {
    korx::Mat3 a{};
    korx::Vec3 v{};
    double ssum = 0.0;
};

Normal normal_equations(const Wil2dTable& t, const std::array<double, NPAR>& pa) {
    Normal ne;
    const double k = pa[0];
    for (int j = 1; j <= t.nrf; ++j) {
        for (int i = 1; i <= t.nrf; ++i) {
            const Wil2dCell& c = t.cell(i, j);
            if (c.n == 0) continue;
            const double p = std::exp(-pa[1] * c.s2);
            const double q = std::exp(-pa[2] * c.s2);
            // Derivatives of the calculated mean with respect to K, delta BP and delta BR. The
            // first is also the model without its scale, so k * d[0] in the next line is the
            // calculated value of the cell.
            const std::array<double, NPAR> d{c.fc * p + c.f2r * q, -c.fc * c.s2 * p * k, -c.f2r * c.s2 * q * k};
            const double r = c.fo - k * d[0];
            // Divisor form of the weight: 1 from 100 reflections on, 4 for 25 reflections. The
            // same divisor must go into the matrix, the vector and the sum, or shifts and sigma
            // would no longer belong together.
            const double xn = std::max(FULL_WEIGHT_COUNT / c.n, 1.0);
            for (int a = 0; a < NPAR; ++a) {
                for (int b = 0; b < NPAR; ++b) ne.a[static_cast<std::size_t>(korx::mat_index(a + 1, b + 1))] += d[a] * d[b] / xn;
                ne.v[static_cast<std::size_t>(a)] += d[a] * r / xn;
            }
            ne.ssum += r * r / xn;
        }
    }
    return ne;
}

double element(const korx::Mat3& m, int i, int j) { return m[static_cast<std::size_t>(korx::mat_index(i, j))]; }

// Applies the shifts of one cycle; the rows of the listing.
void apply_shifts(korx::Context& ctx, std::array<double, NPAR>& pa, const korx::Mat3& ai, const korx::Vec3& v,
                  double sigma, int nc, double limit) {
    if (printing(ctx)) korx::write_fmt(ctx, lis2(ctx), "(30X,' Par',5X,'Old',5X,'Shift',5X,'New',5X,'Error')");
    for (int a = 1; a <= NPAR; ++a) {
        double shift = 0.0;
        // The shift vector is the inverse normal matrix times the right-hand side.
        for (int b = 1; b <= NPAR; ++b) shift += element(ai, a, b) * v[static_cast<std::size_t>(b - 1)];
        if (nc <= DAMPED_CYCLES) shift *= DAMPING;
        const double old = pa[static_cast<std::size_t>(a - 1)];
        double now = old + shift;
        if (a > 1) {
            // Damping comes first and the limit after it, so a damped shift that is still too
            // large is cut to the limit exactly.
            shift = std::clamp(shift, -limit, limit);
            now = old + shift;
        } else if (now < old / 5.0) {
            // K may lose at most four fifths of its value in a cycle: 0.01 stops at 0.002.
            // Starting from a positive 1/SCALE**2 it therefore stays positive, which the square
            // root for the new SCALE in wil2dc relies on. An increase of K has no limit.
            now = old / 5.0;
            shift = now - old;
        }
        pa[static_cast<std::size_t>(a - 1)] = now;
        if (printing(ctx)) {
            // Standard error from the diagonal of the inverse, scaled by the sigma of this cycle.
            // The absolute value keeps the root defined when rounding makes a diagonal element
            // negative.
            const double error = sigma * std::sqrt(std::abs(element(ai, a, a)));
            korx::write_fmt(ctx, lis2(ctx), "(27X,A8,4F9.4)",
                            {NAMES.at(static_cast<std::size_t>(a - 1)), old, shift, now, error});
            if (a == 1) korx::write_fmt(ctx, lis2(ctx), "(1H+,8X,'SC(new) =',F7.4)", {1.0 / std::sqrt(std::abs(now))});
        }
    }
}

korx::Mat3 correlation_of(const korx::Mat3& ai) {
    korx::Mat3 c{};
    for (int a = 1; a <= NPAR; ++a) {
        for (int b = 1; b <= NPAR; ++b) {
            // A zero diagonal element would mean a division by zero; its correlations are listed
            // as 0 instead.
            const double d = std::sqrt(std::abs(element(ai, a, a) * element(ai, b, b)));
            c[static_cast<std::size_t>(korx::mat_index(a, b))] = d > 0.0 ? element(ai, a, b) / d : 0.0;
        }
    }
    return c;
}

enum class Verdict { Go, Converged, Failed };

// Divergence is tested first, then the range of the results, and convergence last, so a settled
// sigma cannot accept B values out of range. The B limits apply to input value plus change, not to
// the change alone.
Verdict judge(korx::Context& ctx, const std::array<double, NPAR>& pa, double bpinp, double brinp, double sigma,
              double previous) {
    if (sigma > 1.5 * previous) {
        korx::write_fmt(ctx, lis2(ctx), "(' Series is diverging seriously')");
        return Verdict::Failed;
    }
    const double bp = bpinp + pa[1], br = brinp + pa[2];
    if (bp < B_LOW || bp > B_HIGH || br < B_LOW || br > B_HIGH || pa[0] < K_MIN) {
        korx::write_fmt(ctx, lis2(ctx), "(' Unreasonable results')");
        return Verdict::Failed;
    }
    // Converged once sigma moves by less than one percent of itself, up or down. At sigma 2.00 a
    // previous 2.01 ends the series, a previous 2.05 does not.
    return 0.01 * sigma > std::abs(previous - sigma) ? Verdict::Converged : Verdict::Go;
}

// One attempt of at most ten cycles from K = 1/SCALE**2 and no B shift.
Attempt refine(korx::Context& ctx, const Wil2dTable& t, double scale, double bpinp, double brinp) {
    Attempt at;
    at.pa = {1.0 / (scale * scale), 0.0, 0.0};
    double sigma = START_SIGMA;
    double limit = SHIFT_LIMIT;
    for (int nc = 1; nc <= MAX_CYCLES; ++nc) {
        const double previous = sigma;
        const Normal ne = normal_equations(t, at.pa);
        // The divisor is the number of cells in the table less the three parameters: 46 for 7 x 7,
        // 22 for the cut 5 x 5 and 13 for 4 x 4. It is constant within an attempt, so the sigmas
        // of its cycles can be compared.
        sigma = std::sqrt(ne.ssum / (t.nrf * t.nrf - NPAR));
        if (printing(ctx)) korx::write_fmt(ctx, lis2(ctx), "(' Cycle',I2,' Sigma   =',G12.4)", {long{nc}, sigma});
        korx::Mat3 ai{};
        double det = 0.0;
        // Without an inverse there are no shifts, so the attempt ends unconverged. A determinant
        // that is merely small gives a warning and the cycle goes on.
        if (korx::matinv(ne.a, ai, det) != 0 || det == 0.0) {
            korx::write_fmt(ctx, lis2(ctx), "(' Determinant is zero: no 2-dimens. Bp Br Sc ref. plot ')");
            return at;
        }
        if (std::abs(det) < SMALL_DETERMINANT) {
            korx::write_fmt(ctx, lis2(ctx), "(' Warning: small determinant, results unreliable?')");
        }
        apply_shifts(ctx, at.pa, ai, ne.v, sigma, nc, limit);
        at.correlation = correlation_of(ai);
        if (!printing(ctx)) {
            korx::write_fmt(ctx, lis2(ctx), "(' Cycle',I2,'   new Bp =',F7.3,'   new Br =',F7.3,'   scale =',F10.5)",
                            {long{nc}, bpinp + at.pa[1], brinp + at.pa[2], 1.0 / std::sqrt(std::abs(at.pa[0]))});
        }
        // The damped cycles are not judged, so four cycles are the least that can converge.
        if (nc > DAMPED_CYCLES) {
            const Verdict verdict = judge(ctx, at.pa, bpinp, brinp, sigma, previous);
            if (verdict == Verdict::Failed) return at;
            if (verdict == Verdict::Converged) {
                korx::write_fmt(ctx, lis2(ctx), "(' Series has converged after',I3,' cycles')", {long{nc}});
                at.converged = true;
                return at;
            }
        }
        limit += SHIFT_LIMIT_STEP;
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Series is still unconverged after',I3,' cycles')", {long{MAX_CYCLES}});
    return at;
}

// The first three names are the column headings. The last group of the format then repeats for
// each row, taking a name and three coefficients at a time.
void list_correlation(korx::Context& ctx, const korx::Mat3& c) {
    std::vector<korx::fmt::Value> items{NAMES[0], NAMES[1], NAMES[2]};
    for (int a = 1; a <= NPAR; ++a) {
        items.emplace_back(NAMES.at(static_cast<std::size_t>(a - 1)));
        for (int b = 1; b <= NPAR; ++b) items.emplace_back(element(c, a, b));
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Correlation matrix',12X,A8,4X,A8,2X,A8,/,(22X,A8,3F10.4))", items);
}

// ---------------------------------------------------------------------------
// wil2di: the bounds.
// ---------------------------------------------------------------------------

void bp_br_line(korx::Context& ctx, const korx::Fcalca& fc) {
    both(ctx, "(' Bp = ',F6.3,'  Br = ',F6.3,'  Scale = ',F9.5)",
         {fc.real(fa::BP), fc.real(fa::BR), fc.real(fa::SCALE)});
}

struct Bounds {
    double bpmax, bpmin, brmax, brmin;
};

Bounds bounds_for(korx::Fcalca& fc, int mode, double bpinp, double brinp, double bmaxd, double bdmax) {
    // Each B may move by bmaxd from its input value but not below 0. Input 3.0 with bmaxd 0.6
    // allows 2.4 to 3.6.
    Bounds b{bpinp + bmaxd, std::max(bpinp - bmaxd, 0.0), brinp + bmaxd, std::max(brinp - bmaxd, 0.0)};
    if (mode == KEYWIL_FIX_BP || mode == KEYWIL_FIX_BOTH) {
        // A fixed B is put back to its input value in FCALCA, undoing what the refinement wrote,
        // and its two bounds meet there.
        fc.real(fa::BP) = bpinp;
        b.bpmax = b.bpmin = bpinp;
    }
    if (mode == KEYWIL_FIX_BR || mode == KEYWIL_FIX_BOTH) {
        fc.real(fa::BR) = brinp;
        b.brmax = b.brmin = brinp;
    }
    if (mode == KEYWIL_REFINE || mode == KEYWIL_FIX_BP) {
        b.brmax = std::min(b.brmax, brinp + bdmax);
        b.brmin = std::max(b.brmin, brinp - bdmax);
    }
    if (mode == KEYWIL_REFINE || mode == KEYWIL_FIX_BR) {
        b.bpmax = std::min(b.bpmax, bpinp + bdmax);
        b.bpmin = std::max(b.bpmin, bpinp - bdmax);
    }
    return b;
}

// The difference of BP and BR cut to BDMAX about their mean weighted by the known part's
// share of the intensity.
void split_difference(korx::Fcalca& fc, const Wils& w, int mode, int n, double bdmax) {
    // The share c decides how the correction is divided. With c = 0.6, BP = 4, BR = 2 and bdmax =
    // 1 the mean is 3.2, giving BP = 3.6 and BR = 2.6. A fixed BP takes c = 1, so it is itself the
    // mean and only BR moves; a fixed BR takes c = 0 for the reverse.
    double c = n > 0 ? w.real(wils::SUMFPW) / n : 0.0;
    if (mode == KEYWIL_FIX_BP) c = 1.0;
    if (mode == KEYWIL_FIX_BR) c = 0.0;
    const double bp = fc.real(fa::BP), br = fc.real(fa::BR);
    const double bm = c * bp + (1.0 - c) * br;
    // Keeps the larger of the two B values the larger one; equal values count as BP on top.
    const double sd = bp - br < 0.0 ? -1.0 : 1.0;
    fc.real(fa::BP) = bm + (1.0 - c) * sd * bdmax;
    fc.real(fa::BR) = bm - c * sd * bdmax;
}

// SCALE from the cells of more than nine reflections at the B values now held.
void rescale(korx::Fcalca& fc, const Wil2dTable& t, double bpinp, double brinp) {
    double model = 0.0, observed = 0.0;
    for (int j = 1; j <= t.nrf; ++j) {
        for (int i = 1; i <= t.nrf; ++i) {
            const Wil2dCell& c = t.cell(i, j);
            // After prepare_cells a cell has either no reflections or more than ten, so this
            // passes over the emptied ones.
            if (c.n <= 9) continue;
            // The model intensities of the cell belong to the input B values, so only the change
            // since then is applied.
            const double xp = std::min((fc.real(fa::BP) - bpinp) * c.s2, EXP_LIMIT);
            const double xr = std::min((fc.real(fa::BR) - brinp) * c.s2, EXP_LIMIT);
            model += std::exp(-xp) * c.fc + std::exp(-xr) * c.f2r;
            observed += c.fo;
        }
    }
    // Observed is K times model with K = 1/SCALE**2, hence the root of model over observed: 400
    // against 100 gives 2. If either sum is not positive the old SCALE stays.
    if (observed > 0.0 && model > 0.0) fc.real(fa::SCALE) = std::sqrt(model / observed);
}

}  // namespace

int wil2dc(korx::Context& ctx, korx::Fcalca& fc, const Wils& wils, int icent, int n, Wil2dTable& table) {
    table = table_of(wils);
    // Small passes are combined while the cells are still sums, so that fewer of them fall under
    // the minimum count in prepare_cells.
    if (n <= WIL2D_SMALL_PASS) table = reduced(table);
    korx::write_fmt(ctx, lis2(ctx),
                    "('0Two-dimensional refinement of BP and BR',/,"
                    "' Distribution of reflections (and unobs.) in array')");
    // Both listings come before prepare_cells, which clears small cells and would take their
    // reflections out of the printed counts.
    list_ranges(ctx, table, fc.real(fa::STLMAX));
    list_ep_rows(ctx, table, wils, icent);
    prepare_cells(table);
    const double bpinp = wils.real(wils::BPINP), brinp = wils.real(wils::BRINP);
    // At most two attempts. FCALCA is written only on success, so the second starts from the same
    // SCALE as the first.
    for (int attempt = 1;; ++attempt) {
        if (!separable(table)) {
            korx::write_fmt(ctx, lis2(ctx),
                            "(' Refining scale and temperature factors seperately',/,"
                            "' is impossible for this problem: use old parameters.')");
            return WIL2D_REJECTED;
        }
        korx::write_fmt(ctx, lis2(ctx),
                        "(' Input values for two-dimensional',          ' refinement: scale = ', F9.5 ,/, "
                        "48X,' Bp =', F7.3,          ' Br =', F7.3)",
                        {fc.real(fa::SCALE), bpinp, brinp});
        if (printing(ctx)) korx::write_fmt(ctx, lis2(ctx), "(' Note: K = 1/SCALE**2')");
        Attempt at = refine(ctx, table, fc.real(fa::SCALE), bpinp, brinp);
        // A BP change of 2.5 or more is refused only in the first attempt on the 7 x 7 table,
        // where a second attempt can still follow. The cut and the 4 x 4 table accept it.
        if (at.converged && attempt == 1 && table.nrf == FULL && std::abs(at.pa[1]) >= LARGE_BP_CHANGE) {
            korx::write_fmt(ctx, lis2(ctx), "(' A large change of BP, too large.')");
            at.converged = false;
        }
        if (at.converged) {
            if (printing(ctx)) list_correlation(ctx, at.correlation);
            fc.real(fa::SCALE) = 1.0 / std::sqrt(at.pa[0]);
            fc.real(fa::BP) = bpinp + at.pa[1];
            fc.real(fa::BR) = brinp + at.pa[2];
            return WIL2D_ACCEPTED;
        }
        if (attempt > 1 || table.nrf != FULL) return WIL2D_REJECTED;
        korx::write_fmt(ctx, lis2(ctx), "(' Try again; skip high order refl.')");
        // Leaves out s and Ep indices 6 and 7, so 25 of the 49 cells remain. The prepared cells
        // keep their places and need no new means, and the caller receives this cut table, so
        // rescale uses the same cells.
        table.nrf = RETRY;
    }
}

int wil2di(korx::Context& ctx, korx::Fcalca& fc, Wils& wils, int icent, int n) {
    // The larger PSQ, the tighter the bounds. PSQ = 0.4 gives bmaxd 0.6 and bdmax 0.9; PSQ = 0.2
    // gives 0.8 and, capped, 1.0. From PSQ = 1 on both are 0 and the B values return to their
    // input.
    const double bmaxd = 1.0 - std::min(fc.real(fa::PSQ), 1.0);
    const double bdmax = std::min(1.5 * bmaxd, 1.0);
    Wil2dTable table;
    const int iwilp = wil2dc(ctx, fc, wils, icent, n, table);
    korx::shout2(ctx, " Parameters after two-dimensional refinement:");
    if (iwilp == WIL2D_REJECTED) korx::shout2(ctx, " .... not acceptable (see LIS2). Use old parameters:");
    bp_br_line(ctx, fc);
    // After a rejection FCALCA still holds the old values, and the bounds in the Wilson block are
    // left as they were.
    if (iwilp == WIL2D_REJECTED) return iwilp;
    const int mode = ctx.systa(korx::KEYWIL);
    const double bpinp = wils.real(wils::BPINP), brinp = wils.real(wils::BRINP);
    const Bounds b = bounds_for(fc, mode, bpinp, brinp, bmaxd, bdmax);
    wils.real(wils::BPMAX) = b.bpmax;
    wils.real(wils::BPMIN) = b.bpmin;
    wils.real(wils::BRMAX) = b.brmax;
    wils.real(wils::BRMIN) = b.brmin;
    // Read only after bounds_for, which may have put a fixed B value back into FCALCA.
    const double bp = fc.real(fa::BP), br = fc.real(fa::BR);
    if (bp >= b.bpmin && bp <= b.bpmax && br >= b.brmin && br <= b.brmax && std::abs(bp - br) <= bdmax) return iwilp;
    // Each value is first brought inside its own bounds. The difference is tested on the results,
    // since the cut alone may already have brought BP and BR close enough.
    fc.real(fa::BP) = std::clamp(bp, b.bpmin, b.bpmax);
    fc.real(fa::BR) = std::clamp(br, b.brmin, b.brmax);
    if (mode >= KEYWIL_REFINE && mode <= KEYWIL_FIX_BR && std::abs(fc.real(fa::BP) - fc.real(fa::BR)) >= bdmax) {
        split_difference(fc, wils, mode, n, bdmax);
    }
    // SCALE was refined together with the B values that have just been replaced, so it is derived
    // again from the final ones. This must stay after the last change of BP and BR.
    rescale(fc, table, bpinp, brinp);
    both(ctx, "(' Resetting of scale and temperature factors required,',' new values are:')");
    bp_br_line(ctx, fc);
    return iwilp;
}

}  // namespace qzmain
