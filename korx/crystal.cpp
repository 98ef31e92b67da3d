#include "korx/crystal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/binary.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace korx {

namespace {

constexpr double DEG = 180.0 / std::numbers::pi;
// Largest diagonal element of the reciprocal metric SSMAT, a*2 in A**-2: a lattice
// plane spacing of at least 0.5 A along each axis.
constexpr double SSMAT_DIAGONAL_MAX = 4.0;
// A metric is symmetric; the writer's rounding leaves mirrored elements apart by far
// less than this share of sqrt(g_ii g_jj).
constexpr double METRIC_ASYMMETRY_MAX = 1e-6;
// The writer prints G with six decimals and G* with eleven: the product of the two as
// read differs from the unit matrix by far less than this share of sqrt(g_ii g*_jj).
constexpr double METRICS_INVERSE_TOLERANCE = 1e-4;
// ORIGNS, the programs' block of alternative origins, holds at most this many.
constexpr int NORIG_MAX = 216;
// A reciprocal edge: a*2 is SSMAT(1,1), at most SSMAT_DIAGONAL_MAX; a* is at least 1/a.
constexpr double RCELL_EDGE_MAX = 2.0;
constexpr double RCELL_EDGE_MIN = 1.0 / CELL_EDGE_MAX;
// VOLUM (F10.3) agrees with the volume of CELL (F10.5) far closer than this share.
constexpr double VOLUME_TOLERANCE = 1e-3;
// The wavelengths of X-ray diffraction, in Angstrom (the tubes of the radiation table lie
// within 0.5 to 2.3).
constexpr double WAVE_MIN = 0.1;
constexpr double WAVE_MAX = 10.0;
// FORMUL holds atoms per formula unit to two decimals (F9.2): a hundredth covers the
// rounding with room for the decimal reading.
constexpr double FORMUL_ROUNDING = 0.01;
// MOLW, F000 and MU stand in ten-column fields with two or three decimals.
constexpr double FIELD_F10_MAX = 1e7;
// Electrons per cell: ten types of at most MAX_CELL_ATOMS atoms of element 100 at most.
constexpr double NELEC_MAX = MAXTYPE * MAX_CELL_ATOMS * 100.0;
// The codes of the crystal block: lattice, crystal system, Laue class, unique axis and
// polar code.
constexpr int ILATT_MAX = 7;
constexpr int ISYST_MAX = 8;
constexpr int ILAUE_MAX = 14;
constexpr int IUNIQ_MAX = 3;
constexpr int IPOLA_MAX = 8;

double cosd(double angle) { return std::cos(angle / DEG); }
double sind(double angle) { return std::sin(angle / DEG); }

}  // namespace

// ---------------------------------------------------------------------------
// Block access
// ---------------------------------------------------------------------------

IMat3 Crysa::rotation(int k) const {
    IMat3 r{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) r[mat_index(i, j)] = rot(i, j, k);
    }
    return r;
}

Vec3 Crysa::translation(int k) const { return {tra(1, k), tra(2, k), tra(3, k)}; }

Vec3 Crysa::lattice_vector(int l) const { return {cenvec(1, l), cenvec(2, l), cenvec(3, l)}; }

Mat3 Crysa::matrix(int first) const {
    Mat3 m{};
    for (int w = 0; w < 9; ++w) m[w] = real(first + w);
    return m;
}

void Crysa::set_matrix(int first, const Mat3& m) {
    for (int w = 0; w < 9; ++w) real(first + w) = m[w];
}

std::string_view Crysb::get(Field f) const {
    return std::string_view(text_).substr(f.first - 1, f.size());
}

void Crysb::set(Field f, std::string_view text) {
    text_.replace(f.first - 1, f.size(), padded(text, f.size()));
}

std::string_view Crysb::typsym(int t) const {
    if (t < 1 || t > MAXTYPE) throw std::out_of_range("TYPSYM index");
    return std::string_view(text_).substr(crysb::TYPSYM.first - 1 + 2 * (t - 1), 2);
}

void Crysb::set_typsym(int t, std::string_view symbol) {
    if (t < 1 || t > MAXTYPE) throw std::out_of_range("TYPSYM index");
    text_.replace(crysb::TYPSYM.first - 1 + 2 * (t - 1), 2, padded(symbol, 2));
}

