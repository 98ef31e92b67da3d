// The search loop, its limits and its strategy.
#include "blorm/search.hpp"

#include <algorithm>
#include <cmath>

#include "blorm/output.hpp"
#include "blorm/search_steps.hpp"
#include "blorm/symmetry_map.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

constexpr double SPECIAL_RADIUS = 0.7;   // Angstrom: lockin radius of special positions
constexpr double SHIFT_REPORTED = 0.1;   // Angstrom: larger moves are listed

// A limit is on the stored map scale and current only after the latest pathli, which resets the
// table to -1 on each call.
double lim(const Blorm& b, int i, int j) { return b.patdat.real(pd::cross(i, j)); }

int nint_frac(double v) { return static_cast<int>(100.1 * v); }

// Not the same as b.p1mode, which can also be set for a group with symmetry; evalux_first tells
// the two apart.
bool p1_group(const Blorm& b) { return b.crys.a.nsymm() * b.crys.a.icent() == 1; }

}  // namespace

// Corrects the first np peaks in pk itself and copies them, so b.sympeaks and the candidates stay
// alike. In P1 mode the peaks are copied unchanged.
void occupa(korx::Context& ctx, const Blorm& b, bool p1mode, std::vector<Rec5>& pk, std::vector<Rec5>& copy, int np) {
    copy.clear();
    for (int n = 0; n < np && n < static_cast<int>(pk.size()); ++n) {
        Rec5& p = pk[static_cast<std::size_t>(n)];
        if (!p1mode) {
            const korx::Vec3 x{p[0], p[1], p[2]};
            p[4] = occupx(b.crys, x);
            // A factor below 1 marks a position on or near a symmetry element. The peak is moved
            // exactly onto it, so that its images coincide instead of lying a short distance
            // apart.
            if (p[4] < 0.99) {
                const korx::SpecialPosition sp = korx::lockin(ctx, b.crys, x, SPECIAL_RADIUS);
                if (sp.dist > SHIFT_REPORTED) {
                    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                                    "(' Atom ',I3,' locked in: peak shifted over',F6.2,' Angstrom',/,' Peak xyz:',"
                                    "3F9.5,' LOCKED xyz:',3F9.5)",
                                    {long{n + 1}, sp.dist, x[0], x[1], x[2], sp.xc[0], sp.xc[1], sp.xc[2]});
                }
                p[0] = sp.xc[0];
                p[1] = sp.xc[1];
                p[2] = sp.xc[2];
            }
        }
        copy.push_back(p);
    }
}

