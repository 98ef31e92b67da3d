// The scale of the Patterson map and the shape of one peak: the absolute scale from
// the cell contents, the Patterson peak list of ATOMS (and in P1 the one- and two-atom
// sets made from it), the conversion to the stored map, the profile table and the
// clearing of the origin regions of the loaded map.
#pragma once

#include <array>

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr double ABSOLUTE_ORIGIN = 6000.0;
inline constexpr double SCALED_REFERENCE = 254.0;  // the reference height on the scaled map
inline constexpr int SHAPE_POINTS = 8;
using Shape = std::array<double, SHAPE_POINTS>;

// Absolute scale, peak list and, in P1, the one- and two-atom sets; fills b.scale.
void pathvy(korx::Context& ctx, Blorm& b);
// The Patterson peak list of ATOMS into b.patpks (entry 1 the origin).
void rdveca(korx::Context& ctx, Blorm& b, double rad);
// Job-log heights and shape, the map scale SCALOR and the scaled limits.
void predek(korx::Context& ctx, Blorm& b);
// Shape values corrected so that the profile falls from point to point.
Shape corrected_shape(Shape shape);
// The profile table over r**2 from the eight shape values.
void pprofi(const Shape& shape, Profix& profix);
// Loads FMAP into b.store with the program's scale (deleted in P1).
void load_map(korx::Context& ctx, Blorm& b);
// The origin and heavy-atom vector heights on LIS1.
void report_heights(korx::Context& ctx, const Blorm& b);
// Clears the stored map around every lattice point.
void remori(Blorm& b);

}  // namespace blorm
