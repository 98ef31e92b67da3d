// Trying and applying letter solutions.
#include "kelmor/letter_solutions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "kelmor/figures_of_merit.hpp"
#include "kelmor/letter_codes.hpp"
#include "kelmor/symbolic_phases.hpp"
#include "kelmor/tangent.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace kelmor {

namespace {

constexpr double DEG_PER_RAD = 57.29578;
// Applies to the final weight of a reflection, after the letters have been used, and together with
// the E limit E1MIN_ZERO.
constexpr double BASIC_SET_MIN_WEIGHT = 0.16;
// Limits the listing only: reflections beyond this count are still applied, stored and offered to
// the basic set.
constexpr int MAX_PRINTED = 300;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
long L(int v) { return long{v}; }
int round_half_away(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

// The result lies in 1..360, so a zero phase comes out as 360. The remainder keeps the sign of p,
// which one addition repairs: -80 gives 280, and both 0 and 720 give 360.
int mod360_1(int p) {
    p %= 360;
    if (p < 1) p += 360;
    return p;
}

// REL_LINK is a step relative to record r, not a position. A step of 0 ends the chain and is
// passed on as 0, which stops the loop in apply_one.
int next_record(const Difta1& d1, int r) { return d1.rel(r, REL_LINK) == 0 ? 0 : r + d1.rel(r, REL_LINK); }

}  // namespace

// ---------------------------------------------------------------------------
// Distinct phase sets (phcom2)
// ---------------------------------------------------------------------------

void phcom2_init(PhaseSetStore& p, bool acentric) {
    // Forgets all earlier sets, so it belongs before the first trial of a series and not between
    // trials.
    p = PhaseSetStore{};
    // Mean phase difference in degrees below which two sets count as the same solution.
    p.threshold = acentric ? 10 : 15;
}

// Phases beyond PHASES_PER_SET are ignored. The sets are compared place by place, so each trial
// must add its reflections in the same order.
void phcom2_add(PhaseSetStore& p, int phase) {
    if (static_cast<int>(p.current.size()) < PHASES_PER_SET) p.current.push_back(phase);
}

// Compares the collected phases with each stored set by their mean circular difference. The
// current set is emptied on both outcomes, so that the next trial starts from nothing.
int phcom2_close(korx::Context& ctx, PhaseSetStore& p, int k) {
    for (const std::vector<int>& old : p.sets) {
        const std::size_t n = std::min(old.size(), p.current.size());
        // Nothing to compare, and the mean below would divide by zero; an empty set is therefore
        // stored as new.
        if (n == 0) continue;
        long sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Difference on the circle, 0..180: phases 350 and 10 differ by 340, which becomes 20.
            int d = std::abs(p.current[i] - old[i]) % 360;
            if (d > 180) d = 360 - d;
            sum += d;
        }
        if (sum / static_cast<long>(n) < p.threshold) {
            p.current.clear();
            return REPEAT_SOLUTION;
        }
    }
    // Checked only after the comparison, so a repeated set is still answered normally when the
    // store is full.
    if (static_cast<int>(p.sets.size()) >= MAX_SOLUTIONS)
        korx::kerror(ctx, " To much solutions stored", 0, "PHCOM2");
    p.sets.push_back(p.current);
    p.numbers.push_back(k);
    p.current.clear();
    return k;
}

// ---------------------------------------------------------------------------
// Application (xxlink)
// ---------------------------------------------------------------------------

