// Preparation of the search model for the orientation route (qzorie, savmod).
#include "qzstart/model_prep.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "qzstart/atom_entry.hpp"
#include "qzstart/chain_plans.hpp"
#include "qzstart/crystal_data.hpp"
#include "qzstart/fragment_editor.hpp"
#include "qzstart/model_base.hpp"
#include "qzstart/model_symmetry.hpp"
#include "qzstart/orientation_plan.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

using korx::Vec3;

// Where the model came from (negated when its coordinates look Cartesian).
constexpr int FROM_FILE = 1;
constexpr int TYPED = 2;
constexpr int DATA_BASE = 3;

constexpr double CENTRED = 0.002;         // Angstrom (or cell fraction): centroid at the origin
constexpr double CARTESIAN_SIZE = 1.0;    // mean |coordinate| above this: Cartesian
constexpr int LIST_MODEL_MAX = 50;        // larger models are not listed at the terminal
constexpr int LIS2_LIST = 27;
constexpr int LIS1_LIST = 7;
constexpr double CELL_ANGLE_MIN = 40.0;   // degrees

// Labels of the model-preparation dialogue in QZHELP.
constexpr double HELP_FIRST = 201.3;
constexpr double HELP_LAST = 201.5;
constexpr double HELP_EXISTING = 201.3;
constexpr double HELP_TOO_LARGE = 201.32;
constexpr double HELP_TYPED = 201.34;
constexpr double HELP_NO_FILE = 201.4;
constexpr double HELP_CREATE = 201.41;
constexpr double HELP_COMPOUND_CELL = 201.44;
constexpr double HELP_CELL = 201.45;
constexpr std::array<std::string_view, 1> LITCEL = {"MCELL"};
constexpr std::array<std::string_view, 0> NO_KEYS = {};

// The routine state of one model preparation.
struct Model {
    int option = 0;
    int kinq = KINQ_UNCHANGED;
    int icell = 0;
    int mcell = 0;
    int isymx = -1;
    std::string chin2;   // header of the model as read
    std::string chin3;   // header of the ATMOD found at the start, else blank
    Vec3 xyzt{};
    double tt = 0;
    korx::Mat3 xc{};
    int ism = 0;
    std::vector<korx::Atom> atoms;
};

korx::Context& c(Starter& s) { return s.ctx; }
bool automatic(Starter& s) { return s.ctx.systa(korx::AUTO) != 0; }
bool base_run(Starter& s) { return s.ctx.systa(korx::KORBAS) != 0; }
int nat(const Model& m) { return static_cast<int>(m.atoms.size()); }

// The search model named on the call line (automatic run), if any.
std::optional<ModelKey> call_model(const Starter& s) {
    if (s.call.model_code.empty()) return std::nullopt;
    return ModelKey{word6(s.call.model_code), 0};
}

void save_once(Starter& s, Model& m) {
    if (m.kinq == KINQ_UNCHANGED) savmod(s, SLOT_ATMOD, SLOT_ATOLD, m.kinq);
}

std::string answer_to(Starter& s, double label) {
    s.menu.qzhelp(c(s), label, HELP_FIRST, HELP_LAST, NO_KEYS);
    return lit(c(s), 1);
}

void read_model(Starter& s, Model& m, int icell) {
    korx::AtomSet set;
    korx::atomin(c(s), SLOT_ATMOD, set);
    m.atoms = std::move(set.atoms);
    m.chin2 = std::string(c(s).systb.get(korx::CARD));
    m.icell = icell;
}

void list_model(Starter& s, const Model& m) {
    say(c(s), " List ATMOD file (may be edited later)");
    for (const korx::Atom& a : m.atoms) put(c(s), TERMINAL, "(1X,A6,3F10.5)", {a.name, a.w[0], a.w[1], a.w[2]});
}

// ---------------------------------------------------------------------------
// Getting the model (steps 2 and 3)
// ---------------------------------------------------------------------------

void from_data_base(Starter& s, Model& m, const std::optional<ModelKey>& key) {
    selorb(s, key);
    read_model(s, m, DATA_BASE);
}

