// ATODAT: the atom block of the orientation search and the translation-vector check.
// Atoms 1..NAT hold the model; atoms NAT+1 onward are work space of the programs (the
// accepted orientations of the output, the positioned models of the check).
#pragma once

#include <vector>

#include "korx/atoms.hpp"

namespace zaruvo {

// Atoms the block holds.
inline constexpr int ATODAT_MAXAT = 1026;

// Words of a model atom in ATODAT after the model is read (1-based, as korx::atw).
namespace atodat_word {
inline constexpr int WEIGHT = 4;     // atomic number as a real: the weight in the vector set
inline constexpr int ROTATED = 5;    // 5-7 rotated Cartesian coordinates of the output
inline constexpr int FRACTION = 8;   // 8-10 fractional coordinates of the output
}  // namespace atodat_word

struct Atodat {
    Atodat() : atoms(ATODAT_MAXAT) {}

    int nat = 0;                     // model atoms
    std::vector<korx::Atom> atoms;   // ATODAT_MAXAT slots; atom i is atoms[i-1]

    korx::Atom& atom(int i) { return atoms.at(static_cast<std::size_t>(i - 1)); }
    const korx::Atom& atom(int i) const { return atoms.at(static_cast<std::size_t>(i - 1)); }

    // Replaces the model by an atom set read from a file (at most ATODAT_MAXAT atoms).
    void load(const korx::AtomSet& set);
};

}  // namespace zaruvo
