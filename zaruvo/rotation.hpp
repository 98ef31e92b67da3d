// Rotation matrices of the orientation search: the Euler matrix of the angles A, B, C,
// the rotation about a unit axis, and the 3 x 3 product. Matrices are stored by columns
// (korx::Mat3, element (i,j) at mat_index(i, j)).
#pragma once

#include "korx/numerics.hpp"

namespace zaruvo {

// Degree factor of the angle routines (pi/180 to the precision of a stored REAL).
inline constexpr double DEGREE = 0.01745329;

// Euler matrix from the cosines and sines of A, B, C: Rx(-A) Ry(-B) Rx(-C), rows
// (cos B, sin B sin C, -sin B cos C), (sin A sin B, cos A cos C - sin A cos B sin C,
// cos A sin C + sin A cos B cos C), (cos A sin B, -cos A cos B sin C - sin A cos C,
// cos A cos B cos C - sin A sin C). C turns the model about its own x axis.
korx::Mat3 mateul(double ca, double cb, double cc, double sa, double sb, double sc);
// The same from the angles in degrees.
korx::Mat3 matabc(double a, double b, double c);
// Rotation by ang radians about the unit axis u (right-handed about u for a positive
// angle seen as a turn of the frame: rotmtx(d, first column of mateul(A,B,C)) times
// mateul(A,B,C) is mateul(A,B,C+d)).
korx::Mat3 rotmtx(double ang, double u1, double u2, double u3);
// C = A B.
korx::Mat3 matmpy(const korx::Mat3& a, const korx::Mat3& b);

}  // namespace zaruvo