namespace {

// The outcome for one reflection.
struct Applied {
    int kind = 1;         // 1 no chain, 2 no single-letter record, 3 with single-letter records
    int singles = 0;      // single-letter records used
    // Holds the numeric phase until single-letter records yield a combined one.
    int phase = 0;
    double weight = 0.0;
    double e = 0.0;
    double alpha = 0.0;   // ALPHA after epw
    // Sum of the weights of the records used; xxlink divides by its total to get CONS2.
    double record_weights = 0.0;
};

// Adds the single-letter records of reflection k as vectors, each with its letter replaced by the
// value in isol, then joins the numeric phase of the bindop item and lets epw settle phase and E.
// It writes to s.epw but not to the reflection table, so trials can be repeated on the same data.
Applied apply_one(Kelmor& s, const Symbolic& y, const LetterSolution& isol, int k, const BindopItem& b) {
    const Difta0& t = s.t;
    const Difta1& d1 = y.d1;
    Applied a;
    const int p1 = mod360_1(static_cast<int>(std::lround(b.p1)));
    a.phase = p1;
    a.weight = b.w1;
    a.e = b.e1;
    // WEIGHT_SUM serves here as the head of the chain of relation records; zero or less means that
    // there is no chain, and the numeric values stand.
    const int first = t.field(k, fld::WEIGHT_SUM);
    if (first <= 0) return a;
    a.kind = 2;
    const double e000r = t.r(cw::E000R);
    double sa = 0.0, sb = 0.0;
    for (int r = first; r > 0; r = next_record(d1, r)) {
        const LetterPair p = decol2(d1.rel(r, REL_CODE));
        // Only records with exactly one letter are used: an empty first place or a filled second
        // one is passed over.
        if (p[0] == 0 || p[1] != 0) continue;
        // A large REL_COS is a mark and not a weight: the record then takes the reflection's own
        // stored phase as base and a weight made from E000R.
        const bool own = d1.rel(r, REL_COS) >= 32766;
        const int value = isol[static_cast<std::size_t>(std::abs(p[0]) - 1)];
        const int base = own ? t.field(k, fld::PHASE) : d1.rel(r, REL_SIN);
        // A negative letter subtracts its value: base 100 with value 180 gives -80, hence 280.
        const int ph = mod360_1(base + (p[0] < 0 ? -value : value));
        const double w = own ? 100.0 * e000r : d1.rel(r, REL_COS);
        sa += w * std::cos(ph / DEG_PER_RAD);
        sb += w * std::sin(ph / DEG_PER_RAD);
        a.record_weights += w;
        ++a.singles;
    }
    if (a.singles == 0) return a;
    a.kind = 3;
    // Taken before the numeric phase is added, because it sets the scale of that phase below.
    const double length = std::sqrt(sa * sa + sb * sb);
    const bool numeric_basic = t.field(k, fld::EW) < 0 && t.field(k, fld::E100) > 0;
    double f = b.w1;
    // The numeric share is rescaled for general reflections unless the stored EW is negative and
    // E100 positive; a key of 2 halves f.
    if (std::lround(b.it) == 1 && !numeric_basic) {
        const double key = t.c(cw::LOCCEN_KEY);
        f = 2.0 * f / (key * key);
    }
    // The numeric phase enters as a vector of f times the length of the letter sum, so its
    // influence does not depend on the number of records. With a letter sum of length 200 and f =
    // 0.5 it has length 100. The division by 10 is undone in the CONS2 formula of xxlink.
    sa = (length * f * std::cos(p1 / DEG_PER_RAD) + sa) / 10.0;
    sb = (length * f * std::sin(p1 / DEG_PER_RAD) + sb) / 10.0;
    double alpha = std::sqrt(sa * sa + sb * sb);
    // When the vectors cancel, this fixes the direction near phase 0; alpha itself keeps its small
    // value for the weight.
    if (alpha < 0.001) sa = 0.1;
    double phase = std::atan2(sb, sa) * DEG_PER_RAD;
    if (phase < 0.0) phase += 360.0;
    // epw takes its input from this shared block and leaves its results there, so all fields are
    // set before the call and PH, E and ALPHA are read after it.
    Epwco& w = s.epw;
    w.p1 = p1;
    w.ph = static_cast<int>(std::lround(phase)) % 360;
    w.phrest = static_cast<int>(std::lround(b.phrest));
    w.it = static_cast<int>(std::lround(b.it));
    w.w1 = b.w1;
    w.wt = tangent_weight(alpha, e000r);
    w.e1 = b.e1;
    w.e2 = b.e2;
    w.e = b.e1;
    w.alpha = alpha;
    epw(s);
    a.phase = w.ph;
    a.e = w.e;
    a.alpha = w.alpha;
    // Letters can raise the weight of a reflection but never bring it below the bindop weight.
    a.weight = std::max(b.w1, w.wt);
    return a;
}

// The star marks a reflection taken into the basic set; S marks a special one and is suppressed in
// symbol mode 4.
std::string listed_item(const Kelmor& s, int k, const Applied& a, bool basic, int it) {
    const Index h = unpak(s.t, s.t.field(k, fld::PACKED));
    const bool mode4 = s.t.c(cw::SYMBOL_MODE) == 4;
    const bool special = it != 1 && !mode4;
    const std::string mark = basic ? (special ? "*S" : "* ") : (special ? "S " : ". ");
    return korx::fmt::line("(1X, 3I3, F5.2, I4, A2, F4.2)",
                           {L(h[0]), L(h[1]), L(h[2]), a.e, L(a.phase), mark, a.weight});
}

}  // namespace

