#include "fft/synthesis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "fft/coefficients.hpp"
#include "fft/transform.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace fft {

namespace {

// Each value multiplied by the map scale in place, and its 16-bit map value: the
// nearest integer, halves away from zero, within -32768..32767 (as map_value; the
// rounding is exact in 4-byte arithmetic, which lets the loop run in vector registers).
void scale_section(float* section, std::size_t n, float scale, std::int16_t* values) {
    for (std::size_t i = 0; i < n; ++i) {
        const float v = section[i] * scale;
        section[i] = v;
        const float c = v < -32768.0F ? -32768.0F : (v > 32767.0F ? 32767.0F : v);
        int k = static_cast<int>(c);
        const float rest = c - static_cast<float>(k);
        k += static_cast<int>(rest >= 0.5F) - static_cast<int>(rest <= -0.5F);
        values[i] = static_cast<std::int16_t>(k);
    }
}

// to[z n + x] = from[x m + z] for x < n, z < m, in tiles that stay in the cache.
void transpose(const std::int16_t* from, std::int16_t* to, int n, int m) {
    constexpr int TILE = 16;
    for (int x0 = 0; x0 < n; x0 += TILE) {
        const int x1 = std::min(n, x0 + TILE);
        for (int z0 = 0; z0 < m; z0 += TILE) {
            const int z1 = std::min(m, z0 + TILE);
            for (int z = z0; z < z1; ++z) {
                for (int x = x0; x < x1; ++x) {
                    to[static_cast<std::size_t>(z) * n + x] = from[static_cast<std::size_t>(x) * m + z];
                }
            }
        }
    }
}

// Map-print layout: x columns per block.
constexpr int PRINT_COLUMNS = 36;

// Little-endian 4-byte reals in bulk: a plain copy on little-endian hosts.
void append_reals(std::vector<std::byte>& out, const float* values, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::size_t at = out.size();
        out.resize(at + 4 * n);
        std::memcpy(out.data() + at, values, 4 * n);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            korx::put_f32(out, values[i]);
        }
    }
}

std::vector<float> read_binbig(korx::Context& ctx, int iunit, std::size_t words) {
    std::vector<std::byte> payload;
    if (ctx.units.read_record(iunit, payload) != korx::IO_OK || payload.size() != 4 * words) {
        korx::kerror(ctx, "Error reading the scratch file BINBIG", 0, "READHL");
    }
    std::vector<float> out(words);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), payload.data(), 4 * words);
    } else {
        for (std::size_t i = 0; i < words; ++i) {
            out[i] = korx::get_f32(payload, 4 * i);
        }
    }
    return out;
}

void skip_binbig(korx::Context& ctx, int iunit, int records) {
    std::vector<std::byte> payload;
    for (int i = 0; i < records; ++i) {
        if (ctx.units.read_record(iunit, payload) != korx::IO_OK) {
            korx::kerror(ctx, "Error reading the scratch file BINBIG", 0, "READHL");
        }
    }
}

// Stage-2 element index (in reals) of complex (l, x, yb).
inline std::size_t stage2(int l, int x, int yb, int nz2, int nx) {
    return 2 * (static_cast<std::size_t>(l) + static_cast<std::size_t>(nz2) * x +
                static_cast<std::size_t>(nz2) * nx * yb);
}

// Hermitian completion of the layer l = 0 and the clearing of the coefficients that no
// pass fills: x = H+1 .. NX-H-1 and l = L+1 .. NZ/2-1.
void complete_block(std::span<float> work, int nx, int nz2, int p2, int h, int l) {
    for (int yb = 0; yb < p2; ++yb) {
        for (int hh = 1; hh <= h; ++hh) {
            const std::size_t from = stage2(0, hh, yb, nz2, nx);
            const std::size_t to = stage2(0, nx - hh, yb, nz2, nx);
            work[to] = work[from];
            work[to + 1] = -work[from + 1];
        }
        for (int x = h + 1; x <= nx - h - 1; ++x) {
            std::fill_n(work.begin() + static_cast<long>(stage2(0, x, yb, nz2, nx)), 2 * (l + 1), 0.0F);
        }
        for (int x = 0; x < nx; ++x) {
            const std::size_t first = stage2(l + 1, x, yb, nz2, nx);
            std::fill_n(work.begin() + static_cast<long>(first), 2 * (nz2 - l - 1), 0.0F);
        }
    }
}

