// Reading and writing the user's crystal-data file CRYSIN.
#include "qzstart/crysin.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/cell_contents.hpp"
#include "qzstart/model_data_record.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {

namespace {

// The blanks pad each keyword to six characters for the card reader. The order must follow
// CrysinKey: the position found here is used as the index into `linp` and as the case in
// read_keyword_card.
constexpr std::array<std::string_view, CRYSIN_KEYS> kKeys{
    "TITLE ", "CELL  ", "CELLSD", "SPGR  ", "FORMUL", "Z     ", "WAVE  ", "ORIN  ", "HKLF  "};
// The same keywords in the same order, without padding, for the listing of missing items.
constexpr std::array<std::string_view, CRYSIN_KEYS> kKeyNames{
    "TITLE", "CELL", "CELLSD", "SPGR", "FORMUL", "Z", "WAVE", "ORIN", "HKLF"};

constexpr const char* kRoutine = "RDCRIN";
constexpr double MIN_COUNT = 0.001;  // a count below this ends the formula
constexpr double MIN_ATOMS = 0.9;    // fewest atoms per cell of a formula
constexpr double MIN_Z = 0.99;       // CRYSDA's Z is INT(Z + 0.01): one formula unit at least

// CRYSIN's file as it is there (also named in capitals), for messages and its backup.
std::string crysin_name(const korx::Context& ctx) {
    // When no file is found, the name CRYSIN would have is returned, so messages and the backup
    // step always have a name to work with.
    return korx::find_input_file(ctx, "CRYSIN").value_or(korx::filinx(ctx, "CRYSIN"));
}

// Reading state of one CRYSIN.
struct CrysinRead {
    bool listed = true;         // the cards go to LIS1 and the messages are shown
    CrysinItems items;
    // It starts at 1, so a value still 1 after reading means that no keyword card was met.
    // read_crysin takes that as an empty file.
    int ndat = 1;               // keyword cards counted from 1
    int orin_rows = 0;
    // Tells which record a card without a keyword continues. Each keyword card resets it, so a
    // continuation must follow its record directly.
    enum class Follow { None, Formul, Orin } follow = Follow::None;
    // Counts are kept per formula unit until the whole file has been read, because the Z that
    // multiplies them may come on a later card.
    std::vector<std::pair<std::string, double>> formula;
    bool formula_closed = false;  // a count below 0.001 ended the list
    bool complete = true;         // the file ended properly (END or HKLF)
    // Kept beside the two letters stored in RADSYM, so that an error message can quote what the
    // user typed.
    std::string wave_word;        // the word of the WAVE record, as written
};

// LIT(i) as its whole field, trailing blanks kept.
std::string lit_field(const korx::Context& ctx, int i) { return std::string(ctx.systb.lit(i)); }
std::string card(const korx::Context& ctx) { return std::string(ctx.systb.get(korx::CARD)); }
std::string ccode(const korx::Context& ctx) { return std::string(ctx.systb.get(korx::CCODE)); }

[[noreturn]] void bad_record(korx::Context& ctx) {
    korx::kerror(ctx, "This record in CRYSIN file is incorrect", -6, kRoutine);
}

[[noreturn]] void bad_file(korx::Context& ctx, std::string_view shouted) {
    korx::shout(ctx, shouted);
    korx::kerror(ctx, "Error on CRYSIN file", 0, kRoutine);
}

// Keyword index (0-based) when the card begins with a keyword, else -1.
int leading_keyword(const korx::Context& ctx) {
    // The first item must be a word. A card that begins with a number continues an earlier record,
    // even if a word follows on it.
    if (nlit(ctx) < 1 || ctx.systa(korx::ITMTYP) >= 0) return -1;
    // The card reader numbers the keys from 1. Anything lower means that the word is not in kKeys.
    const int key = ctx.systa(korx::LITKEY);
    return key >= 1 ? key - 1 : -1;
}

// The card with every run of blanks reduced to one blank.
std::string squeezed(std::string_view text) {
    // A run of blanks at the start is kept as one blank, which space_group_of_card allows for.
    std::string out;
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

std::string space_group_of_card(const std::string& text) {
    const std::string s = squeezed(text);
    // The symbol itself holds blanks, so it is cut from the card's text and not taken from its
    // items. "SPGR      P 21/n" becomes "SPGR P 21/n", and the symbol starts at index 5, or at 6
    // when a blank stands before the keyword. With no symbol the result is 16 blanks.
    const std::size_t from = (!s.empty() && s[0] == ' ') ? 6 : 5;
    return korx::padded(from < s.size() ? std::string_view(s).substr(from, 16) : "", 16);
}

// The item of the card that begins at `column` (1-based), as written.
std::string written_at(const korx::Context& ctx, int column) {
    const std::string text = card(ctx).substr(0, korx::CARD_PARSED);
    // The column may carry a sign, which is dropped here.
    const auto from = static_cast<std::size_t>(std::abs(column) - 1);
    // The item ends at the next blank or comma. When there is none, the length is far too large
    // and substr stops at the end of the text.
    return text.substr(from, text.find_first_of(" ,", from) - from);
}

// The word `i` of the card as written (the card reader keeps six letters of it).
std::string written_word(const korx::Context& ctx, int i) { return written_at(ctx, ctx.systa(korx::LITCOL + i - 1)); }
std::string written_number(const korx::Context& ctx, int i) { return written_at(ctx, ctx.systa(korx::NUMCOL + i - 1)); }

// The record and the file, as a line that says why a record does not read begins:
// " FORMUL of myco.crysin: ".
std::string where(const korx::Context& ctx, std::string_view key) {
    return " " + std::string(key) + " of " + crysin_name(ctx) + ": ";
}

// A record that breaks its rule: the line naming the file, the record and what is
// wrong, then the stop.
[[noreturn]] void bad_record(korx::Context& ctx, std::string_view key, const std::string& what) {
    // The explanation is shown first, because the stop that follows carries just a general
    // message.
    korx::shout(ctx, where(ctx, key) + what);
    bad_record(ctx);
}

// Symbols and counts of a formula record (from item `first_item` on, the "=" that
// marks a continuation left out) that do not pair: the first word in a count's place, a
// number in a symbol's place, or a symbol without its count.
[[noreturn]] void formula_does_not_pair(korx::Context& ctx, int first_item, int words_before, int words) {
    // The item table holds MAXITEMS entries, so the walk must not go past it even when the card
    // has more items.
    const int items = std::min(nnum(ctx) + nlit(ctx), korx::MAXITEMS);
    // `words_before` is 1 when the keyword comes first and 0 on a continuation. `word` and
    // `number` then run along with the items, to find the text of the item at fault.
    int word = words_before;
    int number = 0;
    bool symbol_next = true;
    std::string last_symbol;
    for (int j = first_item; j <= items; ++j) {
        const bool is_word = ctx.systa(korx::ITMTYP + j - 1) < 0;
        if (is_word && ++word > words) continue;  // the continuation mark
        if (!is_word) ++number;
        // In "FORMUL C 12 H O 2" a count is due after H but O comes, so the message says that O is
        // no number.
        if (is_word && !symbol_next) bad_record(ctx, "FORMUL", written_word(ctx, word) + " is no number");
        // In "FORMUL C 12 8" a symbol is due after 12, so the message says that 8 has no element
        // symbol.
        if (!is_word && symbol_next) bad_record(ctx, "FORMUL", written_number(ctx, number) + " has no element symbol");
        if (is_word) last_symbol = written_word(ctx, word);
        symbol_next = !symbol_next;
    }
    // The items alternated properly to the end, but the last symbol was left without its count.
    if (!symbol_next) bad_record(ctx, "FORMUL", last_symbol + " has no count");
    bad_record(ctx, "FORMUL", std::to_string(words - words_before) + " symbols, " + std::to_string(nnum(ctx)) +
                                  " counts");
}

// Symbol-count pairs: word first + i with number 1 + i, until a count below 0.001.
void add_formula_pairs(korx::Context& ctx, CrysinRead& r, int first_word, int pairs) {
    // On a FORMUL record the first symbol is word 2 and its count is number 1. On a continuation
    // card both start at 1.
    for (int i = 0; i < pairs && !r.formula_closed; ++i) {
        const double count = num(ctx, 1 + i);
        // A count outside the range but not below 0.001 is too large, and that is an error. A
        // smaller one is an ordinary end of the list, handled next.
        if (!count_in_range(count) && count >= MIN_COUNT) {
            bad_record(ctx, "FORMUL", written_word(ctx, first_word + i) + " " + short_number(count) + " above " +
                                          short_number(MAX_CELL_ATOMS));
        }
        // "C 12 H 0 O 2" therefore gives C alone: the pairs after the zero count on this card are
        // not read.
        if (count < MIN_COUNT) {
            r.formula_closed = true;
            break;
        }
        // The limit is tested here as well as in read_formul, because the record and its
        // continuation may exceed it together.
        if (static_cast<int>(r.formula.size()) == korx::MAXTYPE) {
            korx::kerror(ctx, "Too many atom kinds", -6, kRoutine);
        }
        // A one-letter symbol keeps its padding blank, so symbols have two characters.
        r.formula.emplace_back(lit_field(ctx, first_word + i).substr(0, 2), count);
    }
}

void read_formul(korx::Context& ctx, CrysinRead& r) {
    // The mark counts when it stands in the last column that the card reader parses. It is then
    // one of the card's words.
    const bool goes_on = card(ctx)[korx::CARD_PARSED - 1] == '=';
    const int marks = goes_on ? 1 : 0;
    // Words are the keyword, one symbol per count and perhaps the mark. "FORMUL C 12 H 10" has
    // three words and two numbers; with "=" it has four words.
    if (nlit(ctx) != nnum(ctx) + 1 + marks) formula_does_not_pair(ctx, 2, 1, nlit(ctx) - marks);
    if (nnum(ctx) > korx::MAXTYPE) korx::kerror(ctx, "Too many atom kinds", -6, kRoutine);
    if (nnum(ctx) < 1) bad_record(ctx, "FORMUL", "no count");
    // Such a count would close the list before any type was stored and leave an empty formula, so
    // it is refused with its own message.
    if (num(ctx, 1) < MIN_COUNT) {
        bad_record(ctx, "FORMUL", "the first count, " + written_number(ctx, 1) + ", is below " + short_number(MIN_COUNT));
    }
    // A second FORMUL record replaces the first instead of adding to it.
    r.formula.clear();
    r.formula_closed = false;
    add_formula_pairs(ctx, r, 2, nnum(ctx));
}

void read_formul_continuation(korx::Context& ctx, CrysinRead& r) {
    if (nlit(ctx) != nnum(ctx)) formula_does_not_pair(ctx, 1, 0, nlit(ctx));
    // The list is opened again, so a small count that closed it on the first card does not keep
    // this card from being read.
    r.formula_closed = false;
    add_formula_pairs(ctx, r, 1, nnum(ctx));
}

// A record of numbers that holds `words` words (its keyword) and `numbers` numbers, or a
// stop naming the file, the record and the word in a number's place.
void expect_numbers(korx::Context& ctx, std::string_view key, int words, int numbers) {
    if (nnum(ctx) == numbers && nlit(ctx) == words) return;
    // The first word beyond the expected ones is quoted, since it most likely stands where a
    // number should. Otherwise the wrong number of values is reported.
    if (nlit(ctx) > words) bad_record(ctx, key, written_word(ctx, words + 1) + " is no number");
    bad_record(ctx, key, std::to_string(nnum(ctx)) + " numbers, not " + std::to_string(numbers));
}

void read_orin_row(korx::Context& ctx, CrysinRead& r, int words_expected) {
    expect_numbers(ctx, "ORIN", words_expected, 3);
    // The row is counted before it is stored, because mat_index numbers rows from 1. The callers
    // keep the count within three.
    ++r.orin_rows;
    for (int j = 1; j <= 3; ++j) r.items.orin[korx::mat_index(r.orin_rows, j)] = num(ctx, j);
}

void read_six(korx::Context& ctx, korx::Crystal& crys, int first_word, std::string_view key) {
    expect_numbers(ctx, key, 1, 6);
    for (int i = 1; i <= 6; ++i) crys.a.real(first_word + i - 1) = num(ctx, i);
}

// Stores a keyword card; returns true when the card ends the data (HKLF).
bool read_keyword_card(korx::Context& ctx, korx::Crystal& crys, CrysinRead& r, int key) {
    r.items.linp[key] = 1;
    ++r.ndat;
    // This comes before the switch, where FORMUL and ORIN set it again for the cards that follow
    // them.
    r.follow = CrysinRead::Follow::None;
    switch (key) {
        case KEY_CELL:
            read_six(ctx, crys, korx::crysa::CELL, "CELL");
            // The cell is checked while the file is being read, so the message can name CRYSIN as
            // the source of a bad value.
            korx::check_cell_read(ctx, crysin_name(ctx), korx::cell_of(crys.a), kRoutine);
            break;
        case KEY_CELLSD: read_six(ctx, crys, korx::crysa::CELLSD, "CELLSD"); break;
        case KEY_SPGR: crys.b.set(korx::crysb::SPGR, space_group_of_card(card(ctx))); break;
        case KEY_FORMUL:
            read_formul(ctx, r);
            r.follow = CrysinRead::Follow::Formul;
            break;
        case KEY_Z:
            expect_numbers(ctx, "Z", 1, 1);
            // The lower bound fits the truncation of Z + 0.01: 0.995 gives 1 and passes, while
            // 0.98 would give 0 formula units and is refused.
            if (!z_in_range(num(ctx, 1)) || num(ctx, 1) < MIN_Z) {
                korx::shout(ctx, " Z " + short_number(num(ctx, 1)) + " on " + crysin_name(ctx) +
                                     ": formula units per cell lie within 1 to " + short_number(MAX_Z));
                bad_record(ctx);
            }
            crys.a.real(korx::crysa::Z) = num(ctx, 1);
            break;
        case KEY_WAVE:
            // A wavelength given as a number is refused: the record must name the radiation by its
            // element.
            if (nlit(ctx) < 2) {
                bad_record(ctx, "WAVE", nnum(ctx) > 0 ? written_number(ctx, 1) + " is no radiation source"
                                                      : "no radiation source");
            }
            crys.b.set(korx::crysb::RADSYM, lit_field(ctx, 2).substr(0, 2));
            r.wave_word = written_word(ctx, 2);
            break;
        case KEY_ORIN:
            // A new ORIN record starts the matrix again from its first row, even if an earlier one
            // was incomplete.
            r.orin_rows = 0;
            read_orin_row(ctx, r, 1);
            r.follow = CrysinRead::Follow::Orin;
            break;
        case KEY_HKLF:
            if (nnum(ctx) < 1) bad_record(ctx, "HKLF", nlit(ctx) > 1 ? written_word(ctx, 2) + " is no number" : "no number");
            // The sign is dropped, so -3 counts as 3.
            ctx.systa(KHKLF) = korx::kerf2i(std::abs(num(ctx, 1)));
            // HKLF ends the data, and later cards are not read. The file counts as complete
            // although END was not reached.
            return true;
        default: bad_record(ctx);
    }
    return false;
}

void read_card_without_keyword(korx::Context& ctx, CrysinRead& r) {
    if (r.follow == CrysinRead::Follow::Formul) {
        read_formul_continuation(ctx, r);
        // A formula has one continuation card at most; a second one is reported as unidentified.
        r.follow = CrysinRead::Follow::None;
    } else if (r.follow == CrysinRead::Follow::Orin && r.orin_rows < 3) {
        read_orin_row(ctx, r, 0);
        // After the third row a further card of numbers is no longer taken as part of the matrix.
        if (r.orin_rows == 3) r.follow = CrysinRead::Follow::None;
    } else {
        korx::kerror(ctx, " Unidentified control card", -6, kRoutine);
    }
}

void check_first_record(korx::Context& ctx, bool listed) {
    korx::kerina(ctx, SLOT_CRYSIN);
    if (lit_field(ctx, 1) != "CRYSIN") {
        korx::kerror(ctx, "ERROR on first record of CRYSIN file", 0, kRoutine);
    }
    const std::string code = lit_field(ctx, 2);
    // A quiet read skips these lines, but the checks on the first record and on the compound code
    // still stop the job.
    if (listed) {
        korx::set_message_fmt(ctx, "('0Input from control data file CRYSIN for compound ',A6)",
                              {ccode(ctx)});
        korx::shout(ctx);
        if (ctx.systa(KCRYDA) == 0) korx::shout(ctx, " (this data has higher priority)");
    }
    const std::string own = korx::kerc2u(ccode(ctx));
    // The job's code is compared in capitals. NONAME on either side switches the test off.
    if (own == "NONAME" || code == "NONAME" || own == code) return;
    korx::set_message_fmt(ctx, "(' Error: CCODE = ',A6,' but on CRYSIN file it is ',A6)",
                          {ccode(ctx), code});
    korx::shout(ctx);
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' Assumedly this is an error in', ' your local conversion program:'/"
                    "' We omit this test', ' if NONAME is used for CCODE in the CRYSIN file. ')");
    korx::kerror(ctx, "Wrong CCODE on CRYSIN", 103, kRoutine);
}

void read_cards(korx::Context& ctx, korx::Crystal& crys, CrysinRead& r) {
    for (;;) {
        // Passing the keywords here sets the key number that leading_keyword looks up for the
        // card.
        const int lend = korx::keriff(ctx, SLOT_CRYSIN, kKeys);
        if (lend == korx::LEND_END) return;
        if (lend != korx::LEND_DATA) {
            // A listed read accepts a file that breaks off and asks for a new CRYSIN through
            // KNEWCR. A quiet read just records it, and crysin_crystal_data then returns nothing.
            r.complete = false;
            if (!r.listed) return;
            korx::write_line(ctx, korx::lis1_slot(ctx),
                             " Incorrect END of CRYSIN file: continue anyhow .... ");
            ctx.systa(KNEWCR) = 1;
            return;
        }
        if (r.listed) {
            korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Input: ',A72)",
                            {card(ctx).substr(0, korx::CARD_PARSED)});
        }
        const int key = leading_keyword(ctx);
        if (key < 0) {
            read_card_without_keyword(ctx, r);
        } else if (read_keyword_card(ctx, crys, r, key)) {
            return;
        }
    }
}

