// Choice of a free unit slot.
#include "qzstart/unit_slots.hpp"

#include "korx/context.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"

namespace qzstart {

namespace {
constexpr int FIRST_PROGRAM_SLOT = 9;
}

// Takes the lowest free slot but does not reserve it: two calls with no file opened in between
// give the same number.
int free_unit_slot(korx::Context& ctx, const char* routine) {
    for (int slot = FIRST_PROGRAM_SLOT; slot <= korx::MAXUNIT; ++slot) {
        if (!ctx.units.is_open(slot)) return slot;
    }
    korx::kerror(ctx, "No free unit slot for a crystal-data file", 0, routine);
}

}  // namespace qzstart
