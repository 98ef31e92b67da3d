// The option routines that KLOB dispatches to, besides at2x (atom_export.hpp).
#pragma once

#include <string_view>

namespace korx {
class Context;
}

namespace klob {

// Obsolete option: stops with an error.
[[noreturn]] void metfou(korx::Context& ctx);

// An option whose routine is not part of this build: says so on the terminal and both
// listings; the run goes on to its normal end (or back to the menu).
void option_not_built(korx::Context& ctx, std::string_view word);

}  // namespace klob
