// The image-seeking function of a positioned model: the heaviest vectors of each set
// are read on the Patterson map, and the figure is sum P / sum W over the vectors that
// the map supports least (the lowest ratios P/W).
#pragma once

#include <functional>
#include <vector>

#include "korx/numerics.hpp"

namespace selkan {

struct VectorStore;

inline constexpr int MAX_SELECTED = 960;    // map reads per model
inline constexpr int M_START = 200;         // lowest values per set at the start of a run
inline constexpr int MALL_MAX = 200;        // ratios in one figure
inline constexpr int SET_LIMIT_1 = 24;      // L1
inline constexpr int SET_LIMIT_2 = 48;      // L2
inline constexpr int SET_LIMIT_MAX = 100;   // most vectors a set keeps
inline constexpr double M_FRACTION = 0.3;   // share of a set's vectors that counts in M
inline constexpr int M_MIN = 3;

// The set limits L1 and L2: lowered once to the per-set share of the 960 reads, they
// stay lowered for the rest of the run.
struct SetLimits {
    int l1 = SET_LIMIT_1;
    int l2 = SET_LIMIT_2;
};

// The vectors chosen for the map reads: their store indices, set by set, each set's
// part in falling W2.
struct Selection {
    std::vector<int> index;
    std::vector<int> set_end;  // end of set n's part (element n-1), cumulative
    int nminsel = 0;           // fewest vectors kept by a set
    int nmin2 = 0;             // fewest kept by a set other than set 1
    int nsel() const { return static_cast<int>(index.size()); }
};

// One selected vector with its map value.
struct Selected {
    korx::Vec3 x{};
    double w = 0.0;   // W2, the weight with overlap
    double p = 0.0;   // map value
    double pw = 0.0;  // P / W
};

// The selection of every set and M (selvec); M never rises.
void selvec(const VectorStore& store, int nvset, SetLimits& limits, Selection& selection, int& m);
// The selected vectors of the current model in selection order (x, y, z, W2).
std::vector<Selected> selected_vectors(const VectorStore& store, const Selection& selection);

// The map value at a fractional vector.
using MapReader = std::function<double(const korx::Vec3&)>;

// Sum P / sum W over the mall vectors with the lowest P/W (the earlier of equal ratios
// first); 0 when there is no vector or no weight.
double isf(int mall, const std::vector<Selected>& v);
// Reads the map at every selected vector and returns the model's figure over the
// min(NVSET M, 200) lowest ratios of all sets together.
double calisf(std::vector<Selected>& v, int nvset, int m, const MapReader& read);

}  // namespace selkan
