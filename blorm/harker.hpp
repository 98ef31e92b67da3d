// The symmetry map set-up: Harker operators with their weights, the cell and centring
// of the map, the region of trial positions and the grid of the map in the store, and
// the driver that computes the map and collects its peaks.
#pragma once

#include <array>

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int MAX_SYMMETRY_PEAKS = 250;
inline constexpr int MAX_SYMMETRY_PEAKS_KEPT = 250;
inline constexpr int MAX_P1_IMAGES = 12;

// The symmetry-map peaks into b.sympeaks (P1 mode: the Patterson peaks and their images).
void symmpk(korx::Context& ctx, Blorm& b);

// Harker operators of the crystal block (operator 1 the null operator).
std::vector<HarkerOp> hamawt(const korx::Crystal& crys);
// C = A B for 3 x 3 integer matrices (by columns).
korx::IMat3 imaxma(const korx::IMat3& a, const korx::IMat3& b);
// 1 when A = B, -1 when A = -B, else 0.
int imateq(const korx::IMat3& a, const korx::IMat3& b);

// Repeat, translations and centring of the symmetry map from lattice and origins.
MapCell unitcs(const korx::Crystal& crys, const Origins& origins);
// The region (low 0, high per axis) by Laue class, unique axis and centring.
std::array<double, 6> asympp(const korx::Crystal& crys, int ilats);
// Region of the map with its listing; upper limits scaled by the repeat.
std::array<double, 6> asyms(korx::Context& ctx, Blorm& b);
// Grid of the map after the Patterson points (SYMDEK), all map points set to STORE_MAX.
void systop(korx::Context& ctx, Blorm& b);

}  // namespace blorm
