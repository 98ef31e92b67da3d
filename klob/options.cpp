// Options without their own routines in this build, and the obsolete METFOU.
#include "klob/options.hpp"

#include <string>

#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"

namespace klob {

void metfou(korx::Context& ctx) { korx::kerror(ctx, "METFOUR not available ", 0, "KLOB"); }

void option_not_built(korx::Context& ctx, std::string_view word) {
    korx::set_message_fmt(ctx, "(' Option ',A,' of KLOB is not built yet: nothing was done.')",
                          {std::string(korx::rtrim(word))});
    korx::shout(ctx);
}

}  // namespace klob
