/*
 * Turns a list of measured reflections into the half-space of complex coefficients that a Fourier
 * transform works on, a block of h planes at a time. Each rdhkl call goes through the whole file,
 * drops what cannot matter to its planes, and hands the rest to place(), which expands an item by
 * fexpan, shifts its phase and writes it into the work area. Counts and the running sum of moduli
 * carry over from call to call, so one reader serves one synthesis. Its passes must come in
 * ascending h, because the call that reaches MAXHKL(1) deletes the file.
 */
#include "fft/coefficients.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"

namespace fft {

namespace {

// cos and sin of 30 nu degrees, nu = 0..12, exact.
constexpr double R3 = 0.86602540378443864676;
// Entry 12 repeats entry 0 because place() brings its shift into 1..12, so a zero shift is looked
// up at 12.
constexpr std::array<double, 13> COS30{1, R3, 0.5, 0, -0.5, -R3, -1, -R3, -0.5, 0, 0.5, R3, 1};
constexpr std::array<double, 13> SIN30{0, 0.5, R3, 1, R3, 0.5, 0, -0.5, -R3, -1, -R3, -0.5, 0};

// Nearest integer, halves away from zero (inline: three of these per coefficient).
int nint(double v) { return static_cast<int>(v + std::copysign(0.5, v)); }

// Indices and phases of BINFFT items are checked before they index anything.
constexpr int PHASE_LIMIT = 3600;  // degrees: any phase a writer gives lies well within
int index_of(korx::Context& ctx, float value, const char* field) {
    return korx::checked_value(ctx, "BINFFT", field, value, -korx::HKL_LIMIT, korx::HKL_LIMIT, "RDHKL");
}

// cos and sin of an angle in degrees to double precision. The angle is reduced exactly
// (a phase is a 4-byte real) to within 45 degrees of a multiple of 90 and the rest,
// at most pi/4 in radians, summed by its Taylor series up to the 17th power.
struct CosSin {
    double c;
    double s;
};

// For 120 degrees the quadrant is 1 and the rest 30 degrees, so case 1 gives (-sin 30, cos 30) =
// (-0.5, 0.866).
CosSin cos_sin_degrees(double degrees) {
    if (degrees == 0.0) {
        return {1.0, 0.0};  // every Patterson coefficient
    }
    // The cast truncates towards zero, so the half added with the sign of the angle makes this a
    // rounding to the nearest multiple of 90.
    const auto quadrant = static_cast<long>(degrees / 90.0 + (degrees >= 0.0 ? 0.5 : -0.5));
    const double x = (degrees - 90.0 * static_cast<double>(quadrant)) * (std::numbers::pi / 180.0);
    const double x2 = x * x;
    constexpr double S3 = -1.0 / 6, S5 = 1.0 / 120, S7 = -1.0 / 5040, S9 = 1.0 / 362880, S11 = -1.0 / 39916800,
                     S13 = 1.0 / 6227020800, S15 = -1.0 / 1307674368000, S17 = 1.0 / 355687428096000;
    constexpr double C2 = -1.0 / 2, C4 = 1.0 / 24, C6 = -1.0 / 720, C8 = 1.0 / 40320, C10 = -1.0 / 3628800,
                     C12 = 1.0 / 479001600, C14 = -1.0 / 87178291200, C16 = 1.0 / 20922789888000;
    const double s = x * (1 + x2 * (S3 + x2 * (S5 + x2 * (S7 + x2 * (S9 + x2 * (S11 + x2 * (S13 + x2 * (S15 + x2 * S17))))))));
    const double c = 1 + x2 * (C2 + x2 * (C4 + x2 * (C6 + x2 * (C8 + x2 * (C10 + x2 * (C12 + x2 * (C14 + x2 * C16)))))));
    // The mask also works for negative quadrants: -1 & 3 is 3, and -90 degrees gives (0, -1) from
    // the default case.
    switch (quadrant & 3) {
    case 0: return {c, s};
    case 1: return {-s, c};
    case 2: return {-c, -s};
    default: return {s, -c};
    }
}

}  // namespace

// Of h and -h exactly one passes, except that (0, 0, 0) is its own inverse and passes too. The
// order of the tests, l then h then k, decides the boundary plane and line; place() relies on it
// for l >= 0.
bool in_hemisphere(const korx::IVec3& h) {
    if (h[2] != 0) {
        return h[2] > 0;
    }
    if (h[0] != 0) {
        return h[0] > 0;
    }
    return h[1] >= 0;
}

// Works on index triples only and leaves translations to the caller, which finds them through op.
// With the identity as operator 1, (1, 2, -3) enters as (-1, -2, 3) with flag -1. Operators beyond
// the size of out are ignored.
int fexpan(std::span<const korx::IMat3> rotations, const korx::IVec3& ih, std::array<Equivalent, korx::MAXSYM>& out) {
    int n = 0;
    const auto count = static_cast<int>(std::min(rotations.size(), out.size()));
    for (int j = 1; j <= count; ++j) {
        // the row vector h times R_j (R stored by columns)
        const korx::IMat3& r = rotations[static_cast<std::size_t>(j - 1)];
        Equivalent e{{ih[0] * r[0] + ih[1] * r[1] + ih[2] * r[2], ih[0] * r[3] + ih[1] * r[4] + ih[2] * r[5],
                      ih[0] * r[6] + ih[1] * r[7] + ih[2] * r[8]},
                     1,
                     j};
        if (!in_hemisphere(e.index)) {
            e.index = {-e.index[0], -e.index[1], -e.index[2]};
            e.flag = -1;
        }
        const auto same = [&](const Equivalent& o) {
            return o.index[0] == e.index[0] && o.index[1] == e.index[1] && o.index[2] == e.index[2];
        };
        // The comparison follows the inversion, so Friedel mates also merge into one entry. The
        // first operator to reach an index keeps it, and its op and flag settle the phase; a later
        // one is discarded even if its translation differs.
        if (std::none_of(out.begin(), out.begin() + n, same)) {
            out[static_cast<std::size_t>(n++)] = e;
        }
    }
    return n;
}

// Copies the rotations out of the crystal at every call; the reader keeps its own copy so as not
// to do this per reflection.
std::vector<Equivalent> fexpan(const korx::Crystal& crys, const korx::IVec3& ih) {
    std::vector<korx::IMat3> rotations;
    for (int j = 1; j <= crys.a.nsymm(); ++j) {
        rotations.push_back(crys.a.rotation(j));
    }
    std::array<Equivalent, korx::MAXSYM> list{};
    const int n = fexpan(rotations, ih, list);
    return {list.begin(), list.begin() + n};
}

// Translations become whole twelfths so that phase shifts are integer arithmetic on a 30 degree
// table: 1/2 gives 6, 1/4 gives 3, and 0.3333 gives 3.9996, rounded to 4. The crystal is held by
// reference and must outlive the reader.
CoefficientReader::CoefficientReader(const korx::Crystal& crys, int imap) : crys_(crys), imap_(imap) {
    const int isyst = crys.a(korx::crysa::ISYST);
    trigonal_or_hexagonal_ = isyst == 5 || isyst == 6 || isyst == 7;
    for (int j = 1; j <= crys.a.nsymm(); ++j) {
        twelfths_.push_back({nint(12 * crys.a.tra(1, j)), nint(12 * crys.a.tra(2, j)), nint(12 * crys.a.tra(3, j))});
        rotations_.push_back(crys.a.rotation(j));
    }
}

// In the systems other than trigonal and hexagonal every equivalent has its h among
// +-h, +-k, +-l, so a reflection none of whose indices can reach the planes of a pass
// that lies on one side of h = 0 is passed over without expansion.
bool CoefficientReader::quickly_rejected(const Pass& pass, const korx::IVec3& ih) const {
    // A negative product means the planes lie on both sides of h = 0, where the absolute values of
    // the ends do not bound |h| from below.
    if (trigonal_or_hexagonal_ || pass.hl * pass.hm < 0) {
        return false;
    }
    const int hmax = std::max(std::abs(pass.hl), std::abs(pass.hm));
    const int hmin = std::min(std::abs(pass.hl), std::abs(pass.hm));
    const int imax = std::max({std::abs(ih[0]), std::abs(ih[1]), std::abs(ih[2])});
    const int imin = std::min({std::abs(ih[0]), std::abs(ih[1]), std::abs(ih[2])});
    // For planes 4..7, (1, 2, 3) is passed over because its largest index is below 4, and (8, 9,
    // 10) because its smallest is above 7. A reflection that survives may still place nothing.
    return imin > hmax || imax < hmin;
}

bool CoefficientReader::within_limits(const Pass& pass, const korx::IVec3& index) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const int v = std::abs(index[axis]);
        // With half = (n + 1) / 2 an index and its negative never share a grid element: n = 8
        // admits up to 3, since 4 and -4 would coincide. An equivalent is counted once, under the
        // first axis that fails.
        if (v >= pass.half[axis] || v > pass.maxhkl[axis]) {
            ++dropped_[axis];
            return false;
        }
    }
    return true;
}

