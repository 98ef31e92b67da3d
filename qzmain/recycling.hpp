// Recycling state of QZMAIN: the R2 history of the earlier cycles (getr2x), its
// smoothing and the stability test, the restore of the best earlier atom set from
// ATOLD and the replanning of the job as a final Fourier map.
#pragma once

#include <array>
#include <string_view>

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// Cycles of the R2 history: r2[c-1] is the R2 of the atoms fed into Fourier cycle c.
inline constexpr int R2_HISTORY_CYCLES = 20;
using R2History = std::array<double, R2_HISTORY_CYCLES>;
inline constexpr double R2_UNKNOWN = -1.0;

// Results of kering besides a number index.
inline constexpr int KERING_NO_WORD = -1;
inline constexpr int KERING_NO_NUMBER = -2;

// Index (in NUM) of the number that belongs to the word key on the card last parsed;
// KERING_NO_WORD when the card lacks the word, KERING_NO_NUMBER when the word has no
// number of its own.
int kering(const korx::Context& ctx, std::string_view key);

// key 0: collects the R2 history of run irun from ATOLD (slot iunit) into r2val and
// returns the cycle of the last entry taken (0 none, or no ATOLD).
// key > 0: positions ATOLD at the header of the set of Fourier cycle key - 1 of run
// irun and returns 1 with ATOLD open (the next read returns that header), or 0 with
// ATOLD closed when there is none.
int getr2x(korx::Context& ctx, int key, int iunit, int irun, R2History& r2val);

// The smoothed history and the verdict of the stability test.
struct R2Verdict {
    int m = 0;                // the current cycle index (last recorded cycle + 1)
    R2History r2cyc{};        // the history with the current R2 at m
    R2History r2cyca{};       // three-point averages, R2_UNKNOWN where not computed
    double r2min = 9.999;     // lowest R2 from cycle 3 on
    int nr2min = 0;           // its cycle
    bool unstable = false;
};

// Judges the history of n recorded cycles (1 <= n < R2_HISTORY_CYCLES) with the R2 r2x of
// this run in QZMAIN cycle icycl.
R2Verdict judge_r2_history(const R2History& r2cyc, int n, double r2x, int icycl);

// The R2 history test from cycle 6 on (options 1 and 3): when R2 keeps rising the best
// earlier atom set is put back into ATOMS, the job is replanned as a final Fourier map
// without recycling and the program ends.
void getr2x(korx::Context& ctx, Qzmain& q);

// Copies the set at which ATOLD stands into ATOMS (or the QZMAIN rewrite of it that
// follows in ATOLD); closes both files.
void restore_atom_set(korx::Context& ctx);
// QZSYST, the job-log entry and CONDA of the final Fourier map without recycling.
void replan_final_map(korx::Context& ctx);

}  // namespace qzmain
