// Fragment editor: ring fusion (F), geometry at an atom (G) and the exit dialogue (E, Q).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "qzstart/ravu.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

using korx::Vec3;

// Ideal bond lengths for the new six- and five-membered ring.
constexpr double EDGE6 = 1.395, EDGE5 = 1.42;
// A new atom closer than MERGE to an old one is merged with it; between MERGE and CLOSE it is
// added with a warning.
constexpr double MERGE = 0.4, CLOSE = 0.9;
// One more than cfgeom prints, so that a full list shows that some angles are left out.
constexpr int MAX_ANGLES = 11;
constexpr int Z_H = 1, Z_C = 6;

// Builds the new ring in the local frame (At1 at the origin, At2 on +x, the old ring
// on the +y side); returns the names of the atoms added.
std::vector<std::string> fuse(Ravu& r, int n1, int n2, double dab, int size) {
    const double e = size == 6 ? EDGE6 : EDGE5;
    // The shift centres the old bond on the ideal new edge, which runs from 0 to e on x. With e =
    // 1.395 and dab = 1.375, s is 0.01 and the old atoms sit at 0.01 and 1.385.
    const double s = (e - dab) / 2;
    // Atoms from this index on are new, and the overlap test below must not compare new atoms with
    // each other.
    const int before = r.nat();
    for (korx::Atom& a : r.atoms) a.w[0] += s;
    r.atoms[n1].w[0] /= 2;
    r.atoms[n2].w[0] = (r.atoms[n2].w[0] + e) / 2;
    std::vector<Vec3> fresh;
    if (size == 6) {
        const double h = std::sqrt(3.0) * e / 2;
        // The four missing corners of a regular hexagon hanging below the edge, at negative y,
        // away from the old ring.
        fresh = {{-e / 2, -h, 0}, {0, -2 * h, 0}, {e, -2 * h, 0}, {1.5 * e, -h, 0}};
    } else {
        // A pentagon's sides lean 18 degrees outward from the edge and its upper pair slopes at 36
        // degrees. With dab = 1.42, p is 0.439, q is 1.351 and t is 0.835, which puts the far
        // corner at y = -2.185.
        const double p = dab * std::sin(18 * std::numbers::pi / 180), q = dab * std::cos(18 * std::numbers::pi / 180),
                     t = dab * std::sin(36 * std::numbers::pi / 180);
        fresh = {{-p, -q, 0}, {e / 2, -q - t, 0}, {e + p, -q, 0}};
    }
    std::vector<std::string> names;
    for (const Vec3& x : fresh) {
        int merged = -1;
        double nearest = 1e9;
        for (int i = 0; i < before; ++i) {
            const double d = cardis(r.atoms[i].position(), x);
            // The first old atom within MERGE is taken, even if a later one is nearer.
            if (d < MERGE && merged < 0) merged = i;
            nearest = std::min(nearest, d);
        }
        if (merged >= 0) {
            korx::Atom& m = r.atoms[merged];
            // The old atom keeps its name and element and moves to the midpoint; no atom is added
            // for this corner.
            m.set_position({(m.w[0] + x[0]) / 2, (m.w[1] + x[1]) / 2, (m.w[2] + x[2]) / 2});
            r.say(" Warning, at least one original atom merged with new one");
            continue;
        }
        // The list already holds the corners added in earlier passes, so each gets a name of its
        // own.
        const std::string name = atn4c("C", r.atoms);
        add_atom(r, name, Z_C, x);
        names.push_back(name);
        if (nearest < CLOSE) r.say(" Warning, at least one atom added with some distance .LT. 0.9");
    }
    return names;
}

std::string at_column(std::string_view name, std::string_view text) { return named(name, 2, text, 8); }

}  // namespace