void typed_model(Starter& s, Model& m) {
    for (;;) {
        atterm(c(s), SLOT_ATMOD, "ATMOD");
        read_model(s, m, TYPED);
        put(c(s), TERMINAL, "(' File ATMOD with ',I4,' atoms has been created')", {long{nat(m)}});
        if (nat(m) > 1) break;
        say(c(s), " Minimum 2 atoms... try again:");
    }
    for (;;) {
        const std::string answer = answer_to(s, HELP_TYPED);
        if (answer == "Y") return;
        if (answer == "N" || answer == "Q") condel(s);
        if (answer != "H") korx::kerror(c(s), "kanniet", 216, "QZORIE");
        list_model(s, m);
    }
}

// The old ATMOD (saved to ATOLD once) gives way to a data-base model or typed atoms.
void creation_menu(Starter& s, Model& m) {
    for (;;) {
        save_once(s, m);
        korx::filclo(c(s), SLOT_ATMOD, korx::CloseKey::Delete);
        m.chin3.clear();
        const std::string answer = answer_to(s, HELP_CREATE);
        if (answer == "Q") condel(s);
        if (answer == "H") continue;
        if (answer == "S") return from_data_base(s, m, std::nullopt);
        if (answer == "T") return typed_model(s, m);
        korx::kerror(c(s), "kanniet", 210, "QZORIE");
    }
}

// The empty ATMOD opened at the start goes at once: a stop before the model is
// written must not leave an empty model file for the next run.
void no_model_file(Starter& s, Model& m) {
    if (const auto key = call_model(s)) {
        korx::filclo(c(s), SLOT_ATMOD, korx::CloseKey::Delete);
        return from_data_base(s, m, key);
    }
    if (automatic(s)) {
        korx::filclo(c(s), SLOT_ATMOD, korx::CloseKey::Delete);
        korx::kerror(c(s), " No ATMOD file: it is needed in AUTO mode", 0, "QZORIE");
    }
    s.menu.qzhelp(c(s), HELP_NO_FILE, HELP_FIRST, HELP_LAST, NO_KEYS);
    creation_menu(s, m);
}

void existing_model(Starter& s, Model& m) {
    if (const auto key = call_model(s)) {
        // The model named on the call line replaces the file (kept in ATOLD).
        save_once(s, m);
        return from_data_base(s, m, key);
    }
    read_model(s, m, FROM_FILE);
    m.chin3 = m.chin2;
    if (nlit(c(s)) > 0 && lit(c(s), nlit(c(s))) == "SYMX" && nnum(c(s)) > 0) m.isymx = nint(num(c(s), nnum(c(s))));
    put(c(s), TERMINAL, "(' File ATMOD with ',I4,' atoms is available')", {long{nat(m)}});
    while (!automatic(s)) {
        const std::string answer = answer_to(s, HELP_EXISTING);
        if (answer == "Y") break;
        if (answer == "N") return creation_menu(s, m);
        if (answer == "Q") korx::keprox(c(s));
        if (answer != "H") korx::kerror(c(s), "Kanniet", 120, "QZORIE");
        if (nat(m) <= LIST_MODEL_MAX) list_model(s, m);
        else s.menu.qzhelp(c(s), HELP_TOO_LARGE, HELP_FIRST, HELP_LAST, NO_KEYS);
    }
    const korx::AtomSet set{m.atoms};
    korx::atompr(c(s), LIS2, LIS2_LIST, set);
    korx::atompr(c(s), LIS1, LIS1_LIST, set);
}

// ---------------------------------------------------------------------------
// Coordinates (steps 4 and 5)
// ---------------------------------------------------------------------------

Vec3 centroid(const Model& m) {
    Vec3 sum{};
    for (const korx::Atom& a : m.atoms)
        for (int i = 0; i < 3; ++i) sum[i] += a.w[i];
    for (double& x : sum) x /= nat(m);
    return sum;
}

void shift_all(Model& m, const Vec3& by) {
    for (korx::Atom& a : m.atoms)
        for (int i = 0; i < 3; ++i) a.w[i] += by[i];
}