// For ny = 8 and lp1 = 4 the strides are 2, 16 and 64, so k = 1, l = 2, hp = 1 has its real part
// at 2 + 32 + 64 = 98.
StageLayout plane_layout(int ny, int lp1) { return {2, 2L * ny, 2L * ny * lp1, 1}; }

// Must run before the first write to a plane; the flag then keeps a later call from wiping
// coefficients already placed.
void CoefficientReader::clear_plane(const Pass& pass, int hp, std::span<float> work) {
    if (!pass.planes_apart || cleared_[static_cast<std::size_t>(hp)]) {
        return;
    }
    const long size = 2L * pass.ny * pass.lp1;
    std::fill_n(work.begin() + size * hp, size, 0.0F);
    cleared_[static_cast<std::size_t>(hp)] = true;
}

void CoefficientReader::place(const Pass& pass, const korx::IVec3& ih, double f, double a, double b,
                              std::span<float> work, double& s) {
    std::array<Equivalent, korx::MAXSYM>& list = expanded_;
    const int n = fexpan(rotations_, ih, list);
    const bool shifted = imap_ == MAP_FOURIER_P1 || imap_ == MAP_FOURIER || imap_ == MAP_DIFFERENCE;
    for (int i = 0; i < n; ++i) {
        const Equivalent& e = list[static_cast<std::size_t>(i)];
        const int h = e.index[0];
        const int k = e.index[1];
        const int l = e.index[2];
        // The pass range is tested first, so that an equivalent belonging to other planes is not
        // counted as dropped here.
        if (h < pass.hl || h > pass.hm || !within_limits(pass, e.index)) {
            continue;
        }
        int nu = 0;
        if (shifted) {
            const korx::IVec3& t = twelfths_[static_cast<std::size_t>(e.op - 1)];
            // The shift is -2 pi h.t, taken with the original indices and not the transformed
            // ones. The remainder keeps the sign of the dividend, so nu is -11..11 here. If h.t is
            // 3 twelfths, nu goes from -3 to 9, a factor of -i.
            nu = -(ih[0] * t[0] + ih[1] * t[1] + ih[2] * t[2]) % 12;
        }
        if (nu <= 0) {
            nu += 12;
        }
        const double re = COS30[static_cast<std::size_t>(nu)] * a - SIN30[static_cast<std::size_t>(nu)] * b;
        // The conjugation for an inverted index comes after the phase shift, because the shift
        // belongs to h R_j before its inversion.
        const double im = (SIN30[static_cast<std::size_t>(nu)] * a + COS30[static_cast<std::size_t>(nu)] * b) * e.flag;
        ++placed_;
        s += f;  // the modulus of the placed coefficient: a phase shift or conjugate keeps it
        clear_plane(pass, h - pass.hl, work);
        const StageLayout& d = pass.layout;
        // l needs no wrapping, as the hemisphere has l >= 0, but lp1 must exceed the largest l let
        // through. Negative k wraps to the end of its line: with ny = 16, k = -3 goes to 13.
        const long line = l * d.l_stride + (h - pass.hl) * d.h_stride;
        const long at = line + (k < 0 ? pass.ny + k : k) * d.k_stride;
        work[static_cast<std::size_t>(at)] = static_cast<float>(re);
        work[static_cast<std::size_t>(at + d.imag)] = static_cast<float>(im);
        // The hemisphere leaves only k > 0 on this line, so -k has to be written here as the
        // conjugate: with ny = 16, k = 3 also fills 13. The mirror adds neither to placed_ nor to
        // the sum.
        if (h == 0 && l == 0 && k != 0) {
            // the line h = 0, l = 0 must be Hermitian in k
            const long mirror = line + (k > 0 ? pass.ny - k : -k) * d.k_stride;
            work[static_cast<std::size_t>(mirror)] = static_cast<float>(re);
            work[static_cast<std::size_t>(mirror + d.imag)] = static_cast<float>(-im);
        }
    }
}

