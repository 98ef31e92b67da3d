// The Fourier program VERO: its state, the set-up of the synthesis (control data, the
// coefficient-file header, symmetry adapted to the map type, the grid) and the peak
// search.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "fft/fftda.hpp"
#include "fft/sections.hpp"
#include "four/searda.hpp"
#include "korx/atoms.hpp"
#include "korx/crystal.hpp"

namespace korx {
class Context;
}

namespace four {

// Largest padded map section (NX+2)(NZ+2) of the peak search, and the peak list.
inline constexpr int SECTION_BUDGET = 10000;
inline constexpr int MAXP = 993;
inline constexpr int MAX_PEAKS_WANTED = 943;
inline constexpr int GRID_LIMIT_X = 250;

struct GeometryLists;  // bond_tables.hpp

// The state of one run.
struct Vero {
    korx::Crystal crys;
    fft::Fftda fftda;
    Searda searda;
    std::vector<fft::PeakRecord> peaks;  // x, y, z, height word
    korx::AtomSet atoms;                 // input atoms of a Fourier map
    double scale = 0.0;                  // scale of the input atoms or BINFFT
    std::shared_ptr<GeometryLists> geometry;  // bad bonds and angles of the light atoms, judged before output
    std::vector<int> cluster;            // cluster number of each interpreted atom (0 none)
    int projections = 2;                 // projections of each cluster picture (1 to 3)
};

// Grid moduli and spacing chosen by the control data.
struct GridChoice {
    float spacing = 0.25F;
    bool automatic = true;
    std::array<int, 3> modulus{1, 1, 2};
};

// The half-map flag of a map type: 0 full map, -1 an operator maps y onto -y,
// 1 a translation of half a cell along b (or a centred lattice).
int half_map(const korx::Crystal& crys, int imap);

// Grid spacing before the grid loop (steps without a GRID card), with its messages.
float grid_spacing(korx::Context& ctx, const korx::Crystal& crys, const std::array<int, 3>& maxhkl, int imap);

// The grid loop: N(i) from the spacing, raised to multiples of the moduli with prime
// factors up to 5, shrunk until NX <= 250 and (NX+2)(NZ+2) < npmax.
std::array<int, 3> choose_grid(korx::Context& ctx, const korx::Crystal& crys, float spacing,
                               const std::array<int, 3>& modulus, int npmax);

// The set-up of the synthesis (fftin).
void fftin(korx::Context& ctx, Vero& vero, int npmax);

// Parabola through y1, y2, y3 at -1, 0, 1: its values at -2 and +2, limited to
// [0, y1] and [0, y3].
struct Extrapolated {
    double ym;
    double yp;
};
Extrapolated extpol(double y1, double y2, double y3);

// The peak list of the map file (pksrch): positions, heights, merged symmetry images.
void pksrch(korx::Context& ctx, Vero& vero, int ihalf, int iunit);

// From cycle 2 the cell contents grow to the input atoms of an element: types heavier
// than fluorine, from cycle 7 every type but hydrogen; an atom counts its copies in the
// cell (occupancy x IMULT / site multiplicity). Notes a change on LIS1.
void raise_cell_contents(korx::Context& ctx, Vero& vero);

// The search driver: input atoms, search parameters, the peak search, special positions.
void search(korx::Context& ctx, Vero& vero);

// The whole run after the start.
void vero_main(korx::Context& ctx);

}  // namespace four