// Runs through the bindop items in step with the reflection records. A trial only collects phases
// and figures of merit and returns CONS2 in the last place of isol; the final application writes
// E, phase and weight back and builds the new basic set. The final one must come last, since it
// clears the chains that trials read.
void xxlink(korx::Context& ctx, Kelmor& s, Symbolic& y, LetterSolution& isol, int& ilink) {
    Difta0& t = s.t;
    const bool trial = ilink > 0;
    t.c(cw::LIST_LIMIT) = HALFWORDS;
    t.r(cw::E1MIN_ZERO) = t.r(cw::ERMIN) + 0.1;
    // Empties the basic set list; its final extent gives the size of the new set.
    t.c(cw::LIST_LAST) = t.c(cw::LIST_BASE);
    open_bindop(ctx, s);
    const bool print = !trial && ctx.systa(korx::PRINT) != 0;
    if (print) {
        korx::write_fmt(ctx, lis2(ctx),
                        "(' Results from QUORAN.Special (end of KELMOR cycle 0),',' max. 300 refl. printed',/,'0* = "
                        "accepted for basic set:  W1.gt.0.16, EL.gt.',F4.2)",
                        {t.r(cw::E1MIN_ZERO)});
        if (t.c(cw::SYMBOL_MODE) != 4)
            korx::write_fmt(ctx, lis2(ctx), "(' S = special reflection (two possible phase values)')");
        korx::write_fmt(ctx, lis2(ctx), "('0',5('  H  K  L  EL   PL   WS  '),/)");
    }
    if (!trial) {
        t.r(cw::E1SQ_GENERAL + 6) = 0.0;
        t.r(cw::E1SQ_SPECIAL + 6) = 0.0;
    }
    std::array<int, 4> kinds{};
    long singles = 0;
    double sum_alpha = 0.0, sum_weights = 0.0;
    bool warned = false;
    std::string line;
    int items = 0, printed = 0;
    for (int r = 1; r <= t.record_count(); ++r) {
        BindopItem b;
        if (!read_bindop(ctx, s, b)) break;
        // Trials look at strong reflections only. The test uses the bindop E, which does not
        // depend on the letters, so place i of each phase set belongs to the same reflection.
        if (trial && b.e1 < t.r(cw::FOM_E1_MANY)) continue;
        const int k = t.offset_of(r);
        // Has to precede the set_field calls below, since it reads PHASE, EW, E100 and the chain
        // head that they overwrite.
        const Applied a = apply_one(s, y, isol, k, b);
        ++kinds[static_cast<std::size_t>(a.kind)];
        if (a.kind == 3) singles += a.singles;
        sum_alpha += a.alpha;
        sum_weights += a.record_weights;
        const int it = static_cast<int>(std::lround(b.it));
        if (trial) {
            phcom2_add(y.phase_sets, a.phase);
            dafoms_collect(ctx, *y.foms, ilink, t.field(k, fld::PACKED), a.e, a.phase, a.weight, b.e1, r);
            continue;
        }
        t.r(it == 1 ? cw::E1SQ_GENERAL + 6 : cw::E1SQ_SPECIAL + 6) += a.e * a.e;
        // EW and E100 are stored as hundredths, rounded: E = 1.50 with weight 0.40 gives EW 60 and
        // E100 150.
        t.set_field(k, fld::EW, static_cast<long>(100.0 * a.e * a.weight + 0.5));
        t.set_field(k, fld::PHASE, a.phase);
        t.set_field(k, fld::E100, static_cast<long>(100.0 * a.e + 0.5));
        bool basic = false;
        // After the first refusal by iitab4 no further reflection is offered, so the warning
        // appears once.
        if (a.e >= t.r(cw::E1MIN_ZERO) && a.weight >= BASIC_SET_MIN_WEIGHT && !warned) {
            basic = iitab4(t, unpak(t, t.field(k, fld::PACKED)), k);
            if (!basic) {
                warned = true;
                korx::write_line(ctx, lis1(ctx), " ******** WARNING: the basic set is not complete");
            }
        }
        // Clears the chain head along with the sums, so the letters cannot be applied a second
        // time.
        for (int f : {fld::COS_SUM, fld::SIN_SUM, fld::WEIGHT_SUM}) t.set_field(k, f, 0);
        if (print && printed < MAX_PRINTED) {
            ++printed;
            line += listed_item(s, k, a, basic, it);
            if (++items == 5) {
                korx::write_line(ctx, lis2(ctx), line);
                line.clear();
                items = 0;
            }
        }
    }
    if (print && items > 0) korx::write_line(ctx, lis2(ctx), line);
    if (trial) {
        // Raw CONS2, the total alpha relative to the weights behind it: an alpha sum of 30 over
        // weights of 400 gives 750. Without any weights the divisor is 1.
        isol[MAX_LETTERS] = round_half_away(1000.0 * 10.0 * sum_alpha / (sum_weights < 0.0001 ? 1.0 : sum_weights));
        ilink = phcom2_close(ctx, y.phase_sets, ilink);
        // The figures of merit were collected before the repeat was known, so they are withdrawn
        // here.
        if (ilink == REPEAT_SOLUTION) dafoms_drop(*y.foms);
        return;
    }
    double& g = t.r(cw::E1SQ_GENERAL + 6);
    double& sp = t.r(cw::E1SQ_SPECIAL + 6);
    // Turns the sum of E squared into a mean; the lower limit of 1 avoids a division by zero when
    // a class has no reflections.
    g = (g + t.r(cw::E2ACLE)) / std::max(t.c(cw::NGN), 1);
    sp = (sp + t.r(cw::E2CLE)) / std::max(t.c(cw::NSP), 1);
    korx::write_fmt(ctx, lis2(ctx),
                    "('0Number of refl. without symbolic phase: ',I11,/,' Number of refl. without single-letter phase: "
                    "',I6,/,' Number of refl. with N single-letter phases: ',I6,/,' (N = 1 or more,  average N =  "
                    "',F5.2,' )')",
                    {L(kinds[1]), L(kinds[2]), L(kinds[3]), kinds[3] > 0 ? static_cast<double>(singles) / kinds[3] : 0.0});
    t.c(cw::LIST_LIMIT) = HALFWORDS - t.c(cw::LIST_LENGTH);
    // The list extent divided by the length of one entry gives the number of entries.
    t.c(cw::START_SET) = (t.c(cw::LIST_LAST) - t.c(cw::LIST_BASE)) / t.c(cw::LIST_LENGTH);
    korx::write_fmt(ctx, lis2(ctx), "('0Number of refl. in new basic set: ',I5)", {L(t.c(cw::START_SET))});
}

