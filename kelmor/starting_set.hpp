// Starting set, origin and parity groups (qzop) and the table routines of KELMOR:
// packed index, equivalents, parity group, basic-set list, phase difference, sine table.
#pragma once

#include <array>

#include "kelmor/difta0.hpp"

namespace korx {
class Context;
}

namespace kelmor {

using Index = std::array<int, 3>;

// Packed index NKL h + NL k' + l' with the divided index of the packing lattice.
int inpack(const Difta0& t, const Index& h);
// Its inverse; the divided index is restored by the lattice condition.
Index unpak(const Difta0& t, int packed);
// Parity group 1..8 by the Laue class (ilaue) and unique axis (iuniq).
int igroup(int ilaue, int iuniq, const Index& h);
// Distinct equivalents of h into s.klad; friedel adds the mates -h' after them.
// Returns NE (without the mates).
int symeq(Kelmor& s, const Index& h, bool friedel);
// Appends (h, k, l, offset - first record offset) to the basic-set list; false when full.
bool iitab4(Difta0& t, const Index& h, int offset);
// D := A - B reduced to -179..180, DABS := |D|.
struct PhaseDifference {
    int d = 0;
    int dabs = 0;
};
PhaseDifference phdif(int a, int b);
// Fills the sine and translation tables.
void qz38(Sincos& sc);
// Address-table entry of an equivalent: sign of its packed index x ((code-1) 4096 + r).
void set_address(Difta0& t, const Equivalent& e, int record);

// Turns the read table into working records, writes BINDOP, fills the address table,
// chooses the starting set and sets the symbol mode.
void qzop(korx::Context& ctx, Kelmor& s);

}  // namespace kelmor
