// Records that QZMAIN writes on both listings, and the mode flag of the P1-expanded data.
#pragma once

#include <string_view>
#include <vector>

#include "korx/format.hpp"

namespace korx {
class Context;
}

namespace qzmain {

// One formatted record on LIS1 and then on LIS2.
void write_both(korx::Context& ctx, std::string_view format_text, const std::vector<korx::fmt::Value>& items = {});

// Whether the run works with the data expanded to P1 (EXPAND, SYSTA(289)).
bool expanded(const korx::Context& ctx);

}  // namespace qzmain
