/*
 * Reads, writes and listings of atom files, with the per-atom arithmetic that goes with them. A
 * read runs from atomin through the header check to atomia, which gathers one atom per call and
 * leaves the card it read ahead in the cursor for the next call; atomst then fills defaults and
 * rates the displacement values. Card text and parsed items live in the Context and are replaced
 * by each parse, so values must be copied out before the next card is read. Occupancy conversion,
 * copies per cell and the cell contents rest on one count of symmetry images that fall back on the
 * atom. Writing goes header, atom cards, END, which is the layout the reader expects.
 */
#include "korx/atoms.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/symmetry.hpp"

namespace korx {

namespace {

// Larger than any coordinate (fractional or Angstrom), occupancy, displacement value or
// peak height an atom card holds; a larger number is damage and would overflow the
// integer cell shifts and grid indices computed from it.
constexpr double ATOM_VALUE_LIMIT = 1.0e6;

// A fractional coordinate places an atom at most this many cells from the origin. The
// programs write atoms in the cell or next to their cluster, and a model typed by hand
// lies a few cells out at most; a larger value is damage (a shifted field, a lost
// decimal point) whose cell shifts and map indices would run far beyond anything the
// programs compute with. VERO's cluster search brings an atom more than 10 cells out
// into the cell and moves the others next to their cluster, so what it writes lies
// well within this bound, itself half of what the F9.5 fields of its ATOMS file hold.
constexpr double FRACTIONAL_LIMIT = 50.0;

// Refuses a coordinate beyond what its kind of file allows (fractions of the cell, or
// Angstrom in a Cartesian model), naming the atom; the stop shows its card.
void check_coordinates(Context& ctx, const Atom& atom, const std::string& card, bool cartesian) {
    // An x of 62.5 stops an ATOMS file, whose limit is 50, but passes in an ATMOD model, whose
    // limit is 1e6.
    const double limit = cartesian ? ATOM_VALUE_LIMIT : FRACTIONAL_LIMIT;
    for (int i = 0; i < 3; ++i) {
        const double v = atom.word(atw::X + i);
        if (std::isfinite(v) && std::abs(v) <= limit) continue;
        ctx.systb.set(CARD, card);  // the error stop shows the card as the last record read
        std::array<char, 32> value{};
        std::snprintf(value.data(), value.size(), "%.6g", v);
        // The bound short enough that a 6-character name and any value fit the message.
        const std::string bound = cartesian ? "1e6" : std::to_string(std::lround(limit));
        kerror(ctx,
               std::string(cartesian ? "ATMOD" : "ATOMS") + " file: atom " + std::string(rtrim(atom.name)) + " has " +
                   "xyz"[i] + " = " + value.data() + ", not within -" + bound + " to " + bound,
               -6, "ATOMIA");
    }
}

// Covers all words of the atom, so occupancy, B and the Bij terms are tested too. It runs after
// check_coordinates, which gives a bad coordinate the message that names the atom.
void check_atom_values(Context& ctx, const Atom& atom) {
    for (int i = 1; i <= ATOM_WORDS; ++i) {
        const double v = atom.word(i);
        if (!std::isfinite(v) || std::abs(v) > ATOM_VALUE_LIMIT)
            kerror(ctx, "Number out of range on atoms card of ATOMS or ATMOD file", -6, "ATOMIA");
    }
}

// Element symbols H to Fm in the order of their atomic numbers.
constexpr std::array<std::string_view, 100> ELEMENTS = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl",
    "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se",
    "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb",
    "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er",
    "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At",
    "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm"};

// The KEY_ constants below are the 1-based positions in this table and are compared with LITKEY,
// so table and constants must change together.
constexpr std::array<std::string_view, 4> ATOM_KEYS = {"ATOM", "BIJ", "ATESD", "BIJESD"};
constexpr int KEY_ATOM = 1;
constexpr int KEY_BIJ = 2;
constexpr int KEY_ATESD = 3;
constexpr int KEY_BIJESD = 4;

constexpr std::string_view FILE_TROUBLE =
    "(/,' QUORAN cannot proceed:',/,' the input ATOMS or ATMOD file is incorrect:',/,"
    "' maybe a leftover of a preceding error stop? MSG:')";

// Occupancies, B values and marks below this count as zero.
constexpr double SMALL = 1.0e-6;
// Degrees per radian, a divisor for the cell angles before sine and cosine.
constexpr double DEG = 57.29578;

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A symbol matches in upper case, with its second letter in lower case, or wholly
// in lower case.
bool symbol_matches(std::string_view table, std::string_view s) {
    // For the table entry Cl the spellings CL, Cl and cl match and cL does not. The length test
    // comes first because the loop indexes both strings with one counter.
    if (table.size() != s.size()) return false;
    bool all_upper = true, title = true, all_lower = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        all_upper = all_upper && s[i] == upper(table[i]);
        all_lower = all_lower && s[i] == lower(table[i]);
        title = title && s[i] == table[i];
    }
    return all_upper || title || all_lower;
}

