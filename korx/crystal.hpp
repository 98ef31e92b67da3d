// Crystal block CRYSA/CRYSB, the crystal-data reader rdcrys and the cell geometry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "korx/numerics.hpp"
#include "korx/systa.hpp"

namespace korx {

class Context;

inline constexpr int MAXTYPE = 10;  // atom types of the cell contents
inline constexpr int MAXSYM = 24;   // symmetry operators (the inversion not counted)
inline constexpr int MAXLATT = 4;   // lattice vectors including (0,0,0)

// Bounds of the crystal data, shared by the job starter, which takes no cell and no cell
// contents outside them, and by the reader of CRYSDA, which refuses a file outside them.
inline constexpr double CELL_EDGE_MIN = 0.9;       // Angstrom: a cell edge lies above this
inline constexpr double CELL_EDGE_MAX = 10000.0;   // and below this (CRYSDA holds it as F10.5)
inline constexpr double MAX_CELL_ATOMS = 999999.0; // atoms of one type per cell (CELLCO's I6)
inline constexpr double MAX_Z = 999.0;             // formula units per cell (Z has three digits)

// ---------------------------------------------------------------------------
// CRYSA word numbers (1-based). Arrays name their first word and are stored
// column by column (first index fastest). I: integer word, R: real word.
// ---------------------------------------------------------------------------
namespace crysa {
inline constexpr int WORDS = 381;
inline constexpr int CELL = 1;      // R(6) a, b, c (Angstrom), alpha, beta, gamma (degrees)
inline constexpr int CELLSD = 7;    // R(6) standard deviations of CELL
inline constexpr int RCELL = 13;    // R(6) a*, b*, c* (1/Angstrom), alpha*, beta*, gamma*
inline constexpr int VOLUM = 19;    // R   cell volume
inline constexpr int WAVE = 20;     // R   wavelength (mean K-alpha)
inline constexpr int FORMUL = 21;   // R(10) atoms of type t per cell (per formula unit on file)
inline constexpr int MOLW = 31;     // R   molecular weight
inline constexpr int Z = 32;        // R   formula units per cell
inline constexpr int NELEC = 33;    // I   electrons per cell
inline constexpr int F000 = 34;     // R   F(000)
inline constexpr int MU = 35;       // R   linear absorption coefficient (1/cm)
inline constexpr int ICENT = 36;    // I   1 acentric, 2 centrosymmetric
inline constexpr int ILATT = 37;    // I   lattice 1 P, 2 A, 3 B, 4 C, 5 I, 6 F, 7 R
inline constexpr int ISYST = 38;    // I   crystal system 1..8
inline constexpr int ILAUE = 39;    // I   Laue class 1..14
inline constexpr int IMULT = 40;    // I   multiplicity of the general position
inline constexpr int IUNIQ = 41;    // I   unique axis 0 none, 1 a, 2 b, 3 c
inline constexpr int IPOLA = 42;    // I   polar code
inline constexpr int NTYPE = 43;    // I   atom types (<= 10)
inline constexpr int NSYMM = 44;    // I   symmetry operators (<= 24), identity first
inline constexpr int SYMROT = 45;   // I(3,3,24) rotation R(i,j,k)
inline constexpr int SYMTRA = 261;  // R(3,24) translation T(i,k), fractions of the cell
inline constexpr int NLATT = 333;   // I   lattice vectors including (0,0,0)
inline constexpr int CENVEC = 334;  // R(3,4) lattice vectors
inline constexpr int FRAC2C = 346;  // R(3,3) fractional to Cartesian
inline constexpr int CART2F = 355;  // R(3,3) Cartesian to fractional
inline constexpr int RRMAT = 364;   // R(3,3) metric tensor G
inline constexpr int SSMAT = 373;   // R(3,3) reciprocal metric tensor G*

constexpr int symrot(int i, int j, int k) { return SYMROT + (i - 1) + 3 * (j - 1) + 9 * (k - 1); }
constexpr int symtra(int i, int k) { return SYMTRA + (i - 1) + 3 * (k - 1); }
constexpr int cenvec(int i, int l) { return CENVEC + (i - 1) + 3 * (l - 1); }
constexpr int matrix(int first, int i, int j) { return first + (i - 1) + 3 * (j - 1); }
}  // namespace crysa

// CRYSB character fields (1-based, inclusive).
namespace crysb {
inline constexpr int CHARS = 38;
inline constexpr Field SPGR{1, 16};    // space-group symbol
inline constexpr Field RADSYM{17, 18}; // radiation symbol
inline constexpr Field TYPSYM{19, 38}; // ten element symbols of 2 characters
}  // namespace crysb

// A word-addressed shared block (CRYSA, FCALCA): words 1..Words, each used either as
// an integer or as a real (the block's table says which), never both.
template <int Words>
class WordBlock {
public:
    std::int32_t& operator()(int word) { return ints_.at(check(word)); }
    std::int32_t operator()(int word) const { return ints_.at(check(word)); }
    double& real(int word) { return reals_.at(check(word)); }
    double real(int word) const { return reals_.at(check(word)); }

