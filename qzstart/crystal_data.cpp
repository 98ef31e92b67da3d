// The crystal-data driver and its sources.
#include "qzstart/crystal_data.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/help.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/cell_check.hpp"
#include "qzstart/cell_contents.hpp"
#include "qzstart/crysda_fields.hpp"
#include "qzstart/crysda_writer.hpp"
#include "qzstart/crysin.hpp"
#include "qzstart/crysin_origin.hpp"
#include "qzstart/model_files.hpp"
#include "qzstart/radiation.hpp"
#include "qzstart/shelx_cif.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/unit_slots.hpp"

namespace qzstart {

namespace {

constexpr const char* kRoutine = "CRINIT";
constexpr double HELP_NO_CELL = 160;
constexpr double MIN_ANGLE = 40.0;  // degrees
// Programs of the call line that run without questions.
constexpr std::array<std::string_view, 5> kAutomaticPrograms{"ZARUVO", "VORTEL", "BLORM",
                                                             "KELMOR", "VERO"};

using Items = std::vector<korx::fmt::Value>;

int terminal(const korx::Context& ctx) { return korx::terminal_slot(ctx); }
int lis1(const korx::Context& ctx) { return korx::lis1_slot(ctx); }
std::string ccode(const korx::Context& ctx) { return std::string(ctx.systb.get(korx::CCODE)); }

// Merged data depend on the crystal data: an existing BINFO is deleted.
void discard_binfo(korx::Context& ctx) {
    if (korx::filinq(ctx, SLOT_BINFO, "BINFO", korx::Form::Unformatted, korx::Access::Test) !=
        korx::KSTAT_EXISTS) {
        return;
    }
    korx::filclo(ctx, SLOT_BINFO, korx::CloseKey::Delete);
    korx::shout(ctx, " Existing BINFO file discarded");
    if (ctx.systa(korx::KOPT2) == OPTION_DODEVO) return;
    constexpr std::string_view note =
        "(/,' Note: the CRYSDA file for compound ',A6,' is (re)created.',/,"
        "' A change of space group requires',' a rerun of program DODEVO,',/,"
        "' and a change of cell',' contents requires an update of scale and B,',/,"
        "' therefore the existing BINFO file cannot be trusted.',/)";
    korx::write_fmt(ctx, terminal(ctx), note, {ccode(ctx)});
    korx::write_fmt(ctx, lis1(ctx), note, {ccode(ctx)});
}

void check_job(korx::Context& ctx) {
    if (ctx.systa(korx::KJOBST) == -1) korx::kerror(ctx, "No  QZJOB file", 3, kRoutine);
    if (korx::rtrim(ctx.systb.get(korx::CCODE)) == "END") {
        korx::kerror(ctx, "Bad QZJOB file", 3, kRoutine);
    }
    korx::parse_card(ctx, ctx.call_line);
    const std::string program(korx::rtrim(ctx.systb.lit(2)));
    for (auto name : kAutomaticPrograms) {
        if (program == name) ctx.systa(korx::AUTO) = 1;
    }
}

void clear_sources(CrystalPrep& p) {
    p.matrix(matrix::KORIN) = 0;
    p.crys.b.set(korx::crysb::SPGR, "");
    p.crys.b.set(korx::crysb::RADSYM, "");
    for (int t = 1; t <= korx::MAXTYPE; ++t) {
        p.crys.a.real(korx::crysa::FORMUL + t - 1) = 0.0;
        p.crys.b.set_typsym(t, "");
    }
}

void list_formula(korx::Context& ctx, const CrystalPrep& p) {
    Items items;
    for (int t = 1; t <= p.crys.a.ntype(); ++t) {
        items.emplace_back(std::string(p.crys.b.typsym(t)));
        items.emplace_back(p.atoms.real(formula::COUNT + t - 1));
    }
    korx::write_fmt(ctx, lis1(ctx), "(' FORMUL    ',5(A2,F7.2,2X),/,11X,5(A2,F7.2,2X))", items);
    korx::write_fmt(ctx, lis1(ctx), "(' Z         ',F10.2,10X,'Number of formula units/cell')",
                    {p.crys.a.real(korx::crysa::Z)});
}

// The orientation matrix of an old CRYSDA, when it has one (line i holds row i).
void take_old_orientation(korx::Context& ctx, CrystalPrep& p) {
    if (korx::rdcryb(ctx, SLOT_CRYSDA, "ORIN  ") != korx::KEND_FOUND) return;
    ctx.units.backspace(SLOT_CRYSDA);
    std::vector<std::string> lines(3);
    for (auto& line : lines) ctx.units.read_line(SLOT_CRYSDA, line);
    const auto values = korx::fmt::Format("(2(10X,3F15.6,/),10X,3F15.6)").read(lines);
    Items rows;
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            const auto& v = values.at(static_cast<std::size_t>(3 * (i - 1) + j - 1));
            const double x = std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0;
            p.matrix.real(matrix::at(matrix::ORIN, i, j)) = x;
            rows.emplace_back(x);
        }
    }
    korx::write_fmt(ctx, lis1(ctx), "(' ORIN      ',3F15.11,/,11X,3F15.11,/,11X,3F15.11)", rows);
    p.matrix(matrix::KORIN) = 1;
}

