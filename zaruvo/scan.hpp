// The rotation scan: one cycle (morv) over the parameter sets (orv), the minimum
// function MIN(M) of an orientation (isf) and the default parameter sets (params).
#pragma once

#include <array>
#include <cstddef>

#include "korx/numerics.hpp"
#include "zaruvo/state.hpp"

namespace korx {
class Context;
}

namespace zaruvo {

inline constexpr double FOM_SCALE = 1800.0;   // MIN(M) = INT(1800 sum P / sum W)
inline constexpr double TAKEN = 999999.0;     // P/W of a vector already taken

// The M values of the cycle (MM, NM of SCANDA) from the MIN card or the defaults; the
// reset message goes to LIS2 when a value exceeds the vectors of the cycle.
void choose_m(korx::Context& ctx, Scanda& scan, int cycle, int nvs);

// Longest vector of the cycle: the box limit, the VMAX card, and in a default run 4.6,
// 6.2 and about 7.5 Angstrom in cycles 1 to 3.
double cycle_vmax(korx::Context& ctx, Zaruvo& z, int cycle);
// The accepted vectors up to vecmax become the vectors of the cycle (VS).
void select_vectors(korx::Context& ctx, Zaruvo& z, double vecmax);

// MIN(MM(k)) of the current orientation over the selected vectors into scan.minf[ic].
void isf(Scanda& scan, Vecdat& vec, int ic);

// The nine default parameter sets (MPAR := 9).
void params(korx::Context& ctx, Zaruvo& z);

// Sums of one cycle per M value (64-bit: the squares overflow 32 bits).
struct CycleSums {
    std::array<long long, 3> sum{};
    std::array<long long, 3> sumsq{};
};

// Scan of parameter set ipar (1-based): the MIN(M) lines of the set to MFUN.
void orv(korx::Context& ctx, Zaruvo& z, int ipar, CycleSums& sums);

// One scan cycle.
void morv(korx::Context& ctx, Zaruvo& z);

namespace detail {
// Sets the fractional coordinates of the selected vectors one C step before c0 for the
// angles a, b and returns the step matrix CART2F rotmtx(dc, axis) FRAC2C.
korx::Mat3 start_line(Zaruvo& z, double a, double b, double c0, double dc);
// Turns the selected vectors by one step, reads the map and forms MIN(M) of C value ic.
void step_line(Zaruvo& z, const korx::Mat3& t, int ic);
}  // namespace detail

// The scan of one parameter set without the file: line(ia, ib) is called after every
// (A, B) line with scan.minf filled for its C values (the benchmark and tests use it).
template <class LineFn>
void scan_set(Zaruvo& z, int ipar, LineFn&& line) {
    const ParamSet& s = z.scan.sets[static_cast<std::size_t>(ipar - 1)];
    for (int ia = 0; ia < s.count[0]; ++ia) {
        const double a = s.start[0] + ia * s.incr[0];
        for (int ib = 0; ib < s.count[1]; ++ib) {
            const double b = s.start[1] + ib * s.incr[1];
            const korx::Mat3 t = detail::start_line(z, a, b, s.start[2], s.incr[2]);
            for (int ic = 0; ic < s.count[2]; ++ic) detail::step_line(z, t, ic);
            line(ia, ib);
        }
    }
}

}  // namespace zaruvo