void CoefficientReader::rdhkl(korx::Context& ctx, Fftda& fftda, std::span<float> work, int ny, int lp1, int p1,
                              int r) {
    rdhkl(ctx, fftda, work, ny, lp1, p1, r, plane_layout(ny, lp1));
}

void CoefficientReader::rdhkl(korx::Context& ctx, Fftda& fftda, std::span<float> work, int ny, int lp1, int p1,
                              int r, const StageLayout& layout) {
    // Only the first pass resets the sum; later ones continue from the value stored at the end of
    // the previous pass.
    if (passes_ == 0) {
        fftda.real(fftda::SCALE) = 0.0;
    }
    korx::biniff(ctx, 1, UNIT_BINFFT, "BINFFT", item_, file_);
    if (file_.nit < BINFFT_ITEM_WORDS) {
        korx::kerror(ctx, "Coefficient file BINFFT has items of fewer than 5 words", 0, "RDHKL");
    }
    ++passes_;
    const bool first = passes_ == 1;
    const StageLayout planes = plane_layout(ny, lp1);
    // The strides themselves are compared, so a caller that passes the plane layout explicitly
    // also gets plane-by-plane clearing.
    const bool apart = layout.k_stride == planes.k_stride && layout.l_stride == planes.l_stride &&
                       layout.h_stride == planes.h_stride && layout.imag == planes.imag;
    const Pass pass{r, r + p1 - 1, ny, lp1, layout, apart,
                    {(fftda.n(1) + 1) / 2, (fftda.n(2) + 1) / 2, (fftda.n(3) + 1) / 2},
                    {fftda.maxhkl(1), fftda.maxhkl(2), fftda.maxhkl(3)}};
    // in the plane layout every plane is set to 0 when its first coefficient arrives (so
    // that it is still in the cache while it fills up), the planes that receive none at
    // the end; in another layout the whole area first
    cleared_.assign(static_cast<std::size_t>(p1), false);
    if (!apart) {
        std::fill_n(work.begin(), 2L * ny * lp1 * p1, 0.0F);
    }
    double s = fftda.real(fftda::SCALE);
    for (;;) {
        korx::biniff(ctx, 0, UNIT_BINFFT, "BINFFT", item_, file_);
        if (file_.ipos < 0) {
            break;
        }
        // Every pass meets the same items again, so read and rejected items are counted in the
        // first pass only. Placed and dropped equivalents are counted in all passes, as each
        // covers its own h planes.
        read_ += first ? 1 : 0;
        const double f = item_[3];
        // Comes before the sign test because a NaN compares false with 0 and would pass as an
        // accepted amplitude.
        if (!std::isfinite(f)) korx::kerror(ctx, "Damaged file BINFFT: the amplitude of an item is not finite", 0, "RDHKL");
        if (f < 0.0) {
            rejected_ += first ? 1 : 0;
            continue;
        }
        const korx::IVec3 ih{index_of(ctx, item_[0], "H of an item"), index_of(ctx, item_[1], "K of an item"),
                             index_of(ctx, item_[2], "L of an item")};
        // Checked before the angle is converted to an integer quadrant, which needs a value in
        // range.
        korx::checked_value(ctx, "BINFFT", "the phase of an item", item_[4], -PHASE_LIMIT, PHASE_LIMIT, "RDHKL");
        if (quickly_rejected(pass, ih)) {
            continue;
        }
        const CosSin phase = cos_sin_degrees(item_[4]);
        place(pass, ih, f, f * phase.c, f * phase.s, work, s);
    }
    for (int hp = 0; hp < p1; ++hp) {
        clear_plane(pass, hp, work);
    }
    fftda.real(fftda::SCALE) = s;
    // True when the last plane, r + p1 - 1, reaches MAXHKL(1): with a limit of 10 and p1 = 4, r =
    // 7 ends the synthesis and r = 3 does not. The counts are listed before the test for an empty
    // result, so they appear in that case too.
    if (fftda.maxhkl(1) < r + p1) {
        korx::filclo(ctx, UNIT_BINFFT, korx::CloseKey::Delete);
        report(ctx, fftda);
        if (placed_ == 0) {
            korx::kerror(ctx, "No reflections found", 0, "RDHKL");
        }
    }
}

