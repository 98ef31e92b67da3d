// Fragment editor: adding atoms (A At1 At2 (Hy) (dist)) in the geometry the bonds and
// hybridisation of At1 call for, and the groups =O, -NO2 and -CN.
#include <array>
#include <cmath>

#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "qzstart/ravu.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

using korx::Vec3;

// Places new atoms around a chosen atom from the directions of its present bonds, so that they
// complete an sp3, sp2 or sp arrangement. cfadd checks the command words, then hands a group to
// addo, addno2 or addcn, or an element to atomad, which picks the geometry from the bond count,
// the bond types and the requested shape. The addsp routines read the bond scheme that bschem
// left, while place changes the model, so the scheme is stale after an addition. The groups -NO2
// and -CN therefore rebuild it between their two steps, and cfadd rebuilds it at the end.
constexpr std::array<std::string_view, 3> LGR = {"=O", "-NO2", "-CN"};
// find_word gives a 1-based position in this list, 0 for no match, so the order must stay that of
// Hy.
constexpr std::array<std::string_view, 4> LHY = {"$ZRW$", "-L", "-P", "-T"};
enum Hy { HY_NONE = 0, HY_ZRW = 1, HY_L, HY_P, HY_T };
// Ratio of the in-plane to the perpendicular part of the two new sp3 bonds. The half angle is
// atan(1 / 0.7132923) = 54.5 degrees, so the new bonds open to 109.0 degrees.
constexpr double TETRAHEDRAL = 0.7132923;
constexpr double C_DOUBLE_O = 1.23, C_N_NITRO = 1.47, N_O_NITRO = 1.22, C_C_NITRILE = 1.5, C_N_NITRILE = 1.16;
constexpr double SINGLE_LIMIT = 1.43;   // both bonds longer: a double bond may be added
constexpr double TOO_CLOSE = 0.1;
constexpr int Z_H = 1, Z_C = 6, Z_N = 7, Z_O = 8;

double dbdist(int iz) { return iz == Z_C ? 1.33 : (iz == Z_N ? 1.30 : 1.23); }

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
double len(const Vec3& a) { return std::hypot(a[0], a[1], a[2]); }
// Keeps the direction and sets the length: (0, 0, 2) scaled to 1.5 gives (0, 0, 1.5). A zero
// vector has no direction and stays zero; addsp2 tests for that with TOO_CLOSE.
Vec3 scaled(const Vec3& a, double to) {
    const double l = len(a);
    return l > 0 ? Vec3{a[0] * to / l, a[1] * to / l, a[2] * to / l} : Vec3{0, 0, 0};
}

Vec3 pos(const Ravu& r, int i) { return r.atoms[static_cast<std::size_t>(i)].position(); }

// The name and element the command asked for, kept while atoms are added.
struct NewAtom {
    std::string name;
    int iz = 0;
};

// The name is made from the atom list as it stands, so atoms of one request must be placed one
// after the other. It can differ from the requested name, so messages use the returned one.
std::string place(Ravu& r, const NewAtom& a, const Vec3& x) {
    const std::string name = atn4a(a.name, r.atoms);
    add_atom(r, name, a.iz, x);
    return name;
}

