// Merge of the reflection data into BINFO (dodevo): absences and limits, F**2 with a
// sigma floor into the scratch file BINS, symmetry equivalents and Friedel mates merged
// in windows of box positions, R-merge, the Wilson plot, and the job-log entries of
// the merge (logmer) and of the expected peak heights.
#pragma once

#include <array>
#include <vector>

#include "korx/reflections.hpp"
#include "qzmain/peak_heights.hpp"
#include "qzmain/reflection_input.hpp"

namespace korx {
class Context;
struct Crystal;
class Fcalca;
class HklSymmetry;
struct ScatteringTables;
}  // namespace korx

namespace qzmain {

class Wils;

inline constexpr int BINFO_SLOT = 11;
inline constexpr int BINS_SLOT = 13;
inline constexpr int BINFO_NIT = 3;   // HCODE, Fobs, sigma
inline constexpr int BINFO_NH = 15;
inline constexpr int MERGE_WINDOW = 10000;  // entries of the merge table

// BINFO header values (H(1)-H(4) are the date and CPU time of the container).
namespace binfo {
inline constexpr int FRIEDE = 5;   // minus the run number of the writing run
inline constexpr int STLMAX = 6;   // largest sin(theta)/lambda + 0.00001
inline constexpr int HKLMAX = 7;   // (3) largest |h|, |k|, |l| made equal by the crystal system
inline constexpr int HMAX = 10;    // (3) largest canonical indices
inline constexpr int HMIN = 13;    // (3) smallest canonical indices
}  // namespace binfo

// One entry of the merge table: observations of one unique reflection.
struct MergeEntry {
    int count = 0;
    double code = 0.0;
    double sum_f2 = 0.0;
    double sum_sig2 = 0.0;
};

// What the merge keeps between its calls in one process.
struct MergeState {
    ReflectionReader reader;
    PeakHistogram peaks;
    int iref = 0;                    // merged reflections written
    std::vector<MergeEntry> table = std::vector<MergeEntry>(MERGE_WINDOW);
};

// Counters and extremes of the input pass.
struct MergeCounts {
    int mref = 0;    // records read
    int nref = 0;    // reflections accepted
    int mref99 = 0;  // accepted but for an index beyond 99
    korx::Hkl hmax{-9999.0, -9999.0, -9999.0};
    korx::Hkl hmin{9999.0, 9999.0, 9999.0};
    double hkmax = 0.0;                  // largest |h+k|
    double code_min = 67108864.0;        // 2**26
    double code_max = -67108864.0;
    int pairs = 0;                       // reflections with two or more observations
    double rmerge_num = 0.0;
    double rmerge_den = 0.0;
};

// The merge. On entry the crystal block is loaded (CRYSDA open on slot 3), FCALCA
// words 1-2 hold BP and BR, 4-6 index limits (0 none) and 7 a sin(theta)/lambda
// limit (0 none). On return BINFO is written and open on slot 11, FCALCA words 1-7 hold
// BP, BR, SCALE, HKLMAX and STLMAX, and the job log holds the merge entries.
void dodevo(korx::Context& ctx, const korx::Crystal& crys, korx::Fcalca& fc, korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, Wils& wils, MergeState& state);

// HKLMAX from the extremes of the canonical indices, made equal between axes by the
// crystal system ISYST.
std::array<double, 3> merged_hklmax(const MergeCounts& counts, int isyst);

// Writes the NREF, STLMAX and MERBSC entries unless the log already holds the same
// scale, B and reflection count; then nref becomes 0.
void logmer(korx::Context& ctx, int& nref, const korx::Hkl& hmax, const korx::Hkl& hmin,
            const std::array<double, 3>& hklmax, double stlmax, double scale, double bov);

}  // namespace qzmain
