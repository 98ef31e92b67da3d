// Ranking and output of the evaluated models.
#include "selkan/ranking.hpp"

#include <algorithm>
#include <numeric>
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
#include "selkan/selkan.hpp"

namespace selkan {

namespace {

constexpr double REFMAM = 0.75;
// The largest count printed, not a number of digits: 120 contacts appear as 99, so that " X= 99"
// just fills its six columns.
constexpr int MAX_CONTACT_DIGITS = 99;  // the header shows at most two digits
// An ATOM record of ATOMK read back: name and fractional x, y, z.
constexpr std::string_view ATOM_RECORD_LAYOUT = "(6X,A6,3F10.5)";
// Six skipped columns, six for the name and three times ten for the coordinates make 42; a record
// that ends after y has only 32.
constexpr std::size_t ATOM_RECORD_COLUMNS = 42;  // z ends in column 42

// The leading columns shared by both listings. Under the headings of list_heading, vami[4] is the
// VORTEL figure and vami[0] the SELKAN figure.
std::vector<korx::fmt::Value> figures(int rank, const Evaluation& e) {
    return {long{rank}, long{e.model}, e.cfom, e.vami[4], e.vami[0], e.header.r2};
}

void list_rank(korx::Context& ctx, int rank, const Evaluation& e) {
    korx::write_fmt(ctx, korx::lis1_slot(ctx), "(2I4,F8.3,2F7.3,    F7.3 )", figures(rank, e));
    auto items = figures(rank, e);
    // The order must follow the headings: all, sel and MIN, then vami[1] to vami[3] under 20%, 30%
    // and 50%.
    items.insert(items.end(), {long{e.nvec}, long{e.nsel}, long{e.mall}, e.vami[1], e.vami[2], e.vami[3]});
    korx::write_fmt(ctx, korx::lis2_slot(ctx), "(2I4,F8.3,2F7.3,1X, F6.3, 2X, 3I4, 4X,4F6.3)", items);
}

// The column titles are fixed text, so a change of a format in list_rank needs the same change
// here.
void list_heading(korx::Context& ctx) {
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    korx::write_fmt(ctx, lis2, "(' REFMAM =',F5.2)", {REFMAM});
    constexpr std::string_view first = "(' Results for all input models, sorted',          ' on CFOM = VORTEL * SELKAN * 10')";
    korx::write_fmt(ctx, lis1, first);
    korx::write_fmt(ctx, lis1, "(' Shift #            FOM    FOM   ')");
    korx::write_fmt(ctx, lis1, "(' TV= TR=    CFOM VORTEL SELKAN   ',              ' R2 ')");
    korx::write_fmt(ctx, lis2, first);
    korx::write_fmt(ctx, lis2, "(' Shift #            FOM    FOM   ',              '      Nr of Vectors    Select for MIN(%)')");
    korx::write_fmt(ctx, lis2, "(' TV= TR=    CFOM VORTEL SELKAN   ',              ' R2    all sel MIN      20%   30%   50% ')");
}

// An ATOM record of ATOMK as atmout writes it, name and three coordinates that are
// numbers; anything else is a damaged file that must not reach ATOMS.
void check_atom_record(korx::Context& ctx, int model, const std::string& record) {
    // Static, so the layout is parsed once and not for every record.
    static const korx::fmt::Format layout(ATOM_RECORD_LAYOUT);
    // Trailing blanks are not counted, so a record cut short is refused by its length before the
    // layout is tried.
    bool readable = record.rfind("ATOM  ", 0) == 0 && korx::rtrim(record).size() >= ATOM_RECORD_COLUMNS;
    if (readable) {
        try {
            layout.read(record);  // reads only finite numbers
        } catch (const korx::fmt::FormatError&) {
            // A field that does not read as a number ends in the same message as a wrong start or
            // a short record.
            readable = false;
        }
    }
    if (!readable) {
        korx::write_fmt(ctx, korx::lis1_slot(ctx), "(' ERROR ! ATOMK record: ',A)", {record});
        korx::kerror(ctx, "Damaged file ATOMK: model " + std::to_string(model) + " has an ATOM record without coordinates",
                     0, "SQMODL");
    }
}

// The ATOM records of the model block that follows the n-th REMARK card of ATOMK
// (n 1-based), up to its END.
std::vector<std::string> atomk_block(korx::Context& ctx, int n) {
    // Starts from the top on each call, so blocks can be asked for in any order, at the price of
    // reading the file again for each model.
    ctx.units.rewind(ATOMK_SLOT);
    std::string line;
    int remarks = 0;
    // Stops just after the n-th REMARK card, which leaves the first ATOM record as the next line
    // to read.
    while (remarks < n && ctx.units.read_line(ATOMK_SLOT, line) == korx::IO_OK) {
        if (line.rfind("REMARK", 0) == 0) ++remarks;
    }
    std::vector<std::string> atoms;
    // With fewer than n REMARK cards this loop does not start and the result is empty.
    while (remarks == n && ctx.units.read_line(ATOMK_SLOT, line) == korx::IO_OK) {
        // Trimmed first, since a card may carry trailing blanks.
        if (korx::rtrim(line) == "END") break;
        check_atom_record(ctx, n, line);
        atoms.push_back(line);
    }
    return atoms;
}

// The ATOM records of every ranked model, read and checked before ATOMS is touched:
// a damaged ATOMK stops the run with ATOMS as it was.
std::vector<std::vector<std::string>> ranked_blocks(korx::Context& ctx, const std::vector<int>& order) {
    std::vector<std::vector<std::string>> blocks;
    blocks.reserve(order.size());
    // The order holds indices from 0 and atomk_block counts from 1. This needs the models vector
    // in the same order as the blocks of ATOMK.
    for (int model : order) blocks.push_back(atomk_block(ctx, model + 1));
    return blocks;
}

}  // namespace

std::string remark_record(const Evaluation& e) {
    // The two zeros hold the places of figures that are not filled here. The text starts with
    // REMARK and blanks, which is what makes atmout write it as a card of its own, and atomk_block
    // later counts these cards to find a model.
    return korx::fmt::line("('REMARK   ',I3,3F6.3,2I4,I3,5F6.3)",
                           {long{e.model}, e.cfom, 0.0, 0.0, long{e.nvec}, long{e.nsel}, long{e.mall}, e.vami[0],
                            e.vami[1], e.vami[2], e.vami[3], e.vami[4]});
}

void atmout(korx::Context& ctx, int iunit, std::string_view ccode, std::string_view text,
            const std::vector<std::string>& names, const std::vector<korx::Vec3>& xyz) {
    const std::string ccode6 = korx::padded(ccode, 6);
    // A remark gets its own card of full width after the ATOMS card; any other text goes on the
    // ATOMS card itself, in 48 columns.
    if (text.substr(0, 8) == "REMARK  ") {
        korx::write_line(ctx, iunit, korx::fmt::line("('ATOMS', 5X,A6)", {ccode6}));
        korx::write_line(ctx, iunit, korx::padded(text, korx::CARD_CHARS));
    } else {
        korx::write_line(ctx, iunit,
                         korx::fmt::line("('ATOMS',5X,A6,A48)", {ccode6, korx::padded(text, 48)}));
    }
    for (std::size_t i = 0; i < xyz.size(); ++i) {
        // Blank names are used when none are given, and the last name is repeated when there are
        // fewer names than atoms. The conditional yields a temporary string, which the reference
        // keeps alive for the loop pass.
        const std::string& name = names.empty() ? std::string("      ") : names[std::min(i, names.size() - 1)];
        korx::write_line(ctx, iunit,
                         korx::fmt::line("('ATOM  ', A6, 3F10.5)", {korx::padded(name, 6), xyz[i][0], xyz[i][1], xyz[i][2]}));
    }
    korx::write_line(ctx, iunit, "END");
}

// Returns indices into models, best first, so entry r belongs to rank r + 1.
std::vector<int> rank_models(const std::vector<Evaluation>& models) {
    // The figure to thousandths, as ATOMK, the listing and the header's FOM= carry it:
    // figures equal there keep the order of ATOMK, whatever the last bits hold.
    const auto thousandths = [&](int i) { return korx::kerf2i(FOM_SCALE * models[i].cfom); };
    std::vector<int> order(models.size());
    std::iota(order.begin(), order.end(), 0);
    // Figures 0.6121, 0.8454 and 0.8452 compare as 612, 845 and 845, which gives the order 1, 2,
    // 0: the second model stays ahead of the third.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return thousandths(a) > thousandths(b); });
    return order;
}

// Writes the words that header_figures looks for, so the two must be changed together. FOM= is
// followed by five columns, which a figure of five digits fills, giving the glued form.
std::string selkan_header(const korx::Context& ctx, int rank, const Evaluation& e) {
    // Stays blank without contacts, so that FOM= is then the last word of the header; otherwise X=
    // follows it.
    std::string contacts(6, ' ');
    if (e.header.contacts > 0) {
        contacts = korx::padded(" X= " + std::to_string(std::min(e.header.contacts, MAX_CONTACT_DIGITS)), 6);
    }
    return korx::fmt::line("('ATOMS ',A6,' < SELKAN',I7,' RUN',I4,' TV=',I3,' R2= ',F6.3,' FOM=',I5,A6)",
                           {std::string(ctx.systb.get(korx::CCODE)), long{std::max(0, korx::date_number(ctx))},
                            long{ctx.systa(korx::IRUN)}, long{rank}, e.header.r2,
                            long{korx::kerf2i(FOM_SCALE * e.cfom)}, contacts});
}

// Only the opening lines depend on the caller; the advice is common, and every line goes to the
// terminal and to both listings.
void collision_message(korx::Context& ctx, bool from_bypass) {
    std::vector<std::string> lines;
    if (from_bypass) {
        lines = {"", " NOTE. The first ATOMS set from VORTEL is not acceptable, as ",
                 " the molecule collides with symmetry related molecules  !!!!"};
    } else {
        lines = {"", " All parameter sets are written to the  ATOMS file,  sorted.",
                 " The first and best  ATOMS  set, however, is not acceptable.",
                 " The molecule collides with symmetry related molecules  !!!!"};
    }
    lines.insert(lines.end(), {" You may decide what is best to do next ...     We will STOP",
                               " If the molecule is on a  symmetry  element,  then  use your",
                               " local software to generate a  symmetry independent fragment",
                               " to be stored in the ATOMS file, and then continue with",
                               " QUORAN CCODE KELMOR  for completion of the structure. !!!!!"});
    for (const std::string& line : lines) {
        korx::write_line(ctx, korx::terminal_slot(ctx), line);
        korx::write_line(ctx, korx::lis1_slot(ctx), line);
        korx::write_line(ctx, korx::lis2_slot(ctx), line);
    }
}

void stop_chain(korx::Context& ctx) {
    korx::filinq(ctx, QZSYST_SLOT, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    korx::write_line(ctx, QZSYST_SLOT, "STOP");
    korx::filclo(ctx, QZSYST_SLOT, korx::CloseKey::Keep);
}

// Returns true after stopping the chain, when the model ranked first has contacts. An empty list
// of models still rewrites ATOMS, without any block, and returns false.
bool sqmodl(korx::Context& ctx, const std::vector<Evaluation>& models) {
    list_heading(ctx);
    const std::vector<int> order = rank_models(models);
    // Must stay ahead of the next step, which opens ATOMS for output.
    const std::vector<std::vector<std::string>> blocks = ranked_blocks(ctx, order);
    korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Output);
    for (std::size_t r = 0; r < order.size(); ++r) {
        const int rank = static_cast<int>(r) + 1;
        // Evaluations are reached through order[r], while blocks is already in rank order and
        // takes r itself.
        const Evaluation& e = models[order[r]];
        list_rank(ctx, rank, e);
        // The header carries the new rank as TV=, and the remark after it keeps the model's old
        // number as TR=.
        korx::write_line(ctx, ATOMS_SLOT, selkan_header(ctx, rank, e));
        korx::write_line(ctx, ATOMS_SLOT,
                         korx::fmt::line("('REMARK from TR=',I3,'     FOM based ','on VORTEL+SELKAN :',F6.3,'  (not on R2)')",
                                         {long{e.model}, e.cfom}));
        for (const std::string& atom : blocks[r]) korx::write_line(ctx, ATOMS_SLOT, atom);
        korx::write_line(ctx, ATOMS_SLOT, "END");
    }
    korx::copy80(ctx, ATOMS_SLOT, "ATOMS", ATOLD_SLOT, "ATOLD");
    // ATOMK goes only after ATOMS and its copy ATOLD are written, since it is the source of the
    // atom records.
    korx::filclo(ctx, ATOMK_SLOT, korx::CloseKey::Delete);
    // Only the first model decides, as it is the one the next program uses; the test for an empty
    // order guards order[0].
    const bool collides = !order.empty() && models[order[0]].header.contacts > 0;
    const int lis1 = korx::lis1_slot(ctx);
    const int lis2 = korx::lis2_slot(ctx);
    if (!collides) {
        constexpr std::string_view transferred =
            "(/,' The first accepted parameter set is transferred to KELMOR.',/,"
            "' All accepted parameter sets are written to the ATOLD file,',/,"
            "' for use in case the first set does not lead to the correct',/,' structure.')";
        korx::write_fmt(ctx, lis1, transferred);
        korx::write_fmt(ctx, lis2, transferred);
        korx::write_fmt(ctx, lis2,
                        "(' Note:',/,' All accepted parameter sets are written to the ATOMS file,',/,"
                        "' but  QZMAIN + KELMOR  are going to use only the first set.')");
        return false;
    }
    collision_message(ctx, false);
    stop_chain(ctx);
    return true;
}

}  // namespace selkan
