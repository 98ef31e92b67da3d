// Syntax check of a space-group symbol (sgtest) and the rhombohedral groups on
// rhombohedral axes (setrsg), whose setting the cell decides.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "qzstart/cell_check.hpp"

namespace qzstart {

namespace {

using korx::fmt::Value;

// Checks the space-group symbol on the current card and decides how its operators are to be
// obtained. SymbolCheck::run first has normalise clean the card and store it back, because
// items_allowed parses that stored card, and the parse results then drive rhombohedral for lattice
// letter R. The result says whether the symbol was rejected, is left to the general interpreter,
// or was an R group on rhombohedral axes, in which case setrsg has already filled the space block
// from a fixed operator table.
constexpr std::string_view ALLOWED_CHARS = " 123456-/PABCIFRMNDpabcifrmnd";
constexpr std::array<std::string_view, 7> LATTICE_KEYS = {"P", "A", "B", "C", "I", "F", "R"};
// Position of R in LATTICE_KEYS counted from 1, as LITKEY counts; reordering the keys means
// changing this too.
constexpr int KEY_R = 7;
constexpr std::array<int, 21> ALLOWED_NUMBERS = {1, 2, 3, 4, 6, -1, -2, -3, -4, -6, 21,
                                                 31, 32, 41, 42, 43, 61, 62, 63, 64, 65};
// What may stand before a slash. Unlike ALLOWED_NUMBERS it lacks 1, so 1 passes as a number of its
// own but 1/M is refused.
constexpr std::array<std::string_view, 20> ROTATION_PREFIXES = {
    "2", "3", "4", "6", "-1", "-2", "-3", "-4", "-6", "21", "31", "32", "41", "42", "43", "61", "62", "63", "64", "65"};
constexpr std::string_view MIRROR_LETTERS = "MABCND";
// The lattice letter counts as one of the four, which leaves three operator fields.
constexpr int MAX_ITEMS = 4;
constexpr int MAX_ITEM_CHARS = 4;

// The rhombohedral symbols; the non-standard ones (2, 4, 9, 11) stand for the entry
// before them.
constexpr std::array<std::string_view, 11> RHOMBOHEDRAL = {
    "R 3", "R 3 1", "R -3", "R -3 1", "R 3 2", "R 3 M", "R 3 C", "R -3 M", "R -3 2/M", "R -3 C", "R -3 2/C"};
constexpr bool non_standard(int n) { return n == 2 || n == 4 || n == 9 || n == 11; }

constexpr double R_EDGE_TOL = 1.0;   // Angstrom
constexpr double R_ANGLE_TOL = 1.0;  // degrees

// A single character must be a mirror letter; a longer word needs exactly one character after its
// first slash. 42/N has the slash at index 2 and size 4, so it passes; 4/MM and 4M do not. The
// tables are in upper case, so the card must have gone through normalise.
bool allowed_item(std::string_view word) {
    if (word.size() == 1) return MIRROR_LETTERS.find(word[0]) != std::string_view::npos;
    const auto slash = word.find('/');
    if (slash == std::string_view::npos || slash + 2 != word.size()) return false;
    const std::string_view prefix = word.substr(0, slash);
    return std::find(ROTATION_PREFIXES.begin(), ROTATION_PREFIXES.end(), prefix) != ROTATION_PREFIXES.end() &&
           MIRROR_LETTERS.find(word.back()) != std::string_view::npos;
}

// Columns 1-72 with every run of blanks reduced to one blank and no leading blank.
std::string compress(std::string_view card) {
    std::string head;
    for (char c : card.substr(0, korx::CARD_PARSED)) {
        if (c == ' ' && (head.empty() || head.back() == ' ')) continue;
        head += c;
    }
    // Padding back to the parsed width keeps the columns behind it in their places. The card must
    // be at least that long, or the substr below throws.
    head.resize(korx::CARD_PARSED, ' ');
    return head + std::string(card.substr(korx::CARD_PARSED));
}

// The word starting at column col of the card (up to a blank or comma).
std::string_view word_at(std::string_view card, int col) {
    // Columns count from 1. The result is a view into the card and lives no longer than the card's
    // text.
    const std::size_t start = static_cast<std::size_t>(col - 1);
    std::size_t end = start;
    while (end < korx::CARD_PARSED && card[end] != ' ' && card[end] != ',') ++end;
    return card.substr(start, end - start);
}

class SymbolCheck {
public:
    SymbolCheck(korx::Context& ctx, korx::Crystal& crys, SpaceBlock& space, int iout)
        : ctx_(ctx), crys_(crys), space_(space), iout_(iout) {}
    int run();

private:
    // Writes the message and hands back the rejection code, so a check can report and return in
    // one statement; refuse does the same for the checks that return bool.
    int reject(std::string_view format_text, const std::vector<Value>& items = {}) {
        korx::write_fmt(ctx_, iout_, format_text, items);
        return SGTEST_REJECTED;
    }
    bool refuse(std::string_view format_text, const std::vector<Value>& items = {}) {
        reject(format_text, items);
        return false;
    }
    bool normalise();
    bool items_allowed();
    int rhombohedral();
    int incompatible() { return reject("(' Error: cell and R-sp.group incompatible')"); }
    // Counts from 1: edges are 1 to 3, angles 4 to 6.
    double cell(int i) const { return crys_.a.real(korx::crysa::CELL + i - 1); }

