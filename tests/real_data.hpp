// Tests on measured data: the datasets under ../shared/data/real (a SHELX reflection
// file with the refined model as RES, INS or CIF), the model's atoms and symmetry read
// by a small parser of this test code (independent of the programs' own readers), a job
// directory with the crystal data of the model file (atom lines removed) and the
// reflections, and the check that a model site is reproduced by an atom found,
// allowing the operators of the space group, the lattice translations and, when the
// caller gives them, the permitted origin shifts.
//
// Use:
//   const auto set = real_data::dataset("zzuli2");
//   if (!set) GTEST_SKIP() << real_data::skip_message("zzuli2");
//   const real_data::Model model = real_data::read_model(set->model_file);
//   real_data::write_job(*set, job_dir, "zzuli2");
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace real_data {

namespace fs = std::filesystem;
using Position = std::array<double, 3>;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------
inline std::string file_text(const fs::path& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines of a text file, a trailing CR removed.
inline Lines file_lines(const fs::path& name) {
    std::ifstream in(name);
    Lines lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

inline std::string upper(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return word;
}
inline std::string lower(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

inline std::vector<std::string> words(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A number of a model file; "10.123(4)" gives 10.123. Empty when the word is no number.
inline std::optional<double> number(std::string word) {
    if (const auto bracket = word.find('('); bracket != std::string::npos) word.resize(bracket);
    if (word.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const double v = std::stod(word, &used);
        if (used != word.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Positions of the ATOM cards of an atom file (ATOMS, ATOLD): "ATOM name x y z ...".
inline std::vector<Position> atom_positions(const Lines& atoms) {
    std::vector<Position> found;
    for (const std::string& line : atoms) {
        std::istringstream card(line);
        std::string key, name;
        Position x{};
        if (card >> key >> name >> x[0] >> x[1] >> x[2] && key == "ATOM") found.push_back(x);
    }
    return found;
}

// ---------------------------------------------------------------------------
// The datasets
// ---------------------------------------------------------------------------
#ifdef QUORAN_SOURCE_DIR
inline fs::path data_root() { return fs::path(QUORAN_SOURCE_DIR) / ".." / "shared" / "data" / "real"; }
#endif

// One dataset: its directory, the model file (RES, else INS, else CIF) and the reflections.
struct Dataset {
    std::string name;
    fs::path dir;
    fs::path model_file;
    fs::path hkl;
};

// The dataset `name` under root, when its directory holds a model file and a .hkl.
inline std::optional<Dataset> dataset_in(const fs::path& root, const std::string& name) {
    const fs::path dir = root / name;
    Dataset set{name, dir, {}, dir / (name + ".hkl")};
    for (const char* ext : {".res", ".ins", ".cif"}) {
        if (fs::is_regular_file(dir / (name + ext))) {
            set.model_file = dir / (name + ext);
            break;
        }
    }
    if (set.model_file.empty() || !fs::is_regular_file(set.hkl)) return std::nullopt;
    return set;
}

// The names of the datasets under root (directories with a model file and a .hkl), sorted.
inline std::vector<std::string> dataset_names_in(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return names;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && dataset_in(root, name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef QUORAN_SOURCE_DIR
inline std::optional<Dataset> dataset(const std::string& name) { return dataset_in(data_root(), name); }
inline std::vector<std::string> dataset_names() { return dataset_names_in(data_root()); }
inline std::string skip_message(const std::string& name) {
    return "measured dataset " + name + " not found under " + data_root().string() +
           " (the shared real data are not checked out here)";
}
#endif

// ---------------------------------------------------------------------------
// Symmetry and metric
// ---------------------------------------------------------------------------
struct SymOp {
    std::array<std::array<double, 3>, 3> r{};
    Position t{};
    Position apply(const Position& x) const {
        Position y{};
        for (int i = 0; i < 3; ++i) y[i] = r[i][0] * x[0] + r[i][1] * x[1] + r[i][2] * x[2] + t[i];
        return y;
    }
};

// One coordinate of an operator in the x,y,z notation ("-x+1/2", "1/2-Y", "x-y", "0.5+z").
inline bool parse_component(std::string text, std::array<double, 3>& row, double& shift) {
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](unsigned char c) { return std::isspace(c) || c == '\'' || c == '"'; }),
               text.end());
    row = {0, 0, 0};
    shift = 0;
    std::size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        double sign = 1;
        if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? -1 : 1;
        if (i >= text.size()) return false;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (c == 'x' || c == 'y' || c == 'z') {
            row[static_cast<std::size_t>(c - 'x')] += sign;
            ++i;
        } else {
            std::size_t j = i;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
            if (j == i) return false;
            double v = std::stod(text.substr(i, j - i));
            if (j < text.size() && text[j] == '/') {
                std::size_t k = j + 1;
                while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
                if (k == j + 1) return false;
                v /= std::stod(text.substr(j + 1, k - j - 1));
                j = k;
            }
            if (j < text.size() && text[j] == '*') {  // "0.5*x" is not met in model files
                return false;
            }
            shift += sign * v;
            i = j;
        }
        any = true;
    }
    return any;
}

// An operator "x,y,z" of a SYMM card or a CIF symmetry loop.
inline std::optional<SymOp> parse_operator(const std::string& text) {
    SymOp op;
    std::array<std::string, 3> parts;
    std::size_t n = 0;
    for (char c : text) {
        if (c == ',') {
            if (++n > 2) return std::nullopt;
        } else {
            parts[n] += c;
        }
    }
    if (n != 2) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (!parse_component(parts[i], op.r[i], op.t[i])) return std::nullopt;
    return op;
}

inline SymOp identity() {
    SymOp op;
    for (int i = 0; i < 3; ++i) op.r[i][i] = 1;
    return op;
}

// The cell and the full list of operators (centring translations and the inversion
// included), with distances between fractional positions.
struct Crystal {
    std::array<double, 6> cell{};  // a, b, c (A), alpha, beta, gamma (degrees)
    std::vector<SymOp> ops;

    // Squared length (A**2) of the fractional vector d.
    double length2(const Position& d) const {
        constexpr double deg = 3.14159265358979323846 / 180.0;
        const double ca = std::cos(cell[3] * deg), cb = std::cos(cell[4] * deg), cg = std::cos(cell[5] * deg);
        const double a = cell[0], b = cell[1], c = cell[2];
        return a * a * d[0] * d[0] + b * b * d[1] * d[1] + c * c * d[2] * d[2] + 2 * a * b * cg * d[0] * d[1] +
               2 * a * c * cb * d[0] * d[2] + 2 * b * c * ca * d[1] * d[2];
    }

    // Shortest distance (A) from x to an image of the site under the operators and the
    // lattice translations, the site first moved by the origin shift.
    double distance(const Position& site, const Position& x, const Position& shift = {}) const {
        double nearest = 1e30;
        for (const SymOp& op : ops) {
            const Position image = op.apply(site);
            Position d{};
            for (int i = 0; i < 3; ++i) {
                d[i] = x[i] - image[i] - shift[i];
                d[i] -= std::round(d[i]);
            }
            // The nearest lattice image in an oblique cell may be one cell further.
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    for (int k = -1; k <= 1; ++k)
                        nearest = std::min(nearest, length2({d[0] + i, d[1] + j, d[2] + k}));
        }
        return std::sqrt(nearest);
    }

    // Operators (with lattice translations) that leave the site in place: the order of
    // its site symmetry, 1 on a general position.
    int site_symmetry_order(const Position& site, double tol = 1e-3) const {
        int n = 0;
        for (const SymOp& op : ops) {
            const Position image = op.apply(site);
            Position d{};
            for (int i = 0; i < 3; ++i) {
                d[i] = image[i] - site[i];
                d[i] -= std::round(d[i]);
            }
            if (std::sqrt(length2(d)) < tol) ++n;
        }
        return std::max(n, 1);
    }
};

// The origin shifts among the half-cell translations (0 or 1/2 along each axis) that
// the space group permits: t such that every operator (R, tau) moved by t, (R, tau +
// (I - R) t), is again an operator of the group up to a lattice translation. For
// P 21/c, P -1 and P 21 21 21 all eight; for P 3 only (0, 0, 1/2). The model's own
// origin (0, 0, 0) comes first.
inline std::vector<Position> half_cell_origin_shifts(const Crystal& crystal) {
    auto same = [](const SymOp& a, const SymOp& b) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                if (std::abs(a.r[i][j] - b.r[i][j]) > 1e-6) return false;
            const double d = a.t[i] - b.t[i];
            if (std::abs(d - std::round(d)) > 1e-6) return false;
        }
        return true;
    };
    std::vector<Position> shifts;
    for (int bits = 0; bits < 8; ++bits) {
        const Position t{0.5 * (bits & 1), 0.5 * ((bits >> 1) & 1), 0.5 * ((bits >> 2) & 1)};
        const bool permitted = std::all_of(crystal.ops.begin(), crystal.ops.end(), [&](const SymOp& op) {
            SymOp moved = op;
            for (int i = 0; i < 3; ++i) {
                moved.t[i] += t[i];
                for (int j = 0; j < 3; ++j) moved.t[i] -= op.r[i][j] * t[j];
            }
            return std::any_of(crystal.ops.begin(), crystal.ops.end(), [&](const SymOp& o) { return same(o, moved); });
        });
        if (permitted) shifts.push_back(t);
    }
    return shifts;
}

// Whether an atom found lies within tol (A) of the site, for the origin shift.
inline bool site_reproduced(const Crystal& crystal, const Position& site, std::span<const Position> found,
                            double tol, const Position& shift = {}) {
    return std::any_of(found.begin(), found.end(),
                       [&](const Position& x) { return crystal.distance(site, x, shift) < tol; });
}

// Sites reproduced within tol for the best single origin of the shift list (the model's
// own origin when the list is empty).
inline int sites_reproduced(const Crystal& crystal, std::span<const Position> sites,
                            std::span<const Position> found, double tol,
                            std::span<const Position> shifts = {}) {
    static const std::array<Position, 1> own_origin{};
    const std::span<const Position> origins = shifts.empty() ? std::span<const Position>(own_origin) : shifts;
    int best = 0;
    for (const Position& shift : origins) {
        const auto n = std::count_if(sites.begin(), sites.end(), [&](const Position& s) {
            return site_reproduced(crystal, s, found, tol, shift);
        });
        best = std::max(best, static_cast<int>(n));
    }
    return best;
}

// ---------------------------------------------------------------------------
// The model of a RES/INS file or a CIF
// ---------------------------------------------------------------------------
struct ModelAtom {
    std::string name;
    std::string element;  // capitalised symbol: "C", "Cu", "Br"
    Position x{};
    double occupancy = 1.0;  // chemical occupancy of the site (1 for a full atom, also on a special position)
    int part = 0;            // disorder part (SHELX PART, CIF disorder group); 0 ordered
};

struct Model {
    Crystal crystal;
    std::vector<ModelAtom> atoms;

    std::vector<ModelAtom> non_hydrogen() const {
        std::vector<ModelAtom> out;
        std::copy_if(atoms.begin(), atoms.end(), std::back_inserter(out),
                     [](const ModelAtom& a) { return a.element != "H" && a.element != "D"; });
        return out;
    }
};

inline std::string element_symbol(std::string_view text) {
    std::string s;
    for (char c : text) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        s += s.empty() ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                       : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (s.size() == 2) break;
    }
    return s;
}

// Atomic numbers of the elements met in small-molecule structures (0 for others).
inline int atomic_number(const std::string& element) {
    static const std::array<const char*, 57> symbols{
        "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
        "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
        "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
        "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La"};
    for (std::size_t i = 0; i < symbols.size(); ++i)
        if (element == symbols[i]) return static_cast<int>(i) + 1;
    static const std::array<std::pair<const char*, int>, 8> heavy{
        {{"W", 74}, {"Re", 75}, {"Os", 76}, {"Ir", 77}, {"Pt", 78}, {"Au", 79}, {"Hg", 80}, {"Pb", 82}}};
    for (const auto& [s, z] : heavy)
        if (element == s) return z;
    if (element == "D") return 1;
    return 0;
}

// SHELX instructions that may stand where atoms stand; a line that starts with none of
// them and reads "name sfac x y z ..." is an atom.
inline bool is_shelx_instruction(const std::string& word) {
    static const std::set<std::string> keys{
        "TITL", "CELL", "ZERR", "LATT", "SYMM", "SFAC", "UNIT", "DISP", "LAUE", "REM",  "MORE", "TIME",
        "END",  "HKLF", "OMIT", "SHEL", "BASF", "TWIN", "EXTI", "SWAT", "HOPE", "MERG", "SPEC", "RESI",
        "MOVE", "ANIS", "AFIX", "HFIX", "FRAG", "FEND", "EXYZ", "EADP", "EQIV", "CONN", "PART", "BIND",
        "FREE", "DFIX", "DANG", "BUMP", "SAME", "SADI", "CHIV", "FLAT", "DELU", "SIMU", "DEFS", "ISOR",
        "NCSY", "SUMP", "L.S.", "CGLS", "BLOC", "DAMP", "STIR", "WGHT", "FVAR", "BOND", "CONF", "MPLA",
        "RTAB", "HTAB", "LIST", "ACTA", "SIZE", "TEMP", "WPDB", "FMAP", "GRID", "PLAN", "NEUT", "ABIN",
        "ANSC", "ANSR", "STIR", "XNPD", "RIGU", "PRIG", "WIGL", "SHEL", "TWST", "ABIN", "OMIT", "BEDE",
        "LONE", "DELU", "REM",  "BOND", "EGEN", "LAUE", "HKLF"};
    return keys.count(upper(word)) != 0;
}

// An atom line of a RES/INS file: "name sfac x y z [sof [U...]]" with a valid SFAC number.
inline bool is_res_atom_line(const std::vector<std::string>& w, std::size_t n_sfac) {
    if (w.size() < 5 || is_shelx_instruction(w[0]) || w[0].front() == '+') return false;
    const auto sfac = number(w[1]);
    if (!sfac || *sfac != std::floor(*sfac) || *sfac < 1 || *sfac > static_cast<double>(n_sfac)) return false;
    for (std::size_t i = 2; i < 5; ++i)
        if (!number(w[i])) return false;
    return true;
}

// The lines of a RES/INS file joined where a line goes on after " =" (first element:
// the index of the first physical line of the instruction).
inline std::vector<std::pair<std::size_t, std::string>> res_instructions(const Lines& lines) {
    std::vector<std::pair<std::size_t, std::string>> out;
    bool continued = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string text = lines[i];
        const bool goes_on = [&] {
            const auto end = text.find_last_not_of(" \t");
            return end != std::string::npos && text[end] == '=' && upper(text.substr(0, 4)) != "TITL" &&
                   upper(text.substr(0, 3)) != "REM";
        }();
        if (goes_on) text.erase(text.find_last_of('='));
        if (continued) out.back().second += " " + text;
        else out.emplace_back(i, text);
        continued = goes_on;
    }
    return out;
}

inline std::size_t sfac_count(const std::vector<std::pair<std::size_t, std::string>>& instructions,
                              std::vector<std::string>* elements = nullptr) {
    std::size_t n = 0;
    for (const auto& [line, text] : instructions) {
        const auto w = words(text);
        if (w.empty() || upper(w[0]) != "SFAC") continue;
        // "SFAC El a1 b1 ..." (an element with its coefficients) names one type; else names.
        if (w.size() > 2 && number(w[2])) {
            ++n;
            if (elements) elements->push_back(element_symbol(w[1]));
        } else {
            for (std::size_t i = 1; i < w.size(); ++i, ++n)
                if (elements) elements->push_back(element_symbol(w[i]));
        }
    }
    return n;
}

// Centring translations of SHELX's LATT number (its sign: centric when positive).
inline std::vector<Position> centring(int latt) {
    switch (std::abs(latt)) {
        case 2: return {{0.5, 0.5, 0.5}};
        case 3: return {{2. / 3, 1. / 3, 1. / 3}, {1. / 3, 2. / 3, 2. / 3}};
        case 4: return {{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
        case 5: return {{0, 0.5, 0.5}};
        case 6: return {{0.5, 0, 0.5}};
        case 7: return {{0.5, 0.5, 0}};
        default: return {};
    }
}

// The operators generated from the given ones by the inversion (when centric) and the
// centring translations.
inline std::vector<SymOp> expand(std::vector<SymOp> ops, bool centric, const std::vector<Position>& translations) {
    if (centric) {
        const std::size_t n = ops.size();
        for (std::size_t i = 0; i < n; ++i) {
            SymOp m = ops[i];
            for (auto& row : m.r)
                for (double& v : row) v = -v;
            for (double& v : m.t) v = -v;
            ops.push_back(m);
        }
    }
    const std::size_t n = ops.size();
    for (const Position& c : translations)
        for (std::size_t i = 0; i < n; ++i) {
            SymOp m = ops[i];
            for (int k = 0; k < 3; ++k) m.t[k] += c[k];
            ops.push_back(m);
        }
    return ops;
}

// A SHELX parameter coded as 10*m + p: m = 0 free (the value itself), |m| = 1 fixed at
// p, m > 1 p * fv(m), m < -1 |p| * (1 - fv(-m)).
inline double shelx_value(double coded, const std::vector<double>& fvar) {
    const double m = std::trunc(coded / 10.0 + (coded > 0 ? 5e-7 : -5e-7));
    if (std::abs(m) < 1) return coded;
    const double p = coded - 10.0 * m;
    if (std::abs(m) == 1) return p;
    const std::size_t k = static_cast<std::size_t>(std::abs(m));
    const double fv = k <= fvar.size() ? fvar[k - 1] : 1.0;
    return m > 0 ? p * fv : std::abs(p) * (1.0 - fv);
}

inline Model read_res(const Lines& lines) {
    Model model;
    const auto instructions = res_instructions(lines);
    std::vector<std::string> elements;
    const std::size_t n_sfac = sfac_count(instructions, &elements);
    std::vector<SymOp> ops{identity()};
    int latt = 1;
    std::vector<double> fvar;
    struct Raw {
        std::string name;
        std::size_t sfac;
        Position x;
        double sof;
        int part;
    };
    int part = 0;
    std::vector<Raw> raw;
    for (const auto& [line, text] : instructions) {
        const auto w = words(text);
        if (w.empty()) continue;
        const std::string key = upper(w[0]);
        if (key == "CELL" && w.size() >= 8) {
            for (std::size_t i = 0; i < 6; ++i) model.crystal.cell[i] = number(w[i + 2]).value_or(0);
        } else if (key == "LATT" && w.size() >= 2) {
            latt = static_cast<int>(number(w[1]).value_or(1));
        } else if (key == "SYMM") {
            if (auto op = parse_operator(text.substr(text.find_first_not_of(" \t", text.find_first_of(" \t")))))
                ops.push_back(*op);
        } else if (key == "PART") {
            part = w.size() >= 2 ? static_cast<int>(number(w[1]).value_or(0)) : 0;
        } else if (key == "FVAR") {
            for (std::size_t i = 1; i < w.size(); ++i) fvar.push_back(number(w[i]).value_or(1));
        } else if (key == "HKLF" || key == "END") {
            break;
        } else if (is_res_atom_line(w, n_sfac)) {
            Raw a{w[0], static_cast<std::size_t>(*number(w[1])), {}, 11.0, part};
            for (int i = 0; i < 3; ++i) a.x[i] = *number(w[static_cast<std::size_t>(2 + i)]);
            if (w.size() > 5) a.sof = number(w[5]).value_or(11.0);
            raw.push_back(a);
        }
    }
    model.crystal.ops = expand(ops, latt > 0, centring(latt));
    for (const Raw& a : raw) {
        ModelAtom atom{a.name, elements[a.sfac - 1], {}, 1.0, a.part};
        for (int i = 0; i < 3; ++i) atom.x[i] = shelx_value(a.x[i], fvar);
        // SHELX's site occupation factor carries the site symmetry; the chemical
        // occupancy is that factor times the order of the site symmetry.
        atom.occupancy = shelx_value(a.sof, fvar) * model.crystal.site_symmetry_order(atom.x);
        model.atoms.push_back(atom);
    }
    return model;
}

// Tokens of a CIF: quoted strings and text fields become single values.
struct CifItem {
    std::string text;
    bool value_only = false;  // a quoted string or text field
};
inline std::vector<CifItem> cif_items(const Lines& lines) {
    std::vector<CifItem> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] == ';') {
            std::string field = line.substr(1);
            while (++i < lines.size() && !(lines[i].size() > 0 && lines[i][0] == ';')) field += "\n" + lines[i];
            items.push_back({field, true});
            continue;
        }
        std::size_t p = 0;
        while (p < line.size()) {
            if (std::isspace(static_cast<unsigned char>(line[p]))) {
                ++p;
                continue;
            }
            if (line[p] == '#') break;
            if (line[p] == '\'' || line[p] == '"') {
                const char q = line[p];
                std::size_t e = p + 1;
                while (e < line.size() && !(line[e] == q && (e + 1 == line.size() || std::isspace(static_cast<unsigned char>(line[e + 1])))))
                    ++e;
                items.push_back({line.substr(p + 1, e - p - 1), true});
                p = e + 1;
                continue;
            }
            std::size_t e = p;
            while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e]))) ++e;
            items.push_back({line.substr(p, e - p), false});
            p = e;
        }
    }
    return items;
}

