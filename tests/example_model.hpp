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

namespace chain_testing {

using Lines = std::vector<std::string>;
using Position = std::array<double, 3>;

// Lines that hold the text.
inline long count_of(const Lines& lines, const std::string& wanted) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(wanted) != std::string::npos;
    });
}

inline std::string file_text(const std::filesystem::path& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// Distance (Angstrom) from the fractional position x to the model atom m moved to one
// of the eight origins of P 21/c (its centres of symmetry at 0 or 1/2 along each axis;
// origin 0 is the model's own), nearest over the operators of the group and the
// lattice translations.
inline double distance_to(const Position& m, const Position& x, int origin = 0) {
    constexpr double a = 8.865, b = 12.261, c = 11.124, cos_beta = -0.27211;  // beta 105.79
    const std::array<Position, 4> images{{{m[0], m[1], m[2]},
                                          {-m[0], 0.5 + m[1], 0.5 - m[2]},
                                          {-m[0], -m[1], -m[2]},
                                          {m[0], 0.5 - m[1], 0.5 + m[2]}}};
    double nearest = 1e9;
    for (const auto& p : images) {
        Position d{};
        for (int i = 0; i < 3; ++i) {
            d[i] = x[i] - p[i] - 0.5 * ((origin >> i) & 1);
            d[i] -= std::round(d[i]);
        }
        const double r2 = a * a * d[0] * d[0] + b * b * d[1] * d[1] + c * c * d[2] * d[2] +
                          2.0 * a * c * cos_beta * d[0] * d[2];
        nearest = std::min(nearest, std::sqrt(r2));
    }
    return nearest;
}

// Positions of the ATOM cards of an atom file.
inline std::vector<Position> atom_positions(const Lines& atoms) {
    std::vector<Position> found;
    for (const std::string& line : atoms) {
        std::istringstream card(line);
        std::string key, name;
        Position x{};
        if (card >> key >> name >> x[0] >> x[1] >> x[2] && key == "ATOM") found.push_back(x);
    }
    return found;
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

}  // namespace chain_testing
