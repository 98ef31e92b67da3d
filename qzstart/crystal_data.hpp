// The crystal-data driver: crysda gathers the crystal data from their sources (an old
// CRYSDA, RES/INS, CIF, CRYSIN, the terminal) with crinit, settles space group, cell and
// contents, and writes CRYSDA (and a new CRYSIN when items were missing).
#pragma once

#include "qzstart/crysin_origin.hpp"
#include "qzstart/crystal_prep.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// The whole preparation; every failure is an error stop.
void crysda(korx::Context& ctx, CrystalPrep& prep);
// The same with CRYSIN and the model files compared by the caller, which has made the
// stops for edits that cannot be used (stop_for_unusable_edits) on that comparison.
void crysda(korx::Context& ctx, CrystalPrep& prep, const CrysinComparison& now);

// The error stops of an edit of CRYSIN or of a model file that the preparation could not
// use (`check`, of CRYSIN and the model files as they are now).
void stop_for_unusable_edits(korx::Context& ctx, const CrysinCheck& check);

// The sources, each later one overriding what an earlier one gave; the cell and the
// radiation are asked at the terminal when no source gave them.
void crinit(korx::Context& ctx, CrystalPrep& prep);

}  // namespace qzstart