Keys atom_keys() { return Keys(ATOM_KEYS); }

int litkey1(const Context& ctx) { return ctx.systa(LITKEY); }

// Puts the explanation on both the listing and the terminal before kerror stops the run, so
// control does not come back to the header check.
[[noreturn]] void file_trouble(Context& ctx, std::string_view text, int code) {
    write_fmt(ctx, lis1_slot(ctx), FILE_TROUBLE);
    write_fmt(ctx, terminal_slot(ctx), FILE_TROUBLE);
    kerror(ctx, text, code, "ATOMIN");
}

bool is_q_name(const std::string& name) { return !name.empty() && (name[0] == 'Q' || name[0] == 'q'); }

// Packs the run date as (year - 1900), month, day: 15 March 2024 gives 124 * 10000 + 3 * 100 + 15
// = 1240315, which fills the I7 field of the file header. An unset year of 0 would turn negative
// and becomes 0.
int date_of_run(const Context& ctx) {
    const int date = (ctx.systa(IDATE) - 1900) * 10000 + ctx.systa(IDATE + 1) * 100 + ctx.systa(IDATE + 2);
    return std::max(date, 0);
}

// Cell factors of the equivalent B: sines and cosines of the angles (a cosine of an
// angle within 1e-4 degrees of 90 is 0).
struct AngleFactors {
    std::array<double, 3> s{};
    std::array<double, 3> c{};
    double denominator = 1.0;
};

AngleFactors angle_factors(const Crystal& crys) {
    AngleFactors f;
    for (int i = 0; i < 3; ++i) {
        const double angle = crys.a.cell(4 + i);
        // A computed cosine of 90 degrees is a tiny nonzero number; setting it to 0 makes the
        // cross terms of an orthogonal cell vanish exactly.
        f.c[i] = std::abs(angle - 90.0) < 1.0e-4 ? 0.0 : std::cos(angle / DEG);
        f.s[i] = std::sin(angle / DEG);
    }
    const auto& c = f.c;
    f.denominator = 3.0 * (1.0 - c[0] * c[0] - c[1] * c[1] - c[2] * c[2] + 2.0 * c[0] * c[1] * c[2]);
    return f;
}

// Contracts the six Bij with the cell angles. With all angles 90 degrees the sines are 1, the
// cosines 0 and the denominator 3, so B11, B22, B33 of 2, 3, 4 give 9 / 3 = 3. Each off-diagonal
// term takes the cosine of the angle between its two axes: B23 alpha, B13 beta, B12 gamma.
double beq_of(const AngleFactors& f, const Atom& a) {
    const auto& s = f.s;
    const auto& c = f.c;
    const double num = a.word(atw::B11) * s[0] * s[0] + a.word(atw::B22) * s[1] * s[1] +
                       a.word(atw::B33) * s[2] * s[2] + 2.0 * a.word(atw::B23) * s[1] * s[2] * c[0] +
                       2.0 * a.word(atw::B13) * s[0] * s[2] * c[1] + 2.0 * a.word(atw::B12) * s[0] * s[1] * c[2];
    return num / f.denominator;
}

