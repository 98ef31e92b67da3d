// BINPRI and SELECT.
#include "klob/listing_select.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klob/slots.hpp"
#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

// Two jobs share this code. The listing prints the header and first records of up to four binary
// reflection files on LIS1: binprx settles a count per file, list_file opens and reads each one,
// and header_block and list_item format it. The selection scans the history ATOLD for a run given
// at the terminal, offers its atom sets, and writes the accepted one as ATOMS before QZSYST names
// the next program. Both work on the current card held in ctx.systa and ctx.systb, which the next
// read or terminal answer replaces, so values are taken from it first.
constexpr int SLOT_ATOLD = 10;
// QZSYST is opened on slot 1 here, not on SLOT_QZSYST, whose number 2 is also that of ATOMS. Slot
// 1 is shared with QZJOB and QZLOG, so neither may be open at the same time.
constexpr int SLOT_QZSYST_SELECT = 1;
constexpr std::size_t SHOWN_COLUMNS = 70;
constexpr std::size_t REMARK_TEXT_COLUMN = 8;

// Trailing blanks are cut so that the literal can be compared with plain words such as "NEXT".
std::string lit(const korx::Context& ctx, int i) { return std::string(korx::rtrim(ctx.systb.lit(i))); }
std::string card_text(const korx::Context& ctx) { return std::string(ctx.systb.get(korx::CARD)); }

void shout_card(korx::Context& ctx) { korx::shout(ctx, "  " + card_text(ctx).substr(0, SHOWN_COLUMNS)); }

int ask_run(korx::Context& ctx) {
    for (;;) {
        korx::write_line(ctx, SLOT_TERMINAL, " Gives a run number ");
        // Accepts a card with exactly one number and no literal: "12" is taken, while "RUN 12" or
        // "1 2" asks again.
        if (korx::keterm(ctx, 1, 0) != korx::KEND_BLANK && ctx.systa(korx::NNUM) == 1 && ctx.systa(korx::NLIT) == 0) {
            return korx::kerf2i(ctx.systa.num(1));
        }
    }
}

enum class Choice { Yes, No, Quit };

// Any answer other than Y, N or Q repeats the question, so the caller handles just these three
// cases.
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
    // n is the number of the atom to be read next. It rises after each successful read, so n - 1
    // atoms are in the set when atomia returns non-zero.
    while (korx::atomia(ctx, SLOT_ATOLD, set, n, cursor) == 0) {
        if (++n >= set.maxat) korx::kerror(ctx, "Too many atoms", -6, "SELECT");
    }
    // After three atoms n stands at 4, and the list is set to exactly 3 entries before atomst and
    // atomwr use it.
    set.atoms.resize(static_cast<std::size_t>(n - 1));
    set.keyt = korx::atomst(0, set.atoms);
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYSDA, crys);
    // ATOMS is opened for output only when the set and the crystal data are in memory. The slot is
    // free because select closed it after the copy.
    korx::filinq(ctx, SLOT_ATOMS, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    // The remark is placed in the message before atomwr runs; it is empty when no REMARK card
    // followed the set's header.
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
        // LITCOL counts columns from 1, the string from 0.
        const std::size_t from = static_cast<std::size_t>(ctx.systa(korx::LITCOL) - 1);
        // The word ends before the first blank or comma: "KELMOR, X" gives "KELMOR". When neither
        // follows, find_first_of returns npos and substr runs to the end of the card.
        word = card.substr(from, card.find_first_of(" ,", from) - from);
        break;
    }
    korx::filinq(ctx, SLOT_QZSYST_SELECT, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    // The conversion serves the comparison only; a program name is written to QZSYST as it stands
    // on the card.
    if (korx::kerc2u(word) == "Q") {
        korx::write_line(ctx, SLOT_QZSYST_SELECT, "STOP");
    } else {
        korx::write_line(ctx, SLOT_QZSYST_SELECT, word);
        korx::write_line(ctx, SLOT_QZSYST_SELECT, "STOP");
        // An existing CONDA is deleted when a program is named; after Q it stays.
        if (korx::filinq(ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted, korx::Access::Test) == korx::KSTAT_EXISTS) {
            korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Delete);
        }
    }
    ctx.units.rewind(SLOT_QZSYST_SELECT);
    korx::filclo(ctx, SLOT_QZSYST_SELECT, korx::CloseKey::Keep);
}

