// Checks that the crystal data fit the fixed-width fields of CRYSDA.
#include "qzstart/crysda_fields.hpp"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// The value as the field writes it (no width: a value too wide shows whole).
std::string as_written(double value, FixedField field) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", field.decimals, value);
    return text;
}

std::string indexed(std::string_view key, int i) { return std::string(key) + "(" + std::to_string(i) + ")"; }
std::string indexed(std::string_view key, int i, int j) {
    return std::string(key) + "(" + std::to_string(i) + "," + std::to_string(j) + ")";
}

// The check of one part of the data: its source, the values as the source gave them
// (for the message), and a stop at the first CRYSDA value that does not fit.
struct PartCheck {
    korx::Context& ctx;
    const DataSource& source;
    std::string given;  // the data as the source gave them

    void field(const std::string& key, double value, FixedField field) const {
        if (std::isfinite(value) && fits(value, field)) return;
        const bool high = !(value < 0.0);
        const std::string bound = as_written(high ? field_max(field) : field_min(field), field);
        const std::string shown = as_written(value, field);
        const std::string source_name = source_text(source);
        korx::shout(ctx, " The " + source_name + ": " + given);
        korx::shout(ctx, " gives " + key + " " + shown + " in CRYSDA, whose field (F" + std::to_string(field.width) +
                             "." + std::to_string(field.decimals) + ") holds " + (high ? "at most " : "at least ") +
                             bound + ".");
        const std::string what = source_name + ": " + key + " " + shown;
        const std::string limit = (high ? " above " : " below ") + bound;
        korx::kerror(ctx, what.size() + limit.size() <= korx::ERROR_TEXT_CHARS ? what + limit : what, 0, "CRWRIT");
    }
    // A stop for metrics that the fields hold too coarsely for CRYSDA's reader.
    [[noreturn]] void held(const std::string& fault) const {
        const std::string source_name = source_text(source);
        korx::shout(ctx, " The " + source_name + ": " + given);
        korx::shout(ctx, " gives RRMAT and SSMAT that CRYSDA's fields (F" + std::to_string(AXES_FIELD.width) + "." +
                             std::to_string(AXES_FIELD.decimals) + ", F" + std::to_string(RECIPROCAL_FIELD.width) + "." +
                             std::to_string(RECIPROCAL_FIELD.decimals) + ") hold too coarsely: as written, " + fault +
                             ".");
        korx::kerror(ctx, source_name + ": " + fault, 0, "CRWRIT");
    }
    void matrix(std::string_view key, const MatrixBlock& block, int first, FixedField field_width) const {
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) field(indexed(key, i, j), block.real(matrix::at(first, i, j)), field_width);
        }
    }
};

// The matrix as CRYSDA holds it: each element rounded to the field's decimals.
korx::Mat3 as_held(const MatrixBlock& block, int first, FixedField field) {
    korx::Mat3 m{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) m[korx::mat_index(i, j)] = std::stod(as_written(block.real(matrix::at(first, i, j)), field));
    }
    return m;
}

std::string words_text(const korx::Crysa& a, int first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + short_number(a.real(first + i));
    return text;
}

std::string contents_text(const CrystalPrep& p) {
    std::string text;
    for (int t = 1; t <= p.atoms(formula::NTYPE) && t <= korx::MAXTYPE; ++t) {
        text += (t > 1 ? " " : "") + std::string(korx::rtrim(p.crys.b.typsym(t))) + " " +
                short_number(p.atoms.real(formula::COUNT + t - 1));
    }
    return text + " (Z " + std::to_string(p.atoms(formula::Z)) + ")";
}

// "CELL, UNIT and ZERR of myco.res", or "CELL of myco.res with FORMUL and Z of
// myco.crysin".
DataSource cell_and_contents(const DataSource& cell, const DataSource& contents) {
    if (cell.file == contents.file && !cell.file.empty()) return {cell.file, cell.record + ", " + contents.record};
    return {"", source_text(cell) + " with " + source_text(contents)};
}

std::string orientation_text(const MatrixBlock& block) {
    std::string text;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) text += (text.empty() ? "" : " ") + short_number(block.real(matrix::at(matrix::ORIN, i, j)));
    }
    return text;
}

}  // namespace

double field_max(FixedField field) {
    const int digits = field.decimals > 0 ? field.width - field.decimals - 1 : field.width;
    return std::pow(10.0, digits) - std::pow(10.0, -field.decimals);
}

