// The sequences of one call are transformed in batches of LANES sequences: a batch is
// gathered into a small block where element e of lane v lies at e * LANES + v (real
// and imaginary parts apart), every pass then runs its butterflies over all lanes at
// once in unit stride, and the digit-reversal permutation is applied as the batch is
// stored back. The strides of the caller's layout therefore never reach the inner loops.
#include <algorithm>
#include <array>
#include <numbers>

#include "fft/transform.hpp"

namespace fft {

namespace {

using Twiddle = std::complex<double>;

// Sequences per batch: 64 bytes of each part per element.
template <class T>
constexpr int LANES = static_cast<int>(64 / sizeof(T));

// sqrt(3)/2 and the cosines and sines of 72 and 144 degrees, exact to double precision.
constexpr double SIN60 = 0.86602540378443864676;
constexpr double COS72 = 0.30901699437494742410;
constexpr double SIN72 = 0.95105651629515357212;
constexpr double COS144 = -0.80901699437494742410;
constexpr double SIN144 = 0.58778525229247312917;

// Output slot of a butterfly multiplied by the twiddle cos - i sin.
template <class T>
inline void twiddled(T r, T u, T c, T s, T& x, T& y) {
    // This is (r + iu)(c - is), so a table entry cos + i sin is applied as its conjugate, which
    // gives the forward sign. The inputs r and u are taken by value because x and y are the slots
    // the butterfly has just read.
    x = r * c + u * s;
    y = u * c - r * s;
}

// Radix-2 pass of sub-length m over the whole block.
template <class T, int B>
void r2cftk(int n, int m, const Twiddle* tw, T* re, T* im) {
    // The two legs of a butterfly lie m elements apart, and an element takes B values. With n = 12
    // and m = 3, g takes the values 0 and 6, and element g + j pairs with g + j + 3.
    const std::size_t step = static_cast<std::size_t>(m) * B;
    for (int g = 0; g < n; g += 2 * m) {
        for (int j = 0; j < m; ++j) {
            T* x0 = re + static_cast<std::size_t>(g + j) * B;
            T* y0 = im + static_cast<std::size_t>(g + j) * B;
            T* x1 = x0 + step;
            T* y1 = y0 + step;
            const T c = static_cast<T>(tw[j].real());
            const T s = static_cast<T>(tw[j].imag());
#pragma GCC ivdep
            for (int v = 0; v < B; ++v) {
                // The differences have to be taken before the sums overwrite leg 0. The legs are
                // at least B values apart, so the lanes do not touch one another and the loop can
                // run as vectors.
                const T r = x0[v] - x1[v];
                const T u = y0[v] - y1[v];
                x0[v] += x1[v];
                y0[v] += y1[v];
                twiddled(r, u, c, s, x1[v], y1[v]);
            }
        }
    }
}

// Radix-3 pass.
template <class T, int B>
void r3cftk(int n, int m, const Twiddle* tw, T* re, T* im) {
    const std::size_t step = static_cast<std::size_t>(m) * B;
    const T a = static_cast<T>(-0.5);
    const T b = static_cast<T>(SIN60);
    for (int g = 0; g < n; g += 3 * m) {
        for (int j = 0; j < m; ++j) {
            T* x0 = re + static_cast<std::size_t>(g + j) * B;
            T* y0 = im + static_cast<std::size_t>(g + j) * B;
            T* x1 = x0 + step;
            T* y1 = y0 + step;
            T* x2 = x1 + step;
            T* y2 = y1 + step;
            // Two twiddles are stored per j, one for output 1 and one for output 2; output 0 needs
            // none.
            const T c1 = static_cast<T>(tw[2 * j].real());
            const T s1 = static_cast<T>(tw[2 * j].imag());
            const T c2 = static_cast<T>(tw[2 * j + 1].real());
            const T s2 = static_cast<T>(tw[2 * j + 1].imag());
#pragma GCC ivdep
            for (int v = 0; v < B; ++v) {
                const T rs = x1[v] + x2[v];
                const T is = y1[v] + y2[v];
                // With the sum and difference of legs 1 and 2, outputs 1 and 2 share the part x0 -
                // sum / 2 and differ in the sign of i * SIN60 * difference. Multiplying by -i
                // swaps the parts, which is why ib enters the real output and rb the imaginary
                // one. A lone 1 in leg 1 gives -0.5 - 0.866i in output 1.
                const T ra = x0[v] + a * rs;
                const T ia = y0[v] + a * is;
                const T rb = b * (x1[v] - x2[v]);
                const T ib = b * (y1[v] - y2[v]);
                x0[v] += rs;
                y0[v] += is;
                twiddled(ra + ib, ia - rb, c1, s1, x1[v], y1[v]);
                twiddled(ra - ib, ia + rb, c2, s2, x2[v], y2[v]);
            }
        }
    }
}

// Radix-4 pass; the outputs are written in natural order of their frequencies.
template <class T, int B>
void r4cftk(int n, int m, const Twiddle* tw, T* re, T* im) {
    const std::size_t step = static_cast<std::size_t>(m) * B;
    for (int g = 0; g < n; g += 4 * m) {
        for (int j = 0; j < m; ++j) {
            T* x0 = re + static_cast<std::size_t>(g + j) * B;
            T* y0 = im + static_cast<std::size_t>(g + j) * B;
            T* x1 = x0 + step;
            T* y1 = y0 + step;
            T* x2 = x1 + step;
            T* y2 = y1 + step;
            T* x3 = x2 + step;
            T* y3 = y2 + step;
            // Three twiddles per j, entry 3j + k - 1 for output k.
            const T c1 = static_cast<T>(tw[3 * j].real());
            const T s1 = static_cast<T>(tw[3 * j].imag());
            const T c2 = static_cast<T>(tw[3 * j + 1].real());
            const T s2 = static_cast<T>(tw[3 * j + 1].imag());
            const T c3 = static_cast<T>(tw[3 * j + 2].real());
            const T s3 = static_cast<T>(tw[3 * j + 2].imag());
#pragma GCC ivdep
            for (int v = 0; v < B; ++v) {
                // Legs 0 and 2 and legs 1 and 3 are combined first. Outputs 0 and 2 are the sum
                // and difference of the two sums; outputs 1 and 3 add -i and +i times the second
                // difference to the first, so the butterfly itself needs no multiplication. All
                // eight inputs are read before a leg is written.
                const T rs0 = x0[v] + x2[v];
                const T is0 = y0[v] + y2[v];
                const T ru0 = x0[v] - x2[v];
                const T iu0 = y0[v] - y2[v];
                const T rs1 = x1[v] + x3[v];
                const T is1 = y1[v] + y3[v];
                const T ru1 = x1[v] - x3[v];
                const T iu1 = y1[v] - y3[v];
                x0[v] = rs0 + rs1;
                y0[v] = is0 + is1;
                twiddled(ru0 + iu1, iu0 - ru1, c1, s1, x1[v], y1[v]);
                twiddled(rs0 - rs1, is0 - is1, c2, s2, x2[v], y2[v]);
                twiddled(ru0 - iu1, iu0 + ru1, c3, s3, x3[v], y3[v]);
            }
        }
    }
}

// Radix-5 pass.
template <class T, int B>
void r5cftk(int n, int m, const Twiddle* tw, T* re, T* im) {
    const std::size_t step = static_cast<std::size_t>(m) * B;
    const T a1 = static_cast<T>(COS72);
    const T b1 = static_cast<T>(SIN72);
    const T a2 = static_cast<T>(COS144);
    const T b2 = static_cast<T>(SIN144);
    for (int g = 0; g < n; g += 5 * m) {
        for (int j = 0; j < m; ++j) {
            T* x0 = re + static_cast<std::size_t>(g + j) * B;
            T* y0 = im + static_cast<std::size_t>(g + j) * B;
            T* x1 = x0 + step;
            T* y1 = y0 + step;
            T* x2 = x1 + step;
            T* y2 = y1 + step;
            T* x3 = x2 + step;
            T* y3 = y2 + step;
            T* x4 = x3 + step;
            T* y4 = y3 + step;
            const Twiddle* t = tw + 4 * static_cast<std::size_t>(j);
            const T c1 = static_cast<T>(t[0].real());
            const T s1 = static_cast<T>(t[0].imag());
            const T c2 = static_cast<T>(t[1].real());
            const T s2 = static_cast<T>(t[1].imag());
            const T c3 = static_cast<T>(t[2].real());
            const T s3 = static_cast<T>(t[2].imag());
            const T c4 = static_cast<T>(t[3].real());
            const T s4 = static_cast<T>(t[3].imag());
#pragma GCC ivdep
            for (int v = 0; v < B; ++v) {
                // Legs 1 and 4 and legs 2 and 3 are mirror images, with equal cosines and opposite
                // sines, so four constants serve the whole butterfly.
                const T rs1 = x1[v] + x4[v];
                const T is1 = y1[v] + y4[v];
                const T ru1 = x1[v] - x4[v];
                const T iu1 = y1[v] - y4[v];
                const T rs2 = x2[v] + x3[v];
                const T is2 = y2[v] + y3[v];
                const T ru2 = x2[v] - x3[v];
                const T iu2 = y2[v] - y3[v];
                // Output 2 doubles the angles: leg 1 gets 144 degrees and leg 2 gets 288, whose
                // cosine is that of 72 and whose sine is its negative. Hence a1 and a2 change
                // places in ra2, and b1 enters rb2 and ib2 with a minus sign.
                const T ra1 = x0[v] + a1 * rs1 + a2 * rs2;
                const T ia1 = y0[v] + a1 * is1 + a2 * is2;
                const T ra2 = x0[v] + a2 * rs1 + a1 * rs2;
                const T ia2 = y0[v] + a2 * is1 + a1 * is2;
                const T rb1 = b1 * ru1 + b2 * ru2;
                const T ib1 = b1 * iu1 + b2 * iu2;
                const T rb2 = b2 * ru1 - b1 * ru2;
                const T ib2 = b2 * iu1 - b1 * iu2;
                // Leg 0 is updated after ra1 to ia2 are formed, since they need its old value.
                x0[v] += rs1 + rs2;
                y0[v] += is1 + is2;
                twiddled(ra1 + ib1, ia1 - rb1, c1, s1, x1[v], y1[v]);
                twiddled(ra2 + ib2, ia2 - rb2, c2, s2, x2[v], y2[v]);
                twiddled(ra2 - ib2, ia2 + rb2, c3, s3, x3[v], y3[v]);
                twiddled(ra1 - ib1, ia1 + rb1, c4, s4, x4[v], y4[v]);
            }
        }
    }
}

// Pass of an odd radix p above 5: outputs r and p - r from the sums and differences
// of the input pairs q and p - q.
template <class T, int B>
void rpcftk(int n, int p, int m, const Twiddle* tw, const Twiddle* roots, T* re, T* im) {
    const std::size_t step = static_cast<std::size_t>(m) * B;
    const int half = p / 2;
    // Row q holds the sums and differences of legs q and p - q for the lanes; row 0 stays unused
    // so that q can index directly. The copies are needed because writing outputs r and p - r
    // overwrites legs that the later outputs still depend on.
    std::vector<T> sr(static_cast<std::size_t>(half + 1) * B);
    std::vector<T> si(sr.size());
    std::vector<T> dr(sr.size());
    std::vector<T> di(sr.size());
    for (int g = 0; g < n; g += p * m) {
        for (int j = 0; j < m; ++j) {
            T* x = re + static_cast<std::size_t>(g + j) * B;
            T* y = im + static_cast<std::size_t>(g + j) * B;
            for (int q = 1; q <= half; ++q) {
                const T* xq = x + q * step;
                const T* yq = y + q * step;
                const T* xp = x + (p - q) * step;
                const T* yp = y + (p - q) * step;
                for (int v = 0; v < B; ++v) {
                    sr[q * B + v] = xq[v] + xp[v];
                    si[q * B + v] = yq[v] + yp[v];
                    dr[q * B + v] = xq[v] - xp[v];
                    di[q * B + v] = yq[v] - yp[v];
                }
            }
            for (int r = 1; r <= half; ++r) {
                T* xr = x + r * step;
                T* yr = y + r * step;
                T* xs = x + (p - r) * step;
                T* ys = y + (p - r) * step;
                const Twiddle* t = tw + static_cast<std::size_t>(j) * (p - 1);
                for (int v = 0; v < B; ++v) {
                    T ar = x[v];
                    T ai = y[v];
                    T br = 0;
                    T bi = 0;
                    for (int q = 1; q <= half; ++q) {
                        // The root exponent q * r is taken modulo p to stay inside the table of p
                        // roots: for p = 7 and q = r = 3, 9 becomes 2. The product is formed in
                        // long.
                        const Twiddle w = roots[(static_cast<long>(q) * r) % p];
                        ar += static_cast<T>(w.real()) * sr[q * B + v];
                        ai += static_cast<T>(w.real()) * si[q * B + v];
                        br += static_cast<T>(w.imag()) * dr[q * B + v];
                        bi += static_cast<T>(w.imag()) * di[q * B + v];
                    }
                    // Outputs r and p - r share the cosine part and take the sine part with
                    // opposite signs. With p - 1 twiddles per j, output r uses entry r - 1: for p
                    // = 7 and r = 1 the pair uses entries 0 and 5.
                    twiddled(ar + bi, ai - br, static_cast<T>(t[r - 1].real()),
                             static_cast<T>(t[r - 1].imag()), xr[v], yr[v]);
                    twiddled(ar - bi, ai + br, static_cast<T>(t[p - r - 1].real()),
                             static_cast<T>(t[p - r - 1].imag()), xs[v], ys[v]);
                }
            }
            // Output 0 is the plain sum of the legs. It is formed last because x[v] and y[v] are
            // the starting value of the other outputs.
            for (int q = 1; q <= half; ++q) {
                for (int v = 0; v < B; ++v) {
                    x[v] += sr[q * B + v];
                    y[v] += si[q * B + v];
                }
            }
        }
    }
}

// Runs the passes of the plan over one block.
template <class T, int B>
void mdftkd(const Plan& plan, T* re, T* im) {
    const int n = plan.length();
    // The passes work in place and in the order of the plan, and each finds its twiddles at its
    // own offset in one shared table. The result is left in digit-reversed order, which diprp
    // resolves while storing.
    for (const Plan::Pass& pass : plan.passes()) {
        const Twiddle* tw = plan.twiddles().data() + pass.twiddle;
        switch (pass.radix) {
        case 2: r2cftk<T, B>(n, pass.sub, tw, re, im); break;
        case 3: r3cftk<T, B>(n, pass.sub, tw, re, im); break;
        case 4: r4cftk<T, B>(n, pass.sub, tw, re, im); break;
        case 5: r5cftk<T, B>(n, pass.sub, tw, re, im); break;
        default:
            rpcftk<T, B>(n, pass.radix, pass.sub, tw, plan.roots().data() + pass.root, re, im);
            break;
        }
    }
}

// Turns the half sequence G_0..G_N (G_N in the imaginary part of element 0) into the
// complex sequence whose transform of length N gives the real values in pairs.
template <class T, int B>
void hermitian_step(const Plan& plan, T* re, T* im) {
    const int n = plan.length();
    // Element 0 holds the real G_0 and G_N and becomes (G_0 + G_N) + i (G_0 - G_N), the even and
    // odd points of their contribution. G_0 = 1 alone gives 1 + i, hence 1 at all 2N points; G_N =
    // 1 alone gives 1 - i, hence alternating signs.
    for (int v = 0; v < B; ++v) {
        const T x = re[v];
        const T y = im[v];
        re[v] = x + y;
        im[v] = x - y;
    }
    // Elements j and n - j depend on each other and are replaced together, so the loop stops at
    // the middle. For n = 5 it handles the pairs 1, 4 and 2, 3; for n = 1 it does not run.
    for (int j = 1; j <= n / 2; ++j) {
        T* xj = re + static_cast<std::size_t>(j) * B;
        T* yj = im + static_cast<std::size_t>(j) * B;
        // The middle element of an even length is its own partner. Its angle is a quarter turn,
        // with cosine 0 and sine 1, and the general formulas then reduce to doubling both parts.
        if (2 * j == n) {
            for (int v = 0; v < B; ++v) {
                xj[v] += xj[v];
                yj[v] += yj[v];
            }
            continue;
        }
        T* xk = re + static_cast<std::size_t>(n - j) * B;
        T* yk = im + static_cast<std::size_t>(n - j) * B;
        const T co = static_cast<T>(plan.half_turns()[static_cast<std::size_t>(j)].real());
        const T si = static_cast<T>(plan.half_turns()[static_cast<std::size_t>(j)].imag());
#pragma GCC ivdep
        for (int v = 0; v < B; ++v) {
            // With k = n - j and t = pi j / n, a + id is G_j + conj(G_k) and b + ic is G_j -
            // conj(G_k). Element j becomes the first plus i exp(-it) times the second, where that
            // product equals f + ie. Element k follows from the same four values with f and d
            // negated, so the angle is looked up once per pair.
            const T a = xj[v] + xk[v];
            const T b = xj[v] - xk[v];
            const T c = yj[v] + yk[v];
            const T d = yj[v] - yk[v];
            const T e = b * co + c * si;
            const T f = b * si - c * co;
            xj[v] = a + f;
            xk[v] = a - f;
            yj[v] = e + d;
            yk[v] = e - d;
        }
    }
}

// The Hermitian step has to come before the passes, since it prepares the complex input that they
// transform. B is a template argument, which gives the lane loops a length known at compile time.
template <class T, int B>
void transform_block(const Plan& plan, T* re, T* im, bool hermitian) {
    if (hermitian) {
        hermitian_step<T, B>(plan, re, im);
    }
    mdftkd<T, B>(plan, re, im);
}

// The block transform, built also for AVX2 processors where the compiler and the
// run-time loader allow it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QUORAN_FFT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORAN_FFT_CLONES
#endif

// The attribute sits on a plain function per element type; the kernels called from it gain the
// wider instructions where the compiler inlines them.
QUORAN_FFT_CLONES
void block_float(const Plan& plan, float* re, float* im, bool hermitian) {
    transform_block<float, LANES<float>>(plan, re, im, hermitian);
}

QUORAN_FFT_CLONES
void block_double(const Plan& plan, double* re, double* im, bool hermitian) {
    transform_block<double, LANES<double>>(plan, re, im, hermitian);
}

// The two overloads let the template run choose the function by its pointer type.
void block(const Plan& plan, float* re, float* im, bool hermitian) { block_float(plan, re, im, hermitian); }
void block(const Plan& plan, double* re, double* im, bool hermitian) { block_double(plan, re, im, hermitian); }

// Walks the sequence starts of a line descriptor.
class Starts {
public:
    // Keeps a reference, so the descriptor has to outlive the walker.
    explicit Starts(const Lines& lines) : d_(lines) {}