// Step 4: the model about its centroid; coordinates of mean size above 1 count as
// Cartesian. A single atom has no size (it is stopped after the H and Q removal).
void centre_and_size(Starter& s, Model& m) {
    const Vec3 mean = centroid(m);
    m.xyzt = {-mean[0], -mean[1], -mean[2]};
    if (std::any_of(m.xyzt.begin(), m.xyzt.end(), [](double x) { return std::abs(x) > CENTRED; })) save_once(s, m);
    shift_all(m, m.xyzt);
    double sum = 0;
    for (const korx::Atom& a : m.atoms) sum += std::abs(a.w[0]) + std::abs(a.w[1]) + std::abs(a.w[2]);
    m.tt = sum / (nat(m) - 1);
    if (m.tt > CARTESIAN_SIZE) m.icell = -m.icell;
}

bool cell_acceptable(const korx::Cell& cell) {
    return cell[0] > korx::CELL_EDGE_MIN && cell[1] > korx::CELL_EDGE_MIN && cell[2] > korx::CELL_EDGE_MIN &&
           cell[3] > CELL_ANGLE_MIN && cell[4] > CELL_ANGLE_MIN && cell[5] > CELL_ANGLE_MIN;
}

korx::Cell cell_from(const korx::Context& ctx, int first) {
    korx::Cell cell{};
    for (int i = 0; i < 6; ++i) cell[i] = num(ctx, first + i);
    return cell;
}

void use_model_cell(Starter& s, Model& m, const korx::Cell& cell) {
    m.xc = korx::matf2c(cell);
    put(c(s), LIS2, "(' transform input parameters to Cartesian coordinates',' using '/' MCELL = ',3F9.4,1X,3F8.3)",
        {cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]});
}

void say_bad_cell(Starter& s) { say(c(s), " Incorrect cell (in Angstrom/degrees !), please try again."); }

// The cell request: six numbers until they make a cell.
void cell_request(Starter& s, Model& m) {
    for (;;) {
        if (s.menu.qzhelp(c(s), HELP_CELL, HELP_FIRST, HELP_LAST, LITCEL) != 1) condel(s);
        const korx::Cell cell = cell_from(c(s), 1);
        if (cell_acceptable(cell)) return use_model_cell(s, m, cell);
        say_bad_cell(s);
    }
}

// In a data-base run without crystal data they are prepared, read and removed again.
void crystal_data_for_base_run(Starter& s) {
    korx::Context& ctx = c(s);
    if (!base_run(s)) return;
    if (korx::filinq(ctx, SLOT_CRYSDA_FILE, "CRYSDA", korx::Form::Formatted, korx::Access::Test) ==
        korx::KSTAT_EXISTS) {
        korx::filclo(ctx, SLOT_CRYSDA_FILE, korx::CloseKey::Keep);
        return;
    }
    crysda(ctx, s.prep);
    korx::filclo(ctx, SLOT_CRYSDA_FILE, korx::CloseKey::Keep);
    if (korx::filinq(ctx, SLOT_CRYSDA_FILE, "CRYSDA", korx::Form::Formatted, korx::Access::Input) !=
        korx::KSTAT_EXISTS)
        korx::kerror(ctx, "???", 238, "QZORIE");
    korx::rdcrys(ctx, SLOT_CRYSDA_FILE, s.crys());
    korx::filclo(ctx, SLOT_CRYSDA_FILE, korx::CloseKey::Delete);
}

void use_compound_cell(Starter& s, Model& m) {
    crystal_data_for_base_run(s);
    m.xc = s.crys().a.matrix(korx::crysa::FRAC2C);
}

bool yes_no(Starter& s, std::string_view question) {
    for (;;) {
        say(c(s), question);
        const int answer = korx::keterm(c(s), 0, 1);
        if (answer == korx::CODE_Y) return true;
        if (answer == korx::CODE_N) return false;
    }
}