    korx::Context& ctx_;
    korx::Crystal& crys_;
    SpaceBlock& space_;
    int iout_;
};

// Blanks, the blank after the lattice letter, characters, upper case; SPGR.
bool SymbolCheck::normalise() {
    std::string card = compress(ctx_.systb.get(korx::CARD));
    // A symbol has at most 16 characters. Two columns are tested because column 17 may be a single
    // separating blank with more text behind it; after compress, two blanks in a row mean that the
    // rest up to column 72 is blank.
    if (card[16] != ' ' || card[17] != ' ') return refuse("(' Error detected, too many characters given')");
    if (card[1] != ' ') {
        if (card[15] != ' ') return refuse("(' Error detected, too many characters given')");
        // P21/C becomes P 21/C. The shift needs column 16 free, and it drops the blank last parsed
        // column so that the length of the card stays the same.
        card = card.substr(0, 1) + " " + card.substr(1, korx::CARD_PARSED - 2) + card.substr(korx::CARD_PARSED);
    }
    for (std::size_t i = 0; i < 16; ++i) {
        if (ALLOWED_CHARS.find(card[i]) == std::string_view::npos) {
            return refuse("(' Error detected, illegal character: ',A1)", {std::string(1, card[i])});
        }
        card[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(card[i])));
    }
    ctx_.systb.set(korx::CARD, card);
    // The symbol is stored before its items are checked; the messages of rhombohedral print it
    // from here.
    crys_.b.set(korx::crysb::SPGR, card.substr(0, 16));
    return true;
}

// Item count, lattice letter, numbers and words of the parsed card.
bool SymbolCheck::items_allowed() {
    korx::kerinb(ctx_, LATTICE_KEYS);
    const auto& a = ctx_.systa;
    const int nnum = a(korx::NNUM);
    const int nlit = a(korx::NLIT);
    if (nnum + nlit > MAX_ITEMS) return refuse("(' Error detected, more than four items entered')");
    if (a(korx::LITKEY) <= 0) {
        return refuse("(' Error detected, incorrect lattice symbol given: ',A6)",
                      {std::string(ctx_.systb.lit(1))});
    }
    if (nnum + nlit < 2) return refuse("(' Error detected, only lattice given')");
    for (int i = 1; i <= nnum; ++i) {
        const int n = korx::kerf2i(a.num(i));
        if (std::find(ALLOWED_NUMBERS.begin(), ALLOWED_NUMBERS.end(), n) == ALLOWED_NUMBERS.end()) {
            return refuse("(' Error detected, inpossible number: ',I10)", {long{n}});
        }
    }
    const std::string_view card = ctx_.systb.get(korx::CARD);
    // Literal 1 is the lattice letter, checked above through LITKEY.
    for (int i = 2; i <= nlit; ++i) {
        const std::string_view word = word_at(card, a(korx::LITCOL + i - 1));
        const std::string lit(ctx_.systb.lit(i));
        if (static_cast<int>(word.size()) > MAX_ITEM_CHARS) {
            return refuse("(' Error detected, literal item too long: ',A6)", {lit});
        }
        if (!allowed_item(word)) return refuse("(' Error detected, illegal symmetry item: ',A4)", {lit});
    }
    return true;
}

// R symbols: a standard symbol, then the setting from the cell.
int SymbolCheck::rhombohedral() {
    // Eight columns hold the longest entries, such as R -3 2/M. Single blanks and upper case from
    // normalise make a plain comparison enough.
    const std::string first8 = korx::padded(ctx_.systb.get(korx::CARD).substr(0, 8), 8);
    int number = 0;
    for (std::size_t k = 0; k < RHOMBOHEDRAL.size(); ++k) {
        if (korx::padded(RHOMBOHEDRAL[k], 8) == first8) number = static_cast<int>(k) + 1;
    }
    const int nitems = ctx_.systa(korx::NNUM) + ctx_.systa(korx::NLIT);
    // The item count catches text beyond column 8: R -3 2/M M matches an entry in its first eight
    // columns but has four items.
    if (nitems > 3 || number == 0) {
        korx::write_fmt(ctx_, iout_, "(' Illegal rhombohedral space-group symbol detected: ',A16)",
                        {std::string(crys_.b.get(korx::crysb::SPGR))});
        return reject("(' Standard rhombohedral space-group symbols are:',/,' R 3    R -3     R 3 2    R 3 m    "
                      "R 3 c     R -3 m    R -3 c')");
    }
    if (non_standard(number)) {
        // Number 9, R -3 2/M, becomes 8, R -3 M, and setrsg later receives the standard number.
        --number;
        crys_.b.set(korx::crysb::SPGR, RHOMBOHEDRAL[static_cast<std::size_t>(number - 1)]);
        korx::set_message_fmt(ctx_, "(' Non-standard space group-symbol changed into ',A16)",
                              {std::string(crys_.b.get(korx::crysb::SPGR))});
        korx::shout(ctx_);
    }
    // Both settings need a = b and alpha = beta. What follows tells them apart: 10, 10, 25 with
    // 90, 90, 120 goes to the interpreter, while 10, 10, 10 with three angles of 75 gets the fixed
    // operators.
    if (std::abs(cell(1) - cell(2)) > R_EDGE_TOL || std::abs(cell(4) - cell(5)) > R_ANGLE_TOL) return incompatible();
    if (std::abs(cell(4) - 90.0) < R_ANGLE_TOL || std::abs(cell(6) - 120.0) < R_ANGLE_TOL) return SGTEST_INTERPRET;
    if (std::abs(cell(1) - cell(3)) <= R_EDGE_TOL && std::abs(cell(4) - cell(6)) <= R_ANGLE_TOL) {
        setrsg(space_, number);
        return SGTEST_RHOMBOHEDRAL;
    }
    return incompatible();
}

int SymbolCheck::run() {
    if (!normalise() || !items_allowed()) return SGTEST_REJECTED;
    if (ctx_.systa(korx::LITKEY) != KEY_R) return SGTEST_INTERPRET;
    return rhombohedral();
}

// Rotation rows and translation (twelfths) of the rhombohedral-axes operators.
struct RhoOp {
    std::array<int, 9> rows;
    std::array<int, 3> t;
};
// Entries 1-3 are the cyclic permutations of x, y, z; 4-6 swap two coordinates and negate all
// three; 7-9 swap without negation; 10-12 are 7-9 with a translation of 6/12 along each axis.
// setrsg picks whole triples, so their order matters.
constexpr std::array<RhoOp, 12> RHO_OPS = {{
    {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}},
    {{0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, 0}},
    {{0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 0}},
    {{0, -1, 0, -1, 0, 0, 0, 0, -1}, {0, 0, 0}},
    {{-1, 0, 0, 0, 0, -1, 0, -1, 0}, {0, 0, 0}},
    {{0, 0, -1, 0, -1, 0, -1, 0, 0}, {0, 0, 0}},
    {{0, 1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}},
    {{1, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 0, 0}},
    {{0, 0, 1, 0, 1, 0, 1, 0, 0}, {0, 0, 0}},
    {{0, 1, 0, 1, 0, 0, 0, 0, 1}, {6, 6, 6}},
    {{1, 0, 0, 0, 0, 1, 0, 1, 0}, {6, 6, 6}},
    {{0, 0, 1, 0, 1, 0, 1, 0, 0}, {6, 6, 6}},
}};

