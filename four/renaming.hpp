// Renaming of light peaks (qzrecy): new atoms named after a heavier second- or
// third-row element whose peaks are no stronger than those of the light atoms.
#pragma once

#include <string>

#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

struct Services;

// The name with its element part replaced by the symbol (2 characters, the second
// blank for a one-letter symbol) and its number kept.
std::string renamed(const std::string& name, const std::string& symbol);

// Integrated height (100 x Z scale) at or below which a new P, S or Cl atom of the
// early cycles counts as a light atom: half of the expected 100 x Z.
inline constexpr double LOW_PEAK_PER_Z = 50.0;

void qzrecy(korx::Context& ctx, Vero& vero, const Services& sv);

}  // namespace four
