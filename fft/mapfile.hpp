// The map file FMAP (FMAPT for the translation map): a sequential unformatted file of
// a title block, the grid record and one record of 16-bit values per map line.
//
//   record 1  20 reals ITLE (word 18 the map scale FFTSC), IMAP, IHALF   (integers)
//   record 2  NX, NZ, NYHALF, NY                                          (integers)
//   then      IBSEC (section y from 0), IBJ (line z + 1), IBNX (= NX), NX 16-bit values
// Sections in increasing y, within a section the lines z = 0..NZ-1. A full map holds
// the sections 0..NY-1; a half map the sections 0..NYHALF-2 and then NY-1.
// Integers and reals are 4 bytes, map values 2 bytes, all little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korx {
class Context;
}

namespace fft {

inline constexpr int TITLE_WORDS = 20;
// Most grid points along one axis that a map file may give (a map of 0.1 A spacing
// along a 100 A axis).
inline constexpr int MAP_GRID_MAX = 1000;
inline constexpr int TITLE_SCALE_WORD = 18;  // FFTSC in ITLE

struct MapTitle {
    std::array<float, TITLE_WORDS> itle{};
    int imap = 0;
    int ihalf = 0;

    float scale() const { return itle[TITLE_SCALE_WORD - 1]; }
};

struct MapGrid {
    int nx = 0;
    int nz = 0;
    int nyhalf = 0;  // sections stored
    int ny = 0;
};

struct MapLine {
    int section = 0;  // IBSEC
    int line = 0;     // IBJ = z + 1
    std::vector<std::int16_t> values;
};

// Sections stored for a half map of ny sections.
int nyhalf_of(int ny, int ihalf);
// True when section y is stored in the map.
bool section_stored(int y, const MapGrid& grid);

void write_map_title(korx::Context& ctx, int unit, const MapTitle& title);
void write_map_grid(korx::Context& ctx, int unit, const MapGrid& grid);
void write_map_line(korx::Context& ctx, int unit, const MapLine& line);
// Writes the nz lines of one section: values[z nx + x] is the value at (x, z).
void write_map_section(korx::Context& ctx, int unit, int section, std::span<const std::int16_t> values, int nx,
                       int nz);

// Readers: a missing or damaged record is an error stop naming the routine.
MapTitle read_map_title(korx::Context& ctx, int unit, std::string_view routine);
MapGrid read_map_grid(korx::Context& ctx, int unit, std::string_view routine);
MapLine read_map_line(korx::Context& ctx, int unit, std::string_view routine);

}  // namespace fft