// ---------------------------------------------------------------------------
// The crystal-data reader
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view REALS6 = "(10X,6F10.5)";
constexpr std::string_view INTEGER1 = "(10X,I10)";
constexpr std::string_view FORMUL_LINE = "(10X,5(A2,F9.2,1X),1X,A1)";
constexpr std::string_view SYMMAT_LINE = "(A6,4X,3(3I3,1X,F10.7))";
constexpr std::string_view CENVEC_LINE = "(A6,4X,3(F10.7))";
constexpr std::string_view MATRIX_LINES = "(3(10X,3F15.6,/))";
constexpr std::string_view SFAC_SECOND_LINE = "(10X,3F10.5,2F7.3,F11.3,F5.2)";

double real_of(const fmt::Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* n = std::get_if<long>(&v)) return static_cast<double>(*n);
    return 0.0;
}

long integer_of(const fmt::Value& v) {
    if (const auto* n = std::get_if<long>(&v)) return *n;
    if (const auto* d = std::get_if<double>(&v)) return std::lround(*d);
    return 0;
}

std::string text_of(const fmt::Value& v) {
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    return {};
}

[[noreturn]] void contents_stop(Context& ctx, std::string_view key, std::string_view routine) {
    crysda_contents_stop(ctx, key, routine);
}

// The first of several lines (count values spread evenly over them) that the format
// cannot read.
std::string unreadable_line(const fmt::Format& format, const std::vector<std::string>& lines, std::size_t count) {
    const std::size_t per_line = count / lines.size();
    for (std::size_t n = 1; n < lines.size(); ++n) {
        try {
            format.read(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(n)), per_line * n);
        } catch (const fmt::FormatError&) {
            return lines[n - 1];
        }
    }
    return lines.back();
}

// Decodes count values of lines with a format; a field that cannot be read in its
// layout puts its line into CARD and ends in the contents stop.
std::vector<fmt::Value> decode(Context& ctx, std::string_view key, std::string_view format_text,
                               const std::vector<std::string>& lines, std::size_t count,
                               std::string_view routine = "RDCRYS") {
    const fmt::Format format(format_text);
    try {
        return format.read(lines, count);
    } catch (const fmt::FormatError&) {
        ctx.systb.set(CARD, unreadable_line(format, lines, count));
        contents_stop(ctx, key, routine);
    }
}

// The next line of the file (not into CARD); the end of the file is a contents stop.
std::string next_line(Context& ctx, int iunit, std::string_view key, std::string_view routine = "RDCRYS") {
    std::string line;
    if (ctx.units.read_line(iunit, line) != IO_OK) contents_stop(ctx, key, routine);
    return line;
}

std::string shown(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", value);
    return text.data();
}

// A metric tensor of a real cell: every element finite, the diagonal positive (and at
// most diagonal_max), the matrix symmetric and positive definite (leading minors above
// 0). The reciprocal metric SSMAT gives (sin(theta)/lambda)**2 of every reflection,
// which the programs turn into shell and table indices; the direct metric RRMAT gives
// the distances behind site multiplicities and contacts.
std::optional<std::string> metric_fault(const Mat3& g, std::string_view name, double diagonal_max) {
    auto element = [&](int i, int j) { return g[mat_index(i, j)]; };
    auto fault = [&](int i, int j, std::string_view why) {
        const std::string join = why.starts_with("but") ? " " : ", ";
        return std::string(name) + "(" + std::to_string(i) + "," + std::to_string(j) + ") is " + shown(element(i, j)) +
               join + std::string(why);
    };
    const std::string diagonal_range =
        std::isfinite(diagonal_max) ? "not within 0 to " + shown(diagonal_max) : std::string("not above 0");
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            if (!std::isfinite(element(i, j))) return fault(i, j, "not a number");
        }
        if (!(element(i, i) > 0.0 && element(i, i) <= diagonal_max)) return fault(i, i, diagonal_range);
    }
    // A single damaged off-diagonal element leaves g12 g21 small, yet h'Gh sees their
    // mean: the minors below are only a test of a symmetric matrix.
    for (int i = 1; i <= 3; ++i) {
        for (int j = i + 1; j <= 3; ++j) {
            if (std::abs(element(i, j) - element(j, i)) > METRIC_ASYMMETRY_MAX * std::sqrt(element(i, i) * element(j, j))) {
                return fault(i, j, "but " + std::string(name) + "(" + std::to_string(j) + "," + std::to_string(i) +
                                       ") is " + shown(element(j, i)));
            }
        }
    }
    const double minor2 = element(1, 1) * element(2, 2) - element(1, 2) * element(2, 1);
    const double det = element(1, 1) * (element(2, 2) * element(3, 3) - element(2, 3) * element(3, 2)) -
                       element(1, 2) * (element(2, 1) * element(3, 3) - element(2, 3) * element(3, 1)) +
                       element(1, 3) * (element(2, 1) * element(3, 2) - element(2, 2) * element(3, 1));
    if (!(minor2 > 0.0 && det > 0.0)) return std::string(name) + " is no metric (not positive definite)";
    return std::nullopt;
}