bool given(const CrysinRead& r, CrysinKey key) { return r.items.linp[key] == 1; }

void check_items(korx::Context& ctx, const CrysinRead& r) {
    // With AUTO set, the space group and the formula must come from this file. Otherwise their
    // absence is left for note_missing_items to report.
    if (ctx.systa(korx::AUTO) != 0) {
        if (!given(r, KEY_SPGR)) korx::kerror(ctx, " No spacegroup given on CRYSIN File", 0, kRoutine);
        if (!given(r, KEY_FORMUL)) {
            korx::kerror(ctx, " No cell contents given on CRYSIN File", 0, kRoutine);
        }
    }
    if (given(r, KEY_CELL) != given(r, KEY_CELLSD)) {
        bad_file(ctx, " Both CELL and CELLSD must be given on CRYSIN file");
    }
    // The test above has made sure that CELL and CELLSD are both there or both missing, so looking
    // at one is enough.
    if (!given(r, KEY_CELL)) bad_file(ctx, " CELL and CELLSD must be given on CRYSIN file");
    // The counts are multiplied by Z in store_formula, so neither item is of use without the
    // other.
    if (given(r, KEY_FORMUL) != given(r, KEY_Z)) {
        bad_file(ctx, " If given, then both FORMUL and Z must be given");
    }
}