// A section of map values: along z for each x (the stage-2 layout), or along x for
// each z (line by line, as the map file holds it).
enum class Order { AlongZ, AlongX };

float value_at(std::span<const float> section, Order order, int x, int z, int nx, int nz) {
    const std::size_t at = order == Order::AlongZ ? static_cast<std::size_t>(nz) * x + z
                                                  : static_cast<std::size_t>(nx) * z + x;
    return section[at];
}

void print_section(korx::Context& ctx, const Fftda& fftda, std::span<const float> section, Order order, int y,
                   int nx, int nz, int ny) {
    const int lis2 = korx::lis2_slot(ctx);
    const int xlim = std::min(static_cast<int>(nx * fftda.maxxyz(1)) + 1, nx);
    const int zlim = std::min(static_cast<int>(fftda.maxxyz(3) * nz) + 1, nz);
    const std::string title(korx::rtrim(ctx.systb.get(korx::TITLE)));
    for (int x0 = 0; x0 < xlim; x0 += PRINT_COLUMNS) {
        const int x1 = std::min(xlim, x0 + PRINT_COLUMNS);
        korx::write_fmt(ctx, lis2, "('1SECTION  Y = ',I4,4X,A64,/)", {std::lround(1000.0 * y / ny), title});
        std::vector<korx::fmt::Value> odd;
        std::vector<korx::fmt::Value> even;
        for (int x = x0; x < x1; ++x) {
            ((x - x0) % 2 == 0 ? odd : even).emplace_back(std::lround(1000.0 * x / nx));
        }
        korx::write_fmt(ctx, lis2, "(8X,'X =',I4,17I6)", odd);
        if (!even.empty()) {
            korx::write_fmt(ctx, lis2, "(12X,18I6)", even);
        }
        korx::write_fmt(ctx, lis2, "('0')");
        for (int z = 0; z < zlim; ++z) {
            std::vector<korx::fmt::Value> items{std::lround(1000.0 * z / nz)};
            for (int x = x0; x < x1; ++x) {
                items.emplace_back(std::max(-99L, std::lround(0.1 * value_at(section, order, x, z, nx, nz))));
            }
            korx::write_fmt(ctx, lis2, "('0Z =',I4,' *  ',36I3)", items);
        }
    }
}

int open_binbig(korx::Context& ctx) {
    if (!ctx.units.is_open(UNIT_BINBIG)) {
        korx::filinq(ctx, UNIT_BINBIG, "BINBIG", korx::Form::Unformatted, korx::Access::Scratch);
    }
    return UNIT_BINBIG;
}

void progress(korx::Context& ctx, bool on, int count, int every, const char* format) {
    if (on && count % every == 0) {
        korx::write_fmt(ctx, korx::terminal_slot(ctx), format, {long{count}});
    }
}

}  // namespace

std::int16_t map_value(double scaled) {
    // nearest integer, halves away from zero: v + 0.5 or v - 0.5 truncated toward zero
    // (exact in double for every value within the limits)
    const double v = std::clamp(scaled, -32768.0, 32767.0);
    return static_cast<std::int16_t>(static_cast<int>(v + std::copysign(0.5, v)));
}

StageSizes stage_sizes(int nx, int ny, int nz, int l, long work_reals) {
    StageSizes s;
    s.nsize = work_reals > 0
                  ? work_reals
                  : std::min(WORK_LIMIT, static_cast<long>(std::sqrt(static_cast<double>(WORK_GRID_FACTOR) * nx *
                                                                     ny * nz)));
    s.nsize = std::max({s.nsize, 2L * (l + 1) * ny, static_cast<long>(nx) * nz});
    s.p1 = static_cast<int>(s.nsize / (2L * (l + 1) * ny));
    s.p2 = static_cast<int>(s.nsize / (static_cast<long>(nx) * nz));
    return s;
}

