// The X2AT option: a SHELX instruction or result file (XYZN) read as the atom file
// ATOMS, with the free variables of FVAR decoded and "=" continuation cards joined.
#pragma once

#include <span>
#include <vector>

#include "korx/atoms.hpp"

namespace korx {
class Context;
}

namespace klob {

// Free variables of FVAR (value 1 is the overall scale).
inline constexpr int MFVAR = 99;
// Atoms read from one SHELX file.
inline constexpr int X2AT_MAXAT = 2513;
// Values of one SHELX atom: x y z sof U(iso) or U11 U22 U33 U23 U13 U12.
inline constexpr int SHELX_VALUES = 10;
// Riding factors at or below this mark an atom that rides on nothing.
inline constexpr double RIDING_LIMIT = 0.0005;

// One value of a SHELX atom card with its free-variable code decoded; fvar[m-1] is
// free variable m (absent ones count as 0). Returns false for a code that refers to
// free variable 1 with a negative sign or to a free variable that is 0.
bool decode_shelx_value(double& v, std::span<const double> fvar);

// Decodes the first nvar values of the atom (KI: 1 done, -1 a bad code).
int atoshx(std::span<const double> fvar, int nvar, korx::Atom& atom);

// Checks the parsed card as a SHELX atom card: the atomic number of its element (0
// when the card is no atom card) and its SFAC number. The card may be re-parsed with
// its leading blanks removed.
struct ShelxAtomCard {
    int iz = 0;
    int isfac = 0;
};
ShelxAtomCard atomsh(korx::Context& ctx);

// The atoms of the SHELX file on slot iunit (values as on the file, free variables
// decoded). A card is an atom card when it has an atom name, an integer SFAC number of
// a type of the SFAC cards and x, y and z; every other card is passed over (with its
// "=" continuation), each unknown first word named once on LIS2.
struct ShelxAtoms {
    std::vector<korx::Atom> atoms;
    std::vector<double> fvar;
};
ShelxAtoms atomis(korx::Context& ctx, int iunit, int maxat);
ShelxAtoms atshel(korx::Context& ctx, int iunit);

// The X2AT option: XYZN to ATOMS (the old ATOMS appended to ATOLD first).
void x2at(korx::Context& ctx);

}  // namespace klob
