// Atom rejection by R2 contribution: the structure factor with the contribution of every
// atom (fcalc7), the counts and limits of the rejection, the acceptance criteria, the
// choice of the atoms to delete and the replanning at recycling stage 8 or 9. The pass
// itself (autofr) is declared with the driver's steps in rejection.hpp.
#pragma once

#include <span>
#include <vector>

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

// E**2 values below this are raised to it.
inline constexpr double E2_FLOOR = 1.0e-6;
// Heavy atoms (Z at least this) meet the heavy-atom criterion.
inline constexpr int HEAVY_ATOM_Z = 14;
// At most this share of the model's sum of Z**2 may be deleted.
inline constexpr double DELETABLE_Z2 = 0.9;
// Atoms beyond the last this many are never analysed singly.
inline constexpr int ANALYSED_ATOMS = 500;

// The contribution of one atom to A and B of the current reflection.
struct AtomTerm {
    double a = 0.0;
    double b = 0.0;
};

// Structure factor of the reflection in the FCALCA work record (h in HE(:,1), s, s**2)
// with the contribution of each atom: grid index (word 161), Fc and phase (163, 164),
// A and B (165, 166); terms[i] the share of atom i. Returns the expected intensity
// ETAO2 of the reflection (unknown part with BR, known part with BP).
double fcalc7(const korx::Crystal& crys, korx::Fcalca& fc, const korx::ScatteringTables& tables,
              korx::HklSymmetry& sym, int keyt, std::span<const korx::Atom> atoms, std::span<const int> itype,
              std::vector<AtomTerm>& terms);

// Non-hydrogen atoms per asymmetric unit: of the cell contents (natend), of the model
// (natnow), and still missing (natres).
struct ExpectedCounts {
    int natend = 0;
    int natnow = 0;
    int natres = 0;
};
ExpectedCounts expected_counts(const korx::Crystal& crys, const korx::Fcalca& fc);

// How many atoms may go and which atoms are analysed: atoms 1..istorm as one group,
// istore..NAT singly; istart is the first that may be deleted.
struct RejectionLimits {
    int ndelm = 0;
    int natfix = 0;
    int istart = 1;
    int istore = 2;
    int istorm = 1;
};
// The limits before the pass; NATL is raised to NATS here.
RejectionLimits initial_limits(int nat, int nats, int& natl, int nrecy, int natend);

// The scattering power of a deleted atom leaves the model: SUMEF2 loses the atom's
// share f**2 x occupancy x multiplier (the population multiplier of the set-up: IMULT,
// lattice centring included, or NLATT in the expanded mode; the occupancy in memory is
// per asymmetric unit, divided by the site multiplicity), and p**2 follows.
void remove_scattering(Qzmain& q, const korx::Atom& atom, int type, double multiplier);

// Standard deviation of the relative contributions cr[first..last] about their mean
// avcr over the na analysed indexes: the index of a fixed group (group; 0 for none)
// adds no term, but the sum is still divided by na, the count the mean was taken over.
double contribution_sd(std::span<const double> cr, double avcr, int first, int last, int group, int na);

// The criteria on the relative contributions: heavy atoms (crtest) and light ones
// (crtes1).
struct Criteria {
    double crtest = 0.0;
    double crtes1 = 0.0;
};
Criteria acceptance_criteria(double avcr, double sdcr, double psq, int icycl, double r2x, double r2_expected);

// The final number of atoms to delete from the initial limit and the candidates.
int final_deletion_limit(int ndelm, int nat, int icycl, double r2x, double r2_expected, double psq, int candidates);

// The atom to delete next among atoms istart..NAT (1-based) not yet deleted, or 0: the
// largest relative contribution, that of an atom heavier than 1.2**2 times the mean Z
// being divided by the root of Z over the mean Z. value receives the compared value.
int choose_deletion(std::span<const double> cr, const std::vector<bool>& deleted, std::span<const int> z,
                    double zmean, int istart, double& value);

// CONDA and QZSYST after deletions at stage 8 or 9: a Fourier map, then KLOB.
void replan_after_rejection(korx::Context& ctx, int nrecy);

}  // namespace qzmain
