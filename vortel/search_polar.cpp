// d12fou: the translation function of a polar space group summed along one line or
// over one plane of the search axes from the coefficients of SCRA15, its highest
// maxima fitted by a parabola and turned into shift vectors.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/sfactor.hpp"
#include "vortel/vortel.hpp"

namespace vortel {

namespace {

// Both summations take their cosines and sines from one table. The extra quarter period lets a
// cosine be read as the sine 250 places further on, without a second reduction of the angle.
constexpr int TABLE_POINTS = 1250;   // 1000 points per period and a quarter more
constexpr int TABLE_PERIOD = 1000;
constexpr int TABLE_COS = 250;
// An axis of 10 A gives 47 points along a line; from 42 A on the limit of 200 applies and the
// steps become longer.
constexpr double LINE_STEP = 0.21;   // Angstrom per grid step along a line
constexpr int LINE_POINTS_MAX = 200;
constexpr double PLANE_PER_A = 4.0;  // grid points per Angstrom in the plane
constexpr int PLANE_MAX = 163;
constexpr int LINE_CANDIDATES = 50;
constexpr int PLANE_CANDIDATES = 100;
constexpr int MAX_RESULTS = 50;
// Compared with the unscaled sums. Candidates set to 0 for lying near a higher one fall below it,
// as do the unfilled places of a list.
constexpr double CANDIDATE_FLOOR = 0.01;
constexpr int NEAR_STEPS = 2;
// Ends the records in SCRA15 and also stands for "no group open" in sum_plane, so it cannot occur
// as a first index.
constexpr int END_INDEX = 999;

struct SineTable {
    std::array<double, TABLE_POINTS> tab{};
    SineTable() { korx::sicot(tab); }
    // Cosine and sine of the angle 2 pi (index g) / 1000 as the table gives it.
    std::pair<double, double> at(long ig) const {
        // The remainder is brought into 1..1000, for negative products as well: -250 becomes 750,
        // and 0 becomes 1000. The largest place read is then 1249, the last one of the table.
        long m = ig % TABLE_PERIOD;
        if (m < 1) m += TABLE_PERIOD;
        return {tab[static_cast<std::size_t>(m + TABLE_COS - 1)], tab[static_cast<std::size_t>(m - 1)]};
    }
};

// Table positions of the grid points i/n, rounded to the nearest thousandth of a period: for n =
// 48 point 1 is at 21. The points run from 1 to n, so the origin is represented by point n.
std::vector<long> table_positions(int n) {
    std::vector<long> g(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) g[i - 1] = static_cast<long>(1000.0 * i / n + 0.5);
    return g;
}

// The very low starting height lets any real grid value replace an unfilled place.
struct Candidate {
    double height = -1.0e30;
    int i = 0;  // 1-based grid indices
    int j = 0;
};

using Peak = PlanePeak;

// Keeps the list sorted by decreasing height and its length unchanged: the new entry goes in front
// of the first lower one and the last drops out. The list must not be empty. Among equal heights
// the grid point found first stays ahead.
void insert(std::vector<Candidate>& list, const Candidate& c) {
    if (!(c.height > list.back().height)) return;
    auto pos = std::find_if(list.begin(), list.end(), [&](const Candidate& e) { return c.height > e.height; });
    list.insert(pos, c);
    list.pop_back();
}

// Distance in grid steps around a period of n points: with n = 48, points 1 and 48 are 1 apart,
// not 47.
int periodic_distance(int a, int b, int n) {
    const int d = std::abs(a - b);
    return std::min(d, n - d);
}

// SCRA15 records: (I1, A, B) or (I1, I2, A, B) until I1 = 999.
struct Record {
    int i1 = 0, i2 = 0;
    double a = 0.0, b = 0.0;
};

// Reads one coefficient, 12 bytes for a line and 16 for a plane, where a second index follows the
// first. A record of another size is reported as damage, and so is a failed read; the closing
// record therefore needs the full size too.
Record read_record(korx::Context& ctx, int dim, std::vector<std::byte>& buf) {
    const std::size_t size = dim == 1 ? 12 : 16;
    if (ctx.units.read_record(UNIT_SCRA15, buf) != korx::IO_OK || buf.size() != size) {
        korx::kerror(ctx, "Scratch file SCRA15 damaged or ended early", -2, "D12FOU");
    }
    Record r;
    r.i1 = korx::get_i32(buf, 0);
    std::size_t at = 4;
    if (dim == 2) {
        r.i2 = korx::get_i32(buf, at);
        at += 4;
    }
    r.a = korx::get_f32(buf, at);
    r.b = korx::get_f32(buf, at + 4);
    return r;
}

// Sums the series directly at each point of the line, collects the 50 highest values and fits
// those that are true maxima. The scale is returned to the caller and is already applied to the
// heights of the peaks.
std::vector<Peak> d1four(korx::Context& ctx, int primap, int n, double& scale) {
    const SineTable st;
    const std::vector<long> g = table_positions(n);
    std::vector<double> rho(static_cast<std::size_t>(n), 0.0);
    std::vector<std::byte> buf;
    for (Record r = read_record(ctx, 1, buf); r.i1 != END_INDEX; r = read_record(ctx, 1, buf)) {
        for (int i = 0; i < n; ++i) {
            const auto [c, s] = st.at(r.i1 * g[i]);
            rho[i] += r.a * c + r.b * s;
        }
    }
    double sum = 0.0;
    std::vector<Candidate> list(LINE_CANDIDATES);
    for (int i = 1; i <= n; ++i) {
        sum += rho[i - 1] * rho[i - 1];
        insert(list, {rho[i - 1], i, 0});
    }
    // Going down from the highest, each candidate removes the lower ones within two steps of it.
    // Those removed are passed over when their own turn comes, so they do not remove others in
    // turn.
    for (std::size_t p = 0; p < list.size(); ++p) {
        if (!(list[p].height > CANDIDATE_FLOOR)) continue;
        for (std::size_t q = p + 1; q < list.size(); ++q) {
            if (list[q].height > CANDIDATE_FLOOR && periodic_distance(list[p].i, list[q].i, n) <= NEAR_STEPS) {
                list[q].height = 0.0;
            }
        }
    }
    // Makes the root mean square of the scaled map 100. A peak of 400 is thus four times the rms
    // value, whatever the size of the coefficients.
    scale = sum > 0.0 ? 100.0 * std::sqrt(n / sum) : 1.0;
    if (primap > 0) {
        const int lis2 = korx::lis2_slot(ctx);
        korx::write_fmt(ctx, lis2, "('      ***1D.-FOURIER MAP***  ',/)");
        korx::write_fmt(ctx, lis2, "('  U= 1 ,   2 ,   3....ETC',/)");
        std::vector<korx::fmt::Value> items;
        for (double r : rho) items.emplace_back(long{static_cast<int>(r * scale + 0.5)});
        korx::write_fmt(ctx, lis2, "(1X,24I5)", items);
    }
    std::vector<Peak> out;
    for (const Candidate& c : list) {
        if (!(c.height > CANDIDATE_FLOOR) || static_cast<int>(out.size()) >= MAX_RESULTS) continue;
        // The line is periodic, so the neighbour of point 1 is point n and the other way round.
        const int il = c.i == 1 ? n : c.i - 1;
        const int ir = c.i == n ? 1 : c.i + 1;
        const double left = rho[il - 1], right = rho[ir - 1], centre = rho[c.i - 1];
        // A high point on the flank of a larger peak is no maximum and is left out. This also
        // guarantees intpol a centre that is not below its neighbours.
        if (left > centre || right > centre) continue;
        // The neighbour indices are passed without wrapping, 0 or n + 1 at the ends, so that the
        // fitted position runs on smoothly. It is brought back into 0..1 afterwards.
        const Fitted f = intpol(left, centre, right, c.i - 1, c.i + 1, n);
        double x = std::fmod(f.x, 1.0);
        if (x < 0.0) x += 1.0;
        out.push_back({x, 0.0, f.height * scale});
    }
    return out;
}

using Plane = std::vector<double>;  // rho(i, j) at (i - 1) + n1 (j - 1)

// Sums the plane in two stages. For one first index the terms are gathered into a cosine and a
// sine part per column j, and flush then spreads these over all rows i. This spares a full pass
// over the grid for every coefficient.
Plane sum_plane(korx::Context& ctx, int n1, int n2) {
    const SineTable st;
    const std::vector<long> g1 = table_positions(n1), g2 = table_positions(n2);
    Plane rho(static_cast<std::size_t>(n1) * n2, 0.0);
    std::vector<double> cs(static_cast<std::size_t>(n2), 0.0), sn(static_cast<std::size_t>(n2), 0.0);
    std::vector<std::array<double, 2>> row_trig(static_cast<std::size_t>(n1));
    std::vector<std::byte> buf;
    int current = END_INDEX;
    auto flush = [&]() {
        if (current == END_INDEX) return;
        for (int i = 0; i < n1; ++i) {
            const auto [c, s] = st.at(static_cast<long>(current) * g1[i]);
            row_trig[i] = {c, s};
        }
        for (int j = 0; j < n2; ++j) {
            for (int i = 0; i < n1; ++i) rho[i + static_cast<std::size_t>(n1) * j] += cs[j] * row_trig[i][0] + sn[j] * row_trig[i][1];
        }
        std::fill(cs.begin(), cs.end(), 0.0);
        std::fill(sn.begin(), sn.end(), 0.0);
    };
    for (;;) {
        const Record r = read_record(ctx, 2, buf);
        // A change of the first index closes the group. The flush must come before current is
        // overwritten, since it still needs the old index, and before the break, or the last group
        // would be lost.
        if (r.i1 != current) flush();
        if (r.i1 == END_INDEX) break;
        current = r.i1;
        for (int j = 0; j < n2; ++j) {
            const auto [c, s] = st.at(static_cast<long>(r.i2) * g2[j]);
            // From the addition theorems for A cos(u + v) + B sin(u + v): the factor of cos u is A
            // cos v + B sin v, and that of sin u is B cos v - A sin v. Here u belongs to the first
            // index and v to the second.
            cs[j] += r.a * c + r.b * s;
            sn[j] += r.b * c - r.a * s;
        }
    }
    return rho;
}

// Prints the map in strips of 24 columns, the width of the format. With 50 points in the first
// direction the strips are 1-24, 25-48 and 49-50.
void print_plane(korx::Context& ctx, const Plane& rho, int n1, int n2, double scale) {
    const int lis2 = korx::lis2_slot(ctx);
    for (int first = 1; first <= n1; first += 24) {
        const int last = std::min(n1, first + 23);
        std::vector<korx::fmt::Value> head;
        for (int i = first; i <= last; ++i) head.emplace_back(long{i});
        korx::write_fmt(ctx, lis2, "('1',3X,'U=',24(2X,I3))", head);
        korx::write_fmt(ctx, lis2, "(' ','V=')");
        for (int j = 1; j <= n2; ++j) {
            std::vector<korx::fmt::Value> line{long{j}};
            for (int i = first; i <= last; ++i) {
                line.emplace_back(long{static_cast<int>(rho[(i - 1) + static_cast<std::size_t>(n1) * (j - 1)] * scale + 0.5)});
            }
            korx::write_fmt(ctx, lis2, "('0',I3,2X,24I5)", line);
        }
    }
}

}  // namespace

// Removes peaks that repeat a stronger one at an offset of (1/3, 2/3) or (2/3, 1/3). Peaks below
// 0.45 of the first go beforehand, so the list must come with its leading peak in front.
void drop_trigonal_images(std::vector<PlanePeak>& peaks) {
    if (peaks.size() < 2) return;
    const double first = peaks[0].height;
    std::erase_if(peaks, [&](const Peak& p) { return p.height < 0.45 * first; });
    auto near = [](double d, double target) { return std::abs(d - target) <= 0.02; };
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        for (std::size_t q = p + 1; q < peaks.size();) {
            // Adding 2 keeps the argument positive for coordinates within 0..1, so the difference
            // is reduced to 0..1. Peaks at (0.10, 0.20) and (0.43, 0.87) differ by 0.33 and 0.67
            // and count as images.
            double dx = std::fmod(peaks[q].x1 - peaks[p].x1 + 2.0, 1.0);
            double dy = std::fmod(peaks[q].x2 - peaks[p].x2 + 2.0, 1.0);
            const bool image = (near(dx, 0.333) && near(dy, 0.667)) || (near(dx, 0.667) && near(dy, 0.333));
            // An image is expected to have nearly the same height. One below 0.83 of its partner
            // is kept as a separate peak. After an erase q already points to the next peak and
            // must not be advanced.
            if (peaks[q].height >= 0.83 * peaks[p].height && image) {
                peaks.erase(peaks.begin() + static_cast<long>(q));
            } else {
                ++q;
            }
        }
    }
}

