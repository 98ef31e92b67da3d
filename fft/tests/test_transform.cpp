// Tests of the mixed-radix transform against direct Fourier sums.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "fft/transform.hpp"
#include "korx/runctl.hpp"

namespace {

using Complex = std::complex<long double>;

// Divides out 2, 3 and 5 and checks that nothing is left: 90 goes to 45, 5 and 1 and passes, while
// 14 stops at 7. The argument must be at least 1, because 0 is divisible by 2 for ever and the
// loop would not end.
bool smooth(int n) {
    for (int p : {2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

// In ascending order and starting with 1, so a limit of 10 gives 1, 2, 3, 4, 5, 6, 8, 9, 10.
std::vector<int> smooth_lengths(int limit) {
    std::vector<int> out;
    for (int n = 1; n <= limit; ++n) {
        if (smooth(n)) {
            out.push_back(n);
        }
    }
    return out;
}

// W_m = sum_j z_j exp(sign 2 pi i j m / n), summed in long double.
std::vector<Complex> direct_dft(const std::vector<Complex>& z, int sign) {
    const auto n = static_cast<long>(z.size());
    std::vector<Complex> w(z.size());
    for (long m = 0; m < n; ++m) {
        Complex sum = 0;
        for (long j = 0; j < n; ++j) {
            // The product j * m is reduced modulo n before it becomes an angle, so the argument of
            // cos and sin stays below one turn and loses no digits. For n = 120 and j = m = 119
            // the product 14161 reduces to 1.
            const long double angle = sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>((j * m) % n) / n;
            sum += z[static_cast<std::size_t>(j)] * Complex(std::cos(angle), std::sin(angle));
        }
        w[static_cast<std::size_t>(m)] = sum;
    }
    return w;
}

std::vector<Complex> random_sequence(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<Complex> z(static_cast<std::size_t>(n));
    for (auto& c : z) {
        c = Complex(value(rng), value(rng));
    }
    return z;
}

// Several sequences of length n interleaved as (re, im) pairs, one after the other,
// transformed in one call; compared element by element with the direct sum.
template <class T>
void check_against_direct(int n, int sequences, double tolerance, std::mt19937& rng) {
    std::vector<std::vector<Complex>> input;
    // The reference sum keeps the unrounded input, so for float the rounding of the input to T is
    // part of the error that the tolerance has to cover.
    std::vector<T> data(2 * static_cast<std::size_t>(n) * sequences);
    for (int s = 0; s < sequences; ++s) {
        input.push_back(random_sequence(n, rng));
        for (int j = 0; j < n; ++j) {
            data[2 * (s * n + j)] = static_cast<T>(input.back()[j].real());
            data[2 * (s * n + j) + 1] = static_cast<T>(input.back()[j].imag());
        }
    }
    const fft::Plan plan(n);
    const long total = 2L * n * sequences;
    // One group spans the whole array and its sequences start 2n values apart. For n = 8 and 3
    // sequences the total is 48 and the starts are 0, 16 and 32. The imaginary parts are reached
    // through a second pointer one value further on, with the same stride of 2.
    fft::cmplft(plan, data.data(), data.data() + 1, fft::Lines{total, 2, total, total, 2L * n});
    for (int s = 0; s < sequences; ++s) {
        const auto expected = direct_dft(input[s], -1);
        for (int m = 0; m < n; ++m) {
            // A sum of n random terms of order one grows like sqrt(n), so the bound follows the
            // typical size of the output.
            const double scale = std::sqrt(static_cast<double>(n));
            EXPECT_NEAR(data[2 * (s * n + m)], static_cast<double>(expected[m].real()), tolerance * scale)
                << "n=" << n << " sequence " << s << " m=" << m;
            EXPECT_NEAR(data[2 * (s * n + m) + 1], static_cast<double>(expected[m].imag()), tolerance * scale)
                << "n=" << n << " sequence " << s << " m=" << m;
        }
    }
}

TEST(Srfp, FactorListsOfTypicalLengths) {
    struct Case {
        int n;
        std::vector<int> factor;
        std::vector<int> sym;
        int psym;
        std::vector<int> unsym;
    };
    // The product of the factor list is n, and a 1 stands in front of each 4. In these cases n is
    // also psym squared times the middle part: 96 = 4 * 4 * 6, where 6 is the product of the
    // unsymmetric factors 2 and 3. With no paired factor, as for 30, sym is empty and psym is 1.
    const std::vector<Case> cases{
        {1, {}, {}, 1, {}},
        {8, {1, 4, 2}, {2, 2, 2}, 2, {}},
        {12, {2, 3, 2}, {2, 3, 2}, 2, {}},
        {16, {1, 4, 1, 4}, {2, 2, 2, 2}, 4, {}},
        {45, {3, 5, 3}, {3, 5, 3}, 3, {}},
        {30, {2, 3, 5}, {}, 1, {2, 3, 5}},
        {96, {1, 4, 2, 3, 1, 4}, {2, 2, 6, 2, 2}, 4, {2, 3}},
    };
    for (const Case& c : cases) {
        const fft::Factors f = fft::srfp(c.n);
        EXPECT_EQ(f.factor, c.factor) << c.n;
        EXPECT_EQ(f.sym, c.sym) << c.n;
        EXPECT_EQ(f.psym, c.psym) << c.n;
        EXPECT_EQ(f.unsym, c.unsym) << c.n;
    }
}

TEST(Srfp, PrimeFactorAboveFiveIsAnErrorStop) {
    // A bare prime, a prime left after a 2, one left after 4, and one left after a long run of
    // accepted factors. The stop has to come from the constructor, before a transform can be
    // called.
    for (int n : {7, 14, 44, 250 * 7}) {
        try {
            fft::Plan plan(n);
            ADD_FAILURE() << "length " << n << " accepted";
        } catch (const korx::ErrorStop& stop) {
            EXPECT_EQ(stop.code, 200);
            EXPECT_EQ(stop.routine, "SRFP");
            EXPECT_TRUE(stop.text.empty());
            EXPECT_FALSE(stop.has_text);  // a stop without a message block
        }
    }
}

TEST(Plan, PassesFollowTheFactorList) {
    struct Case {
        int n;
        std::vector<int> radices;
    };
    // The entries of 1 in the factor list get no pass: 16 has the factors 1, 4, 1, 4 but the
    // radices 4, 4. Length 1 has no pass at all.
    for (const Case& c : std::vector<Case>{{1, {}}, {8, {4, 2}}, {16, {4, 4}}, {12, {2, 3, 2}}, {45, {3, 5, 3}}}) {
        std::vector<int> radices;
        const fft::Plan plan(c.n);
        for (const auto& pass : plan.passes()) {
            radices.push_back(pass.radix);
        }
        EXPECT_EQ(radices, c.radices) << c.n;
    }
}

TEST(Cmplft, MatchesDirectSumForEverySmoothLengthUpTo120) {
    std::mt19937 rng(12345);
    for (int n : smooth_lengths(120)) {
        // With 8 lanes for double and 16 for float, 3 sequences make one partly filled batch, and
        // 19 make a full batch followed by one of 3.
        check_against_direct<double>(n, 3, 1e-13, rng);
        check_against_direct<float>(n, 19, 2e-6, rng);
    }
}

TEST(Cmplft, GenericOddRadixMatchesDirectSum) {
    std::mt19937 rng(7);
    // These lengths reach the generic pass, which the one-argument plan would refuse. 49 runs it
    // twice, so its twiddles between two generic passes are tested too; 210 and 52 mix it with the
    // fixed radices.
    for (int n : {7, 11, 14, 21, 49, 2 * 3 * 5 * 7, 13 * 4}) {
        std::vector<Complex> z = random_sequence(n, rng);
        std::vector<double> x(z.size());
        std::vector<double> y(z.size());
        for (std::size_t j = 0; j < z.size(); ++j) {
            x[j] = static_cast<double>(z[j].real());
            y[j] = static_cast<double>(z[j].imag());
        }
        const fft::Plan plan(n, 13);
        fft::cmplft(plan, x.data(), y.data(), fft::Lines{1, 1, 1, 1, 1});
        const auto w = direct_dft(z, -1);
        for (int m = 0; m < n; ++m) {
            EXPECT_NEAR(x[m], static_cast<double>(w[m].real()), 1e-12) << n << " " << m;
            EXPECT_NEAR(y[m], static_cast<double>(w[m].imag()), 1e-12) << n << " " << m;
        }
    }
}

TEST(Cmplft, SingleElementGivesAPureWave) {
    const int n = 60;
    const fft::Plan plan(n);
    // An input with one nonzero element j gives its value times exp(-2 pi i j m / n). The value
    // 0.6 - 0.8i has modulus 1, so a fixed absolute bound suits each output. Element 0 gives a
    // constant, and element 59 turns like element -1.
    for (int j : {0, 1, 7, 59}) {
        std::vector<double> x(n, 0.0);
        std::vector<double> y(n, 0.0);
        x[j] = 0.6;
        y[j] = -0.8;
        fft::cmplft(plan, x.data(), y.data(), fft::Lines{1, 1, 1, 1, 1});
        for (int m = 0; m < n; ++m) {
            const double angle = -2.0 * std::numbers::pi * ((j * m) % n) / n;
            const std::complex<double> expected = std::complex<double>(0.6, -0.8) * std::polar(1.0, angle);
            EXPECT_NEAR(x[m], expected.real(), 1e-14);
            EXPECT_NEAR(y[m], expected.imag(), 1e-14);
        }
    }
}

TEST(Cmplft, BackwardUndoesForwardUpToTheLength) {
    std::mt19937 rng(99);
    for (int n : {1, 2, 27, 64, 100, 250}) {
        const auto z = random_sequence(n, rng);
        std::vector<double> data(2 * z.size());
        for (std::size_t j = 0; j < z.size(); ++j) {
            data[2 * j] = static_cast<double>(z[j].real());
            data[2 * j + 1] = static_cast<double>(z[j].imag());
        }
        const fft::Plan plan(n);
        // Extents and group and sequence strides of 1 describe a single sequence starting at 0;
        // the element stride of 2 steps over the interleaved imaginary parts.
        const fft::Lines line{1, 2, 1, 1, 1};
        fft::cmplft(plan, data.data(), data.data() + 1, line);
        fft::cmplft(plan, data.data(), data.data() + 1, line, fft::Direction::Backward);
        for (std::size_t j = 0; j < z.size(); ++j) {
            // Neither direction scales its result, so the round trip returns n times the input and
            // the division belongs to the caller.
            EXPECT_NEAR(data[2 * j] / n, static_cast<double>(z[j].real()), 1e-13);
            EXPECT_NEAR(data[2 * j + 1] / n, static_cast<double>(z[j].imag()), 1e-13);
        }
    }
}

// Sequences along the middle axis of a 3 x n x 5 array of interleaved pairs, only the
// first 4 of every 5 columns: the described sequences are transformed, the rest of
// the array stays as it was.
TEST(Cmplft, DescriptorSelectsGroupsAndSequences) {
    const int n = 12;
    const int columns = 5;
    const int used = 4;
    const int groups = 3;
    // Strides count real values, not complex pairs: the next element is 10 values on and the next
    // group 120, so element j of column c in group g starts at 120 g + 10 j + 2 c.
    const long elem = 2 * columns;
    const long group = elem * n;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<double> data(static_cast<std::size_t>(group * groups));
    for (auto& v : data) {
        v = value(rng);
    }
    const std::vector<double> before = data;
    // The extent 360 admits the groups at 0, 120 and 240, and the group extent 8 admits the
    // columns at 0, 2, 4 and 6. The 12 sequences fill one batch of 8 that spans two groups and a
    // second of 4. Their starts lie 2 apart, so the copies go lane by lane.
    fft::cmplft(fft::Plan(n), data.data(), data.data() + 1, fft::Lines{group * groups, elem, group, 2 * used, 2});
    for (int g = 0; g < groups; ++g) {
        for (int c = 0; c < columns; ++c) {
            const long start = g * group + 2 * c;
            std::vector<Complex> z(n);
            for (int j = 0; j < n; ++j) {
                z[j] = Complex(before[start + j * elem], before[start + j * elem + 1]);
            }
            // The unused fifth column is expected to equal its input, which catches a store
            // outside the described sequences.
            const auto w = c < used ? direct_dft(z, -1) : z;
            for (int m = 0; m < n; ++m) {
                EXPECT_NEAR(data[start + m * elem], static_cast<double>(w[m].real()), 1e-13);
                EXPECT_NEAR(data[start + m * elem + 1], static_cast<double>(w[m].imag()), 1e-13);
            }
        }
    }
}

// rho(n) = G_0 + (-1)^n G_N + 2 Re sum_{l=1}^{N-1} G_l exp(-pi i l n / N).
std::vector<long double> direct_hermitian(const std::vector<Complex>& g, long double g_last) {
    // N coefficients give 2N real values. The imaginary part of g[0] is not read, since G_N comes
    // in as a separate argument. For N = 1 the inner sum is empty and the result is G_0 + G_1, G_0
    // - G_1.
    const auto n = static_cast<long>(g.size());
    std::vector<long double> rho(2 * g.size());
    for (long p = 0; p < 2 * n; ++p) {
        long double sum = g[0].real() + ((p % 2 == 0) ? g_last : -g_last);
        for (long l = 1; l < n; ++l) {
            // The phase has period 2N in l * p, hence the reduction modulo 2n rather than n.
            const long double angle = -std::numbers::pi_v<long double> * static_cast<long double>((l * p) % (2 * n)) / n;
            sum += 2 * (g[l] * Complex(std::cos(angle), std::sin(angle))).real();
        }
        rho[static_cast<std::size_t>(p)] = sum;
    }
    return rho;
}

TEST(Hermft, MatchesDirectSum) {
    std::mt19937 rng(2024);
    for (int n : smooth_lengths(60)) {
        const int sequences = 3;
        std::vector<std::vector<Complex>> g;
        std::vector<long double> last;
        std::vector<double> data(2 * static_cast<std::size_t>(n) * sequences);
        for (int s = 0; s < sequences; ++s) {
            g.push_back(random_sequence(n, rng));
            // G_0 and G_N are both real, so they share element 0 and the random imaginary part
            // there serves as G_N.
            last.push_back(g.back()[0].imag());
            for (int l = 0; l < n; ++l) {
                data[2 * (s * n + l)] = static_cast<double>(g.back()[l].real());
                data[2 * (s * n + l) + 1] = static_cast<double>(g.back()[l].imag());
            }
        }
        const long total = 2L * n * sequences;
        fft::hermft(fft::Plan(n), data.data(), data.data() + 1, fft::Lines{total, 2, total, total, 2L * n});
        for (int s = 0; s < sequences; ++s) {
            const auto rho = direct_hermitian(g[s], last[s]);
            for (int p = 0; p < 2 * n; ++p) {
                // The real output lies in place of the pairs: even points in the real slots and
                // odd points in the imaginary slots, which makes them consecutive here.
                EXPECT_NEAR(data[2 * s * n + p], static_cast<double>(rho[p]), 1e-12) << "n=" << n << " point " << p;
            }
        }
    }
}

TEST(Hermft, SingleCoefficients) {
    const int n = 10;
    const fft::Plan plan(n);
    struct Case {
        int element;
        double x;
        double y;
    };
    // G_0 = 1, G_N = 1 and G_1 = 1 alone.
    for (const Case& c : std::vector<Case>{{0, 1, 0}, {0, 0, 1}, {1, 1, 0}}) {
        std::vector<float> data(2 * n, 0.0F);
        data[2 * c.element] = static_cast<float>(c.x);
        data[2 * c.element + 1] = static_cast<float>(c.y);
        fft::hermft(plan, data.data(), data.data() + 1, fft::Lines{1, 2, 1, 1, 1});
        for (int p = 0; p < 2 * n; ++p) {
            double expected = 1.0;
            // A y of 1 occurs just in the G_N case, whose wave alternates in sign; G_1 stands for
            // itself and its mirror, hence the factor 2 in its cosine.
            if (c.y == 1) {
                expected = p % 2 == 0 ? 1.0 : -1.0;
            } else if (c.element == 1) {
                expected = 2 * std::cos(std::numbers::pi * p / n);
            }
            EXPECT_NEAR(data[p], expected, 1e-6) << c.element << " " << p;
        }
    }
}

}  // namespace