using korx::fmt::Value;

enum class BinKind { Fo, Fc, Fc2, Fft };

struct BinFile {
    BinKind kind;
    std::string_view name;
    int slot;
    int header_values;
};

// The order matters: counts from NPRINT are matched to these entries by position. The slots belong
// to this listing alone; BINFO is on 11 here, though SLOT_BINFO is 13.
constexpr std::array<BinFile, BINPRI_FILES> BIN_FILES = {{
    {BinKind::Fo, "BINFO", 11, 17},
    {BinKind::Fc, "BINFC", 12, 27},
    {BinKind::Fc2, "BINFC2", 13, 27},
    {BinKind::Fft, "BINFFT", 14, 29},
}};

constexpr std::array<std::string_view, 2> BINPRI_KEYS = {"BINPRI", "NPRINT"};
// rdcond numbers the keys from 1, so this must stay the position of "NPRINT" in BINPRI_KEYS.
constexpr int KEY_NPRINT = 2;

long nearest(double x) { return korx::kerf2i(x); }

// Record counts from the section PROGRAM BINPRI of CONDA (default 25 each).
std::array<int, BINPRI_FILES> print_counts(korx::Context& ctx) {
    std::array<int, BINPRI_FILES> counts;
    counts.fill(BINPRI_DEFAULT_COUNT);
    if (korx::rdcond(ctx, SLOT_CONDA, BINPRI_KEYS) != korx::ITEM_SECTION_FOUND) return counts;
    // Reads on until rdcond returns no positive item; other keys are skipped, and a later NPRINT
    // card replaces the counts of an earlier one.
    for (int item = korx::rdcond(ctx, SLOT_CONDA, BINPRI_KEYS); item > 0; item = korx::rdcond(ctx, SLOT_CONDA, BINPRI_KEYS)) {
        if (item != KEY_NPRINT) continue;
        // All four counts must be given. "NPRINT 50 0 0 10" lists 50 records of BINFO and 10 of
        // BINFFT and leaves out the two files between.
        if (ctx.systa(korx::NNUM) != BINPRI_FILES) korx::kerror(ctx, "INCORR. NPRINT", 112, "BINPRI");
        for (int i = 0; i < BINPRI_FILES; ++i) counts[static_cast<std::size_t>(i)] = korx::kerf2i(ctx.systa.num(i + 1));
    }
    return counts;
}

void lis1(korx::Context& ctx, std::string_view format_text, const std::vector<Value>& items = {}) {
    korx::write_fmt(ctx, SLOT_LIS1, format_text, items);
}

constexpr std::string_view RANGE_HEADING =
    "(' IRUN/FRIE    STLMAX           HKLMAX','             HMAX      ','       HMIN     ')";

void range_values(korx::Context& ctx, const korx::BinaryFile& f) {
    // The items must follow the format: H(5) as integer, H(6) as real, then H(7) to H(15) as three
    // groups of three integers under HKLMAX, HMAX and HMIN.
    std::vector<Value> items{nearest(f.h(5)), static_cast<double>(f.h(6))};
    for (int n = 7; n <= 15; ++n) items.emplace_back(nearest(f.h(n)));
    lis1(ctx, "(6X,I4,F10.6,3(5X,3I4))", items);
    lis1(ctx, "(' ')");
}

// Prints H(16) to H(27), which BINFO's block does not show. With fft two more integers, H(28) and
// H(29), are added, so the list grows from 7 to 9 items and needs the longer format.
void calculated_values(korx::Context& ctx, const korx::BinaryFile& f, bool fft) {
    lis1(ctx, "('    SC Wils.P. BOV Wils.P.  ','SC 2dim.r.      BP          BR')");
    std::vector<Value> wilson;
    for (int n = 16; n <= 20; ++n) wilson.emplace_back(static_cast<double>(f.h(n)));
    lis1(ctx, "(5(2X,F10.4))", wilson);
    lis1(ctx, "(' ')");
    std::vector<Value> items{static_cast<double>(f.h(21))};
    for (int n = 22; n <= 25; ++n) items.emplace_back(nearest(f.h(n)));
    items.emplace_back(static_cast<double>(f.h(26)));
    items.emplace_back(static_cast<double>(f.h(27)));
    if (fft) {
        lis1(ctx, "('    STLMAX        HKLMAX       NAT','      P1SQ       PSQ    KEYFFT     KFOUR')");
        items.emplace_back(nearest(f.h(28)));
        items.emplace_back(nearest(f.h(29)));
        lis1(ctx, "(F10.4,2X,3I4,6X,I4,2F10.4,6X,I4,6X,I4)", items);
    } else {
        lis1(ctx, "('    STLMAX        HKLMAX       NAT','      P1SQ       PSQ  ')");
        lis1(ctx, "(F10.4,2X,3I4,6X,I4,2F10.4)", items);
    }
}

