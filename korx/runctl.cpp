// Run control: start (keprog), normal end (keprox), chain stop (kestop) and error
// stop (kerror, kerner) of every program, and the main wrapper.
#include "korx/runctl.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/help.hpp"
#include "korx/joblog.hpp"
#include "korx/messages.hpp"

namespace korx {

namespace {

// First words of the call line that are help calls of the job starter.
constexpr std::array<std::string_view, 6> HELP_WORDS = {"END", "HELP", "H", "CCODE", "?", "BATCH"};
constexpr int MAX_COMPOUND_CHARS = 6;
constexpr double HELP_LISTING_CLOSED = 10.0;  // note after an incorrectly closed listing
constexpr double HELP_NEW_LISTING = 11.0;     // introduction on a new LIS1

constexpr std::string_view LIS2_HEADER =
    "('1      File LIS2: Auxiliary listing'/        "
    "'       !! Extra information for troublesome structures !!'/    "
    "'       Do not print ... Compare with LIS1 = LISTING print'/)";
// The banner at the head of a new listing.
constexpr std::string_view BANNER =
    "(/,1X,35A2,/,' **',66X,'**',/,' **',20X,'Q U O R A N',35X,'**',/,"
    "' **',14X,'crystal structure solution from',21X,'**',/,"
    "' **',14X,'difference structure factors',24X,'**',/,' **',66X,'**',/,1X,35A2,/)";
constexpr std::string_view PROGRAM_BOX =
    "(/,1X,23A2,/,' ****',38X,'****',/,' ****',16X,A8,14X,'****',/,' ****',38X,'****',/,1X,23A2)";

constexpr std::array<std::string_view, 16> GENERAL_EXPLANATION = {
    "",
    " ERROR ! Here follows a general ERROR message.",
    " The present error-stop is the result of an internal test",
    " which could (may be) refer to a user-error. ",
    " If you understand the printed message, ignore the following lines.",
    "   In most cases, error-stops occur at unexpected places or for unexpected",
    " reasons, and consequently the error messages are not transparant",
    " for the user. At present (1998) we are trying to improve those",
    " messages, but that is a slow process... ",
    " If the present error message is not clear to you, please, tell us",
    " about it: we can help..., at least we can explain the message,",
    " and we learn from your cooperation.",
    " We need to know what can go wrong.",
    " And hopefully next QUORAN release can be improved.",
    " Thank you for your help.",
    "",
};

// Category texts of the error codes -1..-4 (line n of the block holds code -n).
constexpr std::array<std::string_view, 4> CATEGORY_TEXTS = {
    " ERROR : INPUT DATA INCORRECT",
    " ERROR : INPUT DATA FILE(S) INCORRECT",
    " ERROR : SORRY, DATA IS INCONSISTENT",
    " ERROR ..MAY BE PROGRAMMERS ERROR..",
};

std::vector<fmt::Value> repeated(std::string_view text, int count) {
    return std::vector<fmt::Value>(static_cast<std::size_t>(count), std::string(text));
}

std::string program_name(const Context& ctx) { return std::string(ctx.systb.get(PRGNAM)); }

std::string upper(std::string_view text) { return kerc2u(text); }

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The first blank- or comma-separated token of the parsed columns of a line.
std::string first_token(std::string_view line) {
    line = line.substr(0, std::min<std::size_t>(line.size(), CARD_PARSED));
    auto start = line.find_first_not_of(" ,");
    if (start == std::string_view::npos) return {};
    auto end = line.find_first_of(" ,", start);
    return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

void reset_blocks(Context& ctx, std::string_view name) {
    for (int u = 1; u <= MAXUNIT; ++u) {
        ctx.systa(LUN + u - 1) = u;
        ctx.systa.lunst(u) = LUNST_CLOSED_DELETE;
    }
    ctx.systb.blank(MESSAGE);
    ctx.systb.set(PRGNAM, name);
    ctx.systb.blank(SUBPGM);
    if (!ctx.started_once) {
        ctx.systb.blank(TITLE);
        ctx.systb.set(CCODE, "CCODE");
        ctx.systa.clear(IDATE, ICPUMS);
    }
    ctx.systa.clear(PROGRAM_WORDS_FIRST, PROGRAM_WORDS_LAST);
    ctx.systa.clear(FLAG_WORDS_FIRST, FLAG_WORDS_LAST);
    ctx.systa(FIRST) = ctx.started_once ? 0 : 1;
}

// QZJOB: the call line and the compound code.
void read_call_line(Context& ctx) {
    ctx.systa(KJOBST) = filinq(ctx, slot(Slot::QzJob), "QZJOB", Form::Formatted, Access::Input);
    if (ctx.systa(KJOBST) != KSTAT_EXISTS) return;
    kerina(ctx, slot(Slot::QzJob));
    ctx.call_line = std::string(ctx.systb.get(CARD));
    filclo(ctx, slot(Slot::QzJob), CloseKey::Keep);
    const std::string problem = compound_code_error(first_token(ctx.call_line));
    if (!problem.empty()) kerror(ctx, problem, 0, "KEPROG");
    ctx.systb.set(CCODE, ctx.systb.lit(1));
}

enum class Listing { Absent, Empty, Continued, IncorrectlyClosed };

// Positions a listing at its first "$FINISH" line, which the new output overwrites.
// The listing is searched in blocks: its earlier output is not read line by line.
Listing scan_listing(Context& ctx, int unit, int status) {
    if (status != KSTAT_EXISTS) return Listing::Absent;
    if (ctx.units.position_at_line(unit, "$FINISH")) return Listing::Continued;
    return ctx.units.size(unit) == 0 ? Listing::Empty : Listing::IncorrectlyClosed;
}

void print_help_entry(Context& ctx, int out, double label) {
    filclo(ctx, slot(Slot::QzHelp), CloseKey::Keep);
    xhelp(ctx, slot(Slot::QzHelp), out, label);
    xhelp(ctx, 0, 0, 0.0);
}

// A listing of the program before lacks its "$FINISH": report it and stop the chain.
[[noreturn]] void listing_problem(Context& ctx, std::string_view which) {
    const int term = terminal_slot(ctx);
    const std::string problem =
        "(/,/,' Problems ! ...  File " + std::string(which) + " is incorrectly closed',/)";
    write_fmt(ctx, lis1_slot(ctx), problem);
    write_fmt(ctx, term, problem);
    write_fmt(ctx, term, "(' See LIS1 ...'/)");
    print_help_entry(ctx, lis1_slot(ctx), HELP_LISTING_CLOSED);
    write_fmt(ctx, term,
              "(/,'NOTE: this interrupt-ERROR did not happen in program ',A8,/,"
              "'      but in the preceding program (see above).')",
              {program_name(ctx)});
    ctx.systb.blank(PRGNAM);
    kestop(ctx);
    keprox(ctx);
}

struct Listings {
    Listing lis1 = Listing::Absent;
    Listing lis2 = Listing::Absent;
};

// Positions an opened listing for this run's output. A listing that cannot be read (a
// read error during the search) is closed as it is: nothing may be written at its
// start, over the earlier runs' output.
Listing position_listing(Context& ctx, int unit, int status) {
    try {
        return scan_listing(ctx, unit, status);
    } catch (...) {
        try {
            ctx.units.close(unit, CloseKey::Keep);
        } catch (...) {  // the stop below reports the read error itself
        }
        throw;
    }
}

// Opens LIS1 and LIS2. Each is positioned where this run's output goes as soon as it is
// open, before the other is opened: a stop on the way (LIS2 cannot be opened) then
// writes its block after the earlier runs' output, never over it. The listings of a
// help call stay at their start.
Listings open_listings(Context& ctx, bool continued) {
    keyswi(ctx);
    ctx.systa(KLIS1) = 2;
    Listings state;
    int status = filinq(ctx, slot(Slot::Lis1), "LIS1", Form::Formatted, Access::Output);
    if (continued) state.lis1 = position_listing(ctx, lis1_slot(ctx), status);
    status = filinq(ctx, slot(Slot::Lis2), "LIS2", Form::Formatted, Access::Output);
    if (continued) state.lis2 = position_listing(ctx, lis2_slot(ctx), status);
    return state;
}

void continue_listings(Context& ctx, const Listings& state) {
    const int lis1 = lis1_slot(ctx);
    const int lis2 = lis2_slot(ctx);
    if (state.lis1 == Listing::IncorrectlyClosed) listing_problem(ctx, "LIS1");
    if (state.lis1 == Listing::Absent || state.lis1 == Listing::Empty) {
        ctx.systa(KLIS1) = 1;
        write_fmt(ctx, lis1, BANNER, repeated("**", 70));
        print_help_entry(ctx, lis1, HELP_NEW_LISTING);
    }
    if (state.lis2 == Listing::Absent) {
        write_fmt(ctx, lis2, LIS2_HEADER);
        write_fmt(ctx, lis2, BANNER, repeated("**", 70));
    }
    if (state.lis2 == Listing::IncorrectlyClosed) listing_problem(ctx, "LIS2");
    std::vector<fmt::Value> box = repeated("**", 23);
    box.emplace_back(program_name(ctx));
    auto tail = repeated("**", 23);
    box.insert(box.end(), tail.begin(), tail.end());
    write_fmt(ctx, lis2, PROGRAM_BOX, box);
    kedate(ctx);
    if (ctx.systa(KLIS1) == 1) {
        kedate(ctx);
        ketime(ctx, lis1);
    } else {
        ketime(ctx, 0);
    }
}

// The compound code shifted right for the display: 6 characters.
std::string displayed_ccode(std::string_view ccode) {
    if (ccode.substr(4, 2) == "  ") return "  " + std::string(ccode.substr(0, 4));
    if (ccode[5] == ' ') return " " + std::string(ccode.substr(0, 5));
    return std::string(ccode);
}

// The log's compound code must be the job's; returns the execute line.
std::string check_log_compound(Context& ctx, std::string message) {
    const int job = slot(Slot::QzJob);
    if (logrd(ctx, job, "QZLOG") <= 0) return message;
    if (ctx.systb.lit(1) != "QZLOG ") {
        ctx.units.rewind(job);
        kerina(ctx, job);
    }
    const std::string log_ccode(ctx.systb.lit(2));
    if (ctx.systb.get(CCODE) == "CCODE ") {
        const std::string problem = compound_code_error(rtrim(log_ccode));
        if (!problem.empty()) kerror(ctx, problem, 0, "KEPROG");
        ctx.systb.set(CCODE, log_ccode);
    }
    if (ctx.systb.get(CCODE) != log_ccode) {
        shout(ctx, " Wrong CCODE on QZLOG file: typing error?");
        shout(ctx, " Wrong directory?  Wrong compound code?");
        kerror(ctx, " What happened ??? ", 152, "KEPROG");
    }
    if (ctx.systb.get(CCODE) == "NONAME") return message;
    return fmt::line("('0============ Execute program ', A8,          "
                     "' ============ for compound: ', A6  )",
                     {program_name(ctx), displayed_ccode(ctx.systb.get(CCODE))});
}

// Run number and title from the job log.
void read_run_and_title(Context& ctx) {
    const int job = slot(Slot::QzJob);
    int irun = 0;
    if (logrd(ctx, job, "RUN") > 0) {
        irun = kerf2i(ctx.systa.num(2));
        if (logrd(ctx, job, "TITLE") > 0 && ctx.systb.lit(1) == "TITLE ") {
            ctx.systb.set(TITLE, ctx.systb.get(CARD).substr(6, TITLE.size()));
            const std::string title(ctx.systb.get(TITLE));
            write_fmt(ctx, lis1_slot(ctx), "(' LOG TITLE: ',A64)", {title});
            write_fmt(ctx, lis2_slot(ctx), "(' LOG TITLE: ',A64)", {title});
        }
    }
    ctx.systa(IRUN) = irun;
    filclo(ctx, job, CloseKey::Keep);
}

// Removes this program's own line from the head of QZSYST.
void remove_own_queue_line(Context& ctx) {
    const int queue = slot(Slot::QzSyst);
    ctx.systa(KSYSST) = -1;
    if (filinq(ctx, queue, "QZSYST", Form::Formatted, Access::Input) != KSTAT_EXISTS) return;
    kerina(ctx, queue);
    if (ctx.systb.lit(1) != padded(ctx.systb.get(PRGNAM).substr(0, WORD_CHARS), WORD_CHARS)) {
        shout(ctx, " Warning:  unexpected (incorrect?) QZSYST file");
        ctx.systa(KSYSST) = 1;
        filclo(ctx, queue, CloseKey::Keep);
        return;
    }
    ctx.systa(KSYSST) = 0;
    std::vector<std::string> rest;
    std::string line;
    while (ctx.units.read_line(queue, line) == IO_OK) rest.push_back(line);
    // A queue that held only this program's line would otherwise be left as it was,
    // and the command script would run the same program again and again.
    if (rest.empty()) rest.emplace_back("STOP");
    ctx.units.rewind(queue);
    for (const auto& entry : rest) write_fmt(ctx, queue, "(A80)", {padded(entry, CARD_CHARS)});
    filclo(ctx, queue, CloseKey::Keep);
}

void read_job_log(Context& ctx, bool first_call) {
    std::string message = fmt::line("('0============ Program ', A8)", {program_name(ctx)});
    message = check_log_compound(ctx, message);
    shout(ctx, message);
    read_run_and_title(ctx);
    if (first_call) remove_own_queue_line(ctx);
}

bool is_help_call(std::string_view ccode) {
    for (auto word : HELP_WORDS) {
        if (padded(word, WORD_CHARS) == ccode) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Error stop
// ---------------------------------------------------------------------------

void print_error_text(Context& ctx, const std::string& text, const std::vector<std::string>& more) {
    shout(ctx, fmt::line("(' ERROR MESSAGE:   ')"));
    for (int unit : {terminal_slot(ctx), lis1_slot(ctx), lis2_slot(ctx)}) {
        write_fmt(ctx, unit, "(' ERROR : ',A70)", {padded(text, ERROR_TEXT_CHARS)});
        for (const std::string& line : more) {
            write_fmt(ctx, unit, "(' ERROR : ',A70)", {padded(line.substr(0, ERROR_TEXT_CHARS), ERROR_TEXT_CHARS)});
        }
    }
}

void print_code_lines(Context& ctx, int ierr) {
    if (ierr == 0) return;
    if (ierr > 0) {
        shout(ctx, fmt::line("(' ERROR (unexpected) OCCURED NEAR LABEL NUMBER',I6)", {long{ierr}}));
        return;
    }
    shout(ctx, fmt::line("(' ERROR NUMBER',I5)", {long{ierr}}));
    for (int n = 1; n <= 4; ++n) {
        shout(ctx, ierr == -n ? CATEGORY_TEXTS.at(n - 1) : std::string_view{});
    }
    if (ierr == -5) shout(ctx, " ERROR ... SEE MANUAL FOR DETAILS....");
    if (ierr == -6) {
        shout(ctx, CATEGORY_TEXTS[0]);
        shout(ctx, " ERROR : LAST INPUT RECORD WAS:");
        const std::string record = " ERROR ! " + std::string(ctx.systb.get(CARD).substr(0, CARD_PARSED));
        for (int unit : {terminal_slot(ctx), lis1_slot(ctx), lis2_slot(ctx)}) write_line(ctx, unit, record);
    }
}

// QZSYST := "STOP" through the units layer alone (no open by logical name).
void write_stop_directly(Context& ctx) {
    const int queue = slot(Slot::QzSyst);
    try {
        ctx.units.close(queue, CloseKey::Keep);
        const std::string name = filinx(ctx, "QZSYST");
        if (!ctx.units.exists(name)) return;
        ctx.units.open_named(queue, name, Form::Formatted, false);
        ctx.units.write_line(queue, "STOP");
        ctx.units.close(queue, CloseKey::Keep);
    } catch (const std::exception&) {
        write_line(ctx, terminal_slot(ctx), " Warning: QZSYST could not be set to STOP");
    }
}

void stop_queue_after_error(Context& ctx, std::string_view routine) {
    if (routine == "FILINQ") {
        write_stop_directly(ctx);  // CONDA is left as it is
        return;
    }
    const int queue = slot(Slot::QzSyst);
    const int conda = slot(Slot::Conda);
    try {
        if (filinq(ctx, queue, "QZSYST", Form::Formatted, Access::Test) == KSTAT_EXISTS) {
            ctx.units.rewind(queue);
            write_line(ctx, queue, "STOP");
            filclo(ctx, queue, CloseKey::Keep);
        }
        if (filinq(ctx, conda, "CONDA", Form::Formatted, Access::Test) == KSTAT_EXISTS) {
            filclo(ctx, conda, CloseKey::Delete);
        }
    } catch (const ErrorStop&) {
        write_stop_directly(ctx);
    }
    keyswi(ctx);
}

// LIS1 was to be opened (the start got that far) but is not open: an error block went
// to no listing, where the command script would look for it.
bool lis1_missed(const Context& ctx) {
    return ctx.systa(KLIS1) != 0 && !ctx.units.is_open(lis1_slot(ctx));
}

}  // namespace

// ---------------------------------------------------------------------------

std::string compound_code_error(std::string_view word) {
    const std::string code = upper(word);
    if (is_help_call(padded(code, WORD_CHARS)) && code.size() <= static_cast<std::size_t>(WORD_CHARS)) {
        return {};
    }
    if (code.empty()) return " No compound code on the call line (file qzjob)";
    const std::string shown = code.substr(0, 20);
    if (code.size() > static_cast<std::size_t>(MAX_COMPOUND_CHARS) ||
        !std::all_of(code.begin(), code.end(), is_alnum)) {
        return " Compound code must be 1 to 6 letters and digits: " + shown;
    }
    if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return " Compound code needs a letter (digits alone read as a number): " + shown;
    }
    return {};
}

void keyswi(Context& ctx) {
    if (ctx.systa(KAT2X) == 0) ctx.systa(KAT2X) = 5;
}

void keprog(Context& ctx, std::string_view name) {
    const bool first_call = !ctx.started_once;
    reset_blocks(ctx, name);
    ctx.started_once = true;
    read_call_line(ctx);
    const bool help_call = is_help_call(ctx.systb.get(CCODE));
    const Listings listings = open_listings(ctx, !help_call);
    if (help_call) return;
    continue_listings(ctx, listings);
    const std::string_view ccode = ctx.systb.get(CCODE);
    if (ccode != "ATMOD " && ccode != "ORBASE") read_job_log(ctx, first_call);
    parse_card(ctx, ctx.call_line);
    if (ctx.systb.lit(2) == "BATCH ") ctx.systa(BATCH) = 1;
    if (ctx.systb.is_blank(CCODE)) {
        ctx.systb.set(CCODE, ctx.systb.lit(1));
        shout(ctx, fmt::line("('0', 64('='), 1X, A6)", {std::string(ctx.systb.get(CCODE))}));
    }
    // The program's heading is no part of any question it asks.
    ctx.question.clear();
}

void keprox(Context& ctx) {
    keyswi(ctx);
    const int lis1 = lis1_slot(ctx);
    const int lis2 = lis2_slot(ctx);
    ketime(ctx, lis2);
    if (!ctx.systb.is_blank(TITLE)) {
        write_fmt(ctx, lis2, "(' TITLE: ',A64)", {std::string(ctx.systb.get(TITLE))});
    }
    std::vector<fmt::Value> items{program_name(ctx)};
    auto rule = repeated("==", 23);
    items.insert(items.end(), rule.begin(), rule.end());
    write_fmt(ctx, lis2, "(' End of program ',A8,/,' ',23A2,/,/,'$FINISH')", items);
    write_fmt(ctx, lis1, "(' End of program ', A8 // '$FINISH')", {program_name(ctx)});
    throw NormalEnd{STOP_CODE_NORMAL};
}

void kestop(Context& ctx) {
    const int queue = slot(Slot::QzSyst);
    const int conda = slot(Slot::Conda);
    filclo(ctx, queue, CloseKey::Keep);
    filinq(ctx, queue, "QZSYST", Form::Formatted, Access::Output);
    write_line(ctx, queue, "STOP");
    filclo(ctx, queue, CloseKey::Keep);
    filclo(ctx, conda, CloseKey::Keep);
    if (filinq(ctx, conda, "CONDA", Form::Formatted, Access::Test) == KSTAT_EXISTS) {
        filclo(ctx, conda, CloseKey::Delete);
    }
    keyswi(ctx);
}

void kerror(Context&, std::string_view text, int ierr, std::string_view name) {
    throw ErrorStop{std::string(text.substr(0, ERROR_TEXT_CHARS)), ierr, upper(name), true};
}

void kerner(Context&, int ierr, std::string_view name) {
    throw ErrorStop{std::string(), ierr, upper(name), false};
}

void stop_file_ended_early(std::string_view file) {
    throw ErrorStop{("File " + std::string(file) + " ended early").substr(0, ERROR_TEXT_CHARS), 0, "READ", true};
}

void write_error_stop(Context& ctx, const ErrorStop& stop) {
    if (stop.has_text) print_error_text(ctx, stop.text, stop.more);
    const std::string subpgm(ctx.systb.get(SUBPGM));
    const bool no_subpgm = ctx.systb.is_blank(SUBPGM);
    set_message_fmt(ctx, "(' ERROR STOP IN ',A8,3X,A6,1X,A6,' MODULE ',A8)",
                    {program_name(ctx), padded(no_subpgm ? "" : "SUBPGM", 6), subpgm, padded(stop.routine, 8)});
    write_line(ctx, lis2_slot(ctx), ctx.systb.get(MESSAGE));
    shout(ctx);
    print_code_lines(ctx, stop.code);
    for (auto line : GENERAL_EXPLANATION) write_line(ctx, lis1_slot(ctx), line);
    ketime(ctx, lis1_slot(ctx));
    ketime(ctx, lis2_slot(ctx));
    stop_queue_after_error(ctx, stop.routine);
    write_fmt(ctx, lis1_slot(ctx), "(/'$FINISH')");
    write_fmt(ctx, lis2_slot(ctx), "(/'$FINISH')");
}

int run_program(Platform& platform, std::string_view name, void (*body)(Context&)) {
    Context ctx(platform);
    int code = STOP_CODE_ERROR;
    int exit_status = 0;
    auto error_stop = [&](const ErrorStop& stop) {
        // What the run was still rewriting keeps its old form, also on the slots that
        // the error stop opens for QZSYST and CONDA; those two it finishes itself.
        try {
            ctx.units.drop_unfinished({filinx(ctx, "QZSYST"), filinx(ctx, "CONDA")});
        } catch (...) {  // the final close drops them all the same
        }
        try {
            write_error_stop(ctx, stop);
        } catch (...) {
            platform.write_terminal_line(" ERROR: the error stop could not write all its lines");
            exit_status = EXIT_FILES_NOT_CLOSED;
        }
        if (lis1_missed(ctx)) {
            platform.write_terminal_line(" ERROR: the error block could not be written to LIS1 (" +
                                         filinx(ctx, "LIS1") + ")");
            exit_status = EXIT_FILES_NOT_CLOSED;
        }
        code = STOP_CODE_ERROR;
    };
    try {
        keprog(ctx, name);
        body(ctx);
        keprox(ctx);
    } catch (const NormalEnd& end) {
        code = end.stop_code;
    } catch (const ErrorStop& stop) {
        error_stop(stop);
    } catch (const std::exception& failure) {
        error_stop(ErrorStop{(" Unexpected failure: " + std::string(failure.what())).substr(0, ERROR_TEXT_CHARS),
                             -4, "SYSTEM", true});
    } catch (...) {
        error_stop(ErrorStop{" Unexpected failure of unknown kind", -4, "SYSTEM", true});
    }
    // A file the run closed has landed already; one it was still rewriting at an error
    // stop is dropped (the old file stays), at a normal end it lands now.
    try {
        ctx.units.close_all(code == STOP_CODE_NORMAL ? Unfinished::Land : Unfinished::Drop);
    } catch (...) {
        platform.write_terminal_line(" ERROR: files could not be closed");
        exit_status = EXIT_FILES_NOT_CLOSED;
    }
    platform.print_stop_code(code);
    return exit_status;
}

int run_program(std::string_view name, void (*body)(Context&)) {
    return run_program(system_platform(), name, body);
}

}  // namespace korx
