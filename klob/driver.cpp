// The utility program KLOB: choice of the option, dispatch and the end of the run.
#include "klob/driver.hpp"

#include <cmath>
#include <vector>

#include "klob/atom_export.hpp"
#include "klob/bijvoet_option.hpp"
#include "klob/options.hpp"
#include "klob/reflection_files.hpp"
#include "klob/listing_select.hpp"
#include "klob/slots.hpp"
#include "klob/transform_atoms.hpp"
#include "klob/x2at.hpp"
#include "korx/cards.hpp"
#include "korx/conda.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

using korx::fmt::Value;

// Chooses one utility option and runs it. klob_main looks for the option in the call words, then
// in the control file CONDA, and falls back on the terminal menu. Either way dispatch sets the
// program name, writes the headings and calls the routine of the option. An option from outside
// runs once and ends the run, while the menu keeps dispatching until Q. The card parser's
// literals, the program name and the run settings are shared through the context, so a word must
// be copied out before another card is parsed.
constexpr std::array<std::string_view, 8> MENU_HELP = {
    " AT2X, X2AT : transform ATOMS file to SHELX XYZN file, and v.v.",
    " FR2BIN, BIN2FR: transform FREF file to BINary file, and v.v.",
    " BINPRI : print BINary data files (BINFO BINFC(2) BINFFT)",
    " SHAT, EULER and INVERT : shift, rotate or invert atomic coords",
    " METFOUR : (obsolete)",
    " PRIFC   : print FC: combines a BINFO and a BINFC file )",
    " SELECT  : select an atom set from file CCODE ATOLD (ERROR!)",
    " BIJVOET : calculate Bijvoet coefficients (:absolute conf.!)",
};

constexpr std::array<std::string_view, 5> DARVEN_LINES = {
    "", " Present procedure for DARVEN structures:", " structure solution for one of the layers completed, ",
    " control passed on to program DARVEN", ""};

constexpr std::array<std::string_view, 3> SHELIN_LINES = {
    " Various output files with atomic parameters ([-profile-]).",
    " Note: XYZN = control data + atomic params for SHELXL 1993 !!",
    " For use in SHELXL:  rename  CCODE.XYZN  to  CCODE.INS  .",
};

// Each row is 47 columns wide: a blank and 46 asterisks for the edges, and 5 + 16 + 8 + 14 + 4 for
// the row with the name. Changing one width means adjusting the others.
constexpr std::string_view LIS2_BOX =
    "(/,1X,23A2,/,' ****',38X,'****',/,' ****',16X,A8,14X,'****',/,' ****',38X,'****',/,1X,23A2)";

// Literal fields count from 1; trailing blanks are cut so that the result can be compared with
// plain words.
std::string lit(const korx::Context& ctx, int i) { return std::string(korx::rtrim(ctx.systb.lit(i))); }

// The run: whether the menu is in use (icont) and how it ends.
struct KlobRun {
    korx::Context& ctx;
    // Set by show_menu and not cleared afterwards; run_option consults it to decide whether an
    // inversion is followed by a shift.
    bool menu_in_use = false;
};

void to_terminal(korx::Context& ctx, std::string_view line) { korx::write_line(ctx, SLOT_TERMINAL, line); }

// The run number is shown from the second run on, so a first run has no such line.
void start_lines(korx::Context& ctx) {
    korx::write_line(ctx, SLOT_LIS2, " Last KLOB update: 22 Feb. 1999");
    korx::shout2(ctx, "0Korvelde UTility System");
    const int irun = ctx.systa(korx::IRUN);
    if (irun > 1) {
        korx::set_message_fmt(ctx, "(66X, 'RUN', I3)", {long{irun}});
        korx::shout(ctx);
    }
}

// Hand-over to DARVEN: the queue holds DARVEN and STOP; CONDA and CRYSDA stay.
[[noreturn]] void hand_over_to_darven(korx::Context& ctx) {
    for (std::string_view line : DARVEN_LINES) {
        for (int slot : {SLOT_TERMINAL, SLOT_LIS1, SLOT_LIS2}) korx::write_line(ctx, slot, line);
    }
    korx::filclo(ctx, SLOT_QZSYST, korx::CloseKey::Keep);
    korx::filinq(ctx, SLOT_QZSYST, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    ctx.units.write_line(SLOT_QZSYST, "DARVEN");
    ctx.units.write_line(SLOT_QZSYST, "STOP");
    ctx.units.rewind(SLOT_QZSYST);
    korx::filclo(ctx, SLOT_QZSYST, korx::CloseKey::Keep);
    korx::keprox(ctx);
}

// The option of the call words (index 1-15), -1 when they name none.
int option_from_call_words(korx::Context& ctx, const std::string& word) {
    if (korx::filinq(ctx, SLOT_QZJOB, "QZJOB", korx::Form::Formatted, korx::Access::Input) != korx::KSTAT_EXISTS) {
        return -1;
    }
    korx::filclo(ctx, SLOT_QZJOB, korx::CloseKey::Keep);
    // Has to be tested before the table search: DARVEN is entry 17, and find_option looks at the
    // first 15 by default.
    if (word == "DARVEN") hand_over_to_darven(ctx);
    return word.empty() ? -1 : find_option(word);
}

// The option of the section PROGRAM KLOB of CONDA (consumed), -1 when none.
int option_from_conda(korx::Context& ctx) {
    static constexpr std::array<std::string_view, 1> keys = {"KLOB"};
    if (korx::rdcond(ctx, SLOT_CONDA, keys) != korx::ITEM_SECTION_FOUND) return -1;
    // Copied before the second rdcond call, which goes on reading from CONDA and may replace the
    // parsed literals.
    const std::string word = option_word(ctx);
    korx::rdcond(ctx, SLOT_CONDA, keys);
    korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Keep);
    return word.empty() ? -1 : find_option(word);
}

