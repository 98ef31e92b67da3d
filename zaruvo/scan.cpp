// Rotation scan and figure of merit.
#include "zaruvo/scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/units.hpp"
#include "zaruvo/patterson.hpp"
#include "zaruvo/rotation.hpp"

namespace zaruvo {

namespace {

using korx::fmt::Value;

// Length limits of cycles 1 to 3, applied by cycle_vmax only while nparam is 0.
constexpr double FIRST_CYCLE_VMAX = 4.6;
constexpr double SECOND_CYCLE_VMAX = 6.2;
constexpr double THIRD_CYCLE_VMAX = 7.5;
// A vmax at or below this value counts as not given, and the map limit then stands alone.
constexpr double VMAX_GIVEN = 0.1;
// Upper bound of facm, the ratio of M to half the number of vectors that carries the card's M over
// to later cycles.
constexpr double FACM_LARGEST = 1.8;
constexpr int MPAR_REPORT = 20;
constexpr int CODE_TOO_LONG = 205;
constexpr int CODE_ALL_ZERO = 500;
constexpr int DEFAULT_SETS = 9;

long lng(int i) { return static_cast<long>(i); }

void announce_readout(korx::Context& ctx, int mode) {
    if (mode == READOUT_BOX_MAX) {
        korx::shout(ctx, " Patterson function retrieval: max.  of 8 neighbours");
    } else {
        korx::set_message_fmt(ctx, "(' Patterson function retrieval:',I2,'-point interpolation')", {lng(mode)});
        korx::shout(ctx);
    }
}

}  // namespace

// Narrows the limit in steps: map limit, then the given vmax, then the limit of the cycle. The
// clamp of vmax to the map limit is stored in z.vec, so later cycles start from the clamped value.
double cycle_vmax(korx::Context& ctx, Zaruvo& z, int cycle) {
    double vecmax = z.map.longest;
    if (z.vec.vmax > VMAX_GIVEN) {
        z.vec.vmax = std::min(z.vec.vmax, vecmax);
        vecmax = z.vec.vmax;
    }
    if (z.scan.nparam == 0) {
        if (cycle == 1) vecmax = std::min(vecmax, FIRST_CYCLE_VMAX);
        if (cycle == 2) vecmax = std::min(vecmax, SECOND_CYCLE_VMAX);
        if (cycle == 3 && vecmax > THIRD_CYCLE_VMAX) {
            // Cycle 3 goes halfway between the limit so far and 6.2, but not below 7.5: a limit of
            // 10.0 gives 8.1, while 8.0 would give 7.1 and is held at 7.5.
            vecmax = std::max(THIRD_CYCLE_VMAX, (vecmax + SECOND_CYCLE_VMAX) / 2.0);
        }
    }
    if (vecmax < z.vec.longest) korx::write_fmt(ctx, SLOT_LIS2, "(' Max. vector length to be used:',9X,F5.2)", {vecmax});
    return vecmax;
}

// Refills vs from the start in the order of v, so the counts and indices of the previous cycle no
// longer hold afterwards. isf breaks ties by this order.
void select_vectors(korx::Context& ctx, Zaruvo& z, double vecmax) {
    Vecdat& v = z.vec;
    v.nvs = 0;
    double longest = 0.0, longest_yz = 0.0;
    for (int i = 0; i < v.nv; ++i) {
        const ModelVector& m = v.v[static_cast<std::size_t>(i)];
        if (m.len > vecmax) continue;
        ScanVector& s = v.vs[static_cast<std::size_t>(v.nvs++)];
        // Clears the coordinates and map values left in the slot by an earlier cycle.
        s = ScanVector{};
        s.x = m.x;
        s.y = m.y;
        s.z = m.z;
        s.w = m.w;
        longest = std::max(longest, m.len);
        // C turns the model about its own x axis, so the yz-length is the lever arm of a vector in
        // the C rotation.
        longest_yz = std::max(longest_yz, std::sqrt(m.y * m.y + m.z * m.z));
    }
    // At least one vector is needed: choose_m divides by the count and isf takes its M values from
    // it.
    if (v.nvs == 0) korx::kerror(ctx, "All vectors too long; use larger VMAX", CODE_TOO_LONG, "MORV");
    korx::write_fmt(ctx, SLOT_LIS1, "(' Nr of vectors and Max vector length:',5X,I3,F11.2)", {lng(v.nvs), longest});
    if (v.nvs < v.nv) korx::write_fmt(ctx, SLOT_LIS2, "(' Selected number of vectors:',I17)", {lng(v.nvs)});
    if (longest < vecmax - 0.001) {
        korx::write_fmt(ctx, SLOT_LIS2, "(' Longest vector selected =',13X,F6.2)", {longest});
        if (longest_yz > 1e-5) korx::write_fmt(ctx, SLOT_LIS2, "(' Longest yz-component =',16X,F6.2)", {longest_yz});
    }
}

namespace {

// Writes 14 words: ipar, three M values, nm, then start, increment and count for A, B and C.
// mapsig reads them back by position (start of angle a at word 5 + 3a), so both must change
// together. The angles are stored in single precision.
void put_header(std::vector<std::byte>& rec, int ipar, const Scanda& scan, const ParamSet& s) {
    korx::put_i32(rec, ipar);
    for (int k = 0; k < MAX_M; ++k) korx::put_i32(rec, scan.mm[static_cast<std::size_t>(k)]);
    korx::put_i32(rec, scan.nm);
    for (int a = 0; a < 3; ++a) {
        korx::put_f32(rec, static_cast<float>(s.start[static_cast<std::size_t>(a)]));
        korx::put_f32(rec, static_cast<float>(s.incr[static_cast<std::size_t>(a)]));
        korx::put_i32(rec, s.count[static_cast<std::size_t>(a)]);
    }
}

// Integer divisions throughout. 12 vectors give M = 4, 6, 7; 20 vectors give 6, 8, 11, the middle
// one being the mean of the outer two. A zero ends the list in choose_m, so one vector leaves one
// M value and two to four vectors leave two.
void default_m(std::array<int, 3>& mm, int nvs) {
    mm[0] = nvs / 4 + 1;
    mm[1] = (nvs - 1) / 3 + 2 + std::abs(nvs - 6) / 6;
    mm[2] = (nvs - 1) / 2 + 2;
    if (nvs == 1) mm[1] = 0;
    if (nvs < 5) mm[2] = 0;
    if (nvs > 15) mm[1] = (mm[0] + mm[2]) / 2;
}

}  // namespace

// Sets scan.mm and scan.nm for isf, which walks the M values in rising order and needs at least
// one. Cycle 1 takes the card values as they are and stores their ratio to the vector count in
// facm; later cycles rescale by that ratio, so cycle 1 must have run first.
void choose_m(korx::Context& ctx, Scanda& scan, int cycle, int nvs) {
    std::array<int, 3> mm{};
    if (cycle == 1 && scan.nmin > 0) {
        // M = 8 with 20 vectors gives facm = 8 / 10 = 0.8; with 30 vectors in a later cycle the
        // last M is then formed from 0.5 * 0.8 * 30 + 1 = 13.
        scan.facm = std::min(scan.m[static_cast<std::size_t>(scan.nmin - 1)] / (nvs / 2.0), FACM_LARGEST);
    }
    if (scan.nmin > 0) {
        mm = scan.m;
        if (cycle > 1) {
            auto scaled = [&](double f) { return static_cast<int>(korx::kerf2i(f * scan.facm * nvs + 1.0)); };
            mm[static_cast<std::size_t>(scan.nmin - 1)] = scaled(0.5);
            // The factors 0.4, 0.45 and 0.5 follow the position in the list, so the smaller M
            // stays in front of the larger.
            if (scan.nmin > 1) mm[0] = scaled(0.4);
            if (scan.nmin == 3) mm[1] = scaled(0.45);
            if (cycle == 2) {
                for (int k = 0; k < scan.nmin; ++k) {
                    // In cycle 2 an M value may at most double against the card, however many
                    // vectors have been added.
                    mm[static_cast<std::size_t>(k)] = std::min(mm[static_cast<std::size_t>(k)], 2 * scan.m[static_cast<std::size_t>(k)]);
                }
            }
        }
    }
    // Fallback without usable card values: a fixed M for the cycle (cycles after the fourth reuse
    // the fourth entry), else a fraction of the vectors, else the default formula.
    if (scan.nmin == 0 || mm[0] < 1) {
        mm = {0, 0, 0};
        if (scan.minx[0] > 0) {
            mm[0] = scan.minx[static_cast<std::size_t>(std::clamp(cycle, 1, 4) - 1)];
        } else if (scan.fraction > 0.0) {
            mm[0] = static_cast<int>(scan.fraction * nvs + 1.0);
        } else {
            default_m(mm, nvs);
        }
    }
    scan.nm = 0;
    scan.mm = {0, 0, 0};
    for (int k = 0; k < MAX_M; ++k) {
        int m = mm[static_cast<std::size_t>(k)];
        if (m < 1) break;
        if (m > nvs) {
            m = nvs;
            korx::write_line(ctx, SLOT_LIS2, " MIN(M): M GREATER THEN NUMBER OF VECTORS. RESET.");
            korx::write_line(ctx, SLOT_LIS2, "");
        }
        scan.mm[static_cast<std::size_t>(scan.nm++)] = m;
        // Once M covers all vectors, a further value would be cut to the same number, so the list
        // ends here.
        if (m == nvs) break;
    }
    korx::write_fmt(ctx, SLOT_LIS2, "(' Cycle',I2,'.  Calculation of MIN(M), where M =',3I4)",
                    {lng(cycle), lng(scan.mm[0]), lng(scan.mm[1]), lng(scan.mm[2])});
}

// Forms the sums over the M vectors with the lowest P/W. The sums run on from one M to the next,
// so a single pass serves all M values. The result is truncated: sum P = 30 and sum W = 120 give
// 1800 * 30 / 120 = 450.
void isf(Scanda& scan, Vecdat& vec, int ic) {
    // the vectors in order of rising P/W (the first of equal values first)
    const int n = vec.nvs;
    const int mlarge = scan.mm[static_cast<std::size_t>(scan.nm - 1)];
    std::array<int, MAX_VECTORS> order;
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    const auto& vs = vec.vs;
    // Only the first mlarge places are put in order, as no later one is read. std::partial_sort is
    // not stable, so the index comparison is what fixes the order of equal values.
    std::partial_sort(order.begin(), order.begin() + mlarge, order.begin() + n, [&vs](int a, int b) {
        const double pa = vs[static_cast<std::size_t>(a)].pw, pb = vs[static_cast<std::size_t>(b)].pw;
        return pa < pb || (pa == pb && a < b);
    });
    double sp = 0.0, sw = 0.0;
    int k = 0;
    for (int j = 1; j <= mlarge; ++j) {
        const ScanVector& s = vs[static_cast<std::size_t>(order[static_cast<std::size_t>(j - 1)])];
        sp += s.p;
        sw += s.w;
        // k reaches nm just as the loop ends, because mlarge is the last M in the list.
        if (j == scan.mm[static_cast<std::size_t>(k)]) {
            scan.minf[static_cast<std::size_t>(ic)][static_cast<std::size_t>(k)] = static_cast<int>(FOM_SCALE * sp / sw);
            ++k;
        }
    }
}

namespace detail {

// Prepares one (A, B) line for step_line, which turns before it reads. With c0 = 5 and dc = 10 the
// vectors are therefore set at C = -5, and the first step brings them to 5.
korx::Mat3 start_line(Zaruvo& z, double a, double b, double c0, double dc) {
    const korx::Mat3 r = matabc(a, b, c0 - dc);
    const korx::Mat3 cart2f = z.crys.a.matrix(korx::crysa::CART2F);
    const korx::Mat3 frac2c = z.crys.a.matrix(korx::crysa::FRAC2C);
    const korx::Mat3 to_frac = matmpy(cart2f, r);
    for (int i = 0; i < z.vec.nvs; ++i) {
        ScanVector& s = z.vec.vs[static_cast<std::size_t>(i)];
        const korx::Vec3 f = korx::matxv3(to_frac, {s.x, s.y, s.z});
        s.frac = f;
    }
    const double ar = a * DEGREE, br = b * DEGREE;
    // The axis is the first column of the Euler matrix, which does not depend on C, so one step
    // matrix serves the whole line.
    const korx::Mat3 step = rotmtx(dc * DEGREE, std::cos(br), std::sin(br) * std::sin(ar), std::sin(br) * std::cos(ar));
    // Going from fractional to Cartesian, turning and going back are merged into one matrix, so a
    // step costs one matrix product per vector.
    return matmpy(matmpy(cart2f, step), frac2c);
}

// Must follow start_line and be called once per C value in rising order of ic, since the
// coordinates are advanced in place. A new line starts from fresh coordinates, so rounding errors
// do not pass from line to line.
void step_line(Zaruvo& z, const korx::Mat3& t, int ic) {
    const int n = z.vec.nvs;
    for (int i = 0; i < n; ++i) {
        ScanVector& s = z.vec.vs[static_cast<std::size_t>(i)];
        // The old coordinates are copied first because all three are needed for each new one.
        const double f0 = s.frac[0], f1 = s.frac[1], f2 = s.frac[2];
        s.frac[0] = t[0] * f0 + t[3] * f1 + t[6] * f2;
        s.frac[1] = t[1] * f0 + t[4] * f1 + t[7] * f2;
        s.frac[2] = t[2] * f0 + t[5] * f1 + t[8] * f2;
        s.p = rdout(z.map, s.frac.data());
        s.pw = s.p / s.w;
    }
    isf(z.scan, z.vec, ic);
}

}  // namespace detail

// Builds rings of constant B whose A spacing gets finer away from the pole, where a turn in A
// moves the model further, and a last block around the equator.
void params(korx::Context& ctx, Zaruvo& z) {
    korx::write_line(ctx, SLOT_LIS2, " Generate scan params. for ORV");
    const int code = ctx.systa(sw::PATSYM);
    const int na = code == 3 ? 3 : 6;
    const int nb = code == 1 ? 2 : 1;
    // The divisor 9.9 keeps rounding from losing a value: a range of 360 gives 36 values, 5 to 355
    // in steps of 10.
    const int nc = z.vec.nv == 1 ? 1 : static_cast<int>(z.scan.crange / 9.9);
    struct Row {
        double a0, da;
        int na_factor;
        double b0;
    };
    // A count as a multiple of nA (0: one value)
    const Row rows[DEFAULT_SETS - 1] = {{0, 60, 0, 0},   {30, 60, 1, 9},  {0, 60, 1, 16}, {30, 60, 1, 22},
                                        {15, 30, 2, 26}, {0, 30, 2, 33},  {7.5, 15, 4, 40}, {0, 15, 4, 50}};
    z.scan.mpar = 0;
    for (const Row& r : rows) {
        ParamSet& s = z.scan.sets[static_cast<std::size_t>(z.scan.mpar++)];
        s.start = {r.a0, r.b0, 5.0};
        // The B step leads to the mirrored ring: b0 = 22 gives a step of 136 and, with two B
        // values, 22 and 158.
        s.incr = {r.da, 180.0 - 2.0 * r.b0, 10.0};
        s.count = {r.na_factor == 0 ? 1 : r.na_factor * na, nb, nc};
    }
    ParamSet& last = z.scan.sets[static_cast<std::size_t>(z.scan.mpar++)];
    last.start = {5.0, 60.0, 5.0};
    last.incr = {10.0, 10.0, 10.0};
    // B runs from 60 to 120 for code 1 and from 60 to 90 otherwise.
    last.count = {6 * na, code == 1 ? 7 : 4, nc};
}

// Writes a header and then one record per (A, B) line, and adds to the sums from which morv forms
// average and sigma. The sets must be run in rising order from 1, as mapsig reads them in that
// order.
void orv(korx::Context& ctx, Zaruvo& z, int ipar, CycleSums& sums) {
    Scanda& scan = z.scan;
    const ParamSet& s = scan.sets[static_cast<std::size_t>(ipar - 1)];
    // The first set starts the file again, so the values of the previous cycle are overwritten.
    if (ipar == 1) ctx.units.rewind(SLOT_MFUN);
    // mapsig holds a line in an array of MAX_C_VALUES columns.
    if (s.count[2] > MAX_C_VALUES) korx::kerror(ctx, "Nr.points C rot > 65 ", 0, "ORV");
    scan.nptot += static_cast<long long>(s.count[0]) * s.count[1] * s.count[2];
    std::vector<std::byte> rec;
    rec.reserve(static_cast<std::size_t>(4 * (2 + MAX_M * MAX_C_VALUES)));
    put_header(rec, ipar, scan, s);
    ctx.units.write_record(SLOT_MFUN, rec);
    // Line record: number of C values, nm, then all C values of the first M, followed by those of
    // the next. mapsig finds a value at word 2 + k * nC + c.
    scan_set(z, ipar, [&](int, int) {
        rec.clear();
        korx::put_i32(rec, s.count[2]);
        korx::put_i32(rec, scan.nm);
        for (int k = 0; k < scan.nm; ++k) {
            long long line_sum = 0, line_sq = 0;
            for (int ic = 0; ic < s.count[2]; ++ic) {
                const long long v = scan.minf[static_cast<std::size_t>(ic)][static_cast<std::size_t>(k)];
                korx::put_i32(rec, static_cast<std::int32_t>(v));
                line_sum += v;
                line_sq += v * v;
            }
            sums.sum[static_cast<std::size_t>(k)] += line_sum;
            sums.sumsq[static_cast<std::size_t>(k)] += line_sq;
        }
        ctx.units.write_record(SLOT_MFUN, rec);
    });
}

// Order matters: the vectors are selected before M is chosen, since M depends on their number, and
// all sets are scanned before average and sigma are formed. mapsig then uses the file together
// with scan.avg and scan.sig.
void morv(korx::Context& ctx, Zaruvo& z) {
    Scanda& scan = z.scan;
    const int cycle = ++ctx.systa(sw::CYCLE);
    for (int unit : {SLOT_LIS1, SLOT_LIS2}) korx::write_fmt(ctx, unit, "(65X,' Cycle',I2)", {lng(cycle)});
    scan.avg = {0, 0, 0};
    scan.sig = {0, 0, 0};
    scan.nptot = 0;
    if (cycle == 1) {
        korx::filinq(ctx, SLOT_MFUN, "MFUN", korx::Form::Unformatted, korx::Access::Output);
        z.mfun_open = true;
        ctx.systa(sw::READOUT) = scan.nparam > 0 ? 2 : 1;
    }
    // The readout mode doubles from cycle to cycle up to the trilinear one; a start value of 1
    // gives 2 in cycle 1, a start value of 2 gives 4.
    ctx.systa(sw::READOUT) = std::min(2 * ctx.systa(sw::READOUT), READOUT_TRILINEAR);
    z.map.set_mode(ctx.systa(sw::READOUT));
    announce_readout(ctx, z.map.mode());
    select_vectors(ctx, z, cycle_vmax(ctx, z, cycle));
    choose_m(ctx, scan, cycle, z.vec.nvs);
    // Default sets are made only when none are waiting; mapsig empties the list and stopar fills
    // it for the next cycle.
    if (scan.mpar == 0) params(ctx, z);
    korx::write_fmt(ctx, SLOT_LIS2, "(' Number of sets of parameters generated (MPAR):',I5)", {lng(scan.mpar)});
    if (scan.mpar > 19) korx::write_fmt(ctx, SLOT_TERMINAL, "(' Number of ABS-scans: MPAR=',I3)", {lng(scan.mpar)});
    CycleSums sums;
    for (int ipar = 1; ipar <= scan.mpar; ++ipar) {
        if (scan.mpar > 19 && ipar % MPAR_REPORT == 0) {
            korx::write_fmt(ctx, SLOT_TERMINAL, "(' ... next: ABS-scan number:',I3)", {lng(ipar)});
        }
        orv(ctx, z, ipar, sums);
    }
    korx::write_fmt(ctx, SLOT_LIS2, "(' Averages and sigmas for this cycle' /   ' Min(m) average    sigma    for', I6, ' points:')",
                    {static_cast<long>(scan.nptot)});
    double avg_sum = 0.0;
    const double np = static_cast<double>(std::max<long long>(scan.nptot, 1));
    for (int k = 0; k < scan.nm; ++k) {
        const std::size_t u = static_cast<std::size_t>(k);
        const double avg = static_cast<double>(sums.sum[u]) / np;
        // Mean square minus squared mean; rounding can make it slightly negative, hence the bound
        // at zero before the root.
        double sig = std::sqrt(std::max(0.0, static_cast<double>(sums.sumsq[u]) / np - avg * avg));
        scan.avg[u] = avg;
        // mapsig divides by sigma, so a flat map gets 1 instead of a value near zero.
        scan.sig[u] = sig <= 1.0 ? 1.0 : sig;
        avg_sum += avg;
        korx::write_fmt(ctx, SLOT_LIS2, "(I6,2F9.2)", {lng(scan.mm[u]), scan.avg[u], scan.sig[u]});
    }
    if (avg_sum <= 0.001) korx::kerror(ctx, " Min fun map all zeros", CODE_ALL_ZERO, "MORV");
    // From here on the scores measure the ratio to the average instead of the deviation from it:
    // with an average of 300 sigma becomes 100, and a value of 600 counts as 6 sigma. The lines
    // printed above still show the computed figures.
    if (scan.nparam > 0 || cycle > 2) {
        for (int k = 0; k < scan.nm; ++k) {
            const std::size_t u = static_cast<std::size_t>(k);
            scan.sig[u] = scan.avg[u] / 3.0;
            scan.avg[u] = 0.0;
        }
    }
}

}  // namespace zaruvo