// Images of x under every lattice vector, operator and (centrosymmetric) inversion
// that coincide with x within the site tolerance.
int site_multiplicity(const Crystal& crys, const Vec3& x) {
    // An atom in a general position is matched by the identity alone and counts 1; one on a
    // twofold axis is matched by two operators and counts 2.
    int count = 0;
    for (int l = 1; l <= crys.a.nlatt(); ++l) {
        const Vec3 c = crys.a.lattice_vector(l);
        for (int j = 1; j <= crys.a.nsymm(); ++j) {
            Vec3 q = symop1(crys, j, x);
            for (int i = 0; i < 3; ++i) q[i] += c[i];
            count += iselfd(crys, x, q, SITE_TOLERANCE);
            // The inversion is through the origin and is applied after the lattice vector has been
            // added; the operator list is therefore taken without the inverted operators when
            // icent is 2.
            if (crys.a.icent() == 2) count += iselfd(crys, x, {-q[0], -q[1], -q[2]}, SITE_TOLERANCE);
        }
    }
    return count;
}

// Moves a label written apart from a bare symbol to follow it and parses again.
void join_label(Context& ctx, int symbol_end) {
    // With C in column 7, the label 1 in column 10 and x in column 13, the pieces are columns 1-7,
    // 10-12 and 13 onward, so "C  1  0.1" becomes "C1  0.1". The blanks behind the label move with
    // it and keep it apart from x.
    const std::string card(ctx.systb.get(CARD));
    const int label = ctx.systa(NUMCOL);
    const int second = ctx.systa(NUMCOL + 1);
    const std::string joined = card.substr(0, symbol_end) + card.substr(label - 1, second - label) +
                               card.substr(second - 1);
    ctx.systb.set(CARD, joined);
    ctx.systb.blank(MESSAGE);
    // The new parse shifts the numbers down by one: the label is no longer a number and x becomes
    // number 1. Anything taken from the old parse is stale after this.
    kerinb(ctx, atom_keys());
}

// The bare symbol followed by a third item: accepted, an error, or a label to join.
bool bare_symbol_accepted(Context& ctx, int symbol_end) {
    // Item types are negative for words, so a second word after the bare symbol is refused.
    const int third = ctx.systa(ITMTYP + 2);
    if (third == 2 || third == 0) return true;
    if (third < 0) return false;
    const int column = ctx.systa(NUMCOL);
    const char first = ctx.systb.get(CARD)[column - 1];
    // A signed number is a coordinate, not a label, so the card is left as it stands.
    if (first == '+' || first == '-') return true;
    // At most three blanks may separate symbol and label: with the symbol ending in column 7, a
    // label in column 11 is joined and one in column 12 is refused.
    if (column - symbol_end > 4) return false;
    // Fewer than three numbers: the card lacks its coordinates, which atomia reports.
    if (ctx.systa(NNUM) <= 3) return true;
    // At least four numbers stand on the card here, so the first can be the label and still leave
    // x, y and z: "C 1 0.1 0.2 0.3" becomes atom C1, while "C 0 0 0" returned above with its three
    // coordinates.
    join_label(ctx, symbol_end);
    return true;
}

