// Control-data file CONDA: the reader of a program's own PROGRAM section (rdcond).
#pragma once

#include "korx/cards.hpp"

namespace korx {

class Context;

// Lines that the rewrite of CONDA can keep.
inline constexpr int CONDA_MAX_LINES = 516;

// Results of rdcond (ITEM); a positive value after the first call is the 1-based
// index of the control card's first word in the keyword table.
inline constexpr int ITEM_NO_CONDA = -2;     // absent, empty or used up in this process
inline constexpr int ITEM_NO_SECTION = -1;   // no section for this program; file kept
inline constexpr int ITEM_SECTION_END = 0;   // section ended, CONDA rewritten
inline constexpr int ITEM_SECTION_FOUND = 1; // first call: PROGRAM card left parsed

// keys[0] is the program's own name as it stands on its PROGRAM card, the rest its
// keyword table (all 6-character words). The first call searches the section and
// returns -2, -1 or 1; after 1 every call returns the next control card's keyword
// index, and 0 when the section has ended (then CONDA holds only what follows it).
int rdcond(Context& ctx, int iunit, Keys keys);

}  // namespace korx
