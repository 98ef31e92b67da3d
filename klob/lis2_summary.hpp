// The LIS2 summary of the job's diagnostic lines (" $TE..." lines) written by AT2X last.
#pragma once

#include <string>
#include <vector>

namespace korx {
class Context;
}

namespace klob {

// Lines of 80 characters that the summary collects.
inline constexpr int LIS2_SUMMARY_MAX = 419;
inline constexpr int LIS2_LINE_CHARS = 80;

// The summary records for the collected lines: a blank line and the heading, one group
// per key (columns 3-10) in the order of its first line, and the closing line. Lines
// beyond LIS2_SUMMARY_MAX are counted in `dropped` and named in one note line.
std::vector<std::string> lis2_summary(const std::vector<std::string>& collected, int dropped = 0);

// Appends "$FINISH" to LIS2, reads LIS2 back, collects its " $TE" lines and writes the
// summary in place of that "$FINISH" line.
void wrlis2(korx::Context& ctx);

}  // namespace klob