// Reads and checks the header card; true for a Cartesian model (ATMOD).
bool read_header(Context& ctx, int iunit) {
    std::string line;
    const int status = ctx.units.read_line(iunit, line);
    // The status is recorded for the unit before it is tested, so it is already in place when the
    // error stop runs.
    ctx.systa.lunst(iunit) = status;
    if (status != IO_OK) file_trouble(ctx, "File error reading ATOMS or ATMOD file", 0);
    ctx.systb.set(CARD, padded(line, CARD_PARSED));
    kerinb(ctx);
    const std::string_view word1 = ctx.systb.lit(1);
    // Words are compared at their full width of six characters, hence the trailing blank in each
    // constant.
    if (word1 != "ATOMS " && word1 != "ATMOD " && word1 != "ATLIT ") {
        file_trouble(ctx, "No file identification on ATOMS or ATMOD file", -6);
    }
    // An ATMOD header carries CART where the others have the compound code, so the code is
    // compared for ATOMS and ATLIT only.
    if (word1 != "ATMOD " && ctx.systb.lit(2) != ctx.systb.get(CCODE)) {
        file_trouble(ctx, "Incorrect CCODE on ATOMS file", -6);
    }
    return word1 == "ATMOD ";
}

}  // namespace

// Occupancy times the general multiplicity, divided by the site count: with imult 8, an atom of
// occupancy 1 on a twofold axis gives 8 / 2 = 4 copies. The floor of 1 keeps the division defined
// when no image matches.
double cell_copies(const Crystal& crys, const Atom& atom) {
    const int m = std::max(1, site_multiplicity(crys, atom.position()));
    return atom.word(atw::OCC) * crys.a.imult() / m;
}

// ---------------------------------------------------------------------------
// Element of a name
// ---------------------------------------------------------------------------

Element atomiz(std::string_view symbol) {
    Element e;
    if (symbol.empty()) return e;
    // The second character alone decides the length: C1 is read as C, CA1 as Ca. There is no
    // fallback to one letter, so a letter pair that is no element leaves iz at its initial value.
    e.nlet = symbol.size() >= 2 && is_letter(symbol[1]) ? 2 : 1;
    const std::string_view s = symbol.substr(0, e.nlet);
    // Peaks (Q), deuterium and tritium count as hydrogen. The length test keeps two-letter symbols
    // such as Ti or Dy out of this branch and sends them to the table.
    if (e.nlet == 1 && (upper(s[0]) == 'Q' || upper(s[0]) == 'D' || upper(s[0]) == 'T')) {
        e.iz = 1;
        return e;
    }
    for (std::size_t z = 0; z < ELEMENTS.size(); ++z) {
        if (symbol_matches(ELEMENTS[z], s)) {
            e.iz = static_cast<int>(z) + 1;
            break;
        }
    }
    return e;
}