// The single data items and the loops of a CIF (its first data block).
struct CifData {
    std::vector<std::pair<std::string, std::string>> single;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> loops;  // tags, values

    std::optional<std::string> get(const std::string& tag) const {
        for (const auto& [t, v] : single)
            if (lower(t) == tag) return v;
        return std::nullopt;
    }
    // The column `tag` of the loop that has it, row by row.
    std::vector<std::string> column(const std::string& tag, std::size_t* rows = nullptr) const {
        for (const auto& [tags, values] : loops) {
            for (std::size_t c = 0; c < tags.size(); ++c) {
                if (lower(tags[c]) != tag) continue;
                std::vector<std::string> out;
                for (std::size_t i = c; i < values.size(); i += tags.size()) out.push_back(values[i]);
                if (rows) *rows = values.size() / tags.size();
                return out;
            }
        }
        return {};
    }
};

inline CifData cif_data(const Lines& lines) {
    const std::vector<CifItem> items = cif_items(lines);
    CifData data;
    bool block_seen = false;
    for (std::size_t i = 0; i < items.size();) {
        const CifItem& it = items[i];
        const std::string word = lower(it.text);
        if (!it.value_only && word.rfind("data_", 0) == 0) {
            if (block_seen) break;
            block_seen = true;
            ++i;
        } else if (!it.value_only && word == "loop_") {
            std::vector<std::string> tags, values;
            for (++i; i < items.size() && !items[i].value_only && items[i].text.front() == '_'; ++i)
                tags.push_back(items[i].text);
            for (; i < items.size(); ++i) {
                const std::string w = lower(items[i].text);
                if (!items[i].value_only && (w.front() == '_' || w == "loop_" || w.rfind("data_", 0) == 0)) break;
                values.push_back(items[i].text);
            }
            data.loops.emplace_back(tags, values);
        } else if (!it.value_only && it.text.front() == '_' && i + 1 < items.size()) {
            data.single.emplace_back(it.text, items[i + 1].text);
            i += 2;
        } else {
            ++i;
        }
    }
    return data;
}

