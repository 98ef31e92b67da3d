// Setting up a program run in a test: unit numbers of the slots, compound code and
// program name, the date of the job, and the two listings LIS1 and LIS2 open on their
// slots.
#pragma once

#include <string_view>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/systa.hpp"

namespace korx::testing {

// Slot u on unit u (LUN), as the program start sets them.
inline void number_units(Context& ctx) {
    for (int u = 1; u <= MAXUNIT; ++u) ctx.systa(LUN + u - 1) = u;
}

inline void name_run(Context& ctx, std::string_view ccode, std::string_view program) {
    ctx.systb.set(CCODE, ccode);
    ctx.systb.set(PRGNAM, program);
}

// The job date IDATE(1..3) as the clock would give it.
inline void set_date(Context& ctx, int year, int month, int day) {
    ctx.systa(IDATE) = year;
    ctx.systa(IDATE + 1) = month;
    ctx.systa(IDATE + 2) = day;
}

inline void open_listings(Context& ctx) {
    filinq(ctx, slot(Slot::Lis1), "LIS1", Form::Formatted, Access::Output);
    filinq(ctx, slot(Slot::Lis2), "LIS2", Form::Formatted, Access::Output);
}

}  // namespace korx::testing
