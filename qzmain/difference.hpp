// The difference-structure pass over BINFO (dicalc) that feeds the difference data for
// KELMOR and the coefficient routines, and the clean-up after a Fourier run (wissen).
#pragma once

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// A BINFC item whose first word is below this marks a rejected reflection.
inline constexpr double REJECTED_FC = -990.0;

// One pass over BINFO (and BINFC or BINFC2 in step) for the option in difdif word 1;
// the difference data of each reflection come from didual (difference_data.hpp).
// Returns the number of reflections the pass accepted (for option 1: sent to KELMOR).
int dicalc(korx::Context& ctx, Qzmain& q);
// Deletes BINDUA, BINDIF and E100 where they exist.
void wissen(korx::Context& ctx);

}  // namespace qzmain
