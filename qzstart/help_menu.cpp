// Help-text menus: line classifier and menu interpreter.
#include "qzstart/help_menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// Turns a block of a help file into a menu and runs it at the terminal. load reads the lines
// between two labels; chinli classifies each by its leading "+" and trailing "$", and load_line
// gathers them into entries that hold text, a code and answer tables. qzhelp then walks from entry
// to entry, printing and asking, until an answer or code ends the walk. The loaded block and the
// stack of open questions survive between calls, so a repeated call can resume. The result is a
// position in the caller's word list, or 0, with the typed items left in the context.
constexpr int HELP_SLOT = 9;
constexpr int HELP_COLUMNS = 72;
// The order matters: find_word gives the one-based position, and chinli uses it as a code. "+A" is
// 2 and "+D" 3, and a position from LEND_ANSWER on is stored directly as the line's end code.
constexpr std::array<std::string_view, 7> CODE_WORDS = {"++", "+A", "+D", "A", "C", "D", "Q"};

std::string card72(const korx::Context& ctx) {
    return std::string(ctx.systb.get(korx::CARD).substr(0, HELP_COLUMNS));
}

void set_card(korx::Context& ctx, std::string_view line) {
    ctx.systb.set(korx::CARD, line.substr(0, std::min<std::size_t>(line.size(), HELP_COLUMNS)));
}

[[noreturn]] void syntax_error(korx::Context& ctx, const std::string& line) {
    put(ctx, {TERMINAL, LIS1},
        "(' Syntax error in the help file. Last input line was:',/,' ',A72,/,"
        "' Perhaps you can read the original file: QUORAN.HELP ?"
        "?')",
        {line});
    korx::kerner(ctx, -4, "CHINLI");
}

// A code word is a number when it is an optional sign, digits and at most one point.
bool is_number_word(std::string_view w) {
    // At least one digit is required, so "+12.5" passes while "." and "1.2.3" do not. chinli
    // relies on this before it calls stod.
    std::size_t i = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    int digits = 0;
    int points = 0;
    for (; i < w.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(w[i]))) ++digits;
        else if (w[i] == '.') ++points;
        else return false;
    }
    return digits > 0 && points <= 1;
}

bool is_separator(char c) { return c == ' ' || c == ','; }

// Counts the numbers and words of the card parsed last.
int item_count(const korx::Context& ctx) {
    return ctx.systa(korx::NNUM) + ctx.systa(korx::NLIT);
}

}  // namespace

// Labels are compared as whole thousandths, so 12.3 becomes 12300 whatever its last binary digits
// are.
int label_key(double label) { return static_cast<int>(std::lround(1000.0 * label)); }

