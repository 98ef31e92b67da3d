// Origin translation vectors of a space group (origin): the shifts of the origin that
// the symmetry permits, found on a coarse grid, for the NORIG and ORGVEC records.
#pragma once

#include <array>
#include <vector>

#include "qzstart/space_block.hpp"

namespace qzstart {

inline constexpr int MAXORG = 216;  // vectors of the largest grid, 6 x 6 x 6

using OriginVector = std::array<double, 3>;

// The vectors (fractions 0 to below 1, the first always (0,0,0)) from the SPACE block
// after its word 6 has been unpacked (IPOLA in word 6, ISYST in word 7).
std::vector<OriginVector> origin(const SpaceBlock& space);

}  // namespace qzstart
