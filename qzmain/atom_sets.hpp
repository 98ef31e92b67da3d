// Atom sets of QZMAIN: the next candidate set of an ATOMS file with several sets
// (atin7). The model part of the scattering tables for a set (fcalii) is declared
// with the structure-factor pass.
#pragma once

namespace korx {
class Context;
struct Atom;
struct Crystal;
}  // namespace korx

namespace qzmain {

struct Qzmain;

// Short-list length of the atom listing of a later set.
inline constexpr int ATIN7_LIST_LENGTH = 10;

// Reads the next set from the ATOMS file open and positioned on slot SYSTA(2) into the
// model, drops its Fourier peaks (Q atoms) and leaves the set's header card parsed.
// nset goes up by one, or becomes -nset when the file holds no further set.
void atin7(korx::Context& ctx, Qzmain& q, int& nset);

// Equivalent isotropic B of an atom whose anisotropic terms are in reciprocal-cell
// form (b11 ... b12 as the structure-factor sums use them).
double beq_of_beta(const korx::Crystal& crys, const korx::Atom& atom);

}  // namespace qzmain