// G and G* describe one cell: their product is the unit matrix. Each element of the
// product is compared in units of sqrt(g_ii g*_jj), the size its terms can reach.
std::optional<std::string> inverse_metrics_fault(const Mat3& g, const Mat3& gs) {
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            double p = 0.0;
            for (int k = 1; k <= 3; ++k) p += g[mat_index(i, k)] * gs[mat_index(k, j)];
            const double scale = std::sqrt(g[mat_index(i, i)] * gs[mat_index(j, j)]);
            if (!(std::abs(p - (i == j ? 1.0 : 0.0)) <= METRICS_INVERSE_TOLERANCE * scale)) {
                return "RRMAT x SSMAT has (" + std::to_string(i) + "," + std::to_string(j) + ") = " + shown(p) +
                       ", not " + (i == j ? "1" : "0");
            }
        }
    }
    return std::nullopt;
}

class CrysdaReader {
public:
    CrysdaReader(Context& ctx, int iunit, Crystal& crys) : ctx_(ctx), iunit_(iunit), crys_(crys) {}

    void read_all();

private:
    // Finds the record of the key (CARD) or stops with the search message.
    std::string find(std::string_view key);
    std::vector<fmt::Value> values(std::string_view key, std::string_view format_text, std::size_t count) {
        return decode(ctx_, key, format_text, {find(key)}, count);
    }
    double first_real(std::string_view key) { return real_of(values(key, REALS6, 1).at(0)); }
    // A number beyond the int range stays beyond every bound a count is held to.
    int integer(std::string_view key) {
        const long n = integer_of(values(key, INTEGER1, 1).at(0));
        return static_cast<int>(std::clamp<long>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    // An integer record within lo..hi, or the stop names the record and the value.
    int bounded_integer(std::string_view key, int lo, int hi) {
        const auto n = static_cast<double>(integer_of(values(key, INTEGER1, 1).at(0)));
        return checked_value(ctx_, "CRYSDA", key, n, lo, hi, "RDCRYS");
    }
    // A real value within lo..hi (finite), or the stop names the field and the value.
    double bounded(const std::string& field, double value, double lo, double hi);
    [[noreturn]] void refuse(const std::string& field, double value, double lo, double hi);
    void check_reals();
    void check_matrix(std::string_view key, int first_word, double limit);
    void reals(std::string_view key, int first_word);
    void compound_code();
    void wave();
    void formula();
    void operators();
    void lattice();
    void matrix(std::string_view key, int first_word);
    void multiplicity();
    void origins();
    // A rotation element or a translation (in cells) of an operator or centring vector:
    // within -1..1, or the stop names the field; they become site multiplicities and
    // integer shifts.
    int operator_field(const std::string& field, double value) {
        return checked_value(ctx_, "CRYSDA", field, value, -1, 1, "RDCRYS");
    }

    Context& ctx_;
    int iunit_;
    Crystal& crys_;
};

double CrysdaReader::bounded(const std::string& field, double value, double lo, double hi) {
    if (std::isfinite(value) && value >= lo && value <= hi) return value;
    refuse(field, value, lo, hi);
}

void CrysdaReader::refuse(const std::string& field, double value, double lo, double hi) {
    const std::string what = "Damaged file CRYSDA: " + field + " is " + shown(value);
    const std::string range = ", not within " + shown(lo) + " to " + shown(hi);
    kerror(ctx_, what.size() + range.size() <= ERROR_TEXT_CHARS ? what + range : what, 0, "RDCRYS");
}

std::string indexed(std::string_view key, int i) { return std::string(key) + "(" + std::to_string(i) + ")"; }

// The real records other than the formula and the matrices: the cell a cell (edges within
// what the job starter takes), its deviations and reciprocal cell within their fields,
// the volume that of the cell, and the rest within what the writer's fields hold.
void CrysdaReader::check_reals() {
    const Crysa& a = crys_.a;
    for (int i = 1; i <= 6; ++i) {
        bounded(indexed("CELLSD", i), a.real(crysa::CELLSD + i - 1), -CELL_EDGE_MAX, CELL_EDGE_MAX);
    }
    for (int i = 1; i <= 3; ++i) bounded(indexed("RCELL", i), a.rcell(i), RCELL_EDGE_MIN, RCELL_EDGE_MAX);
    for (int i = 4; i <= 6; ++i) {
        if (!(a.rcell(i) > 0.0 && a.rcell(i) < 180.0)) refuse(indexed("RCELL", i), a.rcell(i), 0.0, 180.0);
    }
    const double volume = rcellr(cell_of(a)).volume;
    const double volum = a.real(crysa::VOLUM);
    if (!(std::abs(volum - volume) <= VOLUME_TOLERANCE * volume + 0.001)) {
        kerror(ctx_, "Damaged file CRYSDA: VOLUM is " + shown(volum) + " but CELL gives " + shown(volume), 0,
               "RDCRYS");
    }
    bounded("WAVE", a.real(crysa::WAVE), WAVE_MIN, WAVE_MAX);
    bounded("MOLW", a.real(crysa::MOLW), 0.0, FIELD_F10_MAX);
    bounded("F000", a.real(crysa::F000), 0.0, FIELD_F10_MAX);
    bounded("MU", a.real(crysa::MU), 0.0, FIELD_F10_MAX);
}

// Each element of a matrix within -limit..limit: FRAC2C holds the axes (no longer than
// an edge), CART2F the reciprocal vectors (no longer than a reciprocal edge).
void CrysdaReader::check_matrix(std::string_view key, int first_word, double limit) {
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            bounded(std::string(key) + "(" + std::to_string(i) + "," + std::to_string(j) + ")",
                    crys_.a.real(crysa::matrix(first_word, i, j)), -limit, limit);
        }
    }
}