void store_formula(korx::Context& ctx, korx::Crystal& crys, const CrysinRead& r) {
    const double z = crys.a.real(korx::crysa::Z);
    double atoms = 0.0;
    // All slots are cleared first, so that types left from earlier data do not stay behind a
    // shorter formula.
    for (int t = 1; t <= korx::MAXTYPE; ++t) {
        crys.b.set_typsym(t, "");
        crys.a.real(korx::crysa::FORMUL + t - 1) = 0.0;
    }
    for (std::size_t i = 0; i < r.formula.size(); ++i) {
        const int t = static_cast<int>(i) + 1;
        crys.b.set_typsym(t, r.formula[i].first);
        // The crystal block holds atoms per cell: a count of 12 with Z 4 is stored as 48.
        crys.a.real(korx::crysa::FORMUL + t - 1) = r.formula[i].second * z;
        atoms += r.formula[i].second * z;
    }
    crys.a(korx::crysa::NTYPE) = static_cast<int>(r.formula.size());
    if (atoms < MIN_ATOMS) korx::kerror(ctx, "No atoms given in FORMUL ...", 450, kRoutine);
}

void check_wave_and_orin(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett,
                         const CrysinRead& r) {
    if (given(r, KEY_WAVE)) {
        std::string symbol(crys.b.get(korx::crysb::RADSYM));
        // A successful lookup also fills `wavett`, whose K-alpha value becomes the wavelength of
        // the crystal block.
        if (waveln(symbol, wavett) != NEND_FOUND) {
            korx::shout(ctx, where(ctx, "WAVE") + r.wave_word + " is no radiation source");
            bad_file(ctx, " Radiation source error (only Cu, Mo, Fe, Ag, Cr)");
        }
        crys.b.set(korx::crysb::RADSYM, symbol);
        crys.a.real(korx::crysa::WAVE) = wavett.real(wavett::KALPHA);
    }
    // Fewer than three rows can be seen only now, since a file may end or go on with another
    // keyword after the first one.
    if (given(r, KEY_ORIN) && r.orin_rows != 3) {
        bad_file(ctx, " ORIN matrix must consists of three records ...");
    }
}

