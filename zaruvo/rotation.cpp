// Euler and axis rotation matrices.
#include "zaruvo/rotation.hpp"

#include <cmath>

namespace zaruvo {

namespace {
// Builds rotation matrices from Euler angles or from an axis and an angle, and multiplies them;
// elements are reached through at and get with indices from 1, so the storage order is left to
// korx::mat_index.
double& at(korx::Mat3& r, int i, int j) { return r[static_cast<std::size_t>(korx::mat_index(i, j))]; }
double get(const korx::Mat3& r, int i, int j) { return r[static_cast<std::size_t>(korx::mat_index(i, j))]; }
}  // namespace

// The product of rotations by a about x, b about y and c about x. At b = 0 only a + c matters:
// element (2,2) becomes cos(a + c).
korx::Mat3 mateul(double ca, double cb, double cc, double sa, double sb, double sc) {
    korx::Mat3 r{};
    at(r, 1, 1) = cb;
    at(r, 1, 2) = sb * sc;
    at(r, 1, 3) = -sb * cc;
    at(r, 2, 1) = sa * sb;
    at(r, 2, 2) = ca * cc - sa * cb * sc;
    at(r, 2, 3) = ca * sc + sa * cb * cc;
    at(r, 3, 1) = ca * sb;
    at(r, 3, 2) = -ca * cb * sc - sa * cc;
    at(r, 3, 3) = ca * cb * cc - sa * sc;
    return r;
}

korx::Mat3 matabc(double a, double b, double c) {
    const double ar = a * DEGREE, br = b * DEGREE, cr = c * DEGREE;
    return mateul(std::cos(ar), std::cos(br), std::cos(cr), std::sin(ar), std::sin(br), std::sin(cr));
}

// ang is in radians, unlike the angles of matabc, and (u1, u2, u3) must have length 1, or the
// result is no rotation.
korx::Mat3 rotmtx(double ang, double u1, double u2, double u3) {
    const double c = std::cos(ang), s = std::sin(ang), t = 1.0 - c;
    korx::Mat3 r{};
    at(r, 1, 1) = c + u1 * u1 * t;
    at(r, 1, 2) = u1 * u2 * t + u3 * s;
    at(r, 1, 3) = u1 * u3 * t - u2 * s;
    at(r, 2, 1) = u1 * u2 * t - u3 * s;
    at(r, 2, 2) = c + u2 * u2 * t;
    at(r, 2, 3) = u2 * u3 * t + u1 * s;
    at(r, 3, 1) = u1 * u3 * t + u2 * s;
    at(r, 3, 2) = u2 * u3 * t - u1 * s;
    at(r, 3, 3) = c + u3 * u3 * t;
    return r;
}

korx::Mat3 matmpy(const korx::Mat3& a, const korx::Mat3& b) {
    korx::Mat3 c{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            double s = 0.0;
            for (int k = 1; k <= 3; ++k) s += get(a, i, k) * get(b, k, j);
            at(c, i, j) = s;
        }
    }
    return c;
}

}  // namespace zaruvo
