// Scale, temperature factors and the model atom file of QZMAIN: the pieces of the
// model steps (read_model, prepare_model, after_structure_factors of model.hpp) that
// decide something on their own.
#pragma once

#include <span>

namespace korx {
class Context;
struct Atom;
}  // namespace korx

namespace qzmain {

struct Qzmain;

// Atoms beyond this are not written back into ATOMS.
inline constexpr int MAX_REWRITTEN_ATOMS = 499;

// Cell contents raised to the model's population (from cycle 3 on): types heavier than
// fluorine, and from cycle 7 on every type but hydrogen; an atom counts its copies in
// the cell (special positions once per image). Returns true when a type changed.
bool raise_cell_contents(Qzmain& q, int icycl);

// The scattering fraction p**2 after the scattering tables: listed, warned about, held
// at 1.0 above 1.0, or the run stops above 1.3.
void check_scattering_fraction(korx::Context& ctx, Qzmain& q);

// The Wilson mode for the scale step (KEYWIL) from the model, unless it is already 4.
int wilson_mode(int keywil, bool recycling, std::span<const korx::Atom> atoms, double psq);

// The scale choice after the structure-factor pass (cycle 3 scale, the Fourier
// program's SCALEX, the old scale, or the new scale of the atom rejection).
void choose_scale(korx::Context& ctx, Qzmain& q);

// Writes the model into ATOMS with the QZMAIN header and appends it to ATOLD.
void rewrite_atoms(korx::Context& ctx, Qzmain& q);

}  // namespace qzmain
