// Space-group entry and cell checks: the symbol asked for or confirmed, checked and
// interpreted (spgrin, sgtest, setrsg), the cell made to fit the crystal system
// (sgcell), and the derived cell terms, volume esd and cell matrices (crcell).
#pragma once

#include "korx/crystal.hpp"
#include "qzstart/crystal_blocks.hpp"
#include "qzstart/space_block.hpp"

namespace qzstart {

// sgtest results (KEND).
inline constexpr int SGTEST_INTERPRET = 0;      // pass SPGR to the interpreter
inline constexpr int SGTEST_RHOMBOHEDRAL = -1;  // rhombohedral axes: SPACE filled by setrsg
inline constexpr int SGTEST_REJECTED = 1;       // a message was written

// sgcell results (KEND).
inline constexpr int SGCELL_FITS = 0;
inline constexpr int SGCELL_MISFIT = -1;

// Rhombohedral groups on rhombohedral axes, by their number in the list of R symbols
// (R 3, R 3 1, R -3, R -3 1, R 3 2, R 3 M, R 3 C, R -3 M, R -3 2/M, R -3 C, R -3 2/C).
enum RhombohedralSymbol : int {
    RSG_R3 = 1, RSG_R3B = 3, RSG_R32 = 5, RSG_R3M = 6, RSG_R3C = 7, RSG_R3BM = 8, RSG_R3BC = 10
};

// The whole space-group entry: returns when the space group and the cell agree; asks
// again at the terminal, or stops with "CELL and SPGR incompatible". True when the
// symbol taken was typed at the terminal.
bool spgrin(korx::Context& ctx, korx::Crystal& crys, SpaceBlock& space);

// The cell (and its esds) made to fit the crystal system of the symbol SPGR holds, as
// the entry does when it takes that symbol, without a question; messages go to the
// terminal. False, the cell then perhaps as it was, when the symbol or the cell is refused.
bool fit_cell_to_space_group(korx::Context& ctx, korx::Crystal& crys);

// The same without a word on the terminal or the listings, and never a stop: the cell of
// crystal data read to be compared, as CRYSDA would hold it.
void fit_cell_unlisted(korx::Context& ctx, korx::Crystal& crys);

// Checks and normalises the symbol in CARD; on success SPGR holds it (upper case,
// one blank between items). Messages go to the unit slot iout.
int sgtest(korx::Context& ctx, korx::Crystal& crys, SpaceBlock& space, int iout);

// SPACE of a rhombohedral group on rhombohedral axes (nrsg one of RhombohedralSymbol);
// word 6 is left packed like the interpreter's.
void setrsg(SpaceBlock& space, int nrsg);

// Checks the cell against ISYST and IUNIQ of the crystal block and makes it fit
// exactly; SGCELL_FITS or SGCELL_MISFIT (the cell is then unchanged).
int sgcell(korx::Crystal& crys);

// Volume and its esd, the reciprocal cell, the cell terms, the equivalent hexagonal or
// rhombohedral cell, the cell matrices; listed on LIS2.
void crcell(korx::Context& ctx, korx::Crystal& crys, const SpaceBlock& space, MatrixBlock& matrix, Celtt& celtt);

// Standard deviation of the volume for the crystal system (cell and esds with angles
// in degrees; iuniq chooses the monoclinic angle).
double volume_esd(const korx::Cell& cell, const korx::Cell& cellsd, int isyst, int iuniq);

}  // namespace qzstart
