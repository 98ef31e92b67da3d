// Patterson map of the orientation search: loading FMAP into the 16-bit store, the
// lowering of mirror planes and twofold axes, the fold and the read-outs.
#include "zaruvo/patterson.hpp"

#include "blorm/map_store.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fft/mapfile.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "zaruvo/state.hpp"

namespace zaruvo {

namespace {

// Loads the Patterson map into BLORM's 16-bit store and reads it back at fractional vectors. ordek
// runs first: it sets the symmetry code, lets choose_box fit a box to the grid, copies the file
// values into it and finally lowers the symmetry elements through patmod. After that rdout returns
// map values, by its own 8-point maximum or through blorm::rdoutt, depending on the map's mode.
// The code decides which axes hold negative indices, so it must be set before the box is made.
// BoxLayout is a plain copy of the box, which set_box renews together with DEKDAT.
constexpr int X = 0, Y = 1, Z = 2;

bool negative_range(int code, int axis) {
    if (axis == Y) return code == 1 || code == 4;
    if (axis == Z) return code == 1 || code == 2;
    return false;
}

// Lower corner of the 8-point box along one axis: the lower index of the grid cell,
// never the highest stored index, never below its negative.
int box_corner(double t, const BoxLayout& b, int a) {
    int i;
    if (t >= 0.0) {
        i = static_cast<int>(t);
        if (i >= b.high[a]) i = b.high[a] - 1;
    } else {
        // The cast cuts towards zero, so one is taken off to get below t: -2.3 gives -2 and then
        // -3. An exact -2.0 also gives -3, and the box still has -2 as its upper corner. Below the
        // lowest index the plain cast is used instead.
        i = static_cast<int>(t) - 1;
        if (i < -b.high[a]) i = static_cast<int>(t);
    }
    // a vector longer than the box holds is read at the box's edge, never outside it
    return std::clamp(i, b.low[a], b.high[a] - 1);
}

// Brings a coordinate into -0.5 <= c < 0.5: 1.75 becomes 0.75 and then -0.25, -0.7 becomes 0.3,
// and 0.5 itself goes to -0.5. fmod keeps the sign of its argument, so both corrections are
// needed.
double reduce(double c) {
    c = std::fmod(c, 1.0);
    if (c >= 0.5) c -= 1.0;
    if (c < -0.5) c += 1.0;
    return c;
}

}  // namespace

void BoxLayout::take(const blorm::Box& box) {
    for (int a = X; a <= Z; ++a) {
        low[a] = box.low(a);
        high[a] = box.high(a);
        count[a] = box.count(a);
        n[a] = box.grid(a);
    }
    layer = box(blorm::dek::LAYER);
    offset = box(blorm::dek::OFFSET) + 1;   // 0-based element
}

int box_points(const std::array<int, 3>& n, int code, int ilmax) {
    int points = 1;
    for (int a = X; a <= Z; ++a) {
        // (n + 1) / 2 rounds half of an odd grid up: 45 intervals give 23, 64 give 32. An axis
        // with both signs has 2 * high + 1 points, so a grid of 64 on each axis takes 33 * 65 * 65
        // = 139425 points under code 1.
        const int high = std::min((n[a] + 1) / 2, ilmax);
        points *= negative_range(code, a) ? 2 * high + 1 : high + 1;
    }
    return points;
}

void set_box(PattersonMap& map, const std::array<int, 3>& n, int ilmax) {
    korx::IVec3 low{}, high{};
    for (int a = X; a <= Z; ++a) {
        high[a] = std::min((n[a] + 1) / 2, ilmax);
        low[a] = negative_range(map.code(), a) ? -high[a] : 0;
    }
    blorm::set_box(map.store.dekdat, {n[0], n[1], n[2]}, low, high);
    map.layout.take(map.store.dekdat);
}

double rdout(const PattersonMap& map, const double* xin) {
    if (map.mode() != READOUT_BOX_MAX) return blorm::rdoutt(map.store, {xin[0], xin[1], xin[2]});
    korx::Vec3 v{reduce(xin[0]), reduce(xin[1]), reduce(xin[2])};
    blorm::symm(map.code(), v);
    const BoxLayout& b = map.layout;
    const int ix = box_corner(v[0] * b.n[0], b, X);
    const int iy = box_corner(v[1] * b.n[1], b, Y);
    const int iz = box_corner(v[2] * b.n[2], b, Z);
    const std::int16_t* cells = map.store.cells.data();
    int best = 0;
    for (int dz = 0; dz <= 1; ++dz)
        for (int dy = 0; dy <= 1; ++dy) {
            const int e = b.element(ix, iy + dy, iz + dz);
            best = std::max(best, static_cast<int>(std::max(cells[e], cells[e + 1])));
        }
    return best / blorm::STORE_UNIT;
}

namespace {

// Places (at most two) of file index j along an axis: j itself and j - N.
int places(const BoxLayout& b, int code, int a, int j, int out[2]) {
    // With N = 64 and high = 32 on an axis of both signs, j = 10 goes to 10, j = 40 to -24, and j
    // = 32 to both 32 and -32. When storage has cut high to 20, j = 30 has no place; ordek skips a
    // line on a result of 0.
    int k = 0;
    const int n = static_cast<int>(b.n[a]);
    if (j <= b.high[a]) out[k++] = j;
    if (negative_range(code, a) && j - n >= -b.high[a]) out[k++] = j - n;
    return k;
}

// Stored value of a map value; values beyond the store are counted.
int stored_value(double v, int& clamped) {
    if (std::lround(blorm::STORE_UNIT * (v * SCALOR + blorm::MAP_ZERO)) > blorm::STORE_MAX) ++clamped;
    const int s = blorm::stored_value(v, SCALOR);
    return s < 1 ? 0 : s;
}

std::int16_t& cell_at(PattersonMap& map, int ix, int iy, int iz) {
    return map.store.cells[static_cast<std::size_t>(map.layout.element(ix, iy, iz))];
}

void print_store(korx::Context& ctx, const PattersonMap& map, int unit) {
    const BoxLayout& b = map.layout;
    korx::shout2(ctx, " Print input Patterson map to printer LIS2");
    std::vector<korx::fmt::Value> head;
    for (int i = 1; i < std::min(b.count[X], 25); ++i) head.emplace_back(static_cast<long>(i));
    korx::write_fmt(ctx, unit, "('1Input Patterson map, file FMAP',/,/,'  IY  IZ  IX = 0',24I4,/,(12X,25I4))", head);
    korx::write_line(ctx, unit, "");
    for (int iy = b.low[Y]; iy <= b.high[Y]; ++iy) {
        for (int iz = b.low[Z]; iz <= b.high[Z]; ++iz) {
            std::vector<korx::fmt::Value> items{static_cast<long>(iy), static_cast<long>(iz)};
            for (int ix = 0; ix <= b.high[X]; ++ix) {
                items.emplace_back(static_cast<long>(map.store.cells[static_cast<std::size_t>(b.element(ix, iy, iz))]));
            }
            korx::write_fmt(ctx, unit, "(2I4,4X,25I4,/,(12X,25I4))", items);
        }
    }
}

// Box and its longest vector; ilmax shrinks until the box fits the store.
void choose_box(korx::Context& ctx, Zaruvo& z, const std::array<int, 3>& n) {
    // A grid of 100 intervals on each axis starts at 50 * 99 * 99 = 490050 points under code 1.
    // Shrinking ends at ilmax = 36, where 37 * 73 * 73 = 197173 points fit the 200000 of the
    // store; 37 would still need 213750. All three axes share the limit.
    int ilmax = ILMAX_START;
    while (ilmax > 1 && box_points(n, z.map.code(), ilmax) > STORE_POINTS) --ilmax;
    if (ilmax < ILMAX_START) {
        for (int unit : {SLOT_LIS1, SLOT_LIS2}) {
            korx::write_fmt(ctx, unit, "(' STORAGE PROBLEMS: ILMAX = ',I3,' POINTS. ')", {static_cast<long>(ilmax)});
        }
    }
    set_box(z.map, n, ilmax);
    double longest = 9999.0;
    bool cut = false;
    for (int a = X; a <= Z; ++a) {
        // The box reaches ilmax / n along an axis, and dividing by rcell makes this a length; the
        // shortest of the three axes counts. With ilmax = 36, n = 100 and rcell = 0.05 it is 0.36
        // / 0.05 = 7.2.
        longest = std::min(longest, (static_cast<double>(ilmax) / n[a]) / z.crys.a.rcell(a + 1));
        if ((n[a] + 1) / 2 > ilmax) cut = true;
    }
    z.map.longest = longest;
    if (cut) korx::write_fmt(ctx, SLOT_LIS2, "(' DEK-storage limitations: max vector length:',F6.2)", {longest});
}

}  // namespace

void ordek(korx::Context& ctx, Zaruvo& z) {
    PattersonMap& map = z.map;
    // Cells that no record of FMAP reaches keep this zero.
    std::fill(map.store.cells.begin(), map.store.cells.end(), std::int16_t{0});
    map.store.code = ctx.systa(sw::PATSYM);
    if (korx::filinq(ctx, SLOT_FMAP, "FMAP", korx::Form::Unformatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "Patterson file (FMAP) not found.", -1, "PATIN");
    }
    const fft::MapTitle title = fft::read_map_title(ctx, SLOT_FMAP, "PATIN");
    const bool print = ctx.systa(korx::PRINT) != 0;
    if (print) {
        korx::write_fmt(ctx, SLOT_LIS2, "(' IMAP, IHALF, FFTSC =', 2I3, F10.5)",
                        {static_cast<long>(title.imap), static_cast<long>(title.ihalf), double{title.scale()}});
    }
    if (title.imap != 2 && title.imap != 6) korx::kerror(ctx, "No Patteron function (error on file FMAP)", 0, "PATIN");
    const fft::MapGrid grid = fft::read_map_grid(ctx, SLOT_FMAP, "PATIN");
    if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1 || grid.nyhalf < 1 || grid.nyhalf > grid.ny) {
        korx::kerror(ctx, "No Patteron function (error on file FMAP)", 0, "PATIN");
    }
    korx::write_fmt(ctx, SLOT_LIS2, "(' Fourier grid X * Y * Z = ',I3,2(' *',I3))",
                    {static_cast<long>(grid.nx), static_cast<long>(grid.ny), static_cast<long>(grid.nz)});
    const double fftsc = title.scale();
    const double absolute = fftsc * SCALOR * z.crys.a.real(korx::crysa::VOLUM);
    ctx.systa.real(sw::SINGLE_PEAK) = ctx.systa.real(sw::ORIGIN_PEAK) * fftsc * SCALOR * 18.0;
    if (print) korx::write_fmt(ctx, SLOT_LIS2, "('0Input Patterson scale = ',12X,F10.5,' * volume ')", {fftsc});
    korx::write_fmt(ctx, SLOT_LIS2,
                    "(' Input function values will be multiplied by: ',F10.5,/,' To put the Patterson function on "
                    "abs.scale *  ',F9.5,/,' Single-vector peak-height is approximately   ',F10.2,/)",
                    {SCALOR, absolute, ctx.systa.real(sw::SINGLE_PEAK)});
    const std::array<int, 3> n{grid.nx, grid.ny, grid.nz};
    choose_box(ctx, z, n);
    const BoxLayout& dek = map.layout;