// Classifies the card held in the context and gives the one-based columns l1 to l6 of its text,
// with l1 = 0 for none. Lines with a "+" or "$" are also parsed, and load_line reads the resulting
// words and numbers afterwards. Plain text leaves the previous parse results in place.
LineClass chinli(korx::Context& ctx) {
    const std::string line = card72(ctx);
    LineClass lc;
    const auto last = line.find_last_not_of(' ');
    // Blank lines and "++" lines return with the defaults of LineClass.
    if (last == std::string::npos || line.starts_with("++")) return lc;
    int l6 = static_cast<int>(last) + 1;
    const bool plus = line[0] == '+';
    int l1 = 0;
    if (plus) {
        const auto blank = line.find(' ', 1);
        // The word after "+" must follow at once and end by column 10, the sign included.
        if (line[1] == ' ' || blank == std::string::npos || blank > 10) syntax_error(ctx, line);
        const auto text = line.find_first_not_of(' ', blank);
        l1 = text == std::string::npos ? 0 : static_cast<int>(text) + 1;
    } else {
        l1 = static_cast<int>(line.find_first_not_of(' ')) + 1;
    }
    const bool dollar = line[l6 - 1] == '$';
    std::string code_word;
    if (dollar) {
        if (l6 == 1 || line[l6 - 2] == ' ') syntax_error(ctx, line);
        // In "+12.5 Choose A$" the "$" is in column 15. The search stops at column 14 because a
        // blank precedes it, so the code word is "A". l6 becomes 13, and the text runs from column
        // 7 to 13.
        int start = l6 - 1;  // 1-based column of the code word's first character
        while (start > 1 && !is_separator(line[start - 2])) --start;
        code_word = line.substr(start - 1, l6 - start);
        l6 = start - 1;  // the separator before the code word, 0 when none
    }
    if (!plus && !dollar) {
        lc.ktype = KIND_TEXT;
        lc.l1 = l1;
        lc.l6 = l6;
        lc.lend = LEND_NONE;
        return lc;
    }
    std::string parsed = line;
    // Without the "$" the parser sees the code word itself. The position is searched again because
    // l6 has been moved by now.
    if (dollar) parsed[line.find_last_not_of(' ')] = ' ';
    set_card(ctx, parsed);
    korx::kerinb(ctx, CODE_WORDS);
    lc.ktype = KIND_TEXT;
    if (plus) {
        // A single item, as in "+12$", would have to be both label and code word.
        if (dollar && item_count(ctx) == 1) syntax_error(ctx, line);
        const int first = ctx.systa(korx::ITMTYP);
        const int key = first < 0 ? find_word(CODE_WORDS, lit(ctx, 1)) : 0;
        // A positive item type stands for a number and a negative one for a word. Starting in
        // column 1 means that the "+" is the sign of that number, which makes it a label.
        if (first > 0 && ctx.systa(korx::NUMCOL) == 1) {
            lc.ktype = KIND_LABEL;
            lc.label = ctx.systa.num(1);
        } else if (first < 0 && (key == 2 || key == 3)) {
            // Such a line must name at least one item after its code word and cannot carry an end
            // code as well.
            if (item_count(ctx) < 2 || dollar) syntax_error(ctx, line);
            lc.ktype = 2 * key;
            lc.l1 = l1;
            lc.l6 = l6;
            lc.lend = LEND_PLAIN;
            return lc;
        } else {
            syntax_error(ctx, line);
        }
    }
    lc.l1 = l1;
    lc.l6 = l6;
    lc.lend = LEND_NONE;
    if (dollar) {
        if (is_number_word(code_word)) {
            lc.lend = LEND_LABEL;
            lc.code_label = std::stod(code_word);
        } else {
            const int pos = find_word(CODE_WORDS, code_word);
            // Unknown words give 0, and "++", "+A" and "+D" lie below the limit too, so none of
            // them can end a line.
            if (pos < LEND_ANSWER) syntax_error(ctx, line);
            lc.lend = pos;
        }
        // Two items are the label and the code word, so there is no text to show.
        if (lc.ktype == KIND_LABEL && item_count(ctx) == 2) lc.l1 = 0;
    }
    return lc;
}

// ---------------------------------------------------------------------------
// Loading a block
// ---------------------------------------------------------------------------

namespace {

// A label line: "+" in column 1, not "++", its first item a number starting there.
bool label_of(korx::Context& ctx, const std::string& line, double& label) {
    // Parses the line through the context and so replaces the card there. The label argument keeps
    // its old value when the answer is false.
    if (line.empty() || line[0] != '+' || line.starts_with("++")) return false;
    set_card(ctx, line);
    korx::kerinb(ctx);
    if (ctx.systa(korx::NNUM) < 1 || ctx.systa(korx::ITMTYP) <= 0 ||
        ctx.systa(korx::NUMCOL) != 1)
        return false;
    label = ctx.systa.num(1);
    return true;
}

std::string fit72(std::string line) {
    if (line.size() > HELP_COLUMNS) line.resize(HELP_COLUMNS);
    return line;
}

[[noreturn]] void fatal_read(korx::Context& ctx) {
    say(ctx, " Fatal error occurred in the reading QZHELP file ");
    korx::kerner(ctx, 999, "QZHELP");
}

}  // namespace

