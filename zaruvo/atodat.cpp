// The atom block of the orientation search.
#include "zaruvo/atodat.hpp"

#include <algorithm>

namespace zaruvo {

void Atodat::load(const korx::AtomSet& set) {
    nat = std::min(set.nat(), ATODAT_MAXAT);
    std::fill(atoms.begin(), atoms.end(), korx::Atom{});
    std::copy_n(set.atoms.begin(), nat, atoms.begin());
}

}  // namespace zaruvo