std::string CrysdaReader::find(std::string_view key) {
    if (rdcryb(ctx_, iunit_, key) != KEND_FOUND) {
        set_message_fmt(ctx_, "(' ERROR : search for keyword ',A6,' on CRYSDA file failed')", {std::string(key)});
        shout(ctx_);
        contents_stop(ctx_, key, "RDCRYS");
    }
    return std::string(ctx_.systb.get(CARD));
}

void CrysdaReader::reals(std::string_view key, int first_word) {
    const auto v = values(key, REALS6, 6);
    for (int i = 0; i < 6; ++i) crys_.a.real(first_word + i) = real_of(v[i]);
}

void CrysdaReader::compound_code() {
    find("CRYSDA");
    if (crys_.rdcrys_calls == 1) write_fmt(ctx_, lis2_slot(ctx_), "(' Input crystal data file  CRYSDA')");
    kerinb(ctx_);
    const std::string word2(ctx_.systb.lit(2));
    const std::string ccode(ctx_.systb.get(CCODE));
    if (rtrim(ccode).empty() || ccode == "CCODE ") ctx_.systb.set(CCODE, word2);
    if (ctx_.systb.get(CCODE) != word2) {
        write_fmt(ctx_, lis1_slot(ctx_), "(' Error: compound code on CRYSDA file is: ',A6,' expected: ',A6)",
                  {word2, std::string(ctx_.systb.get(CCODE))});
        contents_stop(ctx_, "CRYSDA", "RDCRYS");
    }
}

void CrysdaReader::wave() {
    const auto v = values("WAVE", "(10X,A2,8X,F10.6)", 2);
    crys_.b.set(crysb::RADSYM, text_of(v[0]));
    crys_.a.real(crysa::WAVE) = real_of(v[1]);
}

// Symbol and count of types 1-5; a "=" in column 72 continues with types 6-10.
void CrysdaReader::formula() {
    std::vector<std::string> lines{find("FORMUL")};
    for (int part = 0; part < 2; ++part) {
        const auto v = decode(ctx_, "FORMUL", FORMUL_LINE, {lines.back()}, 11);
        for (int i = 0; i < 5; ++i) {
            const int t = 5 * part + i + 1;
            crys_.b.set_typsym(t, text_of(v[2 * i]));
            crys_.a.real(crysa::FORMUL + t - 1) = bounded(indexed("FORMUL", t), real_of(v[2 * i + 1]), 0.0, MAX_CELL_ATOMS);
        }
        if (part == 1 || text_of(v[10]) != "=") break;
        lines.push_back(next_line(ctx_, iunit_, "FORMUL"));
    }
}

