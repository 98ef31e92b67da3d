/*
 * Converts the title, grid and line records of a map file to and from byte buffers, one unit
 * record per call. The unit is sequential, so title, grid and lines must be written and read in
 * that order. The readers check a record's length before decoding it and check grid sizes and
 * value counts before returning them, so callers can size buffers from them. The byte order is
 * fixed by the file, not by the host.
 */
#include "fft/mapfile.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/runctl.hpp"

namespace fft {

namespace {

// The length test is a minimum: longer payloads pass, and a record of variable length needs a
// second test once its count is known.
std::vector<std::byte> read_or_stop(korx::Context& ctx, int unit, std::size_t least, std::string_view routine) {
    std::vector<std::byte> payload;
    if (ctx.units.read_record(unit, payload) != korx::IO_OK || payload.size() < least) {
        korx::kerror(ctx, "Error reading the map file", 0, routine);
    }
    return payload;
}

}  // namespace

// With ny = 48 a half map gives 48 - 24 + 3 = 27. For ny up to 7 the formula reaches ny or more,
// so the minimum turns the half map into a full one.
int nyhalf_of(int ny, int ihalf) { return ihalf == 0 ? ny : std::min(ny, ny - ny / 2 + 3); }

// With ny = 48 and nyhalf = 27 this accepts y = 0..25 and y = 47, which are 27 sections. The last
// section is the periodic neighbour of y = 0.
bool section_stored(int y, const MapGrid& grid) {
    return grid.nyhalf == grid.ny || y <= grid.nyhalf - 2 || y == grid.ny - 1;
}

void write_map_title(korx::Context& ctx, int unit, const MapTitle& title) {
    std::vector<std::byte> out;
    for (float w : title.itle) {
        korx::put_f32(out, w);
    }
    korx::put_i32(out, title.imap);
    korx::put_i32(out, title.ihalf);
    ctx.units.write_record(unit, out);
}

void write_map_grid(korx::Context& ctx, int unit, const MapGrid& grid) {
    std::vector<std::byte> out;
    // This order is also the member order of MapGrid, which read_map_grid fills by position; a
    // change to one needs the same change to the other.
    for (int v : {grid.nx, grid.nz, grid.nyhalf, grid.ny}) {
        korx::put_i32(out, v);
    }
    ctx.units.write_record(unit, out);
}

void write_map_line(korx::Context& ctx, int unit, const MapLine& line) {
    std::vector<std::byte> out;
    out.reserve(12 + 2 * line.values.size());
    korx::put_i32(out, line.section);
    korx::put_i32(out, line.line);
    korx::put_i32(out, static_cast<std::int32_t>(line.values.size()));
    if constexpr (std::endian::native == std::endian::little) {
        out.resize(12 + 2 * line.values.size());
        // An empty vector may give a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (!line.values.empty()) std::memcpy(out.data() + 12, line.values.data(), 2 * line.values.size());
    } else {
        for (std::int16_t v : line.values) {
            korx::put_i16(out, v);
        }
    }
    ctx.units.write_record(unit, out);
}

// One buffer serves all nz lines: the section and the count stay in place, and only bytes 4..7 and
// the values are overwritten. The span must hold at least nx * nz values, since the lines are
// reached by pointer without a bounds check.
void write_map_section(korx::Context& ctx, int unit, int section, std::span<const std::int16_t> values, int nx,
                       int nz) {
    const auto n = static_cast<std::size_t>(nx);
    std::vector<std::byte> out;
    korx::put_i32(out, section);
    korx::put_i32(out, 0);  // the line number, set for each line
    korx::put_i32(out, nx);
    out.resize(12 + 2 * n);
    for (int z = 0; z < nz; ++z) {
        const auto line_number = static_cast<std::uint32_t>(z + 1);
        for (std::size_t i = 0; i < 4; ++i) {
            out[4 + i] = static_cast<std::byte>((line_number >> (8 * i)) & 0xFFU);
        }
        const std::int16_t* line = values.data() + static_cast<std::size_t>(z) * n;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out.data() + 12, line, 2 * n);
        } else {
            for (std::size_t x = 0; x < n; ++x) {
                const auto bits = static_cast<std::uint16_t>(line[x]);
                out[12 + 2 * x] = static_cast<std::byte>(bits & 0xFFU);
                out[13 + 2 * x] = static_cast<std::byte>(bits >> 8);
            }
        }
        ctx.units.write_record(unit, out);
    }
}

MapTitle read_map_title(korx::Context& ctx, int unit, std::string_view routine) {
    // The minimum is 4 * 22 = 88 bytes: 20 reals, then imap at byte 80 and ihalf at byte 84.
    const auto in = read_or_stop(ctx, unit, 4 * (TITLE_WORDS + 2), routine);
    MapTitle title;
    for (int i = 0; i < TITLE_WORDS; ++i) {
        title.itle[static_cast<std::size_t>(i)] = korx::get_f32(in, 4 * static_cast<std::size_t>(i));
    }
    title.imap = korx::get_i32(in, 4 * TITLE_WORDS);
    title.ihalf = korx::get_i32(in, 4 * TITLE_WORDS + 4);
    return title;
}

MapGrid read_map_grid(korx::Context& ctx, int unit, std::string_view routine) {
    const auto in = read_or_stop(ctx, unit, 16, routine);
    const MapGrid grid{korx::get_i32(in, 0), korx::get_i32(in, 4), korx::get_i32(in, 8), korx::get_i32(in, 12)};
    // The grid sizes the buffers of the readers: checked before any of them is made.
    korx::checked_value(ctx, "FMAP", "grid points along x", grid.nx, 1, MAP_GRID_MAX, routine);
    korx::checked_value(ctx, "FMAP", "grid points along z", grid.nz, 1, MAP_GRID_MAX, routine);
    korx::checked_value(ctx, "FMAP", "grid points along y", grid.ny, 1, MAP_GRID_MAX, routine);
    // The upper limit is ny itself, so ny has to be checked before this line.
    korx::checked_value(ctx, "FMAP", "sections stored", grid.nyhalf, 1, grid.ny, routine);
    return grid;
}

MapLine read_map_line(korx::Context& ctx, int unit, std::string_view routine) {
    const auto in = read_or_stop(ctx, unit, 12, routine);
    MapLine line{korx::get_i32(in, 0), korx::get_i32(in, 4), {}};
    // The count sizes the line that the callers index along x: a line has at least one point.
    const auto n = static_cast<std::size_t>(
        korx::checked_value(ctx, "FMAP", "values of a map line", korx::get_i32(in, 8), 1, MAP_GRID_MAX, routine));
    // The first read only vouched for the 12 header bytes. A count of 100 needs 212 bytes in all,
    // and without this test the copy below could run past the payload.
    if (in.size() < 12 + 2 * n) {
        korx::kerror(ctx, "Error reading the map file", 0, routine);
    }
    line.values.resize(n);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(line.values.data(), in.data() + 12, 2 * n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            line.values[i] = korx::get_i16(in, 12 + 2 * i);
        }
    }
    return line;
}

}  // namespace fft
