// Messages, listings, date and time: shout, shout2, datime, kedate, ketime, linpri.
#pragma once

#include <span>
#include <string_view>

namespace korx {

class Context;

// MESSAGE (72 characters, column 1 carriage control) helpers.
void set_message(Context& ctx, std::string_view text);
// Prints MESSAGE on the terminal (column 1 as a blank) and both listings, then blanks it.
void shout(Context& ctx);
// Prints MESSAGE on both listings only ("0" in column 1: a blank line first), then blanks it.
void shout2(Context& ctx);
// set_message followed by shout / shout2.
void shout(Context& ctx, std::string_view text);
void shout2(Context& ctx, std::string_view text);

// Writes a line on a unit slot (a listing, the terminal slot 6, or a file).
void write_line(Context& ctx, int slot, std::string_view line);
// Writes every line that a format text gives for the items.
// (Declared in format_io.hpp: write_fmt.)

// The clock: time of day (hhmm), CPU ms (0 at the first call), day number
// ((year-1900) x 1000 + day of year, kept from the first call).
void datime(Context& ctx, int& itime, int& icpu, int& iday);
void kedate(Context& ctx);
void ketime(Context& ctx, int ipr);

// Buffered integer line printer: ipr > 0 start (format from MESSAGE, capacity n),
// ipr == 0 add items, ipr < 0 flush.
void linpri(Context& ctx, int ipr, std::span<const int> items, int n);

}  // namespace korx
