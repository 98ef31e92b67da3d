// The consistent-set search: combinations of candidate positions, as many as the stage
// asks for, that can be given heavy-atom types within the counts of each type, hold no
// more atoms than the asymmetric unit has heavy atoms, and agree pair by pair in the
// cross table. The best 140 are kept, ranked by their occupancy and weakest value.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "blorm/cross_table.hpp"
#include "blorm/search_work.hpp"
#include "blorm/state.hpp"
#include "blorm/type_labels.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int MAX_LEVELS = 20;
// Combinations one stage examines at most; the search ends there with a LIS1 line.
inline constexpr long MAX_COMBINATIONS = 2000000;
// Work of the type propagation one stage may do at most (label comparisons); the
// search ends there with a LIS1 line. The measured datasets need up to about 7e6; the
// limit leaves seventy times that for structures not yet seen. A map without distinct
// peaks (random values, three heavy atoms sought) would go on to 4e9 (half a minute of a
// Release build); at the limit it ends after about 2.5 s (20 s of a sanitizer build).
inline constexpr double MAX_LABEL_WORK = 5.0e8;
// Coincidence of P1 vectors (Angstrom).
inline constexpr double P1_VECTOR_MATCH = 0.35;

// Consistent-set record words (PISET), 1-based. The flag has a word of its own after
// the others: a set of 20 atoms fills words 1 .. 20 with its positions.
namespace csw {
inline constexpr int ATMS = 21;
inline constexpr int KEY = 22;
inline constexpr int FIXED = 23;   // LSTART - 1
inline constexpr int FLAG = 24;    // -1 leading atoms only, 1 otherwise; 0 no image
}  // namespace csw

// The position numbers of a set record (words 1 .. 20 up to the first 0).
std::vector<int> set_positions(std::span<const double> record);

// What one stage of the search works with.
struct StageInput {
    TypeStage types;          // set size, types in play, counts and limits
    int nlead = 0;            // ELEMA 57
    int lead_type = 0;        // ELEMA 58
    double heavy = 1.0;       // ELEMA 34
    double plim = 0.0;        // PATDAT 6
    bool p1_mode = false;
};

// Block CONCOM and the per-level state of the search; candidate and level indices
// are 1-based.
class SetSearch {
public:
    SetSearch(const korx::Crystal& crys, const std::vector<Rec5>& p, const std::vector<int>& mulord,
              CrossTable& table, const StageInput& in);

    // The candidate list (position numbers in search order) and the restart level.
    std::vector<int> cand;   // [1..NT]; an excluded candidate holds its number - k MODC
    int nt = 0;
    int nh = 0;
    std::array<int, MAX_LEVELS + 2> idx{};
    std::array<int, MAX_LEVELS + 2> set{};
    int ibrk = 0;
    int modc = 1;
    int lstart = 1;
    Labels icanpk;           // labels of the current run
    long combinations = 0;   // combinations checked in this stage
    double label_work = 0.0; // label comparisons of the type propagation in this stage
    bool limit_reported = false;

    // Next combination in lexicographic order from level ibrk; false when done.
    bool upsetx();
    // Checks the current combination; true when it is a consistent set.
    bool chckco(double& psetvl, double& atmsvl);
    // First level that breaks the order of peak copies, or NH + 1.
    int mulset() const;
    // Type assignment of levels ibrk .. np2; true when level NH is reached.
    bool tstpks(int np2);
    // One run of the combination search from the current list and start level.
    void conspn(korx::Context& ctx, RankedList& piset);

    int position(int k) const;  // position number of candidate k (excluded or not)

private:
    const korx::Crystal* crys_;
    const std::vector<Rec5>* p_;
    const std::vector<int>* mulord_;
    CrossTable* table_;
    StageInput in_;
    std::array<double, MAX_LEVELS + 2> asum_{};
    std::array<double, MAX_LEVELS + 2> vmin_{};
    std::vector<Labels> level_labels_;  // ICAPKL: labels per level 1..21

    void exclude_layer(const Labels& next);
    void restore(int layers);
    void p1_mark_pairs(int previous_second);
    void p1_exclude_vector();
    void p1_unmark();
};

// One stage: candidates, start kind, the runs; ncosta[nh] becomes 2. sets: the atom
// sets of earlier stages (for the prefixes). Returns the combinations checked.
long consistent_sets(korx::Context& ctx, const korx::Crystal& crys, std::vector<Rec5>& p,
                     const std::vector<int>& mulord, CrossTable& table, const StageInput& in,
                     const RankedList& sets, PrefixList& prefixes, Ncosta& ncosta, RankedList& piset);

}  // namespace blorm