void put_rho_op(SpaceBlock& space, int slot, int table) {
    const RhoOp& op = RHO_OPS[static_cast<std::size_t>(table - 1)];
    for (int i = 1; i <= 3; ++i) {
        // The rows lie one after another: element (2,3) is rows[5]. Slot and table both count from
        // 1.
        for (int j = 1; j <= 3; ++j) space.rot(slot, i, j) = op.rows[static_cast<std::size_t>(3 * (i - 1) + j - 1)];
        space.trans(slot, i) = op.t[static_cast<std::size_t>(i - 1)];
    }
}

}  // namespace

int sgtest(korx::Context& ctx, korx::Crystal& crys, SpaceBlock& space, int iout) {
    return SymbolCheck(ctx, crys, space, iout).run();
}

// Slots 4-6 are filled even for R 3 and R -3, where nsymm 3 leaves them out of use.
void setrsg(SpaceBlock& space, int nrsg) {
    for (int k = 1; k <= 6; ++k) put_rho_op(space, k, k);
    for (int i = 1; i <= 3 * MAXLATT; ++i) space.real(SP_CENV + i - 1) = 0.0;
    space(SP_IUNIQ) = 0;
    space(SP_ILATT) = LATT_P;
    space(SP_NLATT) = 1;
    // These are the values of R 3, and each case changes what differs. In each case imult is
    // nsymm, doubled when icent is 1: R -3 gives 3 x 2 = 6, R -3 C gives 6 x 2 = 12.
    int ilaue = LAUE_3B_RHO, icent = 0, nsymm = 3, ipola = 8, imult = 3;
    int first_extra = 0;  // table entry of operators 4-6
    switch (nrsg) {
    case RSG_R3B: icent = 1; ipola = 0; imult = 6; break;
    case RSG_R32: ilaue = LAUE_3BM_RHO; nsymm = 6; first_extra = 4; ipola = 0; imult = 6; break;
    case RSG_R3M: ilaue = LAUE_3BM_RHO; nsymm = 6; first_extra = 7; imult = 6; break;
    case RSG_R3C: ilaue = LAUE_3BM_RHO; nsymm = 6; first_extra = 10; imult = 6; break;
    case RSG_R3BM: ilaue = LAUE_3BM_RHO; icent = 1; nsymm = 6; first_extra = 7; ipola = 0; imult = 12; break;
    case RSG_R3BC: ilaue = LAUE_3BM_RHO; icent = 1; nsymm = 6; first_extra = 10; ipola = 0; imult = 12; break;
    default: break;  // R 3
    }
    if (first_extra > 0) {
        // With first_extra 10, slots 4, 5 and 6 take entries 10, 11 and 12.
        for (int k = 4; k <= 6; ++k) put_rho_op(space, k, first_extra + k - 4);
    }
    space(SP_ILAUE) = ilaue;
    space(SP_ICENT) = icent;
    space(SP_NSYMM) = nsymm;
    space(SP_IPOLA) = pack_word6(ipola, SYST_TRIGONAL_RHO, imult);
}

}  // namespace qzstart
