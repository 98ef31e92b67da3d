// What crystal data each model file gave when the job starter made CRYSIN. Beside its
// origin REMARK, a CRYSIN made from the model files carries a second REMARK, which
// CRYSIN's reader passes over:
//   REMARK Crystal data of RES 1234567890 CIF 1234567890
// a checksum, per model file, of the crystal data that file gives read alone, as values
// (the cell and its standard uncertainties, the space group, the atoms per cell of each
// element whatever the order of the types, Z, the radiation as its tube). A model file
// whose records changed since CRYSIN was made (a comment, the atoms) but whose sum is as
// recorded gives the crystal data it gave then: its edit changed none of them, also where
// they differed from those taken from another file from the start. A CRYSIN of an earlier
// release has no such line: nothing is known of what its model files gave.
#pragma once

#include <cstdint>
#include <string>

#include "qzstart/model_files.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// The checksum of the crystal data a model file gives read alone.
std::uint32_t model_data_sum(const ModelData& file);

// The REMARK record of the crystal data the model files there now give.
std::string model_data_remark(korx::Context& ctx);

// Whether CRYSIN's REMARK records `file` with the sum of the crystal data it gives now;
// false when CRYSIN records nothing for it.
bool model_data_as_recorded(korx::Context& ctx, const ModelData& file);

}  // namespace qzstart
