// The Patterson map store: box layout, fold, read-outs and the FMAP loader.
#include "blorm/map_store.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fft/mapfile.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace blorm {

bool Box::inside(int ix, int iy, int iz) const {
    const int idx[3] = {ix, iy, iz};
    for (int a = 0; a < 3; ++a) {
        if (idx[a] < low(a) || idx[a] > high(a)) return false;
    }
    return true;
}

// x runs fastest, then y, then z. The indices must lie inside the box, since nothing here checks
// them.
int Box::address(int ix, int iy, int iz) const {
    return (*this)(dek::LAYER) * iz + (*this)(dek::COUNT) * iy + ix - (*this)(dek::OFFSET);
}

void set_box(Box& box, const korx::IVec3& grid, const korx::IVec3& low, const korx::IVec3& high, int first_element) {
    for (int a = 0; a < 3; ++a) {
        box(dek::GRID + a) = grid[a];
        box(dek::LOW + a) = low[a];
        box(dek::HIGH + a) = high[a];
        box(dek::COUNT + a) = high[a] - low[a] + 1;
        box.real(dek::RGRID + a) = grid[a];
        box.real(dek::RSTEP + a) = grid[a] > 0 ? 1.0 / grid[a] : 0.0;
    }
    box(dek::LAYER) = box(dek::COUNT) * box(dek::COUNT + 1);
    box(dek::POINTS) = box(dek::LAYER) * box(dek::COUNT + 2);
    // Makes the lowest corner land on first_element + 1. With low = (0, -2, 0), counts of 3 in x
    // and 5 in y and first_element 0 the offset is -7, so address(0, -2, 0) = -6 + 7 = 1.
    box(dek::OFFSET) = box(dek::LAYER) * low[2] + box(dek::COUNT) * low[1] + low[0] - 1 - first_element;
}

// Undoes the STORE_UNIT scaling but not the MAP_ZERO shift added by stored_value.
double MapStore::at(int ix, int iy, int iz) const { return cell(dekdat.address(ix, iy, iz)) / STORE_UNIT; }

// The code picks the folding operations in symm and the matching box in box_of, so the three must
// be changed together. Laue numbers without a case of their own get code 1, which folds by
// inversion alone.
int patterson_code(int ilaue, int iuniq) {
    switch (ilaue) {
    case 2:
        return iuniq == 3 ? 4 : (iuniq == 1 ? -2 : 2);
    case 3:
    case 5:
    case 13:
    case 14:
        return 3;
    case 4:
    case 11:
    case 12:
        return 4;
    default:
        return 1;
    }
}

// The clamp comes before the cast so that a large value saturates at STORE_MAX instead of wrapping
// in the 16-bit cell; a value still negative after the shift is stored as 0.
std::int16_t stored_value(double v, double scalor) {
    const double s = std::lround(STORE_UNIT * (v * scalor + MAP_ZERO));
    return static_cast<std::int16_t>(std::clamp(s, 0.0, double{STORE_MAX}));
}

void symm(int code, korx::Vec3& v) {
    auto invert = [&v] {
        for (double& c : v) c = -c;
    };
    switch (code) {
    case -2:
        // Inversion makes y non-negative, then whole-cell shifts bring x and z into 0..1: (0.2,
        // -0.1, 0.3) becomes (-0.2, 0.1, -0.3) and then (0.8, 0.1, 0.7).
        if (v[1] < 0.0) invert();
        if (v[0] < 0.0) v[0] += 1.0;
        if (v[2] < 0.0) v[2] += 1.0;
        return;
    case 2:
        // A mirror across y, then a twofold rotation about y when x is negative: (-0.1, -0.2, 0.3)
        // becomes (0.1, 0.2, -0.3). z may stay negative, so its box reaches to both sides of zero.
        v[1] = std::fabs(v[1]);
        if (v[0] < 0.0) {
            v[0] = -v[0];
            v[2] = -v[2];
        }
        return;
    case 3:
        for (double& c : v) c = std::fabs(c);
        return;
    case 4:
        v[2] = std::fabs(v[2]);
        if (v[0] < 0.0) {
            v[0] = -v[0];
            v[1] = -v[1];
        }
        return;
    default:
        if (v[0] < 0.0) invert();
        return;
    }
}

