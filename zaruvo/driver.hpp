// ZARUVO, the orientation search: the program's main routine.
#pragma once

namespace korx {
class Context;
}

namespace zaruvo {

struct Zaruvo;

// Rounds of refinement after the first significance selection.
inline constexpr int MAX_REFINEMENTS = 2;

// The orientation search after the program start: input, vector set, map, scan cycles,
// significance and refinement, output; ends the program normally.
void zaruvo_main(korx::Context& ctx);
// The same on a given state, without the normal end (tests).
void orient(korx::Context& ctx, Zaruvo& z);

}  // namespace zaruvo