// Takes the element from the second item of the parsed card. A bare symbol may lead to the card
// being rewritten and parsed again with its label joined, so callers must fetch the name and
// numbers after this call.
int atomch(Context& ctx) {
    auto bad = [&]() { kerror(ctx, " Incorrect atomic symbol", -6, "ATOMCH"); };
    if (ctx.systa(ITMTYP + 1) >= 0) bad();
    // The type of a word is minus its length, so -3 stands for a word of three characters.
    const int length = -ctx.systa(ITMTYP + 1);
    const int start = ctx.systa(LITCOL + 1);
    const std::string_view card = ctx.systb.get(CARD);
    const Element e = atomiz(card.substr(start - 1, std::min(length, 2)));
    if (e.iz < 0) bad();
    // This 1-based column is also the 0-based index of the character after the symbol, which is
    // how it is used below.
    const int symbol_end = start + e.nlet - 1;  // column of the symbol's last character
    if (length > e.nlet) {
        const char next = card[symbol_end];
        // C12, C(1) and C+ pass, while CAB is refused because B follows the symbol Ca. Characters
        // further on are not tested, so C1A passes.
        const bool ok = std::isdigit(static_cast<unsigned char>(next)) != 0 || next == '+' || next == '-' ||
                        next == '\'' || next == '(';
        if (!ok) bad();
    } else if (!bare_symbol_accepted(ctx, symbol_end)) {
        bad();
    }
    return e.iz;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

int atomia(Context& ctx, int iunit, AtomSet& set, int n, AtomCursor& cursor) {
    int lend = 0;
    // 999 marks a cursor that has not been used yet. Later calls start from the card on which the
    // previous call stopped, since an atom is complete only when the next ATOM card or the end has
    // been seen.
    if (cursor.lend == 999) {
        lend = keriff(ctx, iunit, atom_keys());
        if (lend != LEND_DATA || litkey1(ctx) != KEY_ATOM) {
            kerror(ctx, "First atom on ATOMS or ATMOD file not: ATOM", -6, "ATOMIA");
        }
    } else {
        ctx.systb.set(CARD, cursor.kept_card);
        // The kept card is parsed again because the Context may have been used for other cards
        // between the calls.
        kerinb(ctx, atom_keys());
        lend = cursor.kept_lend;
    }
    cursor.lend = lend;
    // At the end of the data nothing is stored, and a nonzero return tells the caller that atom n
    // does not exist.
    if (lend != 0) return lend;

    // Copied before a label is joined and before reading ahead, so that an error stop can show the
    // atom's card as it stood on the file.
    const std::string card(ctx.systb.get(CARD));
    Atom atom;
    // Must come before the name and the numbers are taken: for a label written apart, atomch
    // parses the card again and changes both.
    atom.iz = atomch(ctx);
    atom.name = std::string(ctx.systb.lit(2));
    for (int i = 1; i <= ATOM_WORDS; ++i) atom.word(i) = ctx.systa.num(i);
    for (int i = 0; i < 3; ++i) {
        // A column of 0 means that the number is absent, so an atom with fewer than three numbers
        // stops the run here.
        if (ctx.systa(NUMCOL + i) == 0) kerror(ctx, "Data on atoms card not correct", -6, "ATOMIA");
    }
    // Collects the cards that belong to this atom. BIJ values replace the displacement words taken
    // from the ATOM card, a second BIJ card replaces the first, and the ATESD and BIJESD cards are
    // passed over.
    for (;;) {
        const int next = keriff(ctx, iunit, atom_keys());
        const int key = litkey1(ctx);
        if (next != LEND_DATA || key == KEY_ATOM) {
            cursor.kept_card = std::string(ctx.systb.get(CARD));
            cursor.kept_lend = next;
            break;
        }
        if (key == KEY_BIJ) {
            for (int i = 0; i < 6; ++i) atom.word(atw::B11 + i) = ctx.systa.num(i + 1);
        } else if (key != KEY_ATESD && key != KEY_BIJESD) {
            kerror(ctx, "Record on ATOMS or ATMOD file not recognised", -6, "ATOMIA");
        }
    }
    // Both checks wait until the BIJ values are in, by which time CARD holds the following card;
    // this is why the atom's own card is handed over.
    check_coordinates(ctx, atom, card, cursor.cartesian);
    check_atom_values(ctx, atom);
    // Grows the list to hold the 1-based index n and never shrinks it, so an atom can also be
    // replaced in a longer list.
    if (static_cast<int>(set.atoms.size()) < n) set.atoms.resize(n);
    set.atoms[n - 1] = atom;
    return 0;
}

void atomin(Context& ctx, int iunit, AtomSet& set) {
    if (iunit < 1 || iunit > MAXUNIT) kerror(ctx, " IFAT?", -4, "ATOMIN");
    const bool cartesian = read_header(ctx, iunit);
    // Reading the atoms overwrites CARD; the header is put back and parsed again at the end, so
    // the caller finds its items in the Context.
    const std::string header(ctx.systb.get(CARD));
    set.atoms.clear();
    AtomCursor cursor;
    cursor.cartesian = cartesian;
    int n = 1;
    for (;;) {
        if (atomia(ctx, iunit, set, n, cursor) != 0) break;
        if (++n >= set.maxat) kerror(ctx, "Too many atoms", -6, "ATOMIN");
    }
    set.atoms.resize(n - 1);
    // A missing END card brings a warning only, and the atoms read so far are kept.
    if (cursor.lend == LEND_EOF) shout(ctx, " Warning ATOMS or ATMOD file: END card missing");
    set.keyt = atomst(0, set.atoms);
    // Has to follow atomst, which turns an occupancy of 0 into 1 and would undo this. The key set
    // above therefore still takes the B values of Q atoms into account.
    for (Atom& a : set.atoms) {
        if (is_q_name(a.name)) a.word(atw::OCC) = a.word(atw::B) = 0.0;
    }
    ctx.systb.set(CARD, header);
    kerinb(ctx);
}

// ---------------------------------------------------------------------------
// Writing and listing
// ---------------------------------------------------------------------------

void atompr(Context& ctx, int ipr, int nq, const AtomSet& set) {
    const int nat = set.nat();
    // Lists all atoms when they number up to about two and a half times nq, otherwise just nq:
    // with nq = 10, 25 atoms are printed in full but 26 are cut to 10.
    int nx = nat <= (5 * nq + 1) / 2 ? nat : nq;
    // With nq = 0 up to three atoms are still shown.
    if (nx <= 0) nx = std::min(nat, 3);
    auto with_b = [](const Atom& a) { return a.word(atw::OCC) < 0.999 || a.word(atw::B) > 1.0e-4; };
    const auto listed = std::span<const Atom>(set.atoms).first(nx);
    write_fmt(ctx, ipr, "(' Number of atoms stored:', I4)", {static_cast<long>(nat)});
    if (std::any_of(listed.begin(), listed.end(), [](const Atom& a) { return a.word(atw::MARK) > SMALL; })) {
        write_fmt(ctx, ipr,
                  "(' Atom name    x',                              '        y        z', 8X,'Z   occ.f.      "
                  "B.equiv.')");
    } else if (std::any_of(listed.begin(), listed.end(), with_b)) {
        write_fmt(ctx, ipr, "(' Atom name    x',             '        y        z', 8X,'Z   occ.f.      B')");
    } else {
        write_fmt(ctx, ipr, "(' Atom name    x        y        z', 8X,'Z')");
    }
    for (const Atom& a : listed) {
        std::vector<fmt::Value> items{a.name, a.word(atw::X), a.word(atw::Y), a.word(atw::Z),
                                      static_cast<long>(a.iz)};
        // Decided atom by atom, so a fully occupied atom without B shows only its coordinates and
        // atomic number under either heading.
        if (with_b(a)) {
            items.emplace_back(a.word(atw::OCC));
            items.emplace_back(a.word(atw::B));
        }
        write_fmt(ctx, ipr, "(3X,A6,2X,3F9.5,I4,2F9.4)", items);
    }
    if (nx < nat) write_fmt(ctx, ipr, "(' Printing of remaining',                                     ' atoms supressed.')");
}

void atomwa(Context& ctx, int iunit) {
    const long date = date_of_run(ctx);
    const long run = ctx.systa(IRUN);
    const std::string program(ctx.systb.get(PRGNAM));
    const std::string ccode(ctx.systb.get(CCODE));
    // KATMOD selects the Cartesian header, whose word CART stands where the reader of an ATOMS
    // file looks for the compound code.
    if (ctx.systa(KATMOD) != 0) {
        write_fmt(ctx, iunit, "('ATMOD  CART   generated by program ',A8,' date',I7,' RUN',I4)", {program, date, run});
    } else if (ctx.systa.real(NUM + 31) < 1.0e-4) {
        write_fmt(ctx, iunit, "('ATOMS  ',A6,' generated by program ',A8,' date',I7,' RUN',I4)",
                  {ccode, program, date, run});
    } else {
        write_fmt(ctx, iunit, "('ATOMS  ',A6,' gener. progr. ',A8,' date',I7,' RUN',I4,' SC=',F12.7)",
                  {ccode, program, date, run, ctx.systa.real(NUM + 31)});
        // The scale is used up by the header that carries it, so the next file does not repeat it.
        ctx.systa.real(NUM + 31) = 0.0;
    }
    if (!ctx.systb.is_blank(MESSAGE)) {
        write_fmt(ctx, iunit, "('REMARK ', A65)", {std::string(ctx.systb.get(MESSAGE).substr(0, 65))});
        // Blanked once written, so the remark goes into one file only.
        ctx.systb.blank(MESSAGE);
    }
}

void atomwb(Context& ctx, int iunit, const Crystal& crys, const Atom& atom) {
    const double occ = atom.word(atw::OCC);
    // Both B and the mark must be positive: the mark alone does not make an atom anisotropic.
    const bool aniso = atom.word(atw::B) > 1.0e-5 && atom.word(atw::MARK) > 1.0e-5;
    std::vector<fmt::Value> items{atom.name, atom.word(atw::X), atom.word(atw::Y), atom.word(atw::Z)};
    // Occupancy and B are left out together when B is zero and the occupancy is 0 or 1; atomst
    // restores an absent occupancy as 1 on reading. An occupancy of 0.5 with B = 0 writes both.
    if ((occ > 1.0e-5 && std::abs(occ - 1.0) > 1.0e-5) || atom.word(atw::B) > 1.0e-5) {
        items.emplace_back(occ);
        // The ATOM card of an anisotropic atom carries the equivalent B, and the BIJ card that
        // follows holds the terms themselves.
        items.emplace_back(aniso ? atbeq(crys, atom) : atom.word(atw::B));
    }
    write_fmt(ctx, iunit, "('ATOM  ',A6,2X,3F9.5,2F8.4)", items);
    if (aniso) {
        std::vector<fmt::Value> terms{atom.name};
        for (int w = atw::B11; w <= atw::B12; ++w) terms.emplace_back(atom.word(w));
        write_fmt(ctx, iunit, "('BIJ   ',A6,2X,6F9.5)", terms);
    }
}

void atomwr(Context& ctx, int iunit, const Crystal& crys, const AtomSet& set) {
    atomwa(ctx, iunit);
    for (const Atom& a : set.atoms) atomwb(ctx, iunit, crys, a);
    const std::string kind = ctx.systa(KATMOD) != 0 ? "ATMOD" : "ATOMS";
    write_fmt(ctx, lis2_slot(ctx), "(' Number of atoms written to ',A6,'file:',I4)",
              {kind, static_cast<long>(set.nat())});
    write_fmt(ctx, iunit, "('END')");
}

// ---------------------------------------------------------------------------
// Per-atom services
// ---------------------------------------------------------------------------

int atomst(int mode, std::span<Atom> atoms) {
    // The key is the highest kind found: one anisotropic atom makes it KEYT_ANISO, and a later
    // isotropic atom does not lower it.
    int keyt = KEYT_NO_B;
    // Mode 1 turns B into U, other nonzero modes U into B, and mode 0 converts nothing: U = 0.05
    // times 8 pi squared (78.96) gives B = 3.95.
    const double f = mode == 1 ? INV_EIGHT_PI_SQ : EIGHT_PI_SQ;
    for (Atom& a : atoms) {
        if (std::abs(a.word(atw::OCC)) < SMALL) a.word(atw::OCC) = 1.0;
        // Negative values are cleared as well, and the atom becomes isotropic whatever its other
        // terms. A caller that codes riding factors as negative U, as X2AT does, must save them
        // first.
        if (a.word(atw::B) < SMALL) {
            a.word(atw::B) = 0.0;
            a.word(atw::MARK) = ISO_MARK;
        } else if (a.word(atw::MARK) > SMALL) {
            keyt = KEYT_ANISO;
        } else {
            a.word(atw::MARK) = ISO_MARK;
            if (keyt == KEYT_NO_B) keyt = KEYT_ISO;
        }
        if (mode == 0 || std::abs(a.word(atw::B)) < SMALL) continue;
        a.word(atw::B) *= f;
        if (a.word(atw::MARK) > 0.0) {
            // B11 shares its word with B, which is already scaled above, so the loop starts at
            // B22.
            for (int w = atw::B22; w <= atw::B12; ++w) a.word(w) *= f;
        }
    }
    return keyt;
}

// Mode 1 divides the occupancy by the site count, higher modes multiply by it, and mode 0 just
// returns the counts. A SHELX occupancy of 0.5 on a twofold axis becomes 1 in mode 2.
std::vector<int> atomoc(int mode, const Crystal& crys, std::span<Atom> atoms) {
    std::vector<int> iocc;
    iocc.reserve(atoms.size());
    for (Atom& a : atoms) {
        const int count = site_multiplicity(crys, a.position());
        iocc.push_back(count);
        double& occ = a.word(atw::OCC);
        if (mode == 1) {
            occ /= count;
        } else if (mode > 1) {
            occ *= count;
            // Removes the rounding of short decimals: 0.33333 on a threefold axis gives 0.99999
            // and is set to 1.
            if (std::abs(occ - 1.0) < 1.0e-4) occ = 1.0;
        }
    }
    return iocc;
}

double atbeq(const Crystal& crys, const Atom& atom) { return beq_of(angle_factors(crys), atom); }

// The angle factors depend on the cell alone and are computed once for the whole list.
std::vector<double> atbeq(const Crystal& crys, std::span<const Atom> atoms) {
    const AngleFactors f = angle_factors(crys);
    std::vector<double> beq;
    beq.reserve(atoms.size());
    for (const Atom& a : atoms) beq.push_back(beq_of(f, a));
    return beq;
}

// Overwrites the Bij in place, so a second call would scale them twice and atbeq no longer applies
// to the result.
void atbeta(const Crystal& crys, std::span<Atom> atoms) {
    const Mat3 g = crys.a.matrix(crysa::SSMAT);
    const double as = std::sqrt(g[mat_index(1, 1)]), bs = std::sqrt(g[mat_index(2, 2)]),
                 cs = std::sqrt(g[mat_index(3, 3)]);
    // The order follows the words B11, B22, B33, B23, B13, B12. The factor 2 folds the two equal
    // halves of the symmetric tensor into one off-diagonal term.
    const std::array<double, 6> factor = {as * as, bs * bs, cs * cs, 2 * bs * cs, 2 * cs * as, 2 * as * bs};
    for (Atom& a : atoms) {
        if (a.word(atw::MARK) <= 0.0) continue;
        for (int i = 0; i < 6; ++i) a.word(atw::B11 + i) *= factor[i];
    }
}

std::array<int, 10> celzin(Context& ctx, const Crystal& crys, std::span<const Atom> atoms,
                           std::span<const int> iztyp) {
    std::array<int, 10> ncnt{};
    const int ntype = crys.a.ntype();
    for (const Atom& a : atoms) {
        const int m = site_multiplicity(crys, a.position());
        // Rounded for each atom, not for the sum: two atoms with 1.2 copies each add 2 to the
        // count.
        const long n = std::lround((crys.a.imult() / m) * a.word(atw::OCC));
        // Limits the search to the shorter of the type count and the list given, so a short list
        // is not read past its end.
        const auto types = iztyp.first(std::min<std::size_t>(ntype, iztyp.size()));
        const auto type = std::find(types.begin(), types.end(), a.iz);
        if (type != types.end()) {
            ncnt[type - types.begin()] += static_cast<int>(n);
        } else if (a.iz > 1) {
            // Hydrogen and Q atoms missing from the type list are left out of the count; a heavier
            // element missing there stops the run.
            kerror(ctx, " Input atom type not defined by CRYSDA", 585, "CELZIN");
        }
    }
    std::vector<fmt::Value> counts;
    for (int t = 0; t < ntype; ++t) counts.emplace_back(static_cast<long>(ncnt[t]));
    write_fmt(ctx, lis2_slot(ctx), "(' Number of atoms input: ',10I5)", counts);
    return ncnt;
}

}  // namespace korx