namespace {

// The plane counterpart of d1four: the same selection, with the nearness test and the fit made in
// both directions.
std::vector<Peak> d2four(korx::Context& ctx, int primap, int n1, int n2, int ilaue, double& scale) {
    const Plane rho = sum_plane(ctx, n1, n2);
    // Takes indices counted from 1 and wraps them, so 0 means n and n + 1 means 1. The tests of
    // neighbours below depend on this.
    auto at = [&](int i, int j) {
        i = (i - 1 + n1) % n1;
        j = (j - 1 + n2) % n2;
        return rho[i + static_cast<std::size_t>(n1) * j];
    };
    double sum = 0.0;
    std::vector<Candidate> list(PLANE_CANDIDATES);
    for (int i = 1; i <= n1; ++i) {
        for (int j = 1; j <= n2; ++j) {
            const double r = at(i, j);
            sum += r * r;
            insert(list, {r, i, j});
        }
    }
    for (std::size_t p = 0; p < list.size(); ++p) {
        if (!(list[p].height > CANDIDATE_FLOOR)) continue;
        for (std::size_t q = p + 1; q < list.size(); ++q) {
            // Both directions must be within two steps; a point close in one direction only is a
            // different peak.
            if (list[q].height > CANDIDATE_FLOOR && periodic_distance(list[p].i, list[q].i, n1) <= NEAR_STEPS &&
                periodic_distance(list[p].j, list[q].j, n2) <= NEAR_STEPS) {
                list[q].height = 0.0;
            }
        }
    }
    scale = sum > 0.0 ? 100.0 * std::sqrt(static_cast<double>(n1) * n2 / sum) : 1.0;
    if (primap > 0) print_plane(ctx, rho, n1, n2, scale);
    std::vector<Peak> out;
    for (const Candidate& c : list) {
        if (!(c.height > CANDIDATE_FLOOR) || static_cast<int>(out.size()) >= MAX_RESULTS) continue;
        const double centre = at(c.i, c.j);
        const double l1 = at(c.i - 1, c.j), r1 = at(c.i + 1, c.j);
        const double l2 = at(c.i, c.j - 1), r2 = at(c.i, c.j + 1);
        if (l1 > centre || r1 > centre || l2 > centre || r2 > centre) continue;
        // Two separate parabolas, one through the neighbours in each direction. Each gives its own
        // coordinate, and the two estimates of the height are averaged.
        const Fitted f1 = intpol(l1, centre, r1, c.i - 1, c.i + 1, n1);
        const Fitted f2 = intpol(l2, centre, r2, c.j - 1, c.j + 1, n2);
        auto unit = [](double x) {
            x = std::fmod(x, 1.0);
            return x < 0.0 ? x + 1.0 : x;
        };
        out.push_back({unit(f1.x), unit(f2.x), (f1.height + f2.height) / 2.0 * scale});
    }
    if (ilaue == 8) drop_trigonal_images(out);
    return out;
}

struct AxisLengths {
    double al1 = 0.0, al2 = 0.0, angle = 90.0;
};

// Lengths of the search axes in Angstrom, which set the number of grid points, and the angle
// between them, which is only printed. For a line search d12fou uses al1 alone.
AxisLengths axis_lengths(const Vortel& v) {
    AxisLengths out;
    if (v.crys.a(korx::crysa::IPOLA) == 8) return {v.p.celln[0], v.p.celln[1], 120.0};
    const korx::Mat3 g = v.crys.a.matrix(korx::crysa::RRMAT);
    auto length = [&](const korx::Vec3& r) { return std::sqrt(korx::vmatv1(r, g, r)); };
    auto vec = [](const korx::IVec3& r) { return korx::Vec3{double(r[0]), double(r[1]), double(r[2])}; };
    const korx::Vec3 r1 = vec(v.p.axes[0]), r2 = vec(v.p.axes[1]);
    out.al1 = length(r1);
    out.al2 = length(r2);
    const double d = length({r1[0] - r2[0], r1[1] - r2[1], r1[2] - r2[2]});
    // The cosine rule, with d as the third side of the triangle: axes of 3 and 4 with d = 5 give
    // 90 degrees. Rounding may carry the quotient slightly beyond 1, hence the clamp before acos.
    const double c = (out.al1 * out.al1 + out.al2 * out.al2 - d * d) / (2.0 * out.al1 * out.al2);
    out.angle = std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / std::numbers::pi;
    return out;
}

// Replaces the shift list by the peaks, up to MAXSHIFT of them, and closes it with an end value.
// That entry stands at index npk, so pk and shift need one place more than MAXSHIFT.
void fill_shift_list(Vortel& v, const std::vector<Peak>& peaks) {
    ShiftList& s = v.piek;
    s = ShiftList{};
    const int n = static_cast<int>(std::min<std::size_t>(peaks.size(), MAXSHIFT));
    s.npk = n;
    const double limit = n > 0 ? peaks[0].height / 2.0 : 0.0;
    for (int i = 0; i < n; ++i) {
        // The list ends at the first peak below half the leading one, even if a later one were
        // higher again: 400, 250, 190 leaves two shifts.
        if (peaks[i].height < limit) {
            s.npk = i;
            break;
        }
        s.pk[i] = peaks[i].height;
        for (int c = 0; c < 3; ++c) {
            // A search axis passes its coordinate to those cell directions in which it has a
            // component. Where both axes have one, the value of the second replaces that of the
            // first.
            if (v.p.axes[0][c] != 0) s.shift[i][c] = peaks[i].x1;
            if (v.p.dim == 2 && v.p.axes[1][c] != 0) s.shift[i][c] = peaks[i].x2;
        }
    }
    s.pk[s.npk] = v.p.dim == 1 ? PK_END : PK_END_PLANE;
    s.shift[s.npk] = {0.0, 0.0, 0.0};
}

}  // namespace

