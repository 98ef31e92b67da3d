// d3four: the translation function of a space group without a polar axis, a full
// three-dimensional map on the transformed cell: the crystal data turned into a
// primitive setting of that cell, the grid, the synthesis into FMAPT and its peaks.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fft/mapfile.hpp"
#include "fft/sections.hpp"
#include "fft/synthesis.hpp"
#include "four/vero.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "vortel/search_space.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

namespace cw = korx::crysa;

constexpr int GRID_POINTS_LIMIT = 10000;   // (NX + 2)(NZ + 2) of the peak search
constexpr int PEAKS_WANTED = 50;
constexpr int PEAK_CAPACITY = 100;
constexpr int LIST_ROOM = 993;
// Three sections of (NX + 2)(NZ + 2) values: a grid under GRID_POINTS_LIMIT stays within this,
// since 3 * 9999 = 29997.
constexpr int RING_VALUES = 30000;
constexpr double DUPLICATE_SQ = 0.5;        // square Angstrom
constexpr double DUPLICATE_BOX = 0.5;       // Angstrom along each reciprocal axis
// pksrt lowers its floor by this step while it has fewer than PEAKS_WANTED peaks, which gives at
// most three passes, at 0, -100 and -200.
constexpr int LEVEL_STEP = 100;
constexpr int LOWEST_LEVEL = -200;
constexpr int LAUE_4MMM = 5;

// True when n has no prime factor other than 2, 3 and 5: 30 divides down to 1, while 28 stops at
// 7. n must not be 0, which would divide without end; raise tests n < 2 first and so never passes
// it.
bool smooth(int n) {
    for (int p : {2, 3, 5}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

// The smallest multiple of m that is at least n and at least 2 and has no prime factor above 5.
// With m = 1, 42 becomes 45; with m = 2 it becomes 48, because 44 and 46 contain 11 and 23. m
// itself must be free of larger primes, or the loop would not end.
int raise(int n, int m) {
    n = (n + m - 1) / m * m;
    while (n < 2 || !smooth(n)) n += m;
    return n;
}

// The primitive setting of the transformed cell (4/mmm keeps its C centring).
void search_setting(Vortel& v) {
    korx::Crysa& a = v.crys.a;
    // The Laue code is read before it is overwritten with 1 below; the test for 4/mmm needs the
    // old value.
    const int ilaue = a(cw::ILAUE);
    korx::Cell cell{};
    for (int i = 0; i < 6; ++i) cell[i] = v.p.celln[i];
    for (int i = 0; i < 6; ++i) a.real(cw::CELL + i) = cell[i];
    // The symmetry becomes the identity alone, without a centre of inversion. This destroys the
    // contents of v.crys, so d3four reads the crystal data again after the peak search.
    a(cw::NSYMM) = 1;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) a(cw::symrot(i, j, 1)) = i == j ? 1 : 0;
        a.real(cw::symtra(i, 1)) = 0.0;
    }
    a(cw::ICENT) = 1;
    a(cw::ILAUE) = 1;
    a(cw::ISYST) = 1;
    a(cw::ILATT) = 1;
    a(cw::NLATT) = 1;
    a(cw::IMULT) = 1;
    for (int i = 1; i <= 3; ++i) a.real(cw::cenvec(i, 1)) = 0.0;
    if (ilaue == LAUE_4MMM) {
        a(cw::NLATT) = 2;
        // IMULT counts the identity once per lattice point, so coincide also tries the image moved
        // by (1/2, 1/2, 0).
        a(cw::IMULT) = 2;
        a.real(cw::cenvec(1, 2)) = 0.5;
        a.real(cw::cenvec(2, 2)) = 0.5;
        a.real(cw::cenvec(3, 2)) = 0.0;
    }
    // Volume, reciprocal cell and matrices all derive from the cell and must be renewed with it:
    // coincide takes its box from rcell and its distances from this crystal.
    const korx::ReciprocalCell r = korx::rcellr(cell);
    a.real(cw::VOLUM) = r.volume;
    for (int i = 0; i < 6; ++i) a.real(cw::RCELL + i) = r.rcell[i];
    a.set_matrix(cw::RRMAT, korx::cellrr(cell));
    const korx::Mat3 f2c = korx::matf2c(cell);
    a.set_matrix(cw::FRAC2C, f2c);
    korx::Mat3 c2f{}, g{};
    double det = 0.0;
    korx::matinv(f2c, c2f, det);
    a.set_matrix(cw::CART2F, c2f);
    korx::matinv(korx::cellrr(cell), g, det);
    a.set_matrix(cw::SSMAT, g);
}

