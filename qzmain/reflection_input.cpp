// Reflection input: file search, headers, the HKLF number and the record readers.
#include "qzmain/reflection_input.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzmain/merge.hpp"

namespace qzmain {

using korx::fmt::Value;

namespace {

constexpr int AUX_SLOT = 12;     // INS or RES, then the scratch copy VOXRAL
constexpr int CRYSIN_SLOT = 4;
constexpr int LOG_SLOT = 1;
constexpr int HEADER_CHARS = 28;
constexpr int MATRIX_NUMBERS = 10;  // an HKLF record with more numbers carries a matrix
constexpr int CIF_NUMBERS = 5;

constexpr std::string_view FREF_RECORD = "(A1,3F3.0,I2,F9.2,F7.2)";
constexpr std::string_view CARD3_RECORD = "(A1,3F3.0,I2,F7.2,F5.2,2(1X,3F3.0,I2,F7.2,F5.2))";
constexpr std::string_view SHELX_RECORD = "(3F4.0,2F8.2)";

// A tab between the fields of an instruction or header line is read as a blank (so is a
// carriage return, though the line reader ends a record at every one).
std::string blanked(std::string line) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line;
}

bool begins_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }
bool is_hklf_record(std::string_view line) { return begins_with(line, "HKLF"); }
bool is_end_record(std::string_view line) { return korx::padded(line.substr(0, 4), 4) == "END "; }

// The error stops of the reader: the scratch file BINS of the merge goes first.
[[noreturn]] void stop(korx::Context& ctx, std::string_view text, int code, std::string_view routine) {
    korx::filclo(ctx, BINS_SLOT, korx::CloseKey::Delete);
    korx::kerror(ctx, text, code, routine);
}

std::vector<double> card_numbers(const korx::Context& ctx) {
    std::vector<double> nums;
    for (int i = 1; i <= ctx.systa(korx::NNUM); ++i) nums.push_back(ctx.systa.num(i));
    return nums;
}

double as_real(const Value& v) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    if (const long* l = std::get_if<long>(&v)) return static_cast<double>(*l);
    return 0.0;
}

// ---------------------------------------------------------------------------
// File search and header record
// ---------------------------------------------------------------------------
// A file of the user's under both names, lower case and capitals (myco.hkl beside
// MYCO.HKL): the merge does not guess which one holds the data.
void stop_on_names_in_two_cases(korx::Context& ctx, std::string_view name) {
    if (!korx::names_in_two_cases(ctx, name)) return;
    korx::filclo(ctx, BINS_SLOT, korx::CloseKey::Delete);
    korx::stop_on_names_in_two_cases(ctx, name, "DODEVO");
}

const ReflectionFileKind* find_reflection_file(korx::Context& ctx) {
    for (const ReflectionFileKind& kind : xhkl) {
        stop_on_names_in_two_cases(ctx, kind.name);
        if (korx::filinq(ctx, REFLECTION_SLOT, kind.name, korx::Form::Formatted, korx::Access::Input) ==
            korx::KSTAT_EXISTS) {
            return &kind;
        }
    }
    return nullptr;
}

// None of the names exists: the file names looked for are listed before the stop.
[[noreturn]] void no_reflection_file(korx::Context& ctx) {
    korx::shout(ctx, " No reflection file found; the names looked for, in this order:");
    constexpr std::size_t LINE_CHARS = 70;  // a shouted line holds 72 characters
    std::string line;
    for (const ReflectionFileKind& kind : xhkl) {
        const std::string name = "  " + korx::filinx(ctx, kind.name);
        if (line.size() + name.size() > LINE_CHARS) {
            korx::shout(ctx, line);
            line.clear();
        }
        line += name;
    }
    korx::shout(ctx, line);
    stop(ctx, "No reflection file found (the names looked for are listed above)", 0, "DODEVO");
}