// Fuses a ring of 5 or 6 onto an aromatic bond. The model is moved into a local frame, the ring is
// built there by fuse, and the moves are then reversed. All refusals come before the first
// coordinate changes, so a rejected command leaves the model as it was.
void cffuse(Ravu& r) {
    if (r.nwords != 3 || r.numbers.size() != 1) return r.say(" F must be followed by two atom names and one number");
    // The size is judged as a real number first: a huge or non-finite value never reaches the int conversion.
    const double typed = r.numbers[0] + 0.01;
    // The 0.01 added above lets 5.995 count as 6, while 5.5 is cut to 5. Anything outside the
    // range becomes 0 and is refused below.
    const int size = (typed >= 5.0 && typed < 7.0) ? static_cast<int>(typed) : 0;
    if (size != 5 && size != 6) return r.say(" Nothing done. Ring size must be 5 or 6");
    const int n1 = r.find(r.frarg[0]), n2 = r.find(r.frarg[1]);
    if (n1 < 0) return r.say(at_column(r.frarg[0], ": Unknown first atom identification"));
    if (n2 < 0) return r.say(at_column(r.frarg[1], ": Unknown second atom identification"));
    if (r.katyp[n1] != A_AROMATIC) return r.say(at_column(r.frarg[0], ": first atom is not in an aromatic ring"));
    if (r.katyp[n2] != A_AROMATIC) return r.say(at_column(r.frarg[1], ": second atom is not in an aromatic ring"));
    if (n1 == n2) return r.say(" The two atoms are identical");
    // A bond may list its two atoms in either order.
    const auto bond = std::find_if(r.bonds.begin(), r.bonds.end(), [&](const Bond& b) {
        return (b.a == n1 && b.b == n2) || (b.a == n2 && b.b == n1);
    });
    if (bond == r.bonds.end()) return r.say(" The two atoms are not bonded to each other");
    if (bond->type != B_AROMATIC) return r.say(" The bond between these two atoms is not aromatic");
    const double dab = bond->d;
    int n3 = -1;
    bool ring_found = false;
    // The first ring holding both atoms decides; its third atom n3 shows on which side the old
    // ring lies.
    for (const auto& ring : r.rings) {
        if (std::find(ring.begin(), ring.end(), n1) == ring.end() || std::find(ring.begin(), ring.end(), n2) == ring.end())
            continue;
        ring_found = true;
        for (int a : ring)
            if (a != n1 && a != n2) {
                n3 = a;
                break;
            }
        break;
    }
    if (!ring_found) return r.say(" No aromatic ring found with these two atoms in it");
    if (n3 < 0) return r.say(" No suitable third atom found in the same ring");

    // A copy is needed, because the loop below sets this atom's own position to zero.
    const Vec3 origin = r.atoms[n1].position();
    for (korx::Atom& a : r.atoms)
        for (int k = 0; k < 3; ++k) a.w[k] -= origin[k];
    r.audit();
    // Each angle is measured after the previous turn. The Z turn brings At2 to y = 0 and the Y
    // turn lays it on +x, hence the quarter turn taken off ay. The X turn then swings n3 to the +y
    // side without moving At2 off its axis.
    const double az = detang(r.atoms[n2].w[1], r.atoms[n2].w[0]);
    rotate('Z', az, r.atoms);
    const double ay = detang(r.atoms[n2].w[0], r.atoms[n2].w[2]);
    rotate('Y', ay - std::numbers::pi / 2, r.atoms);
    const double ax = detang(r.atoms[n3].w[2], r.atoms[n3].w[1]);
    rotate('X', ax, r.atoms);
    const std::vector<std::string> names = fuse(r, n1, n2, dab, size);
    // The turns are undone in reverse order with opposite signs; the added atoms are in the list
    // by now and are carried back with the rest.
    rotate('X', -ax, r.atoms);
    rotate('Y', std::numbers::pi / 2 - ay, r.atoms);
    rotate('Z', -az, r.atoms);
    for (korx::Atom& a : r.atoms)
        for (int k = 0; k < 3; ++k) a.w[k] += origin[k];
    if (names.empty()) {
        r.say(" All (new) atoms will overlap, no atoms added");
    } else {
        r.say(size == 6 ? " 6-membered aromatic ring added,   new atoms:" : " 5-membered aromatic ring added,   new atoms:");
        std::string list;
        for (const auto& n : names) {
            list += ' ';
            list += word6(n);
        }
        r.say(list);
    }
    r.kscale = 0;
    r.kring = 0;
    // Needed even when no atom was added, since the shared and merged atoms have moved.
    bschem(r);
    scfrag(r);
}

