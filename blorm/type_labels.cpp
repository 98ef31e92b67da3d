/*
 * Keeps for each candidate position a label, the heaviest atom type it may still be; type 1 is the
 * heaviest and st.nht + 1 means that no type is left. selcpk sets the labels from the peak
 * heights, then tightens them one position at a time through atypks. That rests on tstaty, which
 * raises the labels of the other positions from their cross values and ends in the count check of
 * natyok. nraty makes a separate count check on a chosen set. Positions and types count from 1.
 */
#include "blorm/type_labels.hpp"

#include <algorithm>

namespace blorm {

int natyok(int n, int t, const Labels& labels, const TypeStage& st) {
    std::array<int, MAX_TYPES + 3> c{};
    const int npos = static_cast<int>(labels.size());
    for (int m = 1; m <= npos; ++m) {
        if (m == n) continue;
        const int l = std::clamp(labels[m - 1], 0, st.nht + 1);
        ++c[l];
    }
    for (int ii = t; ii >= labels[n - 1] && ii >= 1; --ii) {
        std::array<int, MAX_TYPES + 3> d = c;
        ++d[ii];
        bool ok = true;
        // With two types needing 1 and 2 atoms, counts of 2 and 1 pass: the spare position of type
        // 1 raises type 2 to 2.
        for (int k = 1; k <= st.nht; ++k) {
            if (d[k] < st.nptyp[k]) {
                ok = false;
                break;
            }
            // A position that may be a heavier type can serve as a lighter one.
            d[k + 1] += d[k] - st.nptyp[k];
            d[k] = st.nptyp[k];
        }
        if (ok) return ii;
    }
    return 0;
}

int nraty(int& lt, const TypeStage& st, std::span<const int> set, int nlev, const Labels& labels) {
    std::array<int, MAX_TYPES + 3> used{};
    for (int m = 1; m < nlev; ++m) {
        // An earlier level takes the heaviest type from its label on that still has room, which
        // leaves the lighter places to levels that cannot be heavier.
        int t = labels[set[m - 1] - 1];
        while (t <= st.nht && used[t] >= st.nptyp[t]) ++t;
        if (t > st.nht) return m;
        ++used[t];
    }
    const int lowest = labels[set[nlev - 1] - 1];
    for (int t = std::min(lt, st.nht); t >= lowest && t >= 1; --t) {
        if (used[t] < st.nptyp[t]) {
            lt = t;
            return nlev + 1;
        }
    }
    return nlev;
}

LabelTrial tstaty(int n, int t, const Labels& labels, const CrossTable& table, const TypeStage& st) {
    LabelTrial out{labels, 0};
    const int npos = static_cast<int>(labels.size());
    for (int m = 1; m <= npos; ++m) {
        if (m == n || out.labels[m - 1] > st.nht) continue;
        const double v = cross_value(table, n, m);
        int label = st.nht + 1;
        for (int j = 1; j <= st.nht; ++j) {
            if (v > st.cross_limit[t][j]) {
                label = j;
                break;
            }
        }
        // Labels may only rise: a position already ruled out as a heavy type by another test must
        // not regain it here.
        out.labels[m - 1] = std::max(out.labels[m - 1], label);
    }
    out.nhtout = natyok(n, t, out.labels, st);
    return out;
}

LabelTrial atypks(int n, int t, const Labels& labels, int ncycle, const CrossTable& table, const TypeStage& st) {
    LabelTrial out = tstaty(n, t, labels, table, st);
    if (out.nhtout != t || st.set_size <= 2) return out;
    const int npos = static_cast<int>(labels.size());
    for (int cycle = 0; cycle < ncycle; ++cycle) {
        bool changed = false;
        for (int m = 1; m <= npos; ++m) {
            const int j1 = out.labels[m - 1];
            if (m == n || j1 > st.nht) continue;
            int mj = 0;
            int last = st.nht;
            // Goes from the lightest type to the heavier ones. A result of 0 means that no type
            // from j up to the label fits, so the label becomes the heaviest type accepted so far,
            // or nht + 1 if there was none.
            for (int j = st.nht; j >= j1 && last >= j; --j) {
                last = tstaty(m, j, out.labels, table, st).nhtout;
                if (last == j) mj = j;
                if (last == 0) {
                    const int label = mj > 0 ? mj : st.nht + 1;
                    if (label > out.labels[m - 1]) {
                        out.labels[m - 1] = label;
                        changed = true;
                    }
                    break;
                }
            }
        }
        if (!changed) break;
        out.nhtout = natyok(n, t, out.labels, st);
        if (out.nhtout == 0) break;
    }
    return out;
}

Labels selcpk(std::span<const Rec5> p, const CrossTable& table, const TypeStage& st) {
    const int npos = table.n;
    Labels labels(npos, 0);
    for (int n = 1; n <= npos; ++n) {
        int label = st.nht + 1;
        for (int it = std::max(1, labels[n - 1]); it <= st.nht; ++it) {
            if (st.self_limit[it] < p[n - 1][POS_HEIGHT]) {
                label = it;
                break;
            }
        }
        labels[n - 1] = label;
    }
    for (int n = 1; n <= npos; ++n) {
        int label = st.nht + 1;
        for (int it = labels[n - 1]; it <= st.nht; ++it) {
            if (atypks(n, it, labels, 0, table, st).nhtout == it) {
                label = it;
                break;
            }
        }
        // Stored at once, so the positions after n are tested against the tightened label.
        labels[n - 1] = label;
    }
    return labels;
}

}  // namespace blorm
