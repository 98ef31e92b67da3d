// Vector sets of a positioned model: the allowed atom pairs, the operator differences
// with their equivalence table, the Patterson vectors that the model predicts with
// their weights, and the weights raised by the overlap of neighbouring vectors.
#pragma once

#include <array>
#include <vector>

#include "korx/numerics.hpp"

namespace korx {
class Context;
struct Crystal;
}  // namespace korx

namespace selkan {

struct Profix;

inline constexpr int MAX_VECTORS = 3600;      // vector store and the pair budget of veclco
inline constexpr int MAX_SETS = 48;           // vector sets: 24 operators, both signs
inline constexpr int EQT_WORDS = 360;         // words of the equivalence table
inline constexpr double VMAX_START = 10.0;    // longest intra-model pair (Angstrom)
inline constexpr double VMIN = 0.7;           // shortest pair and shortest vector (Angstrom)
inline constexpr double VMAX_BYPASS = -99.0;  // VMAX after veclco when the model cannot be used
inline constexpr double VMAX_STEP = 0.0001;   // VMAX is set this far below the first pair cut off
inline constexpr double VMAX_REPORT_BELOW = 9.0;
// Record of a pair closer than VMIN: it ranks before every allowed pair.
inline constexpr double SHORT_PAIR_DISTANCE = 0.1;
inline constexpr double SHORT_PAIR_KEY = 10.0;

// One predicted Patterson vector.
struct PatVector {
    korx::Vec3 x{};   // fractional
    double w = 0.0;   // Z_j Z_k (halved for a self vector, doubled in centric groups)
    double w2 = 0.0;  // w raised by the overlap with neighbouring vectors
    int j = 0;        // atom pair (1-based)
    int k = 0;
};

// The operator differences D = I - in R_s, one per vector set, and their table of
// equivalences: entry n, then pairs (m, +-s) with R_s D_n = +-D_m, then 0; a final 0.
struct OperatorSets {
    int nvset = 0;
    std::vector<korx::IMat3> d;
    std::vector<int> op;    // s of set n (element n-1)
    std::vector<int> sign;  // in of set n
    std::vector<int> eqt;
    std::vector<korx::IMat3> rot;  // R_s of the operators s = 1..NSYMM
};

// The vectors of the current model, set by set; END(n) (the vectors of sets 1..n) is
// kept from model to model so that an unchanged layout reuses the selection.
struct VectorStore {
    std::vector<PatVector> v;
    std::vector<int> end;
    bool first_call = true;

    int first(int n) const { return n == 1 ? 0 : end.at(n - 2); }  // 0-based index of set n's first vector
    int last(int n) const { return end.at(n - 1); }                 // one past its last
    int count(int n) const { return last(n) - first(n); }
};

// The atom pairs j < k (j = 1..NAT-1, k = j+1..NAT) whose distance lies within VMIN..VMAX.
struct PairList {
    std::vector<char> allowed;
    int nallowed = 0;
};
// 0-based position of pair (j, k), j < k, 1-based atoms of nat, in the pair order.
int pair_index(int j, int k, int nat);

// Pairs allowed with the limit vmax; xc Cartesian.
PairList classify_pairs(const std::vector<korx::Vec3>& xc, double vmax);
// The allowed pairs of a model for nvset vector sets (veclco): VMAX is lowered, and stays
// lowered, until the vectors fit the store; when not even the self vectors fit, VMAX
// becomes VMAX_BYPASS with the message on LIS1.
PairList veclco(korx::Context& ctx, const std::vector<korx::Vec3>& xc, int nvset, double& vmax);

// 1 when the n integers of a equal those of b, -1 when a = -b, else 0.
int iarreq(const int* a, const int* b, int n);
// Operator differences and equivalence table of the crystal (scadir, eqtrvs).
OperatorSets scadir(const korx::Crystal& crys);
void eqtrvs(OperatorSets& sets);
// True when vectors of set ivs seen through the signed operator invxns can meet
// vectors of set nset.
bool geqtvs(const OperatorSets& sets, int nset, int ivs, int invxns);

// Distances: Cartesian (iselfc) and fractional modulo whole cells (iselfg, iselgg).
// iselfc: d is the distance when the result is 1.
int iselfc(const korx::Vec3& x1, const korx::Vec3& x2, double dmax, double& d);
// True when x2 - x1, reduced to the nearest whole-cell image, is at most dmax long;
// d the squared length (set once the per-axis test passes).
bool within_cell_distance(const korx::Crystal& crys, const korx::Vec3& x1, const korx::Vec3& x2, double dmax,
                          double& d);

// The vectors of the model (veccal); returns CHANGED: true when a set's count
// differs from the previous model's (always for the first model).
bool veccal(const korx::Crystal& crys, const OperatorSets& sets, const std::vector<korx::Vec3>& rf,
            const std::vector<int>& iz, const PairList& pairs, VectorStore& store);

// Overlap factor of the profile at the squared distance r2 (linear between the points).
double profile_at(const Profix& profix, double r2);
// W2 of every vector: W plus the overlap with the vectors its Patterson images meet (ovltab).
void ovltab(const korx::Crystal& crys, const OperatorSets& sets, const Profix& profix, VectorStore& store);

}  // namespace selkan
