// Fragment editor: deleting (D, DEL), replacing (R), undoing (U) and rotating (X, Y, Z);
// the naming and bond-length rules shared with the additions, and the vector routines.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "qzstart/ravu.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// Tolerance for detang: a component within this distance of zero counts as zero, so y / x is never
// formed with a vanishing x.
constexpr double SMALL = 1e-5;
constexpr double LEAST_ROTATION = 0.9;   // degrees
constexpr double DEGREE = 57.29578;
constexpr int Z_H = 1, Z_C = 6, Z_N = 7, Z_O = 8;
constexpr int MAX_DELETE = 11;
// Limits the scan to the first 10 neighbours; the target atom then brings the deletion list to
// MAX_DELETE at most.
constexpr int HYDROGENS_LOOKED_AT = 10;

// The blank is allowed because names are padded, so a bare symbol is followed by a space.
bool follows_symbol(char c) {
    return c == ' ' || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '\'' || c == '(';
}

// Every later atom moves down one place, so indices above i are stale after the call.
void remove_atom(Ravu& r, int i) { r.atoms.erase(r.atoms.begin() + i); }

}  // namespace

// ---------------------------------------------------------------------------
// Vector routines
// ---------------------------------------------------------------------------

double detang(double y, double x) {
    if (x > SMALL) {
        const double a = std::atan(y / x);
        return a < 0 ? a + 2 * std::numbers::pi : a;
    }
    if (x < -SMALL) return std::atan(y / x) + std::numbers::pi;
    if (y > SMALL) return std::numbers::pi / 2;
    if (y < -SMALL) return 1.5 * std::numbers::pi;
    return 0;
}

// Turns the points so that one lying at the given angle ends on the reference axis: for Z, (0, 1)
// turned by pi/2 becomes (1, 0). This is why an angle from detang can be passed in directly, and
// the negated angle undoes the turn. The angle is in radians, and an axis letter other than Y or Z
// means X.
void rotate(char axis, double angle, std::vector<korx::Atom>& atoms) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (korx::Atom& a : atoms) {
        double& x = a.w[0];
        double& y = a.w[1];
        double& z = a.w[2];
        // Both new components need both old ones, so the old values are kept before either is
        // overwritten.
        const double x0 = x, y0 = y, z0 = z;
        if (axis == 'Y') {
            x = c * x0 - s * z0;
            z = s * x0 + c * z0;
        } else if (axis == 'Z') {
            x = c * x0 + s * y0;
            y = -s * x0 + c * y0;
        } else {
            y = c * y0 + s * z0;
            z = -s * y0 + c * z0;
        }
    }
}

double cardis(const korx::Vec3& a, const korx::Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// Angle at i between j and k in degrees, by the cosine rule. Sides 3 and 4 with 5 opposite give (9
// + 16 - 25) / 24 = 0, so 90 degrees. Points j and k must not coincide with i, since the divisor
// would be zero.
double calang(const korx::Vec3& i, const korx::Vec3& j, const korx::Vec3& k) {
    const double a = cardis(i, j), b = cardis(i, k), c = cardis(j, k);
    // For atoms in a straight line rounding can push the cosine just past 1 or -1, where acos
    // gives no number.
    const double cosine = std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0);
    return std::acos(cosine) * DEGREE;
}

// ---------------------------------------------------------------------------
// Names and bond lengths
// ---------------------------------------------------------------------------

int atchk(Ravu& r, std::string_view name) {
    const std::string padded = word6(name);
    const korx::Element e = korx::atomiz(padded);
    if (e.iz < 1) {
        r.say(named(padded, 2, ": incorrect atomic symbol", 8));
        return -1;
    }
    if (!follows_symbol(padded[static_cast<std::size_t>(e.nlet)])) {
        r.say(named(padded, 2, ": atomic symbol followed by illegal character", 8));
        return -1;
    }
    return e.iz;
}

// Appends the lowest free number to the first one or two characters: with C1 and C3 present, C
// gives C2. Callers pass a bare element symbol, as a digit in the second column would be kept as
// part of the stem. With no atoms to clash with, the name comes back without a number.
std::string atn4c(std::string_view name, const std::vector<korx::Atom>& atoms) {
    const std::string padded = word6(name);
    if (atoms.empty()) return padded;
    const std::size_t from = padded[1] == ' ' ? 1 : 2;
    for (int n = 1;; ++n) {
        std::string candidate = padded.substr(0, from) + std::to_string(n);
        candidate = word6(candidate);
        if (std::none_of(atoms.begin(), atoms.end(), [&](const korx::Atom& a) { return word6(a.name) == candidate; }))
            return candidate;
    }
}

