// R2 refinement of the interpreted atoms under free renaming (fcalr2): B and element
// of each atom from the normalised-structure-factor residual R2 of three B values and
// three elements, with the parabola minimum (booth).
#pragma once

#include <array>
#include <span>
#include <vector>

#include "four/interpretation.hpp"
#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

// Minimum of the parabola through (b - db, r1), (b, r2), (b + db, r3), kept within
// [b - db, b + db] and at least 0.5.
struct BoothMinimum {
    double bnew = 0.0;
    double r2min = 0.0;
};
BoothMinimum booth(double r1, double r2, double r3, double b, double db);

// B step of the refinement: half the overall B, limited to 1 .. 3.
double refinement_delta_b(double bov);

// Per sorted type (heaviest first) the atomic numbers of the next lighter and the next
// heavier element an atom may become (0 none).
struct NeighbourElements {
    std::array<int, MAXTYPES> lighter{};
    std::array<int, MAXTYPES> heavier{};
};
NeighbourElements neighbour_elements(const CellTypes& types);

// Which atoms of a list may try their neighbour elements: within a run of consecutive
// atoms of one atomic number only the first nine may try the heavier element and only
// the last nine the lighter one.
struct ElementOffer {
    bool lighter = false;
    bool heavier = false;
};
std::vector<ElementOffer> element_offers(std::span<const int> atomic_numbers);

// The refinement of the searda 12 interpreted atoms against BINFO: changes B, IZ,
// type index and names in place.
void fcalr2(korx::Context& ctx, Vero& vero);

}  // namespace four