// Adds one, two or three atoms to atom n, which needs three, two or one neighbours for that. A
// dist below the threshold counts as not given, and newdis supplies the length.
bool addsp3(Ravu& r, int n, const NewAtom& a, int nadd, double dist) {
    r.kring = 0;
    const double least = nadd == 1 ? 0.01 : 0.1;
    const double d = dist >= least ? dist : newdis(r, n, a.iz);
    const auto& nb = r.icon[static_cast<std::size_t>(n)];
    const Vec3 xn = pos(r, n);
    if (nadd == 1) {
        if (nb.size() < 3) {
            r.say(" Undetermined sp3 orientation, no addition");
            return false;
        }
        const Vec3 dir = add(add(sub(xn, pos(r, nb[0])), sub(xn, pos(r, nb[1]))), sub(xn, pos(r, nb[2])));
        const std::string name = place(r, a, add(xn, scaled(dir, d)));
        put(r.ctx, TERMINAL, "(' Atom ',A6,'added to ',A6,'in sp3; dist =',F6.3)", {name, r.atoms[n].name, d});
        return true;
    }
    if (nadd == 2) {
        if (nb.size() < 2) {
            r.say(" Undetermined sp3 orientation, no addition");
            return false;
        }
        const Vec3 u1 = sub(xn, pos(r, nb[0])), u2 = sub(xn, pos(r, nb[1]));
        // s points away from the two neighbours in their plane and p stands perpendicular to it.
        // The new atoms lie along s + p and s - p, which are equally long, so one factor f brings
        // both to the distance d.
        const Vec3 s = add(u1, u2);
        const Vec3 p = scaled(korx::vecaxb(u1, u2), len(s) / TETRAHEDRAL);
        const double f = d / len(add(s, p));
        const Vec3 d1 = add(s, p), d2 = sub(s, p);
        const std::string n1 = place(r, a, add(xn, {d1[0] * f, d1[1] * f, d1[2] * f}));
        const std::string n2 = place(r, a, add(xn, {d2[0] * f, d2[1] * f, d2[2] * f}));
        put(r.ctx, TERMINAL, "(' Atoms ',A6,'and ',A6,'added to ',A6,' in sp3; dist =',F6.3)", {n1, n2, r.atoms[n].name, d});
        return true;
    }
    // Three atoms staggered to the sp3 neighbour's other bonds.
    const int p = nb.size() == 1 ? nb[0] : -1;
    // The one neighbour must be sp3 with four listed bonds, so that leaving out n gives exactly
    // three directions. The list is capped and may be shorter than ncon, so both are tested.
    if (p < 0 || r.khyb[p] != H_SP3 || r.ncon[p] != 4 || r.icon[p].size() < 4) {
        r.say(" Undetermined sp3 orientation, no addition");
        return false;
    }
    std::vector<std::string> names;
    for (int q : r.icon[p]) {
        if (q == n) continue;
        // Copies the direction from q to p, so the new bond runs antiparallel to the bond from p
        // to q; doing this for the three bonds gives the staggered form.
        names.push_back(place(r, a, add(xn, scaled(sub(pos(r, p), pos(r, q)), d))));
    }
    std::string& line18 = r.pic[17];
    line18.resize(PICTURE_WIDTH, ' ');
    line18.replace(9, 6, word6(names[1]));
    put(r.ctx, TERMINAL, "(' Atoms ',A6,', ',A6,'and ',A6,'added to ',A6)", {names[0], names[1], names[2], r.atoms[n].name});
    put(r.ctx, TERMINAL, "(' Atoms added in staggered conformation at dist =',F6.3)", {d});
    return true;
}

bool addsp2(Ravu& r, int n, const NewAtom& a, int nadd, double dist) {
    r.kring = 0;
    const auto& nb = r.icon[static_cast<std::size_t>(n)];
    const Vec3 xn = pos(r, n);
    if (nadd == 1) {
        if (nb.size() < 2) {
            r.say(" Undetermined sp2 orientation, no addition");
            return false;
        }
        double d = dist >= 0.1 ? dist : newdis(r, n, a.iz);
        const bool long_bonds = cardis(xn, pos(r, nb[0])) > SINGLE_LIMIT && cardis(xn, pos(r, nb[1])) > SINGLE_LIMIT;
        // With no distance given, a carbon whose two bonds both exceed 1.43 can take a double
        // bond: oxygen on a carbon with bonds of 1.50 and 1.52 goes to 1.23, but with one bond of
        // 1.39 the newdis length stays.
        if (dist < 0.1 && r.atoms[n].iz == Z_C && (a.iz == Z_C || a.iz == Z_N || a.iz == Z_O) && long_bonds) d = dbdist(a.iz);
        const Vec3 s = add(sub(xn, pos(r, nb[0])), sub(xn, pos(r, nb[1])));
        const Vec3 x = add(xn, scaled(s, d));
        if (cardis(x, xn) < TOO_CLOSE) {
            r.say(" No!! Error: new atom rejected because of bad geometry !");
            return false;
        }
        const std::string name = place(r, a, x);
        put(r.ctx, TERMINAL, "(' Atom ',A6,'added to ',A6,'in sp2; dist =',F6.3)", {name, r.atoms[n].name, d});
        return true;
    }
    const double d = dist >= 0.1 ? dist : newdis(r, n, a.iz);
    const int p = nb.size() == 1 ? nb[0] : -1;
    // Leaving out n, an sp2 neighbour with three listed bonds gives the two directions needed.
    if (p < 0 || r.khyb[p] != H_SP2 || r.ncon[p] != 3 || r.icon[p].size() < 3) {
        r.say(" Undetermined sp2 orientation, no addition");
        return false;
    }
    std::vector<std::string> names;
    for (int q : r.icon[p]) {
        if (q == n) continue;
        names.push_back(place(r, a, add(xn, scaled(sub(pos(r, p), pos(r, q)), d))));
    }
    put(r.ctx, TERMINAL, "(' Atoms ',A6,'and ',A6,'added to ',A6,'in planar conformation, dist =',F6.3)",
        {names[0], names[1], r.atoms[n].name, d});
    return true;
}

