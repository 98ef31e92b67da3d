// The three-dimensional Fourier synthesis rho(x, y, z) = sum F(hkl) exp(-2 pi i (hx + ky + lz))
// in two stages, written as 16-bit map lines into the map file.
//
// Stage 1 transforms along b, stage 2 along a and, as a Hermitian-to-real transform,
// along c, then scales and writes the map lines. Where memory allows, the whole grid is
// held at once: stage 1 for all h planes in one pass, its results kept section by
// section, stage 2 in cache-sized blocks of sections. Otherwise the synthesis runs in a
// bounded work area through the scratch file BINBIG: stage 1 for blocks of P1 h planes
// (layout: complex element k + NY l + NY (L+1) hp) writes, per block of P2 sections, one
// BINBIG record of A(h, y, l) with l outermost, then y, then h; stage 2 gathers blocks
// of P2 sections (layout: complex element l + (NZ/2) x + (NZ/2) NX yb).
#pragma once

#include <span>
#include <vector>

#include "fft/fftda.hpp"
#include "fft/mapfile.hpp"

namespace korx {
class Context;
struct Crystal;
}  // namespace korx

namespace fft {

// Reals of the standard work area: at most WORK_LIMIT, fewer for small grids.
inline constexpr long WORK_LIMIT = 29999;
inline constexpr long WORK_GRID_FACTOR = 8000;  // NSIZE = sqrt(8000 NX NY NZ) below the limit
// Work area of the synthesis, as pp1 takes it: AUTOMATIC_WORK holds the whole grid in
// memory (one stage-1 pass, no scratch file) when that needs at most MEMORY_LIMIT reals
// and takes the standard area otherwise; STANDARD_WORK always takes the standard area;
// a positive value is a work area of that many reals. The standard and the given areas
// run in passes through the scratch file BINBIG.
inline constexpr long AUTOMATIC_WORK = 0;
inline constexpr long STANDARD_WORK = -1;
inline constexpr long MEMORY_LIMIT = 1L << 26;  // 256 MB of 4-byte reals
// Map scale: FFTSC = 3000 / S (500 / S for the translation map).
inline constexpr double MAP_SCALE_SUM = 3000.0;
inline constexpr double MAP_SCALE_SUM_TRANSLATION = 500.0;

// Sizes of the work area and of the blocks of the two stages.
struct StageSizes {
    long nsize = 0;  // reals of the work area
    int p1 = 0;      // h planes per stage-1 pass
    int p2 = 0;      // sections per block
};

// The standard sizes for the grid and index limit L; work_reals > 0 replaces the
// standard work area. The work area grows to hold one h plane and one section when it
// would not (a very long b axis), so that the synthesis always advances.
StageSizes stage_sizes(int nx, int ny, int nz, int l, long work_reals = 0);

// The sizes of a work area that holds the whole grid: all 2H + 1 planes in one pass
// (nsize the reals of their stage-1 results), then blocks of sections that stay in the
// processor cache. Zero sizes when that needs more than MEMORY_LIMIT reals.
StageSizes whole_grid_sizes(int nx, int ny, int nz, int h, int l);

// The synthesis: reads FFTDA, IMAP, IHALF, NRECY and PRIMAP from the system block;
// BINFFT and the map file are open. With the whole grid in memory no scratch file is
// written; in passes BINBIG is opened here as a private scratch file on its slot when
// not yet open. Leaves the map scale FFTSC in FFTDA word 1, the map file written (not
// closed), BINBIG deleted (when it was open) and BINFFT deleted.
void pp1(korx::Context& ctx, const korx::Crystal& crys, Fftda& fftda, long work_reals = AUTOMATIC_WORK);

// Writes the BINBIG records of one stage-1 pass of p1 planes.
void writey(korx::Context& ctx, std::span<const float> work, int ny, int lp1, int p1, int p2, int iunit);

// Gathers block `skip` of p2 sections from BINBIG (rewound) into the stage-2 layout,
// completes the layer l = 0 by Hermitian symmetry and clears the unused coefficients.
void readhl(korx::Context& ctx, std::span<float> work, int nx, int nz2, int p2, int h, int l, int p1, int skip,
            int recs, int iunit);

// Scales a block of sections (first section r), writes its stored map lines and prints
// it on LIS2 while PRIMAP is set.
void output(korx::Context& ctx, Fftda& fftda, std::span<float> work, int nz, int nx, int p2, int r,
            const MapGrid& grid, int iunit);

// 16-bit map value of a scaled density: nearest integer, limited to -32768..32767.
std::int16_t map_value(double scaled);

}  // namespace fft
