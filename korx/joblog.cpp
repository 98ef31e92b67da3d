#include "korx/joblog.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/systa.hpp"

namespace korx {

namespace {

constexpr int LIS1 = slot(Slot::Lis1);
constexpr int LIS2 = slot(Slot::Lis2);
constexpr int TERMINAL = slot(Slot::TermOut);

constexpr std::string_view LOG_NAME = "QZLOG";
constexpr std::string_view FIRST_ENTRY = "RUN   1";
constexpr std::string_view END_LINE = "END";

std::string prgnam(const Context& ctx) { return std::string(ctx.systb.get(PRGNAM)); }

bool is_separator(char c) { return c == ' ' || c == ','; }

// The entry text from MESSAGE: columns 1-56. A word that runs past column 56 is not
// cut into a shorter (different) word: the entry ends before it and the dropped
// text is reported on both listings.
std::string entry_text(Context& ctx) {
    const std::string message(ctx.systb.get(MESSAGE));
    if (rtrim(std::string_view(message).substr(LOG_ENTRY_CHARS)).empty()) {
        return message.substr(0, LOG_ENTRY_CHARS);
    }
    std::size_t cut = LOG_ENTRY_CHARS;
    if (!is_separator(message[cut])) {
        while (cut > 0 && !is_separator(message[cut - 1])) --cut;
    }
    const std::string dropped(rtrim(message.substr(cut)));
    for (int unit : {LIS1, LIS2}) {
        write_fmt(ctx, unit, "(' Warning: QZLOG entry longer than 56 characters; not logged: ',A)",
                  {dropped});
    }
    return padded(message.substr(0, cut), LOG_ENTRY_CHARS);
}

void write_entry(Context& ctx, int iunit, int date, std::string_view text) {
    write_fmt(ctx, iunit, "(A8,I7,1X,A56)", {prgnam(ctx), long{date}, padded(text, LOG_ENTRY_CHARS)});
}

void write_end_lines(Context& ctx, int iunit) {
    ctx.units.write_line(iunit, std::string(END_LINE));
    ctx.units.write_line(iunit, std::string(END_LINE));
}

// Positions an existing log on its first END line (to be replaced by the entry), or
// at its end when it has none. Returns false when the file holds no line at all.
bool position_before_end(Context& ctx, int iunit) {
    std::string line;
    long lines = 0;
    while (true) {
        const int status = ctx.units.read_line(iunit, line);
        if (status != IO_OK) {
            if (lines > 0) write_fmt(ctx, LIS1, "(' Warning: no END record found on the QZLOG file')");
            return lines > 0;
        }
        ++lines;
        if (line.compare(0, 3, END_LINE) == 0) {
            ctx.units.backspace(iunit);
            return true;
        }
    }
}

// Asks for the run title at the terminal until a non-blank answer is given.
void ask_title(Context& ctx) {
    write_fmt(ctx, TERMINAL,
        "(' Welcome to QUORAN Wonderland' /             ' Please give TITLE (will be stored in QZLOG file):')");
    int kend = 0;
    do {
        kend = keterm(ctx, -1, -1);
    } while (kend == KEND_EOF || kend == KEND_BLANK);
    ctx.systb.set(TITLE, ctx.systb.get(CARD).substr(0, TITLE.size()));
}

// Heading, title and first entry of a new log.
void create_log(Context& ctx, int iunit, int date) {
    const std::string ccode(ctx.systb.get(CCODE));
    write_fmt(ctx, iunit, "('QZLOG ',A6,' GENERATION DATE ',I7,' DO NOT DESTROY')", {ccode, long{date}});
    for (int unit : {LIS1, LIS2}) {
        write_fmt(ctx, unit, "(' QZLOG file: GENERATION DATE ',I7,' DO NOT DESTROY')", {long{date}});
    }
    if (ctx.systa(BATCH) == 0 && ctx.systa(AUTO) == 0) ask_title(ctx);
    for (int unit : {LIS1, LIS2}) write_fmt(ctx, unit, "(' Welcome to QUORAN Wonderland')");
    if (!ctx.systb.is_blank(TITLE)) {
        const std::string title(ctx.systb.get(TITLE));
        write_fmt(ctx, iunit, "('TITLE ', A64)", {title});
        for (int unit : {LIS1, LIS2}) write_fmt(ctx, unit, "(' LOG TITLE: ', A64)", {title});
    }
    write_entry(ctx, iunit, date, FIRST_ENTRY);
    write_fmt(ctx, LIS1, "(' Note: QZLOG is used for communication between various programs')");
    ctx.systa(IRUN) = 1;
}

// A log line the card reader cannot take whole: text beyond the parsed columns or a
// control character (a tab would glue a word and a number into one word). Bytes of
// accented letters in a typed title are text like any other.
bool malformed(std::string_view line) {
    for (char c : line) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127) return true;
    }
    return line.size() > LOG_LINE_CHARS && !rtrim(line.substr(LOG_LINE_CHARS)).empty();
}

