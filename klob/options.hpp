// The obsolete option METFOU of KLOB.
#pragma once

namespace korx {
class Context;
}

namespace klob {

// Obsolete option: stops with an error.
[[noreturn]] void metfou(korx::Context& ctx);

}  // namespace klob
