// Structure factors of the model atoms: the atom-set preparation (fcalii) and the
// structure-factor pass into BINFC or BINFC2 (fcalc).
#pragma once

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// Scattering fractions of atom set iset (0: the set in memory).
void fcalii(korx::Context& ctx, Qzmain& q, int iset);
// Structure-factor pass over BINFO for atom set iset.
void fcalc(korx::Context& ctx, Qzmain& q, int iset);

}  // namespace qzmain