// Supplies 47 values in format order: 23 pairs of asterisks, the program name, and 23 pairs again.
// PRGNAM must already hold the name of the option.
void write_lis2_box(korx::Context& ctx) {
    std::vector<Value> items(23, std::string("**"));
    items.emplace_back(std::string(ctx.systb.get(korx::PRGNAM)));
    items.insert(items.end(), 23, std::string("**"));
    korx::write_fmt(ctx, SLOT_LIS2, LIS2_BOX, items);
}

// KLOB, AT2X and SHELXL share one conversion, and SHELIN adds some advice on the terminal before
// running the same one.
void run_option(KlobRun& run, Option option) {
    korx::Context& ctx = run.ctx;
    switch (option) {
        case Option::Klob:
        case Option::At2x:
        case Option::Shelxl: at2x(ctx); break;
        case Option::X2at: x2at(ctx); break;
        case Option::Shelin:
            for (std::string_view line : SHELIN_LINES) to_terminal(ctx, line);
            at2x(ctx);
            break;
        case Option::Fr2bin: fr2bin(ctx); break;
        case Option::Bijvoe: bijvoe(ctx); break;
        case Option::Bin2fr: bin2fr(ctx); break;
        case Option::Prifc: prifc(ctx); break;
        case Option::Metfou: metfou(ctx);
        case Option::Shat: shat(ctx); break;
        case Option::Euler: euler(ctx); break;
        case Option::Select: select(ctx); break;
        case Option::Binpri: binpri(ctx); break;
        case Option::Invert:
            invert(ctx);
            // The shift follows only in menu use with KINTER nonzero, a flag that the menu sets
            // before it dispatches; an inversion asked for by call word or CONDA stands alone.
            if (run.menu_in_use && ctx.systa(korx::KINTER) != 0) shat(ctx);
            break;
        default: break;  // dispatch admits the fifteen options above only
    }
}

void dispatch(KlobRun& run, int index) {
    korx::Context& ctx = run.ctx;
    // A last guard before the cast: the index must fit both the enumeration and the option table,
    // and values above 15 are words that only the menu handles.
    if (index < 1 || index > OUTSIDE_OPTIONS) korx::kerror(ctx, "Illegal parameter", 800, "KLOB");
    const auto option = static_cast<Option>(index);
    // Set first, because the box and the execute message both read the program name back from the
    // context.
    ctx.systb.set(korx::PRGNAM, option_program_name(option));
    write_lis2_box(ctx);
    korx::set_message(ctx, execute_message(ctx.systb.get(korx::PRGNAM), ctx.systb.get(korx::CCODE)));
    korx::shout(ctx);
    run_option(run, option);
}

// CONDA is erased; a CRYSDA made in this run (first record ending "RUN n" with n the
// run number) goes too unless BINFO still exists.
[[noreturn]] void end_of_run(korx::Context& ctx) {
    if (korx::filinq(ctx, SLOT_CONDA, "CONDA", korx::Form::Formatted, korx::Access::Test) == korx::KSTAT_EXISTS) {
        korx::write_line(ctx, SLOT_LIS1, " Existing CONDA file erased");
        korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Delete);
    }
    // While BINFO exists, CRYSDA is not even opened, so the crystal data stay available beside the
    // reflection data.
    if (korx::filinq(ctx, SLOT_BINFO, "BINFO", korx::Form::Unformatted, korx::Access::Test) == korx::KSTAT_EXISTS) {
        korx::filclo(ctx, SLOT_BINFO, korx::CloseKey::Keep);
    } else if (korx::filinq(ctx, SLOT_CRYSDA, "CRYSDA", korx::Form::Formatted, korx::Access::Input) ==
               korx::KSTAT_EXISTS) {
        std::string first;
        if (ctx.units.read_line(SLOT_CRYSDA, first) != korx::IO_OK) first.clear();
        korx::parse_card(ctx, first);
        const int nnum = ctx.systa(korx::NNUM);
        const int nlit = ctx.systa(korx::NLIT);
        // The counts are tested first because the last literal and the last number serve as
        // indices. For a first record ending in RUN 2, the file counts as made now only if the
        // current run number is 2.
        const bool made_now = nnum >= 1 && nlit >= 1 && lit(ctx, nlit) == "RUN" &&
                              static_cast<int>(std::trunc(ctx.systa.num(nnum))) == ctx.systa(korx::IRUN);
        if (made_now) {
            korx::filclo(ctx, SLOT_CRYSDA, korx::CloseKey::Delete);
        } else {
            korx::filclo(ctx, SLOT_CRYSDA, korx::CloseKey::Keep);
            for (std::string_view line : {"", " Note: old CRYSDA file retained !!", ""}) {
                korx::write_line(ctx, SLOT_LIS1, line);
            }
        }
    }
    // dispatch has changed the program name to that of the option, so it is put back before the
    // final exit.
    ctx.systb.set(korx::PRGNAM, "KLOB");
    korx::keprox(ctx);
}