// Reads, prints and parses the first record (columns 1-28); returns it.
std::string read_header(korx::Context& ctx, const ReflectionFileKind& kind) {
    std::string line;
    if (ctx.units.read_line(REFLECTION_SLOT, line) != korx::IO_OK) stop(ctx, " Empty IHKL file", 119, "MEREAD");
    const std::string header = korx::padded(blanked(line), HEADER_CHARS);
    korx::parse_card(ctx, header);
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Input data file: ',A6,' Header: ',A28)",
                    {std::string(kind.name), header});
    return header;
}

void check_header(korx::Context& ctx, const ReflectionFileKind& kind) {
    if (!kind.checked_header) return;
    const std::string_view word1 = ctx.systb.lit(1);
    const bool name_ok = kind.family == ReflectionFamily::Card3 ? word1 == "CARD3 " : begins_with(word1, "FREF");
    if (ctx.systa(korx::NLIT) < 1 || !name_ok) stop(ctx, "File name and header inconsistent", 0, "DODEVO");
    if (ctx.systb.lit(2) != ctx.systb.get(korx::CCODE)) stop(ctx, "Input file has incorrect CCODE", -6, "DODEVO");
}

// ---------------------------------------------------------------------------
// The HKLF number of SHELX-type files
// ---------------------------------------------------------------------------
struct HklfState {
    std::optional<int> number;
    std::vector<double> last_numbers;  // numbers of the accepted HKLF record that rules
    bool crysin_exists = false;
    bool crysin_accepted = false;
};

// Numbers of the first HKLF record of a text file, when the file exists and has one.
std::optional<std::vector<double>> first_hklf_record(korx::Context& ctx, int unit, std::string_view name,
                                                     bool& exists) {
    stop_on_names_in_two_cases(ctx, name);
    exists = korx::filinq(ctx, unit, name, korx::Form::Formatted, korx::Access::Input) == korx::KSTAT_EXISTS;
    if (!exists) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; ctx.units.read_line(unit, line) == korx::IO_OK;) lines.push_back(line);
    korx::filclo(ctx, unit, korx::CloseKey::Keep);
    for (const std::string& line : korx::text_lines(std::move(lines))) {
        if (is_hklf_record(line)) {
            korx::parse_card(ctx, line);
            return card_numbers(ctx);
        }
    }
    return std::nullopt;
}

// A number beyond the integer range is neither 3 nor 4: it stays an odd number (and the
// question is asked) rather than an error.
int first_number(const std::vector<double>& nums) {
    if (nums.empty()) return 0;
    constexpr double LOWEST = std::numeric_limits<int>::min(), HIGHEST = std::numeric_limits<int>::max();
    return korx::kerf2i(std::clamp(nums[0], LOWEST, HIGHEST));
}

// What a CIF of the crystal data says about F or F**2: the HKLF record of the
// reflection file embedded in it (_shelx_hkl_file), else the coefficient refined
// against (_refine_ls_structure_factor_coef: Fsqd is F**2, F is F).
struct CifHklf {
    std::vector<double> numbers;  // the embedded HKLF record's numbers; empty when none
    std::optional<int> coef;      // HKLF_FSQUARED or HKLF_F from the refinement item
};

