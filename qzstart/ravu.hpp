// The fragment editor RAVU inside: its state (bond scheme, rings, save area, picture),
// the bond scheme and ring perception, and the editing commands. The entry is cofred
// (fragment_editor.hpp).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/numerics.hpp"
#include "qzstart/fragment_editor.hpp"

namespace korx {
class Context;
}

namespace qzstart {

struct Starter;

// Capacities of the bond scheme.
inline constexpr int MAX_BONDS = 321;
inline constexpr int BOND_WARNING = 301;   // more bonds than this: warned
inline constexpr int MAX_NEIGHBOURS = 11;
inline constexpr int MAX_RINGS = 100;
inline constexpr int MAX_RING_BONDS = 26;  // ring parts this large are not perceived
inline constexpr int ADD_LIMIT = 988;      // A and F refused from this many atoms on
inline constexpr int PICTURE_LINES = 19;
inline constexpr int PICTURE_WIDTH = 78;
inline constexpr int BEST_VIEW_MAX = 20;

// Bond types, atom types and hybridisations (codes as printed in the tables).
enum BondType { B_SINGLE = 1, B_DOUBLE, B_TRIPLE, B_METAL_PI, B_AROMATIC, B_UNDETERMINED, B_NO_DELOC };
enum AtomType { A_CYCLIC = 1, A_END, A_SIDE, A_CONNECTING, A_AROMATIC, A_ISOLATED, A_UNDETERMINED };
enum Hybrid { H_NONE = 1, H_SP, H_SP2, H_SP3, H_UND };

struct Bond {
    int a = 0;     // atoms, 0-based
    int b = 0;
    double d = 0;
    int type = B_SINGLE;
};

// What stays from one editing session to the next within a run.
struct RavuOnce {
    bool saved = false;    // the first save (of the input model) was made
    bool flushed = false;  // the scrolling note was shown
    bool tables = false;   // the connectivity tables went to LIS2
};

struct Ravu {
    Ravu(Starter& starter, std::vector<korx::Atom>& model);

    Starter& s;
    korx::Context& ctx;
    std::vector<korx::Atom>& atoms;

    // Bond scheme (rebuilt by bschem).
    std::vector<Bond> bonds;
    std::vector<int> ncon;                       // bonds of each atom (all, also beyond the lists)
    std::vector<std::vector<int>> icon, iconb;   // neighbours and their bonds, at most 11 each
    std::vector<int> katyp, khyb, nhfree;
    std::vector<std::vector<int>> rings;         // aromatic rings, atoms 0-based
    int kring = 0;
    int kscale = 0;
    double scale = 3.0;

    // Save area (command S, and the input model).
    std::vector<korx::Atom> saved;

    // Picture and the command line.
    std::array<std::string, PICTURE_LINES> pic;
    std::string line;                // the command line as typed (80 characters)
    std::string frcmd;               // first three characters of word 1
    std::array<std::string, 3> frarg;  // words 2-4, trimmed
    int nwords = 0;
    std::vector<double> numbers;
    int leeg = 0;
    EditOutcome outcome = EditOutcome::Accepted;  // set by the exit dialogue

    int nat() const { return static_cast<int>(atoms.size()); }
    int find(std::string_view name) const;     // first atom of the name, -1 none
    std::string name(int i) const;            // trimmed name
    void say(std::string_view text) const;    // one terminal line
    void audit() const;                       // " $$$ RAVU: " and the command line on LIS1
    void set_line(int n, std::string_view text);  // picture line n (1-based)
};

// Text of a message line with a name placed at a column (1-based).
std::string named(std::string_view name, int column, std::string_view text, int text_column);

// Bond scheme and rings.
double zzdist(int z1, int z2);
void bschem(Ravu& r);
// The ring perception of bschem on the ring part it left. Pruned drops the candidate
// sets of paths that can no longer close into a ring; Full tries every set. Both store
// the same rings in the same order (Full is the reference the pruning is checked by).
enum class RingSearch { Pruned, Full };
void ring(Ravu& r, RingSearch search = RingSearch::Pruned);

// Picture.
void scfrag(Ravu& r);
void xflush(Ravu& r);
void bestvw(Ravu& r);

// Vector routines.
double detang(double y, double x);
void rotate(char axis, double angle, std::vector<korx::Atom>& atoms);
double calang(const korx::Vec3& i, const korx::Vec3& j, const korx::Vec3& k);
double cardis(const korx::Vec3& a, const korx::Vec3& b);

// Names and bond lengths.
int atchk(Ravu& r, std::string_view name);
std::string atn4c(std::string_view name, const std::vector<korx::Atom>& atoms);
std::string atn4a(std::string_view name, const std::vector<korx::Atom>& atoms);
double newdis(const Ravu& r, int k, int iznew);
void add_atom(Ravu& r, const std::string& name, int iz, const korx::Vec3& x);

// Commands.
void cfsave(Ravu& r, bool first);
void cfhelp(Ravu& r);
void cfdele(Ravu& r);
void cfrepl(Ravu& r);
void cfundo(Ravu& r);
bool cfrota(Ravu& r);
void cfadd(Ravu& r);
void cffuse(Ravu& r);
void cfgeom(Ravu& r);
int cfexit(Ravu& r);  // 0 end, 1 continue with a full redraw, 2 parameters given

// The next terminal line; the end of the input ends the run (nothing is written).
std::string read_line(Ravu& r);

// One command line of the session: an empty line repaints, anything else is a command.
enum class EditStep { Next, Redraw, End };
EditStep edit_command(Ravu& r, const std::string& text);

}  // namespace qzstart