korx::Vec3 reduce_fold(int code, const korx::Vec3& v) {
    korx::Vec3 r{};
    for (int a = 0; a < 3; ++a) {
        // fmod keeps the sign of its argument, so both corrections are needed: 0.7 becomes -0.3
        // and -0.7 becomes 0.3, while exactly 0.5 goes to -0.5.
        double c = std::fmod(v[a], 1.0);
        if (c >= 0.5) c -= 1.0;
        if (c < -0.5) c += 1.0;
        r[a] = c;
    }
    symm(code, r);
    return r;
}

// near is the closer grid point on an axis, fm the distance to it in grid steps, at most 0.5, and
// far the grid point on the other side: t = 4.8 gives near 5, far 4 and fm 0.2.
GridCell grid_cell(const Box& box, const korx::Vec3& folded) {
    GridCell cell;
    for (int a = 0; a < 3; ++a) {
        double t = folded[a] * box.real(dek::RGRID + a);
        int i = 0;
        if (t >= 0.0) {
            i = static_cast<int>(t);
            // A point on or beyond the top index is moved to just below it, so that the upper cell
            // corner stays in the box: with high 10, t = 10 becomes 9.99 and i = 9. The test
            // against low keeps an axis with a single index from stepping below it.
            while (i >= box.high(a) && i > box.low(a)) {
                t = i - 0.01;
                i = static_cast<int>(std::floor(t));
            }
        } else {
            i = static_cast<int>(std::floor(t));
            // The lower end is taken as -high: with high 10, t = -10.005 gives i = -11 and is
            // moved up to -9.995, where i = -10.
            while (i < -box.high(a)) {
                t += 0.01;
                i = static_cast<int>(std::floor(t));
            }
        }
        const double f = t - i;
        if (f < 0.5) {
            cell.near[a] = i;
            cell.far[a] = i + 1;
            cell.fm[a] = f;
        } else {
            cell.near[a] = i + 1;
            cell.far[a] = i;
            cell.fm[a] = 1.0 - f;
        }
    }
    return cell;
}