void note_missing_items(korx::Context& ctx, const CrysinRead& r) {
    if (!r.listed) return;
    // TITLE, ORIN and HKLF are optional and not looked for. A missing item sets KNEWCR, so a quiet
    // read, which returned above, leaves that flag alone.
    for (CrysinKey key : {KEY_CELL, KEY_CELLSD, KEY_SPGR, KEY_FORMUL, KEY_Z, KEY_WAVE}) {
        if (given(r, key)) continue;
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Item ',A6,' missing, write new CRYSIN')",
                        {std::string(kKeyNames[key])});
        ctx.systa(KNEWCR) = 1;
    }
}

}  // namespace

namespace {

CrysinRead read_crysin(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, bool listed) {
    // The order matters: check_items makes sure that Z came with the formula before store_formula
    // multiplies by it, and note_missing_items runs after the checks that stop the job.
    CrysinRead r;
    r.listed = listed;
    check_first_record(ctx, listed);
    read_cards(ctx, crys, r);
    // The slot is closed before the checks on the whole file, so a stop from one of them does not
    // leave CRYSIN open.
    korx::filclo(ctx, SLOT_CRYSIN, korx::CloseKey::Keep);
    if (r.ndat == 1) bad_file(ctx, " Empty CRYSIN file: local PGM error?");
    check_items(ctx, r);
    if (given(r, KEY_FORMUL)) store_formula(ctx, crys, r);
    check_wave_and_orin(ctx, crys, wavett, r);
    note_missing_items(ctx, r);
    return r;
}

}  // namespace

