// Reading the crystal data of SHELX RES/INS files and of CIFs.
#include "qzstart/shelx_cif.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/symbol_from_ops.hpp"
#include "qzstart/unit_slots.hpp"
#include "qzstart/user_files.hpp"

namespace qzstart {

// Reads cell, standard deviations, Z, wavelength, atom types with their counts and the space group
// from SHELX files and from CIFs into the crystal data. The SHELX path joins continued lines into
// instructions and applies them one by one, but settles the atom types and the space group after
// the last one, since several instructions contribute to them. The CIF path gathers its items in
// CifData first, so a value that is no number stops the job before the crystal data is changed.
// Numbers on both paths go through read_number, which accepts a word if the whole of it is a
// finite decimal number: +1.5E-3 reads, 1.5x and 1E do not.
std::optional<double> read_number(std::string_view word) {
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    // The sign is kept out of the text to convert, because std::from_chars takes no leading plus;
    // it is put back on return.
    const std::size_t mantissa = i;
    bool digit = false;
    bool point = false;
    for (; i < word.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(word[i]))) {
            digit = true;
        } else if (word[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses an empty word, a lone sign and a lone point. It also means that word[0] exists at
    // the return below.
    if (!digit) return std::nullopt;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < word.size() && (word[j] == '+' || word[j] == '-')) ++j;
        const std::size_t exponent = j;
        while (j < word.size() && std::isdigit(static_cast<unsigned char>(word[j]))) ++j;
        if (j == exponent) return std::nullopt;
        i = j;
    }
    if (i != word.size()) return std::nullopt;
    std::string text(word.substr(mantissa));
    double x = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    // A number too large for a double, such as 1E999, comes back with an error code and counts as
    // unreadable.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(x)) return std::nullopt;
    return word[0] == '-' ? -x : x;
}

namespace {

using Lines = std::vector<std::string>;

// Opens the file of a logical name on a free slot and reads all its lines (CR and tabs
// turned to blanks, a file of CR line ends split at them); nothing when it does not
// exist.
std::optional<Lines> read_file(korx::Context& ctx, std::string_view logical_name, const char* routine) {
    const int slot = free_unit_slot(ctx, routine);
    // The slot is closed below on the path where the file exists; otherwise the function leaves
    // without reading.
    if (korx::filinq(ctx, slot, logical_name, korx::Form::Formatted, korx::Access::Input) !=
        korx::KSTAT_EXISTS) {
        return std::nullopt;
    }
    Lines lines;
    std::string line;
    while (ctx.units.read_line(slot, line) == korx::IO_OK) lines.push_back(line);
    korx::filclo(ctx, slot, korx::CloseKey::Keep);
    return korx::text_lines(std::move(lines));
}

constexpr double MIN_Z = 0.1;  // a smaller Z is no Z

void set_radiation(korx::Crystal& crys, Wavett& wavett, double wavelength) {
    // The wavelength is kept as read, while the symbol is that of the nearest table entry.
    // nearest_radiation counts from 1, hence the subtraction for the index.
    crys.a.real(korx::crysa::WAVE) = wavelength;
    std::string symbol(radiation_table()[static_cast<std::size_t>(nearest_radiation(wavelength) - 1)].symbol);
    waveln(symbol, wavett);
    crys.b.set(korx::crysb::RADSYM, symbol);
}

// Element symbol of a word: its first character, and its second when that is a letter.
std::string element_of(std::string_view word) {
    // CL1 and Cl both give CL, C12 gives C, and an empty word gives an empty symbol. Letters after
    // the second are dropped.
    std::string symbol;
    if (word.empty()) return symbol;
    symbol.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))));
    if (word.size() > 1 && std::isalpha(static_cast<unsigned char>(word[1]))) {
        symbol.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(word[1]))));
    }
    return symbol;
}

void warn_terminal_and_lis1(korx::Context& ctx, std::string_view text) {
    korx::write_line(ctx, korx::terminal_slot(ctx), text);
    korx::write_line(ctx, korx::lis1_slot(ctx), text);
}

// ---------------------------------------------------------------------------
// RES / INS
// ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kResKeys{"TITL  ", "CELL  ", "ZERR  ", "SFAC  ",
                                                    "UNIT  ", "LATT  ", "SYMM  "};