inline Model read_cif(const Lines& lines) {
    const CifData data = cif_data(lines);
    Model model;
    const std::array<const char*, 6> cell_tags{"_cell_length_a", "_cell_length_b",   "_cell_length_c",
                                               "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (std::size_t i = 0; i < 6; ++i) model.crystal.cell[i] = number(data.get(cell_tags[i]).value_or("")).value_or(0);
    std::vector<std::string> xyz = data.column("_space_group_symop_operation_xyz");
    if (xyz.empty()) xyz = data.column("_symmetry_equiv_pos_as_xyz");
    for (const std::string& text : xyz)
        if (auto op = parse_operator(text)) model.crystal.ops.push_back(*op);
    if (model.crystal.ops.empty()) model.crystal.ops.push_back(identity());

    std::size_t rows = 0;
    const auto label = data.column("_atom_site_label", &rows);
    const auto type = data.column("_atom_site_type_symbol");
    const auto x = data.column("_atom_site_fract_x");
    const auto y = data.column("_atom_site_fract_y");
    const auto z = data.column("_atom_site_fract_z");
    const auto occ = data.column("_atom_site_occupancy");
    const auto group = data.column("_atom_site_disorder_group");
    for (std::size_t i = 0; i < rows && i < x.size() && i < y.size() && i < z.size(); ++i) {
        ModelAtom atom{label[i], element_symbol(i < type.size() ? type[i] : label[i]), {}, 1.0};
        const std::array<const std::vector<std::string>*, 3> cols{&x, &y, &z};
        for (std::size_t k = 0; k < 3; ++k) atom.x[k] = number((*cols[k])[i]).value_or(0);
        if (i < occ.size()) atom.occupancy = number(occ[i]).value_or(1.0);
        if (i < group.size()) atom.part = static_cast<int>(number(group[i]).value_or(0));
        model.atoms.push_back(atom);
    }
    return model;
}

// The model of a RES/INS file or a CIF (by its extension).
inline Model read_model(const fs::path& file) {
    const Lines lines = file_lines(file);
    return lower(file.extension().string()) == ".cif" ? read_cif(lines) : read_res(lines);
}

// ---------------------------------------------------------------------------
// A job from a dataset
// ---------------------------------------------------------------------------
// A RES/INS file without its atom lines (continuation lines included).
inline Lines res_without_atoms(const Lines& lines) {
    const auto instructions = res_instructions(lines);
    const std::size_t n_sfac = sfac_count(instructions);
    std::vector<bool> drop(lines.size(), false);
    for (std::size_t k = 0; k < instructions.size(); ++k) {
        const auto& [first, text] = instructions[k];
        const auto w = words(text);
        if (!w.empty() && (upper(w[0]) == "HKLF" || upper(w[0]) == "END")) break;
        if (!is_res_atom_line(w, n_sfac)) continue;
        const std::size_t last = k + 1 < instructions.size() ? instructions[k + 1].first : lines.size();
        for (std::size_t i = first; i < last; ++i) drop[i] = true;
    }
    Lines out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!drop[i]) out.push_back(lines[i]);
    return out;
}

