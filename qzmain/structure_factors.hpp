// Structure factors of the model atoms: the atom-set preparation (fcalii), the
// structure-factor pass into BINFC or BINFC2 (fcalc) and the structure factor of one
// reflection (fcalc1 standard, fcalc2 per operator in the P1-expanded mode).
#pragma once

#include <span>

namespace korx {
class Context;
struct Atom;
struct Crystal;
class Fcalca;
class HklSymmetry;
struct ScatteringTables;
}  // namespace korx

namespace qzmain {

struct Qzmain;

// Scattering fractions of atom set iset (0: the set in memory).
void fcalii(korx::Context& ctx, Qzmain& q, int iset);
// Structure-factor pass over BINFO for atom set iset.
void fcalc(korx::Context& ctx, Qzmain& q, int iset);

// Header values and items of BINFC and BINFC2.
inline constexpr int BINFC_NH = 27;
inline constexpr int BINFC_NIT = 2;
inline constexpr float FC_REJECTED = -999.0f;  // Fc (BINFC) or EPSIL2 (BINFC2) of a rejected reflection
inline constexpr double PHASE_FLOOR = 0.0001;  // BINFC2: a phase that must carry a sign
namespace binfc {
inline constexpr int NAT = 25;
inline constexpr int P1SQ = 26;
inline constexpr int PSQ = 27;
}  // namespace binfc
// NIT of BINFC2: EPSIL2, SF2, SF2P and a pair per operator.
constexpr int binfc2_nit(int nsymm) { return 2 * nsymm + 3; }

// The model as the structure-factor sums need it: atoms (anisotropic terms in
// reciprocal-cell form), their types, and the kind of temperature factor (KEYT).
struct ModelAtoms {
    std::span<const korx::Atom> atoms;
    std::span<const int> itype;
    int keyt = 1;
};

// One reflection, standard mode: reads h (FCALCA HE(:,1)), s and s**2; writes the grid
// index (word 161), HE of all operators, Fc and phase (163, 164) and A, B (165, 166).
void fcalc1(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, const ModelAtoms& model);
// One reflection, expanded mode: the grid index, HE, IEQ, epsilon (167), EPSIL2 (168)
// and the amplitude and phase of the model transform at every new index h R_k.
void fcalc2(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
            korx::HklSymmetry& sym, const ModelAtoms& model);

}  // namespace qzmain