void HelpMenu::load(korx::Context& ctx, double x2, double x3) {
    // The old block is dropped before anything can fail. Keys of -1 match no block, so after a
    // failed load the next call of qzhelp reads the file again.
    keyb_ = -1;
    keym_ = -1;
    entries_.clear();
    stored_lines_ = 0;
    last_start_ = -1;
    question_.clear();
    start_is_level1_ = false;
    help_level_ = 0;
    korx::filclo(ctx, HELP_SLOT, korx::CloseKey::Keep);
    if (korx::filinq(ctx, HELP_SLOT, "QZHELP", korx::Form::Formatted, korx::Access::Input) !=
        korx::KSTAT_EXISTS)
        korx::kerror(ctx, "File QUORAN.QZHELP not found", 200, "QZHELP");
    const int keyb = label_key(x2);
    const int keym = label_key(x3);
    std::string line;
    double label = 0;
    for (;;) {
        const int ios = ctx.units.read_line(HELP_SLOT, line);
        if (ios > 0) fatal_read(ctx);
        // A value above x2 passes the range test below and leads to the "not found" message.
        if (ios < 0) label = x2 + 1.0;  // end of file: the label is missing
        line = fit72(line);
        if (ios == 0 && !label_of(ctx, line, label)) continue;
        // The scan stops at the first label not below x2, which requires ascending labels in the
        // file. Half a thousandth is the rounding margin of label_key, so 12.2999 still counts as
        // 12.3.
        if (label < x2 - 0.0005) continue;
        if (ios < 0 || label_key(label) != keyb) {
            korx::set_message(ctx, korx::fmt::line("(' REQUESTED LABEL:', F8.3)", {x2}));
            korx::shout(ctx);
            korx::kerror(ctx, "Requested label not found", 210, "QZHELP");
        }
        break;
    }
    // Set before the lines are stored, because set_code checks branch targets against these
    // limits.
    keyb_ = keyb;
    keym_ = keym;
    for (;;) {
        set_card(ctx, line);
        const LineClass lc = chinli(ctx);
        // The label that reaches x3 ends the block and is not loaded. The file therefore needs a
        // label at or beyond x3; running out of lines before it is fatal.
        if (lc.ktype == KIND_LABEL && label_key(lc.label) >= keym) break;
        load_line(ctx, line);
        const int ios = ctx.units.read_line(HELP_SLOT, line);
        if (ios != 0) {
            keyb_ = -1;
            keym_ = -1;
            fatal_read(ctx);
        }
        line = fit72(line);
    }
    korx::filclo(ctx, HELP_SLOT, korx::CloseKey::Keep);
}

void HelpMenu::load_line(korx::Context& ctx, const std::string& line) {
    // The card is set again because the earlier chinli call in load may have replaced it with a
    // version without "$".
    set_card(ctx, line);
    const LineClass lc = chinli(ctx);
    if (lc.ktype == KIND_COMMENT) return;
    if (lc.ktype == KIND_LABEL) {
        if (static_cast<int>(entries_.size()) >= MAX_BLOCK_LABELS)
            korx::kerror(ctx, "Too many labels: AKEY - AKEYM spans > 96", 340, "QZHELP");
        const int key = label_key(lc.label);
        // An entry without a code of its own continues at the label that follows it in the file.
        if (!entries_.empty() && entries_.back().code == Code::None) entries_.back().next_key = key;
        entries_.push_back(Entry{});
        entries_.back().key = key;
    }
    // The first line loaded is a label line, so an entry exists by the time other lines arrive.
    Entry& entry = entries_.back();
    entry.last_line = line;
    if (lc.ktype == KIND_ANSWERS || lc.ktype == KIND_DATA) {
        if (++stored_lines_ > MAX_BLOCK_LINES)
            korx::kerror(ctx, "Too many lines: AKEY - AKEYM spans > 296", 360, "QZHELP");
        Table table;
        table.text = line;
        // Word 1 is the "+A" or "+D" itself. The remaining words pair with the numbers by
        // position: "+A Y N 12.1 0" gives Y the number 12.1 and N the number 0.
        for (int i = 2; i <= ctx.systa(korx::NLIT); ++i) table.words.push_back(lit(ctx, i));
        for (int i = 1; i <= ctx.systa(korx::NNUM); ++i) table.numbers.push_back(num(ctx, i));
        (lc.ktype == KIND_ANSWERS ? entry.answers : entry.requests).push_back(table);
        // A table after text without an end code supplies the code itself.
        if (entry.code == Code::None)
            entry.code = lc.ktype == KIND_ANSWERS ? Code::Answer : Code::Data;
        return;
    }
    // Once an entry has its code, further text would belong to no step of the menu.
    if (lc.ktype == KIND_TEXT && entry.code != Code::None)
        korx::kerror(ctx, "Help file error", 320, "QZHELP");
    // For the text in columns 7 to 13 this stores seven characters. A line without text still
    // passes on its code.
    if (lc.l1 > 0 && lc.l6 >= lc.l1) {
        if (++stored_lines_ > MAX_BLOCK_LINES)
            korx::kerror(ctx, "Too many lines: AKEY - AKEYM spans > 296", 350, "QZHELP");
        entry.lines.push_back(line.substr(lc.l1 - 1, lc.l6 - lc.l1 + 1));
    }
    set_code(ctx, entry, lc);
}