void show_menu(KlobRun& run) {
    run.menu_in_use = true;
    korx::Context& ctx = run.ctx;
    to_terminal(ctx, " Select one of the following options (or R or H or Q):");
    std::vector<Value> words;
    // Starts at 2 to leave out KLOB itself; the 14 remaining words fill one row of ten and one of
    // four.
    for (int i = 2; i <= OUTSIDE_OPTIONS; ++i) words.emplace_back(std::string(OPTION_WORDS.at(i - 1)));
    korx::write_fmt(ctx, SLOT_TERMINAL, "(10(1X,A6))", words);
}

bool is_batch(const korx::Context& ctx) { return ctx.systa(korx::BATCH) != 0 || ctx.systa(korx::AUTO) != 0; }

// The menu: options one after another until Q.
[[noreturn]] void menu(KlobRun& run) {
    korx::Context& ctx = run.ctx;
    if (is_batch(ctx)) {
        korx::shout(ctx, "0 No KLOB option given: the option menu is not offered in a batch run.");
        end_of_run(ctx);
    }
    for (;;) {
        show_menu(run);
        const int kend = korx::keterm(ctx, 0, 1);
        if (kend == korx::KEND_BLANK || kend == korx::KEND_COUNTS) continue;
        const std::string word = lit(ctx, 1);
        if (word == "Q") end_of_run(ctx);
        if (word == "R") continue;
        if (word == "H") {
            for (std::string_view line : MENU_HELP) korx::write_fmt(ctx, SLOT_TERMINAL, "(A72)", {std::string(line)});
            continue;
        }
        ctx.systa(korx::KINTER) = 1;
        // Searches all 20 entries so that known words outside the runnable range are recognised. A
        // result below 2 means an unknown word or KLOB itself and gets a message; entries 16 to 20
        // just bring the menu back.
        const int index = find_option(word, OPTION_COUNT);
        if (index < 2) {
            to_terminal(ctx, " Answer not understood: please, try again:");
            continue;
        }
        if (index > OUTSIDE_OPTIONS) continue;
        dispatch(run, index);
        for (std::string_view line : {" DONE", "", " Do you wish to run more options? Say Q or:"}) to_terminal(ctx, line);
    }
}

}  // namespace

// The search covers a leading part of the table, so entries must not exceed the table size; the
// default keeps out the words meant for the menu.
int find_option(std::string_view word, int entries) {
    return korx::kereq6(word, std::span<const std::string_view>(OPTION_WORDS.data(), static_cast<std::size_t>(entries)));
}

// Apart from the two longer names, the word sits at the enumeration value less one: Shat is 7 and
// finds entry 6 of the zero-based table. The enumeration and the table must therefore keep the
// same order.
std::string option_program_name(Option option) {
    if (option == Option::Metfou) return "METFOUR";
    if (option == Option::Bijvoe) return "BIJVOET";
    return std::string(OPTION_WORDS.at(static_cast<int>(option) - 1));
}

// The code is padded to six characters first, so positions 4 and 5 can be read even for a short
// code. ABCD moves right by two places and ABCDE by one; a full six-character code stays put.
std::string execute_message(std::string_view prgnam, std::string_view ccode) {
    std::string code = korx::padded(ccode, 6);
    if (code == "NONAME") return korx::fmt::line("('0============ Program ',A8)", {std::string(prgnam)});
    if (code[4] == ' ' && code[5] == ' ') {
        code = "  " + code.substr(0, 4);
    } else if (code[5] == ' ') {
        code = " " + code.substr(0, 5);
    }
    return korx::fmt::line("('0============ Execute program ',A8,' ============ for compound: ',A6)",
                           {std::string(prgnam), code});
}

std::string option_word(const korx::Context& ctx) {
    const std::string second = lit(ctx, 2);
    return second == "KLOB" ? lit(ctx, 3) : second;
}

// The call word is taken first, since option_from_conda later fills the same literals from its own
// card. The menu does not return, so dispatch is reached only with an index of at least 1.
void klob_main(korx::Context& ctx) {
    const std::string call_word = option_word(ctx);
    KlobRun run{ctx};
    start_lines(ctx);
    int index = option_from_call_words(ctx, call_word);
    if (index < 1) index = option_from_conda(ctx);
    if (index < 1) menu(run);
    dispatch(run, index);
    end_of_run(ctx);
}

}  // namespace klob