// The values are the positions in kResKeys counted from 1, as LITKEY reports them, so the two
// lists must keep the same order.
enum ResKey : int { RES_TITL = 1, RES_CELL, RES_ZERR, RES_SFAC, RES_UNIT, RES_LATT, RES_SYMM };

// A line of an instruction without its comment: what follows "!" is for the reader.
std::string_view without_comment(std::string_view line) { return korx::rtrim(line.substr(0, line.find('!'))); }

// One instruction: its first line and the lines that continue it after " =" (a
// comment may follow the "="). A continuation line begins with a blank; any other line
// starts an instruction of its own, so a comment that happens to end in "=" cannot
// swallow the next instruction.
std::vector<Lines> instructions(const Lines& lines) {
    std::vector<Lines> out;
    bool continued = false;
    for (const auto& raw : lines) {
        std::string line(korx::rtrim(raw));
        const std::string_view code = without_comment(line);
        const bool goes_on = !code.empty() && code.back() == '=';
        // Takes out the equals sign alone. A comment behind it stays on the line and is cut later
        // by without_comment. The index fits because code is the front part of line.
        if (goes_on) line.erase(code.size() - 1, 1);
        const bool continuation = !raw.empty() && raw[0] == ' ';
        // Both conditions are needed: the line before must end in = and this one must begin with a
        // blank. An indented line without such a predecessor becomes an entry of its own.
        if (continued && continuation && !out.empty()) {
            out.back().push_back(line);
        } else {
            out.push_back({line});
        }
        // Set from the line just handled, so an instruction can run over any number of lines as
        // long as each but the last ends in =.
        continued = goes_on;
    }
    return out;
}

// The words of an instruction after its keyword, on all its lines, as written: blanks
// and commas part them, as on any card, and comments are left out.
std::vector<std::string> words_of(const Lines& instruction) {
    std::vector<std::string> words;
    for (const auto& line : instruction) {
        const std::string_view text = without_comment(line);
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t from = text.find_first_not_of(" ,", i);
            if (from == std::string_view::npos) break;
            // The last word of a line has no separator behind it; the search then gives npos,
            // which min turns into the end of the text.
            const std::size_t to = std::min(text.find_first_of(" ,", from), text.size());
            words.emplace_back(text.substr(from, to - from));
            i = to;
        }
    }
    if (!words.empty()) words.erase(words.begin());  // the keyword
    return words;
}

// One record of a file with the words after its keyword: every crystal-data record is
// read field by field, and a field that does not read stops the job naming the file,
// the record and the word.
struct Record {
    korx::Context& ctx;
    std::string key;   // "ZERR"
    std::string file;  // "myco.res"
    std::vector<std::string> words;

    // Must not return: number dereferences its optional right after the call.
    [[noreturn]] void stop(const std::string& why) const {
        std::string shown = key;
        for (const auto& word : words) shown += " " + word;
        korx::shout(ctx, " The " + key + " of " + file + ": " + shown);
        korx::kerror(ctx, key + " of " + file + ": " + why, 0, "RESRD");
    }
    // Field i (from 0) as a number.
    double number(std::size_t i) const {
        // The caller must make sure that field i exists; numbers does so by its count check, the
        // SFAC and UNIT loops by their bounds.
        const std::optional<double> x = read_number(words[i]);
        if (!x) stop(words[i] + " is no number");
        return *x;
    }
    // Exactly `count` numbers; `fields` names them for the stop.
    std::vector<double> numbers(std::size_t count, std::string_view fields) const {
        // The count is checked before a field is read, so a short record stops with a message
        // about its length and not about a word.
        if (words.size() != count) {
            korx::shout(ctx, " " + key + " holds " + std::to_string(count) + (count == 1 ? " number: " : " numbers: ") +
                                 std::string(fields));
            stop(std::to_string(words.size()) + (words.size() == 1 ? " field" : " fields") + ", not " +
                 std::to_string(count));
        }
        std::vector<double> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(number(i));
        return out;
    }
};

