// The Patterson map of the orientation search, in the Patterson map store of BLORM
// (blorm::MapStore): the loader with the box limited to `ilmax` points per axis, the
// lowering of mirror planes and twofold axes, and the read-out at a vector by the
// mode of the cycle (the 8-point maximum without folding twice, or BLORM's
// interpolations).
#pragma once

#include <array>
#include <cstdint>

#include "blorm/map_store.hpp"

namespace korx {
class Context;
}

namespace zaruvo {

struct Zaruvo;

inline constexpr int STORE_POINTS = 200000;   // points the store holds in ZARUVO
inline constexpr int ILMAX_START = 49;        // largest index kept per axis at the start
inline constexpr double SCALOR = 0.2;         // map values x SCALOR + zero level

// Read-out modes of the scan.
inline constexpr int READOUT_BOX_MAX = 2;     // largest of the 8 surrounding points
inline constexpr int READOUT_FOUR = 4;        // four-point interpolation with a floor
inline constexpr int READOUT_TRILINEAR = 8;   // eight-point interpolation

// The box of DEKDAT as plain integers for the 8-point read-out of the hot path.
struct BoxLayout {
    std::array<int, 3> low{}, high{}, count{};
    std::array<double, 3> n{};
    int layer = 0;
    int offset = 0;
    void take(const blorm::Box& box);
    int element(int ix, int iy, int iz) const { return layer * iz + count[0] * iy + ix - offset; }
};

struct PattersonMap {
    blorm::MapStore store{STORE_POINTS};
    BoxLayout layout;
    double longest = 0.0;   // DEKDAT word 19: the longest vector the box holds (Angstrom)

    int code() const { return store.code; }
    int mode() const { return store.mode; }
    void set_mode(int m) { store.mode = m; }
};

// Points of the box of a grid under a symmetry code with at most ilmax per axis; and
// the box itself in DEKDAT.
int box_points(const std::array<int, 3>& n, int code, int ilmax);
void set_box(PattersonMap& map, const std::array<int, 3>& n, int ilmax);

// Map value (stored value / 99) at a fractional vector by the map's read-out mode.
double rdout(const PattersonMap& map, const double* x);

// Loads FMAP into the store (code SYSTA(50)), sets SYSTA(71) and lowers the values
// on the mirror planes and twofold axes (patmod).
void ordek(korx::Context& ctx, Zaruvo& z);
void patmod(korx::Context& ctx, PattersonMap& map);

}  // namespace zaruvo