bool addsp1(Ravu& r, int n, const NewAtom& a, double dist) {
    const auto& nb = r.icon[static_cast<std::size_t>(n)];
    if (nb.empty()) {
        r.say(" Undetermined sp orientation, no addition");
        return false;
    }
    const double d = dist >= 0.1 ? dist : newdis(r, n, a.iz);
    const Vec3 xn = pos(r, n);
    const std::string name = place(r, a, add(xn, scaled(sub(xn, pos(r, nb[0])), d)));
    put(r.ctx, TERMINAL, "(' Atom ',A6,'added to ',A6,'in linear conformation; dist =',F6.3)", {name, r.atoms[n].name, d});
    return true;
}

void atomad(Ravu& r, int n, const NewAtom& a, int khy, double dist) {
    // An explicit shape overrides a count of 0, and a count of -1 (not determined) passes here
    // too.
    if (khy == HY_NONE && r.nhfree[n] == 0) return r.say(" No further addition possible to this atom");
    const int c = r.ncon[n];
    const auto& types = r.iconb[n];
    if (c == 1) {
        // ncon also counts bonds left out of the capped lists, so the list can be empty here; type
        // 0 then matches no bond type.
        const int t = types.empty() ? 0 : r.bonds[types[0]].type;
        if (khy == HY_T || (khy == HY_NONE && t == B_SINGLE)) addsp3(r, n, a, 3, dist);
        else if (khy == HY_P || (khy == HY_NONE && t == B_DOUBLE)) addsp2(r, n, a, 2, dist);
        else if (khy == HY_L || (khy == HY_NONE && t == B_TRIPLE)) addsp1(r, n, a, dist);
        return;
    }
    if (c == 2) {
        const int t1 = r.bonds[types[0]].type, t2 = types.size() > 1 ? r.bonds[types[1]].type : 0;
        const bool single_double = (t1 == B_SINGLE && t2 == B_DOUBLE) || (t1 == B_DOUBLE && t2 == B_SINGLE);
        if (khy == HY_T || (khy == HY_NONE && t1 == B_SINGLE && t2 == B_SINGLE)) addsp3(r, n, a, 2, dist);
        else if (khy == HY_P || (khy == HY_NONE && (single_double || (t1 == B_AROMATIC && t2 == B_AROMATIC))))
            addsp2(r, n, a, 1, dist);
        else if (khy != HY_NONE) r.say(" No sp hybridization possible on this atom");
        return;
    }
    if (c == 3) {
        if (khy == HY_NONE || khy == HY_T) addsp3(r, n, a, 1, dist);
        else r.say(" Only sp3 hybridization possible on this atom");
        return;
    }
    r.say(" Zero or more than 3 bonds already; no addition");
}

// The first atom of a group, by the hybridisation of the atom it goes on.
bool group_atom(Ravu& r, int n, const NewAtom& a, double dist) {
    // One atom is asked for in each case, which needs one, two or three neighbours for sp, sp2 or
    // sp3. The callers demand one free orbital, and a carbon with that count has just these
    // numbers.
    switch (r.khyb[n]) {
    case H_SP: return addsp1(r, n, a, dist);
    case H_SP2: return addsp2(r, n, a, 1, dist);
    case H_SP3: return addsp3(r, n, a, 1, dist);
    default: return false;
    }
}

void addo(Ravu& r, int n) {
    if (r.atoms[n].iz != Z_C) r.say(" Warning: addition of =O to a non-carbon atom !");
    // A count of -1 is refused here as well. A carbon with two single bonds has 2 and counts as
    // sp3, but its oxygen is placed by addsp2, since the double bond makes the carbon planar.
    if (r.nhfree[n] < 2) return r.say(" No addition: =O requires at least 2 'free' orbitals");
    if (r.nhfree[n] > 2) return r.say(" Indeterminate position for =O, no addition");
    const NewAtom o{"O", Z_O};
    if (r.khyb[n] == H_SP) addsp1(r, n, o, C_DOUBLE_O);
    else if (r.khyb[n] == H_SP2 || r.khyb[n] == H_SP3) addsp2(r, n, o, 1, C_DOUBLE_O);
    else r.say(" Atom has undetermined hybridization, no addition");
}

// The first atom of -NO2 or -CN; returns its index, or -1.
int first_group_atom(Ravu& r, int n, const NewAtom& a, double dist) {
    // -2 means that no shape is known and the caller must say so; -1 means that the addition was
    // refused with its own message.
    if (r.khyb[n] != H_SP && r.khyb[n] != H_SP2 && r.khyb[n] != H_SP3) return -2;
    if (!group_atom(r, n, a, dist)) return -1;
    // The new atom is the last one. The scheme is rebuilt because the second step reads the new
    // atom's neighbours and the changed shape of n.
    const int added = r.nat() - 1;
    bschem(r);
    return added;
}