// MCELL header: the cell stands on the header, after a model number or alone.
void header_cell(Starter& s, Model& m) {
    korx::Context& ctx = c(s);
    const int mcell_column = ctx.systa(korx::LITCOL + 2);
    if (nnum(ctx) >= 1 && ctx.systa(korx::NUMCOL) < mcell_column) {
        if (nnum(ctx) < 7 || ctx.systa(korx::NUMCOL + 1) < mcell_column)
            korx::kerror(ctx, "Incorrect leading record of ATMOD", 237, "QZORIE");
        return use_model_cell(s, m, cell_from(ctx, 2));
    }
    if (nnum(ctx) < 6) korx::kerror(ctx, "Incorrect MCELL data on ATMOD", 237, "QZORIE");
    const korx::Cell cell = cell_from(ctx, 1);
    if (cell_acceptable(cell)) return use_model_cell(s, m, cell);
    // Nobody can give another cell in an automatic run.
    if (automatic(s)) korx::kerror(ctx, "Incorrect MCELL data on ATMOD", 237, "QZORIE");
    say_bad_cell(s);
    cell_request(s, m);
}

// Fractional coordinates in the compound's cell (asked unless the run is automatic).
void compound_cell(Starter& s, Model& m) {
    korx::Context& ctx = c(s);
    m.xc = s.crys().a.matrix(korx::crysa::FRAC2C);
    if (automatic(s)) {
        put(ctx, LIS1,
            "(/' The atomic parameters of the model are given as fractional'/"
            "' coordinates and no MCELL is given: we assume that the cell'/"
            "' of the present compound is to be used ....')");
        return;
    }
    if (m.option == OPT_ORBASE_NONAME) return cell_request(s, m);
    put(ctx, TERMINAL, "(' The atomic parameters of the model may be'/' given in the unit cell of the present compound ',A6)",
        {std::string(ctx.systb.get(korx::CCODE))});
    for (;;) {
        const std::string answer = answer_to(s, HELP_COMPOUND_CELL);
        if (answer == "H") continue;
        if (answer == "N") return use_compound_cell(s, m);
        return cell_request(s, m);
    }
}

// Fractional coordinates without MCELL and with another compound code on the header.
bool same_cell_question(Starter& s, const std::string& word2) {
    const std::string ccode(c(s).systb.get(korx::CCODE));
    put(c(s), {LIS1, TERMINAL},
        "(' The atomic parameters of the model are given as fractional'/"
        "' coordinates and no MCELL is given,  but the  CCODE  of the'/"
        "' model is incorrect, it is: ',A6/"
        "' Is the model from ATMOD given in the same cell as ',A6,' ?'/"
        "' Answer Y/N  ( if N we will ask to supply the cell )')",
        {word6(word2), ccode});
    for (;;) {
        const int answer = korx::keterm(c(s), 0, 1);
        if (answer == korx::CODE_Y) return true;
        if (answer == korx::CODE_N) return false;
    }
}

// Step 5: whether the coordinates need the transform xc into Cartesian Angstrom.
bool coordinate_frame(Starter& s, Model& m) {
    korx::Context& ctx = c(s);
    korx::parse_card(ctx, m.chin2);
    const std::string word2 = nlit(ctx) >= 2 ? lit(ctx, 2) : "";
    std::string word3 = nlit(ctx) >= 3 ? lit(ctx, 3) : "";
    m.mcell = (word2 == "CART" || word3 == "CART") ? -1 : 0;
    if (word3 == "CELL") word3 = "MCELL";
    if (word3 == "MCELL") {
        header_cell(s, m);
        return true;
    }
    if (m.icell == TYPED) {
        if (m.option == OPT_ORBASE_NONAME) cell_request(s, m);
        else use_compound_cell(s, m);
        return true;
    }
    if (m.icell == -TYPED) {
        if (yes_no(s, " Are the atoms of the model given as Cartesion coords (in Angstroms) ? Y/N ")) return false;
        cell_request(s, m);
        return true;
    }
    if (m.mcell == -1 && m.icell > 0) korx::kerror(ctx, "CART in ATMOD header is incorrect", 236, "QZORIE");
    if (m.icell < 0) return false;
    // Another code on the header: asked unless the run is automatic, which assumes the
    // compound's cell (and says so on the listing).
    if (!automatic(s) && !same_word(word2, std::string(ctx.systb.get(korx::CCODE))) && !same_cell_question(s, word2)) {
        cell_request(s, m);
        return true;
    }
    compound_cell(s, m);
    return true;
}

