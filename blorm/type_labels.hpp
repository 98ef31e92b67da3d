// Atom-type labels of candidate positions: the heaviest type each position may still
// be, their propagation when one position's type is fixed, and the count checks.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "blorm/cross_table.hpp"

namespace blorm {

inline constexpr int MAX_TYPES = 10;

// The limits and counts of the current stage that the labels compare with.
struct TypeStage {
    int nht = 1;                          // types in play (ELEMA 59)
    std::array<int, MAX_TYPES + 2> nptyp{};  // atoms of type t in a set (ELEMA 45+t), 1-based
    int set_size = 1;                     // ELEMA 56
    std::array<double, MAX_TYPES + 2> self_limit{};  // PATDAT 14+t, 1-based
    std::array<std::array<double, MAX_TYPES + 2>, MAX_TYPES + 2> cross_limit{};  // PATDAT 14+i+10j
};

using Labels = std::vector<int>;  // one per position of the cross table, 1-based positions at [n-1]

// The lightest type from t towards the heavier ones, down to position n's label, that
// leaves every type its atoms; 0 when none.
int natyok(int n, int t, const Labels& labels, const TypeStage& st);
// NLEV + 1 when levels 1..nlev of set can be given types within the counts (lt then
// the type of the last level, searched from lt down to its label), else the first
// level that cannot.
int nraty(int& lt, const TypeStage& st, std::span<const int> set, int nlev, const Labels& labels);

struct LabelTrial {
    Labels labels;
    int nhtout = 0;
};
// One propagation pass from position n as type t.
LabelTrial tstaty(int n, int t, const Labels& labels, const CrossTable& table, const TypeStage& st);
// Position n tried as type t with up to ncycle further propagation passes.
LabelTrial atypks(int n, int t, const Labels& labels, int ncycle, const CrossTable& table, const TypeStage& st);
// The initial labels of all positions.
Labels selcpk(std::span<const Rec5> p, const CrossTable& table, const TypeStage& st);

}  // namespace blorm