void header_block(korx::Context& ctx, const BinFile& b, const korx::BinaryFile& f, int count) {
    if (b.kind != BinKind::Fo) lis1(ctx, "('1BINPRI')");
    // The card still holds the identification that opening the file in list_file left there, so no
    // other card may be read in between. It is cut into 6 + 6 + 8 + 60 characters; the padding
    // keeps those cuts within the string.
    const std::string id = korx::padded(ctx.systb.get(korx::CARD), korx::BIN_ID_CHARS);
    lis1(ctx, "(/,/,' Binary file  ',A6,'  is present at unit ',I2)", {std::string(b.name), long{b.slot}});
    lis1(ctx, "(' file name    ',A6,'  for compound   ',A6)", {id.substr(0, 6), id.substr(6, 6)});
    lis1(ctx, "(' generated by program ',A8)", {id.substr(12, 8)});
    lis1(ctx, "(' TITLE = ',A60)", {id.substr(20, 60)});
    lis1(ctx, "(' ITIME = ',I4,2I3,I6)", {nearest(f.h(1)), nearest(f.h(2)), nearest(f.h(3)), nearest(f.h(4))});
    lis1(ctx, "(' Number of items per reflection is  ',I3)", {long{f.nit}});
    lis1(ctx, "(' Specific data are',/)");
    lis1(ctx, RANGE_HEADING);
    range_values(ctx, f);
    switch (b.kind) {
        case BinKind::Fo:
            // count is the limit asked for, not the number of records found; list_file prints the
            // total at the end.
            lis1(ctx, "(' Print',I6,' reflection records  ')", {long{count}});
            lis1(ctx, "(' HCODE      (  H   K   L )    Fobs    sig ')");
            break;
        case BinKind::Fc:
        case BinKind::Fc2:
            calculated_values(ctx, f, false);
            lis1(ctx, "(' Print',I6,' reflection records (hkl as in BINFO)')", {long{count}});
            lis1(ctx, b.kind == BinKind::Fc ? "(' Fcalc   phase ')"
                                            : "(' EPSIL2    SF2    SF2P   FCALC phase   FCALC phase ')");
            break;
        case BinKind::Fft:
            calculated_values(ctx, f, true);
            lis1(ctx, "(' Print',I6,' reflection records  ')", {long{count}});
            lis1(ctx, "('    H   K   L  amplitude phase')");
            break;
    }
}

void list_item(korx::Context& ctx, BinKind kind, std::span<const float> item) {
    switch (kind) {
        case BinKind::Fo: {
            // BINFO keeps the three indices packed in its first word, so they are unpacked here
            // and the code itself is printed beside them.
            const korx::Hkl h = korx::hklc1u(korx::Hcode(item[0]));
            lis1(ctx, "(I10,2X,3I4,F10.3,F7.3)",
                 {nearest(item[0]), nearest(h[0]), nearest(h[1]), nearest(h[2]), static_cast<double>(item[1]),
                  static_cast<double>(item[2])});
            break;
        }
        case BinKind::Fc: lis1(ctx, "(F10.3,F5.0)", {static_cast<double>(item[0]), static_cast<double>(item[1])}); break;
        case BinKind::Fc2: {
            std::vector<Value> all;
            for (float w : item) all.emplace_back(static_cast<double>(w));
            // The first line takes 3 + 8 values and each of up to six further lines takes 8, so an
            // item of 19 words fills two lines.
            lis1(ctx, "(F6.0,2F8.0,4(F9.3,F5.0),6(/,16X,4(F9.3,F5.0)))", all);
            break;
        }
        case BinKind::Fft:
            // Here the indices are three separate words and need no unpacking.
            lis1(ctx, "(' ',3I4,F11.4,F6.1)",
                 {nearest(item[0]), nearest(item[1]), nearest(item[2]), static_cast<double>(item[3]),
                  static_cast<double>(item[4])});
            break;
    }
}

