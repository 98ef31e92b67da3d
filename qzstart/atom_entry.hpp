// Interactive atom entry: atoms typed at the terminal (name and x, y, z) written as a
// new atom file ATOMS or ATMOD (atterm).
#pragma once

#include <string_view>

namespace korx {
class Context;
}

namespace qzstart {

// Whether a typed name is a valid atom name: a known element symbol (not Q) followed
// by a digit, a sign, a quote, an opening parenthesis or the end of the name.
bool valid_atom_name(std::string_view name);

// Creates the atom file of the logical name (ATOMS or ATMOD) on slot iunit from atoms
// typed at the terminal; returns the number of atoms written. The file is complete
// and rewound on return.
int atterm(korx::Context& ctx, int iunit, std::string_view name);

}  // namespace qzstart
