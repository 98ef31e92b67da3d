// SPACE block word checks.
#include "qzstart/space_block.hpp"

#include <stdexcept>
#include <string>

namespace qzstart {

int SpaceBlock::check(int word) {
    if (word < 1 || word > SPACE_WORDS) {
        throw std::out_of_range("SPACE word " + std::to_string(word) + " outside 1-309");
    }
    return word;
}

void unpack_space(SpaceBlock& space) {
    const PackedSymmetry p = unpack_word6(space(SP_IPOLA));
    space(SP_IPOLA) = p.ipola;
    space(SP_ISYST) = p.isyst;
    space(SP_IMULT) = p.imult;
}

}  // namespace qzstart