void writey(korx::Context& ctx, std::span<const float> work, int ny, int lp1, int p1, int p2, int iunit) {
    std::vector<std::byte> record;
    for (int y0 = 0; y0 < ny; y0 += p2) {
        const int y1 = std::min(ny, y0 + p2);
        record.clear();
        record.reserve(8 * static_cast<std::size_t>(lp1) * (y1 - y0) * p1);
        for (int l = 0; l < lp1; ++l) {
            for (int y = y0; y < y1; ++y) {
                for (int hp = 0; hp < p1; ++hp) {
                    const std::size_t at = 2 * (static_cast<std::size_t>(y) + static_cast<std::size_t>(ny) * l +
                                                static_cast<std::size_t>(ny) * lp1 * hp);
                    append_reals(record, &work[at], 2);
                }
            }
        }
        ctx.units.write_record(iunit, record);
    }
}

void readhl(korx::Context& ctx, std::span<float> work, int nx, int nz2, int p2, int h, int l, int p1, int skip,
            int recs, int iunit) {
    skip_binbig(ctx, iunit, skip);
    for (int r = -h; r <= h; r += p1) {
        if (r > -h) {
            skip_binbig(ctx, iunit, recs);
        }
        const int planes = std::min(p1, h - r + 1);
        const auto values = read_binbig(ctx, iunit, 2 * static_cast<std::size_t>(planes) * p2 * (l + 1));
        std::size_t at = 0;
        for (int ll = 0; ll <= l; ++ll) {
            for (int yb = 0; yb < p2; ++yb) {
                for (int hp = 0; hp < planes; ++hp) {
                    const int hh = r + hp;
                    const std::size_t to = stage2(ll, hh >= 0 ? hh : nx + hh, yb, nz2, nx);
                    work[to] = values[at++];
                    work[to + 1] = values[at++];
                }
            }
        }
    }
    complete_block(work, nx, nz2, p2, h, l);
}

namespace {

// Scales the sections, writes the stored ones and prints them while PRIMAP is set.
void write_sections(korx::Context& ctx, Fftda& fftda, std::span<float> work, Order order, int nz, int nx, int p2,
                    int r, const MapGrid& grid, int iunit) {
    // the map scale as the title block holds it, a 4-byte real
    const auto scale = static_cast<float>(fftda.real(fftda::SCALE));
    const std::size_t section_size = static_cast<std::size_t>(nz) * nx;
    std::vector<std::int16_t> values(section_size);
    std::vector<std::int16_t> lines(order == Order::AlongZ ? section_size : 0);
    for (int yb = 0; yb < p2; ++yb) {
        const int y = r + yb;
        std::span<float> section = work.subspan(section_size * yb, section_size);
        scale_section(section.data(), section.size(), scale, values.data());
        if (section_stored(y, grid)) {
            if (order == Order::AlongZ) {
                transpose(values.data(), lines.data(), nx, nz);
            }
            write_map_section(ctx, iunit, y, order == Order::AlongZ ? lines : values, nx, nz);
        }
        if (ctx.systa(korx::KPRMAP) != 0) {
            const int ylim = std::min(static_cast<int>(fftda.maxxyz(2) * grid.ny) + 1, grid.ny);
            print_section(ctx, fftda, section, order, y, nx, nz, grid.ny);
            if (y + 1 >= ylim) {
                ctx.systa(korx::KPRMAP) = 0;
            }
        }
    }
}

}  // namespace

void output(korx::Context& ctx, Fftda& fftda, std::span<float> work, int nz, int nx, int p2, int r,
            const MapGrid& grid, int iunit) {
    write_sections(ctx, fftda, work, Order::AlongZ, nz, nx, p2, r, grid, iunit);
}

