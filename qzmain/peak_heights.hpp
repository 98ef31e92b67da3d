// Expected atomic peak heights of a Fourier map from the merged data (wrpeak) and the
// reflections extinguished by screw axes and glide planes per row and zone (sysex).
#pragma once

#include <array>

namespace korx {
class Context;
struct Crystal;
class Fcalca;
class HklSymmetry;
struct ScatteringTables;
}  // namespace korx

namespace qzmain {

inline constexpr int PEAK_SHELLS = 100;  // shells of 0.01 in sin(theta)/lambda
inline constexpr int PEAK_B_VALUES = 5;  // 0.8 B, 0.9 B, B, 1.1 B, 1.2 B
inline constexpr int SYSEX_CODES = 111;  // pattern codes 100 [h/=0] + 10 [k/=0] + [l/=0]
// A merge of this many reflections or more looks for the resolution of the observed data.
inline constexpr int PEAK_MIN_FOR_SHELLS = 500;

// The sin(theta)/lambda histogram of the accepted input reflections: words 1-100 the
// observed ones (F > 2 sigma), 101-200 the weak ones, by shell NINT(100 s) + 1.
struct PeakHistogram {
    std::array<int, 2 * PEAK_SHELLS> nwrp{};
    bool started = false;
};

using PeakSums = std::array<std::array<double, PEAK_B_VALUES>, 10>;  // [type][B value]

// NREFL <= 0: counts the current reflection (FCALCA words 159, 157, 158) in the
// histogram. NREFL > 0: the peak-height calculation over BINFO (reread from its
// start on slot 11) with B and the index limits MAXHKL; writes the WRPEAK and TYPE
// entries of the job log and the tables on LIS2.
void wrpeak(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc,
            const korx::ScatteringTables& tables, korx::HklSymmetry& sym, PeakHistogram& hist, int nrefl,
            double b, const std::array<double, 3>& maxhkl);

// The resolution STLPH below which the data are still mostly observed.
double peak_resolution(const PeakHistogram& hist, int nrefl, double stlmax);

// Adds the reflections of one row or zone (iksys(i) 1: index i runs, 0: fixed at 0)
// that a screw axis or glide plane extinguishes: counts by pattern code and the sums
// f_j(s) exp(-B_i s**2).
void sysex(const korx::Crystal& crys, const korx::Fcalca& fc, const korx::ScatteringTables& tables,
           korx::HklSymmetry& sym, const std::array<int, 3>& iksys, const std::array<double, 3>& maxhkl,
           double b, PeakSums& fhsys, std::array<int, SYSEX_CODES + 1>& isysar, double stlph);

}  // namespace qzmain
