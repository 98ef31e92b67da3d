// Letter relations and sign analysis.
#include "kelmor/letter_relations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelmor/figures_of_merit.hpp"
#include "kelmor/letter_codes.hpp"
#include "kelmor/letter_solutions.hpp"
#include "kelmor/symbolic_phases.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace kelmor {

namespace {

// Turns the phase indications chained to each reflection into evidence about the letters A, B, ...
// and solves for a phase value per letter. symrel drives it: collect_relations walks the record
// chains and fills one LetterRelations, and symana then works on its symmetric and antisymmetric
// parts separately, as the mode asks. Outside special mode the first solution of each part is
// merged by combine_letter; in special mode the solutions pass through tables in Difta1 to solcom
// and dafoms_evaluate. The alps scale must be set before relations are collected, and the tables
// stored before solcom runs.
constexpr int MODE_LOCAL = 1;
constexpr int MODE_CENTRIC = 4;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
long L(int v) { return long{v}; }
int sgn(int v) { return v < 0 ? -1 : 1; }

// A and -A share one index. The letter must not be 0, which would wrap to the largest size_t.
std::size_t ix(int letter) { return static_cast<std::size_t>(std::abs(letter) - 1); }

// Links are relative: a link of 3 on record 7 leads to record 10, and a link of 0 ends the chain.
int next_record(const Difta1& d1, int r) { return d1.rel(r, REL_LINK) == 0 ? 0 : r + d1.rel(r, REL_LINK); }

bool twice_a_letter(const LetterPair& p) { return p[1] != 0 && std::abs(p[0]) == std::abs(p[1]); }

// WEIGHT_SUM is read here as the number of the first record, so 0 or less means no chain. Mode 1
// also asks for SIN_SUM of at least 0, a negative EW, or SIN_SUM from -8 to -4.
bool takes_part(const Difta0& t, int k) {
    if (t.field(k, fld::WEIGHT_SUM) <= 0) return false;
    if (t.c(cw::SYMBOL_MODE) != MODE_LOCAL) return true;
    const int f5 = t.field(k, fld::SIN_SUM);
    return f5 >= 0 || t.field(k, fld::EW) < 0 || (f5 >= -8 && f5 <= -4);
}

// Element 0 of the array supplies the letter count, so evidence starts at element 1. XOR cancels a
// letter that occurs twice, whatever its sign: AB against B lands on the element of A alone.
int combination(const RelationArray& ka, const std::vector<int>& letters) {
    int c = 0;
    for (int l : letters) c ^= letter_weight(ka[0], std::abs(l));
    return c;
}

// Relations of a reflection with a known numeric phase.
void numeric_relations(const Kelmor& s, const Symbolic& y, int k, LetterRelations& rel) {
    const Difta1& d1 = y.d1;
    const bool pairs = s.t.c(cw::SYMBOL_MODE) != MODE_CENTRIC;
    const int known = s.t.field(k, fld::PHASE);
    for (int r = s.t.field(k, fld::WEIGHT_SUM); r > 0; r = next_record(d1, r)) {
        const double rr = alps(d1, RELATION_LENGTH * r) / 4.0;
        if (rr < 0.0) continue;
        const PhaseDifference d = phdif(known, d1.rel(r, REL_SIN));
        // Agreement counts for, disagreement against: with rr = 2 a difference of 30 degrees gives
        // 120, one of 150 gives -120 and one of 90 gives 0.
        const int e = relation_evidence(rr, 90 - d.dabs);
        const LetterPair p = decol2(d1.rel(r, REL_CODE));
        if (p[1] == 0 && p[0] != 0) {
            rel.cos_evidence[ix(p[0])] += e;
            // Distance from the nearer of 0 and 180, so 150 counts as 30. The letter's sign is
            // multiplied in below so that records with A and with -A add to the same quantity.
            const int t = std::min(d.dabs, 180 - d.dabs);
            if (t > 4) rel.sin_evidence[ix(p[0])] += relation_evidence(rr, t) * sgn(d.d) * sgn(p[0]);
        } else if (p[1] != 0 && !twice_a_letter(p)) {
            rel.symmetric[static_cast<std::size_t>(1 + combination(rel.symmetric, {p[0], p[1]}))] += e;
            // The indication concerns the signed sum of the letters: A + B near 0 means opposite
            // sines, hence -e for equal signs, while A - B near 0 means equal ones.
            if (pairs) rel.pairs[ix(p[0])][ix(p[1])] += sgn(p[0]) == sgn(p[1]) ? -e : e;
        }
    }
}

// Relations between two indications of one reflection.
void record_pair(const Kelmor& s, const Symbolic& y, int r1, int ph1, int rel1, int r2, LetterRelations& rel) {
    const Difta1& d1 = y.d1;
    const int r = ialp(rel1, static_cast<int>(alps(d1, RELATION_LENGTH * r2)));
    if (r <= 0) return;
    const int c1 = d1.rel(r1, REL_CODE), c2 = d1.rel(r2, REL_CODE);
    const LetterPair p1 = decol2(c1), p2 = decol2(c2);
    // Two two-letter records would bring in up to four letters, so such pairs are dropped. A
    // doubled letter in r1 was already ruled out by chain_relations, which is why the next test
    // looks at r2 only.
    if (p1[1] != 0 && p2[1] != 0) return;
    if (twice_a_letter(p2) || c2 == -c1) return;
    const PhaseDifference d = phdif(ph1, d1.rel(r2, REL_SIN));
    const int e = (90 - d.dabs) * r;
    std::vector<int> letters;
    for (int l : {p1[0], p1[1], p2[0], p2[1]})
        if (l != 0) letters.push_back(l);
    // Counted before cancellation, so AB against B is a three-letter relation although only A
    // remains.
    if (letters.size() >= 3) ++rel.three_letter;
    rel.symmetric[static_cast<std::size_t>(1 + combination(rel.symmetric, letters))] += e;
    // Two indications are equated here, so the letters enter as a difference and the sign rule is
    // the reverse of numeric_relations: A against B gives +e, A against -B gives -e.
    if (p1[1] == 0 && p2[1] == 0 && p1[0] != 0 && p2[0] != 0 && std::abs(p1[0]) != std::abs(p2[0]) &&
        s.t.c(cw::SYMBOL_MODE) != MODE_CENTRIC)
        rel.pairs[ix(p1[0])][ix(p2[0])] += sgn(c1) != sgn(c2) ? -e : e;
}

// Relations of any other reflection: its indications compared pairwise.
void chain_relations(const Kelmor& s, const Symbolic& y, int k, LetterRelations& rel) {
    const Difta0& t = s.t;
    const Difta1& d1 = y.d1;
    const bool local = t.c(cw::SYMBOL_MODE) == MODE_LOCAL;
    for (int r1 = t.field(k, fld::WEIGHT_SUM); r1 > 0; r1 = next_record(d1, r1)) {
        // The last record has no later partner and serves only as r2. A chain of one record
        // therefore adds nothing, not even sine evidence.
        if (next_record(d1, r1) == 0) break;
        // An own record takes its phase from the reflection and its weight from LETTER_OWN times
        // the alps scale, not from its stored values.
        const bool own = d1.rel(r1, REL_COS) == LETTER_OWN;
        const int rel1 = own ? static_cast<int>(LETTER_OWN * d1.alps_scale())
                             : static_cast<int>(alps(d1, RELATION_LENGTH * r1));
        const int ph1 = own ? t.field(k, fld::PHASE) : d1.rel(r1, REL_SIN);
        if (rel1 < 1) continue;
        const LetterPair p = decol2(d1.rel(r1, REL_CODE));
        if (twice_a_letter(p)) continue;
        if (p[1] == 0 && p[0] != 0 && t.field(k, fld::EW) >= 3) {
            const PhaseDifference d = phdif(t.field(k, fld::PHASE), ph1);
            const int tt = std::min(d.dabs, 180 - d.dabs);
            // The product is truncated toward zero: EW 4, tt 50 and rel1 100 add 2 * 50 * 100 /
            // 100 = 100, while EW 9, tt 10 and rel1 3 give 0.9 and add nothing.
            if (tt > 4)
                rel.sin_evidence[ix(p[0])] +=
                    static_cast<int>(std::sqrt(static_cast<double>(t.field(k, fld::EW))) * tt * sgn(d.d) * rel1 / 100.0) *
                    sgn(p[0]);
        }
        // In mode 1 a two-letter record cannot open a pair, but it can still be the second member
        // for an earlier record.
        if (local && p[1] != 0) continue;
        for (int r2 = next_record(d1, r1); r2 > 0; r2 = next_record(d1, r2)) record_pair(s, y, r1, ph1, rel1, r2, rel);
    }
}

void store_solutions(Difta1& d1, int base, const std::vector<SignSolution>& sols) {
    for (std::size_t i = 0; i < sols.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        for (int j = 1; j <= MAX_LETTERS; ++j) d1.sol(base, n, j) = sols[i].values[static_cast<std::size_t>(j - 1)];
        d1.sol(base, n, 11) = sols[i].rank;
        d1.sol(base, n, 12) = sols[i].value32;
    }
}

void print_frequencies(korx::Context& ctx, const LetterSetFilter& f, const std::array<int, MAX_LETTERS>& counts,
                       int n, int reflections) {
    std::vector<korx::fmt::Value> head{L(reflections)}, c, p;
    for (int i = 0; i < n; ++i) {
        head.emplace_back(std::string(1, KLADC[static_cast<std::size_t>(i)]));
        c.emplace_back(L(counts[static_cast<std::size_t>(i)]));
        p.emplace_back(f.percentages()[static_cast<std::size_t>(i)]);
    }
    korx::write_fmt(ctx, lis2(ctx), "(' Symbol frequency for ',I5,' reflections: ',/,10X,10(4X,A1))", head);
    korx::write_fmt(ctx, lis2(ctx), "(11X, 10I5)", c);
    korx::write_fmt(ctx, lis2(ctx), "('   (in %) ', 1X, 10F5.1)", p);
    if (ctx.systa(korx::PRINT) != 0)
        korx::write_fmt(ctx, lis2(ctx),
                        "(' Two solutions are equal, if the symbol'                     ,' changes', /, "
                        "'    between them are',                        ' less than ', F5.1, ' %')",
                        {static_cast<double>(f.threshold())});
}

}  // namespace

