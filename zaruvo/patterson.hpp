// The Patterson map of the orientation search: the sharpened map held as 16-bit values
// 99 x (value x SCALOR + 25) over the asymmetric box of the Patterson symmetry, the
// fold of a vector into the box and the read-out at a vector.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace korx {
class Context;
}

namespace zaruvo {

struct Zaruvo;

inline constexpr int STORE_POINTS = 200000;   // points the store holds
inline constexpr int ILMAX_START = 49;        // largest index kept per axis at the start
inline constexpr double SCALOR = 0.2;         // map values x SCALOR + zero level
inline constexpr double ZERO_LEVEL = 25.0;
inline constexpr int STORE_MAX = 30254;       // largest stored value
inline constexpr double STORE_UNIT = 99.0;    // stored value per map unit

// Read-out modes.
inline constexpr int READOUT_BOX_MAX = 2;     // largest of the 8 surrounding points
inline constexpr int READOUT_FOUR = 4;        // four-point interpolation with a floor
inline constexpr int READOUT_TRILINEAR = 8;   // eight-point interpolation

// DEKDAT: the layout of the store.
struct Dekdat {
    std::array<int, 3> n{};       // grid points per cell edge
    std::array<int, 3> low{};     // lowest stored index
    std::array<int, 3> count{};   // stored points per axis
    int layer = 0;                // points per xy layer
    int points = 0;               // points stored
    int offset = 0;               // address offset
    std::array<double, 3> nreal{};
    std::array<int, 3> high{};    // highest stored index
    double longest = 0.0;         // longest vector the box holds (Angstrom)
};

struct PattersonMap {
    Dekdat dek;
    std::vector<std::int16_t> store = std::vector<std::int16_t>(STORE_POINTS, 0);
    int code = 1;                 // Patterson symmetry code 1..4
    int mode = READOUT_BOX_MAX;   // read-out mode (copy of SYSTA(51))

    // Address (0-based) of grid point (ix, iy, iz), each within its stored range.
    int address(int ix, int iy, int iz) const { return dek.layer * iz + dek.count[0] * iy + ix - dek.offset - 1; }
    int value(int ix, int iy, int iz) const { return store[static_cast<std::size_t>(address(ix, iy, iz))]; }
    std::int16_t& at(int ix, int iy, int iz) { return store[static_cast<std::size_t>(address(ix, iy, iz))]; }
};

// Sets up the box of a grid under a symmetry code with ilmax as the largest index per
// axis; returns the number of points it holds.
int box_points(const std::array<int, 3>& n, int code, int ilmax);
void set_box(Dekdat& dek, const std::array<int, 3>& n, int code, int ilmax);

// Fold of a vector (each coordinate in -0.5 .. 0.5) into the stored box, codes 1 to 4.
void symm(int code, double& x, double& y, double& z);
// Map value (stored value / 99) at a fractional vector by the map's read-out mode.
double rdout(const PattersonMap& map, const double* x);

// Loads FMAP into the store (SYSTA(50) the code), sets SYSTA(71) and lowers the
// values on the mirror planes and twofold axes.
void ordek(korx::Context& ctx, Zaruvo& z);
void patmod(korx::Context& ctx, PattersonMap& map);

}  // namespace zaruvo
