// Two-dimensional least-squares refinement of SCALE, BP and BR on the cells of the Wilson
// block over sin(theta)/lambda and the model's E value (wil2dc), and the bounds that the
// scattering fraction of the model puts on its result (wil2di).
#pragma once

#include <array>

namespace korx {
class Context;
class Fcalca;
}  // namespace korx

namespace qzmain {

class Wils;

// IWILP: the refinement stands, or the old values are kept.
inline constexpr int WIL2D_ACCEPTED = 0;
inline constexpr int WIL2D_REJECTED = 1;

// Reflections of a pass up to which the cells are combined into a 4 x 4 table.
inline constexpr int WIL2D_SMALL_PASS = 400;
// Cells with at most this many reflections take no part.
inline constexpr int WIL2D_MIN_CELL = 10;

// One cell: counts and, once prepared, the mean intensities and 2 <s**2>.
struct Wil2dCell {
    int n = 0;
    int nun = 0;
    double fo = 0.0, fc = 0.0, f2r = 0.0, s2 = 0.0;
};

// The cell table as the refinement used it (nrf x nrf cells, cell(i, j): i the s
// index, j the Ep index, both 1-based).
struct Wil2dTable {
    int nrf = 7;
    std::array<Wil2dCell, 49> cells{};
    Wil2dCell& cell(int i, int j) { return cells.at(static_cast<std::size_t>((i - 1) + 7 * (j - 1))); }
    const Wil2dCell& cell(int i, int j) const { return cells.at(static_cast<std::size_t>((i - 1) + 7 * (j - 1))); }
};

// The refinement on the cells of wils for a pass of n reflections; icent 2 for a
// centrosymmetric structure. Sets SCALE, BP and BR (FCALCA words 3, 1, 2) when it
// succeeds; table receives the cells it used. Returns IWILP.
int wil2dc(korx::Context& ctx, korx::Fcalca& fc, const Wils& wils, int icent, int n, Wil2dTable& table);

// wil2dc, then the bounds on BP and BR from PSQ and the Wilson mode KEYWIL (SYSTA(56))
// and, where they moved the values, a new scale. Returns IWILP.
int wil2di(korx::Context& ctx, korx::Fcalca& fc, Wils& wils, int icent, int n);

}  // namespace qzmain
