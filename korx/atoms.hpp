// Atom sets in memory and the atom files ATOMS and ATMOD: readers, writers, listing,
// element of an atom name, and the per-atom services (normalisation, B/U, site
// multiplicity, equivalent B, reciprocal-cell anisotropic terms, counts per type).
//
// Atom file (80-column cards, columns 1-72 parsed by the card reader):
//   header   ATOMS ccode ... | ATLIT ccode ... | ATMOD ...   (free text after word 2)
//   ATOM   name  x y z [occ [B | B11 B22 B33 B23 B13 B12]]
//   BIJ    name  B11 B22 B33 B23 B13 B12        (terms of the preceding ATOM)
//   ATESD  / BIJESD                              (read past, not kept)
//   END | FINISH | STOP | end of file            (ends the set)
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korx/numerics.hpp"

namespace korx {

class Context;
struct Crystal;

inline constexpr int MAXAT = 993;     // atom table of most programs
inline constexpr int ATOM_WORDS = 10;
inline constexpr int NAME_CHARS = 6;

// Words of an atom (1-based).
namespace atw {
inline constexpr int X = 1;
inline constexpr int Y = 2;
inline constexpr int Z = 3;
inline constexpr int OCC = 4;
inline constexpr int B = 5;     // isotropic B, or B11 of an anisotropic atom
inline constexpr int MARK = 6;  // ISO_MARK for an isotropic atom, else B22
inline constexpr int B11 = 5;
inline constexpr int B22 = 6;
inline constexpr int B33 = 7;
inline constexpr int B23 = 8;
inline constexpr int B13 = 9;
inline constexpr int B12 = 10;
}  // namespace atw

// Word 6 of an isotropic atom.
inline constexpr double ISO_MARK = -1.0e-6;

// Kinds of a set (KEYT).
inline constexpr int KEYT_NO_B = 1;
inline constexpr int KEYT_ISO = 2;
inline constexpr int KEYT_ANISO = 3;

struct Atom {
    std::array<double, ATOM_WORDS> w{};   // w[n-1] is word n
    std::string name = "      ";          // 6 characters, blank-padded, upper case
    int iz = -1;                          // atomic number, 1 for Q/D/T, -1 no element

    double& word(int n) { return w.at(n - 1); }
    double word(int n) const { return w.at(n - 1); }
    Vec3 position() const { return {w[0], w[1], w[2]}; }
    void set_position(const Vec3& x) { w[0] = x[0]; w[1] = x[1]; w[2] = x[2]; }
};

// An atom set: NAT = atoms.size(); at most maxat - 2 atoms are read from a file.
struct AtomSet {
    std::vector<Atom> atoms;
    int maxat = MAXAT;
    int keyt = KEYT_NO_B;
    int nat() const { return static_cast<int>(atoms.size()); }
};

// ---------------------------------------------------------------------------
// Element of an atom name
// ---------------------------------------------------------------------------
struct Element {
    int nlet = 1;  // characters of the symbol, 1 or 2
    int iz = -1;   // atomic number 1..100, -1 unknown
};
// Element at the start of a name: two characters when the second is a letter;
// Q, D and T count as hydrogen.
Element atomiz(std::string_view symbol);
// Atomic number of the name on the parsed ATOM card (word 2); may rewrite the card
// so that a label separated from a bare symbol joins it (C 12 ... becomes C12).
int atomch(Context& ctx);

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// State of atomia between calls for one set: lend is 999 before the first call.
struct AtomCursor {
    int lend = 999;
    std::string kept_card;   // the card that ended the previous atom
    int kept_lend = 0;
    bool cartesian = false;  // the set is a Cartesian model (ATMOD): coordinates in Angstrom
};

// Reads the first set of the atom file open on slot iunit; the header card stays
// parsed in CARD, LIT and NUM.
void atomin(Context& ctx, int iunit, AtomSet& set);
// Reads atom n (1-based slot; set.atoms grows to n) with its continuation cards.
// Returns LEND: 0 an atom was read, non-zero the set has ended.
int atomia(Context& ctx, int iunit, AtomSet& set, int n, AtomCursor& cursor);

// ---------------------------------------------------------------------------
// Writing and listing
// ---------------------------------------------------------------------------

// Lists a set on slot ipr: all atoms when NAT <= (5 nq + 1)/2, else nq (3 when nq <= 0).
void atompr(Context& ctx, int ipr, int nq, const AtomSet& set);
// Writes header, atoms and END on the open slot.
void atomwr(Context& ctx, int iunit, const Crystal& crys, const AtomSet& set);
// The standard header line (with the scale NUM(32) when set) and a REMARK line
// with MESSAGE when it is not blank.
void atomwa(Context& ctx, int iunit);
// The ATOM card of one atom and, for an anisotropic atom, its BIJ card.
void atomwb(Context& ctx, int iunit, const Crystal& crys, const Atom& atom);

// ---------------------------------------------------------------------------
// Per-atom services
// ---------------------------------------------------------------------------

// B and U factors.
inline constexpr double EIGHT_PI_SQ = 78.95685;
inline constexpr double INV_EIGHT_PI_SQ = 0.01266515;

// Normalises a set: zero occupancies become 1, isotropic marks set; mode 1 turns B
// into U, any other non-zero mode U into B. Returns KEYT.
int atomst(int mode, std::span<Atom> atoms);

// Site multiplicity (images within 0.04 Angstrom, the atom included) of each atom;
// mode 1 divides the occupancies by it, mode above 1 multiplies them, mode 0 and
// negative modes leave the atoms alone. Returns the multiplicities (IOCC).
inline constexpr double SITE_TOLERANCE = 0.04;
std::vector<int> atomoc(int mode, const Crystal& crys, std::span<Atom> atoms);
// Copies of an atom in the cell: its (chemical) occupancy x IMULT / its site
// multiplicity, so an atom on a centre of symmetry of P 21/c counts 2, not 4.
double cell_copies(const Crystal& crys, const Atom& atom);

// Equivalent isotropic B of anisotropic terms (words 5-10).
double atbeq(const Crystal& crys, const Atom& atom);
std::vector<double> atbeq(const Crystal& crys, std::span<const Atom> atoms);
// Anisotropic terms into reciprocal-cell form (a*2, b*2, c*2, 2b*c*, 2c*a*, 2a*b*).
void atbeta(const Crystal& crys, std::span<Atom> atoms);
// Atoms per crystal-data type in the cell (type t has atomic number iztyp[t-1]);
// listed on LIS2. An atom heavier than hydrogen without a type stops the run.
std::array<int, 10> celzin(Context& ctx, const Crystal& crys, std::span<const Atom> atoms,
                           std::span<const int> iztyp);

}  // namespace korx
