/*
 * Writes and reads the binary data files as a header record followed by fixed-size data records,
 * all passed as bytes through the unit table. The caller's BinaryFile carries the state between
 * calls: its buffer holds the header values around the opening call and the items afterwards, and
 * ipos tells where the next item starts. Output needs an opening call, a call per item and a
 * closing call that flushes the last record. Input needs an opening call, then item calls until
 * ipos turns negative. Two further checks refuse damaged values before a caller uses them as an
 * index, a count or a reflection code.
 */
#include "korx/binary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"
#include "korx/units.hpp"

namespace korx {

namespace {

constexpr std::size_t WORD_BYTES = 4;
constexpr std::size_t DATA_RECORD_BYTES = BIN_RECORD_WORDS * WORD_BYTES;
// The identification follows the four integer words of the header record, so it starts at byte 16.
constexpr std::size_t ID_OFFSET = 4 * WORD_BYTES;

bool valid_slot(int iunit) { return iunit >= 1 && iunit <= MAXUNIT; }

// The logical name as the container keeps it: 6 characters, blank-padded.
std::string name6(std::string_view name) { return padded(name, 6); }

// Going through name6 first makes the name used to find the file agree with the one stored inside
// it.
std::string logical(std::string_view name) { return std::string(rtrim(name6(name))); }

[[noreturn]] void unit_error(Context& ctx, std::string_view format_text, std::string_view name, int iunit,
                             int code, std::string_view routine) {
    kerror(ctx, fmt::line(format_text, {name6(name), static_cast<long>(iunit)}), code, routine);
}

// Turns an exception from the unit table into a false result and leaves the outcome in LUNST of
// the slot, so each caller can stop with its own text.
bool write_payload(Context& ctx, int iunit, const std::vector<std::byte>& payload) {
    try {
        ctx.units.write_record(iunit, payload);
    } catch (const std::exception&) {
        ctx.systa.lunst(iunit) = IO_ERROR;
        return false;
    }
    ctx.systa.lunst(iunit) = IO_OK;
    return true;
}

// Writes the whole buffer, 198 words or 792 bytes, however few items it holds, because biniff
// rejects a shorter data record.
void write_data_record(Context& ctx, int iunit, std::string_view name, const BinaryFile& file) {
    std::vector<std::byte> payload;
    payload.reserve(DATA_RECORD_BYTES);
    for (float w : file.buf) put_f32(payload, w);
    if (!write_payload(ctx, iunit, payload)) {
        unit_error(ctx, "(' Error writing output file ',A6,', unit number ',I3)", name, iunit, 0, "BINOFF");
    }
}

// The 80-character identification: name, compound code, program, title.
std::string identification(const Context& ctx, std::string_view name) {
    // The widths add up to 6 + 6 + 8 + 60 = 80 characters; the title is cut to fit. binix compares
    // the first six with the name asked for.
    std::string id = name6(name);
    id += ctx.systb.get(CCODE);
    id += ctx.systb.get(PRGNAM);
    id += ctx.systb.get(TITLE).substr(0, 60);
    return id;
}

}  // namespace

// h is both input and output: words 1-4 are overwritten here, the caller's own values start at
// word 5. nit must be at least 1, since it divides the record length; binoff checks this before it
// calls.
void binox(Context& ctx, int iunit, std::string_view name, int nit, int nh, std::span<float, BIN_RECORD_WORDS> h) {
    filinq(ctx, iunit, logical(name), Form::Unformatted, Access::Output);
    if (ctx.systa(PRINT) != 0) write_fmt(ctx, lis2_slot(ctx), "(' Write binary data file ',A6)", {name6(name)});
    // With 174 values the header fills 24 + 174 = 198 words, the length of a data record.
    if (nh > BIN_MAX_HEADER) kerner(ctx, 100, "BINOX");
    for (int i = 0; i < 4; ++i) h[i] = static_cast<float>(ctx.systa(IDATE + i));
    // The identification passes through CARD, so the text of the last card read is lost when a
    // file is opened.
    ctx.systb.set(CARD, identification(ctx, name));

    std::vector<std::byte> payload;
    put_i32(payload, BIN_RECORD_WORDS);
    put_i32(payload, nit);
    // The division drops the remainder: with nit = 5 a record takes 39 items and three words stay
    // unused.
    put_i32(payload, BIN_RECORD_WORDS / nit);
    put_i32(payload, nh);
    for (char c : ctx.systb.get(CARD)) payload.push_back(static_cast<std::byte>(c));
    for (int i = 0; i < nh; ++i) put_f32(payload, h[i]);
    if (!write_payload(ctx, iunit, payload)) {
        unit_error(ctx, "(' Error output file ',A6,', unit number ',I3)", name, iunit, 0, "BINOX");
    }
    // The header values stay readable in the buffer until items overwrite them; only the words
    // after them are cleared.
    std::fill(h.begin() + nh, h.end(), 0.0f);
}

// nit counts only in the opening call; later calls take the item size from file, so the same
// BinaryFile must be passed until the end marker is written.
void binoff(Context& ctx, int mode, int iunit, std::string_view name, std::span<const float> item, int nit,
            BinaryFile& file) {
    if (!valid_slot(iunit)) kerror(ctx, " IFO?", -4, "BINOFF");
    if (mode > 0) {
        if (nit < 1 || nit > BIN_RECORD_WORDS) kerner(ctx, -4, "BINOFF");
        // A mode of 1 to 4 brings no values of the caller's own: nh becomes 5 and H(5) is zeroed.
        // A mode of 12 gives nh = 12, and 175 or more runs into the check in binox.
        int nh = std::clamp(mode, 4, BIN_RECORD_WORDS);
        if (nh <= 4) {
            nh = BIN_MIN_HEADER;
            file.h(5) = 0.0f;
        }
        file.nit = nit;
        binox(ctx, iunit, name, nit, nh, file.buf);
        file.ipos = 0;
    } else if (mode == 0) {
        if (file.nit < 1 || file.nit > BIN_RECORD_WORDS || static_cast<int>(item.size()) < file.nit ||
            file.ipos < 0 || file.ipos > BIN_RECORD_WORDS - file.nit) {
            kerner(ctx, -4, "BINOFF");
        }
        std::copy_n(item.begin(), file.nit, file.buf.begin() + file.ipos);
        file.ipos += file.nit;
        // The record goes out as soon as another item would not fit. With nit = 5 the limit is
        // 193, so after 39 items ipos is 195 and the record is written; the end marker therefore
        // has room whenever it comes.
        if (file.ipos > BIN_RECORD_WORDS - file.nit) {
            write_data_record(ctx, iunit, name, file);
            file.ipos = 0;
        }
    } else {
        // The marker takes the first word of the next item position, the one word the reader
        // tests. After a full record ipos is 0, and the fill wipes the items already written.
        const int at = std::clamp(file.ipos, 0, BIN_RECORD_WORDS - 1);
        file.buf[at] = BIN_END_MARK;
        std::fill(file.buf.begin() + at + 1, file.buf.end(), 0.0f);
        write_data_record(ctx, iunit, name, file);
        file.ipos = 0;
    }
}

void binix(Context& ctx, int iunit, std::string_view name, int& nit, int& nh, std::span<float, BIN_RECORD_WORDS> h) {
    if (filinq(ctx, iunit, logical(name), Form::Unformatted, Access::Input) != KSTAT_EXISTS) {
        kerror(ctx,
               fmt::line("('Binary input file ',                             A6, 1X, A6, ' not found')",
                         {std::string(ctx.systb.get(CCODE)), name6(name)}),
               0, "BINIX");
    }
    if (ctx.systa(PRINT) != 0) write_fmt(ctx, lis2_slot(ctx), "(' Read binary data file ',A6)", {name6(name)});
    std::fill(h.begin(), h.end(), 0.0f);

    std::vector<std::byte> record;
    int status = ctx.units.read_record(iunit, record);
    const std::size_t fixed = BIN_FIXED_WORDS * WORD_BYTES;
    // The fixed part is 24 words or 96 bytes; a shorter record must be refused before the integers
    // and the identification are taken from it.
    if (status == IO_OK && record.size() < fixed) status = IO_ERROR;
    if (status == IO_OK) {
        nit = get_i32(record, WORD_BYTES);
        nh = get_i32(record, 3 * WORD_BYTES);
        std::string id(BIN_ID_CHARS, ' ');
        for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<char>(record[ID_OFFSET + i]);
        ctx.systb.set(CARD, id);
        // A header that cannot hold its own values is damaged, not merely short.
        if (nit < 1 || nit > BIN_RECORD_WORDS || nh < 0 || nh > BIN_MAX_HEADER ||
            record.size() < fixed + nh * WORD_BYTES) {
            status = IO_ERROR;
        }
    }
    ctx.systa.lunst(iunit) = status;
    if (status == IO_OK) {
        for (int i = 0; i < nh; ++i) h[i] = get_f32(record, fixed + i * WORD_BYTES);
    }
    // A different internal name only brings a warning, so a file stored under another name can
    // still be read.
    if (status <= 0 && record.size() >= fixed && ctx.systb.get(CARD).substr(0, 6) != name6(name)) {
        set_message_fmt(ctx, "(' Warning: filename conflict, file: ',A6,' interal i.d.: ',A6)",
                        {name6(name), std::string(ctx.systb.get(CARD).substr(0, 6))});
        shout(ctx);
    }
    if (status != IO_OK) unit_error(ctx, "(' Error input file ',A6,', unit number ',I3)", name, iunit, 120, "BINIX");
}

int checked_value(Context& ctx, std::string_view file, std::string_view field, double value, int lo, int hi,
                  std::string_view routine) {
    // The half-unit margin accepts values that round to the upper bound: with hi = 99, 99.4 gives
    // 99 and 99.5 stops the run.
    if (std::isfinite(value) && value >= lo - 0.5 && value < hi + 0.5) return static_cast<int>(std::lround(value));
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", value);
    const std::string what = "Damaged file " + std::string(rtrim(file)) + ": " + std::string(field) + " is " + text.data();
    const std::string range = ", not within " + std::to_string(lo) + " to " + std::to_string(hi);
    // The stop shows ERROR_TEXT_CHARS characters: a range that does not fit is left out
    // rather than shown with a bound cut short.
    kerror(ctx, what.size() + range.size() <= ERROR_TEXT_CHARS ? what + range : what, 0, routine);
}

void check_hcode(Context& ctx, std::string_view file, double code, std::string_view routine) {
    // The bound is on the magnitude, so negative codes pass too. Returning at all means that the
    // code may be unpacked.
    if (std::isfinite(code) && std::abs(code) <= HCODE_MAX) return;
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", code);
    kerror(ctx, "Damaged file " + std::string(rtrim(file)) + ": reflection code " + text.data() + " is no h, k, l code",
           0, routine);
}

void biniff(Context& ctx, int mode, int iunit, std::string_view name, std::span<float> item, BinaryFile& file) {
    if (!valid_slot(iunit)) kerror(ctx, " IFI?", -4, "BINIFF");
    if (mode >= 1) {
        int nh = 0;
        binix(ctx, iunit, name, file.nit, nh, file.buf);
        // A negative ipos means that no unread item is in the buffer, so the first item call reads
        // a data record. The header values stay in the buffer until then; nh = 5 gives -5.
        file.ipos = -nh;
        return;
    }
    if (mode < 0) return;
    if (file.nit < 1 || file.nit > BIN_RECORD_WORDS || static_cast<int>(item.size()) < file.nit) {
        kerner(ctx, -4, "BINIFF");
    }
    if (file.ipos < 0 || file.ipos > BIN_RECORD_WORDS - file.nit) {
        std::vector<std::byte> record;
        int status = ctx.units.read_record(iunit, record);
        if (status == IO_OK && record.size() < DATA_RECORD_BYTES) status = IO_ERROR;
        ctx.systa.lunst(iunit) = status;
        // End of file is an error here as well, because a complete file shows its end marker
        // before the records run out.
        if (status != IO_OK) {
            unit_error(ctx, "(' Error reading input file ',A6,', unit number ',I3)", name, iunit, 0, "BINIFF");
        }
        for (int i = 0; i < BIN_RECORD_WORDS; ++i) file.buf[i] = get_f32(record, i * WORD_BYTES);
        file.ipos = 0;
    }
    // Tested before the copy, so item keeps its old contents at the end. A marker at position 10
    // gives ipos = -10; at position 0 the negation would still be 0 and look like more data, hence
    // the separate value.
    if (file.buf[file.ipos] <= BIN_END_LIMIT) {
        file.ipos = file.ipos == 0 ? BIN_END_AT_RECORD_START : -file.ipos;
        return;
    }
    std::copy_n(file.buf.begin() + file.ipos, file.nit, item.begin());
    file.ipos += file.nit;
}

}  // namespace korx
