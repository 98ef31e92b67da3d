// Cell contents of the compound: the formula, Z, the element data per atom type,
// molecular weight, calculated density, F(000) and the linear absorption coefficient.
#pragma once

#include "korx/crystal.hpp"
#include "qzstart/crystal_blocks.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// g/cm**3 per atomic mass unit per cubic Angstrom.
inline constexpr double AVOGAD = 1.6605655;

// Settles the formula (taken from the sources, confirmed, or typed) and Z (from the
// sources, or chosen at the terminal with a density table), fills the formula block
// words 1-205 and TYPSYM, NTYPE, FORMUL (per cell), Z and MOLW of the crystal block.
// Uses VOLUM and IMULT of the crystal block and the radiation index of WAVETT.
void cratom(korx::Context& ctx, korx::Crystal& crys, FormulaBlock& atoms, const Wavett& wavett);

}  // namespace qzstart