    // Negative indices sit at the far end of the file, -1 at N - 1, so an axis with both signs
    // needs all N file indices; one without needs only 0 to high.
    auto from_file = [&](int a) { return dek.low[a] < 0 ? static_cast<int>(dek.n[a]) : dek.high[a] + 1; };
    const int ny_needed = from_file(Y), nz_needed = from_file(Z), nx_needed = std::min(from_file(X), grid.nx);
    if (grid.nyhalf < ny_needed) korx::shout(ctx, " Please tell ZRW: NYM gt NYHALF");
    int largest = 0, clamped = 0;
    double sum = 0.0;
    // every record of the file is read; the section index comes from the record, so
    // the last section of a half map (NY-1) lands at -1 and not at NYHALF-1
    for (int s = 0; s < grid.nyhalf; ++s) {
        for (int line = 0; line < grid.nz; ++line) {
            const fft::MapLine rec = fft::read_map_line(ctx, SLOT_FMAP, "PATIN");
            const int section_y = rec.section;
            if (section_y < 0 || section_y >= ny_needed || line >= nz_needed) continue;
            if (static_cast<int>(rec.values.size()) < nx_needed) {
                korx::kerror(ctx, "No Patteron function (error on file FMAP)", 0, "PATIN");
            }
            int py[2], pz[2];
            const int ky = places(dek, map.code(), Y, section_y, py);
            const int kz = places(dek, map.code(), Z, line, pz);
            if (ky == 0 || kz == 0) continue;
            for (int ix = 0; ix < nx_needed; ++ix) {
                const int sv = stored_value(rec.values[static_cast<std::size_t>(ix)], clamped);
                largest = std::max(largest, sv);
                sum += sv;
                for (int a = 0; a < ky; ++a)
                    for (int b = 0; b < kz; ++b) cell_at(map, ix, py[a], pz[b]) = static_cast<std::int16_t>(sv);
            }
        }
    }
    // With ILAUE and icent() both 1 the file is deleted on closing, so another call of ordek would
    // need a new FMAP.
    const bool p1 = z.crys.a(korx::crysa::ILAUE) == 1 && z.crys.a.icent() == 1;
    korx::filclo(ctx, SLOT_FMAP, p1 ? korx::CloseKey::Delete : korx::CloseKey::Keep);
    korx::write_fmt(ctx, SLOT_LIS2,
                    "(' Largest scaled Patterson value is: ',15X,I5,/,15X,I5,' values exceeded: ',13X,I5,/,20X,"
                    "' averaged value is: ',11X,I5,/)",
                    {static_cast<long>(largest), static_cast<long>(clamped), static_cast<long>(blorm::STORE_MAX),
                     static_cast<long>(sum / map.store.dekdat(blorm::dek::POINTS))});
    if (ctx.systa(sw::PRINT_PATIN) > 0) print_store(ctx, map, SLOT_LIS2);
    // Comes last, so the listing above shows the values as loaded. patmod scales in place: calling
    // it twice on one load would lower the values twice.
    patmod(ctx, map);
}