// The values go into `crys` and `wavett`. The result tells which records were given and holds the
// ORIN matrix, which is not stored in `crys`.
CrysinItems rdcrin(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett) {
    return read_crysin(ctx, crys, wavett, true).items;
}

std::optional<korx::Crystal> crysin_crystal_data(korx::Context& ctx, Orin orin) {
    // Without a CRYSIN there is nothing to compare, and the caller gets an empty result, not an
    // error. A CRYSIN that breaks a rule still ends in an error stop.
    if (korx::filinq(ctx, SLOT_CRYSIN, "CRYSIN", korx::Form::Formatted, korx::Access::Input) !=
        korx::KSTAT_EXISTS) {
        return std::nullopt;
    }
    // The data go into local blocks, so the job's own crystal data stay as they are. The job's
    // HKLF number does change.
    korx::Crystal crys;
    Wavett wavett;
    ctx.systa(KHKLF) = 0;  // CRYSIN's HKLF record, when it has one, sets it again
    const CrysinRead r = read_crysin(ctx, crys, wavett, false);
    // CELLSD and Z need no test here, because check_items has already refused a CELL or FORMUL
    // without its partner. An ORIN record makes the result empty unless the caller allows it.
    const bool all_given = r.complete && given(r, KEY_CELL) && given(r, KEY_SPGR) && given(r, KEY_FORMUL) &&
                           given(r, KEY_WAVE) && (orin == Orin::Allowed || !given(r, KEY_ORIN));
    if (!all_given) return std::nullopt;
    return crys;
}

