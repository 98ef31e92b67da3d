// Reflection file conversions of KLOB: FR2BIN, BIN2FR and PRIFC.
#include "klob/reflection_files.hpp"

#include <cmath>
#include <sstream>
#include <vector>

#include "klob/slots.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

using korx::fmt::Value;

// Converts reflection lists between the text form FREF and the binary form BIN, and lists observed
// beside calculated structure factors on LIS2. fr2bin and bin2fr take their input name from the
// call line or the terminal, derive the output name from it, and carry the header codes across as
// one number in H(5). The binary calls follow a fixed order: a positive first argument opens the
// file and handles its header, 0 moves one item, and -1 ends an output file. On input a negative
// ipos marks the end.
constexpr int SLOT_IN = 11;
constexpr int SLOT_OUT = 12;
// prifc reads BINFO on SLOT_IN and BINFC on 13, the number that slots.hpp gives to SLOT_BINFO, so
// that slot must be free here.
constexpr int SLOT_BINFC = 13;
constexpr int SLOT_CRYS = 3;
// BINFC header value of the scale after the two-dimensional refinement.
constexpr int BINFC_SCALE = 18;
constexpr int BINFO_NIT = 3;
constexpr int BINFC_NIT = 2;
constexpr int CCODE_FIRST = 7;  // characters 7-12 of a binary file's identification

const korx::fmt::Format& fref_record_format() {
    // Being static, the format is built on the first call and reused for every record.
    static const korx::fmt::Format format("(A1,3F3.0,I2,F9.2,F7.2)");
    return format;
}

