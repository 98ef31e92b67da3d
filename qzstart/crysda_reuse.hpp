// Whether an existing CRYSDA still holds the crystal data the user gives in CRYSIN, so
// that a job that goes on in the same directory keeps CRYSDA and the merged data.
#pragma once

#include "korx/crystal.hpp"
#include "qzstart/crysin_origin.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// True when the two blocks have the same cell and its standard deviations, space
// group, cell contents (types, atoms per cell, Z) and radiation, to the precision the
// files carry them.
bool same_crystal_data(const korx::Crystal& crysda, const korx::Crystal& crysin);

// The same for one part: the cell (not its esds), the space-group symbol (case and
// blanks aside), the cell contents (types, atoms per cell, Z) and the radiation symbol.
bool same_cell(const korx::Crystal& a, const korx::Crystal& b);
bool same_space_group(const korx::Crystal& a, const korx::Crystal& b);
bool same_contents(const korx::Crystal& a, const korx::Crystal& b);
bool same_radiation(const korx::Crystal& a, const korx::Crystal& b);

// False when a reflection file, or an INS or RES file, was written after BINFO (new
// measured data, or perhaps another HKLF number for the merge), or when the
// HKLF number of CRYSIN (SYSTA(KHKLF) as crysin_matches_crysda leaves it; 0 none) is not
// the one the merge used (the job log on `log_slot`): the merged data are then out of
// date. True when there is no BINFO.
bool merged_data_current(korx::Context& ctx, int log_slot);

// True when CRYSIN gives all of those items and they equal the CRYSDA open on `slot`
// (read again from its start; the slot is closed afterwards), and CRYSIN is not one
// the job starter made from a RES/INS file or CIF that changed since (its `origin`, as
// check_crysin_origin finds it now). Nothing is listed.
bool crysin_matches_crysda(korx::Context& ctx, int slot, CrysinOrigin origin);

}  // namespace qzstart
