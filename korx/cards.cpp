// Card language: the tokenizer, the card readers, control cards and terminal answers.
#include "korx/cards.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "korx/context.hpp"
#include "korx/line_ends.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace korx {

namespace {

// Characters with the codes 37..49 of the character-code table.
constexpr std::string_view SPECIALS = "+-.,*/=$'()?:";

// These tests compare character codes directly, so the result does not depend on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_separator(char c) { return c == ' ' || c == ','; }

enum class Token { Number, Word };

// Decides whether the token starting at column s is a number or a word.
// D: a digit since the last sign; E: a digit before the last sign; S: a sign pending;
// T: points seen.
Token classify(const std::string& card, int s) {
    // Columns count from 1, so column q is card[q - 1]. Joined numbers are judged as one token:
    // 1-2 is a number, 12- before a blank is a word, and - 5 is a number because blanks after a
    // sign are passed over.
    int d = 0, e = 0, sgn = 0, t = 0;
    for (int q = s; q <= CARD_PARSED; ++q) {
        char c = card[q - 1];
        if (is_digit(c)) {
            d = 1, e = 0, sgn = 0;
        } else if (c == '.') {
            // Each sign resets the count of points, so 1.5-2.5 passes with one point in each
            // number while 1.2.3 is a word.
            if (++t >= 2) return Token::Word;
        } else if (is_separator(c) || is_sign(c)) {
            if (t == 1 && d == 0) return Token::Word;  // a lone point so far
            // A comma ends the token even while a sign is pending; no digit has followed that
            // sign, so the token comes out as a word.
            if (c == ',') break;
            if (c == ' ') {
                if (e == 1) return Token::Word;  // digits, a sign, then a blank
                if (sgn == 0) break;
                continue;                        // blanks after a sign are allowed
            }
            if (sgn == 1) return Token::Word;    // two signs
            // The digit flag must move to e before it is cleared: digits seen so far do not count
            // for the new sign, which needs its own.
            sgn = 1, e = d, d = 0, t = 0;
        } else {
            return Token::Word;
        }
    }
    return d == 1 ? Token::Number : Token::Word;
}

// Column after the number that starts at column s; point tells whether it has one.
int end_of_number(Context& ctx, const std::string& card, int s, bool& point) {
    // The token must already have been classified as a number; this only finds where its first
    // number stops.
    int d = 0, sgn = 0;
    point = false;
    for (int q = s; q <= CARD_PARSED; ++q) {
        char c = card[q - 1];
        if (is_digit(c)) {
            d = 1, sgn = 0;
        } else if (c == '.') {
            point = true;
        } else if (c == ',') {
            return q;
        } else if (is_sign(c)) {
            // For 1-2 this returns the column of the minus sign, and the next round of kerinb
            // reads -2 from there.
            if (d == 1) return q;  // the sign begins the next number
            sgn = 1, d = 0;
        } else if (c == ' ') {
            if (sgn == 1) continue;
            return q;
        } else {
            kerner(ctx, -4, "KERINB");
        }
    }
    // A number that reaches column 72 gives 73, which also ends the scan in kerinb.
    return CARD_PARSED + 1;
}

// Only a blank or a comma ends a word, so P-1 stays one word although it holds a sign and a digit.
int end_of_word(const std::string& card, int s) {
    int e = s;
    while (e <= CARD_PARSED && !is_separator(card[e - 1])) ++e;
    return e;
}

// A list of one blank word counts as no list, and LITKEY is then not filled in.
bool keys_in_use(Keys keys) {
    if (keys.empty()) return false;
    return !(keys.size() == 1 && rtrim(keys[0]).empty());
}

// Marks a field's 32nd column word negative when a 33rd item of its kind is met.
void record_column(Systa& a, int field, int count, int column) {
    if (count <= MAXITEMS) {
        a(field + count - 1) = column;
    } else {
        // A 32nd column of 65 becomes -65. Taking the absolute value first keeps it negative when
        // still more items follow.
        a(field + MAXITEMS - 1) = -std::abs(a(field + MAXITEMS - 1));
    }
}

// A text as error lines of at most 70 characters, broken at blanks where it can be.
void add_wrapped(std::vector<std::string>& lines, std::string_view text) {
    while (!text.empty()) {
        std::size_t cut = text.size();
        if (cut > ERROR_TEXT_CHARS) {
            // The search includes the character just after the limit, so a line of exactly 70
            // characters before a blank is kept whole. Without a usable blank the text is cut at
            // the limit.
            cut = text.rfind(' ', ERROR_TEXT_CHARS);
            if (cut == std::string_view::npos || cut == 0) cut = ERROR_TEXT_CHARS;
        }
        lines.emplace_back(rtrim(text.substr(0, cut)));
        text = text.substr(cut);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
}

// The stop of a terminal read that gets no answer names the question: the last three
// lines the terminal showed (blank lines left out) as it showed them, the question
// last, and the note the caller left for this question, broken into error lines.
std::vector<std::string> question_lines(const std::vector<std::string>& shown, std::string_view note) {
    constexpr std::size_t MOST = 3;
    std::vector<std::string> found;
    // Goes back from the newest line and inserts at the front, so the lines come out in the order
    // shown.
    for (auto it = shown.rbegin(); it != shown.rend() && found.size() < MOST; ++it) {
        const std::string_view text = rtrim(*it);
        const std::size_t first = text.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        found.insert(found.begin(), std::string(text.substr(first)));
    }
    std::vector<std::string> lines;
    for (const std::string& line : found) add_wrapped(lines, line);
    add_wrapped(lines, rtrim(note));
    return lines;
}

// One record from a slot: slot 5 is the terminal. Returns the I/O status.
int read_slot_line(Context& ctx, int iunit, std::string& line) {
    if (iunit == slot(Slot::TermIn)) {
        auto answer = ctx.platform().read_terminal_line();
        if (!answer) return IO_EOF;
        // The question is forgotten only once it has been answered; at the end of input it stays
        // for the text of a stop.
        ctx.question.clear();
        ctx.question_note.clear();
        line = *answer;
        return IO_OK;
    }
    // A slot that is not open gives an error status, which kerina reports as end of file.
    if (!ctx.units.is_open(iunit)) return IO_ERROR;
    return ctx.units.read_line(iunit, line);
}

// The card as echoed by the INPUT format: 72 one-character items.
std::vector<fmt::Value> card_characters(const Context& ctx) {
    std::vector<fmt::Value> items;
    for (char c : ctx.systb.get(CARD).substr(0, CARD_PARSED)) items.emplace_back(std::string(1, c));
    return items;
}

constexpr std::string_view INPUT_ECHO = "(' INPUT: ',72A,/)";

void echo_remark(Context& ctx, int ipr) {
    auto items = card_characters(ctx);
    if (ipr > 0) write_fmt(ctx, ipr, INPUT_ECHO, items);
    // A remark reaches LIS2 whatever ipr is; the comparison keeps it from being written there
    // twice when ipr is that same slot.
    if (ipr != lis2_slot(ctx)) write_fmt(ctx, lis2_slot(ctx), INPUT_ECHO, items);
}

// TITLE card: columns 7-70, runs of blanks made single, a leading blank removed.
void take_title(Context& ctx) {
    // The first TITLE card wins: later ones are passed over without a message while TITLE is not
    // blank.
    if (!ctx.systb.is_blank(TITLE)) return;
    std::string title(ctx.systb.get(CARD).substr(6, TITLE.size()));
    // Going from right to left, an erase shifts only columns already compared, so a run of four
    // blanks shrinks to one in a single pass. The blank added at the end keeps the length.
    for (int i = 61; i >= 1; --i) {
        if (title[i - 1] == ' ' && title[i] == ' ') {
            title.erase(i - 1, 1);
            title.push_back(' ');
        }
    }
    // One blank at most can be left in front after the runs have been shortened.
    if (title[0] == ' ') {
        title.erase(0, 1);
        title.push_back(' ');
    }
    ctx.systb.set(TITLE, title);
    set_message_fmt(ctx, "(' TITLE: ',A64)", {title});
    shout2(ctx);
}

struct ControlWord {
    std::string_view word;
    CardType type;
};
// The empty word stands for a blank first literal; control_type pads each entry to six characters
// before comparing.
constexpr std::array<ControlWord, 8> CONTROL_WORDS = {{
    {"", CardType::Blank},         {"REMARK", CardType::Remark}, {"TITLE", CardType::Title},
    {"END", CardType::End},        {"FINISH", CardType::Finish}, {"STOP", CardType::Stop},
    {"BATCH", CardType::Batch},    {"PRINT", CardType::Print},
}};

// kerinb has already cut the literal to six characters, so FINISHED counts as FINISH, while a
// shorter control word must match in full.
CardType control_type(std::string_view lit1) {
    for (const auto& control : CONTROL_WORDS) {
        if (padded(control.word, WORD_CHARS) == lit1) return control.type;
    }
    return CardType::Data;
}

}  // namespace

// Stores numbers and words in separate tables, each in card order, while ITMTYP keeps the sequence
// of both kinds together.
void kerinb(Context& ctx, Keys keys) {
    Systa& a = ctx.systa;
    for (int i = 1; i <= MAXITEMS; ++i) ctx.systb.set_lit(i, "");
    // Clears the whole stretch of words from NNUM to the last of NUM, so that no item of the
    // previous card is left over.
    a.clear(NNUM, NUM + MAXITEMS - 1);
    const bool use_keys = keys_in_use(keys);
    const std::string card(ctx.systb.get(CARD));
    int items = 0, nnum = 0, nlit = 0;
    int p = 1;
    while (p <= CARD_PARSED) {
        while (p <= CARD_PARSED && is_separator(card[p - 1])) ++p;
        if (p > CARD_PARSED) break;
        const int s = p;
        ++items;
        if (classify(card, s) == Token::Number) {
            bool point = false;
            const int e = end_of_number(ctx, card, s, point);
            // Counting up may give 33, which makes record_column set its mark; the count is put
            // back to 32 below, so each further number is treated the same way.
            record_column(a, NUMCOL, ++nnum, s);
            double value = 0.0;
            kerinf(card, s, e - 1, value);
            if (nnum <= MAXITEMS) {
                a.real(NUM + nnum - 1) = value;
                a(NUMTYP + nnum - 1) = point ? 2 : 1;
            }
            nnum = std::min(nnum, MAXITEMS);
            // The type tells how the number was written, not its value: 3. gives 2 and 3 gives 1.
            if (items <= MAXITEMS) a(ITMTYP + items - 1) = point ? 2 : 1;
            p = e;
        } else {
            const int e = end_of_word(card, s);
            record_column(a, LITCOL, ++nlit, s);
            if (nlit <= MAXITEMS) {
                ctx.systb.set_lit(nlit, kerc2u(card.substr(s - 1, std::min(e - s, WORD_CHARS))));
            }
            nlit = std::min(nlit, MAXITEMS);
            // The negative length is that of the word on the card, before the cut: ANISOTROPIC is
            // stored as ANISOT with -11.
            if (items <= MAXITEMS) a(ITMTYP + items - 1) = -(e - s);
            // Must follow the clamp and set_lit, since it looks up the stored word; a word beyond
            // the 32nd merely repeats the lookup of the last one kept.
            if (use_keys) a(LITKEY + nlit - 1) = kereq6(ctx.systb.lit(nlit), keys);
            p = e;
        }
    }
    a(NNUM) = nnum;
    a(NLIT) = nlit;
}

// Columns 73 and up stay readable in CARD but are not split into items.
void parse_card(Context& ctx, std::string_view line, Keys keys) {
    ctx.systb.set(CARD, line.substr(0, CARD_CHARS));
    kerinb(ctx, keys);
}

int kerina(Context& ctx, int iunit, Keys keys) {
    if (iunit < 1 || iunit > MAXUNIT) kerror(ctx, " IRD?", -4, "KERINA");
    std::string line;
    const int status = read_slot_line(ctx, iunit, line);
    ctx.systa.lunst(iunit) = status;
    int lend = LEND_DATA;
    // Any failed read counts as end of file. The emptied line is still parsed, so CARD, LIT and
    // NUM hold nothing of the card before.
    if (status != IO_OK) {
        lend = LEND_EOF;
        line.clear();
    }
    parse_card(ctx, line, keys);
    if (lend == LEND_DATA) {
        // Parsing has put the word in upper case, so end works as well as END. Numbers in front do
        // not matter: 5 END also ends the data.
        const std::string_view lit1 = ctx.systb.lit(1);
        if (lit1 == "END   ") lend = LEND_END;
        if (lit1 == "FINISH") lend = LEND_FINISH;
        if (lit1 == "STOP  ") lend = LEND_STOP;
    }
    return lend;
}

// Reads columns i1 to i2, both included, and drops blanks wherever they stand, so 1 2 gives 12.
// Returns 0, or -1 with x = 0 when the field is no plain number.
int kerinf(std::string_view text, int i1, int i2, double& x) {
    x = 0.0;
    std::string digits;
    for (int c = std::max(i1, 1); c <= i2 && c <= static_cast<int>(text.size()); ++c) {
        if (text[c - 1] != ' ') digits.push_back(text[c - 1]);
    }
    if (digits.empty()) return 0;  // an all-blank field reads as 0
    bool negative = false;
    std::size_t start = 0;
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (is_sign(digits[0])) {
        negative = digits[0] == '-';
        start = 1;
    }
    const std::string body = digits.substr(start);
    const bool has_digit = std::any_of(body.begin(), body.end(), is_digit);
    const bool only_digits_and_point = std::all_of(body.begin(), body.end(),
                                                   [](char c) { return is_digit(c) || c == '.'; });
    // Refuses a lone point, a second point and any letter, so exponents such as 1E5 and words such
    // as inf or nan never reach from_chars.
    if (!has_digit || !only_digits_and_point || std::count(body.begin(), body.end(), '.') > 1) {
        return -1;
    }
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                     std::chars_format::fixed);
    if (ec != std::errc() || ptr != body.data() + body.size()) return -1;
    x = negative ? -value : value;
    return 0;
}