// A CIF without its atom-site loops and without the text fields that carry a SHELX
// model or reflection file.
inline Lines cif_without_atoms(const Lines& lines) {
    Lines out;
    auto starts = [](const std::string& line, const char* prefix) {
        const std::string t = lower(line.substr(std::min(line.size(), line.find_first_not_of(" \t"))));
        return t.rfind(prefix, 0) == 0;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (starts(lines[i], "loop_") && i + 1 < lines.size() && starts(lines[i + 1], "_atom_site_")) {
            ++i;
            while (i < lines.size() && !starts(lines[i], "loop_") && !starts(lines[i], "data_") &&
                   !(starts(lines[i], "_") && !starts(lines[i], "_atom_site_")))
                ++i;
            --i;
            continue;
        }
        if (starts(lines[i], "_shelx_res_file") || starts(lines[i], "_shelx_hkl_file") ||
            starts(lines[i], "_iucr_refine_instructions_details") || starts(lines[i], "_shelx_fab_file")) {
            std::size_t j = i + 1;
            if (j < lines.size() && !lines[j].empty() && lines[j][0] == ';') {
                while (++j < lines.size() && !(lines[j].size() > 0 && lines[j][0] == ';')) {
                }
                i = j;
            }
            continue;
        }
        out.push_back(lines[i]);
    }
    return out;
}

// Writes into dir the crystal data of the dataset's model file without its atom lines,
// as CCODE.res / CCODE.ins / CCODE.cif (the logical name QZSTART reads), and the
// reflections as CCODE.hkl. ccode is the job's compound code (lower case in file names).
// A CIF carries no HKLF number, so beside a CIF an instruction file CCODE.ins holds
// only "HKLF hklf" (4: F**2 and sigma), where QZMAIN looks for it.
inline void write_job(const Dataset& set, const fs::path& dir, const std::string& ccode, int hklf = 4) {
    const std::string base = lower(ccode);
    const std::string ext = lower(set.model_file.extension().string());
    const Lines model = file_lines(set.model_file);
    const Lines crystal = ext == ".cif" ? cif_without_atoms(model) : res_without_atoms(model);
    auto write = [&](const std::string& name, const Lines& lines) {
        std::ofstream out(dir / name);
        for (const std::string& line : lines) out << line << '\n';
    };
    write(base + ext, crystal);
    if (ext == ".cif") write(base + ".ins", {"TITL " + ccode, "HKLF " + std::to_string(hklf), "END"});
    fs::copy_file(set.hkl, dir / (base + ".hkl"), fs::copy_options::overwrite_existing);
}

}  // namespace real_data