// NSYMM and its SYMMAT lines: per row j the integers R(j,1..3) and T(j).
void CrysdaReader::operators() {
    const int nsymm = integer("NSYMM");
    if (nsymm < 1 || nsymm > MAXSYM) contents_stop(ctx_, "NSYMM", "RDCRYS");
    crys_.a(crysa::NSYMM) = nsymm;
    std::string label;
    for (int k = 1; k <= nsymm; ++k) {
        const std::string line = next_line(ctx_, iunit_, "NSYMM");
        const auto v = decode(ctx_, "NSYMM", SYMMAT_LINE, {line}, 13);
        label = text_of(v[0]);
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) {
                const std::string field =
                    "R(" + std::to_string(j) + "," + std::to_string(i) + ") of SYMMAT " + std::to_string(k);
                crys_.a(crysa::symrot(j, i, k)) =
                    operator_field(field, static_cast<double>(integer_of(v[1 + 4 * (j - 1) + (i - 1)])));
            }
            const double t = real_of(v[4 * j]);
            operator_field("T(" + std::to_string(j) + ") of SYMMAT " + std::to_string(k), t);
            crys_.a.real(crysa::symtra(j, k)) = t;
        }
    }
    if (label != "SYMMAT") contents_stop(ctx_, "NSYMM", "RDCRYS");
}

void CrysdaReader::lattice() {
    const int nlatt = integer("NLATT");
    if (nlatt < 1 || nlatt > MAXLATT) contents_stop(ctx_, "NLATT", "RDCRYS");
    crys_.a(crysa::NLATT) = nlatt;
    std::string label;
    for (int l = 1; l <= nlatt; ++l) {
        const auto v = decode(ctx_, "NLATT", CENVEC_LINE, {next_line(ctx_, iunit_, "NLATT")}, 4);
        label = text_of(v[0]);
        for (int i = 1; i <= 3; ++i) {
            const double t = real_of(v[i]);
            operator_field("CENVEC(" + std::to_string(i) + "," + std::to_string(l) + ")", t);
            crys_.a.real(crysa::cenvec(i, l)) = t;
        }
    }
    if (label != "CENVEC") contents_stop(ctx_, "NLATT", "RDCRYS");
}

// The key line and the next two lines: line i holds row i of the matrix.
void CrysdaReader::matrix(std::string_view key, int first_word) {
    find(key);
    ctx_.units.backspace(iunit_);
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) lines.push_back(next_line(ctx_, iunit_, key));
    const auto v = decode(ctx_, key, MATRIX_LINES, lines, 9);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) crys_.a.real(crysa::matrix(first_word, i, j)) = real_of(v[3 * (i - 1) + (j - 1)]);
    }
}

void CrysdaReader::read_all() {
    compound_code();
    reals("CELL", crysa::CELL);
    check_cell_read(ctx_, "CRYSDA", cell_of(crys_.a), "RDCRYS");
    reals("CELLSD", crysa::CELLSD);
    crys_.b.set(crysb::SPGR, find("SPGR").substr(10, 16));
    reals("RCELL", crysa::RCELL);
    crys_.a.real(crysa::VOLUM) = first_real("VOLUM");
    wave();
    formula();
    crys_.a.real(crysa::MOLW) = first_real("MOLW");
    crys_.a.real(crysa::Z) = bounded_integer("Z", 1, static_cast<int>(MAX_Z));
    crys_.a(crysa::NELEC) = bounded_integer("NELEC", 0, static_cast<int>(NELEC_MAX));
    crys_.a.real(crysa::F000) = first_real("F000");
    crys_.a.real(crysa::MU) = first_real("MU");
    check_reals();
    crys_.a(crysa::ICENT) = integer("ICENT");  // ICENT and IMULT: checked with the operators
    crys_.a(crysa::ILATT) = bounded_integer("ILATT", 1, ILATT_MAX);
    crys_.a(crysa::ISYST) = bounded_integer("ISYST", 1, ISYST_MAX);
    crys_.a(crysa::ILAUE) = bounded_integer("ILAUE", 1, ILAUE_MAX);
    crys_.a(crysa::IMULT) = integer("IMULT");
    crys_.a(crysa::IUNIQ) = bounded_integer("IUNIQ", 0, IUNIQ_MAX);
    crys_.a(crysa::IPOLA) = bounded_integer("IPOLA", 0, IPOLA_MAX);
    const int ntype = integer("NTYPE");
    if (ntype < 0 || ntype > MAXTYPE) contents_stop(ctx_, "NTYPE", "RDCRYS");
    crys_.a(crysa::NTYPE) = ntype;
    // The file gives atoms per formula unit; the block holds them per cell. The count per
    // formula unit is rounded to its two decimals, so a cell of MAX_CELL_ATOMS atoms may
    // read up to half a hundredth per formula unit more.
    const double z = crys_.a.real(crysa::Z);
    for (int t = 1; t <= ntype; ++t) {
        const double per_cell = crys_.a.formul(t) * z;
        crys_.a.real(crysa::FORMUL + t - 1) =
            bounded(indexed("FORMUL", t) + " x Z", per_cell, 0.0, MAX_CELL_ATOMS + FORMUL_ROUNDING * z);
    }
    operators();
    lattice();
    multiplicity();
    matrix("FRAC2C", crysa::FRAC2C);
    matrix("CART2F", crysa::CART2F);
    matrix("RRMAT", crysa::RRMAT);
    matrix("SSMAT", crysa::SSMAT);
    check_matrix("FRAC2C", crysa::FRAC2C, CELL_EDGE_MAX);
    check_matrix("CART2F", crysa::CART2F, RCELL_EDGE_MAX);
    if (const auto fault = metrics_fault(crys_.a.matrix(crysa::RRMAT), crys_.a.matrix(crysa::SSMAT))) {
        kerror(ctx_, "Damaged file CRYSDA: " + *fault, 0, "RDCRYS");
    }
    origins();
}

