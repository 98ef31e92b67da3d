// The model steps of the option driver: reading the model atoms, the scale and
// temperature factors before the structure-factor pass, and the scale choice and the
// rewrite of ATOMS after it.
#pragma once

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// Reads and checks the first atom set of ATOMS; scale of its header and of the
// recycling entries.
void read_model(korx::Context& ctx, Qzmain& q);
// Listing, BINFC header values 16-27, cell contents, scattering tables, p**2 checks and
// the Wilson mode.
void prepare_model(korx::Context& ctx, Qzmain& q);
// Scale choice after the structure-factor pass and the rewrite of ATOMS.
void after_structure_factors(korx::Context& ctx, Qzmain& q);

}  // namespace qzmain