// Sets the limits a Patterson value must reach for each pair of types, and returns how many
// leading peaks of pk are high enough to use. The first call also derives PLIM and a starting
// fraction from the peaks; later calls take the fraction from FRAC, which evalux adjusts, so
// pathli has to follow each evalux. The peaks must be in falling order of height.
int pathli(korx::Context& ctx, Blorm& b, const std::vector<Rec5>& pk, int np) {
    StrategyState& st = b.strategy;
    const int lis2 = korx::lis2_slot(ctx);
    const double s = b.patdat.real(pd::PER_Z2);
    const double z0 = b.patdat.real(pd::ZERO);
    for (int w = pd::CROSS; w <= pd::WORDS; ++w) b.patdat.real(w) = -1.0;
    const double plimol = b.patdat.real(pd::PLIM);
    double frac = 0.0;
    const bool first = st.pathli_first;
    if (first) {
        st.pathli_first = false;
        const double h = b.elema.real(el::HEAVY_ASU);
        double plimth = 0.0;
        double atsmin = 0.0;
        if (b.p1mode) {
            plimth = b.z(1) * b.z(b.elema(el::LAST_TYPE)) * s + z0;
            frac = 0.4;
            // For P1 mode the number wanted is the count of atom pairs plus one, at least 11: six
            // atoms give 15 + 1 = 16, four give 7 and are raised to 11.
            atsmin = std::max(11.0, (h * h - h) / 2.0 + 1.0);
        } else {
            const int k = b.elema(el::LIGHTEST_HEAVY);
            plimth = static_cast<double>(b.z(k)) * b.z(k) * s + z0;
            frac = 0.3;
            atsmin = 4.0 * h;
        }
        double plim = std::max(plimol, z0 + 1.25 * frac * (plimth - z0));
        double sum = 0.0;
        // Walks down the peaks until their occupancies add up to the number wanted, then lowers
        // PLIM to that height, but not below the value it came in with.
        for (const Rec5& p : pk) {
            sum += std::min(p[4], 1.0);
            if (sum + 0.01 > atsmin) {
                plim = std::max(std::min(plim, p[3]), plimol);
                break;
            }
        }
        b.patdat.real(pd::PLIM) = plim;
        // Undoes the factor 1.25 of the self limits. With plimth 100 above zero and plim 50 above
        // it, the fraction is 0.8 * 0.5 = 0.4. Below 0.3 both the fraction and PLIM are raised to
        // match 0.3.
        frac = 0.8 * (plim - z0) / (plimth - z0);
        if (frac < 0.3) {
            frac = 0.3;
            b.patdat.real(pd::PLIM) = z0 + 0.3 * (plimth - z0);
        }
    }
    double& sysfrac = ctx.systa.real(sy::FRAC);
    // A FRAC already set takes precedence over the fraction worked out here; an unset one is
    // filled with it. On later calls the local value is 0, so FRAC alone decides.
    if (sysfrac > 0.01) frac = sysfrac;
    if (sysfrac < 0.01) sysfrac = frac;
    if (nint_frac(frac) != st.printed_frac) {
        st.printed_frac = nint_frac(frac);
        korx::write_fmt(ctx, lis2, "(/' Limit P(Patterson) =',F5.2,' x P(theoretical)')", {frac});
    }
    const int lead = b.elema(el::LEAD_TYPE);
    const int last = b.elema(el::LAST_TYPE);
    // After the first call the limits among the lead types are no longer set and stay at -1, so
    // only pairs with at least one later type are tested against a real limit.
    const int i1 = first ? 1 : (lead > 0 && lead < last ? lead + 1 : 1);
    const int ntype = b.elema(el::NTYPE);
    auto lower_plim = [&](double v) {
        if (b.patdat.real(pd::PLIM) > v) b.patdat.real(pd::PLIM) = v;
    };
    for (int i = 1; i <= ntype; ++i) {
        const std::string sym_i = b.elemb[static_cast<std::size_t>(i - 1)];
        if (i >= i1) {
            const double base = b.p1mode ? static_cast<double>(b.z(1)) * b.z(i) * s : static_cast<double>(b.z(i)) * b.z(i) * s;
            // Self limits are a quarter stricter than the cross limits, which use the bare
            // fraction.
            const double v = 1.25 * frac * base + z0;
            b.patdat.real(pd::self(i)) = v;
            lower_plim(v);
            int& printed = st.printed[static_cast<std::size_t>(pd::self(i))];
            if (nint_frac(v) != printed) {
                printed = nint_frac(v);
                korx::write_fmt(ctx, lis2, "(' Limit value selfvector  of atoms  ',A2, 3X, F7.1)", {sym_i, v});
            }
        }
        for (int j = i; j <= last; ++j) {
            if (i < i1 && j < i1) continue;
            const double v = frac * b.z(i) * b.z(j) * s + z0;
            b.patdat.real(pd::cross(i, j)) = v;
            b.patdat.real(pd::cross(j, i)) = v;
            lower_plim(v);
            int& printed = st.printed[static_cast<std::size_t>(pd::cross(i, j))];
            if (nint_frac(v) != printed) {
                printed = nint_frac(v);
                korx::write_fmt(ctx, lis2, "(' Limit value crossvector of atoms  ',A2,1X,A2,F7.1)",
                                {sym_i, b.elemb[static_cast<std::size_t>(j - 1)], v});
            }
        }
    }
    const double self_last = b.patdat.real(pd::self(std::max(1, last)));
    // Starts at the second peak, so one candidate is kept however low it is. Heights 90, 80, 40
    // against a limit of 50 return 2.
    for (int n = 2; n <= np && n <= static_cast<int>(pk.size()); ++n) {
        if (pk[static_cast<std::size_t>(n - 1)][3] < self_last) return n - 1;
    }
    return np;
}