// A bare symbol gets a number, a free name is kept, and a taken name is lengthened by digits: if
// C1 is taken, C11 is tried first.
std::string atn4a(std::string_view name, const std::vector<korx::Atom>& atoms) {
    const std::string padded = word6(name);
    if (atoms.empty()) return padded;
    const korx::Element e = korx::atomiz(padded);
    if (padded[static_cast<std::size_t>(e.nlet)] == ' ') return atn4c(padded, atoms);
    const auto taken = [&](const std::string& n) {
        return std::any_of(atoms.begin(), atoms.end(), [&](const korx::Atom& a) { return word6(a.name) == n; });
    };
    if (!taken(padded)) return padded;
    const std::size_t last = std::string(korx::rtrim(padded)).size();
    const std::size_t column = std::min<std::size_t>(last, 4);  // number from column 5 at the latest
    for (int n = 1; n <= 999; ++n) {
        const std::string digits = std::to_string(n);
        // Names hold six characters, so a longer candidate would lose its last digits and could
        // match another name.
        if (column + digits.size() > 6) break;
        const std::string candidate = word6(padded.substr(0, column) + digits);
        if (!taken(candidate)) return candidate;
        if (column == 4 && n >= 99) break;
    }
    return atn4c("C", atoms);
}

// Bond length for a new atom of element iznew on atom k. The aromatic rule comes last and
// overrides the others: oxygen on an aromatic carbon gets 1.37, not 1.43. Elements other than C, N
// and O keep the zzdist value.
double newdis(const Ravu& r, int k, int iznew) {
    double d = zzdist(r.atoms[static_cast<std::size_t>(k)].iz, iznew);
    if (iznew != Z_C && iznew != Z_N && iznew != Z_O) return d;
    if (r.atoms[static_cast<std::size_t>(k)].iz == Z_C && iznew == Z_O) d = 1.43;
    if (r.katyp[static_cast<std::size_t>(k)] == A_AROMATIC) d = iznew == Z_C ? 1.50 : (iznew == Z_N ? 1.45 : 1.37);
    return d;
}

// Only the atom list grows here; katyp and icon have no entry for the new atom until the caller
// has them rebuilt.
void add_atom(Ravu& r, const std::string& name, int iz, const korx::Vec3& x) {
    korx::Atom a;
    a.name = word6(name);
    a.iz = iz;
    a.set_position(x);
    a.word(korx::atw::OCC) = 1.0;
    a.word(korx::atw::MARK) = korx::ISO_MARK;
    r.atoms.push_back(a);
}

// ---------------------------------------------------------------------------
// D, DEL
// ---------------------------------------------------------------------------

void cfdele(Ravu& r) {
    const bool del = r.frcmd == "DEL";
    const std::string option = del ? "DEL" : "D";
    // The command itself counts in nwords, so one atom name makes two words.
    if (r.nwords < 2 || !r.numbers.empty()) return r.say(" Option " + option + " must be followed by a single atom-name");
    if (r.nwords > 2) return r.say(" Option " + option + " must be followed by one atom-name only");
    const int atom = r.find(r.frarg[0]);
    if (atom < 0) return r.say(named(r.frarg[0], 2, ": Unknown atom identification", 8));
    std::vector<int> list;
    if (r.katyp[atom] == A_END || r.katyp[atom] == A_ISOLATED) {
        if (r.nat() == 1) return r.say(" Deletion impossible, you have only one atom left!");
        list.push_back(atom);
    } else {
        int heavy = 0;
        const auto& nb = r.icon[atom];
        for (std::size_t k = 0; k < nb.size(); ++k) {
            // Hydrogens bonded to the atom go with it, while the other neighbours are counted to
            // see whether the atom links parts of a chain.
            if (r.atoms[nb[k]].iz == Z_H && k < HYDROGENS_LOOKED_AT && list.size() + 1 < MAX_DELETE) list.push_back(nb[k]);
            else if (r.atoms[nb[k]].iz != Z_H) ++heavy;
        }
        // Removing an atom with two or more heavy neighbours would break a chain or open a ring,
        // so D refuses and DEL goes ahead.
        if (!del && heavy >= 2) {
            r.say(named(r.atoms[atom].name, 7, "is not an end-of-chain atom: not deleted", 17).replace(0, 5, " Atom"));
            r.say(" Use option DEL to delete this atom anyway. Watch out!!!");
            return;
        }
        list.push_back(atom);
    }
    // The name is copied now because the index no longer points to this atom after the removal.
    const std::string deleted = r.atoms[atom].name;
    // Highest index first, so that each removal leaves the remaining indices valid: 5, 3, 2 rather
    // than 2, 3, 5.
    std::sort(list.rbegin(), list.rend());
    for (int i : list) remove_atom(r, i);
    const std::string text = list.size() > 1 ? "has been deleted, including hydrogen" : "has been deleted";
    r.say(named(deleted, 7, text, 14).replace(0, 5, " Atom"));
    if (del) r.say(" DEL option was used for deletion. Check your model!");
    r.audit();
    r.kring = 0;
    bschem(r);
    scfrag(r);
}