CardType kerinc(Context& ctx, int ipr) {
    CardType type = control_type(ctx.systb.lit(1));
    switch (type) {
        case CardType::Blank:
            // A card of numbers alone also has a blank first literal; the number count tells it
            // from an empty card.
            if (ctx.systa(NNUM) > 0) type = CardType::Data;
            break;
        case CardType::Remark:
            echo_remark(ctx, ipr);
            break;
        case CardType::Title:
            take_title(ctx);
            break;
        case CardType::Batch:
        case CardType::Print:
            // The switch is set before the echo, so a PRINT card lists itself, while a BATCH card
            // is listed only when PRINT is already on.
            ctx.systa(type == CardType::Batch ? BATCH : PRINT) = 1;
            if (ctx.systa(PRINT) != 0) write_fmt(ctx, lis2_slot(ctx), INPUT_ECHO, card_characters(ctx));
            break;
        default:
            break;
    }
    return type;
}

int keriff(Context& ctx, int iunit, Keys keys) {
    const int echo = ctx.systa(PRINT) != 0 ? lis2_slot(ctx) : 0;
    for (;;) {
        // End of file must be tested first: the emptied card would otherwise pass for a blank one
        // and the loop would read on.
        if (kerina(ctx, iunit, keys) == LEND_EOF) return LEND_EOF;
        const CardType type = kerinc(ctx, echo);
        switch (type) {
            case CardType::Data:
            case CardType::End:
            case CardType::Finish:
            case CardType::Stop:
            case CardType::Batch:
                return static_cast<int>(type);
            // Blank, REMARK, TITLE and PRINT cards have been dealt with by kerinc, so the caller
            // does not see them.
            default:
                break;
        }
    }
}

