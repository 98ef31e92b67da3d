#include "korx/valdis.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace korx {

namespace {

constexpr int MIN_BINS = 3;  // below limit, one interval, above limit

void start(ValueHistogram& h, double vmin, double vmax) {
    std::fill(h.ih.begin(), h.ih.end(), 0);
    h.n = 0;
    h.vmin = vmin;
    h.vinc = (vmax - vmin) / (h.nq() - 2);
    h.vsub = vmin - 2.0 * h.vinc;
    h.vbot = 0.0;
    h.vtop = 0.0;
}

void add(ValueHistogram& h, double v) {
    if (h.n == 0) {
        h.vbot = v;
        h.vtop = v;
    } else {
        h.vbot = std::min(h.vbot, v);
        h.vtop = std::max(h.vtop, v);
    }
    ++h.n;
    ++h.ih[h.bin_of(v) - 1];
}

double quantile(const ValueHistogram& h, int m) {
    double vbot = h.vbot;
    double vtop = h.vtop;
    // A histogram started with the upper limit below the lower one runs downwards.
    if (h.vinc <= 0.0) std::swap(vbot, vtop);
    const int ke = h.n - m;  // values that must lie below the answer
    if (ke <= 0) return vbot;
    int k = 0;
    int sum = 0;
    while (sum < ke) sum += h.ih[k++];
    const int count = h.ih[k - 1];
    const double a1 = (k == 1) ? vbot : h.vmin + (k - 2) * h.vinc;
    const double a2 = (k == h.nq()) ? vtop : h.vmin + (k - 1) * h.vinc;
    return a1 + (a2 - a1) * (ke + count - sum) / count;
}

}  // namespace

ValueHistogram::ValueHistogram(int nq) {
    if (nq < MIN_BINS) throw std::invalid_argument("valdis: fewer than 3 bins");
    ih.assign(static_cast<std::size_t>(nq), 0);
}

int ValueHistogram::bin_of(double v) const {
    if (vinc == 0.0) return v < vmin ? 1 : nq();
    // Truncated towards zero, then limited to 1..NQ (infinite and NaN values land
    // in the outer bins instead of overflowing the conversion).
    const double t = (v - vsub) / vinc;
    if (!(t < nq())) return nq();
    if (t < 1.0) return 1;
    return static_cast<int>(t);
}

void valdis(int mode, double& v, double vmax, ValueHistogram& h) {
    if (mode < 0) {
        start(h, v, vmax);
    } else if (mode == 0) {
        add(h, v);
    } else {
        v = quantile(h, mode);
    }
}

}  // namespace korx