std::vector<std::string> words_of(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// first counts from 1. Padding keeps substr within range, so a short text yields blanks:
// columns("FREF", 18, 3) returns three blanks.
std::string columns(std::string_view text, std::size_t first, std::size_t count) {
    return korx::padded(text, first - 1 + count).substr(first - 1, count);
}

// substr shortens the head when the text is shorter, so such a text simply compares unequal.
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Word 4 of the call line when QZJOB exists, empty otherwise.
std::string call_word4(korx::Context& ctx) {
    if (korx::filinq(ctx, SLOT_QZJOB, "QZJOB", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        return {};
    }
    std::string line;
    // A line that cannot be read counts as empty, which leads input_name to ask at the terminal.
    if (ctx.units.read_line(SLOT_QZJOB, line) != korx::IO_OK) line.clear();
    korx::filclo(ctx, SLOT_QZJOB, korx::CloseKey::Keep);
    const std::vector<std::string> words = words_of(korx::kerc2u(line));
    return words.size() >= 4 ? words[3] : std::string();
}

// The input name: word 4 of the call line, or asked at the terminal until it begins with prefix.
std::string input_name(korx::Context& ctx, std::string_view prefix, std::string_view program,
                       std::string_view question) {
    std::string name = call_word4(ctx);
    // The call word and each typed answer pass the same test, so a name that is returned begins
    // with the prefix.
    while (!starts_with(name, prefix)) {
        korx::write_line(ctx, SLOT_TERMINAL, "");
        korx::write_line(ctx, SLOT_TERMINAL,
                         " Execution of program " + std::string(program) + " for file transformation:");
        korx::write_line(ctx, SLOT_TERMINAL, question);
        if (korx::keterm(ctx, 0, 1) != korx::KEND_ACCEPTED) continue;
        name = std::string(korx::rtrim(ctx.systb.lit(1)));
    }
    return name;
}

// Removes an incomplete output file and stops.
[[noreturn]] void stop_on_bad_list(korx::Context& ctx, korx::BinaryFile& out, std::string_view out_name,
                                   std::string_view text) {
    // The output is ended and then deleted so that no partial file stays behind. kerror must come
    // last, since it does not return.
    korx::binoff(ctx, -1, SLOT_OUT, out_name, {}, BINREF_NIT, out);
    korx::filclo(ctx, SLOT_OUT, korx::CloseKey::Delete);
    korx::filclo(ctx, SLOT_IN, korx::CloseKey::Keep);
    korx::kerror(ctx, text, 0, "FR2BIN");
}

}  // namespace

// Looks at columns 18-20, 22-24 and 26-28. Text that is not recognised leaves its code at 1.
FrefCodes fref_header_codes(std::string_view header) {
    FrefCodes codes;
    const std::string fri = columns(header, 18, 3);
    if (fri == "FRI") codes.ifi = 2;
    if (fri == "BIJ") codes.ifi = 3;
    if (columns(header, 22, 3) == "EMP") codes.iab = 2;
    if (columns(header, 26, 3) == "DIF") codes.idi = 2;
    return codes;
}

// One decimal digit per code: FRI with EMP and no DIF gives 2 + 20 + 100 = 122.
double fref_h5(const FrefCodes& codes) { return codes.iab + 10.0 * codes.ifi + 100.0 * codes.idi; }

// Takes the digits of H(5) apart again: 122 gives idi 1, ifi 2 and iab 2, so FRI and EMP are
// written. Positions 17, 21 and 25 are the columns 18, 22 and 26 that fref_header_codes reads.
// Column 7 stays blank, so fr2bin finds the compound code as the second word.
std::string fref_header(std::string_view fref_name, std::string_view ccode, double h5) {
    std::string header(FREF_HEADER_CHARS, ' ');
    header.replace(0, 6, korx::padded(fref_name, 6));
    header.replace(7, 6, korx::padded(ccode, 6));
    const int code = korx::kerf2i(h5);
    const int idi = code / 100;
    if (idi >= 1 && idi <= 3) header.replace(25, 3, idi == 2 ? "DIF" : "   ");
    const int ifi = (code - 100 * idi) / 10;
    if (ifi >= 1 && ifi <= 3) header.replace(17, 3, ifi == 2 ? "FRI" : ifi == 3 ? "BIJ" : "   ");
    const int iab = code % 10;
    if (iab >= 1 && iab <= 3) header.replace(21, 3, iab == 2 ? "EMP" : "   ");
    return header;
}

std::optional<FrefRecord> read_fref_record(std::string_view line) {
    try {
        // The values come in format order: mark, three indices as reals, jc as a long, then F and
        // sigma.
        const std::vector<Value> v = fref_record_format().read(line);
        FrefRecord r;
        r.mark = std::get<std::string>(v[0]).empty() ? ' ' : std::get<std::string>(v[0])[0];
        for (int i = 0; i < 3; ++i) r.h[i] = std::get<double>(v[1 + i]);
        r.jc = static_cast<int>(std::get<long>(v[4]));
        r.f = std::get<double>(v[5]);
        r.sig = std::get<double>(v[6]);
        return r;
    } catch (const korx::fmt::FormatError&) {
        return std::nullopt;
    } catch (const std::bad_variant_access&) {
        // A field that comes back as another type than the one asked for counts as unreadable,
        // just like a format error.
        return std::nullopt;
    }
}

std::string fref9f(int h, int k, int l, int jc, double f, double sig, int& kend) {
    // kend only reports the overflow; the record is still formatted, and the caller decides what
    // follows.
    kend = (f > FREF_F_OVERFLOW || sig > FREF_SIG_OVERFLOW) ? 1 : 0;
    // 2 to 9 are written as a digit, 0 and 1 as a blank, and other values, such as 12, as 9.
    const std::string jcc = jc >= 2 && jc <= 9 ? std::string(1, static_cast<char>('0' + jc))
                            : (jc == 0 || jc == 1) ? std::string(" ")
                                                   : std::string("9");
    // Both layouts keep the same column widths, matching those of read_fref_record. F9.4 just
    // holds 9999.9000 and F7.3 just holds 999.900; if either value is larger, both lose decimals,
    // so 12000 becomes 12000.00.
    const bool wide = f > FREF_F_WIDE || sig > FREF_SIG_WIDE;
    return korx::fmt::line(wide ? "(1X,3I3,1X,A1,F9.2,F7.2)" : "(1X,3I3,1X,A1,F9.4,F7.3)",
                           {long{h}, long{k}, long{l}, jcc, f, sig});
}

std::string bin_name_of(std::string_view fref_name) {
    // FREFLP gives BINLP and FREFA gives BINA. The min keeps the start position valid for a name
    // shorter than four characters.
    return "BIN" + std::string(fref_name.substr(std::min<std::size_t>(4, fref_name.size()), 2));
}

std::string fref_name_of(std::string_view bin_name) {
    return "FREF" + std::string(bin_name.substr(std::min<std::size_t>(3, bin_name.size()), 2));
}

void fr2bin(korx::Context& ctx) {
    const std::string in_name = input_name(ctx, "FREF", "FR2BIN",
                                           " Please, give input FREF type (e.g. FREFA, FREFLP, .. ): ");
    const std::string out_name = bin_name_of(in_name);
    if (korx::filinq(ctx, SLOT_IN, in_name, korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::filclo(ctx, SLOT_IN, korx::CloseKey::Keep);
        korx::kerror(ctx, " No FREFxx file", 0, "FR2BIN");
    }
    std::string line;
    if (ctx.units.read_line(SLOT_IN, line) != korx::IO_OK) line.clear();
    const std::string header = columns(line, 1, FREF_HEADER_CHARS);
    korx::write_line(ctx, SLOT_LIS1, " Input file header " + header);
    if (!starts_with(header, "FREF")) {
        korx::filclo(ctx, SLOT_IN, korx::CloseKey::Keep);
        korx::kerror(ctx, " Input file is not a FREF file", 0, "FR2BIN");
    }
    const std::vector<std::string> words = words_of(header);
    // The code is set before binoff writes the output header; with a one-word header the code
    // already in the context stays.
    if (words.size() >= 2) ctx.systb.set(korx::CCODE, words[1]);

    korx::BinaryFile out;
    // H(5) has to be filled before the opening binoff call, which takes the header values from
    // out.
    out.h(5) = static_cast<float>(fref_h5(fref_header_codes(header)));
    korx::binoff(ctx, BINREF_NH, SLOT_OUT, out_name, {}, BINREF_NIT, out);
    long count = 0;
    for (;;) {
        // The list must close with an E record. Running out of lines first is an error, so a
        // truncated list leaves no BIN file.
        if (ctx.units.read_line(SLOT_IN, line) != korx::IO_OK) {
            stop_on_bad_list(ctx, out, out_name, " FREF file ends without its E record");
        }
        if (!line.empty() && line[0] == 'E') break;
        const std::optional<FrefRecord> r = read_fref_record(line);
        if (!r) stop_on_bad_list(ctx, out, out_name, " Unreadable record in FREF file: " + line);
        // The three indices are packed into one word to fit the three-word item. The record's mark
        // and jc are not carried over.
        const std::array<float, BINREF_NIT> item = {static_cast<float>(korx::hklc1(r->h).value()),
                                                    static_cast<float>(r->f), static_cast<float>(r->sig)};
        korx::binoff(ctx, 0, SLOT_OUT, out_name, item, BINREF_NIT, out);
        ++count;
    }
    korx::binoff(ctx, -1, SLOT_OUT, out_name, {}, BINREF_NIT, out);
    korx::write_fmt(ctx, SLOT_LIS1, "(' Number of reflections: ',I14,/)", {count});
    korx::filclo(ctx, SLOT_IN, korx::CloseKey::Keep);
    korx::filclo(ctx, SLOT_OUT, korx::CloseKey::Keep);
}

void bin2fr(korx::Context& ctx) {
    const std::string in_name = input_name(ctx, "BIN", "BIN2FR",
                                           " Please, give input BIN- type (e.g. BINA, BINLP, .. ): ");
    const std::string out_name = fref_name_of(in_name);
    korx::BinaryFile in;
    std::array<float, korx::BIN_RECORD_WORDS> item{};
    korx::biniff(ctx, 1, SLOT_IN, in_name, item, in);
    // Opening the file left its identification on the card, so the compound code is taken from
    // there at once. If it is blank, the code in the context is used.
    const std::string writer_code = columns(ctx.systb.get(korx::CARD), CCODE_FIRST, 6);
    if (!korx::rtrim(writer_code).empty()) ctx.systb.set(korx::CCODE, writer_code);
    const std::string header = fref_header(out_name, ctx.systb.get(korx::CCODE), in.h(5));
    korx::filinq(ctx, SLOT_OUT, out_name, korx::Form::Formatted, korx::Access::Output);
    korx::write_line(ctx, SLOT_LIS1, " Output file header " + header);
    ctx.units.write_line(SLOT_OUT, header);
    bool overflow = false;
    long count = 0;
    for (;;) {
        korx::biniff(ctx, 0, SLOT_IN, in_name, item, in);
        if (in.ipos < 0) break;
        const korx::Hkl h = korx::hklc1u(korx::Hcode(item[0]));
        const double f = item[1];
        double sig = item[2];
        int jc = 0;
        // A negative sigma acts as a flag: the sign is removed and the record gets code 2. This
        // has to precede the next test, which compares the size of sigma with F.
        if (sig < 0.0) {
            sig = -sig;
            jc = 2;
        }
        // Weak reflections get code 2 as well: F 10 with sigma 2.5 gives 12.5 > 10, while sigma
        // 1.5 gives 7.5 and keeps code 0, written as a blank.
        if (5.0 * sig > f) jc = 2;
        int kend = 0;
        const int ih = static_cast<int>(h[0]), ik = static_cast<int>(h[1]), il = static_cast<int>(h[2]);
        ctx.units.write_line(SLOT_OUT, fref9f(ih, ik, il, jc, f, sig, kend));
        ++count;
        if (kend != 0) {
            korx::set_message_fmt(ctx, "(' Fobs or sig for refl.',3I3,' to big ','Fobs =',F10.0,' sig =',F10.0)",
                                  {long{ih}, long{ik}, long{il}, f, sig});
            korx::shout(ctx);
            overflow = true;
        }
    }
    // fr2bin needs this closing record to accept the list.
    ctx.units.write_line(SLOT_OUT, "E");
    korx::write_fmt(ctx, SLOT_LIS1, "(' Number of reflections (output): ',I14,/)", {count});
    korx::filclo(ctx, SLOT_IN, korx::CloseKey::Keep);
    korx::filclo(ctx, SLOT_OUT, korx::CloseKey::Keep);
    // The error is raised only after all records are written and both files closed, so the output
    // is complete and the starred fields can be looked up in it.
    if (overflow) korx::kerror(ctx, "Check stars (****) in output FREF-file", 0, "BIN2FR");
}

void prifc(korx::Context& ctx) {
    korx::shout(ctx, "0Output PRInt FCalc to LIS2");
    korx::Crystal crys;
    korx::rdcrys(ctx, SLOT_CRYS, crys);
    korx::BinaryFile binfo;
    korx::BinaryFile binfc;
    std::array<float, korx::BIN_RECORD_WORDS> fo{};
    std::array<float, korx::BIN_RECORD_WORDS> fc{};
    korx::biniff(ctx, 1, SLOT_IN, "BINFO", fo, binfo);
    korx::biniff(ctx, 1, SLOT_BINFC, "BINFC", fc, binfc);
    // Available only once the opening call has read the BINFC header.
    const double scale = binfc.h(BINFC_SCALE);
    korx::write_fmt(ctx, SLOT_LIS2, "(' Scale applied to Fobs: ',F9.4)", {scale});
    korx::write_line(ctx, SLOT_LIS2, "   h  k  l       Fobs   sigma  Fcalc  phase   sin(th)/L");
    korx::write_line(ctx, SLOT_LIS2, "");
    long count = 0;
    for (;;) {
        korx::biniff(ctx, 0, SLOT_IN, "BINFO", fo, binfo);
        if (binfo.ipos < 0) break;
        // The two files are read in step: BINFC items are used without indices of their own, so
        // the nth one must belong to the nth BINFO item. The listing ends with the shorter file.
        korx::biniff(ctx, 0, SLOT_BINFC, "BINFC", fc, binfc);
        if (binfc.ipos < 0) break;
        const korx::Hkl h = korx::hklc1u(korx::Hcode(fo[0]));
        const double stl = korx::hklstl(crys, h).stl;
        // Fobs and sigma are scaled, Fcalc is not: with scale 2, F 12.5 and sigma 0.5 are listed
        // as 25.000 and 1.00.
        korx::write_fmt(ctx, SLOT_LIS2, "(1X,3I3,2X,2(F9.3,F7.2),F9.5)",
                        {long{korx::kerf2i(h[0])}, long{korx::kerf2i(h[1])}, long{korx::kerf2i(h[2])},
                         scale * fo[1], scale * fo[2], double{fc[0]}, double{fc[1]}, stl});
        ++count;
    }
    korx::write_line(ctx, SLOT_LIS2, "");
    korx::set_message_fmt(ctx, "(' Number of reflections ',I5)", {count});
    korx::shout(ctx);
    korx::filclo(ctx, SLOT_IN, korx::CloseKey::Keep);
    korx::filclo(ctx, SLOT_BINFC, korx::CloseKey::Keep);
}

}  // namespace klob
