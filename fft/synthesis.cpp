#include "fft/synthesis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fft/coefficients.hpp"
#include "fft/transform.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace fft {

namespace {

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

void print_section(korx::Context& ctx, const Fftda& fftda, std::span<const float> section, int y, int nx, int nz,
                   int ny) {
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
                items.emplace_back(std::max(-99L, std::lround(0.1 * section[static_cast<std::size_t>(nz) * x + z])));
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
    const double v = std::clamp(scaled, -32768.0, 32767.0);
    return static_cast<std::int16_t>(v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v));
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

void output(korx::Context& ctx, Fftda& fftda, std::span<float> work, int nz, int nx, int p2, int r,
            const MapGrid& grid, int iunit) {
    const double scale = fftda.real(fftda::SCALE);
    const std::size_t section_size = static_cast<std::size_t>(nz) * nx;
    for (int yb = 0; yb < p2; ++yb) {
        const int y = r + yb;
        std::span<float> section = work.subspan(section_size * yb, section_size);
        for (float& v : section) {
            v = static_cast<float>(v * scale);
        }
        if (section_stored(y, grid)) {
            // the section is stored line by line along z: values[z nx + x]
            std::vector<std::int16_t> values(section_size);
            for (int x = 0; x < nx; ++x) {
                const float* column = section.data() + static_cast<std::size_t>(nz) * x;
                for (int z = 0; z < nz; ++z) {
                    values[static_cast<std::size_t>(z) * nx + x] = map_value(column[z]);
                }
            }
            MapLine line{y, 0, std::vector<std::int16_t>(static_cast<std::size_t>(nx))};
            for (int z = 0; z < nz; ++z) {
                line.line = z + 1;
                std::copy_n(values.begin() + static_cast<long>(z) * nx, nx, line.values.begin());
                write_map_line(ctx, iunit, line);
            }
        }
        if (ctx.systa(korx::KPRMAP) != 0) {
            const int ylim = std::min(static_cast<int>(fftda.maxxyz(2) * grid.ny) + 1, grid.ny);
            print_section(ctx, fftda, section, y, nx, nz, grid.ny);
            if (y + 1 >= ylim) {
                ctx.systa(korx::KPRMAP) = 0;
            }
        }
    }
}

void pp1(korx::Context& ctx, const korx::Crystal& crys, Fftda& fftda, long work_reals) {
    const int nx = fftda.n(1);
    const int ny = fftda.n(2);
    const int nz = fftda.n(3);
    const int hmax = fftda.maxhkl(1);
    const int lmax = fftda.maxhkl(3);
    const int imap = ctx.systa(IMAP);
    const int ihalf = ctx.systa(IHALF);
    const int nrecy = ctx.systa(NRECY);
    if (nz % 2 != 0) {
        korx::kerror(ctx, "The grid along c must be even for the synthesis", 0, "PP1");
    }
    const int nz2 = nz / 2;
    const StageSizes sizes = stage_sizes(nx, ny, nz, lmax, work_reals);
    std::vector<float> work(static_cast<std::size_t>(sizes.nsize));
    const int binbig = open_binbig(ctx);

    int mpass = std::max(1, nx / std::max(sizes.p1, 1));
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Scratch file has max.',I6,' bytes per record')",
                    {8L * sizes.p1 * sizes.p2 * (lmax + 1) + 8});
    if (nrecy == 0 && mpass > 1) {
        korx::write_fmt(ctx, korx::terminal_slot(ctx),
                        "(' Approximate nr of intermediate ','Fourier-transform passes needed:',I3)", {long{mpass}});
    }
    const bool messages = mpass > 1 && nrecy <= 11;
    mpass = mpass / std::max(1, mpass / 4);

    // Stage 1: along b for blocks of h planes.
    const Plan plan_y(ny);
    CoefficientReader reader(crys, imap);
    ctx.units.rewind(binbig);
    int count = 0;
    for (int r = -hmax; r <= hmax; r += sizes.p1) {
        const int p1 = std::min(sizes.p1, hmax - r + 1);
        reader.rdhkl(ctx, fftda, work, ny, lmax + 1, p1, r);
        const long extent = 2L * ny * p1 * (lmax + 1);
        cmplft(plan_y, work.data(), work.data() + 1, Lines{extent, 2, extent, extent, 2L * ny});
        writey(ctx, work, ny, lmax + 1, p1, sizes.p2, binbig);
        progress(ctx, messages, ++count, mpass, "(' Intermediate transform,  pass', I2)");
    }

    const double s = fftda.real(fftda::SCALE);
    if (!(s > 0.0)) {
        korx::kerror(ctx, "All coefficient amplitudes are zero: no map can be scaled", 0, "PP1");
    }
    const double fftsc = (imap == MAP_TRANSLATION ? MAP_SCALE_SUM_TRANSLATION : MAP_SCALE_SUM) / s;
    fftda.real(fftda::SCALE) = fftsc;
    MapTitle title;
    title.itle[TITLE_SCALE_WORD - 1] = static_cast<float>(fftsc);
    title.imap = imap;
    title.ihalf = ihalf;
    const MapGrid grid{nx, nz, nyhalf_of(ny, ihalf), ny};
    ctx.units.rewind(UNIT_MAP);
    write_map_title(ctx, UNIT_MAP, title);
    write_map_grid(ctx, UNIT_MAP, grid);
    if (ihalf != 0 && ctx.systa(korx::KPRMAP) != 0) {
        fftda.real(fftda::MAXXYZ + 1) = std::min(fftda.maxxyz(2), 0.5);
    }

    // Stage 2: along a and c for blocks of sections.
    const Plan plan_x(nx);
    const Plan plan_z(nz2);
    const int recs = (ny - 1) / sizes.p2;
    ctx.units.rewind(binbig);
    count = 0;
    int skip = 0;
    for (int r = 0; r < ny; r += sizes.p2) {
        const int p2 = std::min(sizes.p2, ny - r);
        readhl(ctx, work, nx, nz2, p2, hmax, lmax, sizes.p1, skip, recs, binbig);
        if (r + p2 < ny) {
            ctx.units.rewind(binbig);
        }
        ++skip;
        const long extent = static_cast<long>(nz) * nx * p2;
        cmplft(plan_x, work.data(), work.data() + 1, Lines{extent, nz, static_cast<long>(nz) * nx, 2L * (lmax + 1), 2});
        hermft(plan_z, work.data(), work.data() + 1, Lines{extent, 2, extent, extent, nz});
        output(ctx, fftda, work, nz, nx, p2, r, grid, UNIT_MAP);
        progress(ctx, messages, ++count, mpass, "(' Final transform, pass', I2)");
    }
    korx::filclo(ctx, binbig, korx::CloseKey::Delete);
}

}  // namespace fft
