// Discrimination of models: the best assignment of the heavy-atom types to the sites
// of each image, the interatomic vectors the model implies in the whole cell with
// their expected weights from the peak profile, and the figure of merit from the
// ratios of observed to expected Patterson heights.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "blorm/minimum_functions.hpp"
#include "blorm/state.hpp"

namespace korx {
class Context;
}

namespace blorm {

inline constexpr int MAX_CELL_POSITIONS = 3840;
inline constexpr int MAX_MODEL_VECTORS = 3600;
// Entries of the overlap table at most (24 MB). A true model of 20 heavy atoms in a
// centred orthorhombic or monoclinic group needs some tens of thousands; only dense
// models in high-symmetry groups come near this.
inline constexpr int MAX_OVERLAPS = 1000000;
inline constexpr int MAX_IMAGES_PER_ATOM = 144;
// Coincidence of cell positions and of vectors (Angstrom).
inline constexpr double MODEL_MATCH = 0.1;
inline constexpr double AMINM_LOWEST = 0.3;  // PATDAT 4
inline constexpr double RATIO_CAP = 1.9;     // PATDAT 5

// A model atom: x, y, z, occupancy factor, atomic number.
using ModelAtom = std::array<double, 5>;

// The model in the cell (MOVECS): positions with the atom each came from, and the
// unique vectors: x, y, z, expected weight, observed height above the zero level.
struct ModelVectors {
    std::vector<Vec3> pos;
    std::vector<int> atom;     // 1-based model atom of each position
    std::vector<Rec5> vecs;
    std::vector<int> entries;  // overlap-table entries under each vector (ovlwbt)
    bool vectors_capped = false;
};

// One overlap: a vector and the two model atoms whose difference lies under it.
struct Overlap {
    int vec = 0;
    int atom_i = 0;
    int atom_j = 0;
    double w = 0.0;
};

// What the discrimination needs of the run.
struct DiscrimInput {
    const korx::Crystal* crys = nullptr;
    const Origins* origins = nullptr;
    const PattersonReadout* map = nullptr;
    double zero_level = 25.0;       // PATDAT 2
    double per_z2 = 1.0;            // PATDAT 3
    const Profix* profix = nullptr;
    int nht = 1;                    // ELEMA 59
    std::array<int, 11> z{};        // atomic number of type t, 1-based
    std::array<int, 11> cell_count{};  // ELEMA t: atoms of type t per cell
    std::array<int, 11> lconst{};   // fewest sites of type t an assignment needs
    bool p1_mode = false;
    int overlap_room = MAX_OVERLAPS;  // entries the overlap table may hold
};

// Positions in the cell and unique vectors of a model (observed heights not yet read).
ModelVectors veccap(const DiscrimInput& in, std::span<const ModelAtom> atoms);
// Reads each vector's height above the zero level.
void observed_heights(const DiscrimInput& in, ModelVectors& mv);
// (sum of Z over the cell positions)**2 with the atomic number of each position's atom.
double intwgt(const ModelVectors& mv, std::span<const double> zat);
// The overlap table (at most `room` entries; capped reports when it was cut: the vectors
// not reached then have no entry at all).
std::vector<Overlap> ovlwgt(const DiscrimInput& in, const ModelVectors& mv, bool& capped, int room = MAX_OVERLAPS);
// Expected weights of the vectors (word 4) from the overlaps and the atomic numbers;
// the number of entries under each vector into mv.entries.
void ovlwbt(ModelVectors& mv, std::span<const Overlap> ov, std::span<const double> zat);
// Mean of the msum smallest ratios observed/expected and the smallest ratio. A vector
// without any overlap entry (entries given and 0: the table ran out of room) has no
// expected weight to compare with; it is left out and counted in `unweighted`.
struct RatioStats {
    double aminm = 0.0;
    double amim1 = 0.0;
    int unweighted = 0;
};
RatioStats isfp(std::span<const Rec5> vecs, std::span<const int> entries = {});
// Peak-profile weight at r**2 (linear between the tabulated points).
double profile_weight(const Profix& profix, double r2);

// Every assignment of types 1..nht to the sites (each site needing need[n] atoms of
// its type's pool), in order from the heaviest; f receives the types (1-based sites).
void combis(std::span<const int> need, std::span<const int> pool, int nht,
            const std::function<void(std::span<const int>)>& f);

// Best type assignment and figure of merit of one model (atoms' word 5 receives Z).
struct Merit {
    double val1x = -1.0;
    double aminm = 0.0;
    double amim1 = 0.0;
    double conthl = 0.0;
    double sumiw = 0.0;
    bool vectors_capped = false;
    bool overlaps_capped = false;
    int unweighted = 0;    // vectors left out of the ratios (no overlap entry)
};
// conthl_of: the heavy-light check of the model's cell vectors (0 when not applied).
Merit atifco(const DiscrimInput& in, std::vector<ModelAtom>& atoms,
             const std::function<double(const ModelVectors&, std::span<const ModelAtom>)>& conthl_of);

// The COMVAL of one assignment from the ratio statistics: -2 when AMINM is too low.
double comval(double aminm, double suminw, double conthl);

// Every image record becomes a candidate atom set in sets; returns the number accepted.
int discrx(korx::Context& ctx, const DiscrimInput& in, const RankedList& images, RankedList& sets,
           const std::function<double(const ModelVectors&, std::span<const ModelAtom>)>& conthl_of);

}  // namespace blorm
