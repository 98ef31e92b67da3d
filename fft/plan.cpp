/*
 * Precomputes what a transform of length n needs: the passes with their twiddle factors, the roots
 * for large radices, the output order and a table of half-step angles. The factors from srfp are
 * taken in order, each pass dividing the remaining length sub by its radix. The order table
 * depends on the finished pass list, so it is built after it.
 */
#include <cmath>
#include <numbers>

#include "fft/transform.hpp"

namespace fft {

namespace {

// (cos, sin) of 2 pi k / n in double precision, exact at the quarter turns.
std::complex<double> turn(long k, long n) {
    // Testing the reduced k with integers gives true zeros at quarter turns, where the cosine of a
    // rounded pi / 2 would leave a tiny residue.
    k %= n;
    if (4 * k == n) {
        return {0.0, 1.0};
    }
    if (2 * k == n) {
        return {-1.0, 0.0};
    }
    if (4 * k == 3 * n) {
        return {0.0, -1.0};
    }
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    return {std::cos(angle), std::sin(angle)};
}

}  // namespace

Plan::Plan(int n, int pmax) : n_(n) {
    const Factors factors = srfp(n, pmax, TWO_GROUP);
    int sub = n;
    for (int radix : factors.factor) {
        if (radix == 1) {
            continue;
        }
        sub /= radix;
        // The table sizes are taken before this pass appends its values, so they are the offsets
        // of its own first entries.
        Pass pass{radix, sub, twiddles_.size(), roots_.size()};
        for (int j = 0; j < sub; ++j) {
            for (int r = 1; r < radix; ++r) {
                twiddles_.push_back(turn(static_cast<long>(j) * r, static_cast<long>(radix) * sub));
            }
        }
        if (radix > MAX_RADIX) {
            for (int q = 0; q < radix; ++q) {
                roots_.push_back(turn(q, radix));
            }
        }
        passes_.push_back(pass);
    }
    // Frequency m = r1 + p1 r2 + p1 p2 r3 + ... lies at r1 M1 + r2 M2 + ...
    order_.assign(static_cast<std::size_t>(n), 0);
    for (int m = 0; m < n; ++m) {
        int rest = m;
        int position = 0;
        for (const Pass& pass : passes_) {
            // With radices 2 and 3 for n = 6, sub is 3 and then 1: m = 3 has digits 1 and 1 and
            // lies at 3 + 1 = 4.
            position += (rest % pass.radix) * pass.sub;
            rest /= pass.radix;
        }
        order_[static_cast<std::size_t>(m)] = position;
    }
    for (int j = 0; j <= n / 2; ++j) {
        half_.push_back(turn(j, 2L * n));
    }
}

}  // namespace fft