// ---------------------------------------------------------------------------
// The writer.
// ---------------------------------------------------------------------------

namespace {

// A name beside the file that no earlier copy uses.
std::filesystem::path backup_name(const std::filesystem::path& file) {
    std::filesystem::path candidate = file.string() + ".bak";
    // The names tried are .bak, .bak2, .bak3 and so on, so earlier copies are never overwritten.
    for (int n = 2; std::filesystem::exists(candidate); ++n) {
        candidate = file.string() + ".bak" + std::to_string(n);
    }
    return candidate;
}

std::optional<std::string> keep_old_crysin(korx::Context& ctx) {
    // The CRYSIN there, also one named in capitals: it is the one written anew.
    const std::filesystem::path file = crysin_name(ctx);
    if (!std::filesystem::exists(file)) return std::nullopt;
    const std::filesystem::path copy = backup_name(file);
    std::error_code ec;
    // The file is copied and not renamed, so CRYSIN stays in place until wrcrin rewrites it. If
    // the copy fails, the job stops with the user's file unchanged.
    std::filesystem::copy_file(file, copy, ec);
    if (ec) {
        korx::kerror(ctx, "Cannot keep a copy of the old CRYSIN file", 0, "WRCRIN");
    }
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(/,' The previous CRYSIN file is kept as ',A,/)", {copy.string()});
    return copy.string();
}

std::vector<korx::fmt::Value> formula_items(const korx::Crystal& crys, const FormulaBlock& atoms,
                                            int first, int last) {
    std::vector<korx::fmt::Value> items;
    for (int t = first; t <= last; ++t) {
        items.emplace_back(std::string(crys.b.typsym(t)));
        // The counts come from the formula block, per formula unit, and not from the crystal
        // block, where store_formula has multiplied them by Z. Writing 48 in place of 12 with Z 4
        // would give 192 atoms at the next reading.
        items.emplace_back(atoms.real(formula::COUNT + t - 1));
    }
    return items;
}

// The records of a new CRYSIN, gathered before any is written.
struct Records {
    // Lines can still be inserted here after the records have been made, which wrcrin uses for its
    // two remarks.
    std::vector<std::string> lines;
    void add(std::string_view format, const std::vector<korx::fmt::Value>& items = {}) {
        for (auto& line : korx::fmt::write(format, items)) lines.push_back(std::move(line));
    }
};

void write_formula(Records& out, const korx::Crystal& crys, const FormulaBlock& atoms) {
    const int ntype = crys.a.ntype();
    if (ntype <= 5) {
        out.add("('FORMUL    ',5(A2,F9.2,1X))", formula_items(crys, atoms, 1, ntype));
        return;
    }
    // The "=" comes out in column 72, after 10 + 5 x 12 columns and a blank. read_formul needs it
    // at the end of the parsed columns to see that the formula goes on.
    out.add("('FORMUL    ',5(A2,F9.2,1X),' =')", formula_items(crys, atoms, 1, 5));
    out.add("('          ',5(A2,F9.2,1X))", formula_items(crys, atoms, 6, ntype));
}

void write_orientation(Records& out, const MatrixBlock& matrix) {
    std::vector<korx::fmt::Value> rows;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) rows.emplace_back(matrix.real(matrix::at(matrix::ORIN, i, j)));
    }
    // The first row stands behind the keyword and the other two begin with blanks, which is how
    // read_orin_row expects them.
    out.add("('ORIN      ',3F15.11,/,10X,3F15.11,/,10X,3F15.11)", rows);
}

