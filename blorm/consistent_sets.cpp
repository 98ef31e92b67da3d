/*
 * Searches for groups of candidate positions that can all hold heavy atoms together and adds those
 * that pass to a ranked list. consistent_sets orders the candidates, decides which leading levels
 * stay fixed and starts the runs of conspn. A run alternates upsetx, which builds the next
 * combination, with chckco, which checks copy order, type counts, occupancy and cross values
 * before tstpks tries types. They share ibrk, the level where the last check stopped, so that
 * failing beginnings are skipped and passed levels are not checked again. Candidates ruled out on
 * the way sink below zero in cand and must be lifted when a level is left.
 */
#include "blorm/consistent_sets.hpp"

#include <algorithm>
#include <cmath>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"

namespace blorm {

namespace {

Vec3 xyz(const Rec5& r) { return {r[0], r[1], r[2]}; }

int peak_number(const Rec5& r) { return static_cast<int>(std::lround(r[POS_OCC])); }

}  // namespace

// The search keeps pointers to crys, p, mulord and table, so they must outlive it. table.n must be
// final, because the labels of each level are sized from it.
SetSearch::SetSearch(const korx::Crystal& crys, const std::vector<Rec5>& p, const std::vector<int>& mulord,
                     CrossTable& table, const StageInput& in)
    : crys_(&crys), p_(&p), mulord_(&mulord), table_(&table), in_(in),
      level_labels_(MAX_LEVELS + 2, Labels(static_cast<std::size_t>(table.n), in.types.nht + 1)) {
    nh = in.types.set_size;
}

std::vector<int> set_positions(std::span<const double> record) {
    std::vector<int> out;
    for (int w = 1; w <= MAX_LEVELS && w <= static_cast<int>(record.size()); ++w) {
        const int pos = static_cast<int>(record[w - 1] + 0.1);
        if (pos <= 0) break;
        out.push_back(pos);
    }
    return out;
}

// The non-negative remainder recovers the number of an excluded candidate: with modc 10, position
// 4 excluded twice holds -16, and -6 + 10 gives 4. modc must exceed the position numbers in the
// list.
int SetSearch::position(int k) const {
    const int c = cand[k];
    return ((c % modc) + modc) % modc;
}

// Lifts at most the given number of layers and stops once a value is positive. With modc 10,
// restore(1) turns -16 into -6, still excluded, and restore(2) gives 4.
void SetSearch::restore(int layers) {
    for (int k = 1; k <= nt; ++k) {
        for (int l = 0; l < layers && cand[k] <= 0; ++l) cand[k] += modc;
    }
}

bool SetSearch::upsetx() {
    if (idx[1] == 0) {
        for (int i = 1; i <= nh; ++i) {
            idx[i] = i;
            set[i] = cand[i];
        }
        ibrk = 1;
        modc = 1 + *std::max_element(cand.begin() + 1, cand.begin() + nt + 1);
        return true;
    }
    // Starting at ibrk rather than nh skips the combinations that share a failing beginning. With
    // nt 5 and nh 3 the levels can reach candidates 3, 4 and 5; from 1 2 3 with ibrk 2 the next is
    // 1 3 4.
    for (int i = ibrk; i >= 1; --i) {
        if (idx[i] >= nt - nh + i) continue;
        if (i < ibrk) {
            // Each level passed in tstpks added one exclusion layer, so stepping back to level i
            // lifts ibrk - i of them. Otherwise candidates would stay hidden from the new choice.
            restore(ibrk - i);
            ibrk = i;
        }
        // Every level from i on moves to the next candidate that is not excluded.
        bool filled = true;
        for (int j = i; j <= nh; ++j) {
            int k = (j == i ? idx[j] : idx[j - 1]) + 1;
            while (k <= nt - nh + j && cand[k] <= 0) ++k;
            if (k > nt - nh + j) {
                filled = false;
                break;
            }
            idx[j] = k;
        }
        if (!filled) continue;
        for (int j = i; j <= nh; ++j) set[j] = cand[idx[j]];
        return true;
    }
    idx[1] = 0;
    ibrk = 0;
    return false;
}

// Copies of a peak stand at consecutive positions and must be taken in order without gaps. For
// copies at 4, 5 and 6, the set 4 5 passes, while 4 6 breaks at level 2. A set that begins with a
// later copy returns 1.
int SetSearch::mulset() const {
    int m = 0;
    for (int i = 1; i <= nh; ++i) {
        const int s = set[i];
        if ((*mulord_)[s - 1] > 0) {
            m = i;
        } else if (m == 0 || set[m] + (i - m) != s) {
            return i;
        }
    }
    return nh + 1;
}

// Candidates already excluded sink one layer deeper, so the depth tells how many levels must be
// left before a candidate returns.
void SetSearch::exclude_layer(const Labels& next) {
    for (int k = 1; k <= nt; ++k) {
        if (cand[k] <= 0 || next[position(k) - 1] > in_.types.nht) cand[k] -= modc;
    }
}

bool SetSearch::tstpks(int np2) {
    const int nht = in_.types.nht;
    const int start = ibrk;
    int scan = 1;
    if (ibrk == 1) {
        Labels& first = level_labels_[1];
        std::fill(first.begin(), first.end(), nht + 1);
        for (int k = 1; k <= nt; ++k) first[position(k) - 1] = icanpk[position(k) - 1];
    } else {
        scan = idx[ibrk - 1] + 1;
    }
    for (int n = start; n <= np2; ++n) {
        Labels& lev = level_labels_[n];
        const int from = n == start ? scan : idx[n - 1] + 1;
        // Candidates passed over cannot be chosen at a deeper level, since idx only rises, so
        // their labels are closed before the trials see them.
        for (int k = from; k < idx[n]; ++k) lev[position(k) - 1] = nht + 1;
        const int s = set[n];
        int tmax = nht;
        if (n == 1 && in_.p1_mode) tmax = 1;
        if (in_.lead_type < nht && n <= in_.nlead) tmax = in_.lead_type;
        bool passed = false;
        // Types are tried from tmax down to the position's label, its lowest allowed type. A trial
        // at 4 that returns 2 skips type 3, and a result of 0 ends the level.
        for (int t = tmax; t >= lev[s - 1] && t >= 1;) {
            const double npos = static_cast<double>(lev.size());
            label_work += npos * (in_.types.set_size > 2 ? 1.0 + npos * in_.types.nht : 1.0);
            const LabelTrial trial = atypks(s, t, lev, 1, *table_, in_.types);
            const int r = trial.nhtout;
            if (r == 0) break;
            if (r == t) {
                int lt = t;
                if (nraty(lt, in_.types, std::span<const int>(set.data() + 1, n), n, trial.labels) == n + 1) {
                    if (n == nh) return true;
                    Labels& next = level_labels_[n + 1];
                    if (!passed) {
                        // The first type that passes supplies the labels of the next level and the
                        // single exclusion layer. Lower types that pass only reduce this
                        // position's label, since a second layer would upset the count in restore.
                        std::copy(trial.labels.begin(), trial.labels.end(), next.begin());
                        next[s - 1] = t;
                        exclude_layer(next);
                        ibrk = n + 1;
                        passed = true;
                    } else {
                        next[s - 1] = t;
                    }
                }
            }
            t = std::min(t - 1, r);
        }
        if (!passed) return false;
    }
    ibrk = np2 + 1;
    return false;
}

bool SetSearch::chckco(double& psetvl, double& atmsvl) {
    const int l1 = mulset();
    if (l1 <= 1) return false;
    int lt = in_.types.nht;
    const int l2 = nraty(lt, in_.types, std::span<const int>(set.data() + 1, l1 - 1), l1 - 1, icanpk);
    if (l2 == ibrk) return false;
    int fail = 0;
    // Sums and minima below ibrk are still valid from an earlier check, because those levels have
    // not moved.
    for (int i = std::max(ibrk, 1); i < l2 && fail == 0; ++i) {
        const Rec5& pos = (*p_)[set[i] - 1];
        // In P1 mode this word is read elsewhere as a peak number; the cap keeps it from counting
        // as more than one atom.
        asum_[i] = (i == 1 ? 0.0 : asum_[i - 1]) + std::min(pos[POS_OCC], 1.0);
        vmin_[i] = i == 1 ? pos[POS_HEIGHT] : std::min(vmin_[i - 1], pos[POS_HEIGHT]);
        if (asum_[i] > in_.heavy + 0.01) {
            fail = i;
            break;
        }
        for (int j = 1; j < i; ++j) {
            const double c = cross_value(*table_, set[j], set[i]);
            if (c < in_.plim) {
                fail = i;
                break;
            }
            vmin_[i] = std::min(vmin_[i], c);
        }
    }
    // tstpks can return true only when all nh levels got this far, so a true result comes with
    // both values set.
    if (fail == 0 && l2 - 1 == nh) {
        psetvl = vmin_[nh];
        atmsvl = asum_[nh];
    }
    const int f = fail == 0 ? l2 : fail;
    if (f == ibrk) return false;
    return tstpks(f - 1);
}

// Used when level 2 has moved on. Open pairs whose difference vector matches the position just
// left get a negative cross value, which chckco rejects when plim is not negative.
void SetSearch::p1_mark_pairs(int previous_second) {
    const Vec3 u = xyz((*p_)[previous_second - 1]);
    const int npos = table_->n;
    for (int m1 = 2; m1 <= npos; ++m1) {
        if (icanpk[m1 - 1] > in_.types.nht) continue;
        for (int m2 = m1 + 1; m2 <= npos; ++m2) {
            if (icanpk[m2 - 1] > in_.types.nht) continue;
            double& c = cross_value(*table_, m1, m2);
            if (c <= 0.0) continue;
            const Vec3 a = xyz((*p_)[m1 - 1]);
            const Vec3 b = xyz((*p_)[m2 - 1]);
            if (korx::iselfd(*crys_, u, {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, P1_VECTOR_MATCH) == 1) c = -c;
        }
    }
}

// With ibrk at 3, rules out candidates that match the vector between atoms 2 and 3. The one layer
// taken here is lifted again as soon as level 2 moves.
void SetSearch::p1_exclude_vector() {
    const Vec3 a = xyz((*p_)[set[2] - 1]);
    const Vec3 b = xyz((*p_)[set[3] - 1]);
    const Vec3 v{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    for (int k = 1; k <= nt; ++k) {
        if (cand[k] <= 0) continue;
        if (korx::iselfd(*crys_, v, xyz((*p_)[position(k) - 1]), P1_VECTOR_MATCH) == 1) cand[k] -= modc;
    }
}

void SetSearch::p1_unmark() {
    for (double& c : table_->table) c = std::abs(c);
}

void SetSearch::conspn(korx::Context& ctx, RankedList& piset) {
    std::array<double, cs::WORDS> record{};
    record[csw::FLAG - 1] = in_.nlead == in_.types.set_size ? -1.0 : 1.0;
    if (lstart < 1 || lstart > in_.types.set_size) lstart = 1;
    record[csw::FIXED - 1] = lstart - 1;
    nh = in_.types.set_size;
    if (nt < nh) return;
    idx[1] = 0;
    ibrk = 1;
    bool first = true;
    int previous_second = nh >= 2 ? cand[2] : 0;
    while (upsetx()) {
        // Levels below lstart are fixed, so the run ends when upsetx has to move one. The first
        // combination is exempt because it starts with ibrk 1.
        if (!first && ibrk < lstart) break;
        first = false;
        // Both counters add up over all runs of this object, so after a limit is reached later
        // runs stop at their first combination.
        if (++combinations > MAX_COMBINATIONS || label_work > MAX_LABEL_WORK) {
            if (!limit_reported && label_work > MAX_LABEL_WORK) {
                korx::write_fmt(ctx, korx::lis1_slot(ctx),
                                "(' Consistent-set search stopped after',I9,' combinations: type-label work',"
                                "' above',I10,' (limit)')",
                                {combinations, static_cast<long>(MAX_LABEL_WORK)});
            } else if (!limit_reported) {
                korx::write_fmt(ctx, korx::lis1_slot(ctx),
                                "(' Consistent-set search stopped after',I9,' combinations (limit',I9,')')",
                                {combinations, long{MAX_COMBINATIONS}});
            }
            limit_reported = true;
            break;
        }
        if (in_.p1_mode && ibrk == 2 && nh >= 2) {
            // Pairs repeating the vector of the second atom just left were seen with it.
            p1_mark_pairs(previous_second);
            const bool same_peak = static_cast<int>((*p_)[set[2] - 1][POS_OCC]) ==
                                   static_cast<int>((*p_)[previous_second - 1][POS_OCC]);
            previous_second = set[2];
            if (same_peak) continue;
        }
        if (nh >= 2) previous_second = set[2];
        double psetvl = 0.0;
        double atmsvl = 0.0;
        if (chckco(psetvl, atmsvl)) {
            std::fill(record.begin(), record.begin() + MAX_LEVELS, 0.0);
            for (int i = 1; i <= nh && i <= MAX_LEVELS; ++i) record[i - 1] = set[i];
            record[csw::ATMS - 1] = atmsvl;
            // The sum is cut to heavy because the check tolerates 0.01 more: with heavy 3, a set
            // of 3.005 counts as 3 and gains no rank from the excess.
            record[csw::KEY - 1] = std::min(atmsvl, in_.heavy) * (MINF_START - in_.plim) + psetvl;
            piset.add(record);
        }
        if (in_.p1_mode && ibrk == 3 && nh >= 3) p1_exclude_vector();
    }
    // The loop can end with layers still in place. Fewer than nh levels can have added one, so nh
    // suffices, and the next run derives modc from the restored numbers.
    restore(nh);
    piset.sort();
    if (in_.p1_mode) p1_unmark();
}

namespace {

void report_dropped(korx::Context& ctx, const RankedList& piset) {
    if (piset.dropped() == 0) return;
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' More than',I4,' consistent sets: the',I7,' weakest are dropped')",
                    {long{cs::MAX_SETS}, long{piset.dropped()}});
}

// Labels of a run: candidates after the fixed levels may not be of the leading types.
void run_labels(SetSearch& s, const Labels& icanp1, int lead_type) {
    // A label is the lowest type allowed, so raising it closes the leading types: with lead_type
    // 1, a label of 1 becomes 2.
    s.icanpk = icanp1;
    for (int k = s.lstart; k <= s.nt; ++k) {
        const int pos = s.position(k);
        if (icanp1[pos - 1] <= lead_type) s.icanpk[pos - 1] = lead_type + 1;
    }
}

// A set serves as a prefix once: it is marked (flag 1) when taken, so that further atom
// sets from the same consistent set add no repeated prefix.
void build_prefixes(const RankedList& sets, RankedList& piset, int nfixed, PrefixList& out) {
    out.built = true;
    if (sets.size() == 0) return;
    const double best = sets.ranked(1)[as::FOM - 1];
    for (int k = 1; k <= sets.size(); ++k) {
        const auto rec = sets.ranked(k);
        if (rec[as::FOM - 1] < 0.666 * best) break;
        const int m = static_cast<int>(rec[as::SOURCE - 1] + 0.1);
        if (m < 1 || m > piset.size()) continue;
        auto set = piset.ranked(m);
        if (set[csw::FLAG - 1] >= -0.1) continue;
        set[csw::FLAG - 1] = 1.0;
        std::vector<int> prefix;
        for (int i = 0; i < nfixed; ++i) prefix.push_back(static_cast<int>(set[i] + 0.1));
        out.prefixes.push_back(prefix);
    }
}

// Moves the prefix's positions to the front of the list; false when one is gone.
bool place_prefix(SetSearch& s, const std::vector<int>& prefix) {
    for (int level = 1; level <= static_cast<int>(prefix.size()); ++level) {
        // Starting at level leaves the positions already placed untouched. On failure the list
        // stays reordered but still holds the same candidates.
        int k = level;
        while (k <= s.nt && s.cand[k] != prefix[level - 1]) ++k;
        if (k > s.nt) return false;
        std::swap(s.cand[level], s.cand[k]);
    }
    return true;
}

}  // namespace

long consistent_sets(korx::Context& ctx, const korx::Crystal& crys, std::vector<Rec5>& p,
                     const std::vector<int>& mulord, CrossTable& table, const StageInput& in,
                     const RankedList& sets, PrefixList& prefixes, Ncosta& ncosta, RankedList& piset) {
    const int nht = in.types.nht;
    const int nh = in.types.set_size;
    const Labels icanp1 = selcpk(p, table, in.types);
    SetSearch s(crys, p, mulord, table, in);
    s.cand.assign(1, 0);
    // Sorting by label puts possible leading atoms first, in slots 1 to nt1. With nht 2, labels 2
    // 1 3 1 give the list 2 4 1, and position 3 is left out.
    for (int label = 1; label <= nht; ++label) {
        for (int n = 1; n <= table.n; ++n) {
            if (icanp1[n - 1] == label) s.cand.push_back(n);
        }
    }
    s.nt = static_cast<int>(s.cand.size()) - 1;
    s.modc = 1 + table.n;
    for (int slot : {korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
        korx::write_fmt(ctx, slot, "(I4,' peaks selected for atoms search')", {long{s.nt}});
    }
    int nt1 = 0;
    for (int k = 1; k <= s.nt; ++k) nt1 += icanp1[s.cand[k] - 1] <= in.lead_type ? 1 : 0;
    int lstart = in.nlead + 1;
    if (lstart > nh) lstart = 1;
    if (in.p1_mode && lstart == 1 && nh > 1) lstart = 2;
    s.lstart = lstart;
    const bool kind_a = lstart == 1 || (in.p1_mode && lstart == 2);
    const bool kind_b = !in.p1_mode && lstart == 2;
    const bool kind_c = in.p1_mode && lstart == 3;
    // The prefixes are read from the sets of the earlier stage, so this must come before piset is
    // cleared.
    if (!kind_a && !kind_b && !kind_c && !prefixes.built) build_prefixes(sets, piset, lstart - 1, prefixes);
    piset.clear();
    if (kind_a) {
        s.icanpk = icanp1;
        s.conspn(ctx, piset);
    } else if (kind_b || kind_c) {
        // Each run puts another leading candidate at level lstart - 1. In P1 mode level 1 keeps
        // its candidate, which leaves one run fewer.
        const int runs = kind_b ? nt1 : nt1 - 1;
        for (int run = 1; run <= runs; ++run) {
            if (run > 1) {
                const int rotated = s.cand[lstart - 1];
                // The used candidate goes to the end, where it can still serve as a later atom:
                // with lstart 2, the list 3 5 8 9 becomes 5 8 9 3.
                std::rotate(s.cand.begin() + lstart - 1, s.cand.begin() + lstart, s.cand.begin() + s.nt + 1);
                if (kind_c && peak_number(p[rotated - 1]) == peak_number(p[s.cand[lstart - 1] - 1])) continue;
            }
            s.lstart = lstart;
            run_labels(s, icanp1, in.lead_type);
            s.conspn(ctx, piset);
        }
    } else {
        for (const auto& prefix : prefixes.prefixes) {
            if (!place_prefix(s, prefix)) continue;
            s.lstart = lstart;
            run_labels(s, icanp1, in.lead_type);
            s.conspn(ctx, piset);
        }
    }
    report_dropped(ctx, piset);
    if (nh >= 1 && nh <= MAX_COUNT) ncosta[nh] = COUNT_SEARCHED;
    return s.combinations;
}

}  // namespace blorm