void take_old_crysda(korx::Context& ctx, CrystalPrep& p, int& keycel) {
    ctx.systa(KCRYDA) =
        korx::filinq(ctx, SLOT_CRYSDA, "CRYSDA", korx::Form::Formatted, korx::Access::Input);
    if (ctx.systa(KCRYDA) != korx::KSTAT_EXISTS) return;
    korx::rdcrys(ctx, SLOT_CRYSDA, p.crys);
    korx::write_fmt(ctx, lis1(ctx), "(/,/,' Data as found in the existing CRYSDA file',/)");
    korx::write_fmt(ctx, lis1(ctx), "(' CELL      ',6F10.5)", real_words(p.crys.a, korx::crysa::CELL, 6));
    korx::write_fmt(ctx, lis1(ctx), "(' CELLSD    ',6F10.5)", real_words(p.crys.a, korx::crysa::CELLSD, 6));
    korx::write_fmt(ctx, lis1(ctx), "(' SPGR      ',A16)",
                    {std::string(p.crys.b.get(korx::crysb::SPGR))});
    std::string radiation(p.crys.b.get(korx::crysb::RADSYM));
    if (waveln(radiation, p.wavett) != NEND_FOUND) {
        korx::kerror(ctx, "Incorrect radiation source on CRYSDA file", 0, kRoutine);
    }
    korx::write_fmt(ctx, lis1(ctx), "(' WAVE      ',A2,8X,'lambda(K<alpha>) = ',F10.6)",
                    {radiation, p.crys.a.real(korx::crysa::WAVE)});
    const double z = p.crys.a.real(korx::crysa::Z);
    for (int t = 1; t <= p.crys.a.ntype(); ++t) {
        p.atoms.real(formula::COUNT + t - 1) = z > 0.0 ? p.crys.a.formul(t) / z : 0.0;
    }
    list_formula(ctx, p);
    keycel = 1;
    const std::string file = korx::filinx(ctx, "CRYSDA");
    p.from = {{file, "CELL"}, {file, "CELLSD"}, {file, "FORMUL"}, {file, "ORIN"}, {file, "Z"}};
    take_old_orientation(ctx, p);
    korx::filclo(ctx, SLOT_CRYSDA, korx::CloseKey::Keep);
}

