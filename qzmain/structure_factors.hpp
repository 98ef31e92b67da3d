// Structure factors of the model atoms: the atom-set preparation (fcalii), the
// structure-factor pass into BINFC or BINFC2 (fcalc) and the structure factor of one
// reflection (fcalc1 standard, fcalc2 per operator in the P1-expanded mode).
#pragma once

#include <array>
#include <span>

#include "korx/crystal.hpp"
#include "korx/reflections.hpp"

namespace korx {
class Context;
struct Atom;
class Fcalca;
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

// ---------------------------------------------------------------------------
// The pieces of a structure-factor sum, shared with the sums per atom of the atom
// rejection. All work on the reflection in the FCALCA work record.
// ---------------------------------------------------------------------------
namespace sfsum {

// The phase angle h.x in cycles.
inline double phase_cycles(const korx::Hkl& h, const std::array<double, 3>& x) {
    return h[0] * x[0] + h[1] * x[1] + h[2] * x[2];
}

// Position of s (word 159) on the 0.0025 grid: the point below it and the fraction
// beyond; the nearest point goes to word 161.
struct GridPoint {
    int is = 1;
    double del = 0.0;
};
GridPoint grid_point(korx::Fcalca& fc);

// f of every type present in the model at the reflection's s, interpolated linearly on
// the grid (sets word 161 through grid_point).
std::array<double, korx::MAXTYPE> type_factors(const korx::Crystal& crys, korx::Fcalca& fc,
                                               const korx::ScatteringTables& tables);

// cos and sin of a phase angle in cycles, from the sine table.
struct CosSin {
    double c = 1.0;
    double s = 0.0;
};
CosSin table_cos_sin(const korx::ScatteringTables& tables, double p);

// h R_k of every operator for h in HE(:,1), also into HE of the work record.
korx::HklEquivalents equivalents(const korx::Crystal& crys, korx::Fcalca& fc, korx::HklSymmetry& sym);

// Phase shifts h.t_k in cycles of the operators with a translation (h itself, not h R_k).
std::array<double, korx::MAXSYM> translation_shifts(const korx::Crystal& crys, const korx::Fcalca& fc,
                                                    const korx::Hkl& h);

// Phase in degrees, 0 to below 360 also in single precision; 0 for an amplitude of at
// most 0.001.
double phase_degrees(double a, double b, double amplitude);

// Fc, its phase, A and B into the work record (words 163 to 166).
void store_fc(korx::Fcalca& fc, double a, double b, double amplitude);

// A BINFO item into the work record (words 156 to 158) with h in HE(:,1) and s, s**2
// (words 159, 160); returns h.
korx::Hkl take_binfo_item(const korx::Crystal& crys, korx::Fcalca& fc, std::span<const float> item);

// A reflection the pass rejects: s above STLMAX, or an index above its MAXHKL (upper
// limits only, signed comparison).
bool outside_limits(const korx::Fcalca& fc, const korx::Hkl& h);

}  // namespace sfsum

}  // namespace qzmain
