// Records on both listings and the mode flag of the P1-expanded data.
#include "qzmain/listing.hpp"

#include "korx/context.hpp"
#include "korx/messages.hpp"

namespace qzmain {

void write_both(korx::Context& ctx, std::string_view format_text, const std::vector<korx::fmt::Value>& items) {
    korx::write_fmt(ctx, korx::lis1_slot(ctx), format_text, items);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), format_text, items);
}

bool expanded(const korx::Context& ctx) { return ctx.systa(korx::EXPAND) != 0; }

}  // namespace qzmain