void transform(Starter& s, Model& m) {
    for (korx::Atom& a : m.atoms) a.set_position(korx::mat6xv(m.xc, a.position()));
    save_once(s, m);
}

// ---------------------------------------------------------------------------
// Editing and checks (steps 6-8)
// ---------------------------------------------------------------------------

enum class Next { Again, Check };

void no_atmod_created(Starter& s) {
    korx::shout(c(s), " .... no ATMOD file created ...");
    korx::filclo(c(s), SLOT_ATMOD, korx::CloseKey::Keep);
}

// The fragment editor and what its end asks for.
Next edit(Starter& s, Model& m) {
    const EditOutcome outcome = cofred(s, m.atoms);
    if (outcome == EditOutcome::FromDataBase) {
        save_once(s, m);
        from_data_base(s, m, std::nullopt);
        return Next::Again;
    }
    if (outcome == EditOutcome::Rejected || nat(m) <= 1) {
        no_atmod_created(s);
        if (outcome == EditOutcome::Rejected || nat(m) == 0) condel(s);
        korx::kerror(c(s), "Only one atom left....", 248, "QZORIE");
    }
    save_once(s, m);
    return Next::Check;
}

// Step 6: a data-base model goes to the editor; other models when the user asks.
Next offer_editor(Starter& s, Model& m) {
    if (std::abs(m.icell) == DATA_BASE && !automatic(s)) return edit(s, m);
    if (automatic(s) || !yes_no(s, " Do you wish to edit the fragment ? Y/N")) return Next::Check;
    return edit(s, m);
}

// Step 7: the first atom whose element is not in the cell contents (H, D, T and Q
// count as hydrogen, which is always allowed); nullopt when all are.
std::optional<std::size_t> foreign_atom(Starter& s, const Model& m) {
    const korx::CellContents contents = korx::celzat(c(s), s.crys());
    for (std::size_t i = 0; i < m.atoms.size(); ++i) {
        const int iz = m.atoms[i].iz;
        if (iz == 1) continue;
        if (std::find(contents.iz.begin(), contents.iz.end(), iz) == contents.iz.end() || iz < 1) return i;
    }
    return std::nullopt;
}

Next check_types(Starter& s, Model& m) {
    korx::Context& ctx = c(s);
    for (;;) {
        if (base_run(s)) return Next::Check;
        const auto bad = foreign_atom(s, m);
        if (!bad) return Next::Check;
        korx::set_message_fmt(ctx, "(' Atom ',A6,' (number ',I3,') is not in the CRYSDA file.')",
                              {m.atoms[*bad].name, static_cast<long>(*bad + 1)});
        if (automatic(s)) {
            korx::shout(ctx);
            no_atmod_created(s);
            korx::kerror(ctx, " Bad ATMOD file", 2496, "QZORIE");
        }
        say(ctx, korx::rtrim(ctx.systb.get(korx::MESSAGE)));
        ctx.systb.blank(korx::MESSAGE);
        say(ctx, " Goto (re) edit the ATMOD model parameters");
        if (edit(s, m) == Next::Again) return Next::Again;
    }
}

bool removed_name(const korx::Atom& a) { return a.name[0] == 'H' || a.name[0] == 'Q'; }

