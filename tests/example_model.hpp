// Looking at what a job on the example compound (4-bromobenzophenone, P 21/c) left:
// counting listing lines, reading a file whole, the model the reflections were
// calculated from, distances to its atoms, and the atoms of ATOMS and ATOLD files.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/real_data.hpp"

namespace chain_testing {

using Lines = std::vector<std::string>;
using Position = std::array<double, 3>;

// Lines that hold the text.
inline long count_of(const Lines& lines, const std::string& wanted) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(wanted) != std::string::npos;
    });
}

using real_data::atom_positions;
using real_data::file_text;

// The non-hydrogen atoms of the model the reflections were calculated from
// (tools/make_example_reflections.cpp), fractional coordinates; the bromine first.
inline constexpr std::array<Position, 15> MODEL{{
    {0.27571, 0.55016, 0.56388},
    {-0.00419, 0.34006, -0.02852},
    {0.12994, 0.36235, 0.02998},
    {0.16514, 0.40770, 0.15891},
    {0.29476, 0.47477, 0.20342},
    {0.32760, 0.51709, 0.32370},
    {0.23082, 0.49233, 0.39947},
    {0.10121, 0.42525, 0.35496},
    {0.06837, 0.38294, 0.23468},
    {0.26334, 0.34500, -0.02542},
    {0.24070, 0.35626, -0.15345},
    {0.36514, 0.34008, -0.20513},
    {0.51223, 0.31264, -0.12878},
    {0.53487, 0.30137, -0.00075},
    {0.41043, 0.31755, 0.05093},
}};

// The cell and operators of P 21/c the model was calculated in (beta 105.79 degrees).
inline const real_data::Crystal& p21c() {
    static const real_data::Crystal crystal{
        {8.865, 12.261, 11.124, 90.0, 105.79, 90.0},
        {real_data::identity(), *real_data::parse_operator("-x,1/2+y,1/2-z"),
         *real_data::parse_operator("-x,-y,-z"), *real_data::parse_operator("x,1/2-y,1/2+z")}};
    return crystal;
}

// Distance (Angstrom) from the fractional position x to the model atom m moved to one
// of the eight origins of P 21/c (its centres of symmetry at 0 or 1/2 along each axis;
// origin 0 is the model's own), nearest over the operators of the group and the
// lattice translations.
inline double distance_to(const Position& m, const Position& x, int origin = 0) {
    const Position shift{0.5 * (origin & 1), 0.5 * ((origin >> 1) & 1), 0.5 * ((origin >> 2) & 1)};
    return p21c().distance(m, x, shift);
}

// Model atoms that the positions reproduce within tol, for the best of the eight
// origins (the positions all taken at that one origin).
inline int model_atoms_found(const std::vector<Position>& found, double tol) {
    int best = 0;
    for (int origin = 0; origin < 8; ++origin) {
        const auto n = std::count_if(MODEL.begin(), MODEL.end(), [&](const Position& m) {
            return std::any_of(found.begin(), found.end(),
                               [&](const Position& x) { return distance_to(m, x, origin) < tol; });
        });
        best = std::max(best, static_cast<int>(n));
    }
    return best;
}

// One atom set of the history file ATOLD: its header card and the positions of its atoms.
struct AtomSet {
    std::string header;
    std::vector<Position> atoms;
};
inline std::vector<AtomSet> atom_sets(const Lines& atold) {
    std::vector<AtomSet> sets;
    for (const std::string& line : atold) {
        if (line.rfind("ATOMS ", 0) == 0) sets.push_back({line, {}});
        else if (!sets.empty()) {
            const std::vector<Position> x = atom_positions({line});
            sets.back().atoms.insert(sets.back().atoms.end(), x.begin(), x.end());
        }
    }
    return sets;
}

// The example's crystal data as a SHELX instruction file (4-bromobenzophenone, P 21/c).
inline const Lines EXAMPLE_INS = {"TITL exampl",
                                  "CELL 0.71073 8.865 12.261 11.124 90.0 105.79 90.0",
                                  "ZERR 4 0.002 0.003 0.002 0.0 0.02 0.0",
                                  "LATT 1",
                                  "SYMM -X, 1/2+Y, 1/2-Z",
                                  "SFAC C H BR O",
                                  "UNIT 52 36 4 4",
                                  "HKLF 4",
                                  "END"};

}  // namespace chain_testing
