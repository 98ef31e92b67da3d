// The user's crystal-data file CRYSIN: the reader rdcrin and the writer wrcrin.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "korx/crystal.hpp"
#include "korx/numerics.hpp"
#include "qzstart/crystal_blocks.hpp"
#include "qzstart/crysin_origin.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// Positions of the CRYSIN keywords in their list (LINP index - 1).
enum CrysinKey : int {
    KEY_TITLE = 0, KEY_CELL, KEY_CELLSD, KEY_SPGR, KEY_FORMUL, KEY_Z, KEY_WAVE, KEY_ORIN,
    KEY_HKLF, CRYSIN_KEYS
};

// What rdcrin found besides the crystal block.
struct CrysinItems {
    std::array<int, CRYSIN_KEYS> linp{};  // 1 when the keyword was given (TITLE never)
    korx::Mat3 orin{};                    // orientation matrix, row i from ORIN line i
};

// Reads CRYSIN, already open on SLOT_CRYSIN, into the crystal block (CELL, CELLSD,
// SPGR, TYPSYM, FORMUL per cell, NTYPE, Z, RADSYM) and WAVETT; closes it with KEEP.
// A bad file is an error stop; missing items set SYSTA(KNEWCR).
CrysinItems rdcrin(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett);

// The crystal data of CRYSIN read without listing them (a bad file is the same error
// stop as for rdcrin): nothing when CRYSIN is absent, ends early, lacks any of cell,
// space group, contents and radiation, or (unless `orin` allows it) carries an
// orientation matrix, which a comparison of crystal data does not cover. SYSTA(KHKLF)
// becomes the number of CRYSIN's HKLF record (0 when it has none).
enum class Orin { Refused, Allowed };
std::optional<korx::Crystal> crysin_crystal_data(korx::Context& ctx, Orin orin = Orin::Refused);

// Writes a new CRYSIN from the crystal block and the cell contents (per formula unit,
// and Z) of the formula block, with the orientation matrix when one is given, and lists
// it on LIS1. A CRYSIN that exists already is first copied beside it (see the return).
// When the data came from source files only (`made_from` not empty), the REMARK that
// records them goes in as the second record (see crysin_origin.hpp), and the REMARK of
// the crystal data each of them gave before the END record (model_data_record.hpp).
// Returns the name of that backup copy, or nothing when there was no old file.
std::optional<std::string> wrcrin(korx::Context& ctx, const korx::Crystal& crys,
                                  const FormulaBlock& atoms, const MatrixBlock& matrix,
                                  const SourceSums& made_from = {});

}  // namespace qzstart