// ---------------------------------------------------------------------------
// Combination and tests (solcom)
// ---------------------------------------------------------------------------

namespace {

struct Kept {
    std::array<int, MAX_LETTERS> values{};
    int number = 0;
    int cons1 = 0;
    int cons2 = 0;
};

struct Combination {
    std::array<int, MAX_LETTERS> values{};
    int number = 0;
    int cons1 = 0;
};

std::array<int, MAX_LETTERS> values_of(const Difta1& d1, int base, int i) {
    std::array<int, MAX_LETTERS> v{};
    for (int j = 1; j <= MAX_LETTERS; ++j) v[static_cast<std::size_t>(j - 1)] = d1.sol(base, i, j);
    return v;
}

// Tries a candidate; true and its CONS2 when its phase set is new.
bool try_solution(korx::Context& ctx, Kelmor& s, Symbolic& y, const std::array<int, MAX_LETTERS>& v, int trial,
                  int& cons2) {
    // The extra last place starts at 0 and receives CONS2 from xxlink.
    LetterSolution isol{};
    std::copy(v.begin(), v.end(), isol.begin());
    int ilink = trial;
    xxlink(ctx, s, y, isol, ilink);
    cons2 = isol[MAX_LETTERS];
    // xxlink replaces the number by REPEAT_SOLUTION on a repeat. Combination trials end at 625, so
    // they cannot reach that value by themselves.
    return ilink == trial;
}

std::vector<Combination> combinations(const Difta1& d1, int n1, int n2, int mode) {
    std::vector<Combination> out;
    // The weights of the first solution of each part form the scale, so the pair 1, 1 has CONS1
    // 1000; a pair with weight 300 against 400 gets 750.
    const long den = static_cast<long>(d1.sol(D1_SYMMETRIC, 1, 12)) + d1.sol(D1_ANTISYMMETRIC, 1, 12);
    for (int i = 1; i <= n1; ++i)
        for (int j = 1; j <= n2 && static_cast<int>(out.size()) < MAX_COMBINATIONS_TRIED; ++j) {
            Combination c;
            // Numbered in order of generation, before sorting, so the printed No still identifies
            // the pair.
            c.number = static_cast<int>(out.size()) + 1;
            const auto sv = values_of(d1, D1_SYMMETRIC, i), av = values_of(d1, D1_ANTISYMMETRIC, j);
            for (std::size_t l = 0; l < MAX_LETTERS; ++l) c.values[l] = combine_letter(sv[l], av[l], mode);
            const long num = static_cast<long>(d1.sol(D1_SYMMETRIC, i, 12)) + d1.sol(D1_ANTISYMMETRIC, j, 12);
            c.cons1 = den != 0 ? round_half_away(1000.0 * static_cast<double>(num) / static_cast<double>(den)) : 0;
            out.push_back(c);
        }
    // Descending CONS1, a later combination before an equal earlier one.
    std::reverse(out.begin(), out.end());
    std::stable_sort(out.begin(), out.end(), [](const Combination& a, const Combination& b) { return a.cons1 > b.cons1; });
    return out;
}

void print_kept(korx::Context& ctx, const std::vector<Kept>& kept, bool combined) {
    if (combined)
        korx::write_fmt(ctx, lis2(ctx),
                        "(/I5, ' combined solutions',                       ' (symmetrical and antisymmetrical part)')",
                        {L(static_cast<int>(kept.size()))});
    else
        korx::write_fmt(ctx, lis2(ctx), "(1X)");
    std::vector<korx::fmt::Value> v;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        v.emplace_back(L(static_cast<int>(i) + 1));
        for (int x : kept[i].values) v.emplace_back(L(x));
        v.emplace_back(L(kept[i].number));
        v.emplace_back(L(kept[i].cons1));
        v.emplace_back(L(kept[i].cons2));
    }
    korx::write_fmt(ctx, lis2(ctx),
                    "(5X, '    A    B    C    D    E    F    G',                    '    H    I    J   No CONS1 "
                    "CONS2',/,                            (I3, ') ', 13I5))",
                    v);
}

}  // namespace