// Facts that build up over several instructions. UNIT already needs the types during the pass;
// latt, symm and symm_error wait for res_space_group at the end.
struct ResState {
    int latt = 1;  // SHELX default: centrosymmetric, primitive
    std::vector<SymOp> symm;
    bool symm_error = false;
    std::vector<std::string> types;
};

// The rounding of the six cell values of a CELL instruction as written (its words after
// the wavelength).
void res_cell_rounding(const Record& record, CellRounding& rounding) {
    // Word 0 is the wavelength, so the cell starts at word 1. This relies on res_cell having run
    // first, which stops unless there are exactly seven words.
    for (std::size_t i = 0; i < rounding.size(); ++i) rounding[i] = written_rounding(record.words[i + 1]);
}

void res_cell(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, const Record& record, int& kcell) {
    const std::vector<double> numbers = record.numbers(7, "wavelength, a, b, c, alpha, beta, gamma");
    if (!(numbers[0] > 0.0)) record.stop("wavelength " + record.words[0] + " not above 0");
    korx::Cell cell{};
    for (std::size_t i = 0; i < 6; ++i) cell[i] = numbers[i + 1];
    // The cell is checked in a local copy before it is stored, and kcell is set as the last step,
    // once the values are in place.
    korx::check_cell_read(ctx, record.file, cell, "RESRD");
    set_radiation(crys, wavett, numbers[0]);
    for (int i = 0; i < 6; ++i) crys.a.real(korx::crysa::CELL + i) = cell[static_cast<std::size_t>(i)];
    kcell = 1;
}

void res_zerr(korx::Context& ctx, korx::Crystal& crys, const Record& record) {
    const std::vector<double> numbers = record.numbers(7, "Z and the su of a, b, c, alpha, beta, gamma");
    double z = numbers[0];
    // Zero and negative values end here as well: a Z of 0 is reported and replaced by 1.
    if (z < MIN_Z) {
        korx::write_fmt(ctx, korx::terminal_slot(ctx),
                        "(' Warning, ZET from INS/RES reset to 1.0; was: ',F5.2)", {z});
        z = 1.0;
    }
    crys.a.real(korx::crysa::Z) = z;
    // Field 0 is Z, so the deviations of a to gamma are fields 1 to 6.
    for (int i = 1; i <= 6; ++i) crys.a.real(korx::crysa::CELLSD + i - 1) = numbers[static_cast<std::size_t>(i)];
}

// SFAC: element labels, or the long form: one label followed by its scattering factor
// numbers, where every word after the first number is a number too.
void res_sfac(korx::Context& ctx, ResState& s, const Record& record) {
    bool long_form = false;
    for (std::size_t i = 0; i < record.words.size(); ++i) {
        const std::string& word = record.words[i];
        // In SFAC C H O all words are labels. In SFAC C 2.3 20.8 the word 2.3 switches to the long
        // form, and from there on each word must read as a number; the values are checked but not
        // kept.
        if (long_form || !std::isalpha(static_cast<unsigned char>(word[0]))) {
            // The first word has to be a label, as coefficients need an element they belong to.
            if (i == 0) record.stop(word + " is no element");
            record.number(i);  // a coefficient of the long form
            long_form = true;
            continue;
        }
        // At the limit the rest of this record is dropped with a warning, and the types taken so
        // far stay. Several SFAC records add to one list, without a check for repeated elements.
        if (s.types.size() == static_cast<std::size_t>(korx::MAXTYPE)) {
            warn_terminal_and_lis1(ctx, " Warning, more than ten atom species on INS/RES file");
            return;
        }
        s.types.push_back(element_of(word));
    }
}

void res_unit(korx::Context& ctx, korx::Crystal& crys, const ResState& s, const Record& record) {
    std::vector<double> numbers;
    for (std::size_t i = 0; i < record.words.size(); ++i) numbers.push_back(record.number(i));
    // The counts are paired by position with the types read so far, so UNIT has to come after
    // SFAC.
    const std::size_t given = std::min<std::size_t>(numbers.size(), korx::MAXTYPE);
    if (given != s.types.size()) {
        warn_terminal_and_lis1(ctx, " Warning, SFAC and UNIT do not match on INS/RES file");
    }
    for (std::size_t t = 0; t < s.types.size(); ++t) {
        // With types C, H, O and UNIT 24 30, O gets 0. Counts beyond the number of types are
        // ignored.
        crys.a.real(korx::crysa::FORMUL + static_cast<int>(t)) = t < given ? numbers[t] : 0.0;
    }
}