void addno2(Ravu& r, int n) {
    if (r.atoms[n].iz != Z_C) r.say(" Warning: addition of -NO2 to a non-carbon atom !");
    if (r.nhfree[n] < 1) return r.say(" No addition of -NO2: it requires at least 1 'free' orbital");
    if (r.nhfree[n] > 1) return r.say(" Indeterminate position for -NO2, no addition");
    const int nitrogen = first_group_atom(r, n, {"N", Z_N}, C_N_NITRO);
    if (nitrogen == -2) return r.say(" Atom has undetermined hybridization, no addition");
    if (nitrogen < 0) return;
    // The oxygens need n to be sp2 with three bonds by now. An aromatic carbon qualifies, its bond
    // codes being 5 + 5 + 1, while an sp3 carbon with four bonds does not, and then the nitrogen
    // stays alone; the atom count tells the two apart.
    const int before = r.nat();
    addsp2(r, nitrogen, {"O", Z_O}, 2, N_O_NITRO);
    r.say(r.nat() > before ? " Oxygens added to nitrogen in planar configuration"
                           : " Undetermined oxygen positions, only nitrogen added");
}

void addcn(Ravu& r, int n) {
    if (r.atoms[n].iz != Z_C) r.say("Warning: addition of -CN to a non-carbon atom !");
    if (r.nhfree[n] < 1) return r.say(" No addition of -CN: it requires at least 1 'free' orbital");
    if (r.nhfree[n] > 1) return r.say(" Indeterminate position for -CN, no addition");
    const int carbon = first_group_atom(r, n, {"C", Z_C}, C_C_NITRILE);
    if (carbon == -2) return r.say(named(r.atoms[n].name, 2, ": undetermined hybridization, no addition", 8));
    if (carbon < 0) return;
    // With n as the new carbon's first neighbour, the line from n runs on through the carbon, and
    // the nitrogen ends 1.50 + 1.16 = 2.66 from n.
    addsp1(r, carbon, {"N", Z_N}, C_N_NITRILE);
}

void syntax_reminder(Ravu& r) {
    for (std::string_view text : {"       Please, try again. Syntax for option A:",
                                  " A At1 At2 (Hy): Add one or more atoms to atom At1,",
                                  "       AT2 : atom or element to be added;",
                                  "       Hy: can be -T or -P or -L (specify literally) for",
                                  "           tetrahedral (sp3), planar (sp2) or linear (sp)",
                                  " A At1 Gr : Add one specific group to (carbon) atom At1,",
                                  "       Gr : can be =O or -NO2 or -CN (specify literally)"})
        r.say(text);
}

}  // namespace

void cfadd(Ravu& r) {
    const double dist = r.numbers.size() == 1 ? r.numbers[0] : 0.0;
    // The command letter counts as a word, so three words are A At1 At2 and the fourth is the
    // shape.
    if (r.nwords < 3 || r.nwords > 4 || r.numbers.size() > 1) return syntax_reminder(r);
    const int n = r.find(r.frarg[0]);
    if (n < 0) {
        r.say(named(r.frarg[0], 2, ": unknown atom identification, nothing done", 8));
        return syntax_reminder(r);
    }
    if (r.atoms[n].iz == Z_H) return r.say(" Nothing done: you are trying to add to a hydrogen atom");
    const int group = find_word(LGR, r.frarg[1]);
    if (group > 0) {
        if (r.nwords == 4) return r.say(named(r.frarg[2], 2, ": unacceptable parameter for adding a group: nothing done", 8));
        if (!r.numbers.empty()) return r.say(" Unacceptable number supplied...: nothing done");
        if (r.nhfree[n] == 0) return r.say(" Sorry: no further addition possible to this atom !");
        if (group == 1) addo(r, n);
        else if (group == 2) addno2(r, n);
        else addcn(r, n);
    } else {
        if (r.find(r.frarg[1]) >= 0) return r.say(named(r.frarg[1], 2, ": atom name exists already: nothing done", 8));
        const int iz = atchk(r, r.frarg[1]);
        if (iz < 1) return syntax_reminder(r);
        int khy = HY_NONE;
        if (r.nwords == 4) {
            khy = find_word(LHY, r.frarg[2]);
            if (khy == 0) return r.say(named(r.frarg[2], 2, ": unacceptable parameter for adding an atom: nothing done", 8));
        }
        atomad(r, n, {word6(r.frarg[1]), iz}, khy, dist);
    }
    // Also reached when a routine above refused the addition, so the command is logged and the
    // scheme rebuilt in both cases.
    r.kscale = 0;
    r.audit();
    bschem(r);
    scfrag(r);
}

}  // namespace qzstart