// A CRYSIN the job starter made from the RES/INS file or the CIF, unchanged since, while
// that file changed: CRYSIN is passed over and made again from the file, keeping its
// HKLF record.
void remake_crysin(korx::Context& ctx, CrystalPrep& p, const CrysinCheck& check) {
    const std::string crysin = model_file_name(ctx, "CRYSIN");  // the name it has, written again under it
    // Named: a changed file that gives crystal data (one whose data would not be taken
    // has stopped the run before).
    const std::optional<ModelFile> giving = first_giving(model_data(ctx), check.changed);
    const std::string source = giving ? giving->name : check.changed_source;
    const bool source_new = giving ? std::find(check.added.begin(), check.added.end(), giving->kind) != check.added.end()
                                   : check.source_new;
    // Said once CRYSIN has been written: a stop before leaves it as it was.
    p.remade_note = {" " + crysin + " is made again from " + source + ":",
                     source_new ? " that file is new since CRYSIN was made."
                                : " that file changed since CRYSIN was made from it."};
    ctx.systa(KCRYIN) = korx::KSTAT_NEW;
    ctx.systa(KNEWCR) = 1;
    ctx.systa(KHKLF) = check.hklf;
}

bool same_words(const korx::Crystal& a, const korx::Crystal& b, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        if (a.a.real(i) != b.a.real(i)) return false;
    }
    return true;
}

bool same_formula(const korx::Crystal& a, const korx::Crystal& b) {
    for (int t = 1; t <= korx::MAXTYPE; ++t) {
        if (a.b.typsym(t) != b.b.typsym(t)) return false;
    }
    return same_words(a, b, korx::crysa::FORMUL, korx::MAXTYPE) && same_words(a, b, korx::crysa::Z, 1);
}

// The CIF items of the cell values that differ between `before` and `after`
// ("_cell_length_a, _cell_angle_beta"): a CIF that gives part of the cell.
std::string cif_cell_items(const korx::Crystal& before, const korx::Crystal& after, int first) {
    constexpr std::array<std::string_view, 6> names{"_cell_length_a", "_cell_length_b", "_cell_length_c",
                                                    "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    std::string items;
    for (int i = 0; i < 6; ++i) {
        if (before.a.real(first + i) == after.a.real(first + i)) continue;
        items += (items.empty() ? "" : ", ") + std::string(names[static_cast<std::size_t>(i)]);
    }
    return items;
}

// The SHELX file (`kind` RES: the RES file, else the INS file) or the CIF read as a
// source, noting the parts it gave.
void take_model_file(korx::Context& ctx, CrystalPrep& p, int& keycel, std::string_view kind) {
    const korx::Crystal before = p.crys;
    int kcell = 0;
    std::string file;
    if (kind == "CIF") {
        cifcry(ctx, p.crys, p.wavett, kcell);
        file = model_file_name(ctx, "CIF");
    } else {
        resrd(ctx, p.crys, p.wavett, kcell);
        file = model_file_name(ctx, korx::find_input_file(ctx, "RES") ? "RES" : "INS");
    }
    const bool cif = kind == "CIF";
    if (kcell == 1) {
        keycel = 1;
        p.from.cell = {file, cif ? "_cell_length/angle" : "CELL"};
    } else if (!same_words(before, p.crys, korx::crysa::CELL, 6)) {
        p.from.cell = {"", cif_cell_items(before, p.crys, korx::crysa::CELL) + " of " + file + " with " +
                               source_text(p.from.cell)};
    }
    if (!same_words(before, p.crys, korx::crysa::CELLSD, 6)) {
        p.from.esds = {file, cif ? "_cell_length/angle" : "ZERR"};
    }
    if (!same_words(before, p.crys, korx::crysa::Z, 1)) p.from.z = {file, cif ? "_cell_formula_units_Z" : "ZERR"};
    if (!korx::rtrim(p.crys.b.typsym(1)).empty() && !same_formula(before, p.crys)) {
        p.from.contents = {file, cif ? "_chemical_formula_sum" : "UNIT and ZERR"};
    }
}

// Reads CRYSIN unless it is to be made again (`check`, of CRYSIN and the model files
// `sources`); true when it is the user's (no REMARK of the job starter, or edited
// since), so that its data come before the model files'.
bool take_crysin(korx::Context& ctx, CrystalPrep& p, int& keycel, const SourceSums& sources,
                 const CrysinCheck& check) {
    p.made_from.clear();
    if (check.origin == CrysinOrigin::SourcesChanged) {
        remake_crysin(ctx, p, check);
        p.made_from = sources;
        return false;
    }
    ctx.systa(KCRYIN) =
        korx::filinq(ctx, SLOT_CRYSIN, "CRYSIN", korx::Form::Formatted, korx::Access::Input);
    if (ctx.systa(KCRYIN) != korx::KSTAT_EXISTS) {
        ctx.systa(KNEWCR) = 1;
        p.made_from = sources;
        return false;
    }
    const CrysinItems items = rdcrin(ctx, p.crys, p.wavett);
    const std::string file = model_file_name(ctx, "CRYSIN");
    if (items.linp[KEY_CELL] == 1) p.from.cell = {file, "CELL"};
    if (items.linp[KEY_CELLSD] == 1) p.from.esds = {file, "CELLSD"};
    if (items.linp[KEY_FORMUL] == 1) p.from.contents = {file, "FORMUL and Z"};
    if (items.linp[KEY_Z] == 1) p.from.z = {file, "Z"};
    if (items.linp[KEY_ORIN] == 1) p.from.orientation = {file, "ORIN"};
    if (items.linp[KEY_CELL] == 1) keycel = 1;
    if (items.linp[KEY_ORIN] == 1) {
        p.matrix(matrix::KORIN) = 1;
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) {
                p.matrix.real(matrix::at(matrix::ORIN, i, j)) = items.orin[korx::mat_index(i, j)];
            }
        }
    }
    return check.origin == CrysinOrigin::UsersOwn || check.origin == CrysinOrigin::Edited;
}

