// The peak search of the three-dimensional translation map: the map held in memory
// and the peaks by the 18-neighbour rule, fitted and merged under the search setting.
#pragma once

#include <cstdint>
#include <vector>

#include "fft/sections.hpp"
#include "korx/crystal.hpp"

namespace korx {
class Context;
}

namespace vortel {

// The whole map: values[(y nz + z) nx + x], indices periodic.
struct MapValues {
    int nx = 0, ny = 0, nz = 0;
    std::vector<std::int16_t> values;
    int at(int x, int y, int z) const;
};

// Reads FMAPT (a full map) from its start.
MapValues read_map(korx::Context& ctx, int unit);
// The highest peaks (at most 50, descending) as x, y, z (fractions) and height.
std::vector<fft::PeakRecord> pksrt(const korx::Crystal& search, const MapValues& map);

}  // namespace vortel