void list_grid(korx::Context& ctx, const std::array<int, 3>& maxhkl, const std::array<int, 3>& n) {
    korx::write_fmt(ctx, korx::lis2_slot(ctx),
                    "(/,' Maximum indices allowed   h:',I4,'    k:',I4,'    l:',I4,/,' Number of grid points    Nx:',I4,'  "
                    " Ny:',I4,'   Nz:',I4)",
                    {long{maxhkl[0]}, long{maxhkl[1]}, long{maxhkl[2]}, long{n[0]}, long{n[1]}, long{n[2]}});
}

// Tests 18 neighbours and leaves out the eight corners of the cube. The last nine offsets are the
// first nine with the sign reversed, so of two equal adjacent points just one can pass. With 500
// at both z = 4 and z = 5, z = 4 sees its equal among the last nine and passes, while z = 5 sees
// it among the first nine and fails.
bool neighbours_say_peak(const MapValues& m, int x, int y, int z, int c0) {
    // (dy, dx, dz): the first nine must be lower, the last nine not higher.
    static constexpr std::array<std::array<int, 3>, 18> ORDER{{{-1, -1, 0}, {-1, 0, -1}, {-1, 0, 0}, {-1, 0, 1},
                                                               {-1, 1, 0},  {0, -1, -1}, {0, -1, 0}, {0, -1, 1},
                                                               {0, 0, -1},  {0, 0, 1},   {0, 1, -1}, {0, 1, 0},
                                                               {0, 1, 1},   {1, -1, 0},  {1, 0, -1}, {1, 0, 0},
                                                               {1, 0, 1},   {1, 1, 0}}};
    for (std::size_t n = 0; n < ORDER.size(); ++n) {
        const int val = m.at(x + ORDER[n][1], y + ORDER[n][0], z + ORDER[n][2]);
        if (n < 9 ? val >= c0 : val > c0) return false;
    }
    return true;
}

// Least-squares fit of the parabola a0 + g.d - f d**2 / 2 to the centre, its six face neighbours
// (sum b1) and its twelve edge neighbours (sum b2), with d in grid steps. Centre 100, faces 80 and
// edges 60 give f = (3000 + 5280 - 5760) / 63 = 40 and a0 = (900 + 1920 - 720) / 21 = 100, which
// is 100 - 20 d**2.
fft::PeakRecord fit_peak(const MapValues& m, int x, int y, int z) {
    const double c0 = m.at(x, y, z);
    double b1 = 0.0, b2 = 0.0;
    std::array<double, 3> plus{}, minus{};  // sums at +1 and -1 along x, y, z
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dz = -1; dz <= 1; ++dz) {
                const int nonzero = (dx != 0) + (dy != 0) + (dz != 0);
                if (nonzero == 0 || nonzero == 3) continue;
                const double val = m.at(x + dx, y + dy, z + dz);
                (nonzero == 1 ? b1 : b2) += val;
                const std::array<int, 3> d{dx, dy, dz};
                for (int c = 0; c < 3; ++c) {
                    if (d[c] == 1) plus[c] += val;
                    if (d[c] == -1) minus[c] += val;
                }
            }
        }
    }
    const double f = (30.0 * c0 + 11.0 * b1 - 8.0 * b2) / 63.0;
    std::array<double, 3> g{}, d{};
    bool far = false;
    for (int c = 0; c < 3; ++c) {
        // Ten of the fitted points lie one step off along a given axis, five on either side, so
        // the slope is the difference of the two sums over 10.
        g[c] = (plus[c] - minus[c]) / 10.0;
        // The parabola has its top where g - f d = 0. A curvature of zero has no top, and the peak
        // then stays on the grid point.
        d[c] = f != 0.0 ? g[c] / f : 0.0;
        far = far || std::abs(d[c]) > 1.0;
    }
    // A top more than one step away along an axis lies outside the fitted points, so the whole
    // displacement is dropped and not just that component.
    if (far) d = {0.0, 0.0, 0.0};
    const double a0 = (9.0 * c0 + 4.0 * b1 - b2) / 21.0;
    double h = a0 + (d[0] * g[0] + d[1] * g[1] + d[2] * g[2]) / 2.0;
    // The fitted height is held between the grid value and 1.05 times it. For a negative c0 the
    // two bounds change places and the result is c0 itself.
    h = std::max(std::min(h, 1.05 * c0), c0);
    // Index 0 along x or z is reported as the far end of the period, so a peak there gets a
    // fraction near 1. The fractions may lie slightly outside 0 to 1; transform_peaks reduces them
    // later.
    const int i = x == 0 ? m.nx : x;
    const int k = z == 0 ? m.nz : z;
    return {(i + d[0]) / m.nx, (y + d[1]) / m.ny, (k + d[2]) / m.nz, h};
}

