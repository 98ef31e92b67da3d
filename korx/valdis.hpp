// Value distribution: a histogram of equal bins and the quantiles read from it (valdis).
#pragma once

#include <vector>

namespace korx {

// The histogram IH(1..NQ) with its count N, owned by the caller, and the limits that
// valdis keeps for it. Bin 1 holds everything below the lower limit, bins 2..NQ-1
// the NQ-2 equal intervals, bin NQ the upper limit and everything above it.
struct ValueHistogram {
    explicit ValueHistogram(int nq);  // nq >= 3 bins

    std::vector<int> ih;  // ih[k-1] is IH(k)
    int n = 0;            // values added
    double vmin = 0.0;    // lower limit
    double vinc = 0.0;    // bin width (VMAX - VMIN) / (NQ - 2)
    double vsub = 0.0;    // base VMIN - 2 VINC
    double vbot = 0.0;    // smallest value added
    double vtop = 0.0;    // largest value added

    int nq() const { return static_cast<int>(ih.size()); }
    // Bin 1..NQ of a value.
    int bin_of(double v) const;
};

// mode < 0: start, v the lower and vmax the upper limit (bins and count cleared).
// mode = 0: add the value v.
// mode = m > 0: v := the value above which m of the n values lie, interpolated
// linearly inside its bin; the smallest value added when m >= n.
void valdis(int mode, double& v, double vmax, ValueHistogram& h);

}  // namespace korx
