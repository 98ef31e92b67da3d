// The end of a run that needs a step of the search that is not built yet.
#include "blorm/pending.hpp"

#include <string>

#include "blorm/output.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace blorm {

void step_not_built(korx::Context& ctx, Blorm& b, std::string_view step) {
    if (b.sets.size() > 0) hcoout(ctx, b, OutputMode::Intermediate);
    korx::shout(ctx, std::string(" BLORM: ") + std::string(step) + " is not built yet: the run ends here");
    korx::kestop(ctx);
    korx::keprox(ctx);
}

}  // namespace blorm
