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

// Bounds of the counts read from CRYSIN, RES/INS and CIF, checked before any arithmetic:
// atoms of one type per cell (the six-digit field of CELLCO) and formula units per cell
// (the three digits Z has in the listings). The reader of CRYSDA holds the file to them.
using korx::MAX_CELL_ATOMS;
using korx::MAX_Z;

// Whether atoms per cell (or per formula unit) and Z lie within those bounds.
inline bool count_in_range(double n) { return n >= 0.0 && n <= MAX_CELL_ATOMS; }
inline bool z_in_range(double z) { return z >= 0.0 && z <= MAX_Z; }

// Settles the formula (taken from the sources, confirmed, or typed) and Z (from the
// sources, or chosen at the terminal with a density table), fills the formula block
// words 1-205 and TYPSYM, NTYPE, FORMUL (per cell), Z and MOLW of the crystal block.
// Uses VOLUM and IMULT of the crystal block and the radiation index of WAVETT. True when
// the formula or Z was typed at the terminal.
bool cratom(korx::Context& ctx, korx::Crystal& crys, FormulaBlock& atoms, const Wavett& wavett);

}  // namespace qzstart