namespace {

// A grid point given by indices that may lie outside the box: read directly when
// inside, else through its fraction, reduced and folded, rounded to the grid.
// Returns false when even the folded point misses the box.
bool read_any(const MapStore& store, korx::IVec3 idx, double& value) {
    const Box& box = store.dekdat;
    if (!box.inside(idx[0], idx[1], idx[2])) {
        korx::Vec3 f{};
        for (int a = 0; a < 3; ++a) f[a] = idx[a] / box.real(dek::RGRID + a);
        f = reduce_fold(store.code, f);
        for (int a = 0; a < 3; ++a) {
            // Folding maps grid points onto grid points, so rounding merely removes the error of
            // the floating-point steps.
            idx[a] = static_cast<int>(std::lround(f[a] * box.real(dek::RGRID + a)));
            if (idx[a] > box.high(a)) idx[a] -= box.grid(a);  // x = 1 under the code -2 box
        }
        if (!box.inside(idx[0], idx[1], idx[2])) return false;
    }
    value = store.at(idx[0], idx[1], idx[2]);
    return true;
}

// The opposite point of an axis outside the box is used only when it folds onto a grid
// point (each coordinate within 0.1 grid step).
bool read_opposite(const MapStore& store, const korx::IVec3& idx, double& value) {
    const Box& box = store.dekdat;
    if (box.inside(idx[0], idx[1], idx[2])) {
        value = store.at(idx[0], idx[1], idx[2]);
        return true;
    }
    korx::Vec3 f{};
    for (int a = 0; a < 3; ++a) f[a] = idx[a] / box.real(dek::RGRID + a);
    f = reduce_fold(store.code, f);
    korx::IVec3 j{};
    for (int a = 0; a < 3; ++a) {
        const double t = f[a] * box.real(dek::RGRID + a);
        j[a] = static_cast<int>(std::lround(t));
        if (std::fabs(t - j[a]) > 0.1) return false;
    }
    if (!box.inside(j[0], j[1], j[2])) return false;
    value = store.at(j[0], j[1], j[2]);
    return true;
}

// A point that misses the box counts as 0, because read_any leaves v untouched when it returns
// false.
double point(const MapStore& store, const korx::IVec3& idx) {
    double v = 0.0;
    read_any(store, idx, v);
    return v;
}

double box_maximum(const MapStore& store, const korx::Vec3& folded) {
    int lo[3];
    int hi[3];
    for (int a = 0; a < 3; ++a) {
        const double t = folded[a] * store.dekdat.real(dek::RGRID + a);
        const int i = static_cast<int>(t);
        if (t >= 0.0) {
            // A point within 0.05 of a grid plane also takes in the plane beyond it: t = 4.5
            // searches 4 to 5, t = 4.02 searches 3 to 5 and t = 4.98 searches 4 to 6.
            lo[a] = t - i < 0.05 ? i - 1 : i;
            hi[a] = t - i > 0.95 ? i + 2 : i + 1;
        } else {
            lo[a] = i - t > 0.95 ? i - 2 : i - 1;
            hi[a] = i - t < 0.05 ? i + 1 : i;
        }
    }
    double f = -100.0;
    for (int iz = lo[2]; iz <= hi[2]; ++iz) {
        for (int iy = lo[1]; iy <= hi[1]; ++iy) {
            for (int ix = lo[0]; ix <= hi[0]; ++ix) {
                double v = 0.0;
                if (read_any(store, {ix, iy, iz}, v)) f = std::max(f, v);
            }
        }
    }
    return f;
}

korx::IVec3 along(const korx::IVec3& base, int axis, int index) {
    korx::IVec3 p = base;
    p[axis] = index;
    return p;
}

double four_point(const MapStore& store, const GridCell& c) {
    const double f0 = point(store, c.near);
    double f = (1.0 - c.fm[0] - c.fm[1] - c.fm[2]) * f0;
    double sum = f0;
    for (int a = 0; a < 3; ++a) {
        const double fa = point(store, along(c.near, a, c.far[a]));
        f += c.fm[a] * fa;
        sum += fa;
    }
    // The near point's weight can turn negative. With fm = 0.5 on each axis, f0 = 100 and
    // neighbours of 60 the linear form gives -50 + 90 = 40, so the mean of the four points, 70, is
    // returned.
    return std::max(f, 0.25 * sum);
}

double trilinear(const MapStore& store, const GridCell& c) {
    double f = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        korx::IVec3 p{};
        double w = 1.0;
        for (int a = 0; a < 3; ++a) {
            const bool other = (corner >> a) & 1;
            p[a] = other ? c.far[a] : c.near[a];
            w *= other ? c.fm[a] : 1.0 - c.fm[a];
        }
        if (w != 0.0) f += w * point(store, p);
    }
    return f;
}

}  // namespace

double linpol(const MapStore& store, const GridCell& c) {
    const double f0 = point(store, c.near);
    // Each axis below adds a full one-dimensional interpolation that contains f0, so f0 would
    // enter three times; two of them are taken off here.
    double f = -2.0 * f0;
    for (int a = 0; a < 3; ++a) {
        const double fp = point(store, along(c.near, a, c.far[a]));
        double fmv = 0.0;
        const double m = c.fm[a];
        if (read_opposite(store, along(c.near, a, 2 * c.near[a] - c.far[a]), fmv)) {
            // Parabola through the opposite, near and far points. With f0 = 100, fp = 80, fmv = 60
            // and m = 0.5 the axis gives 100 + 5 - 7.5 = 97.5, against 90 from the straight line
            // used when the opposite point cannot be read.
            f += f0 + 0.5 * m * (fp - fmv) + 0.5 * m * m * (fp + fmv - 2.0 * f0);
        } else {
            f += f0 + m * (fp - f0);
        }
    }
    return f;
}