namespace {

// axis must be Y or Z, since i is taken as the x index. i and j stay fixed along the line, so when
// they lie outside the box the first pass already returns; twofold_axis may therefore ask for
// neighbours that are not stored.
void scale_line(PattersonMap& map, int axis, int i, int j, double factor) {
    // grid line parallel to axis through the indices i, j of the other two axes
    const BoxLayout& dek = map.layout;
    for (int k = dek.low[axis]; k <= dek.high[axis]; ++k) {
        int idx[3];
        const int other = axis == Y ? Z : Y;
        idx[axis] = k;
        idx[X] = i;
        idx[other] = j;
        if (idx[X] > dek.high[X]) return;
        if (idx[other] < dek.low[other] || idx[other] > dek.high[other]) return;
        std::int16_t& v = cell_at(map, idx[X], idx[Y], idx[Z]);
        v = static_cast<std::int16_t>(std::lround(v * factor));
    }
}

// Scales the axis line itself by 0.5, its neighbours along one grid axis by 0.75 and the diagonal
// ones by 0.85, so 400 becomes 200, 300 and 340. x starts at 0 because no negative x is stored.
void twofold_axis(PattersonMap& map, int axis) {
    for (int x = 0; x <= 1; ++x) {
        for (int w = -1; w <= 1; ++w) {
            double factor = 0.85;
            if (x == 0 && w == 0) factor = 0.5;
            else if (x == 0 || w == 0) factor = 0.75;
            scale_line(map, axis, x, w, factor);
        }
    }
}

// Halves plane 0 and takes plane 1 to three quarters. There is no plane -1 to treat, because
// patmod passes only axes without negative indices.
void mirror_plane(PattersonMap& map, int axis) {
    const BoxLayout& dek = map.layout;
    for (int plane = 0; plane <= 1; ++plane) {
        if (plane > dek.high[axis]) break;
        const double factor = plane == 0 ? 0.5 : 0.75;
        for (int iz = dek.low[Z]; iz <= dek.high[Z]; ++iz)
            for (int iy = dek.low[Y]; iy <= dek.high[Y]; ++iy)
                for (int ix = dek.low[X]; ix <= dek.high[X]; ++ix) {
                    const int idx[3] = {ix, iy, iz};
                    if (idx[axis] != plane) continue;
                    std::int16_t& v = cell_at(map, ix, iy, iz);
                    v = static_cast<std::int16_t>(std::lround(v * factor));
                }
    }
}

}  // namespace

void patmod(korx::Context& ctx, PattersonMap& map) {
    if (map.code() == 1) return;
    if (ctx.systa(korx::PRINT) != 0) korx::write_line(ctx, SLOT_LIS2, "0Reduce Patterson values of mirror faces");
    // The factors multiply where elements overlap. Under code 2 the origin lies on the axis and on
    // the plane, so 400 goes to 200 and then 100; under code 3 three planes meet there and leave
    // 50. Code 3 needs no twofold_axis call, since its planes cross along the axes and lower them
    // twice.
    switch (map.code()) {
        case 2: twofold_axis(map, Y); mirror_plane(map, Y); break;
        case 3: mirror_plane(map, X); mirror_plane(map, Y); mirror_plane(map, Z); break;
        case 4: twofold_axis(map, Z); mirror_plane(map, Z); break;
        default: break;
    }
}

}  // namespace zaruvo
