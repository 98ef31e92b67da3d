// Bond and angle tables of the interpreted atoms (quobb) and the geometry figure of
// badness that rejects light atoms with unusual bonds and angles (geofob; both are
// declared with the other interpretation services).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "four/vero.hpp"

namespace korx {
class Context;
}

namespace four {

// Contacts of one atom: the symmetry images of atoms within the sum of the radii.
inline constexpr int ANGLE_CONTACTS = 9;      // contacts that make angles
inline constexpr int MAX_ANGLES = 9866;       // angles stored for the whole list
inline constexpr double SHORT_CONTACT = 0.85; // Angstrom
inline constexpr double ON_SYMMETRY_SQ = 0.04;

// Limits of the badness lists.
inline constexpr int MAX_BADNESS = 1000;
inline constexpr int MAX_OVERCOORDINATED = 100;

struct Contact {
    int atom = 0;        // 1-based
    double d = 0.0;      // Angstrom
    korx::Vec3 diff{};   // image minus atom, fractions
};

struct Angle {
    int first = 0;
    int second = 0;
    int degrees = 0;     // 0: not measured
};

// One entry of badness: a bond (first 0, middle, last) or an angle at the middle atom.
struct Badness {
    int first = 0;
    int middle = 0;
    int last = 0;
    double value = 0.0;
};

// What the bond tables collect for the geometry check.
struct GeometryLists {
    std::vector<Badness> entries;
    std::vector<std::vector<int>> overcoordinated;  // centre, then up to 9 neighbours
    std::vector<Contact> contacts;                  // of the atom being tabulated
    std::vector<Angle> angles;                      // its non-zero angles
};

// All contacts of atom i (1-based) among the first n atoms of the list, and whether the
// atom lies on (-1) or close to (1) a symmetry element (0 neither).
struct Contacts {
    std::vector<Contact> list;
    int symmetry = 0;
};
Contacts contacts_of(const Vero& vero, int i, int n);

// Angle at the atom between two contacts, degrees rounded; 0 when either is shorter
// than 0.3 Angstrom.
int bond_angle(const korx::Crystal& crys, const Contact& k, const Contact& l);

// Badness of a bond length and of a bond angle between light atoms (0 inside the
// usual ranges of organic chemistry, at most 1.4; angles weighted by one half).
double bond_badness(double d);
double angle_badness(int degrees);

// quobb with the R2 refinement under free renaming given by the caller.
void bond_tables(korx::Context& ctx, Vero& vero, const std::function<void(korx::Context&, Vero&)>& refine);

}  // namespace four