void res_symm(ResState& s, const Lines& instruction) {
    std::string text;
    for (const auto& line : instruction) text += std::string(without_comment(line)) + " ";
    const std::size_t start = text.find_first_not_of(' ');
    // Skips the four letters of the keyword; min keeps the start inside the text when nothing
    // follows them.
    const auto op = parse_symop(text.substr(std::min(text.size(), start + 4)));
    if (op) {
        s.symm.push_back(*op);
    } else {
        // One unreadable operator is enough to give up the symbol later, since a group generated
        // from the others could be a different one.
        s.symm_error = true;
    }
}

void res_space_group(korx::Context& ctx, korx::Crystal& crys, const ResState& s) {
    std::optional<std::string> symbol;
    if (!s.symm_error) {
        // The sign of latt tells whether an inversion centre is added: positive means
        // centrosymmetric.
        const auto group = generate_group(s.symm, shelx_centring(s.latt), s.latt > 0);
        if (group) symbol = symbol_of_group(*group);
    }
    // Without a symbol SPGR keeps what it held before, and the listing says that none was found.
    if (!symbol) {
        korx::write_line(ctx, korx::lis1_slot(ctx),
                         " No space-group symbol found for LATT and SYMM of the INS/RES file");
        return;
    }
    crys.b.set(korx::crysb::SPGR, *symbol);
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' Space group from LATT and SYMM of the INS/RES file: ',A16)", {*symbol});
}

// ---------------------------------------------------------------------------
// CIF
// ---------------------------------------------------------------------------

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_end_word(const CifToken& token) {
    // The word must open its line and be unquoted, so an END written as a value behind its item
    // name on the same line does not stop the reading.
    if (token.quoted || !token.line_start) return false;
    const std::string word = korx::kerc2u(token.text);
    return word == "END" || word == "FINISH" || word.rfind("FINISH", 0) == 0 || word == "STOP";
}

// The optionals tell an item that was absent or unknown from one with a value, so cifcry can leave
// the data of an earlier source alone where the CIF says nothing.
struct CifData {
    std::array<std::optional<CifNumber>, 6> cell;
    std::optional<double> z;
    std::optional<std::string> name;
    std::optional<double> wavelength;
    std::optional<std::string> formula;
    std::vector<std::string> symops;
    // The wavelength as written in the file, for the message when it is not above 0.
    std::string wavelength_text;
    std::optional<std::pair<std::string, std::string>> unread;  // the first item that is no number
};

bool is_value(const CifToken& t) {
    // Quotes decide first: a quoted text that begins with an underscore is still a value.
    if (t.quoted) return true;
    return !t.text.empty() && t.text[0] != '_' && lower(t.text) != "loop_";
}

// The value of a crystal-data item that is a number: "?" and "." (unknown, not
// applicable) give nothing; anything else that is no number is noted, and the reader
// stops on it.
std::optional<CifNumber> item_number(CifData& d, const std::string& name, const std::string& value) {
    if (value == "?" || value == ".") return std::nullopt;
    CifNumber number;
    if (parse_cif_number(value, number)) return number;
    if (!d.unread) d.unread = std::make_pair(name, value);
    return std::nullopt;
}

// The name arrives in lower case for the comparisons; as_written keeps the spelling of the file
// for the message.
void take_value(CifData& d, const std::string& name, const std::string& value, const std::string& as_written) {
    static const std::array<std::string_view, 6> cell_names{
        "_cell_length_a", "_cell_length_b", "_cell_length_c",
        "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (std::size_t i = 0; i < cell_names.size(); ++i) {
        if (name == cell_names[i]) {
            if (const auto number = item_number(d, as_written, value)) d.cell[i] = *number;
        }
    }
    if (name == "_cell_formula_units_z") {
        if (const auto number = item_number(d, as_written, value)) d.z = number->value;
    }
    if ((name == "_symmetry_space_group_name_h-m" || name == "_space_group_name_h-m_alt") &&
        value != "?" && value != ".") {
        // Both spellings of the item fill the same field, so the later one in the file wins.
        d.name = value;
    }
    if (name == "_diffrn_radiation_wavelength") {
        if (const auto number = item_number(d, as_written, value)) {
            d.wavelength = number->value;
            d.wavelength_text = value;
        }
    }
    if (name == "_chemical_formula_sum" && value != "?") d.formula = value;
}

