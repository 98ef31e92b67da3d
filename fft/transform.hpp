// Mixed-radix complex Fourier transform and the Hermitian-to-real transform of many
// equally spaced sequences at once (lengths with prime factors 2, 3 and 5).
//
// The transform is a decimation in frequency: the length is factored (srfp), one pass
// per factor applies radix-2, 3, 4, 5 (or generic odd) butterflies with twiddle
// factors, and a digit-reversal permutation returns the result in natural order.
// There is no normalisation. All twiddles come from an immutable Plan, computed once
// per length in double precision; the caller owns the plan.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace fft {

// Largest prime factor accepted for grid lengths, and the group size of factors 2.
inline constexpr int MAX_RADIX = 5;
inline constexpr int TWO_GROUP = 4;
// Error code of a length that cannot be factored.
inline constexpr int FACTOR_ERROR = 200;

// Which sequences a call transforms. Positions are counted from 0 in the data arrays;
// the real part of element j of a sequence that starts at s is X[s + j elem_stride],
// its imaginary part Y[s + j elem_stride]. The sequences start at
// a group_stride + b seq_stride for every a >= 0 with a group_stride < extent and
// every b >= 0 with b seq_stride < group_extent.
struct Lines {
    long extent;        // groups may start only below this position
    long elem_stride;   // between the elements of one sequence
    long group_stride;  // between the first sequences of successive groups
    long group_extent;  // the sequences of a group start within this many positions
    long seq_stride;    // between the sequences of one group
};

// Factor lists of one length.
struct Factors {
    std::vector<int> factor;  // radices of the passes in order; 1 means no pass
    std::vector<int> sym;     // digits of the symmetric part (with the middle value)
    int psym = 1;             // product of the paired factors
    std::vector<int> unsym;   // the unpaired factors when there are two or more
};

// Factors n into a palindromic sequence of factors up to pmax with the 2s grouped
// into twogrp. A prime factor above pmax is an error stop (code 200, "SRFP").
Factors srfp(int n, int pmax = MAX_RADIX, int twogrp = TWO_GROUP);

enum class Direction { Forward, Backward };

// Immutable transform plan of one length: passes, twiddles, output order and the
// twiddles of the Hermitian-to-real transform of that length.
class Plan {
public:
    struct Pass {
        int radix;                // 2, 3, 4, 5 or an odd prime above 5
        int sub;                  // sub-length M after the pass
        std::size_t twiddle;      // first twiddle of this pass in twiddles()
        std::size_t root;         // first root of unity of a generic pass in roots()
    };

    // Plan for length n >= 1 with prime factors up to pmax (error stop otherwise).
    explicit Plan(int n, int pmax = MAX_RADIX);

    int length() const { return n_; }
    const std::vector<Pass>& passes() const { return passes_; }
    // Per pass, for column j = 0..sub-1 and slot r = 1..radix-1 (r fastest):
    // (cos, sin) of 2 pi j r / (radix sub); a twiddled output is multiplied by cos - i sin.
    const std::vector<std::complex<double>>& twiddles() const { return twiddles_; }
    // Per generic pass: (cos, sin) of 2 pi q / radix, q = 0..radix-1.
    const std::vector<std::complex<double>>& roots() const { return roots_; }
    // order()[m]: position of frequency m after the passes.
    const std::vector<int>& order() const { return order_; }
    // (cos, sin) of pi j / n, j = 0..n/2: the Hermitian-to-real step.
    const std::vector<std::complex<double>>& half_turns() const { return half_; }

private:
    int n_;
    std::vector<Pass> passes_;
    std::vector<std::complex<double>> twiddles_;
    std::vector<std::complex<double>> roots_;
    std::vector<int> order_;
    std::vector<std::complex<double>> half_;
};

// Complex transform of every sequence described by lines, in place:
// W_m = sum_j z_j exp(-2 pi i j m / N) (Forward) or exp(+2 pi i j m / N) (Backward),
// z_j = X_j + i Y_j. X and Y may be one array shifted by one word (interleaved pairs).
void cmplft(const Plan& plan, float* x, float* y, const Lines& lines,
            Direction direction = Direction::Forward);
void cmplft(const Plan& plan, double* x, double* y, const Lines& lines,
            Direction direction = Direction::Forward);

// Hermitian-to-real transform of every sequence: element 0 holds the real G_0 in X and
// the real G_N in Y, element l = 1..N-1 the complex G_l. The result is
// rho(n) = sum_{l=0}^{2N-1} G_l exp(-2 pi i l n / 2N), n = 0..2N-1, with
// G_{2N-l} = conj(G_l); rho(2m) goes to X and rho(2m+1) to Y of element m.
void hermft(const Plan& plan, float* x, float* y, const Lines& lines);
void hermft(const Plan& plan, double* x, double* y, const Lines& lines);

}  // namespace fft
