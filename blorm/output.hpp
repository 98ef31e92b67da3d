// The atom-set output: the ranked atom sets into ATOMS (during the search and at the
// end), and at the end ATOLD, the job-log entry and, for exactly one model, the plan
// of the phase extension in CONDA and QZSYST.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "blorm/state.hpp"
#include "korx/atoms.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int ATOMS_SLOT = 1;
inline constexpr int ATOLD_SLOT = 10;
inline constexpr int LOG_SLOT = 9;
inline constexpr int KPROG_BLORM = 7;

enum class OutputMode { Intermediate = 0, Final = 1 };

// Names and atoms (x, y, z, occupancy 1) of the nat atoms of one set, heaviest type first.
korx::AtomSet azatna(const Blorm& b, std::span<const double> set, int nat);

// A ranked list that had to drop records says so on LIS1, with their count.
void report_full(korx::Context& ctx, const RankedList& list, std::string_view what);

// Writes the ranked sets of b.sets; returns the number of sets written.
int hcoout(korx::Context& ctx, Blorm& b, OutputMode mode);

// The CONDA lines kept after the R2CALC card of BLORM: from the first PROGRAM line on.
// Empty when no such card exists.
std::vector<std::string> conda_remainder(const std::vector<std::string>& lines, bool& found);

}  // namespace blorm
