// Rotation matrices: the Euler matrix against the product of three elementary rotations
// written out independently, the axis rotation that steps C, and the product.
#include <gtest/gtest.h>

#include <cmath>

#include "zaruvo/rotation.hpp"

namespace {

using korx::Mat3;
using korx::mat_index;

// Row i and column j count from 1, and mat_index alone knows the storage order.
double el(const Mat3& m, int i, int j) { return m[static_cast<std::size_t>(mat_index(i, j))]; }

// Right-handed rotations by t radians about x and y (rows written out by hand).
Mat3 rx(double t) {
    // The braces zero all nine elements, and the four that are not assigned below rely on it.
    Mat3 m{};
    m[mat_index(1, 1)] = 1;
    m[mat_index(2, 2)] = std::cos(t);
    m[mat_index(2, 3)] = -std::sin(t);
    m[mat_index(3, 2)] = std::sin(t);
    m[mat_index(3, 3)] = std::cos(t);
    return m;
}
Mat3 ry(double t) {
    Mat3 m{};
    m[mat_index(2, 2)] = 1;
    m[mat_index(1, 1)] = std::cos(t);
    m[mat_index(1, 3)] = std::sin(t);
    m[mat_index(3, 1)] = -std::sin(t);
    m[mat_index(3, 3)] = std::cos(t);
    return m;
}
// Plain triple loop, independent of matmpy.
Mat3 product(const Mat3& a, const Mat3& b) {
    // Must start at zero because the loops accumulate with +=.
    Mat3 c{};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 1; k <= 3; ++k) c[mat_index(i, j)] += el(a, i, k) * el(b, k, j);
    return c;
}

void expect_near(const Mat3& a, const Mat3& b, double tol) {
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(el(a, i, j), el(b, i, j), tol) << "element " << i << "," << j;
}

struct Angles {
    double a, b, c;
};
// Includes B = 0, where A and C turn about the same axis, and angles that are negative or above
// 180.
const Angles CASES[] = {{0, 0, 0}, {30, 0, 0}, {0, 40, 0}, {0, 0, 50}, {17, 63, 211}, {-120, 170, 33}, {359, 91, -7}};

TEST(Rotation, EulerMatrixIsRxMinusARyMinusBRxMinusC) {
    // Radians per degree, as atan(1) is 45 degrees; worked out here so that the expected side does
    // not depend on zaruvo::DEGREE.
    const double d = std::atan(1.0) / 45.0;
    for (const Angles& t : CASES) {
        // On a column vector the C rotation acts first and the A rotation last; swapping factors
        // gives another matrix.
        const Mat3 expected = product(product(rx(-t.a * d), ry(-t.b * d)), rx(-t.c * d));
        expect_near(zaruvo::matabc(t.a, t.b, t.c), expected, 1e-6);
    }
}

TEST(Rotation, EulerMatrixRowsAsTabled) {
    // A = 90, B = 90, C = 0: rows (0, 0, -1), (1, 0, 0), (0, -1, 0).
    const Mat3 r = zaruvo::matabc(90, 90, 0);
    // By hand, ry(-90) has rows (0, 0, -1), (0, 1, 0), (1, 0, 0); rx(-90) keeps row 1, moves row 3
    // to row 2 and puts minus row 2 in row 3.
    const double expected[3][3] = {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(el(r, i, j), expected[i - 1][j - 1], 1e-6);
}

TEST(Rotation, AxisRotationAboutFirstEulerColumnStepsC) {
    const double d = zaruvo::DEGREE;
    for (const Angles& t : CASES) {
        const double step = 7.5;
        // The first column of the Euler matrix, a unit vector without C. As C enters as rx(-C), a
        // positive rotmtx angle must turn opposite to rx.
        const double u1 = std::cos(t.b * d), u2 = std::sin(t.b * d) * std::sin(t.a * d),
                     u3 = std::sin(t.b * d) * std::cos(t.a * d);
        const Mat3 stepped = zaruvo::matmpy(zaruvo::rotmtx(step * d, u1, u2, u3), zaruvo::matabc(t.a, t.b, t.c));
        expect_near(stepped, zaruvo::matabc(t.a, t.b, t.c + step), 1e-6);
    }
}

TEST(Rotation, AxisRotationIsOrthogonalAndKeepsItsAxis) {
    const double n = std::sqrt(1.0 + 4.0 + 9.0);
    const Mat3 r = zaruvo::rotmtx(0.7, 1 / n, 2 / n, 3 / n);
    // R times its transpose must be the identity, which matabc gives for zero angles.
    expect_near(product(r, [&] {
                    Mat3 t{};
                    for (int i = 1; i <= 3; ++i)
                        for (int j = 1; j <= 3; ++j) t[mat_index(i, j)] = el(r, j, i);
                    return t;
                }()),
                zaruvo::matabc(0, 0, 0), 1e-12);
    // Orthogonality holds for a rotation about any axis, so the axis itself is checked too.
    const korx::Vec3 axis = korx::matxv3(r, {1 / n, 2 / n, 3 / n});
    EXPECT_NEAR(axis[0], 1 / n, 1e-12);
    EXPECT_NEAR(axis[1], 2 / n, 1e-12);
    EXPECT_NEAR(axis[2], 3 / n, 1e-12);
}

TEST(Rotation, ProductOfTwoMatrices) {
    Mat3 a{}, b{};
    for (int k = 0; k < 9; ++k) {
        // The two matrices do not commute, so exchanged factors in matmpy would fail.
        a[k] = k + 1;
        b[k] = (k % 4) - 1.5;
    }
    expect_near(zaruvo::matmpy(a, b), product(a, b), 1e-12);
}

}  // namespace