// Finds the fraction between f1 and f2 at which about ifpl pairs of the cross table still reach
// the limit. A result of 0 means that even f1 leaves fewer pairs than a set of the sought size
// needs, or that fewer than two atoms are sought.
double fralim(korx::Context& ctx, const Blorm& b, double f1, double f2, int ifpl) {
    const int n = b.elema(el::NSOUGHT);
    if (n < 2) return 0.0;
    const int ncrh = (n * n - n) / 2;
    const double df = (f2 - f1) / 8.0;
    const int k = std::max(1, b.elema(el::LAST_TYPE));
    const double pt = static_cast<double>(b.z(k)) * b.z(k) * b.patdat.real(pd::PER_Z2);
    const double z0 = b.patdat.real(pd::ZERO);
    std::array<double, 11> level{};
    std::array<int, 11> count{};
    level[1] = 0.0;
    // Level 1 is zero and counts the non-negative entries for the listing; levels 2 to 10 run from
    // f1 to f2 in eight equal steps.
    for (int m = 2; m <= 10; ++m) level[static_cast<std::size_t>(m)] = (f1 + (m - 2) * df) * pt + z0;
    const CrossTable& c = b.cross;
    for (int i = 1; i <= c.n; ++i) {
        for (int j = i + 1; j <= c.n; ++j) {
            const std::size_t e = static_cast<std::size_t>(ipoin1(i, j, c.n) - 1);
            if (e >= c.table.size()) continue;
            const double v = c.table[e];
            for (int m = 1; m <= 10; ++m) {
                if (v >= level[static_cast<std::size_t>(m)]) ++count[static_cast<std::size_t>(m)];
            }
        }
    }
    // Too few pairs even at F1: nothing found, nothing listed.
    if (count[2] < ncrh) return 0.0;
    double frac = f1;
    // When even f1 gives fewer than ifpl pairs, f1 is kept; when f2 still gives that many, f2 is
    // the answer.
    if (count[2] >= ifpl) {
        frac = f2;
        for (int m = 3; m <= 10; ++m) {
            if (count[static_cast<std::size_t>(m)] < ifpl) {
                const double f = f1 + (m - 3) * df;
                const int c1 = count[static_cast<std::size_t>(m - 1)];
                const int c2 = count[static_cast<std::size_t>(m)];
                // Linear interpolation between the two levels around ifpl; c1 is at least ifpl and
                // c2 is below it, so the divisor is positive. With f = 0.35, df = 0.05 and counts
                // of 1200 and 800, a target of 1000 gives 0.35 + 0.05 * 200 / 400 = 0.375.
                frac = std::clamp(f + df * (c1 - ifpl) / static_cast<double>(c1 - c2), f1, f2);
                break;
            }
        }
    }
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "('       F      FPT      IPT')");
    for (int m = 1; m <= 10; ++m) {
        const double f = m == 1 ? 0.0 : f1 + (m - 2) * df;
        korx::write_fmt(ctx, lis2, "(F10.3, F10.3, I10)",
                        {f, level[static_cast<std::size_t>(m)], long{count[static_cast<std::size_t>(m)]}});
    }
    korx::write_fmt(ctx, lis2, "('       NCRH     IFPL   ')");
    korx::write_fmt(ctx, lis2, "(I10, I10)", {long{ncrh}, long{ifpl}});
    korx::write_fmt(ctx, lis2, "('       F1       F2      FRAC  ')");
    korx::write_fmt(ctx, lis2, "(F10.3, F10.3, F10.3)", {f1, f2, frac});
    return frac;
}

