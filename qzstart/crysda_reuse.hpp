// Whether an existing CRYSDA still holds the crystal data the user gives in CRYSIN, so
// that a job that goes on in the same directory keeps CRYSDA and the merged data.
#pragma once

#include "qzstart/crysin_origin.hpp"
#include "qzstart/crystal_values.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// False when a reflection file, or an INS or RES file, was written after BINFO (new
// measured data, or perhaps another HKLF number for the merge), or when the
// HKLF number of CRYSIN (SYSTA(KHKLF) as crysin_matches_crysda leaves it; 0 none) is not
// the one the merge used (the job log on `log_slot`): the merged data are then out of
// date. True when there is no BINFO.
bool merged_data_current(korx::Context& ctx, int log_slot);

// Whether `crysda` holds the crystal data `crysin` gives as a CRYSDA made from it now
// would: the cell (made to fit the space group, as CRYSDA holds it) to the five decimals
// of CRYSDA's fields, not within its su, for CRYSDA is made from CRYSIN and an edit of
// CRYSIN's cell within its su is still an edit; the rest as same_crystal_data (the
// contents in any order of the types).
bool crysda_holds_crysin_data(const korx::Crystal& crysda, const korx::Crystal& crysin);

// True when CRYSIN gives every item of the crystal data and the CRYSDA open on `slot`
// holds them (crysda_holds_crysin_data; CRYSDA read again from its start, the slot closed
// afterwards), and CRYSIN is not one the job starter made from a RES/INS file or CIF that
// changed since (its `origin`, as check_crysin_origin finds it now). Nothing is listed.
bool crysin_matches_crysda(korx::Context& ctx, int slot, CrysinOrigin origin);

}  // namespace qzstart