namespace {

// One synthesis: the grid, the limits and the message state shared by its steps.
struct Run {
    korx::Context& ctx;
    Fftda& fftda;
    int nx;
    int ny;
    int nz;
    int nz2;
    int hmax;
    int lmax;
    int imap;
    MapGrid grid;
    bool messages = false;
    int every = 1;  // interval of the progress messages
};

// The record-size message, the pass estimate and the interval of the progress messages.
void announce(Run& run, const StageSizes& sizes) {
    int mpass = std::max(1, run.nx / std::max(sizes.p1, 1));
    korx::write_fmt(run.ctx, korx::lis2_slot(run.ctx), "(' Scratch file has max.',I6,' bytes per record')",
                    {8L * sizes.p1 * sizes.p2 * (run.lmax + 1) + 8});
    const int nrecy = run.ctx.systa(NRECY);
    if (nrecy == 0 && mpass > 1) {
        // VORTEL's translation map keeps its own wording of the estimate
        const char* format = run.imap == MAP_TRANSLATION
                                 ? "(' Appr. number of Fourier-transform passes needed:',I3)"
                                 : "(' Approximate nr of intermediate ','Fourier-transform passes needed:',I3)";
        korx::write_fmt(run.ctx, korx::terminal_slot(run.ctx), format, {long{mpass}});
    }
    run.messages = mpass > 1 && nrecy <= 11;
    run.every = mpass / std::max(1, mpass / 4);
}

// The largest sum of coefficient moduli that a map in 4-byte reals can hold, with room
// for rounding in the passes of the transform.
constexpr double MAX_MODULUS_SUM = 0.5 * std::numeric_limits<float>::max();

// The map scale from the sum of the moduli; the title and grid records of the map file.
void start_map(Run& run) {
    const double s = run.fftda.real(fftda::SCALE);
    if (!(s > 0.0)) {
        korx::kerror(run.ctx, "All coefficient amplitudes are zero: no map can be scaled", 0, "PP1");
    }
    // Every partial sum of the transform is at most the sum of the moduli, so below this
    // no value of the 4-byte work area can overflow (a NaN would reach the 16-bit map).
    if (!(s < MAX_MODULUS_SUM)) {
        korx::kerror(run.ctx, "Coefficient amplitudes too large: the map values would overflow", 0, "PP1");
    }
    const double fftsc = (run.imap == MAP_TRANSLATION ? MAP_SCALE_SUM_TRANSLATION : MAP_SCALE_SUM) / s;
    run.fftda.real(fftda::SCALE) = fftsc;
    MapTitle title;
    title.itle[TITLE_SCALE_WORD - 1] = static_cast<float>(fftsc);
    title.imap = run.imap;
    title.ihalf = run.ctx.systa(IHALF);
    run.ctx.units.rewind(UNIT_MAP);
    write_map_title(run.ctx, UNIT_MAP, title);
    write_map_grid(run.ctx, UNIT_MAP, run.grid);
    if (title.ihalf != 0 && run.ctx.systa(korx::KPRMAP) != 0) {
        run.fftda.real(fftda::MAXXYZ + 1) = std::min(run.fftda.maxxyz(2), 0.5);
    }
}

// Transforms a block of p2 sections along a and, Hermitian to real, along c.
void transform_sections(const Run& run, const Plan& plan_x, const Plan& plan_z, float* work, int p2) {
    const long extent = static_cast<long>(run.nz) * run.nx * p2;
    cmplft(plan_x, work, work + 1, Lines{extent, run.nz, static_cast<long>(run.nz) * run.nx, 2L * (run.lmax + 1), 2});
    hermft(plan_z, work, work + 1, Lines{extent, 2, extent, extent, run.nz});
}

// Stage 1 and stage 2 in passes through the scratch file BINBIG.
void synthesis_in_passes(Run& run, const korx::Crystal& crys, const StageSizes& sizes) {
    korx::Context& ctx = run.ctx;
    std::vector<float> work(static_cast<std::size_t>(sizes.nsize));
    const int binbig = open_binbig(ctx);

    // Stage 1: along b for blocks of h planes.
    const Plan plan_y(run.ny);
    CoefficientReader reader(crys, run.imap);
    ctx.units.rewind(binbig);
    int count = 0;
    for (int r = -run.hmax; r <= run.hmax; r += sizes.p1) {
        const int p1 = std::min(sizes.p1, run.hmax - r + 1);
        reader.rdhkl(ctx, run.fftda, work, run.ny, run.lmax + 1, p1, r);
        const long extent = 2L * run.ny * p1 * (run.lmax + 1);
        cmplft(plan_y, work.data(), work.data() + 1, Lines{extent, 2, extent, extent, 2L * run.ny});
        writey(ctx, work, run.ny, run.lmax + 1, p1, sizes.p2, binbig);
        progress(ctx, run.messages, ++count, run.every, "(' Intermediate transform,  pass', I2)");
    }
    start_map(run);

    // Stage 2: along a and c for blocks of sections.
    const Plan plan_x(run.nx);
    const Plan plan_z(run.nz2);
    const int recs = (run.ny - 1) / sizes.p2;
    ctx.units.rewind(binbig);
    count = 0;
    int skip = 0;
    for (int r = 0; r < run.ny; r += sizes.p2) {
        const int p2 = std::min(sizes.p2, run.ny - r);
        readhl(ctx, work, run.nx, run.nz2, p2, run.hmax, run.lmax, sizes.p1, skip, recs, binbig);
        if (r + p2 < run.ny) {
            ctx.units.rewind(binbig);
        }
        ++skip;
        transform_sections(run, plan_x, plan_z, work.data(), p2);
        output(ctx, run.fftda, work, run.nz, run.nx, p2, r, run.grid, UNIT_MAP);
        progress(ctx, run.messages, ++count, run.every, "(' Final transform, pass', I2)");
    }
}

// The stage-2 block held in memory is split: layer l of a section is a row of the NX
// real parts followed by a row of the NX imaginary parts. The transform along c then
// leaves map line z = 2m in the real row and z = 2m + 1 in the imaginary row of layer
// m: the section line by line along x, as the map file wants it.
inline std::size_t split_at(int l, int x, int yb, int nx, int nz) {
    return static_cast<std::size_t>(yb) * nz * nx + 2 * static_cast<std::size_t>(l) * nx + x;
}

// The stage-1 results held in memory lie section by section: for each y a row of the
// R = (2H + 1)(L + 1) real parts of all (l, h), l fastest, then a row of their
// imaginary parts. The transform along b then runs over adjacent sequences, and a
// block of sections is one stretch of memory.
StageLayout section_layout(const Run& run) {
    const long lp1 = run.lmax + 1;
    const long r = (2L * run.hmax + 1) * lp1;
    return {2 * r, 1, lp1, r};
}

// Copies the sections y0 .. y0 + p2 - 1 of the stage-1 results of all planes into the
// split block, completes the layer l = 0 by Hermitian symmetry and clears the
// coefficients that no plane fills (as readhl does for the stage-2 layout).
void gather_sections(const Run& run, std::span<const float> stage1, std::span<float> block, int y0, int p2) {
    const int nx = run.nx;
    const int nz = run.nz;
    const int lp1 = run.lmax + 1;
    const StageLayout d = section_layout(run);
    for (int yb = 0; yb < p2; ++yb) {
        const float* section = stage1.data() + static_cast<std::size_t>(y0 + yb) * static_cast<std::size_t>(d.k_stride);
        for (int hp = 0; hp <= 2 * run.hmax; ++hp) {
            const int h = hp - run.hmax;
            const int x = h >= 0 ? h : nx + h;
            const float* re = section + static_cast<std::size_t>(hp) * lp1;
            const float* im = re + d.imag;
            float* to = block.data() + split_at(0, x, yb, nx, nz);
            for (int l = 0; l < lp1; ++l) {
                to[2 * static_cast<std::size_t>(l) * nx] = re[l];
                to[(2 * static_cast<std::size_t>(l) + 1) * nx] = im[l];
            }
        }
    }
    for (int yb = 0; yb < p2; ++yb) {
        float* re = block.data() + split_at(0, 0, yb, nx, nz);
        float* im = re + nx;
        for (int hh = 1; hh <= run.hmax; ++hh) {
            re[nx - hh] = re[hh];
            im[nx - hh] = -im[hh];
        }
        for (int l = 0; l < lp1; ++l) {
            float* row = block.data() + split_at(l, 0, yb, nx, nz);
            std::fill(row + run.hmax + 1, row + nx - run.hmax, 0.0F);
            std::fill(row + nx + run.hmax + 1, row + 2 * nx - run.hmax, 0.0F);
        }
        std::fill(block.data() + split_at(lp1, 0, yb, nx, nz), block.data() + split_at(0, 0, yb + 1, nx, nz), 0.0F);
    }
}

// Transforms a split block of p2 sections along a and, Hermitian to real, along c.
void transform_split(const Run& run, const Plan& plan_x, const Plan& plan_z, float* block, int p2) {
    const long nx = run.nx;
    const long section = static_cast<long>(run.nz) * nx;
    const long extent = section * p2;
    cmplft(plan_x, block, block + nx, Lines{extent, 1, section, 2 * nx * (run.lmax + 1), 2 * nx});
    hermft(plan_z, block, block + nx, Lines{extent, 2 * nx, section, nx, 1});
}

// Reals of a stage-2 block that stays in the processor cache.
constexpr long CACHE_BLOCK_REALS = 1L << 16;

// The sections that are written to the map file: a half map skips NYHALF-1 .. NY-2
// (the printed part of a half map lies within the stored sections).
std::vector<std::pair<int, int>> stored_ranges(const MapGrid& grid) {
    if (grid.nyhalf == grid.ny) {
        return {{0, grid.ny}};
    }
    return {{0, grid.nyhalf - 1}, {grid.ny - 1, grid.ny}};
}

// Stage 1 for all planes at once, kept in memory; stage 2 in cache-sized blocks of
// sections gathered from it.
void synthesis_in_memory(Run& run, const korx::Crystal& crys, const StageSizes& sizes) {
    korx::Context& ctx = run.ctx;
    const auto stage1_reals = static_cast<std::size_t>(sizes.nsize);
    const auto stage1_store = std::make_unique_for_overwrite<float[]>(stage1_reals);
    const std::span<float> stage1(stage1_store.get(), stage1_reals);
    const Plan plan_y(run.ny);
    CoefficientReader reader(crys, run.imap);
    const StageLayout layout = section_layout(run);
    reader.rdhkl(ctx, run.fftda, stage1, run.ny, run.lmax + 1, sizes.p1, -run.hmax, layout);
    cmplft(plan_y, stage1.data(), stage1.data() + layout.imag,
           Lines{1, layout.k_stride, layout.imag, layout.imag, 1});
    progress(ctx, run.messages, 1, run.every, "(' Intermediate transform,  pass', I2)");
    start_map(run);

    const Plan plan_x(run.nx);
    const Plan plan_z(run.nz2);
    const long section = static_cast<long>(run.nx) * run.nz;
    const int per_block = sizes.p2;
    std::vector<float> block(static_cast<std::size_t>(section * per_block));
    for (const auto& [first, end] : stored_ranges(run.grid)) {
        for (int r = first; r < end; r += per_block) {
            const int p2 = std::min(per_block, end - r);
            gather_sections(run, stage1, block, r, p2);
            transform_split(run, plan_x, plan_z, block.data(), p2);
            write_sections(ctx, run.fftda, block, Order::AlongX, run.nz, run.nx, p2, r, run.grid, UNIT_MAP);
        }
    }
    progress(ctx, run.messages, 1, run.every, "(' Final transform, pass', I2)");
}

}  // namespace

