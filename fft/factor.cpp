/*
 * Splits a transform length into the factor list that Plan turns into passes. srfp pulls primes
 * out in ascending order with next_factor: a prime that divides twice goes to paired, a leftover
 * single one to unpaired. The factor list is then paired reversed, unpaired, paired, and
 * group_twos merges its runs of 2s last, so sym and unsym keep the ungrouped factors.
 */
#include <algorithm>

#include "fft/transform.hpp"
#include "korx/runctl.hpp"

namespace fft {

namespace {

// The smallest factor of n between f and pmax; an error stop when there is none.
int next_factor(int n, int f, int pmax) {
    // Smaller primes are already divided out of n, so the first divisor found from f upward is
    // prime.
    for (int j = f; j <= pmax; ++j) {
        if (n % j == 0) {
            return j;
        }
    }
    throw korx::ErrorStop{"", FACTOR_ERROR, "SRFP", false};
}

// Runs of 2s become groups of up to twogrp: 2,2,2 -> 1,4,2 and 2,2,2,2 -> 1,4,1,4.
void group_twos(std::vector<int>& factor, int twogrp) {
    int t = 1;
    for (std::size_t i = 0; i < factor.size(); ++i) {
        if (factor[i] != 2) {
            continue;
        }
        t *= 2;
        factor[i] = 1;
        // Looks at an entry not yet rewritten, so the product lands on the last 2 of its group and
        // the 1s before it keep the list length.
        const bool next_is_two = i + 1 < factor.size() && factor[i + 1] == 2;
        if (t >= twogrp || !next_is_two) {
            factor[i] = t;
            t = 1;
        }
    }
}

}  // namespace

Factors srfp(int n, int pmax, int twogrp) {
    if (n < 1) {
        throw korx::ErrorStop{"", FACTOR_ERROR, "SRFP", false};
    }
    std::vector<int> paired;
    std::vector<int> unpaired;
    Factors out;
    int rest = n;
    int f = 2;
    // For n = 360 this gives paired 2,3 and unpaired 2,5, hence the factor list 3,2,2,5,2,3. For n
    // = 1 the loop is skipped and the lists stay empty.
    while (rest > 1) {
        f = next_factor(rest, f, pmax);
        rest /= f;
        if (rest % f == 0) {
            rest /= f;
            paired.push_back(f);
            out.psym *= f;
        } else {
            unpaired.push_back(f);
        }
    }
    std::vector<int> reversed(paired.rbegin(), paired.rend());
    out.factor = reversed;
    out.factor.insert(out.factor.end(), unpaired.begin(), unpaired.end());
    out.factor.insert(out.factor.end(), paired.begin(), paired.end());
    if (!paired.empty()) {
        out.sym = reversed;
        if (!unpaired.empty()) {
            out.sym.push_back(n / (out.psym * out.psym));
        }
        out.sym.insert(out.sym.end(), paired.begin(), paired.end());
    }
    if (unpaired.size() >= 2) {
        out.unsym = unpaired;
    }
    group_twos(out.factor, twogrp);
    return out;
}

}  // namespace fft