bool is_symop_name(const std::string& name) {
    return name == "_symmetry_equiv_pos_as_xyz" || name == "_space_group_symop_operation_xyz";
}

// A loop: its names, then its values row by row; returns the index after it.
std::size_t read_loop(const std::vector<CifToken>& tokens, std::size_t i, CifData& d) {
    std::vector<std::string> names;
    while (i < tokens.size() && !tokens[i].quoted && tokens[i].text[0] == '_') {
        names.push_back(lower(tokens[i++].text));
    }
    const auto symop = std::find_if(names.begin(), names.end(), is_symop_name);
    std::size_t column = 0;
    // The values end at the next item name, another loop_, a data_ word or an end word, whichever
    // comes first.
    while (i < tokens.size() && is_value(tokens[i]) && !is_end_word(tokens[i]) &&
           lower(tokens[i].text).rfind("data_", 0) != 0) {
        // The running count gives the column. With two names and the operators in the second,
        // values 1 and 3, counted from 0, are taken. The test for empty names comes first and
        // keeps the remainder from dividing by zero.
        if (!names.empty() && symop != names.end() &&
            column % names.size() == static_cast<std::size_t>(symop - names.begin())) {
            d.symops.push_back(tokens[i].text);
        }
        ++column;
        ++i;
    }
    return i;
}

CifData read_cif(const std::vector<CifToken>& tokens) {
    CifData d;
    std::size_t i = 0;
    while (i < tokens.size()) {
        const CifToken& t = tokens[i];
        if (is_end_word(t)) break;
        if (!t.quoted && lower(t.text) == "loop_") {
            i = read_loop(tokens, i + 1, d);
            continue;
        }
        // A name directly followed by another name has no value; it is stepped over alone, so that
        // the second name is still looked at.
        if (!t.quoted && t.text[0] == '_' && i + 1 < tokens.size() && is_value(tokens[i + 1])) {
            take_value(d, lower(t.text), tokens[i + 1].text, t.text);
            i += 2;
            continue;
        }
        // A data_ word is passed over here as well. Items of all blocks therefore go into one
        // CifData, and a later number replaces an earlier one.
        ++i;
    }
    return d;
}

// Symbols and counts of a formula sum such as "C12 H10 Cl2" (a count 1 when none). A
// count that is no number goes to `unread` (the word), and no pair is made of it.
std::vector<std::pair<std::string, double>> formula_sum(std::string_view text, std::string& unread) {
    std::vector<std::pair<std::string, double>> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ') ++end;
        const std::string_view word = text.substr(i, end - i);
        // Length of the element symbol in front of the count: 1 for C12, 2 for Cl2. The rest of
        // the word must then be a number, so H2O written without blanks is unread because of "2O".
        std::size_t digits = 1;
        if (word.size() > 1 && std::isalpha(static_cast<unsigned char>(word[1]))) digits = 2;
        double count = 1.0;
        if (digits < word.size()) {
            const std::optional<double> number = read_number(word.substr(digits));
            if (!number) {
                // The first such word is kept for the message.
                if (unread.empty()) unread = word;
                i = end;
                continue;
            }
            count = *number;
        }
        out.emplace_back(element_of(word), count);
        i = end;
    }
    return out;
}

std::optional<std::string> symbol_from_symops(const std::vector<std::string>& texts) {
    std::vector<SymOp> ops;
    for (const auto& text : texts) {
        const auto op = parse_symop(text);
        // One unreadable operator gives up the whole list, as a partial list could describe
        // another group.
        if (!op) return std::nullopt;
        ops.push_back(*op);
    }
    // The CIF list is taken as complete: no centring vectors and no inversion are added, so those
    // have to be among the operators.
    const auto group = generate_group(ops, {}, false);
    if (!group) return std::nullopt;
    return symbol_of_group(*group);
}