// Lists the neighbours of one atom with their distances and the angles between them; the model is
// not changed.
void cfgeom(Ravu& r) {
    if (r.nwords < 2 || !r.numbers.empty()) return r.say(" G must be followed by one atom-name only");
    if (r.nwords > 2) return r.say(" Option G must be followed by one atom-name only");
    const int n = r.find(r.frarg[0]);
    if (n < 0) return r.say(at_column(r.frarg[0], ": Unknown atom identification"));
    const auto& nb = r.icon[n];
    if (nb.empty()) return r.say(named(r.frarg[0], 19, "", 19).replace(0, 17, " No bonds to atom"));
    std::string bonded(1, ' ');
    bonded += word6(r.atoms[n].name);
    bonded += "is bonded to: ";
    std::string distances = " with distances:  ";
    // Names and distances are gathered in one pass, so both lines have the same order.
    for (int k : nb) {
        bonded += word6(r.atoms[k].name);
        distances += korx::fmt::write("(F6.3)", {cardis(r.atoms[n].position(), r.atoms[k].position())}).front();
    }
    r.say(bonded);
    r.say(distances);
    if (nb.size() == 1) return r.say(" No angles on this atom");
    std::vector<double> angles;
    // Each pair of neighbours is taken once: four neighbours give 6 angles, five give 10. Six
    // would give 15, so collecting stops at 11.
    for (std::size_t i = 0; i < nb.size() && angles.size() < MAX_ANGLES; ++i)
        for (std::size_t j = i + 1; j < nb.size() && angles.size() < MAX_ANGLES; ++j)
            angles.push_back(calang(r.atoms[n].position(), r.atoms[nb[i]].position(), r.atoms[nb[j]].position()));
    std::string text = angles.size() < MAX_ANGLES ? "      and angles:  " : "First 10 angles:   ";
    // Cuts both headings to 18 characters, the width of the heading on the distance line.
    text.resize(18, ' ');
    for (std::size_t k = 0; k < angles.size() && k < 10; ++k) text += korx::fmt::write("(F6.1)", {angles[k]}).front();
    r.say(text);
}

// Returns 0 when editing is over, with the outcome set, 1 to go on editing, and 2 when the command
// was refused.
int cfexit(Ravu& r) {
    if (r.nwords > 1 || !r.numbers.empty()) {
        r.say(" ? option E or Q does not take any parameters");
        return 2;
    }
    const int before = r.nat();
    // Hydrogens go before the question is asked, and nothing here puts them back if the user
    // chooses to continue.
    std::erase_if(r.atoms, [](const korx::Atom& a) { return a.iz == Z_H; });
    r.audit();
    r.set_line(15, "");
    r.set_line(16, "");
    r.set_line(19, "");
    r.set_line(17, " Is this final result acceptable?  Answer Y or N (or H)!");
    r.set_line(18, " ( If the answer is Y , the model is going to be used !)");
    // The two lines set above as 17 and 18 are entries 16 and 17 of pic, which counts from 0.
    const auto question = [&] {
        r.say(korx::rtrim(r.pic[16]));
        r.say(korx::rtrim(r.pic[17]));
    };
    // If no hydrogen was removed the picture is still valid and repeating the question is enough;
    // otherwise the bonds and the picture are redone.
    if (r.nat() == before) {
        question();
    } else {
        r.say(" Hydrogen atoms removed");
        bschem(r);
        scfrag(r);
        xflush(r);
    }
    for (;;) {
        korx::parse_card(r.ctx, read_line(r));
        // Only the first character counts, so YES works like Y. Input without a word becomes a
        // blank, which repaints just as H does.
        const char answer = nlit(r.ctx) > 0 ? lit(r.ctx, 1)[0] : ' ';
        if (answer == 'Y') {
            korx::write_line(r.ctx, LIS1, " $$$ RAVU: Q OK");
            r.outcome = EditOutcome::Accepted;
            return 0;
        }
        if (answer == 'N') break;
        if (answer == 'H') r.say(" H: Repaint present fragment:");
        if (answer == 'H' || answer == ' ') {
            xflush(r);
            continue;
        }
        r.say(" Illegal answer, please enter Y or N (or H to repaint fragment)");
        question();
    }
    for (;;) {
        r.say(" RAVU  simple  FRagment EDitor : Exit/Quit ?  enter A B C :");
        r.say(" C : Continue .... we forgot something : let us go on .....");
        r.say(" B : Bad results .... bad model .... let us stop completely");
        r.say(" A : Another model ? let us try (another) entry from ORBASE");
        korx::parse_card(r.ctx, read_line(r));
        // Stricter than the first question: exactly one word and no number, compared as a whole.
        // Anything else leaves the word empty or unmatched, and the menu is shown again.
        const std::string word = nlit(r.ctx) == 1 && nnum(r.ctx) == 0 ? lit(r.ctx, 1) : "";
        if (word == "C") {
            korx::write_line(r.ctx, LIS1, " $$$ RAVU: Q=NOTOK CONTINUE");
            r.say(" Okay, continue...");
            // The outcome is left untouched here, as the editing goes on.
            return 1;
        }
        if (word == "B" || word == "A") {
            korx::write_line(r.ctx, LIS1, word == "B" ? " $$$ RAVU: Q=NOTOK BADMODEL STOP" : " $$$ RAVU: Q=NOTOK ANOTHER MODEL");
            r.say(" RAVU finished with this fragment");
            r.outcome = word == "B" ? EditOutcome::Rejected : EditOutcome::FromDataBase;
            return 0;
        }
        r.say(" Illegal answer, you must answer A B or C :");
    }
}

}  // namespace qzstart