// ---------------------------------------------------------------------------
// R
// ---------------------------------------------------------------------------

void cfrepl(Ravu& r) {
    const bool distance_given = r.numbers.size() == 1;
    const double given = distance_given ? r.numbers[0] : 0.0;
    if (r.nwords != 3 || r.numbers.size() > 1) {
        return r.say(" Option R must be followed by two atom-names and, optionnally, a new distance");
    }
    const int atom = r.find(r.frarg[0]);
    if (atom < 0) return r.say(named(r.frarg[0], 2, ": unknown atom identification, nothing done", 8));
    const std::string new_name = word6(r.frarg[1]);
    // The atom may keep its own name, which lets R change just the distance; a name held by
    // another atom is refused.
    if (new_name != word6(r.atoms[atom].name) && r.find(new_name) >= 0)
        return r.say(named(new_name, 1, ": atom name exists already: nothing done", 8));
    // The check comes before the first assignment, so a refused name leaves the atom as it was.
    const int iz = atchk(r, new_name);
    if (iz < 1) return;
    const int old_iz = r.atoms[atom].iz;
    r.atoms[atom].name = new_name;
    r.atoms[atom].iz = iz;
    std::string message;
    if (r.katyp[atom] == A_END && !r.icon[atom].empty()) {
        const int k = r.icon[atom][0];
        const korx::Vec3 from = r.atoms[k].position(), at = r.atoms[atom].position();
        const double old_length = cardis(from, at);
        // A distance typed as zero or negative falls back to the standard length.
        const double length = given > 0.0001 ? given : newdis(r, k, iz);
        // The atom slides along its existing bond direction: from 1.50 to 1.43 the factor is
        // 0.953. If the two atoms coincide there is no direction, and the factor 1 leaves it in
        // place.
        const double f = old_length > 0.0001 ? length / old_length : 1.0;
        r.atoms[atom].set_position({from[0] + f * (at[0] - from[0]), from[1] + f * (at[1] - from[1]), from[2] + f * (at[2] - from[2])});
        const korx::Element e = korx::atomiz(new_name);
        if (new_name[static_cast<std::size_t>(e.nlet)] == ' ') {
            // The atom itself is left out, so its own name cannot count as taken.
            std::vector<korx::Atom> others = r.atoms;
            others.erase(others.begin() + atom);
            r.atoms[atom].name = atn4c(new_name, others);
            put(r.ctx, TERMINAL, "(' Atom name for replacing element is ',A6)", {r.atoms[atom].name});
        }
        message = korx::fmt::write("(' End-of-chain atom replaced: distance is',F5.2)", {length}).front();
    } else if (iz != old_iz || distance_given) {
        message = " Done. Atom is not end-of-chain: distance NOT changed !";
        if (distance_given) {
            r.say(message);
            message = " Supplied distance ignored !";
        }
    }
    if (!message.empty()) r.say(message);
    r.audit();
    bschem(r);
    scfrag(r);
}

// ---------------------------------------------------------------------------
// U, X, Y, Z
// ---------------------------------------------------------------------------

void cfundo(Ravu& r) {
    if (r.nwords > 1 || !r.numbers.empty()) return r.say(" Not Undone: Option U does not take any parameters");
    r.audit();
    // The saved model is copied, not moved, so it remains available after the restore.
    r.atoms = r.saved;
    r.say(" Previously saved model restored");
    bschem(r);
    scfrag(r);
}

// Returns true only when the model was turned; a refused or ignored angle leaves the coordinates
// alone.
bool cfrota(Ravu& r) {
    const char axis = r.frcmd[0];
    if (r.nwords != 1 || r.numbers.size() != 1) {
        put(r.ctx, TERMINAL, "(' Option ',A1,' must only be followed by a rotation angle in degrees')", {std::string(1, axis)});
        return false;
    }
    // The sign is dropped for the test, so -0.5 is ignored while -30 turns the other way.
    if (std::abs(r.numbers[0]) < LEAST_ROTATION) {
        r.say(" Rotation less than one degree is ignored");
        return false;
    }
    rotate(axis, r.numbers[0] / DEGREE, r.atoms);
    // A rotation keeps distances and atom order, so the bonds still hold and bschem is not needed.
    r.kscale = 0;
    scfrag(r);
    return true;
}

}  // namespace qzstart
