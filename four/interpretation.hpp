// Interpretation of the peaks by map type (quobon), the interpretation of a Fourier map
// (quobf), and the recycling decision that plans the next cycle in CONDA and QZSYST.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

struct Services;

// System words that the interpretation reads or sets.
namespace sysw {
inline constexpr int NKEEP_LOGGED = 67;   // NKEEP of the NAT= log entry
inline constexpr int NREJECTED = 68;      // primary atoms rejected by the geometry check
inline constexpr int NOFREE = 280;        // all input atoms renamed following the crystal data
inline constexpr int FREE = 281;          // call word FREE
inline constexpr int FREE_RENAMING = 282; // free renaming in force
}  // namespace sysw

inline constexpr int IRECY_COUNTERS = 8;
inline constexpr int MAXTYPES = 10;

// Interpretation words of an atom (1-based, words 6-10 of the atom table).
namespace aiw {
inline constexpr int HEIGHT = 6;    // height word of the mate peak
inline constexpr int PEAK = 7;      // peak number; at the end the approximate radius
inline constexpr int INTEGR = 8;    // integrated height on the 100 x Z scale
inline constexpr int NEQUIV = 9;    // equivalent positions in the cell
inline constexpr int TYPE = 10;     // type index (1 = heaviest)
}  // namespace aiw

// Strategies of the NAT= log entry.
inline constexpr int KPROG_NONE = 0;
inline constexpr int KPROG_FOURIER_ONLY = 9;

// State of one interpretation of a Fourier map, shared by its steps.
struct Quobf {
    int ntypez = 0;
    int nrecyo = 0;
    int log_run = 0;                            // run of the NAT= entry, 0 none
    std::array<int, IRECY_COUNTERS> irecy{};   // interpretation counters
    int irecyd = 0;                             // atoms moved noticeably
    double qppqq = 0.0;
    int natnoh = 0;
    int natpsq = 0;
    int natdif = 0;
    int ilast = 1;
    double rtymax = 0.0;
    double psqn = 1.0;
    std::array<double, MAXTYPES> rcelty{};     // satellite skip distance, then radius
};

// Element types of the cell contents, heaviest first (equal elements added).
struct CellTypes {
    int n = 0;
    std::array<std::string, MAXTYPES> symbol{};  // 2 characters
    std::array<int, MAXTYPES> iz{};
    std::array<double, MAXTYPES> count{};        // atoms per cell
    int find(int atomic_number) const;           // 0-based index, -1 none
};
CellTypes cell_types(const korx::Crystal& crys);

// Dummy-peak name: first letter Q, a second character that is not a digit removed.
std::string dummy_name(const std::string& name);

// The interpretation after the peak search: quobon, then, for an interpreted Fourier
// map, the clusters and the atom output.
void interpret(korx::Context& ctx, Vero& vero);
void interpret(korx::Context& ctx, Vero& vero, const Services& sv);

// The closing lines of a run in the recycling loop: the finished cycle and, when the loop
// has ended, its completion and where the final atoms are.
void closing_lines(korx::Context& ctx, const Vero& vero);

// Dispatch by map type, called once after the peak search.
void quobon(korx::Context& ctx, Vero& vero, int imap, double& zscal, const Services& sv);
// The interpretation of a Fourier map.
void quobf(korx::Context& ctx, Vero& vero, double& zscal, const Services& sv);

// Start-up of quobf: call words, strategy, recycling state, table unit, BOV.
void quobf_start(korx::Context& ctx, Vero& vero, Quobf& q);
// Satellite skip distance per type from the ELEM records of CRYSDA.
void type_radii(korx::Context& ctx, Vero& vero, Quobf& q);

// ---------------------------------------------------------------------------
// The recycling decision (pure parts)
// ---------------------------------------------------------------------------

// Strategy after the filter: 4, 5, 6, 8 and above 10 mean no recycling.
int filter_kprog(int kprog);

// Stage held at 5 while interpretation counters are non-zero, stage 9 after cycle 12.
// Returns false when recycling ends (stage above 8).
bool hold_stage(int cycle, int& stage, int irecys);

// PSQN from PSQ of the coefficient file.
double psqn_of(double psq);

// NATDIF from the atoms considered, the input atoms and NATPSQ.
int natdif_of(int nfind, int nat, int natpsq);

// Atoms passed on to the next cycle.
int atoms_for_next_cycle(int natom, int natpsq, int natnoh, int natdif, int nat);

// Stage raised to 5 from cycle 3 on.
int late_stage(int cycle, int stage, int n, int natnoh, int nat, double r2x);

// NATPSQ: atoms of the list until Z^2 x equivalent positions exhaust NNNR.
int natpsq_walk(const Vero& vero, double psqn);

// The next plan: CONDA and QZSYST lines.
struct Plan {
    std::vector<std::string> conda;
    std::vector<std::string> qzsyst;
};
struct PlanInput {
    std::string ccode;
    std::string title;
    bool recycle = false;
    int kprog = 0;
    int cycle = 0;
    int nrecy = 0;
    int nat = 0;
};
Plan plan_next_cycle(const PlanInput& in);
// Writes the plan over QZSYST (slot 2) and CONDA (slot 4).
void write_plan(korx::Context& ctx, const Plan& plan);

}  // namespace four