std::string first_word(std::string_view line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    const auto end = line.find(' ', start);
    return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

// The value of a CIF item given on its own line (the words after the tag) or, when
// nothing follows the tag, on the next line that is not blank; quotes removed.
std::string cif_value(const std::vector<std::string>& lines, std::size_t at, std::size_t tag_length) {
    std::string value = first_word(std::string_view(lines[at]).substr(tag_length));
    for (std::size_t i = at + 1; value.empty() && i < lines.size(); ++i) value = first_word(lines[i]);
    std::erase_if(value, [](char c) { return c == '\'' || c == '"'; });
    return korx::kerc2u(value);
}

std::optional<int> coefficient_hklf(const std::string& value) {
    if (value == "FSQD") return HKLF_FSQUARED;
    if (value == "F") return HKLF_F;
    return std::nullopt;  // Inet or anything else says nothing about the file
}

// The first HKLF record inside the text field (between lines that begin with ";")
// that follows the tag at line `at`.
std::vector<double> embedded_hklf(korx::Context& ctx, const std::vector<std::string>& lines, std::size_t at) {
    std::size_t i = at + 1;
    while (i < lines.size() && !begins_with(lines[i], ";")) ++i;
    for (++i; i < lines.size() && !begins_with(lines[i], ";"); ++i) {
        if (!is_hklf_record(korx::kerc2u(lines[i]))) continue;
        korx::parse_card(ctx, korx::kerc2u(lines[i]));
        return card_numbers(ctx);
    }
    return {};
}

// Scans the job's CIF; nothing when there is none.
std::optional<CifHklf> cif_hklf(korx::Context& ctx) {
    stop_on_names_in_two_cases(ctx, "CIF");
    if (korx::filinq(ctx, AUX_SLOT, "CIF", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (std::string line; ctx.units.read_line(AUX_SLOT, line) == korx::IO_OK;) lines.push_back(line);
    korx::filclo(ctx, AUX_SLOT, korx::CloseKey::Keep);
    lines = korx::text_lines(std::move(lines));
    constexpr std::string_view coef_tag = "_REFINE_LS_STRUCTURE_FACTOR_COEF";
    constexpr std::string_view hkl_tag = "_SHELX_HKL_FILE";
    CifHklf found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string tag = korx::kerc2u(first_word(lines[i]));
        if (tag == coef_tag && !found.coef) {
            found.coef = coefficient_hklf(cif_value(lines, i, lines[i].find_first_not_of(' ') + coef_tag.size()));
        } else if (tag == hkl_tag && found.numbers.empty()) {
            found.numbers = embedded_hklf(ctx, lines, i);
        }
    }
    return found;
}

// Without INS and RES the crystal data came from a CIF (or CRYSIN): the CIF, when it
// answers the F or F**2 question, gives the number; LIS1 says where it came from.
void hklf_from_cif(korx::Context& ctx, HklfState& st) {
    const auto cif = cif_hklf(ctx);
    if (!cif) return;
    const int lis1 = korx::lis1_slot(ctx);
    if (!cif->numbers.empty()) {
        st.number = first_number(cif->numbers);
        st.last_numbers = cif->numbers;
        korx::write_fmt(ctx, lis1, "(' HKLF',I3,' taken from the HKLF record of _shelx_hkl_file in the CIF file')",
                        {long{*st.number}});
    } else if (cif->coef) {
        st.number = *cif->coef;
        st.last_numbers = {static_cast<double>(*cif->coef)};
        korx::write_fmt(ctx, lis1, "(' HKLF',I3,' taken from the CIF file: _refine_ls_structure_factor_coef ',A)",
                        {long{*st.number}, std::string(*st.number == HKLF_FSQUARED ? "Fsqd" : "F")});
    }
}

void hklf_from_instructions(korx::Context& ctx, HklfState& st) {
    bool exists = false;
    auto nums = first_hklf_record(ctx, AUX_SLOT, "INS", exists);
    if (!exists) nums = first_hklf_record(ctx, AUX_SLOT, "RES", exists);
    if (!exists) {
        hklf_from_cif(ctx, st);
        return;
    }
    if (nums && !nums->empty()) {
        st.number = first_number(*nums);
        st.last_numbers = *nums;
    }
}

void hklf_from_crysin(korx::Context& ctx, HklfState& st) {
    korx::filclo(ctx, CRYSIN_SLOT, korx::CloseKey::Keep);
    const auto nums = first_hklf_record(ctx, CRYSIN_SLOT, "CRYSIN", st.crysin_exists);
    if (!st.crysin_exists) {
        korx::shout(ctx, " CRYSIN file not found: rerun CRYSDA !");
        return;
    }
    if (!nums || nums->empty()) return;
    const int n = first_number(*nums);
    if (!st.number || *st.number == n) {
        st.number = n;
        // A plain HKLF record (as the merge itself writes it) keeps the index
        // transformation of the reflection file's own HKLF record.
        if (static_cast<int>(nums->size()) > MATRIX_NUMBERS || st.last_numbers.empty()) st.last_numbers = *nums;
        st.crysin_accepted = true;
    } else {
        korx::shout(ctx, " HKLF on CRYSIN incorrect / discarded");
    }
}

int ask_f_or_fsquared(korx::Context& ctx) {
    for (;;) {
        korx::write_fmt(ctx, korx::terminal_slot(ctx),
                        "(' The reflection file may contain F or F**2 values:'/           ' does your file have F**2 "
                        "values ? (Y / N)')");
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::CODE_Y) return HKLF_FSQUARED;
        if (kend == korx::CODE_N) return HKLF_F;
    }
}

// CRYSIN without its HKLF records, up to its END record, then "HKLF n" and END.
void write_hklf_into_crysin(korx::Context& ctx, int number) {
    korx::filinq_rewrite(ctx, CRYSIN_SLOT, "CRYSIN", korx::Form::Formatted);
    korx::filinq(ctx, AUX_SLOT, "VOXRAL", korx::Form::Formatted, korx::Access::Scratch);
    std::string line;
    while (ctx.units.read_line(CRYSIN_SLOT, line) == korx::IO_OK) {
        if (is_hklf_record(line)) continue;
        ctx.units.write_line(AUX_SLOT, line);
        if (is_end_record(line)) break;
    }
    ctx.units.rewind(CRYSIN_SLOT);
    ctx.units.rewind(AUX_SLOT);
    while (ctx.units.read_line(AUX_SLOT, line) == korx::IO_OK && !is_end_record(line)) {
        ctx.units.write_line(CRYSIN_SLOT, line);
    }
    for (const auto& out : korx::fmt::write("('HKLF', I4 / 'END' )", {long{number}})) {
        ctx.units.write_line(CRYSIN_SLOT, out);
    }
    korx::set_message_fmt(ctx, "(' HKLF', I3,                                   '  :  written to the CRYSIN file')",
                          {long{number}});
    korx::shout(ctx);
    korx::filclo(ctx, CRYSIN_SLOT, korx::CloseKey::Keep);
    korx::filclo(ctx, AUX_SLOT, korx::CloseKey::Delete);
}

// Steps 3 to 7 of the first call for a SHELX-type file: F or F**2 and the matrix.
void settle_hklf(korx::Context& ctx, ReflectionReader& reader, HklfState& st) {
    if (!st.number) hklf_from_instructions(ctx, st);
    hklf_from_crysin(ctx, st);
    bool asked = false;
    // Compared with both signs: a damaged number may be the most negative int, which has no absolute value.
    const auto known = [](int n) { return n == HKLF_F || n == -HKLF_F || n == HKLF_FSQUARED || n == -HKLF_FSQUARED; };
    if (st.number && !known(*st.number)) {
        korx::set_message_fmt(ctx, "(' input: HKLF', I3, ' ?" "?')", {long{*st.number}});
        korx::shout(ctx);
        st.number.reset();
    }
    if (!st.number) {
        st.number = ask_f_or_fsquared(ctx);
        asked = true;
        st.crysin_accepted = false;  // CRYSIN then gets the answered number
    }
    if (st.crysin_exists && !st.crysin_accepted) write_hklf_into_crysin(ctx, *st.number);
    const int number = std::abs(*st.number);
    korx::set_message_fmt(ctx, "('HKLF',I4,' .. HKLF number for SHELX data file')", {long{number}});
    korx::logwr(ctx, LOG_SLOT);
    if (number == HKLF_F) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Input SHELXL or HKL file: SHELX format (Fobs values)')");
    } else {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' Input SHELXL or HKL file with Fobs**2 values ')");
        reader.fsquared = true;
    }
    if (!asked && static_cast<int>(st.last_numbers.size()) > MATRIX_NUMBERS) {
        reader.transform = true;
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) reader.r[i - 1][j - 1] = st.last_numbers[3 * i + j - 2];
        }
    }
}