std::vector<std::string> text_lines(std::vector<std::string> lines) {
    std::vector<std::string> records;
    records.reserve(lines.size());
    for (std::string_view line : lines) {
        // Carriage returns at the end belong to the line end the line was read up to.
        line = line.substr(0, line.find_last_not_of('\r') + 1);
        // A line of carriage returns alone is empty by now, since npos + 1 is 0; the record added
        // here keeps its place in the text.
        if (line.empty()) records.emplace_back();
        for (std::string& record : text_records(line)) records.push_back(std::move(record));
    }
    // A tab becomes a single blank and so takes one column; it is not widened to a tab stop.
    for (std::string& record : records) std::replace(record.begin(), record.end(), '\t', ' ');
    return records;
}

int keterm(Context& ctx, int nnum, int nlit) {
    // Asking for no items at all is refused, because a line without items is answered with
    // KEND_BLANK.
    if (nnum == 0 && nlit == 0) kerner(ctx, -4, "KETERM");
    const int term = terminal_slot(ctx);
    auto line = ctx.platform().read_terminal_line();
    if (!line) {
        // The stop takes its copy of the question before another line is written to the terminal.
        ErrorStop stop{" End of terminal input: the question cannot be answered", 0, "KETERM", true,
                       question_lines(ctx.question, ctx.question_note)};
        write_line(ctx, term, " Your input line is empty");
        throw stop;
    }
    ctx.question.clear();
    ctx.question_note.clear();
    parse_card(ctx, *line);
    const int given_num = ctx.systa(NNUM);
    const int given_lit = ctx.systa(NLIT);
    if (given_num == 0 && given_lit == 0) {
        write_line(ctx, term, " Blank line");
        return KEND_BLANK;
    }
    // A negative count accepts any number of items of that kind.
    if ((nnum < 0 || given_num == nnum) && (nlit < 0 || given_lit == nlit)) {
        int kend = KEND_ACCEPTED;
        if (given_num + given_lit == 1) {
            const int column = given_num == 1 ? ctx.systa(NUMCOL) : ctx.systa(LITCOL);
            const std::string_view card = ctx.systb.get(CARD);
            // The column counts from 1, so card[column] is the character after the item's first; a
            // blank there means a one-character answer. Y then returns 35 and 7 returns 7, while a
            // character without a code leaves KEND_ACCEPTED.
            if (card[column] == ' ') {
                const int code = kerc2i(card[column - 1]);
                if (code != -1) kend = code;
            }
        }
        return kend;
    }
    write_fmt(ctx, term,
              "(' Program requested',I3,' literal(s) and',I3,' number(s)',/,"
              "' but you supplied:',I3,' literal(s) and',I3,' number(s). Please, try again',/)",
              {long{nlit}, long{nnum}, long{given_lit}, long{given_num}});
    return KEND_COUNTS;
}

