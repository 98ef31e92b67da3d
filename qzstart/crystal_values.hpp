// The crystal data of two sources compared as the values they stand for, not as they are
// written: a cell known to 12.507(4) in one file and given as 12.5067 in another is one
// cell, and C H N in one order is the same cell contents as N C H in another. The one
// comparison of the job starter: two model files, a model file and CRYSIN, CRYSIN and
// the existing CRYSDA. Two files made apart agree within the su of the cell; CRYSDA,
// made from CRYSIN, holds its cell to the five decimals of CRYSDA's fields, so that a
// change of CRYSIN's cell within its su is a change. (A CRYSDA kept while CRYSIN names
// the types in another order stays as it was, with the later files made from it: the
// files of the job agree with one another.)
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "korx/crystal.hpp"

namespace qzstart {

// Half a unit of the last written digit of each cell value of a file (12.5067: 0.00005,
// 90: 0.5); 0 where nothing is known of how the value was written.
using CellRounding = std::array<double, 6>;

// Half a unit of the last digit of a number as written: "12.5067" 0.00005, "90" 0.5,
// "1.25E2" 0.5; 0 for a word that is no plain number.
double written_rounding(std::string_view word);

// What a cell value may differ by between two sources, besides the rounding of each
// file as written and never less than the five decimals CRYSIN and CRYSDA carry.
enum class CellMargin {
    Su,        // two sources made apart (model files, CRYSIN): the su of each as well
    Rounding,  // one made from the other (CRYSDA from CRYSIN): the rounding alone
};

// Whether each cell value of `a` equals that of `b` within the larger of the roundings of
// their files and, by CellMargin::Su, of their standard uncertainties (CELLSD of each
// block), and never closer than the five decimals CRYSIN and CRYSDA carry.
bool cells_agree(const korx::Crystal& a, const CellRounding& a_rounding, const korx::Crystal& b,
                 const CellRounding& b_rounding, CellMargin margin = CellMargin::Su);

// Atoms per cell of each element symbol (upper case, blanks dropped), whatever the order
// of the types; a type named twice adds its atoms to the first.
std::map<std::string, double> atoms_per_cell(const korx::Crystal& crys);

// Whether the two blocks hold the same atoms per cell of each element, whatever the order
// of the types (a type named twice counts with the sum of its atoms; a type with no atoms
// adds nothing), and the same Z.
bool contents_agree(const korx::Crystal& a, const korx::Crystal& b);

// The space-group symbols and the radiation symbols alike, case and blanks aside.
bool same_space_group(const korx::Crystal& a, const korx::Crystal& b);
bool same_radiation(const korx::Crystal& a, const korx::Crystal& b);

// The whole crystal data alike: the cell by cells_agree with `margin`, the standard
// uncertainties of the cell to the five decimals CRYSIN and CRYSDA carry, the space group,
// the contents by contents_agree and the radiation. Without roundings nothing is known of
// how the cells were written (CRYSIN, CRYSDA, the cell a model file gave in the block).
bool same_crystal_data(const korx::Crystal& a, const CellRounding& a_rounding, const korx::Crystal& b,
                       const CellRounding& b_rounding, CellMargin margin = CellMargin::Su);
bool same_crystal_data(const korx::Crystal& a, const korx::Crystal& b, CellMargin margin = CellMargin::Su);

}  // namespace qzstart
