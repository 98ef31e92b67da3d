// The Patterson map store: the sharpened Patterson map held as 16-bit values over the
// asymmetric box of the Patterson symmetry (block DEKDAT), the fold `symm` of a vector
// into that box, the read-outs by interpolation and by box maximum, and the loader of
// the map file FMAP. BLORM, ZARUVO and SELKAN each keep a store of their own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "korx/crystal.hpp"
#include "korx/numerics.hpp"

namespace korx {
class Context;
}

namespace blorm {

// Stored value = NINT(99 (v SCALOR + 25)) limited to 0..STORE_MAX; read back / 99.
inline constexpr int STORE_MAX = 30254;
inline constexpr double STORE_UNIT = 99.0;
inline constexpr double MAP_ZERO = 25.0;          // zero level of the scaled map
inline constexpr int STORE_POINTS = 300000;       // BLORM's store (600000 bytes)
inline constexpr double DEFAULT_SCALOR = 0.2;     // SCALOR of the programs other than BLORM
inline constexpr int FMAP_SLOT = 17;

// Words of DEKDAT (and of SYMDEK 1-18), 1-based; 13-15 are reals.
namespace dek {
inline constexpr int WORDS = 21;
inline constexpr int GRID = 1;     // 1-3   NX, NY, NZ
inline constexpr int LOW = 4;      // 4-6   lowest stored index
inline constexpr int COUNT = 7;    // 7-9   stored points per axis
inline constexpr int LAYER = 10;   // points per stored xy layer
inline constexpr int POINTS = 11;  // points stored
inline constexpr int OFFSET = 12;  // address offset
inline constexpr int RGRID = 13;   // 13-15 (real) NX, NY, NZ
inline constexpr int HIGH = 16;    // 16-18 highest stored index
inline constexpr int RSTEP = 19;   // 19-21 (real) 1/N per axis (SYMDEK only)
}  // namespace dek

// A stored box on a grid: DEKDAT of the Patterson map, SYMDEK of the symmetry map.
class Box : public korx::WordBlock<dek::WORDS> {
public:
    int grid(int axis) const { return (*this)(dek::GRID + axis); }       // axis 0..2
    int low(int axis) const { return (*this)(dek::LOW + axis); }
    int high(int axis) const { return (*this)(dek::HIGH + axis); }
    int count(int axis) const { return (*this)(dek::COUNT + axis); }
    bool inside(int ix, int iy, int iz) const;
    // 1-based store element of a grid point inside the box.
    int address(int ix, int iy, int iz) const;
};

// Fills words 1-18 from the grid and the index ranges; `first_element` is the store
// element before the box (0 for the Patterson map, its point count for the symmetry map).
void set_box(Box& box, const korx::IVec3& grid, const korx::IVec3& low, const korx::IVec3& high,
             int first_element = 0);

// Read-out modes (SYSTA(51)).
inline constexpr int MODE_INTERPOLATE = 10;
inline constexpr int MODE_BOX_MAX = 2;
inline constexpr int MODE_BOX_MAX_ALT = 3;
inline constexpr int MODE_FOUR_POINT = 4;

// The store: the Patterson map, and after it the symmetry map of BLORM.
struct MapStore {
    Box dekdat;
    int code = 1;                        // Patterson symmetry code SYSTA(50)
    int mode = MODE_INTERPOLATE;         // read-out mode SYSTA(51)
    std::vector<std::int16_t> cells;     // element e at cells[e - 1]

    explicit MapStore(int capacity = STORE_POINTS) : cells(static_cast<std::size_t>(capacity), 0) {}
    int capacity() const { return static_cast<int>(cells.size()); }
    // Stored value / 99 at a grid point of the Patterson box.
    double at(int ix, int iy, int iz) const;
    std::int16_t& cell(int element) { return cells.at(static_cast<std::size_t>(element - 1)); }
    std::int16_t cell(int element) const { return cells.at(static_cast<std::size_t>(element - 1)); }
};

// Patterson symmetry code of a Laue class and unique axis.
int patterson_code(int ilaue, int iuniq);

// Stored value of a map value v: NINT(99 (v scalor + 25)) within 0..STORE_MAX.
std::int16_t stored_value(double v, double scalor);

// Folds a vector (each coordinate within -0.5..0.5) into the stored box of `code`.
void symm(int code, korx::Vec3& v);
// Reduces each coordinate into -0.5..0.5 (c mod 1 with its sign, then 0.5 or more
// lowered by 1, below -0.5 raised by 1) and folds it.
korx::Vec3 reduce_fold(int code, const korx::Vec3& v);

// Map value at any vector by the store's read-out mode.
double grdout(const MapStore& store, const korx::Vec3& v);
// Box maximum (modes 2, 3), four-point interpolation with a floor (4), else trilinear.
double rdoutt(const MapStore& store, const korx::Vec3& v);
// Nearest grid point, the other point per axis and the fractions FM of a folded vector.
struct GridCell {
    korx::IVec3 near{};
    korx::IVec3 far{};
    korx::Vec3 fm{};
};
GridCell grid_cell(const Box& box, const korx::Vec3& folded);
// Three-point quadratic interpolation per axis around the nearest point.
double linpol(const MapStore& store, const GridCell& cell);

// How the loader scales and where it leaves the file.
struct LoadOptions {
    double scalor = DEFAULT_SCALOR;    // SYSTA(70) in BLORM
    double origin_height = 0.0;        // SYSTA(72), origin height of the job log
    bool print = false;                // SYSTA(276): the two PRINT lines
    bool delete_file = false;          // close FMAP with DELETE
    std::string_view routine = "PATTIN";
};
struct LoadResult {
    double single_cc = 0.0;            // estimated single C-C vector height (SYSTA(71))
    double largest = 0.0;              // largest converted value
    double average = 0.0;
};
// Loads FMAP into the store and fills DEKDAT (the store's code must be set).
LoadResult pattin(korx::Context& ctx, const korx::Crystal& crys, const LoadOptions& options, MapStore& store);

}  // namespace blorm