// True when an image of p under the search setting falls on q. Both the box and the distance must
// hold: in an orthogonal cell a peak 0.6 A away along one axis fails the box, although 0.36 is
// below DUPLICATE_SQ.
bool coincide(const korx::Crystal& search, const fft::PeakRecord& p, const fft::PeakRecord& q) {
    for (int k = 1; k <= search.a.imult(); ++k) {
        const korx::Vec3 image = fft::oper1(search, k, {p[0], p[1], p[2]});
        korx::Vec3 d{};
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            d[c] = image[c] - q[c];
            // Subtracting the nearest integer takes the closest lattice image, so 0.98 becomes
            // -0.02 and peaks on two sides of a cell edge can still meet.
            d[c] -= std::round(d[c]);
            inside = inside && std::abs(d[c]) <= DUPLICATE_BOX * search.a.rcell(c + 1);
        }
        if (inside && fft::quad2(search, d, d) <= DUPLICATE_SQ) return true;
    }
    return false;
}

// Merges the new peak with coinciding listed ones; true when it was merged (or dropped).
bool merge(const korx::Crystal& search, std::vector<fft::PeakRecord>& list, const fft::PeakRecord& peak) {
    int placed = -1;
    for (std::size_t p = 0; p < list.size(); ++p) {
        if (!coincide(search, peak, list[p])) continue;
        // The new peak bridges two listed ones. The place it took first gets height zero, so that
        // the peak does not count twice. With listed heights 300 and 420 and a new 350, the 350
        // replaces the 300, then loses to the 420 and is zeroed.
        if (placed >= 0) list[static_cast<std::size_t>(placed)][3] = 0.0;
        if (peak[3] <= list[p][3]) return true;
        list[p] = peak;
        placed = static_cast<int>(p);
    }
    return placed >= 0;
}

}  // namespace

int MapValues::at(int x, int y, int z) const {
    // The remainder of a negative number is negative in C++, hence the second step: -1 with nx =
    // 40 gives -1, then 39. The sizes must be at least 1, which read_map checks.
    x = ((x % nx) + nx) % nx;
    y = ((y % ny) + ny) % ny;
    z = ((z % nz) + nz) % nz;
    return values[(static_cast<std::size_t>(y) * nz + z) * nx + x];
}

MapValues read_map(korx::Context& ctx, int unit) {
    ctx.units.rewind(unit);
    fft::read_map_title(ctx, unit, "SEART");
    const fft::MapGrid grid = fft::read_map_grid(ctx, unit, "PKSRT");
    // The factor 3L makes the product long, so a damaged grid record with large sizes is less
    // likely to overflow before the comparison.
    if (3L * (grid.nx + 2) * (grid.nz + 2) > RING_VALUES) korx::kerner(ctx, 940, "PKSRT");
    // The search wraps around along all three axes, so the file must hold the full y range; nyhalf
    // different from ny means that it does not.
    if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1 || grid.nyhalf != grid.ny) {
        korx::kerror(ctx, "Map file FMAPT: bad grid record", -2, "PKSRT");
    }
    MapValues m{grid.nx, grid.ny, grid.nz,
                std::vector<std::int16_t>(static_cast<std::size_t>(grid.nx) * grid.ny * grid.nz)};
    for (long n = 0; n < static_cast<long>(grid.ny) * grid.nz; ++n) {
        const fft::MapLine line = fft::read_map_line(ctx, unit, "PKSRT");
        if (line.section < 0 || line.section >= grid.ny || line.line < 1 || line.line > grid.nz ||
            static_cast<int>(line.values.size()) != grid.nx) {
            korx::kerror(ctx, "Map file FMAPT: map line outside the grid", -2, "PKSRT");
        }
        std::copy(line.values.begin(), line.values.end(),
                  m.values.begin() + (static_cast<long>(line.section) * grid.nz + line.line - 1) * grid.nx);
    }
    return m;
}

