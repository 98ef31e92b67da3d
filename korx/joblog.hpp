// Job log QZLOG: keyed text entries handed from program to program (logwr, logrd).
#pragma once

#include <string_view>

namespace korx {

class Context;

// Characters of MESSAGE that make one log entry.
inline constexpr int LOG_ENTRY_CHARS = 56;
// Columns of a log line that the card reader parses; text beyond them is reported.
inline constexpr int LOG_LINE_CHARS = 72;

// Results of logrd besides the word position (IFOUND > 0).
inline constexpr int LOG_ABSENT = -1;
inline constexpr int LOG_KEY_NOT_FOUND = 0;

// Date number (year - 1900) x 10000 + month x 100 + day; 0 for year 0 (no date).
int date_number(int year, int month, int day);
// The date number of the run date IDATE.
int date_number(const Context& ctx);

// Adds MESSAGE columns 1-56 as an entry before the closing END lines of QZLOG,
// opened on slot iunit; creates the log (heading, title, "RUN   1") when absent.
// MESSAGE is blank afterwards. Text beyond column 56 is reported, never cut into
// a different word.
void logwr(Context& ctx, int iunit);

// Finds the last line, up to the first END, FINISH or STOP line, that holds the
// word key (first 6 characters, upper case). Returns IFOUND: -1 no log, 0 no such
// line, i > 0 the key is word i of the line. A found line is left parsed in CARD,
// LIT and NUM (LITKEY(i) = 1 for the key) and the log is positioned just after it;
// the log stays open on iunit in every case.
int logrd(Context& ctx, int iunit, std::string_view key);

}  // namespace korx
