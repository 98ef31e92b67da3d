// SELKAN's main routine: control data, crystal data, peak profile, constants and the
// Patterson map, then every positioned model of ATOMS; ranking, or the bypass that
// passes ATOMS on unchanged.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "blorm/map_store.hpp"
#include "korx/atoms.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "selkan/ranking.hpp"
#include "selkan/selkan.hpp"

namespace selkan {

Selkan::Selkan() = default;
Selkan::~Selkan() = default;

namespace {

constexpr std::string_view ATOMS_KEY = "ATOMS";

// Literals count from 1, and trailing blanks are cut so that a padded word still matches.
bool lit_is(const korx::Context& ctx, int i, std::string_view word) {
    return i >= 1 && korx::rtrim(ctx.systb.lit(i)) == word;
}

}  // namespace

// Closes CONDA and CRYSDA again once read. The crystal data kept in sk.crys are needed by every
// later step, so this has to run first.
void pretra(korx::Context& ctx, Selkan& sk) {
    static constexpr std::array<std::string_view, 1> keys{"SELKAN"};
    if (korx::rdcond(ctx, CONDA_SLOT, keys) == korx::ITEM_SECTION_FOUND) {
        // The empty body is meant: the items of the section are read past and none is used.
        while (korx::rdcond(ctx, CONDA_SLOT, keys) > 0) {
        }
    }
    korx::filclo(ctx, CONDA_SLOT, korx::CloseKey::Keep);
    korx::write_line(ctx, korx::lis1_slot(ctx), " Execute SELKAN without optimization");
    korx::rdcrys(ctx, CRYSDA_SLOT, sk.crys);
    korx::filclo(ctx, CRYSDA_SLOT, korx::CloseKey::Keep);
    sk.patterson_code = selkan_patterson_code(sk.crys.a(korx::crysa::ILAUE), sk.crys.a(korx::crysa::IUNIQ));
    // The code is kept both in sk and in the shared words; a change to one must be made to the
    // other.
    ctx.systa(PATTERSON_CODE_WORD) = sk.patterson_code;
    sk.m = M_START;
}

void contra(korx::Context& ctx, Selkan& sk) {
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2,
                    "(' SELKAN calculates AMINM for all input models,'/"
                    "               ' AMINM = maximum of image seeking function (ISF) '/"
                    "            /' Values and effects of control variables:'/)");
    ctx.systa.real(SCALOR_WORD) = SCALOR;
    // Only a start value: refmod hands vmax to veclco for each model and then tests it for a
    // negative value.
    sk.vmax = VMAX_START;
    sk.vmin = VMIN;
    korx::write_fmt(ctx, lis2,
                    "(' Intra-model vectors with length > than',       ' VMAX =',F5.1, /' do not contribute to ISF.',"
                    "                ' Minimum length is VMIN =',F5.1 )",
                    {sk.vmax, sk.vmin});
    sk.fraction = M_FRACTION;
    korx::write_fmt(ctx, lis2, "(' Fraction of search-vectors which contributes to minM is',F5.2)", {sk.fraction});
}

