/*
 * Builds the table of pair values between candidate positions that the set search reads. In P1
 * mode build_cross takes each value straight from the map at the difference of two positions.
 * Otherwise crospp first splits strong peaks into several copies and fills each peak's block with
 * itself, mxesum estimates how many sites fit, and the remaining blocks come from the minimum
 * function through wrcros. The split must come first, because it rewrites the peak list and the
 * copy marks that the pair loop depends on.
 */
#include "blorm/cross_table.hpp"

#include <algorithm>
#include <cmath>

#include "korx/context.hpp"
#include "korx/messages.hpp"

namespace blorm {

namespace {

int nint(double v) { return static_cast<int>(std::lround(v)); }

Vec3 xyz(const Rec5& p) { return {p[0], p[1], p[2]}; }

// A (position, value) pair of the split: ranked by falling value, at most 150 kept;
// a full list takes a pair only when not below the lowest, which it replaces.
struct PeakPair {
    int position = 0;
    double value = 0.0;
};

void add_pair(std::vector<PeakPair>& list, const PeakPair& pair) {
    if (static_cast<int>(list.size()) == MAX_CANDIDATES) {
        // The lowest-ranked pair: the smallest value, the latest among equal ones.
        std::size_t lowest = 0;
        for (std::size_t k = 1; k < list.size(); ++k) {
            if (list[k].value <= list[lowest].value) lowest = k;
        }
        if (pair.value < list[lowest].value) return;
        // Erasing instead of overwriting keeps the pairs in order of arrival, which the later
        // stable sort preserves among equal values.
        list.erase(list.begin() + static_cast<long>(lowest));
    }
    list.push_back(pair);
}

std::vector<double> result_values(const OcminfResult& r) {
    std::vector<double> v;
    for (const Placement& pl : r.placements) v.push_back(pl.value);
    return v;
}

OcminfMode mode_for(int nout) {
    if (nout <= 0) return OcminfMode::value_only;
    return nout == 1 ? OcminfMode::best_placement : OcminfMode::placement_list;
}

void print_average(korx::Context& ctx, const CrossTable& table) {
    double sum = 0.0;
    // The mean covers the whole stored table, including the diagonal and entries still at the zero
    // level.
    for (double v : table.table) sum += v;
    const double average = table.table.empty() ? 0.0 : sum / static_cast<double>(table.table.size());
    for (int slot : {korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
        korx::write_fmt(ctx, slot, "('  Average value of cross-table:',F8.1)", {average});
    }
}

void cross_p1(std::vector<Rec5>& p, const PattersonReadout& map, double z0, CrossTable& table,
              CrossResult& out) {
    const int n = std::min<int>(static_cast<int>(p.size()), MAX_CANDIDATES);
    p.resize(n);
    table.n = n;
    table.table.assign(static_cast<std::size_t>(table.entries()), z0);
    out.npos = n;
    out.mulord.assign(n, 1);
    for (int i = 1; i <= n; ++i) {
        for (int j = i + 1; j <= n; ++j) {
            const Vec3 a = xyz(p[i - 1]);
            const Vec3 b = xyz(p[j - 1]);
            const double v = map.grdout({a[0] - b[0], a[1] - b[1], a[2] - b[2]});
            cross_value(table, j, i) = v;
            // The first pass replaces the height of each later position with its value against
            // position 1. The diagonal entry of that position is written in a later pass and so
            // takes the new height.
            if (i == 1) p[j - 1][POS_HEIGHT] = v;
        }
        cross_value(table, i, i) = p[i - 1][POS_HEIGHT];
    }
}

}  // namespace

// Counts greedily how many sites fit into heavy. When one no longer fits but is smaller than the
// largest taken, it replaces that one and makes room. With heavy 2 and occupancies 1, 1, 0.5, 0.5,
// the third replaces a 1, the sum falls to 1.5, the fourth fits and the count is 3.
AtomCount mxesum(std::span<const Rec5> p, double heavy) {
    std::array<double, MXESUM_CAPACITY> e{};
    int count = 0;
    int jmax = 0;
    double sum = 0.0;
    for (const Rec5& pos : p) {
        const double occ = pos[POS_OCC];
        if (heavy + 0.0001 > sum + occ) {
            if (count == MXESUM_CAPACITY) return {count, true};
            e[count] = occ;
            if (occ > e[jmax]) jmax = count;
            sum += occ;
            ++count;
        } else if (count > 0 && occ < e[jmax]) {
            sum += occ - e[jmax];
            e[jmax] = occ;
            jmax = static_cast<int>(std::max_element(e.begin(), e.begin() + count) - e.begin());
        }
    }
    return {count, false};
}

// Fills the block for ni copies of one peak against nj of another; equal copy numbers get the best
// value. With three copies each and values 90, 60, 40 the rows are 90 60 40, 60 90 60 and 40 60
// 90. Values that are lacking become 0, and nout must not exceed the size of values.
void wrcros(int i, int ni, int j, int nj, std::span<const double> values, int nout, CrossTable& table) {
    for (int a = 0; a < ni; ++a) {
        for (int b = 0; b < nj; ++b) {
            double v = 0.0;
            if (a == b) {
                v = values.empty() ? 0.0 : values[0];
            } else if (a > 0 && b > 0) {
                v = nout > 1 ? values[1] : 0.0;
            } else {
                const int k = a + b;  // the one that is not 0
                v = nout > k ? values[k] : 0.0;
            }
            cross_value(table, i + a, j + b) = v;
        }
    }
}

void crospp(std::vector<Rec5>& p, std::vector<int>& mulord, double plim0, const CrossInput& in,
            const MinimumFunctions& mf, CrossTable& table) {
    const int nl = std::min<int>(static_cast<int>(p.size()), MAX_CANDIDATES);
    if (nl == 0) {
        p.clear();
        mulord.clear();
        table.n = 0;
        table.table.clear();
        return;
    }
    const double z0 = in.zero_level;
    // The number of copies grows with the height above this limit. With z0 0 and pliml 20 the step
    // is 10 and plim2 is 30, so a peak of height 47 asks for 3 placements, unless its occupancy or
    // MAX_PEAK_COPIES allows fewer.
    const double pliml = std::max(p[nl - 1][POS_HEIGHT], plim0);
    const double step = 0.5 * (pliml - z0);
    const double plim2 = pliml + step;
    std::vector<PeakPair> pairs;
    std::array<Vec3, MAX_EQUIVALENTS> eq{};
    for (int n = 1; n <= nl; ++n) {
        const Rec5& pos = p[n - 1];
        add_pair(pairs, {n, pos[POS_HEIGHT]});
        if (!(pos[POS_HEIGHT] > plim2 && 2.0 * pos[POS_OCC] - 0.01 < in.heavy)) continue;
        const int nout = std::min({nint((pos[POS_HEIGHT] - pliml) / step), nint(in.heavy / pos[POS_OCC]),
                                   MAX_PEAK_COPIES});
        const int neq = mf.equivalents(xyz(pos), eq);
        const OcminfResult r = mf.ocminf(xyz(pos), std::span<const Vec3>(eq.data(), neq), neq, 0, true, pliml,
                                         mode_for(nout), nout);
        for (const Placement& pl : r.placements) {
            // Leaving the loop at the first low value relies on the placements coming in falling
            // order.
            if (pl.value < plim0) break;
            add_pair(pairs, {n, pl.value});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const PeakPair& a, const PeakPair& b) { return a.value > b.value; });
    // Values of each peak's pairs, falling; peaks left without a pair are dropped.
    std::vector<std::vector<double>> per_peak(nl + 1);
    for (const PeakPair& pr : pairs) per_peak[pr.position].push_back(pr.value);
    std::vector<Rec5> out;
    mulord.clear();
    for (int n = 1; n <= nl; ++n) {
        const int m = static_cast<int>(per_peak[n].size());
        for (int k = 0; k < m; ++k) {
            out.push_back(p[n - 1]);
            // The first copy carries the number of copies and the others a negative index: three
            // copies give 3, -1, -2, which mulset uses to check their order.
            mulord.push_back(k == 0 ? m : -k);
        }
    }
    p = out;
    table.n = static_cast<int>(p.size());
    table.table.assign(static_cast<std::size_t>(table.entries()), z0);
    int first = 1;
    for (int n = 1; n <= nl; ++n) {
        const auto& h = per_peak[n];
        const int m = static_cast<int>(h.size());
        if (m == 0) continue;
        wrcros(first, m, first, m, h, m, table);
        first += m;
    }
}

CrossResult build_cross(korx::Context& ctx, std::vector<Rec5>& p, double plim0, const CrossInput& in,
                        const MinimumFunctions& mf, const PattersonReadout& map, CrossTable& table) {
    CrossResult out;
    if (in.p1_mode) {
        cross_p1(p, map, in.zero_level, table, out);
        out.maheav = static_cast<int>(in.heavy);
    } else {
        crospp(p, out.mulord, plim0, in, mf, table);
        const int n = table.n;
        out.npos = n;
        const AtomCount count = mxesum(p, in.heavy);
        out.maheav = count.count;
        if (count.capped) {
            korx::write_fmt(ctx, korx::lis1_slot(ctx),
                            "(' Atom count limited to',I4,' sites: the estimate stops there')",
                            {long{MXESUM_CAPACITY}});
        }
        // With room for a single atom no pair can occur, so the table keeps only the blocks of
        // each peak with itself.
        if (out.maheav == 1) return out;
        std::array<Vec3, MAX_EQUIVALENTS> eq{};
        for (int i = 1; i <= n; ++i) {
            const Rec5& pi = p[i - 1];
            // Later copies are skipped because the first copy writes the block for all of them.
            // Peaks too heavy for the total leave their entries at the zero level.
            if (pi[POS_OCC] - 0.01 > in.heavy || out.mulord[i - 1] < 0) continue;
            for (int j = i + 1; j <= n; ++j) {
                const Rec5& pj = p[j - 1];
                if (pi[POS_OCC] + pj[POS_OCC] - 0.01 > in.heavy || out.mulord[j - 1] < 0) continue;
                const int neq = mf.equivalents(xyz(pj), eq);
                // The block reads values up to the larger copy count, so that many placements are
                // requested.
                const int nout = std::max(out.mulord[i - 1], out.mulord[j - 1]);
                const OcminfResult r = mf.ocminf(xyz(pi), std::span<const Vec3>(eq.data(), neq), neq, 0, true,
                                                 plim0, mode_for(nout), nout);
                ++out.pairs_evaluated;
                std::vector<double> values = result_values(r);
                // Without a placement the best value still fills the block's main entries; an
                // empty list would set them to 0.
                if (values.empty()) values.push_back(r.best);
                wrcros(i, out.mulord[i - 1], j, out.mulord[j - 1], values, static_cast<int>(values.size()), table);
            }
        }
    }
    print_average(ctx, table);
    return out;
}

}  // namespace blorm