// Parabola through three neighbouring grid values. It is counted from the lower neighbour: f(t) =
// a t^2 + b t + base, with t = 1 at the centre and t = 2 at the other neighbour. The centre must
// not be below either neighbour. Returns the position as a fraction of the period, not reduced to
// 0..1, and the height.
Fitted intpol(double left, double centre, double right, int ileft, int iright, int n) {
    const bool left_base = left <= right;
    const double base = left_base ? left : right;
    const int reference = left_base ? ileft : iright;
    const double c = centre - base;
    const double d = std::abs(right - left);
    // With a centre no higher than the lower neighbour there is nothing to fit, and c is a divisor
    // below; the grid point itself is returned.
    if (!(c > 0.0)) return {static_cast<double>(ileft + 1) / n, centre};
    const double a = d / 2.0 - c;
    const double b = c - a;
    // The place where the derivative is zero. Values 1, 5, 3 give c = 4, d = 2, a = -3, b = 7 and
    // t0 = 1.167, with a height of 5.083. As d does not exceed c at a maximum, the denominator
    // stays at -2 or below.
    const double t0 = (d / c - 4.0) / (2.0 * d / c - 4.0);
    const double s = left_base ? 1.0 : -1.0;
    // From a left base t counts upwards in the grid, from a right base downwards, hence the sign.
    return {(t0 * s + reference) / n, t0 * (a * t0 + b) + base};
}