// Evaluates one model: atom pairs give vectors, the vectors a selection, and the selection the
// figures of e. On false nothing has been added to sk.models or written to ATOMK for this model.
bool refmod(korx::Context& ctx, Selkan& sk, int number, const Model& model, const HeaderFigures& header) {
    const korx::Mat3 c2f = sk.crys.a.matrix(korx::crysa::CART2F);
    std::vector<korx::Vec3> rf;
    for (const korx::Vec3& x : model.xc) {
        const korx::Vec3 f = korx::matxv3(c2f, x);
        // rf is fractional and measured from the model's centre, while veclco below works on the
        // untouched Cartesian xc.
        rf.push_back({f[0] - model.cen[0], f[1] - model.cen[1], f[2] - model.cen[2]});
    }
    const PairList pairs = veclco(ctx, model.xc, sk.sets.nvset, sk.vmax);
    if (sk.vmax < 0.0) return false;
    bool changed = veccal(sk.crys, sk.sets, rf, model.iz, pairs, sk.store);
    ovltab(sk.crys, sk.sets, sk.profix, sk.store);
    // The selection in sk is kept from the model before when veccal reports no change, so it must
    // outlive the call.
    if (changed) selvec(sk.store, sk.sets.nvset, sk.limits, sk.selection, sk.m);
    std::vector<Selected> selected = selected_vectors(sk.store, sk.selection);

    Evaluation e;
    e.model = number;
    e.header = header;
    e.nvec = static_cast<int>(sk.store.v.size());
    e.nsel = sk.selection.nsel();
    // vami[0] comes from calisf, the entries from 1 on from isf at fixed fractions of the
    // selection, and vami[4] from the header. A fourth entry in ISF_FRACTIONS would land in
    // vami[4] and be overwritten.
    e.vami[0] = calisf(selected, sk.sets.nvset, sk.m, [&](const korx::Vec3& x) { return rdfun(sk, x); });
    for (std::size_t f = 0; f < ISF_FRACTIONS.size(); ++f) {
        const int mall = std::min(korx::kerf2i(ISF_FRACTIONS[f] * e.nsel), MALL_MAX);
        e.vami[f + 1] = isf(mall, selected);
    }
    e.vami[4] = header.fom / FOM_SCALE;
    e.mall = std::min(sk.m * sk.sets.nvset, MALL_MAX);
    e.cfom = e.vami[0] * e.vami[4] * CFOM_FACTOR;
    // The remark is built from e, so all its figures must be filled in before this call. The
    // coordinates written are the centred ones.
    atmout(ctx, ATOMK_SLOT, ctx.systb.get(korx::CCODE), remark_record(e), model.names, rf);
    korx::write_fmt(ctx, korx::terminal_slot(ctx),
                    "(                                                   ' SELKAN on atom set TR=',I3, ' completed')",
                    {long{number}});
    sk.models.push_back(e);
    return true;
}

