// The end of a run that needs a step of the search that is not built yet.
#pragma once

#include <string_view>

#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

// Writes the atom sets found so far to ATOMS, says on the terminal and the listings
// which step is missing, and ends the job with a chain stop.
[[noreturn]] void step_not_built(korx::Context& ctx, Blorm& b, std::string_view step);

}  // namespace blorm