// Both cases of a letter share a code, so a and A give 11; the special characters run from 37 for
// the plus sign to 49 for the colon.
int kerc2i(char c) {
    if (is_digit(c)) return c - '0';
    if (c == ' ') return 10;
    if (is_upper(c)) return c - 'A' + 11;
    if (is_lower(c)) return c - 'a' + 11;
    auto pos = SPECIALS.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos) + 37;
}

// Unlike kerc2i this table keeps the cases apart: 11 gives A and 51 gives a. Codes outside the
// table give a blank.
char kerich(int k) {
    if (k >= 0 && k <= 9) return static_cast<char>('0' + k);
    if (k == 10) return ' ';
    if (k >= 11 && k <= 36) return static_cast<char>('A' + k - 11);
    if (k >= 37 && k <= 49) return SPECIALS[k - 37];
    if (k == 50) return '@';
    if (k >= 51 && k <= 76) return static_cast<char>('a' + k - 51);
    return ' ';
}

int kerich_code(char c) {
    if (c == '@') return 50;
    // Lower case must be caught before kerc2i, which would fold it into upper case. An unknown
    // character gives 97, which kerich turns into a blank.
    if (is_lower(c)) return c - 'a' + 51;
    int code = kerc2i(c);
    return code == -1 ? 97 : code;
}

