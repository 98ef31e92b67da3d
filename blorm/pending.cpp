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
    const std::string line = std::string(" BLORM: ") + std::string(step) + " is not built yet: the run ends here";
    for (int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx), korx::lis2_slot(ctx)}) {
        korx::write_line(ctx, slot, line);
    }
    korx::kestop(ctx);
    korx::keprox(ctx);
}

}  // namespace blorm