double rdoutt(const MapStore& store, const korx::Vec3& v) {
    const korx::Vec3 folded = reduce_fold(store.code, v);
    if (store.mode == MODE_BOX_MAX || store.mode == MODE_BOX_MAX_ALT) return box_maximum(store, folded);
    const GridCell c = grid_cell(store.dekdat, folded);
    if (store.mode == MODE_FOUR_POINT) return four_point(store, c);
    return trilinear(store, c);
}

double grdout(const MapStore& store, const korx::Vec3& v) {
    if (store.mode != MODE_INTERPOLATE) return rdoutt(store, v);
    return linpol(store, grid_cell(store.dekdat, reduce_fold(store.code, v)));
}

// ---------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------
namespace {

constexpr int MAX_COPIES = 2;
// At this bound the point products in set_box stay near 5 x 10^8, within the range of a 32-bit
// int.
constexpr int MAX_GRID = 1000;  // grid points per cell edge that a map file may claim
struct Places {
    int n = 0;
    int index[MAX_COPIES] = {0, 0};
};

// Where the file's index j of an axis lands in the box: above the highest index at
// j - N; N/2 and the highest index both at j and at j - N when the axis runs negative.
Places places(int j, int n, int low, int high) {
    Places p;
    if (low >= 0) {
        p.index[p.n++] = j;
    } else if (j > high) {
        p.index[p.n++] = j - n;
    } else {
        p.index[p.n++] = j;
        // With N = 20 the box runs from -10 to 10, and index 10 is also written at -10. With N =
        // 21 it runs from -11 to 11: index 10 goes to 10 and -11, index 11 to 11 and -10, so both
        // ends are filled.
        if (j == n / 2 || j == high) p.index[p.n++] = j - n;
    }
    return p;
}

struct BoxRanges {
    korx::IVec3 low{};
    korx::IVec3 high{};
};

BoxRanges box_of(int code, const korx::IVec3& n) {
    BoxRanges r;
    // Half the grid rounded up: 20 gives 10 and 21 gives 11. The x axis starts at 0 under each
    // code, which lets pattin use the file's x index directly.
    for (int a = 0; a < 3; ++a) r.high[a] = (n[a] + 1) / 2;
    if (code == -2) {
        r.high[0] = n[0] - 1;
        r.high[2] = n[2] - 1;
    }
    const bool y_negative = code == 1 || code == 4 || (code != 2 && code != 3 && code != -2);
    const bool z_negative = code == 1 || code == 2 || (code != 3 && code != 4 && code != -2);
    if (y_negative) r.low[1] = -r.high[1];
    if (z_negative) r.low[2] = -r.high[2];
    return r;
}

}  // namespace

