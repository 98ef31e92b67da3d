// Figures of merit of letter solutions: the phases of the strongest reflections per
// trial (dafoms), PSI0 over triplets with weak reflections, the negative quartets, and
// the combined figure CFOM that names the best solution.
#pragma once

#include <array>
#include <vector>

#include "kelmor/difta0.hpp"
#include "kelmor/difta1.hpp"
#include "kelmor/starting_set.hpp"

namespace korx {
class Context;
}

namespace kelmor {

inline constexpr int MAXADR = 4000;          // reflections the figures may address
inline constexpr int FOM_ENTRIES = 1000;     // entries per solution slot
inline constexpr int FOM_STRONGEST = 100;    // strongest reflections for PSI0
inline constexpr int FOM_WEAK = 100;         // weak reflections read from E100
inline constexpr int FOM_MIN_WEAK = 10;
inline constexpr int FOM_MIN_HITS = 10;      // triplet hits for a weak reflection to count
inline constexpr int FOM_MAX_TRIPLETS = 5000;
inline constexpr int FOM_MAX_QUARTETS = 500;

// One collected reflection of a trial: packed index, 1000 E, phase, 1000 weight.
struct FomEntry {
    int packed = 0;
    int e1000 = 0;
    int phase = 0;
    int w1000 = 0;
};

struct FomState {
    bool initialised = false;
    int slots_given = 0;
    double e1_strong = 0.0;
    int nrefl = 0;
    bool direct_parity = false;
    int trial = 0;                               // trial number being collected
    std::vector<FomEntry> current;
    std::vector<int> current_refl;               // reflection numbers of the current trial
    std::vector<std::vector<FomEntry>> slots;    // closed trials
    std::vector<int> entry_of;                   // reflection number -> entry (slot 1), -1 none
    std::vector<bool> strong;                    // entry of slot 1 among the strongest
    int nstrong = 0;
};

// The figures of one evaluation (for tests and listings).
struct FomFigures {
    std::vector<double> psi0;     // per solution, 0 when impossible
    std::vector<double> neq;
    int triplets = 0;
    int quartets = 0;
};

// A weak reflection of E100.
using WeakList = std::vector<Index>;

void dafoms_init(FomState& f, int slots, double e1_strong, int nrefl);
// Collects one reflection of trial `trial`.
void dafoms_collect(korx::Context& ctx, FomState& f, int trial, int packed, double e, int phase, double weight,
                    double e1, int refl);
// Discards the current trial.
void dafoms_drop(FomState& f);
// Evaluates the figures: reads the weak reflections from E100 and returns the best
// solution (0 when no figure can be formed).
int dafoms_evaluate(korx::Context& ctx, Kelmor& s, FomState& f, const Difta1& d1);
// The same with the weak reflections given; cons1/cons2 per solution (x 1000).
int dafoms_rank(korx::Context& ctx, Kelmor& s, FomState& f, const WeakList& weak,
                const std::vector<int>& cons1, const std::vector<int>& cons2, const std::vector<int>& numbers,
                FomFigures* figures = nullptr);

// Address-table look-up of q within the index limits: the reflection number (-1 when
// absent) and the shift code + 1, negative for a Friedel mate (generq).
struct Lookup {
    int refl = -1;
    int ish = 0;
};
Lookup generq(const Difta0& t, const Index& q);

// Sorts v ascending (at most 25 values); rank[p] = 0-based position before sorting of
// the p-th smallest, a later value going before an equal earlier one.
std::vector<int> ordtab(std::vector<double>& v);

// Combined figure of merit; returns the rank (1 best) of each solution.
struct ComfomInput {
    std::vector<int> cons1, cons2, numbers;   // per solution
    std::vector<double> psi0, neq;
    int triplets = 0;
    int quartets = 0;
};
struct ComfomResult {
    std::array<double, 4> weights{};
    std::vector<double> cfom;
    std::vector<int> rank;
    int best = 1;   // 1-based
};
ComfomResult comfom(korx::Context& ctx, const ComfomInput& in);

}  // namespace kelmor