// Chooses the grid from the axis lengths, runs the line or the plane summation and stores the
// peaks as shift vectors in v.piek. SCRA15 is deleted afterwards, so its coefficients serve one
// call.
void d12fou(korx::Context& ctx, Vortel& v) {
    const AxisLengths al = axis_lengths(v);
    const int lis1 = korx::lis1_slot(ctx);
    double scale = 1.0;
    std::vector<Peak> peaks;
    if (v.p.dim == 1) {
        const int n1 = std::min(static_cast<int>(al.al1 / LINE_STEP), LINE_POINTS_MAX);
        korx::write_fmt(ctx, lis1,
                        "('0 FOURIER IS CALCULATED ALONG AXIS OF',F8.3,' A',/,' NUMBER OF GRID POINTS IN THIS "
                        "DIRECTION (QX):',I5)",
                        {al.al1, long{n1}});
        peaks = d1four(ctx, v.p.primap, n1, scale);
    } else {
        // Four points per Angstrom, cut to whole numbers: 10.3 A gives 41 points. From 40.75 A on
        // the limit of 163 holds and the grid becomes coarser.
        const int n1 = std::min(static_cast<int>(PLANE_PER_A * al.al1), PLANE_MAX);
        const int n2 = std::min(static_cast<int>(PLANE_PER_A * al.al2), PLANE_MAX);
        korx::write_fmt(ctx, lis1,
                        "('0FOURIER IS CALCULATED IN PLANE OF AXES OF',/,6X,F8.3,' AND',F8.3,' A, ANGLE = ',F8.3,/,' "
                        "NUMBER OF GRID POINTS IN FIRST  DIRECTION (QX):',I5,/,' NUMBER OF GRID POINTS IN SECOND "
                        "DIRECTION (QY):',I5)",
                        {al.al1, al.al2, al.angle, long{n1}, long{n2}});
        peaks = d2four(ctx, v.p.primap, n1, n2, v.crys.a(korx::crysa::ILAUE), scale);
    }
    korx::write_fmt(ctx, lis1, "(' FOURIER SCALEFACTOR = ',F10.4)", {scale});
    korx::filclo(ctx, UNIT_SCRA15, korx::CloseKey::Delete);
    fill_shift_list(v, peaks);
}

}  // namespace vortel
