// Recycling state of QZMAIN: the R2 history and the stability test (getr2x).
#pragma once

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// The R2 history test from cycle 6 on; may restore the best earlier atom set, rewrite
// the plan and end the program.
void getr2x(korx::Context& ctx, Qzmain& q);

}  // namespace qzmain