// IMULT divides the cell contents into sites: it is the count of general positions the
// operators, the centre and the lattice vectors make.
void CrysdaReader::multiplicity() {
    const Crysa& a = crys_.a;
    checked_value(ctx_, "CRYSDA", "ICENT", a.icent(), 1, 2, "RDCRYS");
    const int wanted = a.nsymm() * a.nlatt() * a.icent();
    if (a.imult() != wanted) {
        kerror(ctx_, "Damaged file CRYSDA: IMULT is " + std::to_string(a.imult()) + ", not NSYMM x NLATT x ICENT = " +
                         std::to_string(wanted), 0, "RDCRYS");
    }
}

// The alternative origins, which the block does not hold: the programs that use them
// read them again. They are checked here once for all: NORIG a count ORIGNS can hold,
// each ORGVEC record that follows it readable, its components within -1..1. A file
// without them, or with fewer ORGVEC records, is left to those programs.
void CrysdaReader::origins() {
    if (rdcryb(ctx_, iunit_, "NORIG") != KEND_FOUND) return;
    const long norig = integer_of(decode(ctx_, "NORIG", INTEGER1, {std::string(ctx_.systb.get(CARD))}, 1).at(0));
    checked_value(ctx_, "CRYSDA", "NORIG", static_cast<double>(norig), 1, NORIG_MAX, "RDCRYS");
    for (long n = 1; n <= norig; ++n) {
        std::string line;
        if (ctx_.units.read_line(iunit_, line) != IO_OK || line.rfind("ORGVEC", 0) != 0) break;
        const auto v = decode(ctx_, "ORGVEC", "(10X,3F10.7)", {line}, 3);
        for (int i = 1; i <= 3; ++i) {
            const double c = real_of(v[i - 1]);
            if (!(c >= -1.0 && c <= 1.0)) {
                kerror(ctx_, "Damaged file CRYSDA: ORGVEC(" + std::to_string(i) + "," + std::to_string(n) + ") is " +
                                 shown(c) + ", not within -1 to 1", 0, "RDCRYS");
            }
        }
    }
}

void print_cell(Context& ctx, const Crystal& crys, int slot_number) {
    std::vector<fmt::Value> items;
    for (int i = 1; i <= 6; ++i) items.emplace_back(crys.a.cell(i));
    items.emplace_back(std::string(crys.b.get(crysb::SPGR)));
    write_fmt(ctx, slot_number, "(' Cell',3F8.3,3F7.2,'  SpGr ',A16)", items);
}

}  // namespace

void crysda_contents_stop(Context& ctx, std::string_view key, std::string_view routine) {
    write_fmt(ctx, lis1_slot(ctx),
              "(' ERROR : CONTENTS OF CRYSDA FILE INCORRECT: ',/,' ERROR ! TRYING TO READ RECORD: ',A6)",
              {std::string(key)});
    kerner(ctx, -6, routine);
}

void rdcrys(Context& ctx, int iunit, Crystal& crys) {
    if (filinq(ctx, iunit, "CRYSDA", Form::Formatted, Access::Input) != KSTAT_EXISTS) {
        kerror(ctx, fmt::line("(' ERROR no crysda file found for ',A6)", {std::string(ctx.systb.get(CCODE))}), 0,
               "RDCRYS");
    }
    ++crys.rdcrys_calls;
    crys.a.clear();
    crys.b = Crysb{};
    CrysdaReader(ctx, iunit, crys).read_all();
    if (crys.rdcrys_calls == 1) {
        print_cell(ctx, crys, lis2_slot(ctx));
        const std::string_view program = ctx.systb.get(PRGNAM);
        if (program == "QZSTART " || program == "FFT     ") print_cell(ctx, crys, lis1_slot(ctx));
    }
}

