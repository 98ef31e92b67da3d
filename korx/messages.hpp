// Messages, listings, date and time: shout, shout2, datime, kedate, ketime, linpri.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "korx/format.hpp"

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

// Writes a line on a unit slot: slot 6 is the terminal; a listing or file slot that is
// not open takes nothing. Trailing blanks are not written.
void write_line(Context& ctx, int slot, std::string_view line);
// Writes every line that a format text gives for the items on the slot.
void write_fmt(Context& ctx, int slot, std::string_view format_text,
               const std::vector<fmt::Value>& items = {});
// MESSAGE := the single line that a format text gives for the items.
void set_message_fmt(Context& ctx, std::string_view format_text,
                     const std::vector<fmt::Value>& items = {});

// The unit slots of the terminal output, LIS1 and LIS2 as the unit table holds them.
int terminal_slot(const Context& ctx);
int lis1_slot(const Context& ctx);
int lis2_slot(const Context& ctx);

// Month name of month 1..12 ("Jan.", ..., "May ", "June", ...).
std::string_view month_name(int month);
// Day number (year - 1900) x 1000 + day of the year; February has 29 days in years
// divisible by 4.
int day_number(int year, int month, int day);

// The clock: time of day (hhmm), CPU ms (0 at the first call), day number
// ((year-1900) x 1000 + day of year, kept from the first call).
void datime(Context& ctx, int& itime, int& icpu, int& iday);
void kedate(Context& ctx);
void ketime(Context& ctx, int ipr);

// Buffered integer line printer: ipr > 0 start (format from MESSAGE, capacity n),
// ipr == 0 add items, ipr < 0 flush.
inline constexpr int LINPRI_MAX = 100;
void linpri(Context& ctx, int ipr, std::span<const int> items, int n);

}  // namespace korx