// Clamping comes before the cast because converting a double outside the int range is undefined. A
// NaN or infinite weight gives 0, and fractions are cut off: 1.3 * 7 gives 9.
int relation_evidence(double weight, int degrees) {
    if (!std::isfinite(weight)) return 0;
    const double limit = RELATION_EVIDENCE_MAX;
    return static_cast<int>(std::clamp(weight * degrees, -limit, limit));
}

// Weighted mean with av counted mode - 1 times; mode must not be 0. In mode 2, sv 0 and av 90 give
// 45. For sv 0 and av 270 the zero is taken as 360, giving 315; a plain mean would give 135, the
// opposite direction.
int combine_letter(int sv, int av, int mode) {
    if (sv == 0 && av == 270) sv = 360;
    return ((mode - 1) * av + sv) / mode;
}

LetterRelations collect_relations(const Kelmor& s, const Symbolic& y) {
    const Difta0& t = s.t;
    LetterRelations rel;
    rel.symmetric = make_relation_array(y.d1.word(D1_LETTERS));
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        if (!takes_part(t, k)) continue;
        if (t.field(k, fld::EW) < 0 && t.field(k, fld::E100) > 0)
            numeric_relations(s, y, k, rel);
        else
            chain_relations(s, y, k, rel);
    }
    return rel;
}