StageSizes whole_grid_sizes(int nx, int ny, int nz, int h, int l) {
    const long planes = 2L * h + 1;
    const long stage1 = 2L * (l + 1) * ny * planes;
    const long sections = std::clamp(CACHE_BLOCK_REALS / (static_cast<long>(nx) * nz), 1L, static_cast<long>(ny));
    if (stage1 + static_cast<long>(nx) * nz * sections > MEMORY_LIMIT) {
        return {};
    }
    return {stage1, static_cast<int>(planes), static_cast<int>(sections)};
}

void pp1(korx::Context& ctx, const korx::Crystal& crys, Fftda& fftda, long work_reals) {
    Run run{ctx, fftda, fftda.n(1), fftda.n(2), fftda.n(3), fftda.n(3) / 2, fftda.maxhkl(1), fftda.maxhkl(3),
            ctx.systa(IMAP), {}};
    if (run.nz % 2 != 0) {
        korx::kerror(ctx, "The grid along c must be even for the synthesis", 0, "PP1");
    }
    run.grid = MapGrid{run.nx, run.nz, nyhalf_of(run.ny, ctx.systa(IHALF)), run.ny};
    const StageSizes whole = work_reals == AUTOMATIC_WORK
                                 ? whole_grid_sizes(run.nx, run.ny, run.nz, run.hmax, run.lmax)
                                 : StageSizes{};
    if (whole.nsize > 0) {
        announce(run, whole);
        synthesis_in_memory(run, crys, whole);
    } else {
        const StageSizes sizes = stage_sizes(run.nx, run.ny, run.nz, run.lmax, work_reals);
        announce(run, sizes);
        synthesis_in_passes(run, crys, sizes);
    }
    korx::filclo(ctx, UNIT_BINBIG, korx::CloseKey::Delete);
}

}  // namespace fft
