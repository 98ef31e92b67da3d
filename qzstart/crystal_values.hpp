// The crystal data of two files compared as the values they stand for, not as they are
// written: a cell known to 12.507(4) in one file and given as 12.5067 in another is one
// cell, and C H N in one order is the same cell contents as N C H in another. Used where
// two model files, or a model file and CRYSIN, are set side by side; CRYSDA against
// CRYSIN keeps its stricter comparison (crysda_reuse.hpp), since the order of the atom
// types numbers the atoms of the later files.
#pragma once

#include <array>
#include <string_view>

#include "korx/crystal.hpp"

namespace qzstart {

// Half a unit of the last written digit of each cell value of a file (12.5067: 0.00005,
// 90: 0.5); 0 where nothing is known of how the value was written.
using CellRounding = std::array<double, 6>;

// Half a unit of the last digit of a number as written: "12.5067" 0.00005, "90" 0.5,
// "1.25E2" 0.5; 0 for a word that is no plain number.
double written_rounding(std::string_view word);

// Whether each cell value of `a` equals that of `b` within the larger of their standard
// uncertainties (CELLSD of each block) and the roundings of their files, and never
// closer than the five decimals CRYSIN and CRYSDA carry.
bool cells_agree(const korx::Crystal& a, const CellRounding& a_rounding, const korx::Crystal& b,
                 const CellRounding& b_rounding);

// Whether the two blocks hold the same atoms per cell of each element, whatever the order
// of the types (a type with no atoms adds nothing), and the same Z.
bool contents_agree(const korx::Crystal& a, const korx::Crystal& b);

}  // namespace qzstart
