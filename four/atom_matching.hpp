// Matching of the input atoms with the peaks of a Fourier map (mates, damped shifts,
// satellites of heavy atoms, rejections, renumbering), the element assignment of the
// new peaks from the cell contents, and the atom-name routines atn4cn and atn2cn.
// quobfm (with its expected-peak-height check, modes 1 to 4) and atn24x are declared
// with the other interpretation services.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

struct Quobf;

// A peak within this distance of a symmetry image of an input atom is its mate.
inline constexpr double MATE_RADIUS = 0.48;
// Most satellite peaks remembered for the listing (later ones overwrite the last).
inline constexpr int MAX_SATELLITES = 133;
// Integrated height (100 x Z scale) below which a peak makes no new atom.
inline constexpr double NEW_ATOM_LEVEL = 50.0;

// Name from an element symbol (2 characters) and a number, made unique among names:
// C and 12 give C12, Cl and 5 give Cl5; a name in use is rebuilt with the number
// raised to 300 and above in steps of 100 (5 becomes 305, 405, ...).
std::string atn4cn(const std::string& symbol, int n, std::span<const std::string> names);

// Element symbol (2 characters, the second blank for a one-letter symbol) and number
// of an atom name; the number is negative when a character that is neither digit nor
// blank ends it (-999 when no digit came before), 0 when the second character is blank.
struct SplitName {
    std::string symbol;
    int number = 0;
};
SplitName atn2cn(const std::string& name);

// The damped step towards a mate at distance d (Angstrom) found as peak j (1-based)
// by one of nat input atoms: the atom moves by the difference vector over the
// returned divisor WAV.
double mate_divisor(double d, int j, int nat);

}  // namespace four