bool is_end_word(std::string_view word) {
    return word == "END   " || word == "FINISH" || word == "STOP  ";
}

// Position of the first word of the parsed card that equals the key (LITKEY 1), or 0.
int key_position(const Context& ctx) {
    const int nlit = ctx.systa(NLIT);
    for (int i = 1; i <= nlit; ++i) {
        if (ctx.systa(LITKEY + i - 1) == 1) return i;
    }
    return 0;
}

struct Found {
    std::string line;
    long number;  // line number in the file
    int position;
};

}  // namespace

int date_number(int year, int month, int day) {
    if (year == 0) return 0;
    return (year - 1900) * 10000 + month * 100 + day;
}

int date_number(const Context& ctx) {
    return date_number(ctx.systa(IDATE), ctx.systa(IDATE + 1), ctx.systa(IDATE + 2));
}

void logwr(Context& ctx, int iunit) {
    const std::string text = entry_text(ctx);
    const int date = date_number(ctx);
    const int kstat = filinq(ctx, iunit, LOG_NAME, Form::Formatted, Access::Output);
    const bool existing = kstat == KSTAT_EXISTS && position_before_end(ctx, iunit);
    if (!existing) {
        ctx.units.rewind(iunit);
        create_log(ctx, iunit, date);
    }
    const bool blank = rtrim(text).empty();
    if (existing || !blank) write_entry(ctx, iunit, date, text);
    write_end_lines(ctx, iunit);
    if (existing || !blank) {
        if (!ctx.logwr_called) write_line(ctx, LIS2, "");
        write_fmt(ctx, LIS2, "(' Control data for QZLOG:',/,1X,A8,I7,1X,A56)", {prgnam(ctx), long{date}, text});
        ctx.logwr_called = true;
    }
    ctx.systb.blank(MESSAGE);
}

int logrd(Context& ctx, int iunit, std::string_view key) {
    const int kstat = filinq(ctx, iunit, LOG_NAME, Form::Formatted, Access::Input);
    if (kstat != KSTAT_EXISTS) return LOG_ABSENT;
    const std::string key6 = padded(kerc2u(key), WORD_CHARS);
    const std::array<std::string_view, 1> keys{key6};

    std::optional<Found> found;
    std::string line;
    for (long number = 1;; ++number) {
        const int status = ctx.units.read_line(iunit, line);
        ctx.systa.lunst(iunit) = status;
        if (status != IO_OK) {
            write_fmt(ctx, LIS1, "(' Warning: no END marker on the QZLOG file')");
            break;
        }
        ctx.systb.set(CARD, line);
        kerinb(ctx, keys);
        if (is_end_word(ctx.systb.lit(1))) break;
        if (malformed(line)) {
            write_fmt(ctx, LIS1, "(' Warning: QZLOG line',I6,' is too long or holds control characters:')",
                {number});
            write_fmt(ctx, LIS1, "(1X,A72)", {padded(line, LOG_LINE_CHARS)});
            continue;
        }
        if (const int position = key_position(ctx); position > 0) {
            found = Found{line.substr(0, std::min<std::size_t>(line.size(), LOG_LINE_CHARS)), number, position};
        }
    }
    if (!found) return LOG_KEY_NOT_FOUND;

    ctx.systb.set(CARD, found->line);
    kerinb(ctx, keys);
    ctx.units.rewind(iunit);
    for (long n = 0; n < found->number; ++n) ctx.units.read_line(iunit, line);
    return found->position;
}

}  // namespace korx