void HelpMenu::set_code(korx::Context& ctx, Entry& entry, const LineClass& lc) {
    switch (lc.lend) {
    case LEND_LABEL: {
        const int key = label_key(lc.code_label);
        // The upper limit is excluded because that label is not loaded. Whether the target label
        // exists is found out in find, when the branch is taken.
        if (key < keyb_ || key >= keym_)
            korx::kerror(ctx, "Branch outside stored range: KEYB .. KEYM", 430, "QZHELP");
        entry.code = Code::Label;
        entry.next_key = key;
        break;
    }
    case LEND_ANSWER: entry.code = Code::Answer; break;
    case LEND_RETURN: entry.code = Code::Return; break;
    case LEND_DATA: entry.code = Code::Data; break;
    case LEND_QUIT: entry.code = Code::Quit; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Interpretation
// ---------------------------------------------------------------------------

const HelpMenu::Entry& HelpMenu::find(korx::Context& ctx, int key) const {
    for (const Entry& entry : entries_)
        if (entry.key == key) return entry;
    // The key is turned back into a label for the message: 12300 gives 12.300.
    interpretation_error(ctx, korx::fmt::line("('+',F8.3)", {key / 1000.0}));
}

void HelpMenu::print(korx::Context& ctx, const Entry& entry) const {
    for (const std::string& line : entry.lines) put(ctx, TERMINAL, "(1X,A72)", {line});
}

void HelpMenu::interpretation_error(korx::Context& ctx, const std::string& line) const {
    put(ctx, {TERMINAL, LIS1},
        "(' Error found in interpretation of HELP record:',/,/,A72,/,/,"
        "' Could be an incorrect modification of the HELP file?',/)",
        {line});
    korx::kerner(ctx, 999, "QZHELP");
}

// Level bookkeeping: a question met again takes the level it had; a new one is
// asked one level deeper.
int HelpMenu::enter_question(int key) {
    // qzhelp puts the start key on the stack, but the start may be plain text that leads on to a
    // question. The real question replaces it here.
    if (start_is_level1_) {  // the first question of a start: level 1, wherever it stands
        start_is_level1_ = false;
        question_.assign(1, key);
        return 1;
    }
    for (std::size_t i = 0; i < question_.size(); ++i) {
        if (question_[i] == key) {
            // Deeper questions are forgotten: with 10000, 12000 and 13000 on the stack, meeting
            // 12000 again leaves two and returns level 2.
            question_.resize(i + 1);
            return static_cast<int>(question_.size());
        }
    }
    question_.push_back(key);
    return static_cast<int>(question_.size());
}

// Cuts the stack to the given level and makes its question the next entry to be shown. The level
// must be at least 1, as the stack cannot be empty at back().
void HelpMenu::repeat_question(int level) {
    question_.resize(static_cast<std::size_t>(level));
    current_ = question_.back();
}

// Quits the current level: back to the question that offered the help being shown,
// else one level up. Returns false when the first level was quit.
bool HelpMenu::quit() {
    // The help level is used up by this, so a second Q goes one level up from there.
    if (help_level_ > 0) {
        repeat_question(help_level_);
        help_level_ = 0;
        return true;
    }
    if (question_.size() <= 1) return false;
    repeat_question(static_cast<int>(question_.size()) - 1);
    return true;
}

int HelpMenu::qzhelp(korx::Context& ctx, double x1, double x2, double x3, korx::Keys list) {
    const int key = label_key(x1);
    if (key < label_key(x2) || key > label_key(x3))
        korx::kerror(ctx, "Help call range error", 1, "QZHELP");
    // The block stays in memory as long as the range is the same. A new load also clears the
    // remembered start, so the walk begins afresh.
    if (label_key(x2) != keyb_ || label_key(x3) != keym_) load(ctx, x2, x3);
    ctx.systb.set_lit(1, "");  // no answer yet (loading parses the help lines)
    // A repeated call with the same start goes back to the question asked last, not to the
    // beginning.
    if (key == last_start_ && !question_.empty()) {
        repeat_question(static_cast<int>(question_.size()));
    } else {
        last_start_ = key;
        question_.assign(1, key);
        start_is_level1_ = true;
        help_level_ = 0;
        current_ = key;
    }
    for (;;) {
        const Entry& entry = find(ctx, current_);
        print(ctx, entry);
        int kend = 0;
        Step step = Step::Continue;
        switch (entry.code) {
        case Code::None:
            // A next key of 0 means that the last entry of the block has neither a code nor a
            // successor.
            if (entry.next_key == 0) interpretation_error(ctx, entry.last_line);
            current_ = entry.next_key;
            break;
        case Code::Label: current_ = entry.next_key; break;
        case Code::Return: return 0;
        case Code::Quit:
            if (!quit()) return 0;
            break;
        case Code::Answer: step = ask_answer(ctx, entry, list, kend); break;
        case Code::Data: step = ask_data(ctx, entry, list, kend); break;
        }
        if (step == Step::Return) return kend;
    }
}

HelpMenu::Step HelpMenu::ask_answer(korx::Context& ctx, const Entry& entry, korx::Keys list,
                                    int& kend) {
    const int level = enter_question(entry.key);
    // Unusable input is treated as "R", so it runs through the lookup and normally ends in a
    // repeat of the question.
    std::string answer = "R";
    std::string answer_card;
    if (korx::keterm(ctx, 0, 1) < 0) {
        say(ctx, " Please, supply one item!");
    } else {
        answer = lit(ctx, 1);
        // Kept as typed, because the confirmation below reads a new card. restore puts it back and
        // parses it again, so the caller finds the items of the answer.
        answer_card = std::string(ctx.systb.get(korx::CARD));
    }
    if (entry.answers.empty()) korx::kerror(ctx, "Help error: +A line not found", 530, "QZHELP");
    for (const Table& table : entry.answers) {
        for (std::size_t k = 0; k < table.words.size(); ++k) {
            if (!same_word(table.words[k], answer)) continue;
            if (k >= table.numbers.size()) interpretation_error(ctx, table.text);
            // The rounded number selects the action: positive branches, 0 returns and -1 asks for
            // confirmation. The branch itself uses the unrounded value, so 12.1 leads to key
            // 12100.
            const int code = nint(table.numbers[k]);
            const auto restore = [&] {
                ctx.systb.set(korx::CARD, answer_card);
                korx::kerinb(ctx);
            };
            if (code > 0) {
                const int target = label_key(table.numbers[k]);
                if (target < keyb_ || target >= keym_) interpretation_error(ctx, table.text);
                // Remembers where help was asked for, so that Q inside the help text returns to
                // this question.
                if (same_word(answer, "H")) help_level_ = level;
                current_ = target;
                return Step::Continue;
            }
            if (code == 0) {
                restore();
                // The result is 0 if the answer is in the table but not in the caller's list; the
                // caller can still read it from the card.
                kend = find_word(list, answer);
                return Step::Return;
            }
            if (code == -1) {
                kend = find_word(list, answer);
                // An answer outside the caller's list is handed over without asking for
                // confirmation.
                if (kend == 0) {
                    restore();
                    return Step::Return;
                }
                int reply = korx::KEND_EOF;
                while (reply < 0) {
                    put(ctx, TERMINAL, "(' You supplied ',A6,', OK? (Y/N)')", {answer});
                    reply = korx::keterm(ctx, 0, 1);
                }
                if (reply == korx::CODE_Y) {
                    restore();
                    return Step::Return;
                }
                // Any reply but Y drops the answer, so the position found above must not remain.
                kend = 0;
                put(ctx, TERMINAL, "(1X,A6,' .... answer discarded ')", {answer});
                repeat_question(level);
                return Step::Continue;
            }
            korx::kerror(ctx, "Error in QZHELP file", 620, "QZHELP");
        }
    }
    // Reached when the table has no entry for the word, so a help file can give Q, R or H a
    // meaning of its own.
    if (same_word(answer, "Q")) {
        if (!quit()) {
            // Quitting the first level returns 0 and leaves "Q" as the first word, which tells the
            // caller apart from other zero results.
            ctx.systb.set_lit(1, "Q");
            return Step::Return;
        }
        return Step::Continue;
    }
    if (same_word(answer, "R")) say(ctx, " Question will be repeated:");
    else if (same_word(answer, "H")) say(ctx, " Sorry, help not available. Please try again.");
    else say(ctx, " Answer not understood; please try again (Q for quit).");
    repeat_question(level);
    return Step::Continue;
}

HelpMenu::Step HelpMenu::ask_data(korx::Context& ctx, const Entry& entry, korx::Keys list,
                                  int& kend) {
    if (entry.requests.empty()) korx::kerror(ctx, "Help error: +D line not found", 800, "QZHELP");
    // The first request counts: one word from the caller's list, then how many numbers and how
    // many words are wanted. The numbers 6 and 0 ask for six numbers and no words; a negative
    // value leaves that count open.
    const Table& request = entry.requests.front();
    if (request.words.size() != 1 || request.numbers.size() != 2 ||
        find_word(list, request.words[0]) == 0)
        interpretation_error(ctx, request.text);
    const int want_num = nint(request.numbers[0]);
    const int want_lit = nint(request.numbers[1]);
    // Zero of both could not be met, since blank lines are refused below.
    if (want_num == 0 && want_lit == 0) korx::kerror(ctx, "Error in QZHELP file file", 802, "QZHELP");
    for (;;) {
        const auto line = ctx.platform().read_terminal_line();
        if (!line)
            korx::kerror(ctx, "End of terminal input: the data asked for were not given", 0,
                         "QZHELP");
        ctx.systb.set(korx::CARD, *line);
        korx::kerinb(ctx, list);
        if (nnum(ctx) == 0 && nlit(ctx) == 0) {
            say(ctx, " Blank line; please, try again:");
            continue;
        }
        const std::string first = lit(ctx, 1);
        // These words and H are tested before the counts, so data cannot begin with them. A data
        // request is not put on the stack, so the step back leads to the question before it.
        if (same_word(first, "Q") || same_word(first, "R")) {
            if (same_word(first, "Q")) say(ctx, " data request rejected. Repeat?");
            repeat_question(static_cast<int>(question_.size()));
            return Step::Continue;
        }
        if (same_word(first, "H")) {
            say(ctx, " HELP not available at this level, use Q to escape");
            continue;
        }
        if ((want_num < 0 || nnum(ctx) == want_num) && (want_lit < 0 || nlit(ctx) == want_lit)) {
            // Not 0, since the word was checked on entry; the values stay parsed in the context
            // for the caller.
            kend = find_word(list, request.words[0]);
            return Step::Return;
        }
        put(ctx, TERMINAL,
            "(' Program requested',I3,' literal(s) and',I3,' number(s)',/,"
            "' but you supplied:',I3,' literal(s) and',I3,' number(s). Please, try again')",
            {long{want_lit}, long{want_num}, long{nlit(ctx)}, long{nnum(ctx)}});
        if (want_num < 0 || want_lit < 0) put(ctx, TERMINAL, "(' (Negative : number not fixed)' /)");
    }
}

}  // namespace qzstart