namespace {

// The contact count X= of a set header, 0 without one.
int header_contacts(const std::string& header) {
    // The leading blank keeps a longer tag that ends in X= from matching. " X=3" gives 3; a
    // negative number, or no number after the tag, gives 0.
    const std::size_t at = header.find(" X=");
    if (at == std::string::npos) return 0;
    return std::max(0, std::atoi(header.c_str() + at + 3));
}

// The sets of ATOMS, each from its ATOMS header on; lines before the first header stay
// in front. Returns true when every set collides with its symmetry copies (and there is
// one). When the first set collides but another does not, ATOMS is rewritten with the
// sets without contacts first, each group in its order: the next program takes the
// first set, and a colliding one cannot be the structure.
bool every_set_collides(korx::Context& ctx) {
    // The slot may be open or not, depending on where the main routine gave up. Without an ATOMS
    // file there is nothing to collide, and the answer is false.
    if (!ctx.units.is_open(ATOMS_SLOT) &&
        korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        return false;
    }
    // The models may have been read in part by now, so start again from the top.
    ctx.units.rewind(ATOMS_SLOT);
    std::vector<std::string> front;
    std::vector<std::vector<std::string>> sets;
    std::string line;
    while (ctx.units.read_line(ATOMS_SLOT, line) == korx::IO_OK) {
        // A set is only created by its header line, so no set is empty and its front() is always
        // the header.
        if (line.rfind(ATOMS_KEY, 0) == 0) sets.emplace_back();
        (sets.empty() ? front : sets.back()).push_back(line);
    }
    const auto collides = [](const std::vector<std::string>& set) { return header_contacts(set.front()) > 0; };
    const std::size_t clear = static_cast<std::size_t>(std::count_if(sets.begin(), sets.end(), [&](const auto& set) {
        return !collides(set);
    }));
    // Contacts of 2, 0, 1, 0 give clear = 2 and the new order 0, 0, 2, 1. With 0, 2, 0 the first
    // set is already good and the file stays untouched.
    if (!sets.empty() && clear < sets.size() && clear > 0 && collides(sets.front())) {
        // The stable form is needed, as a plain partition could shuffle the sets within each
        // group.
        std::stable_partition(sets.begin(), sets.end(), [&](const auto& set) { return !collides(set); });
        // All lines are held in memory, so the file can be closed and written anew under its own
        // name.
        korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
        korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
        for (const std::string& l : front) korx::write_line(ctx, ATOMS_SLOT, l);
        for (const auto& set : sets) {
            for (const std::string& l : set) korx::write_line(ctx, ATOMS_SLOT, l);
        }
        // After a rewrite the slot is closed; otherwise it stays open, read to its end.
        korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    }
    return !sets.empty() && clear == 0;
}

// ATOMS passes on (appended to ATOLD), sets without contacts first; the chain stops
// when every set collides with its symmetry copies.
void bypass(korx::Context& ctx) {
    // Must come before the copy, so that ATOLD receives the sets in their new order.
    const bool collides = every_set_collides(ctx);
    korx::copy80(ctx, ATOMS_SLOT, "ATOMS", ATOLD_SLOT, "ATOLD");
    constexpr std::string_view written = "(/,' All VORTEL results sets are written to the ATOLD file.',/)";
    korx::write_fmt(ctx, korx::lis1_slot(ctx), written);
    korx::write_fmt(ctx, korx::lis2_slot(ctx), written);
    if (collides) {
        collision_message(ctx, true);
        // The chain is stopped only after ATOLD is written, so colliding sets are still kept
        // there.
        stop_chain(ctx);
    }
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    // Control does not come back from here, and selkan_main relies on that: it has no return after
    // its calls of bypass.
    korx::keprox(ctx);
}

// Reads and evaluates the models of ATOMS; false when one of them bypasses the program.
bool evaluate_models(korx::Context& ctx, Selkan& sk) {
    static constexpr std::array<std::string_view, 1> keys{ATOMS_KEY};
    // The search directions depend only on the crystal data, so one scan serves all models.
    sk.sets = scadir(sk.crys);
    for (int number = 1; number <= MAX_MODELS; ++number) {
        bool found = false;
        while (!found) {
            // The end of the data is the normal way out, with the models read so far; sets beyond
            // MAX_MODELS are not read.
            if (korx::keriff(ctx, ATOMS_SLOT, keys) != korx::LEND_DATA) return true;
            found = lit_is(ctx, 1, ATOMS_KEY);
        }
        const HeaderFigures header = header_figures(ctx);
        if (!header.has_fom) korx::write_line(ctx, korx::lis1_slot(ctx), " Old VORTEL output: FOM= not avalable");
        // The header figures are taken from the record just read; then the file steps back one
        // record so that modsin meets the ATOMS header itself.
        ctx.units.backspace(ATOMS_SLOT);
        Model model;
        if (!modsin(ctx, sk.crys, number == 1, model)) return false;
        // One failing model gives up the ranking of all, including those already evaluated.
        if (!refmod(ctx, sk, number, model, header)) return false;
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(/' TEMP: Number of models:', I3)", {long{number}});
    }
    return true;
}

}  // namespace

// Sets up crystal data, profile and limits, then evaluates the models and ranks them with sqmodl.
// Each bypass call ends the run, so the lines after it hold only for the good case.
void selkan_main(korx::Context& ctx) {
    korx::write_line(ctx, korx::lis2_slot(ctx), " Last SELKAN update: 08 Feb. 1999");
    Selkan sk;
    pretra(ctx, sk);
    sk.profix = pretab(ctx);
    contra(ctx, sk);
    if (!tradek(ctx, sk)) bypass(ctx);
    if (korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        korx::kerror(ctx, "Error on file ATOMS", -1, "SELKAN");
    }
    // Opened before the first model, because refmod writes every evaluated model to it.
    korx::filinq(ctx, ATOMK_SLOT, "ATOMK", korx::Form::Formatted, korx::Access::Scratch);
    if (!evaluate_models(ctx, sk)) bypass(ctx);
    // A single model leaves nothing to rank, so ATOMS is passed on as it is.
    if (sk.models.size() == 1) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx),
                        "(/' One model only.......... STOP....'/          ' Bypass further SELKAN calculations. '/)");
        bypass(ctx);
    }
    if (sk.models.empty()) bypass(ctx);
    sqmodl(ctx, sk.models);
    korx::filclo(ctx, ATOMS_SLOT, korx::CloseKey::Keep);
    korx::keprox(ctx);
}

}  // namespace selkan
