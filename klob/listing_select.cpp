// BINPRI and SELECT.
#include "klob/listing_select.hpp"

#include <string>
#include <string_view>

#include "klob/slots.hpp"
#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

constexpr int SLOT_ATOLD = 10;
constexpr int SLOT_QZSYST_SELECT = 1;
constexpr std::size_t SHOWN_COLUMNS = 70;
constexpr std::size_t REMARK_TEXT_COLUMN = 8;

std::string lit(const korx::Context& ctx, int i) { return std::string(korx::rtrim(ctx.systb.lit(i))); }
std::string card_text(const korx::Context& ctx) { return std::string(ctx.systb.get(korx::CARD)); }

void shout_card(korx::Context& ctx) { korx::shout(ctx, "  " + card_text(ctx).substr(0, SHOWN_COLUMNS)); }

int ask_run(korx::Context& ctx) {
    for (;;) {
        korx::write_line(ctx, SLOT_TERMINAL, " Gives a run number ");
        if (korx::keterm(ctx, 1, 0) != korx::KEND_BLANK && ctx.systa(korx::NNUM) == 1 && ctx.systa(korx::NLIT) == 0) {
            return korx::kerf2i(ctx.systa.num(1));
        }
    }
}

enum class Choice { Yes, No, Quit };

Choice ask_set(korx::Context& ctx) {
    for (;;) {
        korx::write_line(ctx, SLOT_TERMINAL, "");
        korx::write_line(ctx, SLOT_TERMINAL, " Do you want this atom set ?(Y/N,Q)");
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::CODE_Y) return Choice::Yes;
        if (kend == korx::CODE_N) return Choice::No;
        if (kend == korx::CODE_Q) return Choice::Quit;
    }
}

// The set after the header (and REMARK) just read, written as ATOMS.
void take_set(korx::Context& ctx, const std::string& remark) {
    korx::AtomSet set;
    set.maxat = SELECT_MAXAT;
    korx::AtomCursor cursor;
    int n = 1;
    while (korx::atomia(ctx, SLOT_ATOLD, set, n, cursor) == 0) {
        if (++n >= set.maxat) korx::kerror(ctx, "Too many atoms", -6, "SELECT");
    }
    set.atoms.resize(static_cast<std::size_t>(n - 1));
    set.keyt = korx::atomst(0, set.atoms);
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYSDA, crys);
    korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    korx::set_message(ctx, remark);
    korx::atomwr(ctx, SLOT_ATOMS, crys, set);
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
}

// QZSYST: the program named on the terminal and STOP, or STOP alone.
void next_program(korx::Context& ctx) {
    std::string word;
    for (;;) {
        korx::write_line(ctx, SLOT_TERMINAL, " Do you want to continue with program: VORTEL, KELMOR, ... ....");
        korx::write_line(ctx, SLOT_TERMINAL, " Type a program name or Q for stop");
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::KEND_BLANK || kend == korx::KEND_COUNTS) continue;
        const std::string card = card_text(ctx);
        const std::size_t from = static_cast<std::size_t>(ctx.systa(korx::LITCOL) - 1);
        word = card.substr(from, card.find_first_of(" ,", from) - from);
        break;
    }
    korx::filinq(ctx, SLOT_QZSYST_SELECT, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    if (korx::kerc2u(word) == "Q") {
        korx::write_line(ctx, SLOT_QZSYST_SELECT, "STOP");
    } else {
        korx::write_line(ctx, SLOT_QZSYST_SELECT, word);
        korx::write_line(ctx, SLOT_QZSYST_SELECT, "STOP");
        if (korx::filinq(ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted, korx::Access::Test) == korx::KSTAT_EXISTS) {
            korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Delete);
        }
    }
    ctx.units.rewind(SLOT_QZSYST_SELECT);
    korx::filclo(ctx, SLOT_QZSYST_SELECT, korx::CloseKey::Keep);
}

}  // namespace

void select(korx::Context& ctx) {
    korx::copy80(ctx, SLOT_ATOMS, "ATOMS", SLOT_ATOLD, "ATOLD");
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    if (korx::filinq(ctx, SLOT_ATOLD, "ATOLD", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::shout(ctx, " End of the ATOLD file ");
        return;
    }
    const int jrun = ask_run(ctx);
    bool inside = false;
    while (korx::kerina(ctx, SLOT_ATOLD) != korx::LEND_EOF) {
        const std::string first = lit(ctx, 1);
        if (!inside) {
            if (first != "NEXT") continue;
            const int run = ctx.systa(korx::NNUM) >= 4 ? korx::kerf2i(ctx.systa.num(4)) : -1;
            if (run > jrun) {
                korx::write_line(ctx, SLOT_TERMINAL, " No success ");
                korx::filclo(ctx, SLOT_ATOLD, korx::CloseKey::Keep);
                return;
            }
            if (run == jrun) {
                shout_card(ctx);
                inside = true;
            }
            continue;
        }
        if (first != "ATOMS" && first != "ATMOD") continue;
        shout_card(ctx);
        std::string remark;
        if (korx::kerina(ctx, SLOT_ATOLD) != korx::LEND_EOF && card_text(ctx).rfind("REMARK", 0) == 0) {
            shout_card(ctx);
            remark = card_text(ctx).substr(REMARK_TEXT_COLUMN - 1);
        } else {
            ctx.units.backspace(SLOT_ATOLD);
        }
        const Choice choice = ask_set(ctx);
        if (choice == Choice::Quit) {
            korx::filclo(ctx, SLOT_ATOLD, korx::CloseKey::Keep);
            return;
        }
        if (choice == Choice::No) {
            inside = false;
            continue;
        }
        take_set(ctx, remark);
        next_program(ctx);
        korx::filclo(ctx, SLOT_ATOLD, korx::CloseKey::Keep);
        return;
    }
    korx::shout(ctx, " End of the ATOLD file ");
    korx::filclo(ctx, SLOT_ATOLD, korx::CloseKey::Keep);
}

}  // namespace klob