// Step 8: hydrogen and Q atoms leave the model (and with them Hf, Hg and Ho, whose
// names also begin with H: each removed atom is listed).
void remove_hydrogen(Starter& s, Model& m) {
    korx::Context& ctx = c(s);
    long nq = 0, nh = 0;
    for (const korx::Atom& a : m.atoms) {
        if (!removed_name(a)) continue;
        (a.name[0] == 'Q' ? nq : nh) += 1;
        put(ctx, LIS1, "(' Atom ',A6,' removed from the model (name begins with H or Q)')", {a.name});
    }
    std::erase_if(m.atoms, removed_name);
    if (nq > 0) put(ctx, LIS1, "(' Nr of Q-atoms rejected:',I3)", {nq});
    if (nh > 0) put(ctx, LIS1, "(' Nr of H atoms rejected:',I3)", {nh});
    if (nat(m) <= 1) {
        no_atmod_created(s);
        korx::kerror(ctx, nat(m) == 0 ? ".... No atoms left!" : ".... Only one atom left!", 0, "QZORIE");
    }
    if (nq + nh > 0) save_once(s, m);
    const Vec3 mean = centroid(m);
    if (std::any_of(mean.begin(), mean.end(), [](double x) { return std::abs(x) >= CENTRED; })) {
        shift_all(m, {-mean[0], -mean[1], -mean[2]});
        save_once(s, m);
    }
}

// ---------------------------------------------------------------------------
// Symmetry and writing (steps 9 and 10)
// ---------------------------------------------------------------------------

void symmetry(Starter& s, Model& m) {
    korx::Context& ctx = c(s);
    m.ism = 0;
    if (m.kinq == KINQ_UNCHANGED && m.isymx == 0) {
        put(ctx, LIS1, "(' Note: symmetry indicator on ATMOD file: SYMX=0 accepted')");
        return;
    }
    m.ism = atsym1(ctx, m.atoms);
    if (m.kinq != KINQ_UNCHANGED || (m.ism == 0 && m.isymx <= 0)) return;
    if (m.ism == m.isymx) put(ctx, LIS1, "(' ...not done: symmetry indicator on ATMOD file accepted !')");
    else save_once(s, m);
}

void write_model(Starter& s, Model& m) {
    korx::Context& ctx = c(s);
    const std::initializer_list<int> both{TERMINAL, LIS1};
    if (m.kinq == KINQ_UNCHANGED) {
        if (m.ism > 0) put(ctx, LIS1, "(' Symmetry checking for stored atoms finished. NOTE:')");
        put(ctx, both, "(' The original ATMOD file with Cartesian Coordinates'/' has not been modified: it is not copied to ATOLD !')");
    } else if (m.kinq == KINQ_SAVED) {
        put(ctx, both, "(' The input ATMOD file is saved in ( copied to ) ATOLD :'/' a new ATMOD file with Cartesian Coordinates is output.')");
    } else {
        put(ctx, both, "(' Output ATMOD file with Cartesian Coordinates.')");
    }
    put(ctx, LIS1, "(' Number of atoms:',I4)", {long{nat(m)}});
    if (m.kinq != KINQ_UNCHANGED) {
        if (!korx::rtrim(m.chin3).empty()) korx::set_message(ctx, "source" + korx::padded(m.chin3, 72).substr(6, 66));
        atomwo(ctx, SLOT_ATMOD, m.atoms, 1, m.ism);
    }
    korx::filclo(ctx, SLOT_ATMOD, korx::CloseKey::Keep);
}

}  // namespace

void savmod(Starter& s, int iunit, int iuold, int& state) {
    korx::copy80(s.ctx, iunit, "ATMOD", iuold, "ATOLD");
    korx::shout2(s.ctx, " New ATMOD file header contains symmetry marker SYMX");
    state = KINQ_SAVED;
}

int qzorie(Starter& s, int option) {
    Model m;
    m.option = option;
    m.kinq = korx::filinq(c(s), SLOT_ATMOD, "ATMOD", korx::Form::Formatted, korx::Access::Output) ==
                     korx::KSTAT_EXISTS
                 ? KINQ_UNCHANGED
                 : KINQ_NEW;
    if (m.kinq == KINQ_NEW) no_model_file(s, m);
    else existing_model(s, m);
    for (bool settled = false; !settled && nat(m) > 1;) {
        centre_and_size(s, m);
        if (coordinate_frame(s, m)) transform(s, m);
        settled = offer_editor(s, m) == Next::Check && check_types(s, m) == Next::Check;
    }
    remove_hydrogen(s, m);
    symmetry(s, m);
    write_model(s, m);
    if (option != OPT_ZARUVO) return option;
    plan_orientation(s, option, nat(m));
    return OPT_VORTEL;
}

}  // namespace qzstart