// The sign is dropped and zero gives blanks. A value too long for nd digits becomes nines: 1234
// with nd = 3 gives 999, and -42 gives 42.
std::string keri2c(int n, int nd) {
    nd = std::min(nd, WORD_CHARS);
    if (n == 0 || nd <= 0) return std::string(WORD_CHARS, ' ');
    long value = std::labs(static_cast<long>(n));
    long limit = 1;
    for (int i = 0; i < nd; ++i) limit *= 10;
    std::string digits = value >= limit ? std::string(static_cast<std::size_t>(nd), '9')
                                        : std::to_string(value);
    return padded(digits, WORD_CHARS);
}

// Returns the position of the first match, counted from 1, or -1. Case matters, so words should
// come in upper case, as kerinb stores them.
int kereq6(std::string_view word, std::span<const std::string_view> list) {
    const std::string w = padded(word, WORD_CHARS);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (padded(list[i], WORD_CHARS) == w) return static_cast<int>(i) + 1;
    }
    return -1;
}

int kereq1(char c, std::string_view str) {
    auto pos = str.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos) + 1;
}

std::string kerc2u(std::string_view in) {
    std::string out(in);
    for (char& c : out) {
        if (is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

int kerf2i(double a) {
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The range is tested before the
    // cast, which is undefined for a value that int cannot hold.
    const double rounded = std::round(a);
    if (rounded >= static_cast<double>(std::numeric_limits<int>::min()) &&
        rounded <= static_cast<double>(std::numeric_limits<int>::max())) {
        return static_cast<int>(rounded);
    }
    // No integer holds it (NaN and infinities included): a wrapped-round value would
    // count or index something silently wrong. The numbers come from cards, so the stop
    // is that of wrong input data, which lists the card last read.
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.10g", a);
    throw ErrorStop{std::string("Number ") + text.data() + " lies beyond the integer range", -6, "KERF2I", true};
}

namespace {
// Called before anything is copied, so a target that is too short stays unchanged; a longer one
// keeps its remaining elements.
void require_room(std::size_t source, std::size_t target) {
    if (target < source) throw std::out_of_range("array copy into a shorter array");
}
}  // namespace

void kernab(std::span<const double> a, std::span<double> b) {
    require_room(a.size(), b.size());
    std::copy(a.begin(), a.end(), b.begin());
}

void kernai(std::span<const int> ia, std::span<int> ib) {
    require_room(ia.size(), ib.size());
    std::copy(ia.begin(), ia.end(), ib.begin());
}

void kernza(double x, std::span<double> a) { std::fill(a.begin(), a.end(), x); }
void kernzi(int i, std::span<int> ia) { std::fill(ia.begin(), ia.end(), i); }

// Sets the first n characters, lengthening a shorter string to n; characters after them in a
// longer string are kept.
void kernz1(char c, std::string& str, int n) {
    if (n <= 0) return;
    if (static_cast<int>(str.size()) < n) str.resize(static_cast<std::size_t>(n), ' ');
    std::fill(str.begin(), str.begin() + n, c);
}

void kernz6(std::string_view w, std::span<std::string> list) {
    const std::string word = padded(w, WORD_CHARS);
    std::fill(list.begin(), list.end(), word);
}

void keri2f(std::span<const int> ia, std::span<double> a) {
    require_room(ia.size(), a.size());
    std::copy(ia.begin(), ia.end(), a.begin());
}

void kerf2i(std::span<const double> a, std::span<int> ia) {
    require_room(a.size(), ia.size());
    // A number out of range throws partway through, when the elements before it have already been
    // stored.
    std::transform(a.begin(), a.end(), ia.begin(), [](double v) { return kerf2i(v); });
}

}  // namespace korx
