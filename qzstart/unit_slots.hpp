// Unit slots of the crystal-data preparation and the choice of a free slot.
#pragma once

namespace korx {
class Context;
}

namespace qzstart {

inline constexpr int SLOT_CRYSDA = 3;
inline constexpr int SLOT_BINFO = 11;
inline constexpr int SLOT_CRYSIN = 14;

// The first program slot (9..20) that holds no open file. The shared slots 1-8 (QZJOB
// and QZLOG, QZSYST, CRYSDA, CONDA, the terminal and the listings) are never offered,
// so a reader of an extra file cannot disturb them. No free slot stops the run.
int free_unit_slot(korx::Context& ctx, const char* routine);

}  // namespace qzstart
