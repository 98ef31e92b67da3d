#include "korx/help.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"

namespace korx {

namespace {

constexpr int LIS2 = slot(Slot::Lis2);
constexpr std::size_t HELP_LINE_CHARS = 72;
constexpr std::string_view PRINTABLE_MARK = "$XPRINT";
constexpr double LABEL_TOLERANCE = 0.0005;
constexpr int CODE_NOT_READ = 990;
constexpr std::string_view HELP_NAME = "QZHELP";

long key_of(double label) { return std::lround(1000.0 * label); }

bool starts_entry_boundary(std::string_view line) { return !line.empty() && line[0] == '+'; }
bool is_label_line(std::string_view line) {
    return starts_entry_boundary(line) && !(line.size() > 1 && line[1] == '+');
}

[[noreturn]] void label_not_found(Context& ctx, double xlab) {
    shout(ctx, " Requested label not found on QZHELP file");
    write_fmt(ctx, LIS2, "(' Exit key ', F8.3)", {xlab});
    kerror(ctx, "Error reading QZHELP file", CODE_NOT_READ, "XHELP");
}

// Next line of the help file, cut to its 72 columns; false at the end of the file.
// A read error stops the run.
bool next_line(Context& ctx, int iunit, double xlab, std::string& line) {
    const int status = ctx.units.read_line(iunit, line);
    if (status == IO_EOF) return false;
    if (status != IO_OK) label_not_found(ctx, xlab);
    if (line.size() > HELP_LINE_CHARS) line.resize(HELP_LINE_CHARS);
    return true;
}

// Whether QZHELP is still open on the slot (another routine may have closed it, or
// opened another file there).
bool help_open_on(Context& ctx, int iunit) {
    return iunit == ctx.help.unit && ctx.units.is_open(iunit) &&
           ctx.units.name(iunit).filename() == filinx(ctx, HELP_NAME);
}

// Opens QZHELP on the slot unless it is open there already.
void open_help(Context& ctx, int iunit) {
    if (help_open_on(ctx, iunit)) return;
    // The file moves: one file cannot stand open on two slots.
    if (help_open_on(ctx, ctx.help.unit)) filclo(ctx, ctx.help.unit, CloseKey::Keep);
    ctx.help.unit = 0;
    ctx.help.last_key = HELP_KEY_MAX + 1;
    filclo(ctx, iunit, CloseKey::Keep);
    if (filinq(ctx, iunit, HELP_NAME, Form::Formatted, Access::Input) != KSTAT_EXISTS) {
        shout(ctx, " File QUORAN.QZHELP not found");
        kerror(ctx, " QZHELP missing ", 0, "XHELP");
    }
    ctx.help.unit = iunit;
}

// Rewinds to the start of the printable part; false when the file has none.
bool seek_printable_part(Context& ctx, int iunit, double xlab) {
    ctx.units.rewind(iunit);
    std::string line;
    while (next_line(ctx, iunit, xlab, line)) {
        if (line.compare(0, PRINTABLE_MARK.size(), PRINTABLE_MARK) == 0) return true;
    }
    return false;
}

// Reads on to the first label line at or above the wanted label; returns its
// parsed card, or false at the end of the file.
bool seek_label(Context& ctx, int iunit, double xlab, std::string& label_line) {
    while (next_line(ctx, iunit, xlab, label_line)) {
        if (!is_label_line(label_line)) continue;
        ctx.systb.set(CARD, label_line);
        kerinb(ctx);
        if (ctx.systa(NNUM) < 1) continue;
        const double label = ctx.systa.num(1);
        if (label < xlab - LABEL_TOLERANCE) continue;
        ctx.help.last_key = key_of(label);
        return true;
    }
    return false;
}

// The printed text of the label line: from its first word on, or empty.
std::string label_text(const Context& ctx, const std::string& label_line) {
    if (ctx.systa(NLIT) < 1) return {};
    const auto first = static_cast<std::size_t>(ctx.systa(LITCOL) - 1);
    return first < label_line.size() ? label_line.substr(first) : std::string{};
}

}  // namespace

void xhelp(Context& ctx, int iunit, int iout, double xlab) {
    if (iunit <= 0) {
        // Only QZHELP itself: another file may have taken the slot since.
        if (help_open_on(ctx, ctx.help.unit)) filclo(ctx, ctx.help.unit, CloseKey::Keep);
        ctx.help.unit = 0;
        ctx.help.last_key = HELP_KEY_MAX + 1;
        return;
    }
    open_help(ctx, iunit);
    const long key = key_of(xlab);
    if (key < HELP_KEY_MIN || key > HELP_KEY_MAX) {
        shout(ctx, " Help call range error");
        kerror(ctx, " QZHELP file error ", 0, "XHELP");
    }
    if (ctx.help.last_key >= key && !seek_printable_part(ctx, iunit, xlab)) label_not_found(ctx, xlab);

    std::string label_line;
    if (!seek_label(ctx, iunit, xlab, label_line) || ctx.help.last_key != key) label_not_found(ctx, xlab);

    // The whole entry is gathered first: an entry not closed by a "+" line prints nothing.
    std::vector<std::string> text{label_text(ctx, label_line)};
    std::string line;
    while (true) {
        if (!next_line(ctx, iunit, xlab, line)) label_not_found(ctx, xlab);
        if (starts_entry_boundary(line)) break;
        text.push_back(line);
    }
    ctx.units.backspace(iunit);
    const fmt::Format format("(1X,A72)");
    for (const std::string& t : text) write_line(ctx, iout, format.write({padded(t, HELP_LINE_CHARS)}).front());
}

}  // namespace korx
