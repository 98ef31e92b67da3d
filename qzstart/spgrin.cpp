// The space-group entry (spgrin): a symbol from the sources is confirmed or a new one
// asked for, checked, turned into symmetry operators, and the cell checked against
// the crystal system until the two agree.
#include <string>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/cell_check.hpp"
#include "qzstart/model_files.hpp"
#include "qzstart/space_group.hpp"

namespace qzstart {

namespace {

constexpr std::string_view SYMBOL_HELP =
    "(' As in Intl. Tables. Separate directions by blanks.',/,"
    "' Examples: P-1 , P2 , P 2 ,  P21/n , P21 21 21 , Fd d d , R-3',/,"
    "' Monoclinic: b axis unique, unless given as e.g.: P1 2 1)',/,"
    "' Tetragonal, Trigon.(P or R cell), Hexagonal: c axis unique',/,"
    "' Rhombohedral: hexagonal or rhombohedral cell ',/,"
    "'     ---- however: VORTEL rhombohedral cell not yet OK ',/,' Please, try: ')";

constexpr std::size_t ASKED_SYMBOL_CHARS = 30;  // a symbol as the question takes it

std::string spgr(const korx::Crystal& crys) { return std::string(crys.b.get(korx::crysb::SPGR)); }

// Offers the symbol found in the sources: true when the user keeps it.
bool symbol_retained(korx::Context& ctx, const korx::Crystal& crys) {
    const int term = korx::terminal_slot(ctx);
    for (;;) {
        korx::write_fmt(ctx, term,
                        "(' Space-group symbol was found to be ',A30,/,' Shall I retain this information? Y or N')",
                        {spgr(crys)});
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::CODE_Y) {
            korx::set_message_fmt(ctx, "('0Space-group symbol retained: ',A16)", {spgr(crys)});
            korx::shout(ctx);
            return true;
        }
        if (kend == korx::CODE_N) {
            korx::set_message_fmt(ctx, "('0Previous space-group symbol rejected: ',A16)", {spgr(crys)});
            korx::shout(ctx);
            return false;
        }
    }
}

// Asks for a symbol until a line other than H or blank comes; the line is in CARD.
void ask_symbol(korx::Context& ctx) {
    const int term = korx::terminal_slot(ctx);
    for (;;) {
        korx::write_fmt(ctx, term, "(' Give the space group symbol (30 characters max.)',' or H (for help)')");
        const int kend = korx::keterm(ctx, -1, -1);
        if (kend < 0) continue;
        if (kend == korx::CODE_H) {
            korx::write_fmt(ctx, term, SYMBOL_HELP);
            continue;
        }
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Space group entered from terminal: ',A30)",
                        {std::string(ctx.systb.get(korx::CARD))});
        return;
    }
}

// The cell does not fit: true when the user supplies another space group.
bool another_group_wanted(korx::Context& ctx) {
    const int term = korx::terminal_slot(ctx);
    for (;;) {
        korx::write_fmt(ctx, term,
                        "(' Cell or space group incorrect ...: ',/,"
                        "' Do you wish to supply another space group? (Y, N, H, Q)')");
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::CODE_Y) return true;
        if (kend == korx::CODE_N || kend == korx::CODE_Q) return false;
        if (kend == korx::CODE_H) korx::write_fmt(ctx, term, SYMBOL_HELP);
    }
}

// SPACE(6) unpacked, and ISYST, IMULT, IUNIQ copied into the crystal block.
void take_symmetry(korx::Crystal& crys, SpaceBlock& space) {
    unpack_space(space);
    crys.a(korx::crysa::ISYST) = space(SP_ISYST);
    crys.a(korx::crysa::IMULT) = space(SP_IMULT);
    crys.a(korx::crysa::IUNIQ) = space(SP_IUNIQ);
}

}  // namespace

bool fit_cell_to_space_group(korx::Context& ctx, korx::Crystal& crys) {
    if (korx::rtrim(crys.b.get(korx::crysb::SPGR)).empty()) return false;
    const int term = korx::terminal_slot(ctx);
    SpaceBlock space;
    ctx.systb.set(korx::CARD, spgr(crys));
    const int kend = sgtest(ctx, crys, space, term);
    if (kend == SGTEST_REJECTED) return false;
    if (kend == SGTEST_INTERPRET) crspgr(ctx, space, spgr(crys), term);
    take_symmetry(crys, space);
    return space(SP_IUNIQ) <= 3 && sgcell(crys) == SGCELL_FITS;
}

void fit_cell_unlisted(korx::Context& ctx, korx::Crystal& crys) {
    const Unlisted quiet(ctx);
    try {
        fit_cell_to_space_group(ctx, crys);
    } catch (const korx::ErrorStop&) {
    }
}

bool spgrin(korx::Context& ctx, korx::Crystal& crys, SpaceBlock& space) {
    const int term = korx::terminal_slot(ctx);
    const bool confirm = ctx.systa(KCRYIN) != 0 && ctx.systa(korx::AUTO) == 0;
    bool ask = true;
    if (!korx::rtrim(crys.b.get(korx::crysb::SPGR)).empty()) {
        if (!confirm || symbol_retained(ctx, crys)) {
            ctx.systb.set(korx::CARD, spgr(crys));
            ask = false;
        }
    }
    bool typed = false;
    for (;; ask = true) {
        if (ask) ask_symbol(ctx);
        typed = typed || ask;
        const std::string symbol(korx::rtrim(ctx.systb.get(korx::CARD).substr(0, ASKED_SYMBOL_CHARS)));
        const int kend = sgtest(ctx, crys, space, term);
        if (kend == SGTEST_REJECTED) {
            // The symbol itself, so that a question that follows says what to mend.
            korx::write_fmt(ctx, term, "(' Space-group symbol refused: ',A)", {symbol});
            continue;
        }
        if (kend == SGTEST_INTERPRET) crspgr(ctx, space, spgr(crys), term);
        take_symmetry(crys, space);
        if (space(SP_IUNIQ) > 3) continue;
        if (sgcell(crys) == SGCELL_FITS) return typed;
        if (!another_group_wanted(ctx)) korx::kerror(ctx, "CELL and SPGR incompatible", 0, "SPGRIN");
    }
}

}  // namespace qzstart
