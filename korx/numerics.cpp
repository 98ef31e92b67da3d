/*
 * Does the vector, matrix and weighting arithmetic on fixed-size arrays, keeping no state between
 * calls. Matrix elements are reached through mat_index with indices from 1, while vector elements
 * count from 0, hence the i - 1 in the loops. The inverse is built from cross products followed by
 * a transposition, and the bilinear form goes through the matrix-vector product. The error
 * function reads a table, and the combination of two E values uses either exponential weights or
 * the curve of simw.
 */
#include "korx/numerics.hpp"

#include <cmath>

namespace korx {

namespace {

// erf(0.0), erf(0.1), ..., erf(3.0), rounded to 5 decimals (computed with the C
// library's erf and rounded to nearest).
constexpr std::array<double, 31> ERF_TABLE = {
    0.00000, 0.11246, 0.22270, 0.32863, 0.42839, 0.52050, 0.60386, 0.67780,
    0.74210, 0.79691, 0.84270, 0.88021, 0.91031, 0.93401, 0.95229, 0.96611,
    0.97635, 0.98379, 0.98909, 0.99279, 0.99532, 0.99702, 0.99814, 0.99886,
    0.99931, 0.99959, 0.99976, 0.99987, 0.99992, 0.99996, 0.99998};

Vec3 column(const Mat3& a, int j) {
    return {a[mat_index(1, j)], a[mat_index(2, j)], a[mat_index(3, j)]};
}

void set_column(Mat3& a, int j, const Vec3& c) {
    for (int i = 1; i <= 3; ++i) a[mat_index(i, j)] = c[i - 1];
}

}  // namespace

Vec3 vecaxb(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

void macol(Mat3& a) {
    for (int i = 1; i <= 3; ++i) {
        // j starts above the diagonal so that each pair is swapped once; a full loop would swap it
        // back.
        for (int j = i + 1; j <= 3; ++j) std::swap(a[mat_index(i, j)], a[mat_index(j, i)]);
    }
}

int matinv(const Mat3& a, Mat3& ai, double& det) {
    // The columns are copied first, so ai may be the same matrix as a.
    const Vec3 a1 = column(a, 1), a2 = column(a, 2), a3 = column(a, 3);
    const Vec3 c1 = vecaxb(a2, a3);
    set_column(ai, 1, c1);
    set_column(ai, 2, vecaxb(a3, a1));
    set_column(ai, 3, vecaxb(a1, a2));
    det = a1[0] * c1[0] + a1[1] * c1[1] + a1[2] * c1[2];
    if (std::abs(det) < MATINV_SINGULAR) return MATINV_ERROR;
    for (double& x : ai) x /= det;
    // The cross products divided by det are the rows of the inverse, but they were stored as
    // columns, so they are transposed last.
    macol(ai);
    return 0;
}

IMat3 mataxi(const IMat3& ia, const IMat3& ib) {
    IMat3 ic{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            int s = 0;
            for (int k = 1; k <= 3; ++k) s += ia[mat_index(i, k)] * ib[mat_index(k, j)];
            ic[mat_index(i, j)] = s;
        }
    }
    return ic;
}

Vec3 matxv3(const Mat3& m, const Vec3& x) {
    Vec3 y{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) y[i - 1] += m[mat_index(i, j)] * x[j - 1];
    }
    return y;
}

Vec3 mat6xv(const Mat3& u, const Vec3& x) {
    Vec3 y{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = i; j <= 3; ++j) y[i - 1] += u[mat_index(i, j)] * x[j - 1];
    }
    return y;
}

IVec3 vxmati(const IVec3& iv, const IMat3& im) {
    IVec3 iw{};
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) iw[j - 1] += iv[i - 1] * im[mat_index(i, j)];
    }
    return iw;
}

double vmatv1(const Vec3& x, const Mat3& m, const Vec3& y) {
    const Vec3 my = matxv3(m, y);
    return x[0] * my[0] + x[1] * my[1] + x[2] * my[2];
}

double erfu(double x) {
    // NaN must leave here, since it would pass the comparisons below and its conversion to int is
    // undefined.
    if (std::isnan(x)) return x;
    if (x < 0.0) return -erfu(-x);
    // a counts table entries from 1 (E(1) = erf 0); the small offset keeps exact
    // tenths on their own entry.
    const double a = 10.0 * x + 1.00001;
    // Keeps i at 30 or less, so that ERF_TABLE[i] exists. Example below the limit: x = 0.25 gives
    // a = 3.50001 and i = 3, halfway between 0.22270 and 0.32863, about 0.27567.
    if (a >= static_cast<double>(ERF_TABLE.size())) return 1.0;
    const int i = static_cast<int>(a);
    const double lo = ERF_TABLE[i - 1];
    const double hi = ERF_TABLE[i];
    return lo + (a - i) * (hi - lo);
}

double simw(double x) {
    // The cubic and the straight line meet at x = 5, where both give 0.894; a change to one piece
    // alone makes a step there.
    if (x <= 5.0) return x * (x * (0.0106 * x - 0.1304) + 0.5658);
    return 0.0075 * x + 0.8565;
}

double e2exp(int mode, double e1, double e2) {
    const double x1 = e1 * e1;
    const double x2 = e2 * e2;
    if (mode != 0) {
        // exp(-x1/2) / (exp(-x1/2) + exp(-x2/2)), written so that large E values
        // cannot make 0/0.
        const double w = 1.0 / (1.0 + std::exp((x1 - x2) / 2.0));
        return w * x1 + (1.0 - w) * x2;
    }
    // Half the difference of the squares, negative when e2 is the smaller in size. For e1 = 1 and
    // e2 = 2, q = 1.5 and simw(q) is about 0.591, so the result is about 1.613; the exponential
    // mode gives about 1.547.
    const double q = (x2 - x1) / 2.0;
    return x1 + (1.0 - simw(q)) * q;
}

}  // namespace korx
