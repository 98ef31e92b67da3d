// The crystal-data driver: crysda gathers the crystal data from their sources (an old
// CRYSDA, RES/INS, CIF, CRYSIN, the terminal) with crinit, settles space group, cell and
// contents, and writes CRYSDA (and a new CRYSIN when items were missing).
#pragma once

#include "qzstart/crystal_prep.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// The whole preparation; every failure is an error stop.
void crysda(korx::Context& ctx, CrystalPrep& prep);

// The sources, each later one overriding what an earlier one gave; the cell and the
// radiation are asked at the terminal when no source gave them.
void crinit(korx::Context& ctx, CrystalPrep& prep);

}  // namespace qzstart
