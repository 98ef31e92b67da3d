// Vectors, 3 x 3 matrices, the error-function table, the weight curve and the E**2
// combination, checked against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "korx/numerics.hpp"

namespace korx {
namespace {

// Builds a column-stored matrix from its rows as written on paper.
Mat3 rows(double a11, double a12, double a13, double a21, double a22, double a23,
          double a31, double a32, double a33) {
    Mat3 m{};
    const double r[3][3] = {{a11, a12, a13}, {a21, a22, a23}, {a31, a32, a33}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) m[mat_index(i, j)] = r[i - 1][j - 1];
    return m;
}

void expect_near(const Mat3& got, const Mat3& want, double tol = 1e-12) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[k], want[k], tol) << "element " << k;
}

TEST(Numerics, CrossProduct) {
    // x cross y = z; (1,2,3) x (4,5,6) = (2*6-3*5, 3*4-1*6, 1*5-2*4) = (-3, 6, -3).
    EXPECT_EQ(vecaxb({1, 0, 0}, {0, 1, 0}), (Vec3{0, 0, 1}));
    EXPECT_EQ(vecaxb({1, 2, 3}, {4, 5, 6}), (Vec3{-3, 6, -3}));
}

TEST(Numerics, StorageIsByColumns) {
    const Mat3 m = rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m, (Mat3{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    Mat3 t = m;
    macol(t);
    EXPECT_EQ(t, rows(1, 4, 7, 2, 5, 8, 3, 6, 9));
}

TEST(Numerics, MatrixTimesVector) {
    const Mat3 m = rows(1, 2, 3, 4, 5, 6, 7, 8, 10);
    // Row sums of the matrix times (1,1,1); second case (1,0,-1): first minus third column.
    EXPECT_EQ(matxv3(m, {1, 1, 1}), (Vec3{6, 15, 25}));
    EXPECT_EQ(matxv3(m, {1, 0, -1}), (Vec3{-2, -2, -3}));
    // Upper triangle only: (1*1+2*1+3*1, 5*1+6*1, 10*1).
    EXPECT_EQ(mat6xv(m, {1, 1, 1}), (Vec3{6, 11, 10}));
}

TEST(Numerics, IntegerMatrixProducts) {
    // A fourfold rotation about c, applied twice, is the twofold rotation.
    const IMat3 four{0, 1, 0, -1, 0, 0, 0, 0, 1};  // rows (0,-1,0) (1,0,0) (0,0,1)
    EXPECT_EQ(mataxi(four, four), (IMat3{-1, 0, 0, 0, -1, 0, 0, 0, 1}));
    // Row vector (h,k,l) = (1,2,3) times the fourfold: (1*0+2*1, 1*-1+2*0, 3) = (2,-1,3).
    EXPECT_EQ(vxmati({1, 2, 3}, four), (IVec3{2, -1, 3}));
}

TEST(Numerics, MetricProducts) {
    // Cubic cell of edge 10: G = 100 I; (0.1,0,0) has length 1 Angstrom.
    const Mat3 g = rows(100, 0, 0, 0, 100, 0, 0, 0, 100);
    EXPECT_NEAR(vmatv1({0.1, 0, 0}, g, {0.1, 0, 0}), 1.0, 1e-12);
    // Hexagonal a = b = 2, gamma 120: a.b = -2, so |a + b|^2 = 4 + 4 - 4 = 4.
    const Mat3 h = rows(4, -2, 0, -2, 4, 0, 0, 0, 9);
    EXPECT_NEAR(vmatv1({1, 1, 0}, h, {1, 1, 0}), 4.0, 1e-12);
}

TEST(Numerics, MatrixInverse) {
    Mat3 ai{};
    double det = 0;
    EXPECT_EQ(matinv(rows(1, 0, 0, 0, 1, 0, 0, 0, 1), ai, det), 0);
    EXPECT_DOUBLE_EQ(det, 1.0);
    expect_near(ai, rows(1, 0, 0, 0, 1, 0, 0, 0, 1));

    // [[2,1,0],[0,1,0],[0,0,4]]: det 8, inverse [[0.5,-0.5,0],[0,1,0],[0,0,0.25]].
    EXPECT_EQ(matinv(rows(2, 1, 0, 0, 1, 0, 0, 0, 4), ai, det), 0);
    EXPECT_DOUBLE_EQ(det, 8.0);
    expect_near(ai, rows(0.5, -0.5, 0, 0, 1, 0, 0, 0, 0.25));

    // Two equal columns: singular, the unscaled cross products are left.
    EXPECT_EQ(matinv(rows(1, 1, 0, 2, 2, 0, 3, 3, 1), ai, det), MATINV_ERROR);
    EXPECT_DOUBLE_EQ(det, 0.0);
}

TEST(Numerics, ErrorFunctionTable) {
    struct Case { double x; double want; double tol; };
    const Case cases[] = {
        {0.0, 0.0, 2e-6},                    // the index offset 1e-5 of a step
        {1.0, 0.8427, 1e-4},
        {0.05, (0.0 + 0.11246) / 2, 2e-6},   // halfway between the first two entries
        {2.0, 0.99532, 1e-5},
        {2.95, (0.99996 + 0.99998) / 2, 2e-6},
        {3.0, 1.0, 0.0},                     // past the last interval
        {3.05, 1.0, 0.0},
        {3.5, 1.0, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(erfu(c.x), c.want, c.tol) << "x = " << c.x;
    // Against the library function within the table's rounding and interpolation.
    for (double x = 0.0; x < 3.0; x += 0.013) EXPECT_NEAR(erfu(x), std::erf(x), 2e-3) << x;
    EXPECT_NEAR(erfu(-1.0), -erfu(1.0), 1e-15);
}

TEST(Numerics, WeightCurve) {
    struct Case { double x; double want; };
    // 5 (5 (0.053 - 0.1304) + 0.5658) = 0.894 = 0.0375 + 0.8565: continuous at 5.
    const Case cases[] = {{0.0, 0.0}, {1.0, 0.446}, {5.0, 0.894}, {5.0 + 1e-9, 0.894}, {10.0, 0.9315}};
    for (const Case& c : cases) EXPECT_NEAR(simw(c.x), c.want, 1e-6) << "x = " << c.x;
}

TEST(Numerics, CombinedE2) {
    EXPECT_NEAR(e2exp(1, 1.0, 1.0), 1.0, 1e-12);
    EXPECT_NEAR(e2exp(0, 1.5, 1.5), 2.25, 1e-12);
    // MODE 0, E1 = 0, E2**2 = 2: q = 1, result 0 + (1 - 0.446) x 1.
    EXPECT_NEAR(e2exp(0, 0.0, std::sqrt(2.0)), 0.554, 1e-9);
    // MODE 1, x1 = 0, x2 = 2: w = 1 / (1 + e**-1), result (1 - w) x 2.
    const double w = 1.0 / (1.0 + std::exp(-1.0));
    EXPECT_NEAR(e2exp(1, 0.0, std::sqrt(2.0)), (1 - w) * 2.0, 1e-12);
    // Large values stay finite and go to the smaller E**2.
    EXPECT_NEAR(e2exp(1, 40.0, 50.0), 1600.0, 1e-9);
}

}  // namespace
}  // namespace korx
