// The main routine of BLORM and its set-up: crystal data and symmetry codes (prepro),
// the heavy atoms (elems) and the alternative origins (getovc).
#pragma once

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int CRYSDA_SLOT = 3;
inline constexpr double DEFAULT_RADIUS = 2.7;

void prepro(korx::Context& ctx, Blorm& b);
void elems(korx::Context& ctx, Blorm& b);
void getovc(korx::Context& ctx, Blorm& b);

// The whole run after the start.
void blorm_main(korx::Context& ctx);

}  // namespace blorm
