// Interpretation services that are not built yet: each names itself on the listings and
// ends the run with a chain stop (QZSYST becomes STOP, CONDA goes), so that no
// interpretation silently skips a step and no half-planned cycle follows. A service
// moves out of this file when its own file defines it.
#include <string>
#include <string_view>

#include "four/interpretation_services.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace four {

namespace {

[[noreturn]] void not_built(korx::Context& ctx, std::string_view what, std::string_view routine) {
    korx::shout2(ctx, std::string(" ") + std::string(what) + " (" + std::string(routine) +
                          ") is not built yet: the run ends here.");
    korx::kestop(ctx);
    korx::keprox(ctx);
}

}  // namespace

int expeak(korx::Context& ctx, Vero&, int, int, int) { not_built(ctx, "Expected peak heights", "EXPEAK"); }

}  // namespace four
