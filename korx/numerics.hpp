// Small numerics: 3-vectors and 3 x 3 matrices (stored by columns), the matrix
// inverse, the tabulated error function, the weight curve and the E**2 combination.
#pragma once

#include <array>

namespace korx {

// M(i,j), i and j 1..3, is element (i-1) + 3 (j-1): the storage of the crystal block.
using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;
using IVec3 = std::array<int, 3>;
using IMat3 = std::array<int, 9>;

constexpr int mat_index(int i, int j) { return (i - 1) + 3 * (j - 1); }

// Determinant below which a matrix is not inverted.
inline constexpr double MATINV_SINGULAR = 1.0e-14;
inline constexpr int MATINV_ERROR = -99;

// C = A x B.
Vec3 vecaxb(const Vec3& a, const Vec3& b);
// Transposes A in place.
void macol(Mat3& a);
// AI := A**-1 and det := det A; returns IERR 0, or -99 when |det| < 1e-14 (AI then
// holds the cross products of the columns of A, unscaled and not transposed).
int matinv(const Mat3& a, Mat3& ai, double& det);
// IC = IA IB for integer matrices.
IMat3 mataxi(const IMat3& ia, const IMat3& ib);
// Y = M X.
Vec3 matxv3(const Mat3& m, const Vec3& x);
// Y = U X with the upper triangle of U only.
Vec3 mat6xv(const Mat3& u, const Vec3& x);
// IW(j) = sum over i of IV(i) IM(i,j): an integer row vector times a matrix.
IVec3 vxmati(const IVec3& iv, const IMat3& im);
// S = X' M Y (with a metric tensor: a scalar product or squared length).
double vmatv1(const Vec3& x, const Mat3& m, const Vec3& y);

// Error function from a table at steps of 0.1 up to 3.0, interpolated linearly;
// 1 beyond the table. Odd in x.
double erfu(double x);
// Weight curve of the difference structure.
double simw(double x);
// Combined E**2 of two values: mode != 0 weighted by exp(-E**2/2), mode 0 by simw.
double e2exp(int mode, double e1, double e2);

}  // namespace korx