namespace {

// Runs only when the search reaches a lighter type than before, since fralim scales its levels by
// the last type. A return to heavier types leaves FRAC alone.
void adjust_frac(korx::Context& ctx, Blorm& b) {
    StrategyState& st = b.strategy;
    if (b.elema(el::LAST_TYPE) <= st.ltfra) return;
    st.ltfra = b.elema(el::LAST_TYPE);
    if (b.elema(el::NSOUGHT) > 1) {
        const int ifpl = b.p1mode ? 2000 : 1000;
        double& f = ctx.systa.real(sy::FRAC);
        double r = fralim(ctx, b, f, f + 0.4, ifpl);
        // f refers to FRAC itself, so each step down lasts. From 0.5 the values tried are 0.5,
        // 0.4, 0.3 and 0.2; if none yields enough pairs, the lowest one stays.
        while (f > 0.29 && r < 0.001) {
            f -= 0.1;
            r = fralim(ctx, b, f, f + 0.4, ifpl);
        }
        if (r > 0.001) f = r;
    }
    st.frac = ctx.systa.real(sy::FRAC);
}

// Spreads n atoms over the heavy types in order; returns the type of the last atom.
int spread(Blorm& b, int n) {
    // Fills each type up to its NASU before going to the next, and leaves any surplus on the
    // lightest heavy type. With NASU of 2 and 4, five atoms become 2 and 3 and the result is type
    // 2.
    int l = 1;
    for (int t = 1; t <= korx::MAXTYPE; ++t) b.elema(el::NSEARCH + t - 1) = 0;
    for (int j = 1; j <= n; ++j) {
        while (l < b.elema(el::LIGHTEST_HEAVY) && b.elema(el::NSEARCH + l - 1) >= b.elema(el::NASU + l - 1)) ++l;
        ++b.elema(el::NSEARCH + l - 1);
    }
    return l;
}

// Chooses the first number of atoms to search for. Where one group of types is much heavier than
// the next, it begins with those lead atoms alone; otherwise it takes as many heavy atoms as the
// counts allow. Returns true when only a one-atom search remains.
bool evalux_first(korx::Context& ctx, Blorm& b, Ncosta& nc) {
    StrategyState& st = b.strategy;
    Elema& e = b.elema;
    st.frac = ctx.systa.real(sy::FRAC);
    e(el::NSOUGHT) = 0;
    // In the group P1 the one- and two-atom sets already come from the Patterson peaks, so the
    // search begins at three.
    const int i1 = p1_group(b) ? 3 : 2;
    int top = 0;
    for (int n = i1; n <= MAX_COUNT; ++n) {
        if (nc[static_cast<std::size_t>(n)] == COUNT_TO_SEARCH) top = n;
    }
    // Closes gaps: each count below the highest one to be searched is made available too.
    for (int n = i1; n <= top; ++n) nc[static_cast<std::size_t>(n)] = COUNT_TO_SEARCH;
    if (b.p1mode && !p1_group(b)) {
        const korx::Vec3 t = b.crys.a.translation(std::min(2, b.crys.a.nsymm()));
        // An element with a translation is taken to leave no atom in place, so the atoms come in
        // pairs and odd counts cannot occur.
        if (std::fabs(t[0]) > 0.1 || std::fabs(t[1]) > 0.1 || std::fabs(t[2]) > 0.1) {
            for (int n = 1; n <= MAX_COUNT; n += 2) {
                if (nc[static_cast<std::size_t>(n)] == COUNT_TO_SEARCH) nc[static_cast<std::size_t>(n)] = COUNT_EXCLUDED;
            }
        }
    }
    int mxhvy = 0;
    for (int n = 1; n <= MAX_COUNT; ++n) {
        if (nc[static_cast<std::size_t>(n)] == COUNT_TO_SEARCH) mxhvy = n;
    }
    if (mxhvy <= 1) {
        e(el::NSOUGHT) = 1;
        e(el::NSEARCH) = 1;
        e(el::LAST_TYPE) = 1;
        adjust_frac(ctx, b);
        return true;
    }
    e(el::NLEAD) = 0;
    e(el::LEAD_TYPE) = 0;
    int nhvy = std::min(mxhvy, e(el::NASU));
    bool lead = false;
    bool done = false;
    for (int i = 2; i <= e(el::LIGHTEST_HEAVY) && !lead && !done; ++i) {
        // Compares squares because Patterson heights go with Z squared. From Z = 53 to 35, 1225 is
        // below 0.6 * 2809 = 1685, so type 1 leads; from 35 to 34, 1156 is above 735 and both
        // belong to one group.
        if (b.z(i) * b.z(i) < 0.6 * b.z(i - 1) * b.z(i - 1)) {
            e(el::LEAD_TYPE) = i - 1;
            lead = true;
        } else {
            nhvy = std::min(mxhvy, nhvy + e(el::NASU + i - 1));
            done = nhvy == mxhvy;
        }
    }
    // P1 mode without a clear step in weight takes a single atom of type 1 as the lead.
    if (!lead && !done && b.p1mode) {
        nhvy = 1;
        e(el::LEAD_TYPE) = 1;
        lead = true;
    }
    if (lead) {
        e(el::NLEAD) = nhvy;
        // One lead atom, or two in P1 mode, is too little to search for alone, so the goal is
        // widened to the heavy atoms as a whole, while NLEAD keeps the lead count.
        if (nhvy == 1 || (nhvy == 2 && b.p1mode)) nhvy = std::min(mxhvy, e(el::NHEAVY));
    }
    nhvy = std::max(nhvy, 2);
    int n = nhvy;
    while (n > 2 && nc[static_cast<std::size_t>(n)] != COUNT_TO_SEARCH) --n;
    e(el::NSOUGHT) = n;
    const int l = spread(b, n);
    // The count had to be reduced to one open for search, so a lead larger than that is cut to it
    // and ends at the type of its last atom.
    if (nhvy > n && e(el::NLEAD) > n) {
        e(el::NLEAD) = n;
        e(el::LEAD_TYPE) = l;
    }
    e(el::LAST_TYPE) = l;
    nc[static_cast<std::size_t>(n)] = COUNT_CHOSEN;
    // Comes after LAST_TYPE is set, because adjust_frac compares that with the type it last worked
    // for.
    adjust_frac(ctx, b);
    return false;
}

// Chooses the next count from the states left by earlier cycles. Returns true when the loop should
// end: with NSOUGHT at 1 the one-atom search of prospk follows, with a larger value it is skipped.
bool evalux_next(korx::Context& ctx, Blorm& b, int newxz, Ncosta& nc) {
    Elema& e = b.elema;
    auto at = [&nc](int n) -> int& { return nc[static_cast<std::size_t>(n)]; };
    // The last search gave no new set, so its count and the larger ones not yet searched are given
    // up.
    if (newxz == 0) {
        for (int n = std::max(1, e(el::NSOUGHT)); n <= MAX_COUNT; ++n) {
            if (at(n) != COUNT_SEARCHED) at(n) = COUNT_EXCLUDED;
        }
    }
    int mxcdon = 0;
    int maxc = 0;
    int minc = 0;
    // Scans downward for the highest open run of counts, maxc down to minc; mxcdon is a searched
    // count above it. With 5, 4 and 3 open and nothing searched above, the run is 5 to 3. With 6
    // searched and 4 and 3 open, it stops at once with maxc = minc = 4.
    for (int n = MAX_COUNT; n >= 1; --n) {
        if (at(n) == COUNT_SEARCHED) {
            if (maxc > 0) break;
            if (mxcdon == 0) mxcdon = n;
        }
        if (at(n) == COUNT_TO_SEARCH) {
            if (maxc == 0) maxc = n;
            minc = n;
        }
        if (maxc > 0 && mxcdon > maxc) break;
    }
    if (maxc == 0) {
        maxc = 1;
        minc = 1;
        e(el::NSOUGHT) = 1;
    }
    const double valmox = b.sets.size() > 0 ? b.sets.ranked(1)[as::FOM - 1] : 0.0;
    if (b.sets.size() > 0 && e(el::NSOUGHT) == 1) {
        const double zz = static_cast<double>(b.crys.a.imult()) * b.z(1);
        // The square of one atom's full set of images is the most a one-atom set could score. If
        // even that, weighted, is below the best set, the search ends, and NSOUGHT = 2 keeps
        // prospk out of its one-atom branch.
        if (b.patdat.real(pd::WEIGHT2) * zz * zz < valmox) {
            e(el::NSOUGHT) = 2;
            adjust_frac(ctx, b);
            return true;
        }
    }
    // Only type 1 starts from 0: the counts of the later types still hold the previous
    // cycle's, which decide below whether the next type is started.
    e(el::NSOUGHT) = 0;
    int l = 1;
    e(el::NSEARCH) = 0;
    for (int j = 1; j <= maxc; ++j) {
        ++e(el::NSOUGHT);
        ++e(el::NSEARCH + l - 1);
        if (j < maxc && e(el::NSEARCH + l - 1) == e(el::NASU + l - 1)) {
            // When a type is full, the next one is started if the run's lowest count is not yet
            // reached or maxc leaves room for it; otherwise the count stops here.
            if (l != e(el::LIGHTEST_HEAVY) &&
                (j < minc || maxc >= e(el::NSEARCH + l) + e(el::NASU + l))) {
                ++l;
                e(el::NSEARCH + l - 1) = 0;
            } else if (j >= minc) {
                // Steps back to a count still open for search, taking atoms off the last type
                // first and moving to the type before it when that one is empty.
                while (e(el::NSOUGHT) > 1 && at(e(el::NSOUGHT)) != COUNT_TO_SEARCH) {
                    if (e(el::NSEARCH + l - 1) == 0 && l > 1) --l;
                    --e(el::NSOUGHT);
                    --e(el::NSEARCH + l - 1);
                }
                break;
            }
        }
    }
    e(el::LAST_TYPE) = l;
    at(std::max(1, e(el::NSOUGHT))) = COUNT_CHOSEN;
    if (e(el::NSOUGHT) == 1) return true;
    // A smaller count than one already searched, and no larger than the best set, is worth a cycle
    // only if it could still beat that set; the estimate below decides.
    if (e(el::NSOUGHT) < mxcdon && b.sets.size() > 0 && e(el::NSOUGHT) <= b.sets.ranked(1)[as::NAT - 1]) {
        const std::span<const double> best = b.sets.ranked(1);
        const int imultp = b.p1mode ? b.crys.a.nlatt() : b.crys.a.imult();
        const int nh = static_cast<int>(std::lround(imultp * e.real(el::HEAVY_ASU)));
        double zsum = 0.0;
        int total = 0;
        for (int t = 1; t <= e(el::LAST_TYPE); ++t) {
            int ct = e(el::NSEARCH + t - 1) * imultp;
            // The types together may not exceed the heavy atoms of the cell, so the later types
            // are cut first, down to zero.
            ct = std::min(ct, nh - total);
            total += std::max(ct, 0);
            zsum += std::max(ct, 0) * b.z(t);
        }
        const double ssum = zsum * zsum;
        double v = valmox;
        if (best[as::NAT - 1] < 19.9 && best[as::MINAV - 1] != 0.0) v = valmox * best[as::MIN1 - 1] / best[as::MINAV - 1];
        // Raises the fraction towards what a competing set must reach: v = 900 and ssum = 1000
        // give 0.667 * 0.9 = 0.60. It stays between the previous cycle's fraction and 1.2, unless
        // that floor is itself higher.
        if (ssum > 0.0) ctx.systa.real(sy::FRAC) = std::min(std::max(0.667 * v / ssum, b.strategy.frac), 1.2);
        if (b.patdat.real(pd::WEIGHT2) * ssum < valmox) {
            adjust_frac(ctx, b);
            return true;
        }
    }
    adjust_frac(ctx, b);
    return false;
}

}  // namespace

