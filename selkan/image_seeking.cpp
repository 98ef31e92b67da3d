// The image-seeking function: selection of the vectors, map reads and the figure.
#include "selkan/image_seeking.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "selkan/vector_sets.hpp"

namespace selkan {

namespace {

// Store indices of set n by falling W2, the earlier vector first among equal weights.
std::vector<int> ranked_by_weight(const VectorStore& store, int n) {
    // stable_sort starts from ascending store indices, so equal weights keep store order and the
    // choice is repeatable. The results index store.v, not positions inside the set.
    std::vector<int> order(static_cast<std::size_t>(store.count(n)));
    std::iota(order.begin(), order.end(), store.first(n));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return store.v[a].w2 > store.v[b].w2; });
    return order;
}

// MAXNVS and MINVCS from the smallest and the largest set.
struct Keep {
    int maxnvs = 0;
    int minvcs = 0;
};
Keep keep_limits(int minasv, int maxxav, int cap, const SetLimits& lim) {
    Keep k;
    if (minasv > SET_LIMIT_MAX) {
        k.maxnvs = SET_LIMIT_MAX;
    } else if (minasv > lim.l1) {
        // Sets of 60 and 80 vectors give maxnvs 60 with the default limits, since the smallest set
        // decides; cap can then lower it.
        k.maxnvs = minasv;
    } else {
        k.maxnvs = std::min(maxxav, lim.l1);
    }
    k.maxnvs = std::min(k.maxnvs, cap);
    if (minasv > lim.l2) {
        k.minvcs = lim.l2;
    } else if (minasv > lim.l1) {
        k.minvcs = minasv;
    } else {
        k.minvcs = lim.l1;
    }
    return k;
}

}  // namespace

// Expects nvset of at least 1, because it divides the read budget by it. Both limits and m are
// changed in place, so a later model starts from what an earlier one left.
void selvec(const VectorStore& store, int nvset, SetLimits& limits, Selection& selection, int& m) {
    const int cap = MAX_SELECTED / nvset;
    if (cap < limits.l2) {
        limits.l2 = cap;
        // L1 has to stay below L2 for the middle range in keep_limits. With 40 sets cap is 960 /
        // 40 = 24, so L2 becomes 24 and L1 becomes 23.
        if (limits.l2 <= limits.l1) limits.l1 = limits.l2 - 1;
    }
    int minasv = store.count(1), maxxav = store.count(1);
    for (int n = 2; n <= nvset; ++n) {
        minasv = std::min(minasv, store.count(n));
        maxxav = std::max(maxxav, store.count(n));
    }
    const Keep keep = keep_limits(minasv, maxxav, cap, limits);
    const bool all_large = minasv > limits.l2;
    std::vector<std::vector<int>> kept(static_cast<std::size_t>(nvset));
    selection.nminsel = -1;
    selection.nmin2 = nvset == 1 ? keep.maxnvs : -1;
    for (int n = 1; n <= nvset; ++n) {
        std::vector<int> order = ranked_by_weight(store, n);
        // Either limit is at most cap, which keeps the sum over the sets within MAX_SELECTED. Sets
        // of 10 and 90 vectors with the default limits keep 10 and 24.
        const int limit = all_large ? keep.maxnvs : keep.minvcs;
        order.resize(std::min<std::size_t>(order.size(), static_cast<std::size_t>(limit)));
        const int size = static_cast<int>(order.size());
        if (selection.nminsel < 0 || size < selection.nminsel) selection.nminsel = size;
        if (n > 1 && (selection.nmin2 < 0 || size < selection.nmin2)) selection.nmin2 = size;
        kept[n - 1] = std::move(order);
    }
    selection.index.clear();
    selection.set_end.clear();
    for (auto& part : kept) {
        if (all_large) part.resize(static_cast<std::size_t>(selection.nminsel));
        selection.index.insert(selection.index.end(), part.begin(), part.end());
        // nsel() already counts the part just appended, so parts of 10 and 24 give the ends 10 and
        // 34.
        selection.set_end.push_back(selection.nsel());
    }
    // The order of these clamps matters: with nmin2 = 4 the share gives 1, M_MIN raises it to 3
    // and nmin2 - 2 brings it back to 2. The last step keeps at least one ratio per set.
    m = std::min(m, static_cast<int>(M_FRACTION * selection.nmin2));
    m = std::max(m, M_MIN);
    m = std::min(m, selection.nmin2 - 2);
    m = std::min(m, selection.nminsel);
    m = std::max(m, 1);
}

std::vector<Selected> selected_vectors(const VectorStore& store, const Selection& selection) {
    std::vector<Selected> out;
    out.reserve(selection.index.size());
    for (int i : selection.index) {
        const PatVector& pv = store.v.at(static_cast<std::size_t>(i));
        out.push_back({pv.x, pv.w2, 0.0, 0.0});
    }
    return out;
}

double isf(int mall, const std::vector<Selected>& v) {
    std::vector<int> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return v[a].pw < v[b].pw; });
    const int n = std::min(mall, static_cast<int>(v.size()));
    double sum_p = 0.0, sum_w = 0.0;
    for (int i = 0; i < n; ++i) {
        // Summing before dividing weights each vector by W: P/W of 2/1 and 9/3 give 11/4 = 2.75,
        // not the mean ratio 2.5.
        sum_p += v[order[i]].p;
        sum_w += v[order[i]].w;
    }
    return sum_w > 0.0 ? sum_p / sum_w : 0.0;
}

double calisf(std::vector<Selected>& v, int nvset, int m, const MapReader& read) {
    for (Selected& s : v) {
        s.p = read(s.x);
        // Needs a nonzero weight, and has to be done for the whole list before isf, which sorts on
        // pw.
        s.pw = s.p / s.w;
    }
    return isf(std::min(nvset * m, MALL_MAX), v);
}

}  // namespace selkan