void open_shelx(korx::Context& ctx, ReflectionReader& reader, const std::string& header) {
    HklfState st;
    if (is_hklf_record(header)) {
        const auto nums = card_numbers(ctx);
        if (!nums.empty()) {
            st.number = first_number(nums);
            st.last_numbers = nums;
        }
    } else if (ctx.systa(korx::NLIT) == 0) {
        ctx.units.rewind(REFLECTION_SLOT);  // the first record is data
        reader.line = 0;
    } else {
        korx::filclo(ctx, REFLECTION_SLOT, korx::CloseKey::Keep);
        stop(ctx, "Incorrect header record", 167, "MEREAD");
    }
    settle_hklf(ctx, reader, st);
}

// ---------------------------------------------------------------------------
// CIF reflection loop
// ---------------------------------------------------------------------------
// A line whose first word is END, FINISH or STOP ends a CIF.
bool first_item_is_end_word(korx::Context& ctx, const std::string& line) {
    korx::parse_card(ctx, line);
    if (ctx.systa(korx::NLIT) < 1) return false;
    const std::string_view w = ctx.systb.lit(1);
    return w == "END   " || w == "FINISH" || w == "STOP  ";
}

std::string upper(std::string_view text) { return korx::kerc2u(text); }

void open_cif(korx::Context& ctx, ReflectionReader& reader) {
    const int lis1 = korx::lis1_slot(ctx);
    const std::string ccode = upper(ctx.systb.get(korx::CCODE));
    std::string line;
    for (;;) {
        if (ctx.units.read_line(REFLECTION_SLOT, line) != korx::IO_OK || first_item_is_end_word(ctx, line)) {
            stop(ctx, "Incorrect CIF file", 190, "MEREAD");
        }
        if (begins_with(line, "data_") && upper(korx::padded(line, 11).substr(5, 6)) != ccode) {
            korx::write_fmt(ctx, lis1, "(' Warning: input CIF file has incorrect CCODE')");
        } else if (begins_with(line, "_refln_F_calc")) {
            korx::write_fmt(ctx, lis1, "(' Input CIF file with Fobs values ')");
        } else if (begins_with(line, "_refln_F_squared_calc")) {
            korx::write_fmt(ctx, lis1, "(' Input CIF file with Fobs**2 values ')");
            reader.fsquared = true;
        } else if (begins_with(line, "_refln_intensity_calc")) {
            stop(ctx, "CIF file with intensities", 190, "MEREAD");
        } else if (begins_with(line, "_refln_scale_group_code")) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// The data records
// ---------------------------------------------------------------------------
void finish(korx::Context& ctx, ReflectionReader& reader) {
    korx::filclo(ctx, REFLECTION_SLOT, korx::CloseKey::Keep);
    reader.ended = true;
    if (reader.unmeasured > 0) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx),
                        "(' Reflections with a negative sigma (not measured) rejected:',I7)",
                        {long{reader.unmeasured}});
    }
}

