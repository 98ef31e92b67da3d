// Reading the crystal data of SHELX RES/INS files and of CIFs.
#include "qzstart/shelx_cif.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/symbol_from_ops.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {

namespace {

using Lines = std::vector<std::string>;

// Opens the file of a logical name on a free slot and reads all its lines (CR and tabs
// turned to blanks, a file of CR line ends split at them); nothing when it does not
// exist.
std::optional<Lines> read_file(korx::Context& ctx, std::string_view logical_name, const char* routine) {
    const int slot = free_unit_slot(ctx, routine);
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
    crys.a.real(korx::crysa::WAVE) = wavelength;
    std::string symbol(radiation_table()[static_cast<std::size_t>(nearest_radiation(wavelength) - 1)].symbol);
    waveln(symbol, wavett);
    crys.b.set(korx::crysb::RADSYM, symbol);
}

// Element symbol of a word: its first character, and its second when that is a letter.
std::string element_of(std::string_view word) {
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
enum ResKey : int { RES_TITL = 1, RES_CELL, RES_ZERR, RES_SFAC, RES_UNIT, RES_LATT, RES_SYMM };

// One instruction: its first line and the lines that continue it after " =". A
// continuation line begins with a blank; any other line starts an instruction of its
// own, so a comment that happens to end in "=" cannot swallow the next instruction.
std::vector<Lines> instructions(const Lines& lines) {
    std::vector<Lines> out;
    bool continued = false;
    for (const auto& raw : lines) {
        std::string line(korx::rtrim(raw));
        const bool goes_on = !line.empty() && line.back() == '=';
        if (goes_on) line.pop_back();
        const bool continuation = !raw.empty() && raw[0] == ' ';
        if (continued && continuation && !out.empty()) {
            out.back().push_back(line);
        } else {
            out.push_back({line});
        }
        continued = goes_on;
    }
    return out;
}

// Numbers and words of all lines of an instruction.
struct Items {
    std::vector<double> numbers;
    std::vector<std::string> words;  // without the keyword
};

Items items_of(korx::Context& ctx, const Lines& instruction) {
    Items items;
    for (std::size_t i = 0; i < instruction.size(); ++i) {
        korx::parse_card(ctx, instruction[i]);
        for (int n = 1; n <= nnum(ctx); ++n) items.numbers.push_back(num(ctx, n));
        for (int w = (i == 0 ? 2 : 1); w <= nlit(ctx); ++w) {
            items.words.emplace_back(korx::rtrim(ctx.systb.lit(w)));
        }
    }
    return items;
}

struct ResState {
    int latt = 1;  // SHELX default: centrosymmetric, primitive
    std::vector<SymOp> symm;
    bool symm_error = false;
    std::vector<std::string> types;
};

// The rounding of the six cell values of a CELL instruction as written (its words after
// the keyword and the wavelength); nothing is changed when they are not seven numbers.
void res_cell_rounding(const Lines& instruction, CellRounding& rounding) {
    std::vector<std::string_view> words;
    for (const auto& line : instruction) {
        const std::string_view text(line);
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t from = text.find_first_not_of(" ,", i);
            if (from == std::string_view::npos) break;
            const std::size_t to = std::min(text.find_first_of(" ,", from), text.size());
            words.push_back(text.substr(from, to - from));
            i = to;
        }
    }
    if (words.size() != 8) return;
    for (std::size_t i = 0; i < rounding.size(); ++i) rounding[i] = written_rounding(words[i + 2]);
}

void res_cell(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, const Items& items, int& kcell,
              std::string_view file) {
    if (items.numbers.size() < 7) return;
    korx::Cell cell{};
    for (std::size_t i = 0; i < 6; ++i) cell[i] = items.numbers[i + 1];
    korx::check_cell_read(ctx, file, cell, "RESRD");
    set_radiation(crys, wavett, items.numbers[0]);
    for (int i = 0; i < 6; ++i) crys.a.real(korx::crysa::CELL + i) = cell[static_cast<std::size_t>(i)];
    kcell = 1;
}

void res_zerr(korx::Context& ctx, korx::Crystal& crys, const Items& items) {
    if (items.numbers.empty()) return;
    double z = items.numbers[0];
    if (z < MIN_Z) {
        korx::write_fmt(ctx, korx::terminal_slot(ctx),
                        "(' Warning, ZET from INS/RES reset to 1.0; was: ',F5.2)", {z});
        z = 1.0;
    }
    crys.a.real(korx::crysa::Z) = z;
    for (std::size_t i = 1; i < items.numbers.size() && i <= 6; ++i) {
        crys.a.real(korx::crysa::CELLSD + static_cast<int>(i) - 1) = items.numbers[i];
    }
}

void res_sfac(korx::Context& ctx, ResState& s, const Items& items) {
    for (const auto& word : items.words) {
        if (s.types.size() == static_cast<std::size_t>(korx::MAXTYPE)) {
            warn_terminal_and_lis1(ctx, " Warning, more than ten atom species on INS/RES file");
            return;
        }
        s.types.push_back(element_of(word));
    }
}

void res_unit(korx::Context& ctx, korx::Crystal& crys, const ResState& s, const Items& items) {
    const std::size_t given = std::min<std::size_t>(items.numbers.size(), korx::MAXTYPE);
    if (given != s.types.size()) {
        warn_terminal_and_lis1(ctx, " Warning, SFAC and UNIT do not match on INS/RES file");
    }
    for (std::size_t t = 0; t < s.types.size(); ++t) {
        crys.a.real(korx::crysa::FORMUL + static_cast<int>(t)) = t < given ? items.numbers[t] : 0.0;
    }
}

void res_symm(ResState& s, const Lines& instruction) {
    std::string text;
    for (const auto& line : instruction) text += line + " ";
    const std::size_t start = text.find_first_not_of(' ');
    const auto op = parse_symop(text.substr(std::min(text.size(), start + 4)));
    if (op) {
        s.symm.push_back(*op);
    } else {
        s.symm_error = true;
    }
}

void res_space_group(korx::Context& ctx, korx::Crystal& crys, const ResState& s) {
    std::optional<std::string> symbol;
    if (!s.symm_error) {
        const auto group = generate_group(s.symm, shelx_centring(s.latt), s.latt > 0);
        if (group) symbol = symbol_of_group(*group);
    }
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
    if (token.quoted || !token.line_start) return false;
    const std::string word = korx::kerc2u(token.text);
    return word == "END" || word == "FINISH" || word.rfind("FINISH", 0) == 0 || word == "STOP";
}

struct CifData {
    std::array<std::optional<CifNumber>, 6> cell;
    std::optional<double> z;
    std::optional<std::string> name;
    std::optional<double> wavelength;
    std::optional<std::string> formula;
    std::vector<std::string> symops;
};

bool is_value(const CifToken& t) {
    if (t.quoted) return true;
    return !t.text.empty() && t.text[0] != '_' && lower(t.text) != "loop_";
}

void take_value(CifData& d, const std::string& name, const std::string& value) {
    static const std::array<std::string_view, 6> cell_names{
        "_cell_length_a", "_cell_length_b", "_cell_length_c",
        "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    CifNumber number;
    for (std::size_t i = 0; i < cell_names.size(); ++i) {
        if (name == cell_names[i] && parse_cif_number(value, number)) d.cell[i] = number;
    }
    if (name == "_cell_formula_units_z" && parse_cif_number(value, number)) d.z = number.value;
    if ((name == "_symmetry_space_group_name_h-m" || name == "_space_group_name_h-m_alt") &&
        value != "?" && value != ".") {
        d.name = value;
    }
    if (name == "_diffrn_radiation_wavelength" && parse_cif_number(value, number)) {
        d.wavelength = number.value;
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
    while (i < tokens.size() && is_value(tokens[i]) && !is_end_word(tokens[i]) &&
           lower(tokens[i].text).rfind("data_", 0) != 0) {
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
        if (!t.quoted && t.text[0] == '_' && i + 1 < tokens.size() && is_value(tokens[i + 1])) {
            take_value(d, lower(t.text), tokens[i + 1].text);
            i += 2;
            continue;
        }
        ++i;
    }
    return d;
}

// Symbols and counts of a formula sum such as "C12 H10 Cl2" (a count 1 when none).
std::vector<std::pair<std::string, double>> formula_sum(std::string_view text) {
    std::vector<std::pair<std::string, double>> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ') ++end;
        const std::string_view word = text.substr(i, end - i);
        std::size_t digits = 1;
        if (word.size() > 1 && std::isalpha(static_cast<unsigned char>(word[1]))) digits = 2;
        double count = 1.0;
        if (digits < word.size()) {
            try {
                count = std::stod(std::string(word.substr(digits)));
            } catch (const std::exception&) {
                count = 1.0;
            }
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
        if (!op) return std::nullopt;
        ops.push_back(*op);
    }
    const auto group = generate_group(ops, {}, false);
    if (!group) return std::nullopt;
    return symbol_of_group(*group);
}

void cif_space_group(korx::Context& ctx, korx::Crystal& crys, const CifData& d) {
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
    crys.b.set(korx::crysb::SPGR, name.size() > 16 ? "" : name);
}

void cif_formula(korx::Crystal& crys, const CifData& d) {
    if (!d.formula) return;
    const auto types = formula_sum(*d.formula);
    if (types.empty()) return;
    const int ntype = static_cast<int>(std::min<std::size_t>(types.size(), korx::MAXTYPE));
    crys.a(korx::crysa::NTYPE) = ntype;
    for (int t = 1; t <= korx::MAXTYPE; ++t) crys.b.set_typsym(t, t <= ntype ? types[static_cast<std::size_t>(t - 1)].first : "");
    // Atoms per cell need Z: the CIF's own, else that of an earlier source (a RES file),
    // so that the new types are never paired with counts of other types. With no Z at
    // all the counts are left as they were.
    if (!d.z && crys.a.real(korx::crysa::Z) < MIN_Z) return;
    for (int t = 1; t <= korx::MAXTYPE; ++t) {
        crys.a.real(korx::crysa::FORMUL + t - 1) =
            t <= ntype ? types[static_cast<std::size_t>(t - 1)].second * crys.a.real(korx::crysa::Z) : 0.0;
    }
}

}  // namespace

void resrd(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, int& kcell, CellRounding* rounding) {
    if (!read_shelx_file(ctx, "RES", crys, wavett, kcell, rounding)) read_shelx_file(ctx, "INS", crys, wavett, kcell, rounding);
}

bool read_shelx_file(korx::Context& ctx, std::string_view logical_name, korx::Crystal& crys, Wavett& wavett,
                     int& kcell, CellRounding* rounding) {
    const std::optional<Lines> lines = read_file(ctx, logical_name, "RESRD");
    if (!lines) return false;
    const std::string file = korx::find_input_file(ctx, logical_name).value_or(korx::filinx(ctx, logical_name));
    crys.a.real(korx::crysa::Z) = 1.0;
    ResState s;
    bool cell_read = false;
    bool unit_read = false;
    for (const auto& instruction : instructions(*lines)) {
        korx::parse_card(ctx, instruction[0], kResKeys);
        if (nlit(ctx) < 1 || ctx.systa(korx::ITMTYP) >= 0) continue;
        const int key = ctx.systa(korx::LITKEY);
        if (key < 1) continue;
        const Items items = items_of(ctx, instruction);
        switch (key) {
            case RES_TITL: {
                const std::string& card = instruction[0];
                ctx.systb.set(korx::TITLE, card.size() > 5 ? std::string_view(card).substr(5, 64) : "");
                break;
            }
            case RES_CELL:
                res_cell(ctx, crys, wavett, items, kcell, file);
                if (rounding) res_cell_rounding(instruction, *rounding);
                cell_read = true;
                break;
            case RES_ZERR: res_zerr(ctx, crys, items); break;
            case RES_SFAC: res_sfac(ctx, s, items); break;
            case RES_UNIT:
                res_unit(ctx, crys, s, items);
                unit_read = true;
                break;
            case RES_LATT:
                if (!items.numbers.empty()) s.latt = korx::kerf2i(items.numbers[0]);
                break;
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
    if (cell_read) res_space_group(ctx, crys, s);
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' At least some data has been read from the INS/RES file...')");
    return true;
}

void cifcry(korx::Context& ctx, korx::Crystal& crys, Wavett& wavett, int& kcell, CellRounding* rounding) {
    const std::optional<Lines> lines = read_file(ctx, "CIF", "CIFCRY");
    if (!lines) return;
    const CifData d = read_cif(cif_tokens(*lines));
    bool whole_cell = true;
    for (int i = 0; i < 6; ++i) {
        if (!d.cell[static_cast<std::size_t>(i)]) {
            whole_cell = false;
            continue;
        }
        crys.a.real(korx::crysa::CELL + i) = d.cell[static_cast<std::size_t>(i)]->value;
        crys.a.real(korx::crysa::CELLSD + i) = d.cell[static_cast<std::size_t>(i)]->esd;
        if (rounding) (*rounding)[static_cast<std::size_t>(i)] = d.cell[static_cast<std::size_t>(i)]->rounding;
    }
    if (whole_cell) {
        korx::check_cell_read(ctx, korx::find_input_file(ctx, "CIF").value_or(korx::filinx(ctx, "CIF")),
                              korx::cell_of(crys.a), "CIFCRY");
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
    cif_formula(crys, d);
    korx::write_fmt(ctx, korx::lis1_slot(ctx),
                    "(' At least some data has been read from the CIF file...')");
}

bool parse_cif_number(std::string_view text, CifNumber& number) {
    std::size_t i = 0;
    std::string digits;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) digits.push_back(text[i++]);
    int decimals = -1;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
        if (text[i] == '.') {
            if (decimals >= 0) return false;
            decimals = 0;
        } else if (decimals >= 0) {
            ++decimals;
        }
        digits.push_back(text[i++]);
    }
    if (digits.empty() || digits == "+" || digits == "-" || digits == ".") return false;
    // Digits beyond the range of a double make no number.
    const auto to_double = [](const std::string& characters, double& x) {
        try {
            x = std::stod(characters);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    };
    if (!to_double(digits, number.value)) return false;
    number.esd = 0.0;
    number.rounding = 0.5 * std::pow(10.0, -std::max(decimals, 0));
    if (i < text.size() && text[i] == '(') {
        const std::size_t close = text.find(')', i);
        if (close == std::string_view::npos) return false;
        const std::string esd(text.substr(i + 1, close - i - 1));
        if (esd.empty() || !std::all_of(esd.begin(), esd.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return false;
        }
        double units = 0.0;
        if (!to_double(esd, units)) return false;
        number.esd = units * std::pow(10.0, -std::max(decimals, 0));
        i = close + 1;
    }
    return i == text.size();
}

std::vector<CifToken> cif_tokens(const std::vector<std::string>& lines) {
    std::vector<CifToken> tokens;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (!line.empty() && line[0] == ';') {  // a text field up to the next line ";"
            std::string text = line.substr(1);
            while (++n < lines.size() && (lines[n].empty() || lines[n][0] != ';')) text += " " + lines[n];
            tokens.push_back({text, true, true});
            continue;
        }
        std::size_t i = 0;
        bool first = true;
        while (i < line.size()) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            if (line[i] == '#') break;
            if (line[i] == '\'' || line[i] == '"') {
                const char quote = line[i];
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
