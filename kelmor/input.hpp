// KELMOR's input: control data, E100, the job-log entry, the BINDUA reflections into
// the packed reflection table (diftin), the character line printer linprx and the
// program's main body.
#pragma once

#include <array>
#include <string_view>

#include "kelmor/difta0.hpp"

namespace korx {
class Context;
}

namespace kelmor {

inline constexpr int MAXREF = 2047;       // reflections the table may hold
inline constexpr double EMIN_START = 0.9;
inline constexpr double EMAX_SPAN = 0.9;

// Address-table layout of the packing.
struct PackLayout {
    std::array<int, 3> mhkl{};
    int lattice = 1;
    int kdiv = 1;
    int ldiv = 1;
    int nkl = 0;
    int nl = 0;
    int size = 0;
    int attempts = 1;     // layout attempts (control word 41)
    int reductions = 0;   // times the limits were lowered
};
// Chooses divisors and, where needed, lower limits so that the address table fits
// MCTMAX halfwords; m0 the limits after the MAXHKL card, ilatt the lattice of the cell.
PackLayout pack_layout(const std::array<int, 3>& m0, int ilatt);

// Control words 1 and 9 to 15, 39 and 41 from a layout.
void set_layout(Difta0& t, const PackLayout& p);

// Minimum Er of cycle i (1-based) when the control data gave none.
double default_ermin(int cycle, bool centrosymmetric);

// Fills difta0, the crystal block and SYSTA(276), (289), (63) from CRYSDA, CONDA,
// E100, QZLOG and BINDUA.
void diftin(korx::Context& ctx, Kelmor& s);

// Character line printer: ipr > 0 starts a listing on unit ipr (line format from
// MESSAGE), ipr = 0 adds an item, ipr < 0 prints what is left.
void linprx(korx::Context& ctx, Kelmor& s, int ipr, std::string_view item, int len, int n);

// The whole program after keprog.
void kelmor_body(korx::Context& ctx);

}  // namespace kelmor