// A negative sigma marks a reflection that was not measured (some programs export
// them as F**2 = sigma = -1): it is no observation and never reaches the merge.
bool measured(const InputReflection& refl) { return !(refl.sig < 0.0); }

// The fields of a SHELX data record: h, k, l in columns 1-4, 5-8, 9-12, the value and
// its sigma in columns 13-20 and 21-28.
struct ShelxField {
    std::size_t first;
    std::size_t width;
    const char* name;
};
constexpr std::array<ShelxField, 5> SHELX_FIELDS = {
    {{0, 4, "h"}, {4, 4, "k"}, {8, 4, "l"}, {12, 8, "F"}, {20, 8, "sigma"}}};

bool is_blank_char(char c) { return c == ' ' || c == '\r'; }

bool is_whole_number(std::string_view item) {
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) item.remove_prefix(1);
    return !item.empty() && std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The error stop for a record the SHELX layout cannot use; the record itself is shown
// first, as the stop text is short.
[[noreturn]] void shelx_record_stop(korx::Context& ctx, const ReflectionReader& reader, const std::string& line,
                                    const std::string& what) {
    const std::string file = korx::filinx(ctx, reader.kind->name);
    korx::shout(ctx, " Reflection file " + file + ", line " + std::to_string(reader.line) + ":");
    korx::shout(ctx, " '" + line.substr(0, 68) + "'");
    stop(ctx, file + " line " + std::to_string(reader.line) + what, 0, "MEREAD");
}