int rdcryb(Context& ctx, int iunit, std::string_view key) {
    const std::string wanted = padded(key, WORD_CHARS);
    int kend = -3;
    std::string line;
    for (;;) {
        const int status = ctx.units.read_line(iunit, line);
        if (status == IO_OK) ctx.systb.set(CARD, line);
        const std::string_view card = ctx.systb.get(CARD);
        if (status != IO_OK || card.substr(0, 4) == "END ") {
            ++kend;
            ctx.units.rewind(iunit);
            if (kend < -1) continue;
            return KEND_MISSING;
        }
        if (card.substr(0, 6) == wanted) return KEND_FOUND;
        if (card.substr(0, 5) == "TITLE" && ctx.systb.is_blank(TITLE)) ctx.systb.set(TITLE, card.substr(10, 64));
    }
}

void rdcryx(Context& ctx, int iunit, std::string_view key, std::span<double> v) {
    const std::size_t n = v.size();
    const bool sfac = padded(key, WORD_CHARS) == "SFAC  ";
    if (rdcryb(ctx, iunit, key) != KEND_FOUND || (n > 6 && !sfac) || n > 13) kerner(ctx, -2, "RDCRYX");
    const std::size_t m = std::min<std::size_t>(n, 6);
    const auto first = decode(ctx, key, REALS6, {std::string(ctx.systb.get(CARD))}, m, "RDCRYX");
    for (std::size_t i = 0; i < m; ++i) v[i] = real_of(first[i]);
    if (n <= 6) return;
    const std::string line = next_line(ctx, iunit, key, "RDCRYX");
    const auto second = decode(ctx, key, SFAC_SECOND_LINE, {line}, n - 6, "RDCRYX");
    for (std::size_t i = 6; i < n; ++i) v[i] = real_of(second[i - 6]);
}

// ---------------------------------------------------------------------------
// Cell geometry
// ---------------------------------------------------------------------------

Cell cell_of(const Crysa& a) {
    Cell c{};
    for (int i = 1; i <= 6; ++i) c[i - 1] = a.cell(i);
    return c;
}

std::optional<std::string> metrics_fault(const Mat3& g, const Mat3& gs) {
    if (auto fault = metric_fault(g, "RRMAT", std::numeric_limits<double>::infinity())) return fault;
    if (auto fault = metric_fault(gs, "SSMAT", SSMAT_DIAGONAL_MAX)) return fault;
    return inverse_metrics_fault(g, gs);
}

void check_cell_read(Context& ctx, std::string_view file, const Cell& cell, std::string_view routine) {
    constexpr std::array<const char*, 6> names = {"a", "b", "c", "alpha", "beta", "gamma"};
    // Below this the cell's volume is less than 1/1000 of abc: no crystal lattice.
    constexpr double GRAM_MIN = 1e-6;
    const std::string what = "Impossible CELL on " + std::string(rtrim(file)) + ": ";
    std::string fault;
    for (std::size_t i = 0; i < 6 && fault.empty(); ++i) {
        const bool edge = i < 3;
        const std::string value = std::string(names[i]) + " is " + shown(cell[i]);
        if (!edge && !(cell[i] > 0.0 && cell[i] < 180.0)) fault = value + ", not within 0 to 180";
        if (edge && !(cell[i] > CELL_EDGE_MIN)) fault = value + ", not above " + shown(CELL_EDGE_MIN);
        if (edge && cell[i] >= CELL_EDGE_MAX) fault = value + ", not below " + shown(CELL_EDGE_MAX);
    }
    if (fault.empty()) {
        const double ca = cosd(cell[3]), cb = cosd(cell[4]), cc = cosd(cell[5]);
        if (!(1.0 - ca * ca - cb * cb - cc * cc + 2.0 * ca * cb * cc > GRAM_MIN)) fault = "its angles make no cell";
    }
    if (fault.empty()) return;
    set_message_fmt(ctx, "(' CELL on ',A,':',6F10.4)",
                    {std::string(rtrim(file)), cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]});
    shout(ctx);
    kerror(ctx, what + fault, 0, routine);
}

