// Unpacking the SPACE block's packed symmetry word.
#include "qzstart/space_block.hpp"

namespace qzstart {

void unpack_space(SpaceBlock& space) {
    const PackedSymmetry p = unpack_word6(space(SP_IPOLA));
    space(SP_IPOLA) = p.ipola;
    space(SP_ISYST) = p.isyst;
    space(SP_IMULT) = p.imult;
}

}  // namespace qzstart