// A SHELX record holds one item per field: an index field holds a whole number, and a
// field with two items (or a tab) shows a file in free format, whose numbers the fixed
// columns would split and join into other reflections.
void check_shelx_record(korx::Context& ctx, const ReflectionReader& reader, const std::string& line) {
    const std::string cols = korx::padded(line, 28);
    if (cols.find('\t') != std::string::npos) {
        shelx_record_stop(ctx, reader, line, " is not in SHELX fixed columns (3I4,2F8.2)");
    }
    for (std::size_t f = 0; f < SHELX_FIELDS.size(); ++f) {
        const std::string_view field = std::string_view(cols).substr(SHELX_FIELDS[f].first, SHELX_FIELDS[f].width);
        const std::size_t begin = static_cast<std::size_t>(
            std::find_if_not(field.begin(), field.end(), is_blank_char) - field.begin());
        std::size_t end = begin;
        while (end < field.size() && !is_blank_char(field[end])) ++end;
        if (std::any_of(field.begin() + static_cast<long>(end), field.end(), [](char c) { return !is_blank_char(c); })) {
            shelx_record_stop(ctx, reader, line, " is not in SHELX fixed columns (3I4,2F8.2)");
        }
        const std::string_view item = field.substr(begin, end - begin);
        if (f < 3 && !item.empty() && !is_whole_number(item)) {
            shelx_record_stop(ctx, reader, line,
                              ": " + std::string(SHELX_FIELDS[f].name) + " '" + std::string(item) +
                                  "' is not a whole number");
        }
    }
}

// The next record read by the family's format; empty at an E record, nothing at the
// end of the file or for a record that cannot be read.
// A SHELX record is checked before it is read (check_shelx).
std::optional<std::vector<Value>> read_record(korx::Context& ctx, ReflectionReader& reader, bool e_ends,
                                              bool check_shelx = false) {
    std::string line;
    if (ctx.units.read_line(REFLECTION_SLOT, line) != korx::IO_OK) return std::nullopt;
    ++reader.line;
    if (check_shelx) check_shelx_record(ctx, reader, line);
    if (e_ends && begins_with(line, "E")) return std::vector<Value>{};
    try {
        return reader.record->read(line);
    } catch (const korx::fmt::FormatError&) {
        return std::nullopt;
    }
}

bool next_fref(korx::Context& ctx, ReflectionReader& reader, InputReflection& refl) {
    const auto v = read_record(ctx, reader, true);
    if (!v) {
        korx::shout(ctx, " Warning: sentinel E missing on FREF file !");
        return false;
    }
    if (v->empty()) return false;
    refl.h = {as_real((*v)[1]), as_real((*v)[2]), as_real((*v)[3])};
    refl.jc = static_cast<int>(std::get<long>((*v)[4]));
    refl.f = as_real((*v)[5]);
    refl.sig = as_real((*v)[6]);
    return true;
}

bool read_card3(korx::Context& ctx, ReflectionReader& reader) {
    const auto v = read_record(ctx, reader, true);
    if (!v) {
        korx::shout(ctx, " Warning: sentinel E missing on CARD3 file !");
        return false;
    }
    if (v->empty()) return false;
    for (int s = 0; s < 3; ++s) {
        const int at = 1 + 6 * s;
        Card3Slot& slot = reader.card3[s];
        slot.h = {as_real((*v)[at]), as_real((*v)[at + 1]), as_real((*v)[at + 2])};
        slot.jc = static_cast<int>(std::get<long>((*v)[at + 3]));
        slot.f = as_real((*v)[at + 4]);
        slot.sig = as_real((*v)[at + 5]);
    }
    return true;
}

