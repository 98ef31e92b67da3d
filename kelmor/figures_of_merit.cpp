// Figures of merit of letter solutions and the best solution.
#include "kelmor/figures_of_merit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/units.hpp"

namespace kelmor {

namespace {

// Scores competing phase solutions and picks the best. dafoms_init starts a run, dafoms_collect
// stores the reflections of a trial, and a change of trial number closes it into a slot unless
// dafoms_drop has discarded it. dafoms_evaluate fetches the weak reflections and the consistency
// figures, and dafoms_rank derives the PSI0 and negative quartet figures that comfom weighs into
// one number. The slots in FomState share one index: entry_of and strong are built from the first
// slot and applied to the others, so every trial must bring the same reflections in the same
// order.
constexpr double RAD_PER_DEG = 3.14159265358979 / 180.0;

int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
int lis2(const korx::Context& ctx) { return korx::lis2_slot(ctx); }
long L(int v) { return long{v}; }

int round_half_away(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

// Brings an angle into 1 to 360, negative input included: -30 gives 330, and both 0 and 720 give
// 360.
int mod360_1(int p) {
    p %= 360;
    if (p < 1) p += 360;
    return p;
}

// An empty trial is ignored, so calling this again, as dafoms_rank does after dafoms_evaluate,
// adds no second slot. The first trial to be closed also builds entry_of, which leads from a
// reflection number to its position in a slot, with -1 for a reflection that was not collected.
void close_trial(korx::Context& ctx, FomState& f) {
    if (f.current.empty()) return;
    if (f.slots.empty()) {
        f.entry_of.assign(static_cast<std::size_t>(f.nrefl) + 1, -1);
        for (std::size_t e = 0; e < f.current_refl.size(); ++e)
            f.entry_of.at(static_cast<std::size_t>(f.current_refl[e])) = static_cast<int>(e);
    }
    if (static_cast<int>(f.slots.size()) >= std::min(f.slots_given, 25)) korx::kerner(ctx, -4, "DAFOMS");
    f.slots.push_back(f.current);
    f.current.clear();
    f.current_refl.clear();
}

// Phase of a looked-up reflection in solution s: (shift + phase) x sign.
int phase_in(const FomState& f, const Sincos& sc, std::size_t s, int entry, int ish) {
    // The size of ish selects the translation shift and its sign the Friedel mate. Phase 40 with
    // ish = -3 gives 40 + 90 = 130, returned as -130. The result is not reduced; callers pass
    // their sum through mod360_1. An ish of 0 has no shift and would throw, so the lookup must
    // have succeeded first.
    const int p = f.slots[s][static_cast<std::size_t>(entry)].phase + sc.trans_of(std::abs(ish));
    return ish < 0 ? -p : p;
}

double e_of(const FomState& f, std::size_t s, int entry) {
    return std::abs(f.slots[s][static_cast<std::size_t>(entry)].e1000) / 1000.0;
}

// In P1 mode a reflection has a single equivalent, whatever the symmetry of the crystal. Both
// generators compare this number with the count from symeq.
int nsymm_of(const Kelmor& s) { return s.p1 ? 1 : s.crys.a.nsymm(); }

// The hits and the total count triplets once, not once per solution, because the same index
// relations serve all solutions and only the phases and E values differ.
struct Psi0Sums {
    std::vector<std::array<double, 4>> per;  // [weak * nsol + s]: cos, sin, modulus, root of squares
    std::vector<int> hits;
    int total = 0;
};

// Triplets k + (h - k) = h with the strongest k and the weak h.
Psi0Sums psi0_sums(korx::Context& ctx, Kelmor& s, const FomState& f, const WeakList& weak) {
    const std::size_t nsol = f.slots.size();
    Psi0Sums p;
    p.per.assign(weak.size() * nsol, {0, 0, 0, 0});
    p.hits.assign(weak.size(), 0);
    const bool acentric = s.t.c(cw::CENTRIC) == 1 || s.p1;
    const std::vector<FomEntry>& slot1 = f.slots[0];
    for (std::size_t e = 0; e < slot1.size(); ++e) {
        if (!f.strong[e]) continue;
        const Index hk = unpak(s.t, slot1[e].packed);
        // The limit is tested between strong reflections, so the total may pass it by the triplets
        // of the last one. The figures are then formed from what has been gathered.
        if (p.total > FOM_MAX_TRIPLETS) {
            korx::write_fmt(ctx, lis2(ctx), "(' PSI0 generation is stopped at refl. No.',                       I3, 2X, 3I4)",
                            {L(static_cast<int>(e) + 1), L(hk[0]), L(hk[1]), L(hk[2])});
            break;
        }
        // A reflection with fewer equivalents than the symmetry allows is passed over, so each
        // strong reflection in the sums brings the same number of equivalents.
        const int ne = symeq(s, hk, true);
        if (ne != nsymm_of(s)) continue;
        const std::vector<Equivalent> klad = s.klad;
        for (std::size_t w = 0; w < weak.size(); ++w) {
            std::vector<std::array<double, 4>> add(nsol, {0, 0, 0, 0});
            for (const Equivalent& q : klad) {
                const Index d{weak[w][0] - q.h[0], weak[w][1] - q.h[1], weak[w][2] - q.h[2]};
                const Lookup lk = generq(s.t, d);
                // The first equivalent without a collected partner ends the work on this weak
                // reflection for the current strong one; triplets already added remain in the sums
                // and counts.
                if (lk.refl < 0 || lk.refl >= static_cast<int>(f.entry_of.size()) || f.entry_of[static_cast<std::size_t>(lk.refl)] < 0) break;
                const int ent = f.entry_of[static_cast<std::size_t>(lk.refl)];
                ++p.hits[w];
                ++p.total;
                for (std::size_t sol = 0; sol < nsol; ++sol) {
                    // The shift is added before the Friedel sign is applied, as in phase_in. Phase
                    // 30 with shift 180 and friedel -1 gives -210; a partner phase of 40 makes
                    // -170, which becomes 190.
                    const int pk = q.friedel * (s.sc.trans_of(q.code) + f.slots[sol][e].phase);
                    const int t = mod360_1(pk + phase_in(f, s.sc, sol, ent, lk.ish));
                    const double pe = e_of(f, sol, static_cast<int>(e)) * e_of(f, sol, ent);
                    const double c = pe * std::cos(t * RAD_PER_DEG);
                    add[sol][0] += c;
                    // In the centrosymmetric case the sine is left out, so the modulus is the
                    // absolute cosine term and the second sum stays 0.
                    if (acentric) {
                        const double sn = pe * std::sin(t * RAD_PER_DEG);
                        add[sol][1] += sn;
                        add[sol][2] += std::sqrt(c * c + sn * sn);
                        add[sol][3] += c * c + sn * sn;
                    } else {
                        add[sol][2] += std::abs(c);
                        add[sol][3] += c * c;
                    }
                }
            }
            for (std::size_t sol = 0; sol < nsol; ++sol) {
                auto& a = p.per[w * nsol + sol];
                a[0] += add[sol][0];
                a[1] += add[sol][1];
                a[2] += add[sol][2];
                // The root is taken over the equivalents of one strong reflection, and the roots
                // are then added up. Taking it after the loop over the strong reflections would
                // give a different denominator for PSIzero(2).
                a[3] += std::sqrt(add[sol][3]);
            }
        }
    }
    return p;
}

void print_sorted(korx::Context& ctx, std::string_view fmt, const std::vector<double>& a, const std::vector<double>& b,
                  const std::vector<int>& numbers) {
    // ordtab sorts in place, so copies are sorted here and the callers keep their figures in
    // solution order. The two columns are sorted separately: a printed row holds the figures of
    // the same rank, usually from different solutions, each followed by its own solution number.
    std::vector<double> sa = a, sb = b;
    const std::vector<int> ra = ordtab(sa), rb = ordtab(sb);
    for (std::size_t p = 0; p < sa.size(); ++p)
        korx::write_fmt(ctx, lis2(ctx), fmt,
                        {L(static_cast<int>(p) + 1), sa[p], L(numbers[static_cast<std::size_t>(ra[p])]), sb[p],
                         L(numbers[static_cast<std::size_t>(rb[p])])});
}

// PSI0 figure per solution; empty when not possible.
std::vector<double> psi0_figures(korx::Context& ctx, Kelmor& s, const FomState& f, const WeakList& weak,
                                 const std::vector<int>& numbers, int& triplets) {
    // For each solution the moduli of the phased sums are divided by the sums that would result if
    // the terms of a weak reflection all had the same phase. A weak reflection should have terms
    // that cancel, so a low ratio speaks for the solution.
    const std::size_t nsol = f.slots.size();
    const Psi0Sums p = psi0_sums(ctx, s, f, weak);
    const std::string fmt = "(' The ',I3,' weakest reflections take part in',I5,' triplet relationships.')";
    for (int u : {lis1(ctx), lis2(ctx)}) korx::write_fmt(ctx, u, fmt, {L(static_cast<int>(weak.size())), L(p.total)});
    std::vector<double> t1(nsol, 0.0), t2(nsol, 0.0), t3(nsol, 0.0);
    int used = 0, used_hits = 0;
    for (std::size_t w = 0; w < weak.size(); ++w) {
        // Weak reflections with too few triplets are left out of all three sums, for every
        // solution alike, so the ratios stay comparable.
        if (p.hits[w] < FOM_MIN_HITS) continue;
        ++used;
        used_hits += p.hits[w];
        for (std::size_t sol = 0; sol < nsol; ++sol) {
            const auto& a = p.per[w * nsol + sol];
            t1[sol] += std::sqrt(a[0] * a[0] + a[1] * a[1]);
            t2[sol] += a[2];
            t3[sol] += a[3];
        }
    }
    if (used == 0) {
        korx::write_fmt(ctx, lis2(ctx),
                        "(/,' Sory, PSIzero FOM not possible, there are not ','enough hits (10) per weak refl.')");
        // The count is set to zero although some triplets may have been found, because comfom
        // takes the weight of PSI0 from it.
        triplets = 0;
        return {};
    }
    triplets = p.total;
    std::vector<double> psi1(nsol), psi2(nsol);
    for (std::size_t sol = 0; sol < nsol; ++sol) {
        psi1[sol] = t2[sol] > 0 ? t1[sol] / t2[sol] : 0.0;
        psi2[sol] = t3[sol] > 0 ? t1[sol] / t3[sol] : 0.0;
    }
    korx::write_fmt(ctx, lis2(ctx),
                    "(/,' PSIzero FOM for the ',I2,' best solutions',' (with old solution numbers)',/,'    (for ',I3,"
                    "' weak reflections and number of hits',' per reflection is ',F5.1,'):',/,'    PSIzero(1) = sum "
                    "|sum(E(K) * E(H-K))| / sum(sum|','E(K) * E(H-K)|)',/,'    PSIzero(2) = sum |sum(E(K) * E(H-K))| "
                    "/ sum(sum|','E(K) * E(H-K)|**2)**1/2')",
                    {L(static_cast<int>(nsol)), L(used), static_cast<double>(used_hits) / used});
    korx::write_fmt(ctx, lis2(ctx), "(20X, 'PSI(1)', 11X, 'PSI(2)')");
    print_sorted(ctx, "(1X,I2,'. solution: ',2(F9.4,' - ',I2,3X))", psi1, psi2, numbers);
    const double best = *std::min_element(psi2.begin(), psi2.end());
    std::vector<double> fig(nsol);
    // The smallest PSIzero(2) gets 1 and the others their ratio to it: 0.4, 0.5 and 0.8 become 1,
    // 0.8 and 0.5. A value of 0 also counts as 1, which avoids dividing by it. PSIzero(1) is
    // printed but does not enter the figure.
    for (std::size_t sol = 0; sol < nsol; ++sol) fig[sol] = psi2[sol] > 0 ? best / psi2[sol] : 1.0;
    return fig;
}

// Comparing the remainder with 0 also works for negative indices, where an odd number leaves -1.
bool even(const Index& v) {
    return v[0] % 2 == 0 && v[1] % 2 == 0 && v[2] % 2 == 0;
}

// Q1 is the sum of E4 cos(phi), Q2 the sum of E4 and Q3 the sum of E4 |180 - phi|, where E4 is the
// product of the four E values. The count applies to all solutions.
struct QuartetSums {
    std::vector<std::array<double, 3>> q;   // per solution: Q1, Q2, Q3
    int count = 0;
};

// Quartets whose three cross terms are weak reflections.
QuartetSums quartet_sums(korx::Context& ctx, Kelmor& s, const FomState& f, const WeakList& weak) {
    const std::size_t nsol = f.slots.size();
    QuartetSums out;
    out.q.assign(nsol, {0, 0, 0});
    const int nsymm = nsymm_of(s);
    // The equivalents are copied out because the next symeq call overwrites s.klad, and the loops
    // below need those of h and k side by side.
    auto full = [&](const Index& h, std::vector<Equivalent>& eq) {
        const bool ok = symeq(s, h, false) == nsymm;
        eq = s.klad;
        return ok;
    };
    // Two more weak reflections must follow ih. Written as an addition, the test also holds for a
    // list of fewer than two, where size() - 2 would wrap around.
    for (std::size_t ih = 0; ih + 2 < weak.size(); ++ih) {
        if (out.count > FOM_MAX_QUARTETS) {
            korx::write_fmt(ctx, lis2(ctx), "(/' Negative quartet generation is stopped',    ' at weak refl. No.', I3, 2X, 3I4)",
                            {L(static_cast<int>(ih) + 1), L(weak[ih][0]), L(weak[ih][1]), L(weak[ih][2])});
            break;
        }
        std::vector<Equivalent> eh;
        if (!full(weak[ih], eh)) continue;
        for (std::size_t ik = ih + 1; ik < weak.size(); ++ik) {
            std::vector<Equivalent> ek;
            if (!full(weak[ik], ek)) continue;
            for (const Equivalent& kq : ek)
                for (std::size_t il = ik + 1; il < weak.size(); ++il)
                    for (const Equivalent& hq : eh) {
                        const Index& l = weak[il];
                        // From h', k' and l the four main terms follow: q1 is half of k' - h' + l,
                        // and the others are set so that the four add up to zero while q2 + q3 =
                        // h', q1 + q3 = k' and q1 + q2 = l. For h' = (1,1,0), k' = (1,0,1), l =
                        // (0,1,1) the double is (0,0,2), and the terms are (0,0,1), (0,1,0),
                        // (1,0,0) and (-1,-1,-1).
                        const Index twice{kq.h[0] - hq.h[0] + l[0], kq.h[1] - hq.h[1] + l[1], kq.h[2] - hq.h[2] + l[2]};
                        if (!even(twice)) continue;
                        const Index q1{twice[0] / 2, twice[1] / 2, twice[2] / 2};
                        const Index q2{l[0] - q1[0], l[1] - q1[1], l[2] - q1[2]};
                        const Index q3{kq.h[0] - q1[0], kq.h[1] - q1[1], kq.h[2] - q1[2]};
                        const Index q4{-q2[0] - kq.h[0], -q2[1] - kq.h[1], -q2[2] - kq.h[2]};
                        std::array<Lookup, 4> lk{generq(s.t, q1), generq(s.t, q2), generq(s.t, q3), generq(s.t, q4)};
                        std::array<int, 4> ent{};
                        bool all = true;
                        // A quartet needs all four main terms among the collected reflections, so
                        // the search stops at the first one missing and nothing is counted.
                        for (std::size_t i = 0; i < 4 && all; ++i) {
                            all = lk[i].refl >= 0 && lk[i].refl < static_cast<int>(f.entry_of.size()) &&
                                  f.entry_of[static_cast<std::size_t>(lk[i].refl)] >= 0;
                            if (all) ent[i] = f.entry_of[static_cast<std::size_t>(lk[i].refl)];
                        }
                        if (!all) continue;
                        ++out.count;
                        for (std::size_t sol = 0; sol < nsol; ++sol) {
                            double e4 = 1.0;
                            int phi = 0;
                            for (std::size_t i = 0; i < 4; ++i) {
                                e4 *= e_of(f, sol, ent[i]);
                                phi += phase_in(f, s.sc, sol, ent[i], lk[i].ish);
                            }
                            // The sum is reduced first because the distance from 180 is only
                            // meaningful within one turn: 180 gives 0, and 360 gives the largest
                            // value, 180.
                            phi = mod360_1(phi);
                            out.q[sol][0] += e4 * std::cos(phi * RAD_PER_DEG);
                            out.q[sol][1] += e4;
                            out.q[sol][2] += e4 * std::abs(180 - phi);
                        }
                    }
        }
    }
    return out;
}

// NEQ figure per solution; empty when at most 4 quartets.
std::vector<double> neq_figures(korx::Context& ctx, Kelmor& s, const FomState& f, const WeakList& weak,
                                const std::vector<int>& numbers, int& quartets) {
    const std::size_t nsol = f.slots.size();
    const QuartetSums q = quartet_sums(ctx, s, f, weak);
    quartets = q.count;
    if (q.count <= 4) {
        korx::write_fmt(ctx, lis2(ctx),
                        "(/,' Sorry, Negative Quartet FOM not possible, there',' are only ',I1,' hits ')", {L(q.count)});
        return {};
    }
    korx::write_fmt(ctx, lis1(ctx), "(' The ',I3,' weakest reflections take part in',I5,' negative quartets.')",
                    {L(static_cast<int>(weak.size())), L(q.count)});
    korx::write_fmt(ctx, lis2(ctx),
                    "(/,' The ',I3,' weakest reflections take part in',I4,' negative quartets.',/,' Negative quartet "
                    "FOMs (with old solution numbers):',/,'  Hauptman: NQEST = sum (E4 * cos(PH4)) / sum E4 ','   "
                    "(here: NQEST + 1)',/,'  Schenk:   NQC   = sum (E4 * |180-PH4|)         ','   (here: NQC / sum "
                    "E4 * 180)',/,20X,'NQEST',11X,'NQC')",
                    {L(static_cast<int>(weak.size())), L(q.count)});
    std::vector<double> nqest(nsol), nqc(nsol);
    for (std::size_t sol = 0; sol < nsol; ++sol) {
        const double q2 = q.q[sol][1];
        // Adding 1 moves NQEST from the range -1 to 1 into 0 to 2, so that the ratios below are
        // never negative. Both figures are 0 when the quartet phases are all 180 degrees, the
        // value expected when the cross terms are weak.
        nqest[sol] = q2 > 0 ? q.q[sol][0] / q2 + 1.0 : 1.0;
        nqc[sol] = q2 > 0 ? q.q[sol][2] / (q2 * 180.0) : 1.0;
    }
    print_sorted(ctx, "(I3,'. solution: ',2(F9.4,' - ',I2,3X))", nqest, nqc, numbers);
    const double m1 = *std::min_element(nqest.begin(), nqest.end());
    const double m2 = *std::min_element(nqc.begin(), nqc.end());
    // A figure of zero is the best possible: its ratio is taken as 1.
    auto ratio = [](double m, double v) { return v > 1.0e-12 ? m / v : 1.0; };
    std::vector<double> fig(nsol);
    // Both measures count equally, each relative to its best solution. NQEST values of 0.5 and 0.8
    // give 1 and 0.625 before averaging with the NQC ratios.
    for (std::size_t sol = 0; sol < nsol; ++sol) fig[sol] = (ratio(m1, nqest[sol]) + ratio(m2, nqc[sol])) / 2.0;
    return fig;
}

// Reads the weak reflections that E100 lists after its header. The list is the
// program's own scratch file, checked like any other file read back: every line must
// read as three integers within the index range of the packed reflection codes; a
// list that ends before its count stops as damaged.
WeakList read_weak(korx::Context& ctx) {
    constexpr int FIRST_WEAK_LINE = 3;  // after the header and the count line
    std::string line;
    // E100 must already stand at its count line, since this is the first line read and nothing
    // here rewinds the unit. A failed read is treated as an empty line, which leads to a count of
    // 0.
    if (ctx.units.read_line(E100_SLOT, line) != korx::IO_OK) line.clear();
    // The count is taken from columns 6 to 8; a shorter line, or a field that does not begin with
    // a number, counts as 0 and ends in the message about too few reflections.
    const std::string count = line.size() >= 8 ? line.substr(5, 3) : std::string();
    int n = 0;
    try {
        n = std::stoi(count);
    } catch (const std::exception&) {
        n = 0;
    }
    if (n < FOM_MIN_WEAK) korx::kerror(ctx, " There are not enough weak reflections (< 10)", 0, "DAFOMS");
    n = std::min(n, FOM_WEAK);
    if (ctx.systa(korx::PRINT) != 0) korx::write_line(ctx, lis2(ctx), line);
    WeakList weak;
    const korx::fmt::Format f("(3I4)");
    for (int i = 0; i < n; ++i) {
        const std::string at_line = std::to_string(FIRST_WEAK_LINE + i);
        std::string w;
        if (ctx.units.read_line(E100_SLOT, w) != korx::IO_OK)
            korx::kerror(ctx,
                         "Damaged file E100: it ends at line " + at_line + ", before weak reflection " +
                             std::to_string(i + 1) + " of " + std::to_string(n),
                         0, "DAFOMS");
        std::vector<korx::fmt::Value> v;
        try {
            v = f.read(w);
        } catch (const std::exception&) {
            v.clear();
        }
        // Both the number and the type of the values are tested, because std::get<long> further
        // down throws if the value is of another type.
        if (v.size() != 3 || !std::all_of(v.begin(), v.end(), [](const korx::fmt::Value& x) {
                return std::holds_alternative<long>(x);
            })) {
            korx::kerror(ctx, "Damaged file E100: line " + at_line + " does not read as a weak reflection (3I4)", 0,
                         "DAFOMS");
        }
        Index h{};
        for (int c = 0; c < 3; ++c) {
            const std::string field = std::string(1, "hkl"[c]) + " of line " + at_line;
            h[std::size_t(c)] = korx::checked_value(ctx, "E100", field, static_cast<double>(std::get<long>(v[std::size_t(c)])),
                                                   -korx::HKL_LIMIT, korx::HKL_LIMIT, "DAFOMS");
        }
        weak.push_back(h);
    }
    if (weak.size() < static_cast<std::size_t>(FOM_MIN_WEAK))
        korx::kerror(ctx, " There are not enough weak reflections (< 10)", 0, "DAFOMS");
    return weak;
}

}  // namespace

// Assigning a fresh FomState removes the slots, flags and counts of an earlier run, so no phases
// carry over. nrefl is the highest reflection number that dafoms_collect accepts, and it sets the
// size of entry_of.
void dafoms_init(FomState& f, int slots, double e1_strong, int nrefl) {
    f = FomState{};
    f.initialised = true;
    f.slots_given = slots;
    f.e1_strong = e1_strong;
    f.nrefl = nrefl;
    // The negative quartets test the half-sum (k' - h' + l) / 2 for whole indices directly
    // in every Laue class, not only from class 4 on: the preselection of l by parity
    // group that lower classes would use admits wrong groups for some pairs (groups 1
    // and 3 give 4 where h + k has group 2), and the direct test is exact for all.
    f.direct_parity = true;
    f.trial = 1;
}

// The trial number drives the storage: the first reflection with a new number closes the trial
// before it. The last trial has no successor and is closed by dafoms_evaluate or dafoms_rank.
void dafoms_collect(korx::Context& ctx, FomState& f, int trial, int packed, double e, int phase, double weight,
                    double e1, int refl) {
    if (f.nrefl > MAXADR) korx::kerror(ctx, "Reduce number of reflections to MAXADR (= 4000)", 0, "DAFOMS");
    if (trial != f.trial) {
        close_trial(ctx, f);
        f.trial = trial;
    }
    // Reflections beyond the capacity of a slot are dropped without a message. The trial change
    // above is handled first, so a full slot does not keep the next trial from starting.
    if (static_cast<int>(f.current.size()) >= FOM_ENTRIES) return;
    if (refl > f.nrefl || refl < 1) {
        for (int u : {lis1(ctx), lis2(ctx)}) korx::write_line(ctx, u, " too many symbols. Scaling error ?? Try to go on");
        return;
    }
    f.current.push_back({packed, round_half_away(1000.0 * e), phase, round_half_away(1000.0 * weight)});
    f.current_refl.push_back(refl);
    // The strong flags are set during the first stored trial and then used for every solution. One
    // flag is added per entry to keep both lists in step. Once FOM_STRONGEST are marked, later
    // reflections stay unmarked even with a larger E1, so the order of arrival matters.
    if (f.slots.empty()) {
        const bool mark = e1 >= f.e1_strong && f.nstrong < FOM_STRONGEST;
        f.strong.push_back(mark);
        if (mark) ++f.nstrong;
    }
}

void dafoms_drop(FomState& f) {
    f.current.clear();
    f.current_refl.clear();
    // While no slot is stored, the flags belong to the discarded trial; left in place, they would
    // be out of step with the entries of the next one.
    if (f.slots.empty()) {
        f.strong.clear();
        f.nstrong = 0;
    }
    // Moving the number on lets the caller continue with the next trial number without causing a
    // close.
    ++f.trial;
}

int dafoms_evaluate(korx::Context& ctx, Kelmor& s, FomState& f, const Difta1& d1) {
    close_trial(ctx, f);
    const int nsol = static_cast<int>(f.slots.size());
    korx::write_fmt(ctx, lis1(ctx), "(' Psi0 FOM and negative quartet FOM:')");
    korx::write_fmt(ctx, lis2(ctx), "(/' Psi0 FOM and negative quartet FOM:')");
    korx::write_fmt(ctx, lis2(ctx),
                    "(' Number of reflections stored in table:  ',I4,/,' Number of reflections in reduced table: "
                    "',I4,'  (= strongest refl.)')",
                    {L(nsol > 0 ? static_cast<int>(f.slots[0].size()) : 0), L(f.nstrong)});
    // With at most one solution there is nothing to compare: solution 1 is returned and E100 is
    // not read.
    if (nsol <= 1) {
        f.initialised = false;
        return 1;
    }
    const WeakList weak = read_weak(ctx);
    std::vector<int> cons1, cons2, numbers;
    // Slot s is matched with record s of the symmetric block by position: word 11 is the solution
    // number used in the printout, words 12 and 13 the two consistency figures times 1000. Slots
    // must therefore be collected in the order of these records.
    for (int sol = 1; sol <= nsol; ++sol) {
        numbers.push_back(d1.sol(D1_SYMMETRIC, sol, 11));
        cons1.push_back(d1.sol(D1_SYMMETRIC, sol, 12));
        cons2.push_back(d1.sol(D1_SYMMETRIC, sol, 13));
    }
    return dafoms_rank(ctx, s, f, weak, cons1, cons2, numbers);
}

namespace {

// The reduced table (PRINT only): its size and the strongest reflections, twelve to a
// line after the running number of the first.
void list_strongest(korx::Context& ctx, const Kelmor& s, const FomState& f) {
    // The conditional expression yields a temporary vector, a copy of the slot or an empty one,
    // and binding it to the const reference keeps it alive to the end of the function.
    const std::vector<FomEntry>& slot1 = f.slots.empty() ? std::vector<FomEntry>{} : f.slots[0];
    korx::write_fmt(ctx, lis2(ctx),
                    "(' The table of ',I4,' reflections is reduced to',I4,' strongest reflections (min E1 = ',F5.3,')')",
                    {L(static_cast<int>(slot1.size())), L(f.nstrong), f.e1_strong});
    korx::write_fmt(ctx, lis2(ctx), "(' The ', I4, ' strongest reflections:', /, '   No   H  K  L')", {L(f.nstrong)});
    std::vector<korx::fmt::Value> line;
    int number = 0;
    for (std::size_t e = 0; e < slot1.size() && e < f.strong.size(); ++e) {
        if (!f.strong[e]) continue;
        if (line.empty()) line.emplace_back(L(number + 1));
        ++number;
        const Index h = unpak(s.t, slot1[e].packed);
        for (int x : h) line.emplace_back(L(x));
        // A full line has 37 values, the running number and twelve index triples. A partly filled
        // line is written after the loop.
        if (line.size() == 1 + 12 * 3) {
            korx::write_fmt(ctx, lis2(ctx), "(I5,12(1X,3I3))", line);
            line.clear();
        }
    }
    if (!line.empty()) korx::write_fmt(ctx, lis2(ctx), "(I5,12(1X,3I3))", line);
}

}  // namespace

// Returns the 1-based position of the best solution, or 0 if neither figure could be formed. The
// three vectors need one element per stored slot, since comfom takes its number of solutions from
// cons1 and indexes the others with it. If figures is given, it receives PSI0, NEQ and their
// counts as they go into comfom.
int dafoms_rank(korx::Context& ctx, Kelmor& s, FomState& f, const WeakList& weak, const std::vector<int>& cons1,
                const std::vector<int>& cons2, const std::vector<int>& numbers, FomFigures* figures) {
    close_trial(ctx, f);
    const std::size_t nsol = f.slots.size();
    if (ctx.systa(korx::PRINT) != 0) {
        korx::write_fmt(ctx, lis2(ctx), "('    (G = parity group)')");
        std::vector<korx::fmt::Value> v;
        for (const Index& w : weak) {
            for (int x : w) v.emplace_back(L(x));
            v.emplace_back(L(igroup(s.crys.a(korx::crysa::ILAUE), s.crys.a(korx::crysa::IUNIQ), w) - 1));
        }
        korx::write_fmt(ctx, lis2(ctx), "('   H  K  L G',/,(10(1X,3I3,I2)))", v);
        list_strongest(ctx, s, f);
    }
    ComfomInput in;
    in.cons1 = cons1;
    in.cons2 = cons2;
    in.numbers = numbers;
    in.psi0 = psi0_figures(ctx, s, f, weak, numbers, in.triplets);
    in.neq = neq_figures(ctx, s, f, weak, numbers, in.quartets);
    if (in.psi0.empty() && in.neq.empty()) {
        f.initialised = false;
        return 0;
    }
    // A missing figure is filled with zeros so that comfom can index it. Its count is zero as
    // well, which gives it no weight, and the zeros do not lower the combined figure.
    if (in.psi0.empty()) in.psi0.assign(nsol, 0.0);
    if (in.neq.empty()) {
        in.neq.assign(nsol, 0.0);
        in.quartets = 0;
    }
    if (figures != nullptr) *figures = {in.psi0, in.neq, in.triplets, in.quartets};
    const ComfomResult r = comfom(ctx, in);
    f.initialised = false;
    return r.best;
}

// Looks up an index triple in the address table and returns an untouched Lookup if it is out of
// range or has no entry. An entry holds the record number in its remainder by 4096 and the shift
// code less 1 in the quotient. For the entry -8197 at a positive packed index, the record is 5 and
// the code 3, and as the signs differ ish is -3.
Lookup generq(const Difta0& t, const Index& q) {
    Lookup out;
    for (int i = 0; i < 3; ++i)
        if (std::abs(q[static_cast<std::size_t>(i)]) > t.mhkl(i + 1)) return out;
    const int p = inpack(t, q);
    if (p == 0 || std::abs(p) > t.first_offset()) return out;
    const int v = t[std::abs(p)];
    if (v == 0) return out;
    out.refl = std::abs(v) % ADDRESS_RECORD_UNIT;
    const int code = std::abs(v) / ADDRESS_RECORD_UNIT + 1;
    out.ish = (v < 0) == (p < 0) ? code : -code;
    return out;
}

// Sorts v in ascending order, cuts it to 25 values and returns the old position of each. Reversing
// before the stable sort puts the later of two equal values first: 0.5, 0.2, 0.5 gives the
// positions 1, 2, 0.
std::vector<int> ordtab(std::vector<double>& v) {
    if (v.size() > static_cast<std::size_t>(25)) v.resize(25);
    std::vector<int> rank(v.size());
    std::iota(rank.begin(), rank.end(), 0);
    std::reverse(rank.begin(), rank.end());
    std::stable_sort(rank.begin(), rank.end(), [&v](int a, int b) {
        return v[static_cast<std::size_t>(a)] < v[static_cast<std::size_t>(b)];
    });
    const std::vector<double> old = v;
    for (std::size_t p = 0; p < v.size(); ++p) v[p] = old[static_cast<std::size_t>(rank[p])];
    return rank;
}

ComfomResult comfom(korx::Context& ctx, const ComfomInput& in) {
    ComfomResult r;
    double wpsi = 4.0, wneq = 6.0;
    // The weights follow the number of relations behind a figure. With 50 triplets and 100
    // quartets they are 2, 4, 4 and 6, or 0.125, 0.25, 0.25 and 0.375 after division by 16. The
    // consistency figures keep their 2 and 4, so the sum is never zero.
    if (in.triplets == 0) wpsi = 0.0;
    else if (in.triplets < 20) wpsi = 2.0;
    if (in.quartets < 5) wneq = 0.0;
    else if (in.quartets < 20) wneq = 2.0;
    else if (in.quartets > 290) wneq = 7.0;
    r.weights = {2.0, 4.0, wpsi, wneq};
    const double sum = r.weights[0] + r.weights[1] + r.weights[2] + r.weights[3];
    for (double& w : r.weights) w /= sum;
    const std::size_t n = in.cons1.size();
    r.cfom.resize(n);
    for (std::size_t s = 0; s < n; ++s)
        r.cfom[s] = r.weights[0] * in.cons1[s] / 1000.0 + r.weights[1] * in.cons2[s] / 1000.0 +
                    r.weights[2] * in.psi0[s] + r.weights[3] * in.neq[s];
    // Descending by CFOM, a later solution before an equal earlier one.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::reverse(order.begin(), order.end());
    std::stable_sort(order.begin(), order.end(), [&r](int a, int b) {
        return r.cfom[static_cast<std::size_t>(a)] > r.cfom[static_cast<std::size_t>(b)];
    });
    r.rank.assign(n, 0);
    // order lists the solutions from best to worst, and rank is its inverse: the place of each
    // solution, counted from 1, for the last column of the table.
    for (std::size_t p = 0; p < n; ++p) r.rank[static_cast<std::size_t>(order[p])] = static_cast<int>(p) + 1;
    // Positions in order start at 0 and solution numbers at 1. An empty input yields solution 1.
    r.best = n > 0 ? order[0] + 1 : 1;
    korx::write_fmt(ctx, lis2(ctx),
                    "(' Combined FOM:', /,                         '                 CONS1   CONS2    PSI0    NEQ '/ "
                    "              ' Rel.weights ', 4F8.3 /                                        ' No  orig.No' , 40X, "
                    "'CFOM  Range')",
                    {r.weights[0], r.weights[1], r.weights[2], r.weights[3]});
    for (std::size_t s = 0; s < n; ++s)
        korx::write_fmt(ctx, lis2(ctx), "(I3,I6,F13.3,4F8.3,I4)",
                        {L(static_cast<int>(s) + 1), L(in.numbers.empty() ? 0 : in.numbers[s]), in.cons1[s] / 1000.0,
                         in.cons2[s] / 1000.0, in.psi0[s], in.neq[s], r.cfom[s], L(r.rank[s])});
    korx::write_fmt(ctx, lis2(ctx), "( ' Combined FOM: best solution is solution',        ' No. ', I3)", {L(r.best)});
    return r;
}

}  // namespace kelmor
