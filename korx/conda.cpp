/*
 * Hands a program the control cards of its own section one per call, then cuts CONDA down to what
 * follows that section. The flag section_open picks the path: while it is false a call checks the
 * header and title and searches for the PROGRAM card; while it is true a call reads the next card.
 * The lines to write back gather in kept, header and title first, the remaining cards when the
 * section closes. The caller must therefore read on until the section end is returned, or the file
 * is not rewritten.
 */
#include "korx/conda.hpp"

#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"

namespace korx {

namespace {

constexpr int LIS1 = slot(Slot::Lis1);
constexpr int LIS2 = slot(Slot::Lis2);
constexpr std::string_view CONDA_NAME = "CONDA";
constexpr int CODE_TOO_BIG = 801;

std::string lit(const Context& ctx, int i) { return std::string(ctx.systb.lit(i)); }
std::string word6(std::string_view w) { return padded(kerc2u(w), WORD_CHARS); }
std::string card(const Context& ctx) { return std::string(rtrim(ctx.systb.get(CARD))); }
std::string ccode(const Context& ctx) { return std::string(ctx.systb.get(CCODE)); }

// Words are compared as 6 characters, so PROGRAM is matched as PROGRA and STOP needs its two
// blanks.
bool is_program_card(const Context& ctx) { return lit(ctx, 1) == "PROGRA"; }
bool is_end_of_data(const Context& ctx) { return lit(ctx, 1) == "FINISH" || lit(ctx, 1) == "STOP  "; }

// Reads one line raw (kept whole for the rewrite) and parses it as a card.
bool read_card(Context& ctx, int iunit, std::string& line) {
    const int status = ctx.units.read_line(iunit, line);
    ctx.systa.lunst(iunit) = status;
    // A failed read parses an empty card, so the words of the previous card cannot be taken for
    // new input.
    ctx.systb.set(CARD, status == IO_OK ? std::string_view(line) : std::string_view{});
    kerinb(ctx);
    return status == IO_OK;
}

void keep_line(Context& ctx, std::string line) {
    // The limit counts the header and title too: with 515 lines held one more fits, with 516 the
    // run stops.
    if (static_cast<int>(ctx.conda.kept.size()) >= CONDA_MAX_LINES) {
        kerror(ctx, "CONDA too big", CODE_TOO_BIG, "RDCOND");
    }
    ctx.conda.kept.push_back(std::move(line));
}

// Header line: first word CONDA, second the compound code of this job.
void read_header(Context& ctx, int iunit) {
    if (kerina(ctx, iunit) == LEND_EOF || lit(ctx, 1) != "CONDA " || rtrim(ctx.systb.lit(2)).empty()) {
        kerror(ctx, "ERROR on first record of CONDA file", 0, "RDCOND");
    }
    const std::string code = lit(ctx, 2);
    // A job without a compound code takes the one on the file, and the comparison below then
    // holds.
    if (ctx.systb.is_blank(CCODE)) ctx.systb.set(CCODE, code);
    write_fmt(ctx, LIS2, "(' Input control data file  CONDA')");
    if (ccode(ctx) != code) {
        set_message_fmt(ctx, "('ERROR: CCODE = ',A6,' but on CONDA file it is ',A6)", {ccode(ctx), code});
        const std::string message(rtrim(ctx.systb.get(MESSAGE)));
        kerror(ctx, message, 0, "RDCOND");
    }
    ctx.conda.kept.push_back(card(ctx));
}

// Optional title line; returns false when the file holds nothing after the header.
bool read_title(Context& ctx, int iunit) {
    const int lend = kerina(ctx, iunit);
    if (lend == LEND_EOF || lend == LEND_FINISH || lend == LEND_STOP) return false;
    if (lit(ctx, 1) != "TITLE ") {
        // The card read here may already be the PROGRAM card, so it is put back for the search to
        // read again.
        ctx.units.backspace(iunit);
        return true;
    }
    const std::string title(ctx.systb.get(CARD).substr(6, TITLE.size()));
    if (ctx.systb.get(TITLE) != title) {
        ctx.systb.set(TITLE, title);
        for (int unit : {LIS1, LIS2}) write_fmt(ctx, unit, "(' RUN TITLE: ', A64)", {title});
    }
    ctx.conda.kept.push_back(card(ctx));
    return true;
}

// Cards passed over on the way are not added to kept: if B is found behind section A, the rewrite
// after B drops A as well.
int search_section(Context& ctx, int iunit, Keys keys) {
    const std::string name = word6(keys.empty() ? std::string_view{} : keys[0]);
    while (true) {
        const int lend = kerina(ctx, iunit, keys);
        if (lend == LEND_EOF || lend == LEND_FINISH || lend == LEND_STOP) break;
        if (is_program_card(ctx) && lit(ctx, 2) == name) {
            ctx.conda.section_open = true;
            ctx.conda.heading_printed = false;
            return ITEM_SECTION_FOUND;
        }
    }
    write_fmt(ctx, LIS2, "(' Requested record: PROGRAM ',A6,/,' not found in CONDA file ')", {name});
    // The flag available stays true here, so a later call opens the file and searches again.
    filclo(ctx, iunit, CloseKey::Keep);
    return ITEM_NO_SECTION;
}

int first_call(Context& ctx, int iunit, Keys keys) {
    if (!ctx.conda.available) return ITEM_NO_CONDA;
    // A search that found no section leaves its header and title in kept; without this they would
    // be written twice.
    ctx.conda.kept.clear();
    if (filinq(ctx, iunit, CONDA_NAME, Form::Formatted, Access::Input) != KSTAT_EXISTS) {
        write_fmt(ctx, LIS2, "(' Control data file: ',A6,' CONDA not present')", {ccode(ctx)});
        ctx.conda.available = false;
        return ITEM_NO_CONDA;
    }
    read_header(ctx, iunit);
    if (!read_title(ctx, iunit)) {
        shout(ctx, " Empty CONDA file ...... ");
        ctx.conda.available = false;
        filclo(ctx, iunit, CloseKey::Delete);
        return ITEM_NO_CONDA;
    }
    return search_section(ctx, iunit, keys);
}

// Keeps the cards from the end of the consumed section up to the first FINISH or STOP
// (lend is the block end that closed the section, its card in CARD). Returns whether
// any card besides the closing FINISH or STOP is left.
bool keep_rest(Context& ctx, int iunit, int lend) {
    bool cards_left = false;
    std::string line;
    bool have = false;
    if (lend == LEND_END) {
        // The END card itself is dropped; any other closing card, such as the next PROGRAM, is
        // already in CARD and is the first line kept.
        have = read_card(ctx, iunit, line);
    } else if (lend != LEND_EOF) {
        line = card(ctx);
        have = true;
    }
    while (have) {
        // Storing comes before the test so that FINISH or STOP is written back too, yet does not
        // count as a card left.
        keep_line(ctx, line);
        if (is_end_of_data(ctx)) break;
        cards_left = true;
        have = read_card(ctx, iunit, line);
    }
    return cards_left;
}

void rewrite(Context& ctx, int iunit) {
    ctx.units.rewind(iunit);
    for (const std::string& line : ctx.conda.kept) ctx.units.write_line(iunit, std::string(rtrim(line)));
    ctx.units.rewind(iunit);
}

// A PROGRAM card arrives as ordinary data but belongs to the next section, so it ends this one.
int next_card(Context& ctx, int iunit, Keys keys) {
    const int lend = keriff(ctx, iunit, keys);
    if (lend == LEND_DATA && !is_program_card(ctx)) {
        if (!ctx.conda.heading_printed) {
            write_fmt(ctx, LIS2, "(' Input from control data file CONDA for compound ',A6)", {ccode(ctx)});
            ctx.conda.heading_printed = true;
        }
        write_fmt(ctx, LIS2, "(' Input: ',A72)", {std::string(ctx.systb.get(CARD).substr(0, CARD_PARSED))});
        const int item = ctx.systa(LITKEY);
        // An index of 0 would read as the section end to the caller, so an unmatched word stops
        // the run.
        if (item < 1) kerror(ctx, " Unidentified control card", 0, "RDCOND");
        return item;
    }
    const bool cards_left = keep_rest(ctx, iunit, lend);
    rewrite(ctx, iunit);
    // Only the header, the title and the closing card are left: the plan is used up.
    if (!cards_left) {
        filclo(ctx, iunit, CloseKey::Delete);
        ctx.conda.available = false;
    }
    // The next call starts again from the header, with the name then given in keys[0].
    ctx.conda.section_open = false;
    ctx.conda.kept.clear();
    return ITEM_SECTION_END;
}

}  // namespace

int rdcond(Context& ctx, int iunit, Keys keys) {
    return ctx.conda.section_open ? next_card(ctx, iunit, keys) : first_call(ctx, iunit, keys);
}

}  // namespace korx