// Tries the candidates through xxlink, keeps those with a new phase set and writes them over the
// symmetric area of d1. Modes 2 and 3 pair the two parts; other modes take the solutions of the
// symmetric area as they stand.
int solcom(korx::Context& ctx, Kelmor& s, Symbolic& y, int n1, int n2, int mode) {
    Difta1& d1 = y.d1;
    korx::write_fmt(ctx, lis2(ctx), "(I6, ' solutions for the symmetrical',                           ' part ')", {L(n1)});
    phcom2_init(y.phase_sets, s.t.c(cw::CENTRIC) == 1 || s.p1);
    std::vector<Kept> kept;
    const bool combined = mode == 2 || mode == 3;
    if (combined) {
        korx::write_fmt(ctx, lis2(ctx), "(I6, ' solutions for the',                           ' antisymmetrical part ')", {L(n2)});
        korx::write_fmt(ctx, lis2(ctx), "(1X)");
        int trial = 0;
        // The list is sorted by CONS1, so of several candidates with equal phase sets the most
        // consistent one is kept.
        for (const Combination& c : combinations(d1, n1, n2, mode)) {
            if (static_cast<int>(kept.size()) >= MAX_SOLUTIONS) break;
            int cons2 = 0;
            if (try_solution(ctx, s, y, c.values, ++trial, cons2)) kept.push_back({c.values, c.number, c.cons1, cons2});
        }
    } else {
        n1 = std::max(n1, n2);
        const int w1 = d1.sol(D1_SYMMETRIC, 1, 12);
        for (int i = 1; i <= n1 && static_cast<int>(kept.size()) < MAX_SOLUTIONS; ++i) {
            const auto v = values_of(d1, D1_SYMMETRIC, i);
            const int cons1 = w1 != 0 ? round_half_away(1000.0 * d1.sol(D1_SYMMETRIC, i, 12) / w1) : 0;
            int cons2 = 0;
            if (try_solution(ctx, s, y, v, i, cons2)) kept.push_back({v, i, cons1, cons2});
        }
    }
    int max_cons2 = 0;
    for (const Kept& k : kept) max_cons2 = std::max(max_cons2, k.cons2);
    // Rescales CONS2 so that the best solution has 1000: raw values 600 and 750 become 800 and
    // 1000.
    for (Kept& k : kept)
        if (max_cons2 != 0) k.cons2 = round_half_away(1000.0 * k.cons2 / max_cons2);
    // Safe only here, after the trials: candidates are read from this area, while kept holds its
    // own copies.
    for (int w = D1_SYMMETRIC; w < D1_ANTISYMMETRIC; ++w) d1.word(w) = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        for (int j = 1; j <= MAX_LETTERS; ++j) d1.sol(D1_SYMMETRIC, n, j) = kept[i].values[static_cast<std::size_t>(j - 1)];
        d1.sol(D1_SYMMETRIC, n, 11) = kept[i].number;
        d1.sol(D1_SYMMETRIC, n, 12) = kept[i].cons1;
        d1.sol(D1_SYMMETRIC, n, 13) = kept[i].cons2;
    }
    d1.word(D1_SOLUTIONS) = static_cast<int>(kept.size());
    print_kept(ctx, kept, combined);
    return static_cast<int>(kept.size());
}

}  // namespace kelmor
