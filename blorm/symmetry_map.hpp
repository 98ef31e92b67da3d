// The symmetry map: its function at a trial position (the smallest weighted Patterson
// value over the Harker vectors), the map over the region, its peaks with their
// refinement and the removal of equivalent peaks, and the one-atom sets made from them.
#pragma once

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

// The mark of a value without information (a Harker vector on a lattice point).
inline constexpr double NO_INFORMATION = STORE_MAX;

// V = H x + t.
korx::Vec3 harvec(const korx::IMat3& h, const korx::Vec3& t, const korx::Vec3& x);
// F reduced by the weight of operator k at x; kg = 1 skips the check of special positions.
double havwgt(const Blorm& b, int k, const korx::Vec3& x, int kg, double f);
// The map function at x for operator k, or over all operators (k < 2); weighted when
// mode is not 0; kmin the operator that gave the minimum (0 when none below 30254).
double ssminf(const Blorm& b, const korx::Vec3& x, int k, int mode, int& kmin);
// The whole map (operators 2..NSY in order).
void symmap(Blorm& b);
// Operator k on the block of num points per axis from grid point ix: every point whose
// weighted value is below the stored one takes it, unless the block's first point is
// above smax - 0.1; snew the largest value written.
void storsy(Blorm& b, const korx::IVec3& ix, int k, const korx::IVec3& num, double smax, double& snew);
// Map value at a grid point of the map, 0 outside the stored box.
double dkmap(const Blorm& b, int ix, int iy, int iz);
// Refined position and height of a peak at grid position x.
struct Refined {
    korx::Vec3 x{};
    double height = 0.0;
};
Refined smaxmn(const Blorm& b, const korx::Vec3& x, const korx::Vec3& step);
// At most min(npeaks, 250) peaks not below plim into b.sympeaks, ranked by height.
void peakhg(korx::Context& ctx, Blorm& b, int npeaks, double plim);
// Removes peaks equivalent to a higher one (operators, inversion, origins, polar shifts).
void delpko(Blorm& b);
// One-atom image-seeking records (85 words) from the first np peaks.
void pos1s(const Blorm& b, const std::vector<Rec5>& pk, int np, RankedList& sets);

}  // namespace blorm
