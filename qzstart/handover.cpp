// Hand-over to the command script: QZSTART's last step.
#include "qzstart/handover.hpp"

#include <string>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// The job is to run later: the command script starts QZSTART again in batch.
[[noreturn]] void send_to_batch(Starter& s) {
    // This word stands in the queue in place of program names. The slot must already be open, as
    // it is when qzstyx gets here.
    korx::write_line(s.ctx, SLOT_QZSYST, "SENDBA");
    s.ctx.units.rewind(SLOT_QZSYST);
    korx::keprox(s.ctx);
}

void show_conda(Starter& s) {
    put(s.ctx, TERMINAL,
        "(' Y = Yes: this JOB is meant to run online now',/,' B = Batch: this JOB is to be sent "
        "to Batch',/,' Q = Quit = stop now: the CONDA file is saved for later use',/,' H = Help: "
        "we now show you the present CONDA file:')");
    std::string line;
    // Rewound before the listing and again after it, because queue_programs later reads the same
    // slot from its current position and would otherwise find no cards.
    s.ctx.units.rewind(SLOT_CONDA);
    while (s.ctx.units.read_line(SLOT_CONDA, line) == korx::IO_OK) put(s.ctx, TERMINAL, "(1X,A72)", {line});
    s.ctx.units.rewind(SLOT_CONDA);
}

// Whether the job runs now (Y); B sends it to batch and Q ends the run, both here.
void run_now_question(Starter& s) {
    korx::Context& ctx = s.ctx;
    for (;;) {
        say(ctx, " Do you wish to run this JOB now, online?  Y/B/Q/H");
        const int answer = korx::keterm(ctx, 0, 1);
        // A negative value means no usable answer came in, and the question is put again without
        // the explanation.
        if (answer < 0) continue;
        if (answer == korx::CODE_Y) return;
        if (answer == korx::CODE_B) send_to_batch(s);
        if (answer == korx::CODE_Q) {
            say(ctx, " Quit. The CONDA file is saved. ");
            // The run ends here with QZSYST opened but no program name written to it.
            korx::keprox(ctx);
        }
        // An unknown answer gets the same explanation and listing as H, after the extra message.
        if (answer != korx::CODE_H) say(ctx, " Answer not understood:");
        show_conda(s);
    }
}

// Looks at the card parsed last, so the caller must parse the line first.
bool ends_data(korx::Context& ctx) {
    const std::string first = lit(ctx, 1);
    return first == "FINISH" || first == "STOP";
}

// One queue line per PROGRAM card up to FINISH or STOP; returns the last program named.
std::string queue_programs(Starter& s) {
    korx::Context& ctx = s.ctx;
    std::string last;
    for (;;) {
        const int lend = korx::kerina(ctx, SLOT_CONDA);
        if (lend == korx::LEND_EOF || lend == korx::LEND_FINISH || lend == korx::LEND_STOP) break;
        // Words are held in six characters, so a PROGRAM card is recognised by "PROGRA".
        if (lit(ctx, 1) != "PROGRA") continue;
        last = lit(ctx, 2);
        // The queue needs the full seven-letter name, which the six-character word has lost. The
        // returned name keeps the short form; it is empty if no PROGRAM card was found.
        put(ctx, SLOT_QZSYST, "(A8)", {same_word(last, "METFOU") ? std::string("METFOUR") : last});
    }
    return last;
}

void list_conda_on_lis2(Starter& s) {
    korx::Context& ctx = s.ctx;
    ctx.units.rewind(SLOT_CONDA);
    korx::write_line(ctx, LIS2, " Contents of the CONDA file:");
    std::string line;
    while (ctx.units.read_line(SLOT_CONDA, line) == korx::IO_OK) {
        put(ctx, LIS2, "(3X, A72)", {line});
        // Parsed after printing, so the FINISH or STOP card still appears in the listing.
        korx::parse_card(ctx, line);
        if (ends_data(ctx)) break;
    }
}

}  // namespace

void qzstyx(Starter& s) {
    korx::Context& ctx = s.ctx;
    korx::filinq(ctx, SLOT_QZSYST, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    ctx.units.rewind(SLOT_CONDA);
    // With KOFFER at zero the queue is written without further ado. Otherwise a batch request goes
    // first, and a nonzero AUTO suppresses the question.
    if (ctx.systa(korx::KOFFER) != 0) {
        if (ctx.systa(korx::KSENDB) != 0) send_to_batch(s);
        if (ctx.systa(korx::AUTO) == 0) run_now_question(s);
    }
    // The names must be written before the closing STOP: a job with one METFOUR card gives the
    // lines METFOUR and STOP.
    const std::string last = queue_programs(s);
    korx::write_line(ctx, SLOT_QZSYST, "STOP");
    ctx.units.rewind(SLOT_QZSYST);
    korx::filclo(ctx, SLOT_QZSYST, korx::CloseKey::Keep);
    // A job whose last program is CRYSDA leaves no CONDA behind; for others it is listed while
    // still open and then kept.
    if (same_word(last, "CRYSDA")) {
        korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Delete);
    } else {
        list_conda_on_lis2(s);
        korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Keep);
    }
    korx::keprox(ctx);
}

}  // namespace qzstart