double field_min(FixedField field) {
    const int digits = field.decimals > 0 ? field.width - field.decimals - 2 : field.width - 1;
    return -(std::pow(10.0, digits) - std::pow(10.0, -field.decimals));
}

bool fits(double value, FixedField field) {
    return std::isfinite(value) && as_written(value, field).size() <= static_cast<std::size_t>(field.width);
}

void check_cell_fields(korx::Context& ctx, const CrystalPrep& p) {
    const korx::Crysa& a = p.crys.a;
    const PartCheck cell{ctx, p.from.cell, words_text(a, korx::crysa::CELL, 6)};
    for (int i = 1; i <= 6; ++i) cell.field(indexed("CELL", i), a.cell(i), CELL_FIELD);
    const PartCheck esds{ctx, p.from.esds, words_text(a, korx::crysa::CELLSD, 6)};
    for (int i = 1; i <= 6; ++i) esds.field(indexed("CELLSD", i), a.real(korx::crysa::CELLSD + i - 1), CELL_FIELD);
    for (int i = 1; i <= 6; ++i) cell.field(indexed("RCELL", i), a.rcell(i), i <= 3 ? RCELL_EDGE_FIELD : CELL_FIELD);
    cell.field("VOLUM", a.real(korx::crysa::VOLUM), VOLUM_FIELD);
    esds.field("Sigma(VOLUM)", p.celtt.real(celtt::SIGVOL), VOLUM_FIELD);
    // The equivalent cells are 0 unless the group has them, and written only then.
    cell.field(indexed("EQRHOM", 1), p.celtt.real(celtt::RHO_A), CELL_FIELD);
    cell.field(indexed("EQRHOM", 2), p.celtt.real(celtt::RHO_ALPHA), CELL_FIELD);
    cell.field(indexed("EQHEXA", 1), p.celtt.real(celtt::HEX_A), CELL_FIELD);
    cell.field(indexed("EQHEXA", 2), p.celtt.real(celtt::HEX_C), CELL_FIELD);
    cell.matrix("FRAC2C", p.matrix, matrix::FRAC2C, AXES_FIELD);
    cell.matrix("CART2F", p.matrix, matrix::CART2F, RECIPROCAL_FIELD);
    cell.matrix("RRMAT", p.matrix, matrix::RRMAT, AXES_FIELD);
    cell.matrix("SSMAT", p.matrix, matrix::SSMAT, RECIPROCAL_FIELD);
    // The metrics as written must pass CRYSDA's reader: a cell whose reciprocal metric
    // has too few digits in F15.11 (an edge of thousands of A beside short ones) is
    // refused here, naming the user's file, not in the CRYSDA just written.
    const auto fault = korx::metrics_fault(as_held(p.matrix, matrix::RRMAT, AXES_FIELD),
                                           as_held(p.matrix, matrix::SSMAT, RECIPROCAL_FIELD));
    if (fault) cell.held(*fault);
    if (p.matrix(matrix::KORIN) == 1) {
        const PartCheck orientation{ctx, p.from.orientation, orientation_text(p.matrix)};
        orientation.matrix("ORIN", p.matrix, matrix::ORIN, RECIPROCAL_FIELD);
    }
}

void check_contents_fields(korx::Context& ctx, const CrystalPrep& p) {
    const PartCheck contents{ctx, p.from.contents, contents_text(p)};
    for (int t = 1; t <= p.atoms(formula::NTYPE) && t <= korx::MAXTYPE; ++t) {
        contents.field(indexed("FORMUL", t), p.atoms.real(formula::COUNT + t - 1), FORMUL_FIELD);
        contents.field(indexed("CELLCO", t), p.atoms(formula::PERCELL + t - 1), CELLCO_FIELD);
    }
    contents.field("MOLW", p.crys.a.real(korx::crysa::MOLW), MOLW_FIELD);
    contents.field("F000", p.atoms.real(formula::F000), F000_FIELD);
    // MU and DCALC are the contents over the cell's volume: both sources decide them.
    const DataSource both = cell_and_contents(p.from.cell, p.from.contents);
    const PartCheck density{ctx, both, words_text(p.crys.a, korx::crysa::CELL, 6) + "; " + contents_text(p)};
    density.field("MU", p.atoms.real(formula::MU), MU_FIELD);
    density.field("DCALC", p.atoms.real(formula::DCALC), DCALC_FIELD);
    // NELEC (I10) holds ten types of CELLCO's 999999 atoms of element 100 and more.
}

}  // namespace qzstart