std::vector<fft::PeakRecord> pksrt(const korx::Crystal& search, const MapValues& m) {
    std::vector<fft::PeakRecord> list;
    for (int level = 0; level >= LOWEST_LEVEL; level -= LEVEL_STEP) {
        // A lower level starts again from an empty list, because the whole map is scanned anew and
        // would meet the earlier peaks a second time.
        list.clear();
        int floor = level;
        for (int y = 0; y < m.ny; ++y) {
            for (int z = 0; z < m.nz; ++z) {
                for (int x = 0; x < m.nx; ++x) {
                    const int c0 = m.at(x, y, z);
                    if (c0 < floor || !neighbours_say_peak(m, x, y, z, c0)) continue;
                    const fft::PeakRecord peak = fit_peak(m, x, y, z);
                    // merge has to run before the room test, since it may replace a listed peak by
                    // a higher one without lengthening the list.
                    if (merge(search, list, peak) || static_cast<int>(list.size()) >= LIST_ROOM) continue;
                    list.push_back(peak);
                    if (static_cast<int>(list.size()) < PEAK_CAPACITY) continue;
                    fft::sort(list, static_cast<int>(list.size()), fft::PEAK_HEIGHT);
                    list.resize(PEAKS_WANTED);
                    // After a cut to the best 50, grid points below the rounded height of the last
                    // one are skipped: 123.6 gives a floor of 124. This spares the neighbour test
                    // for most of the low points that follow.
                    floor = static_cast<int>(list.back()[3] + 0.5);
                }
            }
        }
        fft::sort(list, static_cast<int>(list.size()), fft::PEAK_HEIGHT);
        if (static_cast<int>(list.size()) >= PEAKS_WANTED) break;
    }
    if (static_cast<int>(list.size()) > PEAKS_WANTED) list.resize(PEAKS_WANTED);
    return list;
}

// Chooses the grid and lowers maxhkl where that grid cannot carry it; the caller must use the
// changed maxhkl.
std::array<int, 3> translation_grid(korx::Context& ctx, const korx::Crystal& search, std::array<int, 3>& maxhkl) {
    constexpr std::array<int, 3> MODULUS{1, 1, 2};
    for (int& h : maxhkl) h = std::max(h, 1);
    std::array<int, 3> n{};
    double spacing = 999.0;
    for (int i = 0; i < 3; ++i) {
        // An axis needs at least 2h + 2 points for maximum index h. The spacing comes from this
        // count before rounding up: 30 A with h = 20 gives 0.9 * 30 / 42 = 0.643 A.
        n[i] = 2 * maxhkl[i] + 2;
        spacing = std::min(spacing, 0.9 * search.a.cell(i + 1) / n[i]);
    }
    for (int i = 0; i < 3; ++i) n[i] = raise(n[i], MODULUS[i]);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' The GRID spacing is approximately',F6.3,' Angstrom')", {spacing});
    if (n[0] > four::GRID_LIMIT_X || (n[0] + 2) * (n[2] + 2) >= GRID_POINTS_LIMIT) {
        if (n[0] <= four::GRID_LIMIT_X) {
            // The number of points in an x, z section falls with the square of the spacing, hence
            // the root, with 2 per cent to spare. For 120 by 120 the factor is 1.02 * 122 / 100 =
            // 1.2444.
            spacing *= 1.02 * std::sqrt((n[0] + 2.0) * (n[2] + 2.0) / GRID_POINTS_LIMIT);
            for (int slot : {korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
                korx::write_fmt(ctx, slot, "(' TOO MANY GRID POINTS FOR PEAK SEARCH. RESET.',/)");
            }
        } else {
            korx::write_fmt(ctx, korx::lis2_slot(ctx), "(/,' NX GREATER THAN 250 (SEE SUBR. -OUTPUT-). RESET.',/)");
            // Scales the spacing so that about 245 points remain along x, a little under the
            // limit.
            spacing = n[0] * spacing / 245.0;
        }
        n = four::choose_grid(ctx, search, static_cast<float>(spacing), MODULUS, GRID_POINTS_LIMIT);
    }
    list_grid(ctx, maxhkl, n);
    for (;;) {
        int i = 0;
        while (i < 3 && n[i] >= 2 * maxhkl[i] + 2) ++i;
        if (i == 3) break;
        // The new index satisfies the test, because 2 * (n / 2 - 1) + 2 is not above n: 45 points
        // give index 21, which needs 44. Each turn settles one axis, so the loop ends after at
        // most three.
        maxhkl[i] = n[i] / 2 - 1;
        korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' Reset MAXHKL:')");
        list_grid(ctx, maxhkl, n);
    }
    return n;
}