void cif_space_group(korx::Context& ctx, korx::Crystal& crys, const CifData& d) {
    // The operators take precedence over the name, which serves when there are none or when they
    // lead to no symbol.
    if (!d.symops.empty()) {
        if (const auto symbol = symbol_from_symops(d.symops)) {
            crys.b.set(korx::crysb::SPGR, *symbol);
            korx::write_fmt(ctx, korx::lis1_slot(ctx),
                            "(' Space group from the symmetry operators of the CIF file: ',A16)",
                            {*symbol});
            return;
        }
    }
    if (!d.name) return;
    const std::string name(korx::rtrim(*d.name));
    // A name longer than 16 characters is not shortened, which could make it read as another
    // symbol; SPGR is blanked instead.
    crys.b.set(korx::crysb::SPGR, name.size() > 16 ? "" : name);
}

void cif_formula(korx::Context& ctx, korx::Crystal& crys, const CifData& d, const std::string& file) {
    if (!d.formula) return;
    std::string unread;
    const auto types = formula_sum(*d.formula, unread);
    if (!unread.empty()) {
        korx::shout(ctx, " The _chemical_formula_sum of " + file + ": '" + *d.formula + "'");
        korx::kerror(ctx, "_chemical_formula_sum of " + file + ": " + unread + " is no count", 0, "CIFCRY");
    }
    if (types.empty()) return;
    // Types beyond MAXTYPE are dropped. The loop below runs over all slots so that no symbol of an
    // earlier source remains behind the new ones.
    const int ntype = static_cast<int>(std::min<std::size_t>(types.size(), korx::MAXTYPE));
    crys.a(korx::crysa::NTYPE) = ntype;
    for (int t = 1; t <= korx::MAXTYPE; ++t) crys.b.set_typsym(t, t <= ntype ? types[static_cast<std::size_t>(t - 1)].first : "");
    // Atoms per cell need Z: the CIF's own, else that of an earlier source (a RES file),
    // so that the new types are never paired with counts of other types. With no Z at
    // all the counts are left as they were.
    if (!d.z && crys.a.real(korx::crysa::Z) < MIN_Z) return;
    // C12 with Z = 4 gives 48 atoms per cell. The CIF's own Z must already be stored at this
    // point.
    for (int t = 1; t <= korx::MAXTYPE; ++t) {
        crys.a.real(korx::crysa::FORMUL + t - 1) =
            t <= ntype ? types[static_cast<std::size_t>(t - 1)].second * crys.a.real(korx::crysa::Z) : 0.0;
    }
}

// The run title of a TITL record: columns 6-69.
void set_title(korx::Context& ctx, const std::string& card) {
    ctx.systb.set(korx::TITLE, card.size() > 5 ? std::string_view(card).substr(5, 64) : "");
}

}  // namespace

// RES is tried first, and INS when no RES is found. Apart from parsing cards in the context, only
// the title is set.
void res_title(korx::Context& ctx) {
    for (std::string_view logical_name : {"RES", "INS"}) {
        const auto name = korx::find_input_file(ctx, logical_name);
        if (!name) continue;
        if (!unreadable_because(*name).empty()) return;  // no title; the file gives nothing else here
        const std::optional<Lines> lines = read_file(ctx, logical_name, "RESRD");
        if (!lines) return;
        for (const auto& instruction : instructions(*lines)) {
            korx::parse_card(ctx, instruction[0], kResKeys);
            if (nlit(ctx) >= 1 && ctx.systa(korx::ITMTYP) < 0 && ctx.systa(korx::LITKEY) == RES_TITL) {
                // The loop goes on after a hit, so with several TITL records the last one gives
                // the title.
                set_title(ctx, instruction[0]);
            }
        }
        return;
    }
}

void resrd(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, int& kcell, CellRounding* rounding) {
    // INS is a substitute for a missing RES, not a supplement: a RES file that lacks some items
    // still keeps INS from being read.
    if (!read_shelx_file(ctx, "RES", crys, wavett, kcell, rounding)) read_shelx_file(ctx, "INS", crys, wavett, kcell, rounding);
}