bool evalux(korx::Context& ctx, Blorm& b, int newxz, Ncosta& ncosta) {
    bool ready = false;
    if (b.strategy.first) {
        b.strategy.first = false;
        ready = evalux_first(ctx, b, ncosta);
    } else {
        ready = evalux_next(ctx, b, newxz, ncosta);
    }
    // The fraction this cycle ends with is the floor of the next one: raised from the
    // best set or lowered by the cross-table adjustment, it never falls back below it.
    b.strategy.frac = ctx.systa.real(sy::FRAC);
    return ready;
}

// Drives the search from symmetry-map peaks to ranked atom sets. The peaks are locked in and cut
// to those above the limit, the cross table is built, and each cycle then picks a count, finds
// consistent peak sets, turns them into images and stores the distinct ones in b.sets.
void prospk(korx::Context& ctx, Blorm& b) {
    const int npk = static_cast<int>(b.sympeaks.size());
    int np = std::min(npk, MAX_CANDIDATES);
    if (npk > MAX_CANDIDATES) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Symmetry-map peaks:',I4,' used as candidates,',I4,' not')",
                        {long{MAX_CANDIDATES}, long{npk - MAX_CANDIDATES}});
    }
    std::vector<Rec5> cand;
    occupa(ctx, b, b.p1mode, b.sympeaks, cand, np);
    const int lis1 = korx::lis1_slot(ctx);
    if (!b.p1mode) {
        korx::write_fmt(ctx, lis1, "(/ ' Highest peaks of the symmetry map'/ ' No. x y z height ', 'mult.factor')");
        for (int n = 0; n < std::min(npk, 10); ++n) {
            const Rec5& p = b.sympeaks[static_cast<std::size_t>(n)];
            korx::write_fmt(ctx, lis1, "(' ',I3,2X,3F10.4,8F10.1)", {long{n + 1}, p[0], p[1], p[2], p[3], p[4]});
        }
    }
    np = pathli(ctx, b, cand, np);
    // Cut before cros2p, so that the cross table covers only peaks above the limit.
    cand.resize(static_cast<std::size_t>(np));
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' Limit patterson height:',F6.1)",
                    {b.patdat.real(pd::self(std::max(1, b.elema(el::LAST_TYPE))))});
    korx::write_fmt(ctx, lis2, "(' Symmetry-map peaks lower than this value', ' are ignored')");
    // From here on the map is read by the box maximum (four-point interpolation with a
    // floor in a polar group): the cross table below and every later step read it so.
    // The box maximum forgives a vector that falls between grid points, which matters
    // more for pairs of candidates than for the single positions of the symmetry map,
    // which was built with interpolation.
    b.store.mode = !b.p1mode && b.crys.a(korx::crysa::IPOLA) != 0 ? MODE_FOUR_POINT : MODE_BOX_MAX;
    ctx.systa(sy::READOUT) = b.store.mode;

    std::vector<int> mulord;
    int npos = np;
    int maheav = 1;
    {
        const int k = std::max(1, b.elema(el::LIGHTEST_HEAVY));
        cros2p(ctx, b, cand, lim(b, k, k), mulord, npos, maheav);
    }
    Ncosta ncosta{};
    for (int n = 1; n <= MAX_COUNT; ++n) {
        ncosta[static_cast<std::size_t>(n)] = n >= 2 && n <= maheav ? COUNT_TO_SEARCH : COUNT_EXCLUDED;
    }
    // These counts are marked as done because pathvy has already put their sets into b.sets.
    if (p1_group(b)) ncosta[1] = ncosta[2] = COUNT_SEARCHED;
    int newxz = 0;
    RankedList piset(cs::WORDS, cs::KEY, cs::MAX_SETS);
    for (;;) {
        const bool ready = evalux(ctx, b, newxz, ncosta);
        // evalux may have changed FRAC and the types sought, so the limits have to be renewed
        // before cros2s and the pair limits below use them.
        pathli(ctx, b, cand, np);
        if (ready) break;
        // Stays 0 when no peak set is found, which makes the next evalux drop this count and the
        // larger open ones.
        newxz = 0;
        cros2s(ctx, b, cand, mulord, ncosta, piset);
        korx::write_fmt(ctx, lis2, "(' Sets of peaks and minimum-value')");
        korx::write_fmt(ctx, lis2, "(' Number of sets found:',I3)", {long{piset.size()}});
        if (maheav > 1 && piset.size() > 0) {
            const int k = std::max(1, b.elema(el::LAST_TYPE));
            PairLimits pl;
            // With a single atom of the last type there is no pair within that type, so the limit
            // of the pair with the type before it applies.
            pl.new_new = b.elema(el::NSEARCH + k - 1) == 1 && k > 1 ? lim(b, k - 1, k) : lim(b, k, k);
            const int m = b.elema(el::LEAD_TYPE);
            // For lead types before the last, pathli has left this limit at -1, so pairs inside
            // the fixed part are held to no real limit.
            pl.fixed_fixed = m > 0 && m < k ? lim(b, m, m) : pl.new_new;
            pl.fixed_new = m > 0 && m < k ? lim(b, m, k) : pl.new_new;
            RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
            fixone(ctx, b, cand, npos, piset, pl, images);
            newxz = discrx(ctx, b, images);
        }
        for (int slot : {korx::terminal_slot(ctx), lis1}) {
            korx::write_fmt(ctx, slot, "(' Search for',I3,' atoms ready')", {long{b.elema(el::NSOUGHT)}});
        }
        // Written after each cycle, so ATOMS already holds the sets found so far if a later cycle
        // ends the run.
        if (b.sets.size() > 0) hcoout(ctx, b, OutputMode::Intermediate);
    }
    if (b.elema(el::NSOUGHT) == 1) {
        RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
        // In P1 the origin is free and all positions are equivalent, so one peak is enough.
        pos1s(b, b.sympeaks, p1_group(b) ? 1 : std::min(npk, MAX_CANDIDATES), images);
        report_full(ctx, images, "One-atom sets");
        discrx(ctx, b, images);
    }
    discab(ctx, b, 16 * b.crys.a.nlatt());
}

}  // namespace blorm