ReciprocalCell rcellr(const Cell& cell) {
    const double ca = cosd(cell[3]), cb = cosd(cell[4]), cc = cosd(cell[5]);
    const double sa = std::sqrt(1.0 - ca * ca), sb = std::sqrt(1.0 - cb * cb), sc = std::sqrt(1.0 - cc * cc);
    const std::array<double, 3> cosr = {(cb * cc - ca) / (sb * sc), (ca * cc - cb) / (sa * sc),
                                        (ca * cb - cc) / (sa * sb)};
    ReciprocalCell r;
    r.volume = cell[0] * cell[1] * cell[2] *
               std::sqrt(1.0 - ca * ca - cb * cb - cc * cc + 2.0 * ca * cb * cc);
    r.rcell[0] = cell[1] * cell[2] * sa / r.volume;
    r.rcell[1] = cell[0] * cell[2] * sb / r.volume;
    r.rcell[2] = cell[0] * cell[1] * sc / r.volume;
    for (int i = 0; i < 3; ++i) {
        const double sine = std::sqrt(std::max(0.0, 1.0 - cosr[i] * cosr[i]));
        double angle = std::asin(std::min(1.0, sine)) * DEG;
        if (cosr[i] < 0.0) angle = 180.0 - angle;
        r.rcell[3 + i] = angle;
    }
    return r;
}

Mat3 cellrr(const Cell& cell) {
    const double a = cell[0], b = cell[1], c = cell[2];
    Mat3 g{};
    g[mat_index(1, 1)] = a * a;
    g[mat_index(2, 2)] = b * b;
    g[mat_index(3, 3)] = c * c;
    g[mat_index(1, 2)] = g[mat_index(2, 1)] = a * b * cosd(cell[5]);
    g[mat_index(1, 3)] = g[mat_index(3, 1)] = a * c * cosd(cell[4]);
    g[mat_index(2, 3)] = g[mat_index(3, 2)] = b * c * cosd(cell[3]);
    return g;
}

Mat3 matf2c(const Cell& cell) {
    const double a = cell[0], b = cell[1], c = cell[2];
    const double alpha = cell[3], beta = cell[4], gamma = cell[5];
    const double s = (alpha + beta + gamma) / 2.0;
    const double v = 2.0 * a * b * c * std::sqrt(sind(s) * sind(s - alpha) * sind(s - beta) * sind(s - gamma));
    Mat3 m{};
    m[mat_index(1, 1)] = a;
    m[mat_index(1, 2)] = b * cosd(gamma);
    m[mat_index(1, 3)] = c * cosd(beta);
    m[mat_index(2, 2)] = b * sind(gamma);
    m[mat_index(2, 3)] = -c * (cosd(beta) * cosd(gamma) - cosd(alpha)) / sind(gamma);
    m[mat_index(3, 3)] = v / (a * b * sind(gamma));
    return m;
}

// ---------------------------------------------------------------------------
// Cell contents
// ---------------------------------------------------------------------------

CellContents celzat(Context& ctx, const Crystal& crys) {
    const int ntype = crys.a.ntype();
    std::array<int, MAXTYPE> ztype{};
    for (int t = 1; t <= ntype; ++t) ztype[t - 1] = atomiz(crys.b.typsym(t)).iz;

    CellContents out;
    out.els.fill("  ");
    int previous = 999;
    for (int n = 0; n < ntype; ++n) {
        for (int j = 0; j < ntype; ++j) {
            const int z = ztype[j];
            if (z >= previous) continue;
            const int count = static_cast<int>(std::lround(crys.a.formul(j + 1)));
            if (z == out.iz[n]) {
                out.ncnt[n] += count;
            } else if (z > out.iz[n]) {
                out.iz[n] = z;
                out.ncnt[n] = count;
                out.els[n] = std::string(crys.b.typsym(j + 1));
            }
        }
        previous = out.iz[n];
    }

    std::vector<fmt::Value> els, numbers, counts;
    for (int n = 0; n < ntype; ++n) {
        els.emplace_back(out.els[n]);
        numbers.emplace_back(static_cast<long>(out.iz[n]));
        counts.emplace_back(static_cast<long>(out.ncnt[n]));
    }
    const int lis2 = lis2_slot(ctx);
    write_fmt(ctx, lis2, "(' Cell contents.  Atoms:  ',10(3X,A2))", els);
    write_fmt(ctx, lis2, "(17X,'Z =  : ',10I5)", numbers);
    write_fmt(ctx, lis2, "(' Total number of atoms: ',10I5)", counts);
    return out;
}

}  // namespace korx
