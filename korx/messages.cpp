// Messages, listings, date and time.
#include "korx/messages.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "korx/context.hpp"
#include "korx/runctl.hpp"

namespace korx {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "Jan.", "Feb.", "Mar.", "Apr.", "May ", "June", "July", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
constexpr std::array<int, 12> MONTH_DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// day_number and kedate both take month lengths from here, so packing a date and unpacking it
// again agree. MONTH_DAYS.at throws for a month outside 1..12.
int month_length(int year, int month) {
    if (month == 2 && year % 4 == 0) return 29;
    return MONTH_DAYS.at(month - 1);
}

// word counts from 1 in the unit table that starts at LUN. A zero or negative entry means the slot
// is not assigned, and the fallback is used.
int slot_or(const Context& ctx, int word, int fallback) {
    int u = ctx.systa(LUN + word - 1);
    return u > 0 ? u : fallback;
}

std::string message_text(const Context& ctx) { return std::string(ctx.systb.get(MESSAGE)); }

}  // namespace

// The slot number serves as table position and as fallback, so an unset entry leaves the unit on
// its own slot.
int terminal_slot(const Context& ctx) { return slot_or(ctx, slot(Slot::TermOut), slot(Slot::TermOut)); }
int lis1_slot(const Context& ctx) { return slot_or(ctx, slot(Slot::Lis1), slot(Slot::Lis1)); }
int lis2_slot(const Context& ctx) { return slot_or(ctx, slot(Slot::Lis2), slot(Slot::Lis2)); }

void set_message(Context& ctx, std::string_view text) { ctx.systb.set(MESSAGE, text); }

// Terminal lines are also kept in ctx.question. The terminal is recognised by its fixed slot
// number, not by what terminal_slot returns.
void write_line(Context& ctx, int slot_number, std::string_view line) {
    std::string text(rtrim(line));
    if (slot_number == slot(Slot::TermOut)) {
        ctx.platform().write_terminal_line(text);
        constexpr std::size_t QUESTION_LINES = 50;  // a long menu keeps its end
        // With 50 lines held, the oldest goes before the new one is added, so the 51st line pushes
        // out the first.
        if (ctx.question.size() >= QUESTION_LINES) ctx.question.erase(ctx.question.begin());
        ctx.question.push_back(text);
        return;
    }
    // The range test stands before is_open, so that a slot number outside 1..MAXUNIT never reaches
    // the unit table.
    if (slot_number < 1 || slot_number > MAXUNIT || !ctx.units.is_open(slot_number)) return;
    ctx.units.write_line(slot_number, text);
}

void write_fmt(Context& ctx, int slot_number, std::string_view format_text,
               const std::vector<fmt::Value>& items) {
    for (const auto& line : fmt::write(format_text, items)) write_line(ctx, slot_number, line);
}

void set_message_fmt(Context& ctx, std::string_view format_text,
                     const std::vector<fmt::Value>& items) {
    set_message(ctx, fmt::line(format_text, items));
}

// When the terminal and LIS1 share a slot, the terminal copy is left out, or the line would appear
// there twice. The copy must come before shout2, which blanks MESSAGE.
void shout(Context& ctx) {
    int term = terminal_slot(ctx);
    if (term != lis1_slot(ctx)) {
        std::string text = message_text(ctx);
        text[0] = ' ';
        write_fmt(ctx, term, "(A72)", {text});
    }
    shout2(ctx);
}

void shout2(Context& ctx) {
    std::string text = message_text(ctx);
    const char* format = "(A72)";
    // The "0" is replaced by a blank and turned into a leading "/" in the format, which gives the
    // empty line before the text.
    if (text[0] == '0') {
        text[0] = ' ';
        format = "(/,A72)";
    }
    write_fmt(ctx, lis1_slot(ctx), format, {text});
    if (lis2_slot(ctx) != lis1_slot(ctx)) write_fmt(ctx, lis2_slot(ctx), format, {text});
    ctx.systb.blank(MESSAGE);
}

void shout(Context& ctx, std::string_view text) {
    set_message(ctx, text);
    shout(ctx);
}

void shout2(Context& ctx, std::string_view text) {
    set_message(ctx, text);
    shout2(ctx);
}

std::string_view month_name(int month) { return MONTH_NAMES.at(month - 1); }

// Example: 1 March 2024 gives 31 + 29 + 1 = 61, hence 124061.
int day_number(int year, int month, int day) {
    int day_of_year = day;
    for (int m = 1; m < month; ++m) day_of_year += month_length(year, m);
    return (year - 1900) * 1000 + day_of_year;
}

