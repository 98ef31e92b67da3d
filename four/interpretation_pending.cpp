// Interpretation services that are not built yet: each ends the run with an error stop
// that names it, so that no interpretation silently skips a step. A service moves out
// of this file when its own file defines it.
#include <string>
#include <string_view>

#include "four/interpretation_services.hpp"
#include "korx/runctl.hpp"

namespace four {

namespace {

[[noreturn]] void not_built(korx::Context& ctx, std::string_view what, std::string_view routine) {
    korx::kerror(ctx, std::string(" ") + std::string(what) + " is not built yet", 0, routine);
}

}  // namespace

int expeak(korx::Context& ctx, Vero&, int, int, int) { not_built(ctx, "Expected peak heights", "EXPEAK"); }
ClusterInfo clstrs(korx::Context& ctx, Vero&, int) { not_built(ctx, "Molecular clusters", "CLSTRS"); }
void pictur(korx::Context& ctx, Vero&, int) { not_built(ctx, "Cluster pictures", "PICTUR"); }

}  // namespace four