void list_file(korx::Context& ctx, const BinFile& b, int count) {
    korx::BinaryFile f;
    // The buffer has full record size for the opening call, because the words per item, f.nit, are
    // known only after it. It is then cut to nit, so that list_item prints no words beyond the
    // item.
    std::vector<float> item(korx::BIN_RECORD_WORDS, 0.0f);
    korx::biniff(ctx, 1, b.slot, b.name, item, f);
    header_block(ctx, b, f, count);
    item.resize(static_cast<std::size_t>(f.nit));
    long n = 0;
    for (;;) {
        korx::biniff(ctx, 0, b.slot, b.name, item, f);
        if (f.ipos < 0) break;
        // Reading continues past the limit because n must give the total: with a limit of 25 and
        // 1000 reflections, 25 are listed and 1000 is reported.
        if (++n <= count) list_item(ctx, b.kind, item);
    }
    korx::filclo(ctx, b.slot, korx::CloseKey::Keep);
    if (b.kind == BinKind::Fc2) {
        lis1(ctx, "(' number of reflections  ',I5,' (only independent reflections counted)')", {n});
    } else {
        lis1(ctx, "(' number of reflections  ',I5)", {n});
    }
}

}  // namespace

void binpri(korx::Context& ctx) { binprx(ctx); }

void binprx(korx::Context& ctx) {
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYSDA, crys);
    std::array<int, BINPRI_FILES> counts = print_counts(ctx);
    for (std::size_t i = 0; i < BIN_FILES.size(); ++i) {
        const BinFile& b = BIN_FILES[i];
        const bool present =
            korx::filinq(ctx, b.slot, b.name, korx::Form::Unformatted, korx::Access::Test) == korx::KSTAT_EXISTS;
        // The test is closed again before list_file opens the file on the same slot through
        // biniff.
        korx::filclo(ctx, b.slot, korx::CloseKey::Keep);
        if (!present) counts[i] = 0;
        if (counts[i] > 0) list_file(ctx, b, counts[i]);
    }
}

void select(korx::Context& ctx) {
    // The copy comes first because take_set later opens ATOMS for output and replaces the set it
    // holds.
    korx::copy80(ctx, SLOT_ATOMS, "ATOMS", SLOT_ATOLD, "ATOLD");
    korx::filclo(ctx, SLOT_ATOMS, korx::CloseKey::Keep);
    if (korx::filinq(ctx, SLOT_ATOLD, "ATOLD", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::shout(ctx, " End of the ATOLD file ");
        return;
    }
    const int jrun = ask_run(ctx);
    // False while looking for the NEXT card of the wanted run, true while looking for an atom set
    // after it.
    bool inside = false;
    while (korx::kerina(ctx, SLOT_ATOLD) != korx::LEND_EOF) {
        const std::string first = lit(ctx, 1);
        if (!inside) {
            if (first != "NEXT") continue;
            // The run is the fourth number of a NEXT card. With fewer numbers it becomes -1, which
            // matches no run number from 0 up, and the card is passed over.
            const int run = ctx.systa(korx::NNUM) >= 4 ? korx::kerf2i(ctx.systa.num(4)) : -1;
            // The search relies on ascending runs: when 5 is wanted and the cards give 3, 4 and 6,
            // it gives up at 6.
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
            // The card read ahead was no REMARK and may be the first atom, so it is put back for
            // atomia.
            ctx.units.backspace(SLOT_ATOLD);
        }
        const Choice choice = ask_set(ctx);
        if (choice == Choice::Quit) {
            korx::filclo(ctx, SLOT_ATOLD, korx::CloseKey::Keep);
            return;
        }
        // After N the search needs another NEXT card of the same run before it offers a set again.
        if (choice == Choice::No) {
            inside = false;
            continue;
        }
        // ATOLD still stands just behind the header and remark, which is where take_set must start
        // reading.
        take_set(ctx, remark);
        next_program(ctx);
        korx::filclo(ctx, SLOT_ATOLD, korx::CloseKey::Keep);
        return;
    }
    korx::shout(ctx, " End of the ATOLD file ");
    korx::filclo(ctx, SLOT_ATOLD, korx::CloseKey::Keep);
}

}  // namespace klob