// The stop for a count of the cell contents beyond its bounds (0 to `most`), naming the
// file and the record that gave it: "ZERR of myco.res: Z 1000 above 999".
[[noreturn]] void out_of_range(korx::Context& ctx, const DataSource& source, const std::string& what, double value,
                               const std::string& unit, double most) {
    const std::string bound = value < 0.0 ? " below 0" : " above " + short_number(most);
    const std::string text = source_text(source) + ": " + what + " " + short_number(value) + unit + bound;
    korx::shout(ctx, " Cell contents out of range (0 to " + short_number(most) + "): " + text);
    korx::kerror(ctx, text, 0, kRoutine);
}

// The counts per formula unit from the atoms per cell that the sources gave. Without a
// usable Z (a formula with no Z) the counts stay 0 and the formula is asked for.
void formula_per_unit(korx::Context& ctx, CrystalPrep& p) {
    const double z = p.crys.a.real(korx::crysa::Z);
    const int ntype = p.crys.a.ntype();
    // Whatever source gave them, the counts are bounded before they are divided,
    // rounded and multiplied (the electrons of the cell are counted in an int).
    if (!z_in_range(z)) out_of_range(ctx, p.from.z, "Z", z, "", MAX_Z);
    for (int t = 1; t <= ntype && t <= korx::MAXTYPE; ++t) {
        if (!count_in_range(p.crys.a.formul(t))) {
            out_of_range(ctx, p.from.contents, std::string(korx::rtrim(p.crys.b.typsym(t))), p.crys.a.formul(t),
                         " per cell", MAX_CELL_ATOMS);
        }
    }
    p.atoms(formula::NTYPE) = ntype;
    for (int t = 1; t <= korx::MAXTYPE; ++t) {
        const double count = (t <= ntype && z >= 0.5) ? p.crys.a.formul(t) / z : 0.0;
        p.atoms.real(formula::COUNT + t - 1) = count;
        p.atoms(formula::ICOUNT + t - 1) = static_cast<int>(count + 0.5);
    }
    p.atoms(formula::Z) = static_cast<int>(z + 0.01);
}