// The order suits the reader: a FORMUL continuation and the ORIN rows follow their keyword
// directly, and HKLF comes after the other data because reading stops there.
void write_records(korx::Context& ctx, Records& out, const korx::Crystal& crys, const FormulaBlock& atoms,
                   const MatrixBlock& matrix) {
    out.add("('CRYSIN    ',A6)", {ccode(ctx)});
    out.add("('TITLE     ',A64)", {std::string(ctx.systb.get(korx::TITLE))});
    out.add("('CELL      ',6F10.5)", real_words(crys.a, korx::crysa::CELL, 6));
    out.add("('CELLSD    ',6F10.5)", real_words(crys.a, korx::crysa::CELLSD, 6));
    out.add("('SPGR      ',A16)", {std::string(crys.b.get(korx::crysb::SPGR))});
    write_formula(out, crys, atoms);
    out.add("('Z         ',I10)", {static_cast<long>(atoms(formula::Z))});
    out.add("('WAVE      ',A2)", {std::string(crys.b.get(korx::crysb::RADSYM))});
    if (matrix(matrix::KORIN) == 1) write_orientation(out, matrix);
    // A 0 means that no HKLF number is known, and the record is left out.
    if (ctx.systa(KHKLF) != 0) {
        out.add("('HKLF      ',I2)", {static_cast<long>(ctx.systa(KHKLF))});
    }
    out.add("('END       ')");
}