bool read_shelx_file(korx::Context& ctx, std::string_view logical_name, korx::Crystal& crys, Wavett& wavett,
                     int& kcell, CellRounding* rounding) {
    const std::optional<Lines> lines = read_file(ctx, logical_name, "RESRD");
    // False means that the file was not there, and nothing has been changed up to here.
    if (!lines) return false;
    const std::string file = korx::find_input_file(ctx, logical_name).value_or(korx::filinx(ctx, logical_name));
    // Stands until a ZERR record brings another value, and replaces the Z of an earlier source.
    crys.a.real(korx::crysa::Z) = 1.0;
    ResState s;
    bool cell_read = false;
    bool unit_read = false;
    for (const auto& instruction : instructions(*lines)) {
        // Only the first line is parsed, to find the keyword; the fields come from words_of, which
        // covers the continuation lines too.
        korx::parse_card(ctx, instruction[0], kResKeys);
        if (nlit(ctx) < 1 || ctx.systa(korx::ITMTYP) >= 0) continue;
        const int key = ctx.systa(korx::LITKEY);
        if (key < 1) continue;
        const Record record{ctx, std::string(korx::rtrim(ctx.systb.lit(1))), file, words_of(instruction)};
        switch (key) {
            case RES_TITL: set_title(ctx, instruction[0]); break;
            case RES_CELL:
                res_cell(ctx, crys, wavett, record, kcell);
                // Has to follow res_cell, whose field count makes the word indexes valid.
                if (rounding) res_cell_rounding(record, *rounding);
                cell_read = true;
                break;
            case RES_ZERR: res_zerr(ctx, crys, record); break;
            case RES_SFAC: res_sfac(ctx, s, record); break;
            case RES_UNIT:
                res_unit(ctx, crys, s, record);
                unit_read = true;
                break;
            case RES_LATT: s.latt = korx::kerf2i(record.numbers(1, "the lattice type").front()); break;
            case RES_SYMM: res_symm(s, instruction); break;
            default: break;
        }
    }
    if (!s.types.empty()) {  // the atom types of the file replace those of earlier sources
        crys.a(korx::crysa::NTYPE) = static_cast<int>(s.types.size());
        for (int t = 1; t <= korx::MAXTYPE; ++t) {
            crys.b.set_typsym(t, t <= static_cast<int>(s.types.size()) ? s.types[static_cast<std::size_t>(t - 1)] : "");
            // Without UNIT the counts are unknown: never those of another source's types.
            if (!unit_read) crys.a.real(korx::crysa::FORMUL + t - 1) = 0.0;
        }
    }
    // Works after the loop because LATT and SYMM may come in any number and order. If the file has
    // neither, the default latt of 1 and an empty operator list are used.
    if (cell_read) res_space_group(ctx, crys, s);
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' At least some data has been read from the INS/RES file...')");
    return true;
}

void cifcry(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, int& kcell, CellRounding* rounding) {
    const std::optional<Lines> lines = read_file(ctx, "CIF", "CIFCRY");
    if (!lines) return;
    const CifData d = read_cif(cif_tokens(*lines));
    const std::string file = korx::find_input_file(ctx, "CIF").value_or(korx::filinx(ctx, "CIF"));
    // The stops come before the first store, so an unreadable number leaves the earlier crystal
    // data untouched.
    if (d.unread) {
        korx::shout(ctx, " The " + d.unread->first + " of " + file + ": " + d.unread->second);
        korx::kerror(ctx, d.unread->first + " of " + file + ": " + d.unread->second + " is no number", 0, "CIFCRY");
    }
    if (d.wavelength && !(*d.wavelength > 0.0)) {
        korx::shout(ctx, " The _diffrn_radiation_wavelength of " + file + ": " + d.wavelength_text);
        korx::kerror(ctx, "_diffrn_radiation_wavelength of " + file + ": " + d.wavelength_text + " not above 0", 0,
                     "CIFCRY");
    }
    bool whole_cell = true;
    for (int i = 0; i < 6; ++i) {
        if (!d.cell[static_cast<std::size_t>(i)]) {
            // A missing value keeps its old entry while the others are replaced, but kcell is then
            // not set by this file.
            whole_cell = false;
            continue;
        }
        crys.a.real(korx::crysa::CELL + i) = d.cell[static_cast<std::size_t>(i)]->value;
        crys.a.real(korx::crysa::CELLSD + i) = d.cell[static_cast<std::size_t>(i)]->esd;
        if (rounding) (*rounding)[static_cast<std::size_t>(i)] = d.cell[static_cast<std::size_t>(i)]->rounding;
    }
    if (whole_cell) {
        // The check runs on the stored cell, since all six values are known to come from this
        // file.
        korx::check_cell_read(ctx, file, korx::cell_of(crys.a), "CIFCRY");
        kcell = 1;
    }
    if (d.z) {
        double z = *d.z;
        if (z < MIN_Z) {
            korx::write_fmt(ctx, korx::terminal_slot(ctx),
                            "(' Warning, ZET from CIF reset to 1.0; was:',F5.2)", {z});
            z = 1.0;
        }
        crys.a.real(korx::crysa::Z) = z;
    }
    cif_space_group(ctx, crys, d);
    if (d.wavelength) set_radiation(crys, wavett, *d.wavelength);
    // Comes after Z has been stored, because cif_formula multiplies its counts by the stored Z.
    cif_formula(ctx, crys, d, file);
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' At least some data has been read from the CIF file...')");
}