void seart(korx::Context& ctx, Vortel& v) {
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(/,' FFT PEAK SEARCH FOR VORTEL === VERSION JUN 1987')");
    const MapValues m = read_map(ctx, UNIT_FMAPT);
    const std::vector<fft::PeakRecord> peaks = pksrt(v.crys, m);
    korx::filclo(ctx, UNIT_FMAPT, korx::CloseKey::Delete);
    const bool print = ctx.systa(korx::PRINT) != 0;
    if (print) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "('0Untransformed peaks from 3D Fourier map',/,'   PEAK',7X,'HEIGHT',13X,'X',9X,'Y',9X,'Z')");
    }
    ShiftList& s = v.piek;
    s = ShiftList{};
    // Peaks under half the highest are left out. The list is in descending order, so the loop
    // below can stop at the first one that is too low.
    const double limit = peaks.empty() ? 0.0 : peaks[0][3] / 2.0;
    int n = 0;
    for (const fft::PeakRecord& p : peaks) {
        if (n >= MAXSHIFT || p[3] < limit) break;
        s.shift[n] = {p[0], p[1], p[2]};
        s.pk[n] = p[3];
        ++n;
        if (print) {
            korx::write_fmt(ctx, korx::lis2_slot(ctx), "(' ',3X,I2,7X,F6.0,10X,F7.4,3X,F7.4,3X,F7.4)",
                            {long{n}, p[3], p[0], p[1], p[2]});
        }
    }
    s.npk = n;
    // The end mark follows the last height, so with MAXSHIFT peaks pk needs one place more than
    // that.
    s.pk[n] = PK_END;
}

// Order matters here: search_setting must precede the grid, which depends on the new cell, and the
// synthesis must finish before seart reads and deletes its map.
void d3four(korx::Context& ctx, Vortel& v) {
    for (int i = 0; i < 3; ++i) v.fftda(fft::fftda::MAXHKL + i) = v.p.maxhkl[i];
    search_setting(v);
    ctx.systa(fft::IMAP) = fft::MAP_TRANSLATION;
    ctx.systa(fft::IHALF) = 0;
    for (int i = 0; i < 3; ++i) {
        v.fftda.real(fft::fftda::MINXYZ + i) = 0.0;
        v.fftda.real(fft::fftda::MAXXYZ + i) = 1.0;
    }
    korx::BinaryFile header;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, UNIT_BINFFT, "BINFFT", item, header);
    korx::filinq(ctx, fft::UNIT_BINBIG, "BINBIG", korx::Form::Unformatted, korx::Access::Scratch);
    korx::filinq(ctx, UNIT_FMAPT, "FMAPT", korx::Form::Unformatted, korx::Access::Output);
    std::array<int, 3> maxhkl = v.p.maxhkl;
    const std::array<int, 3> n = translation_grid(ctx, v.crys, maxhkl);
    // translation_grid may have reduced the indices, so the values stored at the start are
    // replaced before the synthesis uses them.
    for (int i = 0; i < 3; ++i) {
        v.fftda(fft::fftda::MAXHKL + i) = maxhkl[i];
        v.fftda(fft::fftda::NGRID + i) = n[i];
    }
    if (ctx.systa(korx::PRINT) != 0 && ctx.systa(korx::KPRMAP) != 0) {
        korx::write_fmt(ctx, korx::lis2_slot(ctx),
                        "(' FOURIER MAP TO BE PRINTED FROM:',/,' X =  0.0  TO',F7.3,',  Y =  0.0  TO',F7.3,',  Z =  "
                        "0.0  TO',F7.3)",
                        {1.0, 1.0, 1.0});
    }
    fft::pp1(ctx, v.crys, v.fftda);
    seart(ctx, v);
    korx::filclo(ctx, fft::UNIT_BINBIG, korx::CloseKey::Delete);
    // Brings back the crystal data that search_setting overwrote. It has to wait for seart, whose
    // merging of peaks works in the search setting.
    korx::rdcrys(ctx, UNIT_CRYSDA, v.crys);
    korx::filclo(ctx, UNIT_CRYSDA, korx::CloseKey::Keep);
}

}  // namespace vortel