// The files of the job that could have given the cell, as the stop of an unanswered
// question shows them.
std::string crystal_files_looked_for(const korx::Context& ctx) {
    std::string text = "Crystal-data files looked for:";
    for (const char* name : {"CRYSIN", "RES", "INS", "CIF", "CRYSDA"}) text += " " + korx::filinx(ctx, name);
    return text + " (also in capitals)";
}

void continue_or_quit(korx::Context& ctx) {
    korx::xhelp(ctx, slot(korx::Slot::QzHelp), terminal(ctx), HELP_NO_CELL);
    korx::xhelp(ctx, 0, 0, 0);
    ctx.question_note = crystal_files_looked_for(ctx);
    for (;;) {
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::kerc2i('C')) return;
        if (kend == korx::CODE_Q) {
            // Nothing of a CRYSDA may stay behind; the slot holds no other file now.
            if (ctx.units.is_open(SLOT_CRYSDA) &&
                ctx.units.name(SLOT_CRYSDA) == korx::filinx(ctx, "CRYSDA")) {
                korx::filclo(ctx, SLOT_CRYSDA, korx::CloseKey::Delete);
            }
            korx::kerror(ctx, "Quit requested by user", 290, kRoutine);
        }
        korx::write_line(ctx, terminal(ctx), " Please enter Q to Quit or C to Continue");
    }
}

bool six_numbers(const korx::Context& ctx) { return ctx.systa(korx::NNUM) == 6; }

bool quit_answer(const korx::Context& ctx) {
    return ctx.systa(korx::NLIT) >= 1 && korx::rtrim(ctx.systb.lit(1)) == "Q";
}

void ask_cell(korx::Context& ctx, CrystalPrep& p) {
    constexpr std::string_view prompt = "(' Enter celldimensions A B C Alpha Beta Gamma:')";
    continue_or_quit(ctx);
    korx::write_fmt(ctx, terminal(ctx), prompt);
    for (;;) {
        korx::keterm(ctx, -1, -1);
        if (!six_numbers(ctx)) {
            if (quit_answer(ctx)) korx::kerror(ctx, "Quit requested by user", 302, kRoutine);
            korx::write_fmt(ctx, terminal(ctx), prompt);
            korx::write_fmt(ctx, terminal(ctx), "(' ...... or Q to Quit:')");
            korx::write_fmt(ctx, terminal(ctx), prompt);
            continue;
        }
        bool possible = true;
        for (int i = 1; i <= 6; ++i) {
            possible = possible && ctx.systa.num(i) > (i <= 3 ? korx::CELL_EDGE_MIN : MIN_ANGLE);
        }
        if (possible) break;
        korx::write_line(ctx, terminal(ctx), " Incorrect cell (in Angstrom/degrees !), please try again.");
        korx::write_fmt(ctx, terminal(ctx), "(' Enter   Q   to Quit, or:')");
        korx::write_fmt(ctx, terminal(ctx), prompt);
    }
    for (int i = 1; i <= 6; ++i) p.crys.a.real(korx::crysa::CELL + i - 1) = ctx.systa.num(i);
    p.made_from.clear();  // typed data: the new CRYSIN is the user's
    p.from.cell = DataSources{}.cell;
    p.from.esds = DataSources{}.esds;
    do {
        korx::write_fmt(ctx, terminal(ctx), "(' Enter standard deviations in celldimensions:')");
        korx::keterm(ctx, -1, -1);
    } while (!six_numbers(ctx));
    for (int i = 1; i <= 6; ++i) p.crys.a.real(korx::crysa::CELLSD + i - 1) = ctx.systa.num(i);
    Items items = real_words(p.crys.a, korx::crysa::CELL, 6);
    const Items esds = real_words(p.crys.a, korx::crysa::CELLSD, 6);
    items.insert(items.end(), esds.begin(), esds.end());
    korx::write_fmt(ctx, lis1(ctx),
                    "(' Entered from terminal:',/,' CELL:   ',6F10.4,/,' CELLSD  ',6F10.4)", items);
}

