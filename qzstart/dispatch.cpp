// Job starter main routine and option dispatch.
#include "qzstart/dispatch.hpp"

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/chain_plans.hpp"
#include "qzstart/fcalc_fft.hpp"
#include "qzstart/handover.hpp"
#include "qzstart/job_start.hpp"
#include "qzstart/model_prep.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// The option word in the CONDA cards, in the long form the call line also writes
// (METFOU as METFOUR, BIJVOE as BIJVOET); $$ZRW$ and the others as they are.
std::string card_word(int option) { return long_word(option); }

// The range test relies on the options from OPT_FR2BIN to OPT_X2AT being numbered without a
// foreign option between them.
bool utility_option(int option) {
    return (option >= OPT_FR2BIN && option <= OPT_X2AT) || option == OPT_SHAT || option == OPT_KLOB ||
           option == OPT_INVERT || option == OPT_BIJVOE || option == OPT_NOFREE;
}

void default_parameters_question(Starter& s) {
    korx::Context& ctx = s.ctx;
    for (;;) {
        put(ctx, TERMINAL, "(' Do you wish to run this job',                ' using default control parameters? (Y / N)')");
        const int answer = korx::keterm(ctx, 0, 1);
        if (answer == korx::CODE_Y) {
            // PRINT is what the QZFCAL and QZFFT handlers test before their data menus, so Y here
            // skips those menus; N leaves PRINT as it was.
            ctx.systa(korx::PRINT) = 1;
            return;
        }
        if (answer == korx::CODE_N) return;
        put(ctx, TERMINAL, "(' Just: Y or N , please;'/                   ' For a first run, say: Y , when in doubt, try: N .')");
    }
}

}  // namespace

int dispatch_option(Starter& s, int option) {
    switch (option) {
    case OPT_ZARUVO: return qzorie(s, option);
    case OPT_VORTEL: return qzvort(s, option);
    case OPT_KELMOR: return qzquor(s, option);
    case OPT_QZMAIN: return qzmaix(s, option);
    case OPT_FCALC: return qzfcal(s, option);
    case OPT_FFT: return qzfft(s, option);
    case OPT_BLORM: return qzblor(s, option);
    case OPT_PATTER: return qzpatr(s, option);
    case OPT_VERO: return qzfour(s, option);
    case OPT_QUOP1: return qzqp1(s, option);
    case OPT_CRYSDA:
    case OPT_DODEVO: qzmerb(s, option);
    case OPT_METFOU: qzmetf(s, option);
    case OPT_HOLMIC: return qzholm(s, option);
    case OPT_R2: return qzr2(s, option);
    case OPT_SHELIN:
    case OPT_DARVEN:
    case OPT_ORBASE: korx::kerror(s.ctx, "Kan niet .. ", 30, "QZSTART");
    default: break;
    }
    if (utility_option(option)) {
        // The card already names KLOB as the program, so OPT_KLOB itself adds a blank word;
        // another utility adds its own, as OPT_BIJVOE adds BIJVOET. Returning 0 then tells
        // qzstart_main that the plan is complete.
        put(s.ctx, SLOT_CONDA, "('PROGRAM KLOB ', A8)", {option == OPT_KLOB ? std::string() : card_word(option)});
        return 0;
    }
    return option;  // $$ZRW$ and anything outside the table: the option names its program
}

// Takes the option from qzstin and passes it through dispatch_option until a handler returns 0 or
// the option it was given. The loop has no exit of its own: the run ends inside qzstyx, keprox or
// an error stop.
void qzstart_main(korx::Context& ctx) {
    Starter s(ctx);
    korx::write_line(ctx, LIS2, " Last QZSTART update:  8 June 1999");
    int option = qzstin(s);
    // Options count from 1 and LITA from 0, so the option must be at least 1 here.
    put(ctx, SLOT_CONDA, "('REMARK PROGRAM OR OPTION CALLED: ',                A6)", {std::string(LITA[option - 1])});
    // KOPTN keeps the option first called while `option` moves along the chain; handlers read it
    // to tell which route they are serving, so it must be set before the first dispatch.
    ctx.systa(korx::KOPTN) = option;
    if (option <= OPT_QUOP1 && ctx.systa(korx::AUTO) == 0) default_parameters_question(s);
    for (;;) {
        const int old = option;
        // Set before the handler runs, and not taken back here when the chain moves on to an
        // option above OPT_BLORM. Like the test on OPT_QUOP1, it depends on the numbering of the
        // options.
        if (option <= OPT_BLORM) ctx.systa(korx::KOFFER) = 1;
        option = dispatch_option(s, option);
        // An option handed back unchanged has no program card yet; it must be written before
        // FINISH closes the plan.
        if (option == old) put(ctx, SLOT_CONDA, "('PROGRAM ', A8)", {card_word(old)});
        if (option == 0 || option == old) {
            put(ctx, SLOT_CONDA, "('FINISH' )");
            qzstyx(s);
        }
        if (option < 0) {
            put(ctx, TERMINAL, "(' This program has not yet been completed')");
            korx::keprox(ctx);
        }
    }
}

}  // namespace qzstart
