// The heavy-light vector check: with one or two heavy atoms per asymmetric unit the
// vectors between heavy and light atoms show in the Patterson map; light-atom sites
// found among the Patterson peaks measure how much of that expected weight a heavy-
// atom model explains. Also the final re-ranking of the atom sets by this check.
#pragma once

#include <span>
#include <vector>

#include "blorm/discrimination.hpp"
#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int MAX_HL_CANDIDATES = 600;
inline constexpr int MAX_LIGHT_SITES = 32;
inline constexpr double HL_IMAGE_MATCH = 0.2;   // repeated images of a peak, heavy-heavy vectors
inline constexpr double HL_VECTOR_MATCH = 0.8;  // vectors of a light site to the model atoms
inline constexpr double CONTHL_NONE = 0.0001;   // the check does not apply

// A candidate light-atom vector: one Patterson-symmetry image of a peak.
struct HlCandidate {
    Vec3 x{};
    int peak = 0;     // 1-based entry of the peak list
    double value = 0.0;
};

// What the check builds once per run.
struct HeavyLightSetup {
    bool built = false;
    bool usable = false;
    int ll = 0;                 // last light type taken into account
    int nuxm = 0;
    double plimhl = 0.0;
    double pht = 0.0;
    double am = 0.0;
    std::vector<double> height;  // peak heights on the stored-map scale, [peak - 1]
    std::vector<double> vvp1;
    std::vector<HlCandidate> cand;
    bool capped = false;
};

// The last light type taken into account: of the types after the lightest heavy type f
// (z 1-based, ntype types), those whose Z exceeds 0.7 Z of the first; 0 when none.
int last_light_type(std::span<const int> z, int ntype, int f);
// The heavy-light limit: 0.8 of the theoretical height of a vector between types of
// atomic numbers zf and zll, times ICENT.
double heavy_light_limit(int zf, int zll, double per_z2, int icent);

// Removes later candidates repeating an earlier one of the same peak within dmax
// (whole cells); counts the distinct images per peak into count[peak - 1].
void delip2(const korx::Crystal& crys, std::vector<HlCandidate>& v, std::vector<int>& count, double dmax);

// The heavy-light value of a model from its cell positions and vectors (observed
// heights read): 0 with more than npmax positions, CONTHL_NONE when the check does
// not apply.
double heavy_light_value(korx::Context& ctx, Blorm& b, const ModelVectors& mv, std::span<const ModelAtom> atoms,
                         int npmax);

// Final re-ranking of the atom sets with the heavy-light check (npmax positions).
void discab_sets(korx::Context& ctx, Blorm& b, int npmax);

}  // namespace blorm
