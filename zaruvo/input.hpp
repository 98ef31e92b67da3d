// Input of the orientation search: the crystal data and the Patterson symmetry code, the
// control cards of the ZARUVO section of CONDA (orvin) and the model ATMOD (readat).
#pragma once

namespace korx {
class Context;
struct Crysa;
}  // namespace korx

namespace zaruvo {

struct Zaruvo;

// Patterson symmetry code of the Laue class and unique axis: 1 (x >= 0 stored),
// 2 (x, y >= 0), 3 (x, y, z >= 0), 4 (x, z >= 0).
int patterson_code(int ilaue, int iuniq);

// Reads CRYSDA, sets the code, reads the control cards; returns the PARAMS cards read.
int orvin(korx::Context& ctx, Zaruvo& z);
// Reads the model from ATMOD (left open on its slot): Cartesian coordinates, weights.
void readat(korx::Context& ctx, Zaruvo& z);

}  // namespace zaruvo
