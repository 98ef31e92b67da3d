// Calculations of QZMAIN that are not built yet: each ends the run with an error stop
// that names it, so that no option silently skips a step.
#include <string>

#include "korx/runctl.hpp"
#include "qzmain/rejection.hpp"

namespace qzmain {

namespace {

[[noreturn]] void not_built(korx::Context& ctx, std::string_view what, std::string_view routine) {
    korx::kerror(ctx, std::string(" ") + std::string(what) + " is not built yet", 0, routine);
}

}  // namespace

void autofr(korx::Context& ctx, Qzmain&, int, int&, int&, int) { not_built(ctx, "The atom rejection AUTOFR", "AUTOFR"); }

}  // namespace qzmain
