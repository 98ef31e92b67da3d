// Image seeking: a consistent set fixes each position only up to its own origin,
// polar shift and enantiomorph; the pair vectors the map supports are combined,
// relative to one view atom, into placements whose every ring of vectors closes.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "blorm/cross_table.hpp"
#include "blorm/minimum_functions.hpp"
#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int MAX_PAIR_VECTORS = 190;
inline constexpr int MAX_IMAGE_LEVELS = 20;
// Ring closure: the vector between two placed atoms matches a pair vector within this.
inline constexpr double RING_MATCH = 0.8;
// Placements one stage tries at most; image seeking ends there with a LIS1 line, so
// that a run always ends.
inline constexpr long MAX_IMAGE_NODES = 1000000;

// One relative placement of atom b against atom a (a < b, 1-based), b's sign the
// enantiomorph of its placement.
struct PairVector {
    Vec3 v{};
    double value = 0.0;
    int a = 0;
    int b = 0;  // signed
};

// True when an image (key, value sum) repeats a listed one: keys within 0.01 and value
// sums within 0.1 or 0.5 %.
bool same_image(double listed_key, double listed_sum, double key, double sum);

// The image seeking of one stage.
class ImageSeeker {
public:
    ImageSeeker(const korx::Crystal& crys, const MinimumFunctions& mf, std::array<double, 3> plimf);

    double atbest = 0.0;   // largest occupancy sum of an image so far
    int natmin = 2;        // fewest atoms an image must place
    long nodes = 0;        // enumeration nodes (cost count)
    long pair_calls = 0;   // ocminf calls for pair vectors (cost count)

    // The set's atoms (5 words each), its fixed leading atoms and its number; adds its
    // images to the list; returns the number of images found for it (duplicates too).
    int seek(korx::Context& ctx, std::span<const Rec5> atoms, int nfix, int set_number, RankedList& images);

    // The pair vectors of the current set (after seek).
    const std::vector<PairVector>& pairs() const { return pairs_; }

private:
    const korx::Crystal* crys_;
    const MinimumFunctions* mf_;
    std::array<double, 3> plimf_;
    std::vector<Rec5> atoms_;
    std::vector<PairVector> pairs_;
    int view_ = 0;
    std::vector<PairVector> view_vectors_;  // a = view atom, b = signed target
    std::array<PairVector, MAX_IMAGE_LEVELS + 1> chosen_{};  // the view vector of each level
    int set_number_ = 0;
    int nfix_ = 0;
    int found_ = 0;
    bool limit_reported_ = false;

    void vimage();
    int selvwp();
    bool vecrin(int level, const PairVector& choice, double& valim, double& sumvim) const;
    void enumerate(korx::Context& ctx, int level, int last_target, double valim, double sumvim,
                   RankedList& images, bool& extended);
    void record(int level, double valim, double sumvim, RankedList& images);
};

// Image seeking for all consistent sets of the stage (the symmetry search of P1
// solutions in P1 mode); fills images (85-word records, at most 30) and marks the
// sets without an image (word 20 = 0). Returns the enumeration nodes visited.
long fixone(korx::Context& ctx, const korx::Crystal& crys, const MinimumFunctions& mf, const std::vector<Rec5>& p,
            RankedList& piset, std::array<double, 3> plimf, bool p1_mode, RankedList& images);

}  // namespace blorm