    // Yields the starts group by group and returns false when they are used up. Extent 360, group
    // stride 120, group extent 8 and sequence stride 2 give 0, 2, 4, 6, 120, 122 and so on up to
    // 246. An extent of 0 yields none.
    bool next(long& start) {
        while (a_ * d_.group_stride < d_.extent) {
            // A sequence stride of zero or less would satisfy the bound for ever, so it is allowed
            // for the first sequence of a group alone.
            if (b_ * d_.seq_stride < d_.group_extent && (b_ == 0 || d_.seq_stride > 0)) {
                start = a_ * d_.group_stride + b_ * d_.seq_stride;
                ++b_;
                return true;
            }
            // A group stride of zero or less likewise means a single group. Both counters are left
            // as they are, so a further call returns false again.
            if (d_.group_stride <= 0) {
                break;
            }
            b_ = 0;
            ++a_;
        }
        return false;
    }

private:
    const Lines& d_;
    // Group and sequence counters live across calls, so a batch may end in the middle of a group
    // and the next one goes on from there.
    long a_ = 0;
    long b_ = 0;
};

// Copies the count values of a run of lanes; a full batch as a fixed-size copy (a short
// string move of unknown length is slow to start on some processors).
template <class T, int B>
inline void copy_lanes(const T* from, int count, T* to) {
    if (count == B) {
        for (int v = 0; v < B; ++v) {
            to[v] = from[v];
        }
        return;
    }
    std::copy_n(from, count, to);
}

// True when the sequences of a batch start at successive positions.
template <int B>
bool adjacent(const std::array<long, B>& starts, int count) {
    // The check on count comes first because count - 1 is used as an index. A batch of one
    // sequence passes, as both sides are 0.
    return count > 0 && starts[static_cast<std::size_t>(count - 1)] - starts[0] == count - 1;
}

// Copies the sequences of a batch into the block (lanes beyond count are zero).
template <class T, int B>
void gather(const T* x, const T* y, const Lines& d, const std::array<long, B>& starts, int count,
            int n, T* re, T* im) {
    // The kernels run over B lanes whatever the count, and the block still holds the results of
    // the batch before. Zeros keep those old values from going through the passes again.
    if (count < B) {
        std::fill(re, re + static_cast<std::size_t>(n) * B, T{0});
        std::fill(im, im + static_cast<std::size_t>(n) * B, T{0});
    }
    // Closely spaced elements are read one sequence after the other, which follows memory. For
    // larger strides the loops are exchanged, so that the lanes of one element are collected
    // together.
    if (d.elem_stride <= 2) {
        for (int v = 0; v < count; ++v) {
            const T* xs = x + starts[v];
            const T* ys = y + starts[v];
            for (int e = 0; e < n; ++e) {
                re[e * B + v] = xs[e * d.elem_stride];
                im[e * B + v] = ys[e * d.elem_stride];
            }
        }
        return;
    }
    if (adjacent<B>(starts, count)) {
        // the sequences of the batch start at successive positions: each element is
        // a short contiguous run of the lanes
        for (int e = 0; e < n; ++e) {
            const long offset = starts[0] + e * d.elem_stride;
            copy_lanes<T, B>(x + offset, count, re + e * B);
            copy_lanes<T, B>(y + offset, count, im + e * B);
        }
        return;
    }
    // Scattered starts: the lanes of an element are picked up one by one.
    for (int e = 0; e < n; ++e) {
        const long offset = e * d.elem_stride;
        for (int v = 0; v < count; ++v) {
            re[e * B + v] = x[starts[v] + offset];
            im[e * B + v] = y[starts[v] + offset];
        }
    }
}

// Stores a batch back in natural order of the frequencies (the digit reversal).
template <class T, int B>
void diprp(const Plan& plan, const T* re, const T* im, const Lines& d,
           const std::array<long, B>& starts, int count, T* x, T* y) {
    const int n = plan.length();
    // order[m] is the block element that holds frequency m after the passes. For length 8 with
    // radix 4 and then 2, frequency 1 lies in element 2, because the first pass leaves its output
    // 1 in elements 2 and 3.
    const int* order = plan.order().data();
    if (d.elem_stride <= 2) {
        // Storing stops at count, so the zero lanes of a short batch are dropped and values of the
        // caller outside the described sequences are not written.
        for (int v = 0; v < count; ++v) {
            T* xs = x + starts[v];
            T* ys = y + starts[v];
            for (int m = 0; m < n; ++m) {
                xs[m * d.elem_stride] = re[order[m] * B + v];
                ys[m * d.elem_stride] = im[order[m] * B + v];
            }
        }
        return;
    }
    // Decided once per batch, as the starts do not depend on the element.
    const bool runs = adjacent<B>(starts, count);
    for (int m = 0; m < n; ++m) {
        const long offset = m * d.elem_stride;
        const T* rm = re + static_cast<std::size_t>(order[m]) * B;
        const T* im_ = im + static_cast<std::size_t>(order[m]) * B;
        if (runs) {
            copy_lanes<T, B>(rm, count, x + starts[0] + offset);
            copy_lanes<T, B>(im_, count, y + starts[0] + offset);
            continue;
        }
        for (int v = 0; v < count; ++v) {
            x[starts[v] + offset] = rm[v];
            y[starts[v] + offset] = im_[v];
        }
    }
}

template <class T>
void run(const Plan& plan, T* x, T* y, const Lines& lines, bool hermitian) {
    constexpr int B = LANES<T>;
    const int n = plan.length();
    // A complex transform of length 1 changes nothing. The Hermitian one still has to turn G_0 and
    // G_N into their sum and difference, so it goes on even though its plan has no passes.
    if (n == 1 && !hermitian) {
        return;
    }
    // One allocation serves the batches of a call: n * B real parts followed by as many imaginary
    // parts. For n = 12 in double that is 2 * 12 * 8 = 192 values.
    std::vector<T> scratch(2 * static_cast<std::size_t>(n) * B);
    T* re = scratch.data();
    T* im = re + static_cast<std::size_t>(n) * B;
    Starts walker(lines);
    std::array<long, B> starts{};
    for (;;) {
        int count = 0;
        long start = 0;
        // The count is tested before the walker is advanced. In the other order a full batch would
        // take one more start from the walker and that sequence would be left out.
        while (count < B && walker.next(start)) {
            starts[static_cast<std::size_t>(count++)] = start;
        }
        // Reached when there is no sequence, or when their number is a multiple of B and the last
        // batch was full.
        if (count == 0) {
            return;
        }
        gather<T, B>(x, y, lines, starts, count, n, re, im);
        block(plan, re, im, hermitian);
        diprp<T, B>(plan, re, im, lines, starts, count, x, y);
        // A short batch means that the walker has run out: 19 float sequences are done as 16 and
        // then 3.
        if (count < B) {
            return;
        }
    }
}

}  // namespace

// The backward transform is the forward one with x and y exchanged. Exchanging the parts turns z
// into i conj(z), and doing so on input and output reverses the sign of the exponent, so one set
// of kernels and twiddles serves both directions. The result is not divided by the length.
void cmplft(const Plan& plan, float* x, float* y, const Lines& lines, Direction direction) {
    if (direction == Direction::Forward) {
        run(plan, x, y, lines, false);
    } else {
        run(plan, y, x, lines, false);
    }
}

void cmplft(const Plan& plan, double* x, double* y, const Lines& lines, Direction direction) {
    if (direction == Direction::Forward) {
        run(plan, x, y, lines, false);
    } else {
        run(plan, y, x, lines, false);
    }
}

// On input element 0 holds G_0 in x and G_N in y. On output x holds the even and y the odd points
// of the 2N real values, which are consecutive when y is x + 1 and the element stride is 2.
void hermft(const Plan& plan, float* x, float* y, const Lines& lines) { run(plan, x, y, lines, true); }

void hermft(const Plan& plan, double* x, double* y, const Lines& lines) { run(plan, x, y, lines, true); }

}  // namespace fft