// The date is asked for at the first call alone, so a run that passes midnight keeps its starting
// day while itime moves on. A missing date is stored as 0 and not asked for again.
void datime(Context& ctx, int& itime, int& icpu, int& iday) {
    Platform& platform = ctx.platform();
    itime = platform.time_of_day();
    if (!ctx.clock.clock_called) {
        ctx.clock.clock_called = true;
        auto date = platform.today();
        ctx.clock.day_number = date ? day_number(date->year, date->month, date->day) : 0;
        icpu = 0;
    } else {
        icpu = static_cast<int>(platform.cpu_milliseconds());
    }
    iday = ctx.clock.day_number;
}

void kedate(Context& ctx) {
    // The first call echoes the date on LIS2, later calls on LIS1.
    int echo = ctx.clock.kedate_called ? lis1_slot(ctx) : lis2_slot(ctx);
    ctx.clock.kedate_called = true;
    int itime = 0, icpu = 0, iday = 0;
    datime(ctx, itime, icpu, iday);
    // Cleared before the test below, so that without a date IDATE stays 0, which ketime takes as a
    // sign to do nothing.
    for (int i = 0; i < 3; ++i) ctx.systa(IDATE + i) = 0;
    if (iday <= 0) {
        write_fmt(ctx, lis2_slot(ctx), "(' TIME REPORT NOT AVAILABLE')");
        return;
    }
    int year = iday / 1000 + 1900;
    int day = iday % 1000;
    // Whole months are taken off the day of the year: 61 in 2024 becomes 30 after January and 1
    // after February, so 1 March. The bound of 12 keeps month_length within its table.
    int month = 1;
    while (month < 12 && day > month_length(year, month)) day -= month_length(year, month++);
    ctx.systa(IDATE) = year;
    ctx.systa(IDATE + 1) = month;
    ctx.systa(IDATE + 2) = day;
    write_fmt(ctx, echo,
              "(/,7X,' Day number:',I6,'. The time:',I3,' h',I3,' min.',' The date:',I3,' ',A4,I5)",
              {long{iday}, long{itime / 100}, long{itime % 100}, long{day},
               std::string(month_name(month)), long{year}});
}

// Needs the IDATE that kedate fills. The first call that finds a date sets the CPU reference and
// so reports 0 used; later calls measure from there. ICPUMS is stored even when nothing is
// printed.
void ketime(Context& ctx, int ipr) {
    int itime = 0, icpu = 0, iday = 0;
    datime(ctx, itime, icpu, iday);
    if (ctx.systa(IDATE) == 0) return;
    if (!ctx.clock.cpu_reference_set) {
        ctx.clock.cpu_reference_set = true;
        ctx.clock.cpu_reference = icpu;
    }
    int used = icpu - static_cast<int>(ctx.clock.cpu_reference);
    ctx.systa(ICPUMS) = used;
    if (used == 0 || ipr <= 0) return;
    write_fmt(ctx, ipr,
              "(/,' Time report. Date: ',I3,1X,A4,I5,4X,'CPU time used by ',A8,':',F7.3,' s')",
              {long{ctx.systa(IDATE + 2)}, std::string(month_name(ctx.systa(IDATE + 1))),
               long{ctx.systa(IDATE)}, std::string(ctx.systb.get(PRGNAM)), used / 1000.0});
}

namespace {

void linpri_write(Context& ctx) {
    LinpriState& state = ctx.linpri;
    // An empty buffer writes nothing, so a flush without pending items gives no stray line.
    if (state.buffer.empty()) return;
    std::vector<fmt::Value> items(state.buffer.begin(), state.buffer.end());
    write_fmt(ctx, state.unit, state.format, items);
    state.buffer.clear();
}

}  // namespace

// The check on n comes before the mode is looked at, so a flush call also needs n within
// 1..LINPRI_MAX.
void linpri(Context& ctx, int ipr, std::span<const int> items, int n) {
    if (n < 1 || n > LINPRI_MAX) {
        kerror(ctx, " Incorrect number of itmes send to LINPRI", 0, "LINPRI");
    }
    LinpriState& state = ctx.linpri;
    if (ipr > 0) {
        state.unit = ipr;
        state.format = std::string(rtrim(ctx.systb.get(MESSAGE)));
        ctx.systb.blank(MESSAGE);
        state.capacity = n;
        // A new start drops items still waiting; flush the previous list first.
        state.buffer.clear();
    } else if (ipr == 0) {
        // The items of one call are kept together on a write. With capacity 10 and groups of 3,
        // the fourth group would make 12, so the 9 waiting items are written first.
        if (static_cast<int>(state.buffer.size()) + n > state.capacity) linpri_write(ctx);
        // A span shorter than n limits the copy, so nothing is read past its end.
        auto count = std::min<std::size_t>(static_cast<std::size_t>(n), items.size());
        state.buffer.insert(state.buffer.end(), items.begin(), items.begin() + count);
    } else {
        linpri_write(ctx);
    }
}

}  // namespace korx
