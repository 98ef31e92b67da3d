// The obsolete option METFOU.
#include "klob/options.hpp"

#include "korx/runctl.hpp"

namespace klob {

void metfou(korx::Context& ctx) { korx::kerror(ctx, "METFOUR not available ", 0, "KLOB"); }

}  // namespace klob