void ask_radiation(korx::Context& ctx, CrystalPrep& p) {
    for (;;) {
        korx::write_fmt(ctx, terminal(ctx), "(' Enter radiation source: Cu, Mo, Fe, Ag, or Cr  :')");
        if (korx::keterm(ctx, 0, 1) < 0) continue;
        std::string symbol(ctx.systb.lit(1).substr(0, 2));
        if (waveln(symbol, p.wavett) == NEND_FOUND) {
            p.crys.b.set(korx::crysb::RADSYM, symbol);
            p.crys.a.real(korx::crysa::WAVE) = p.wavett.real(wavett::KALPHA);
            p.made_from.clear();
            const std::string_view note = "(' Entered from terminal: radiation source = ',A2)";
            korx::write_fmt(ctx, lis1(ctx), note, {symbol});
            korx::write_fmt(ctx, korx::lis2_slot(ctx), note, {symbol});
            return;
        }
    }
}

// The sources as crinit takes them, CRYSIN and the model files compared (`now`) and the
// stops for edits made.
void take_sources(korx::Context& ctx, CrystalPrep& p, const CrysinComparison& now) {
    discard_binfo(ctx);
    check_job(ctx);
    clear_sources(p);
    int keycel = 0;
    take_old_crysda(ctx, p, keycel);
    // Beside a CRYSIN of the user's own that gives all the crystal data the model files
    // give none: only the run title of the .res/.ins is taken, and nothing in them can
    // stop the run.
    if (crysin_of_the_users_own(ctx)) {
        res_title(ctx);
    } else {
        take_model_file(ctx, p, keycel, "RES");
        take_model_file(ctx, p, keycel, "CIF");
    }
    list_model_file_parts(ctx, take_crysin(ctx, p, keycel, now.sources, now.check));
    if (!korx::rtrim(p.crys.b.typsym(1)).empty()) formula_per_unit(ctx, p);
    if (keycel == 0) ask_cell(ctx, p);
    if (korx::rtrim(p.crys.b.get(korx::crysb::RADSYM)).empty()) ask_radiation(ctx, p);
}

}  // namespace

void stop_for_unusable_edits(korx::Context& ctx, const CrysinCheck& check) {
    stop_when_both_edited(ctx, check);
    stop_when_edit_not_used(ctx, check);
}

void crinit(korx::Context& ctx, CrystalPrep& p) {
    const CrysinComparison now = compare_crysin(ctx);
    stop_for_unusable_edits(ctx, now.check);
    take_sources(ctx, p, now);
}

void crysda(korx::Context& ctx, CrystalPrep& p) {
    const CrysinComparison now = compare_crysin(ctx);
    stop_for_unusable_edits(ctx, now.check);
    crysda(ctx, p, now);
}

void crysda(korx::Context& ctx, CrystalPrep& p, const CrysinComparison& now) {
    ctx.systa(KNEWCR) = 0;
    take_sources(ctx, p, now);
    // Data typed at the terminal are the user's: a CRYSIN that holds them carries no
    // record of source files and is never made again from them.
    if (spgrin(ctx, p.crys, p.space)) p.made_from.clear();
    crcell(ctx, p.crys, p.space, p.matrix, p.celtt);
    check_cell_fields(ctx, p);
    if (cratom(ctx, p.crys, p.atoms, p.wavett)) {
        p.made_from.clear();
        p.from.contents = DataSources{}.contents;
    }
    check_contents_fields(ctx, p);
    crwrit(ctx, p);
    if (ctx.systa(KNEWCR) == 0) return;
    wrcrin(ctx, p.crys, p.atoms, p.matrix, p.made_from);
    for (const std::string& line : p.remade_note) korx::shout(ctx, line);
}

}  // namespace qzstart