// The placed and dropped figures count symmetry equivalents, not file items, so they can exceed
// the number read. The drop table is left out when nothing was dropped, and an axis without drops
// gets no line.
void CoefficientReader::report(korx::Context& ctx, const Fftda& fftda) const {
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' Intermediate transforms required ',I3,' passes')", {long{passes_}});
    korx::write_fmt(ctx, lis2, "(' Number of reflections from input file   =',I7)", {read_});
    if (rejected_ > 0) {
        korx::write_fmt(ctx, lis2, "(' of which',I7,' were rejected',/)", {rejected_});
    }
    korx::write_fmt(ctx, lis2, "(' Number of reflections in one hemisphere =',I7)", {placed_});
    if (dropped_[0] + dropped_[1] + dropped_[2] == 0) {
        return;
    }
    korx::write_fmt(ctx, lis2, "(' not included in calculations, because: ',/)");
    constexpr std::array<const char*, 3> formats{"(8X,' having H greater than ',I3,'  were ',I6,/)",
                                                 "(8X,' having K greater than ',I3,'  were ',I6,/)",
                                                 "(8X,' having L greater than ',I3,'  were ',I6,/)"};
    for (int axis = 1; axis <= 3; ++axis) {
        const long count = dropped_[static_cast<std::size_t>(axis - 1)];
        if (count > 0) {
            korx::write_fmt(ctx, lis2, formats[static_cast<std::size_t>(axis - 1)], {long{fftda.maxhkl(axis)}, count});
        }
    }
}

}  // namespace fft
