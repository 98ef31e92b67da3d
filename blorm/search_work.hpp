// What the multi-atom steps of the search keep for the whole run: the minimum
// functions with their operators and polar scan built once, the prefixes of earlier
// stages, and the counts that drive the cost of the search.
#pragma once

#include <memory>
#include <vector>

#include "blorm/heavy_light.hpp"
#include "blorm/map_store.hpp"
#include "blorm/minimum_functions.hpp"

namespace blorm {

// The store's read-out by its current mode, as the minimum functions read it.
class StoreReadout : public PattersonReadout {
public:
    explicit StoreReadout(const MapStore& store) : store_(&store) {}
    double grdout(const Vec3& v) const override { return blorm::grdout(*store_, v); }
    const MapStore* store() const { return store_; }

private:
    const MapStore* store_;
};

// The prefixes of earlier stages (kind D starts of the consistent-set search), built
// once per run.
struct PrefixList {
    bool built = false;
    std::vector<std::vector<int>> prefixes;
};

// Counts of the work done (for the listing of the benchmark).
struct SearchCounts {
    long cross_pairs = 0;       // ocminf calls of the cross table
    long combinations = 0;      // combinations checked by the consistent-set search
    long image_nodes = 0;       // placements tried by image seeking
    long images = 0;            // image records made
    long models = 0;            // models discriminated
};

struct SearchWork {
    std::unique_ptr<StoreReadout> readout;
    std::unique_ptr<MinimumFunctions> mf;
    PrefixList prefixes;
    HeavyLightSetup hl;
    SearchCounts counts;
};

}  // namespace blorm