// 5.432(12) gives the value 5.432 and the deviation 12 x 0.001 = 0.012; without parentheses the
// deviation is 0. The value is filled in before the parentheses are checked, so number is to be
// used only when the result is true.
bool parse_cif_number(std::string_view text, CifNumber& number) {
    // The number, then its su in parentheses in units of the number's last digit.
    const std::size_t open = text.find('(');
    const std::string_view written = text.substr(0, open);
    const std::optional<double> value = read_number(written);
    if (!value) return false;
    number.value = *value;
    number.esd = 0.0;
    number.rounding = written_rounding(written);
    // The rounding is half a unit of the last written digit: 0.0005 for 5.432, which makes the
    // unit 0.001.
    const double last_digit = 2.0 * number.rounding;
    if (open == std::string_view::npos) return true;
    const std::string_view su = text.substr(open + 1);
    // Refuses 5.4() and a missing closing parenthesis, as well as text after it.
    if (su.size() < 2 || su.back() != ')') return false;
    const std::string_view units = su.substr(0, su.size() - 1);
    // read_number alone would also take a sign, a point or an exponent, so 5.4(1.2) is refused
    // here.
    if (!std::all_of(units.begin(), units.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return false;
    }
    const std::optional<double> count = read_number(units);
    if (!count) return false;
    number.esd = *count * last_digit;
    return true;
}

std::vector<CifToken> cif_tokens(const std::vector<std::string>& lines) {
    std::vector<CifToken> tokens;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (!line.empty() && line[0] == ';') {  // a text field up to the next line ";"
            // The inner loop stops on the closing line and the outer step then passes it, so the
            // rest of that line is not read. A field without a closing line runs to the end of the
            // file, and its lines are joined by blanks.
            std::string text = line.substr(1);
            while (++n < lines.size() && (lines[n].empty() || lines[n][0] != ';')) text += " " + lines[n];
            tokens.push_back({text, true, true});
            continue;
        }
        std::size_t i = 0;
        bool first = true;
        while (i < line.size()) {
            // A blank is the one separator looked for; read_file has already turned tabs into
            // blanks.
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            // Reached only where a token would start, so a # inside a word or a quoted text
            // belongs to it.
            if (line[i] == '#') break;
            if (line[i] == '\'' || line[i] == '"') {
                const char quote = line[i];
                // A quote closes the text when a blank or the end of the line follows, so 'a'b'
                // holds a'b. If none closes it, the text runs to the end of the line.
                std::size_t end = i + 1;
                while (end < line.size() && !(line[end] == quote && (end + 1 == line.size() || line[end + 1] == ' '))) ++end;
                tokens.push_back({line.substr(i + 1, end - i - 1), true, first});
                i = end + 1;
            } else {
                std::size_t end = line.find(' ', i);
                if (end == std::string::npos) end = line.size();
                tokens.push_back({line.substr(i, end - i), false, first});
                i = end;
            }
            first = false;
        }
    }
    return tokens;
}

}  // namespace qzstart