void list_new_crysin(korx::Context& ctx, int slot) {
    const int lis1 = korx::lis1_slot(ctx);
    korx::write_fmt(ctx, lis1, "(/,/,/,' The following CRYSIN file has been created:',/)");
    // The listing is read back from the file just written, so it shows what CRYSIN really holds.
    // The slot must still be open here.
    ctx.units.rewind(slot);
    std::string line;
    while (ctx.units.read_line(slot, line) == korx::IO_OK) {
        korx::write_fmt(ctx, lis1, "(1X,A80)", {line});
    }
    korx::write_fmt(ctx, lis1,
                    "(/,' N.B.The CRYSIN input file has highest priority when',/,"
                    "' a new CRYSDA file is created!',/)");
}

}  // namespace

std::optional<std::string> wrcrin(korx::Context& ctx, const korx::Crystal& crys,
                                  const FormulaBlock& atoms, const MatrixBlock& matrix,
                                  const SourceSums& made_from) {
    // The old file is copied before the slot is opened for rewriting, which would destroy its
    // contents.
    std::optional<std::string> backup = keep_old_crysin(ctx);
    Records records;
    write_records(ctx, records, crys, atoms, matrix);
    if (!made_from.empty()) {
        // After the first record: a user who opens the file sees it first.
        const std::string remark = origin_remark(made_from, records.lines);
        // It cannot go first, because check_first_record demands CRYSIN as the first word of the
        // file.
        records.lines.insert(records.lines.begin() + 1, remark);
        records.lines.insert(records.lines.end() - 1, model_data_remark(ctx));  // before END
    }
    const int slot = free_unit_slot(ctx, "WRCRIN");
    korx::filinq_rewrite(ctx, slot, "CRYSIN", korx::Form::Formatted);
    for (const auto& line : records.lines) korx::write_line(ctx, slot, line);
    list_new_crysin(ctx, slot);
    korx::filclo(ctx, slot, korx::CloseKey::Keep);
    // The caller gets the name of the copy, or nothing when there was no earlier CRYSIN.
    return backup;
}

}  // namespace qzstart
