// The CRYSDA writer: the crystal-data file of the compound, record for record, with
// its symmetry records (crsymm) and the records of an old CRYSDA it does not know.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korx/numerics.hpp"
#include "qzstart/crystal_prep.hpp"

namespace korx {
class Context;
}

namespace qzstart {

// Writes CRYSDA on slot 3 from the preparation's blocks, with the origin translation
// vectors of the group as the NORIG and ORGVEC records. Unknown records of an old CRYSDA are carried over
// after a REMARK line. Stores NELEC (and IUNIQ 3 for tetragonal, trigonal on hexagonal
// axes and hexagonal groups) in the crystal block. Closes the file with KEEP.
void crwrit(korx::Context& ctx, CrystalPrep& prep);

// The symmetry records NSYMM, SYMMAT, NLATT, CENVEC, NSXYZ and SYMIT of a SPACE block.
std::vector<std::string> crsymm(const SpaceBlock& space);

// One SYMIT coordinate: rotation row r and translation t in twelfths (0-11) as the
// translation text (3 characters) followed by the coordinate text (4 characters).
std::string symit_coordinate(const korx::IVec3& row, int twelfths);

// The records of an old CRYSDA that are kept: lines whose first word is not a known
// key, each with the lines beginning with a blank that directly follow it.
inline constexpr int CRYSDA_KEYS = 46;
bool is_known_crysda_key(std::string_view word);

}  // namespace qzstart