    void clear() {
        ints_.fill(0);
        reals_.fill(0.0);
    }

private:
    static int check(int word) {
        if (word < 1 || word > Words) throw std::out_of_range("block word " + std::to_string(word));
        return word;
    }
    std::array<std::int32_t, Words + 1> ints_{};
    std::array<double, Words + 1> reals_{};
};

// The integer and real words of CRYSA.
class Crysa : public WordBlock<crysa::WORDS> {
public:
    // Named access to the fields most routines use.
    double cell(int i) const { return real(crysa::CELL + i - 1); }
    double rcell(int i) const { return real(crysa::RCELL + i - 1); }
    double formul(int t) const { return real(crysa::FORMUL + t - 1); }
    int icent() const { return (*this)(crysa::ICENT); }
    int ilatt() const { return (*this)(crysa::ILATT); }
    int imult() const { return (*this)(crysa::IMULT); }
    int ntype() const { return (*this)(crysa::NTYPE); }
    int nsymm() const { return (*this)(crysa::NSYMM); }
    int nlatt() const { return (*this)(crysa::NLATT); }
    int rot(int i, int j, int k) const { return (*this)(crysa::symrot(i, j, k)); }
    double tra(int i, int k) const { return real(crysa::symtra(i, k)); }
    double cenvec(int i, int l) const { return real(crysa::cenvec(i, l)); }

    // Operator k as a column-stored integer matrix and translation; lattice vector l.
    IMat3 rotation(int k) const;
    Vec3 translation(int k) const;
    Vec3 lattice_vector(int l) const;

    // A 3 x 3 matrix field (FRAC2C, CART2F, RRMAT, SSMAT).
    Mat3 matrix(int first) const;
    void set_matrix(int first, const Mat3& m);
};

class Crysb {
public:
    Crysb() : text_(crysb::CHARS, ' ') {}
    std::string_view get(Field f) const;
    void set(Field f, std::string_view text);  // blank-padded or cut to the field
    // Element symbol of type t (1..10), 2 characters.
    std::string_view typsym(int t) const;
    void set_typsym(int t, std::string_view symbol);

private:
    std::string text_;
};

// The crystal block of one program, filled from CRYSDA by rdcrys.
struct Crystal {
    Crysa a;
    Crysb b;
    int rdcrys_calls = 0;  // the first call prints the cell on the listings
};

// ---------------------------------------------------------------------------
// The crystal-data reader.
// ---------------------------------------------------------------------------

// rdcryb results.
inline constexpr int KEND_FOUND = 1;
inline constexpr int KEND_MISSING = -1;

// Fills the block from CRYSDA opened on slot iunit (normally 3); the file stays open.
// A missing file, record or a record that cannot be read stops the run.
void rdcrys(Context& ctx, int iunit, Crystal& crys);
// Searches the record whose columns 1-6 equal the key (padded to 6) from the current
// position to END, then once through the whole file; returns KEND_FOUND (record in
// CARD, file after it) or KEND_MISSING (file rewound). A TITLE record passed on the
// way fills a blank TITLE.
int rdcryb(Context& ctx, int iunit, std::string_view key);
// Reads v.size() values of a numeric record (at most 6, or 13 for SFAC, whose values
// 7..13 stand on the line after it). A missing key stops the run (code -2).
void rdcryx(Context& ctx, int iunit, std::string_view key, std::span<double> v);

// The contents stop of a damaged CRYSDA: the key being processed on LIS1, then the
// error stop -6 of the routine, which prints the last record (CARD).
[[noreturn]] void crysda_contents_stop(Context& ctx, std::string_view key, std::string_view routine);

// ---------------------------------------------------------------------------
// Cell geometry (cell: a, b, c, alpha, beta, gamma in degrees).
// ---------------------------------------------------------------------------
using Cell = std::array<double, 6>;

struct ReciprocalCell {
    double volume = 0.0;
    Cell rcell{};  // a*, b*, c*, alpha*, beta*, gamma*
};

ReciprocalCell rcellr(const Cell& cell);
// Metric tensor G: the squared length of a fractional difference d is d'Gd.
Mat3 cellrr(const Cell& cell);
// Fractional-to-Cartesian matrix: X along a, Y in the a-b plane.
Mat3 matf2c(const Cell& cell);
// The cell of the block as an array.
Cell cell_of(const Crysa& a);
// What CRYSDA's reader refuses in the metric tensors G (RRMAT) and G* (SSMAT) as it
// reads them ("RRMAT x SSMAT has (1,1) = 0.999834, not 1"): an element not finite, a
// diagonal not positive (G*'s above 4), a matrix not symmetric or not positive
// definite, or a product G G* that is not the unit matrix. Nothing when they pass.
std::optional<std::string> metrics_fault(const Mat3& g, const Mat3& gs);
// A cell as read from a file (file: its name): the edges above CELL_EDGE_MIN and below
// CELL_EDGE_MAX, the angles within 0 to 180 degrees, and angles that span a volume (Gram
// determinant 1 - ca2 - cb2 - cc2 + 2 ca cb cc above 1e-6). Any other cell is shouted
// and refused with an error stop.
void check_cell_read(Context& ctx, std::string_view file, const Cell& cell, std::string_view routine);

// Cell contents by element, decreasing atomic number, equal elements added; listed
// on LIS2. Types with an unknown symbol are not listed.
struct CellContents {
    std::array<std::string, MAXTYPE> els{};  // 2-character symbols
    std::array<int, MAXTYPE> ncnt{};
    std::array<int, MAXTYPE> iz{};
};
CellContents celzat(Context& ctx, const Crystal& crys);

}  // namespace korx