// Counts each reflection that has a chain, including those takes_part rejects in mode 1.
std::array<int, MAX_LETTERS> letter_frequencies(const Kelmor& s, const Symbolic& y, int& reflections) {
    std::array<int, MAX_LETTERS> counts{};
    reflections = 0;
    for (int r = 1; r <= s.t.record_count(); ++r) {
        const int first = s.t.field(s.t.offset_of(r), fld::WEIGHT_SUM);
        if (first <= 0) continue;
        ++reflections;
        for (int rec = first; rec > 0; rec = next_record(y.d1, rec)) {
            // A record counts once for each letter it holds: a doubled letter (AA) once.
            const LetterPair letters = decol2(y.d1.rel(rec, REL_CODE));
            if (letters[0] != 0) ++counts[ix(letters[0])];
            if (letters[1] != 0 && (letters[0] == 0 || ix(letters[1]) != ix(letters[0]))) ++counts[ix(letters[1])];
        }
    }
    return counts;
}

LetterSolution symrel(korx::Context& ctx, Kelmor& s, Symbolic& y) {
    Difta0& t = s.t;
    Difta1& d1 = y.d1;
    const int mode = t.c(cw::SYMBOL_MODE);
    const int n = d1.word(D1_LETTERS);
    const bool special = special_mode(t);
    for (int u : {lis1(ctx), lis2(ctx)})
        korx::write_fmt(ctx, u, "(/,' Analysis of the symbolic phases  A, B, ....')");
    // chain_relations reads this scale, so it has to be set before collect_relations; E000R must
    // not be zero.
    d1.alps_scale() = 2.0 / t.r(cw::E000R);
    d1.clear_solutions();
    LetterRelations rel = collect_relations(s, y);

    int reflections = 0;
    const std::array<int, MAX_LETTERS> freq = letter_frequencies(s, y, reflections);
    const LetterSetFilter frequencies(freq, n);
    if (special) print_frequencies(ctx, frequencies, freq, n, reflections);

    std::vector<SignSolution> sym, anti;
    if (mode != MODE_LOCAL) {
        korx::write_fmt(ctx, lis2(ctx), "(' ',I5,' 3-letter-relations used')", {L(rel.three_letter)});
        // Each analysis works on its own copy, so sets offered in one do not affect the other.
        LetterSetFilter filter = frequencies;
        const DistinctTest test = [&](const std::array<int, MAX_LETTERS>& v) { return filter.offer(ctx, v); };
        sym = symana(ctx, 0, rel.cos_evidence, rel.symmetric, special ? &test : nullptr);
        if (!special)
            for (int u : {lis1(ctx), lis2(ctx)}) korx::write_line(ctx, u, " ***** Origin fixed *****");
    }
    if (mode != MODE_CENTRIC) {
        RelationArray ka = make_relation_array(n);
        // A pair may have been stored as [A][B] or [B][A], depending on record order. Both orders
        // are visited and the OR of the weights is symmetric, so they add up in one element.
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                if (i != j)
                    ka[static_cast<std::size_t>(1 + (letter_weight(n, i) | letter_weight(n, j)))] +=
                        rel.pairs[ix(i)][ix(j)];
        LetterSetFilter filter = frequencies;
        const DistinctTest test = [&](const std::array<int, MAX_LETTERS>& v) { return filter.offer(ctx, v); };
        anti = symana(ctx, 90, rel.sin_evidence, ka, special ? &test : nullptr);
        if (special && mode != 2) korx::write_line(ctx, lis2(ctx), " ***** Enantiomorph fixed *****");
    }
    if (mode > 1) t.r(cw::E1MIN_ZERO) = t.r(cw::ERMIN) - 0.1;
    store_solutions(d1, D1_SYMMETRIC, sym);
    store_solutions(d1, D1_ANTISYMMETRIC, anti);

    LetterSolution isol{};
    if (!special) {
        std::array<int, MAX_LETTERS> sv{}, av{};
        if (!sym.empty()) sv = sym.front().values;
        if (!anti.empty()) av = anti.front().values;
        // With these copies combine_letter returns the one set that was solved: mode 1 yields sv,
        // and mode 4 yields (3 * sv + sv) / 4 = sv.
        if (mode == MODE_LOCAL) sv = av;
        if (mode == MODE_CENTRIC) av = sv;
        for (int i = 0; i < n; ++i)
            isol[static_cast<std::size_t>(i)] =
                combine_letter(sv[static_cast<std::size_t>(i)], av[static_cast<std::size_t>(i)], mode);
    } else {
        int n1 = static_cast<int>(sym.size()), n2 = static_cast<int>(anti.size());
        // An analysis that was not run or found nothing counts as one, or the product passed to
        // dafoms_init would be 0: no symmetric and 6 antisymmetric solutions still give 6.
        n1 = std::max(n1, 1);
        n2 = std::max(n2, 1);
        if (t.c(cw::NREFL) > MAXADR)
            korx::kerror(ctx, "Reduce number of reflections to MAXADR (= 4000)", 0, "DAFOMS");
        dafoms_init(*y.foms, std::min(n1 * n2, MAX_SOLUTIONS), t.r(cw::FOM_E1_FEW), t.c(cw::NREFL));
        if (mode == MODE_LOCAL) {
            // The result is read from the symmetric table below, so mode 1 copies its
            // antisymmetric solutions there.
            for (int w = 0; w < MAX_SOLUTIONS * SOLUTION_WORDS; ++w) d1.word(D1_SYMMETRIC + w) = d1.word(D1_ANTISYMMETRIC + w);
            n1 = static_cast<int>(anti.size());
        } else {
            n1 = static_cast<int>(sym.size());
        }
        solcom(ctx, s, y, n1, static_cast<int>(anti.size()), mode);
        // Solution numbers start at 1, so a lower result is raised to keep the table access valid.
        const int best = std::max(1, dafoms_evaluate(ctx, s, *y.foms, d1));
        isol[MAX_LETTERS] = best;
        for (int j = 1; j <= n; ++j) isol[static_cast<std::size_t>(j - 1)] = d1.sol(D1_SYMMETRIC, best, j);
    }
    const std::string head = special ? "(' Results of the PSI0 and negative quartet FOMs',' for the symbolic phases:')"
                                     : "(' Results of the symbolic addition method for',' the symbolic phases:')";
    std::vector<korx::fmt::Value> items;
    for (int i = 0; i < n; ++i) {
        items.emplace_back(std::string(1, KLADC[static_cast<std::size_t>(i)]));
        items.emplace_back(L(isol[static_cast<std::size_t>(i)]));
    }
    for (int u : {lis1(ctx), lis2(ctx)}) {
        korx::write_fmt(ctx, u, head);
        korx::write_fmt(ctx, u, "(3X,10(A1,'=',I3,2X))", items);
    }
    return isol;
}

}  // namespace kelmor