bool next_card3(korx::Context& ctx, ReflectionReader& reader, InputReflection& refl) {
    for (;;) {
        reader.card3_slot = reader.card3_slot % 3 + 1;
        if (reader.card3_slot == 1 && !read_card3(ctx, reader)) return false;
        const Card3Slot& slot = reader.card3[reader.card3_slot - 1];
        if (std::abs(slot.h[0]) + std::abs(slot.h[1]) + std::abs(slot.h[2]) < 0.1) continue;
        refl.h = slot.h;
        refl.jc = slot.jc;
        refl.f = slot.f;
        refl.sig = slot.sig;
        return true;
    }
}

bool next_shelx(korx::Context& ctx, ReflectionReader& reader, InputReflection& refl) {
    const auto v = read_record(ctx, reader, false, true);
    if (!v) {
        korx::shout(ctx, " Warning: sentinel 0 0 0 missing on refl.file !");
        return false;
    }
    const korx::Hkl h{as_real((*v)[0]), as_real((*v)[1]), as_real((*v)[2])};
    if (h[0] == 0.0 && h[1] == 0.0 && h[2] == 0.0) return false;
    refl.h = h;
    if (reader.transform) {
        for (int i = 0; i < 3; ++i) {
            refl.h[i] = reader.r[i][0] * h[0] + reader.r[i][1] * h[1] + reader.r[i][2] * h[2];
        }
    }
    refl.f = as_real((*v)[3]);
    refl.sig = as_real((*v)[4]);
    refl.jc = 0;
    return true;
}

bool next_cif(korx::Context& ctx, InputReflection& refl) {
    std::string line;
    for (;;) {
        if (ctx.units.read_line(REFLECTION_SLOT, line) != korx::IO_OK) return false;
        if (begins_with(line, "_publ_") || first_item_is_end_word(ctx, line)) return false;
        if (ctx.systa(korx::NNUM) < CIF_NUMBERS) continue;  // loop headers, comments, blank lines
        refl.h = {ctx.systa.num(1), ctx.systa.num(2), ctx.systa.num(3)};
        refl.f = ctx.systa.num(4);
        refl.sig = ctx.systa.num(5);
        return true;
    }
}

void first_call(korx::Context& ctx, ReflectionReader& reader) {
    reader.first = false;
    reader.kind = find_reflection_file(ctx);
    if (reader.kind == nullptr) no_reflection_file(ctx);
    if (reader.kind->family == ReflectionFamily::Cif) {
        open_cif(ctx, reader);
        return;
    }
    switch (reader.kind->family) {
        case ReflectionFamily::Fref: reader.record.emplace(FREF_RECORD); break;
        case ReflectionFamily::Card3: reader.record.emplace(CARD3_RECORD); break;
        default: reader.record.emplace(SHELX_RECORD); break;
    }
    const std::string header = read_header(ctx, *reader.kind);
    reader.line = 1;
    check_header(ctx, *reader.kind);
    if (reader.kind->family == ReflectionFamily::Shelx) open_shelx(ctx, reader, header);
}

}  // namespace

void fsquared_to_f(double& f, double& sig) {
    const double f2 = std::max({f, sig / 100.0, 0.0001});
    f = std::sqrt(f2);
    sig = sig / (2.0 * f);
}

int meread(korx::Context& ctx, ReflectionReader& reader, InputReflection& refl) {
    if (reader.first) first_call(ctx, reader);
    if (reader.ended) return MEREAD_END;
    bool delivered = false;
    for (;;) {
        switch (reader.kind->family) {
            case ReflectionFamily::Fref: delivered = next_fref(ctx, reader, refl); break;
            case ReflectionFamily::Card3: delivered = next_card3(ctx, reader, refl); break;
            case ReflectionFamily::Shelx: delivered = next_shelx(ctx, reader, refl); break;
            case ReflectionFamily::Cif: delivered = next_cif(ctx, refl); break;
        }
        if (!delivered || measured(refl)) break;
        ++reader.unmeasured;
    }
    if (!delivered) {
        finish(ctx, reader);
        return MEREAD_END;
    }
    if (reader.fsquared) fsquared_to_f(refl.f, refl.sig);
    return MEREAD_DELIVERED;
}

}  // namespace qzmain