// store.code must be set before the call, since it decides the box. The file is read as y sections
// made of z lines of x values.
LoadResult pattin(korx::Context& ctx, const korx::Crystal& crys, const LoadOptions& options, MapStore& store) {
    std::fill(store.cells.begin(), store.cells.end(), std::int16_t{0});
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    if (korx::filinq(ctx, FMAP_SLOT, "FMAP", korx::Form::Unformatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "Patterson file (FMAP) not found.", -1, options.routine);
    }
    const fft::MapTitle title = fft::read_map_title(ctx, FMAP_SLOT, options.routine);
    if (options.print) {
        korx::write_fmt(ctx, lis2, "(' IMAP, IHALF, FFTSC =', 2I3, F10.5)",
                        {long{title.imap}, long{title.ihalf}, double{title.scale()}});
    }
    if (title.imap != 2 && title.imap != 6) {
        korx::kerror(ctx, "No Patteron function (error on file FMAP)", 0, options.routine);
    }
    const fft::MapGrid grid = fft::read_map_grid(ctx, FMAP_SLOT, options.routine);
    const korx::IVec3 n{grid.nx, grid.ny, grid.nz};
    if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1 || grid.nx > MAX_GRID || grid.ny > MAX_GRID || grid.nz > MAX_GRID ||
        grid.nyhalf < 1 || grid.nyhalf > grid.ny) {
        korx::kerror(ctx, "No Patteron function (error on file FMAP)", 0, options.routine);
    }
    korx::write_fmt(ctx, lis2, "(' Fourier grid X * Y * Z = ',I3,2(' *',I3))",
                    {long{grid.nx}, long{grid.ny}, long{grid.nz}});

    const double fftsc = title.scale();
    const double absolute = options.scalor * fftsc * crys.a.real(korx::crysa::VOLUM);
    LoadResult result;
    result.single_cc = options.origin_height * options.scalor * fftsc * 18.0;
    if (options.print) {
        korx::write_fmt(ctx, lis2, "('0Input Patterson scale = ',12X,F10.5,' * volume ')", {fftsc});
    }
    korx::write_fmt(ctx, lis2,
                    "(' Input function values will be multiplied by: ',F10.5,/,"
                    "' To put the Patterson function on abs.scale *  ',F9.5,/,"
                    "' Single C-C :  peak-height is approximately   ',F10.2,/)",
                    {options.scalor, absolute, result.single_cc});

    const BoxRanges r = box_of(store.code, n);
    set_box(store.dekdat, n, r.low, r.high);
    const int points = store.dekdat(dek::POINTS);
    if (points > store.capacity()) {
        korx::write_fmt(ctx, lis1, "(' Storage of Patterson, space:',I7,', needed:',I7)",
                        {long{store.capacity()}, long{points}});
        korx::kerror(ctx, " PATTERSON TOO LARGE", 171, options.routine);
    }
    korx::IVec3 needed{};
    // An axis with negative indices needs the whole period, because its negative half comes from
    // the upper indices of the file; otherwise 0 to high is enough. With N = 20 that makes 20 or
    // 11.
    for (int a = 0; a < 3; ++a) needed[a] = r.low[a] < 0 ? n[a] : r.high[a] + 1;
    int sections = needed[1];
    if (grid.nyhalf < needed[1]) {
        korx::shout(ctx, " Please tell ZRW: NYM gt NYHALF");
        // Cells of the sections not read keep the 0 from the initial fill unless another section
        // is copied there.
        sections = grid.nyhalf;
    }
    double largest = 0.0;
    double sum = 0.0;
    for (int y = 0; y < sections; ++y) {
        const Places py = places(y, n[1], r.low[1], r.high[1]);
        for (int z = 0; z < grid.nz; ++z) {
            const fft::MapLine line = fft::read_map_line(ctx, FMAP_SLOT, options.routine);
            // Tested after the read, because unwanted lines must still be consumed to reach the
            // next section.
            if (z >= needed[2]) continue;
            if (static_cast<int>(line.values.size()) < needed[0]) {
                korx::kerror(ctx, "No Patteron function (error on file FMAP)", 0, options.routine);
            }
            const Places pz = places(z, n[2], r.low[2], r.high[2]);
            for (int x = 0; x < needed[0]; ++x) {
                const std::int16_t s = stored_value(line.values[static_cast<std::size_t>(x)], options.scalor);
                // Maximum and sum use the stored integers, so both figures carry the STORE_UNIT
                // scale and the MAP_ZERO shift.
                largest = std::max(largest, static_cast<double>(s));
                sum += s;
                for (int iy = 0; iy < py.n; ++iy) {
                    for (int iz = 0; iz < pz.n; ++iz) {
                        store.cell(store.dekdat.address(x, py.index[iy], pz.index[iz])) = s;
                    }
                }
            }
        }
    }
    korx::filclo(ctx, FMAP_SLOT, options.delete_file ? korx::CloseKey::Delete : korx::CloseKey::Keep);
    result.largest = largest;
    result.average = sum / points;
    korx::write_fmt(ctx, lis2,
                    "(' Largest scaled Patterson value is: ',13X,F7.0,/,20X,' averaged value is: ',9X,F7.0)",
                    {largest, result.average});
    return result;
}

}  // namespace blorm
