// Map sections and peak utilities shared by the peak searches: the ring of three padded
// map sections, the Shell sort of peak records, the squared length in the crystal
// metric and the image of a position under one operator of the space group.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "korx/numerics.hpp"

namespace korx {
class Context;
struct Crystal;
}  // namespace korx

namespace fft {

// Values of the section ring at most (three padded sections).
inline constexpr int RING_LIMIT = 30000;

// A peak record: x, y, z (fractions) and the height word.
using PeakRecord = std::array<double, 4>;
inline constexpr int PEAK_HEIGHT = 4;  // key word of the height

// Reads the next nz line records of the map on iunit into the ring as one padded
// section of (nx + 2)(nz + 2) values: line n (from 0) holds z = n, the lines nz and
// nz + 1 repeat z = 0 and 1; within a line the last two values repeat x = 0 and 1.
// mx: ring values in use before the section (0 again when at least nxz3), after it
// the end of the new section.
void rdsect(korx::Context& ctx, std::span<std::int16_t> ring, int& mx, int nxp2, int nz, int nxz3, int iunit);

// Sorts the first n records into descending order of word key (1..4); equal keys are
// not exchanged, and the gap sequence is that of the classic Shell sort.
void sort(std::span<PeakRecord> v, int n, int key);

// x' G y with G the direct metric tensor: quad2(d, d) is |d|^2 in square Angstrom.
double quad2(const korx::Crystal& crys, const korx::Vec3& x, const korx::Vec3& y);

// Image of x under operator k = 1..IMULT, counted over the operators, then the lattice
// vectors, then the inversion: R x + t + c, or -(R x + t) + c.
korx::Vec3 oper1(const korx::Crystal& crys, int k, const korx::Vec3& x);

}  // namespace fft
