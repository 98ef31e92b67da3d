// Utility and outside-program options given on the call line.
#include "qzstart/utility_options.hpp"

#include <string>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "qzstart/starter.hpp"
#include "qzstart/starter_io.hpp"

namespace qzstart {

namespace {

// What the outside program for composite layer structures does with a job.
constexpr std::string_view DARVEN_NOTE =
    "(/,' DARVEN: composite (layered) structures',/,"
    "' The structure is treated as two layers, each solved on its own',/,"
    "' with BLORM, KELMOR and recycling; the two partial structures',/,"
    "' are then shifted to a common origin, the satellite reflections',/,"
    "' are phased by direct methods, and the output is prepared for',/,"
    "' an outside refinement program.',/)";

// The queue holds just this program and STOP, so the chain ends after it. The function can be
// noreturn because keprox leaves the running program; code placed after a call is never reached.
[[noreturn]] void queue_one_program(Starter& s, std::string_view program) {
    korx::Context& ctx = s.ctx;
    korx::filinq(ctx, SLOT_QZSYST, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    put(ctx, SLOT_QZSYST, "(A8)", {std::string(program)});
    korx::write_line(ctx, SLOT_QZSYST, "STOP");
    ctx.units.rewind(SLOT_QZSYST);
    korx::filclo(ctx, SLOT_QZSYST, korx::CloseKey::Keep);
    korx::keprox(ctx);
}

// Writes two records, the PROGRAM line with the option's long word and FINISH. CONDA is not opened
// here, so its slot must be open already.
void write_klob_section(Starter& s, int klob_option) {
    korx::Context& ctx = s.ctx;
    if (klob_option == OPT_BIJVOE) say(ctx, " BIJVOET : here no test for ATOMS file");
    put(ctx, SLOT_CONDA, "('PROGRAM KLOB ',A8,/,'FINISH')", {long_word(klob_option)});
    korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Keep);
}

}  // namespace

// Bad combinations are refused before any file is touched. Only KLOB may carry a third parameter.
void qzspec(Starter& s, int option, int third) {
    korx::Context& ctx = s.ctx;
    if (third < 0 || (option != OPT_KLOB && third > 0))
        korx::kerror(ctx, "Illegal third call parameter", 0, "QZSPEC");
    // HOLMIC can come on its own or as the third word after KLOB, so both places are tested.
    if (option == OPT_HOLMIC || third == OPT_HOLMIC)
        korx::kerror(ctx, "Program HOLMIC not available", 0, "QZSPEC");
    // This branch does not fall through to the KLOB queue below, since queue_one_program never
    // returns. CONDA is left as it stands.
    if (option == OPT_DARVEN) {
        put(ctx, {TERMINAL, LIS1, LIS2}, DARVEN_NOTE);
        queue_one_program(s, "DARVEN");
    }
    // KLOB without a further word runs with no control section, so CONDA is removed.
    if (option == OPT_KLOB && third == 0) {
        korx::filclo(ctx, SLOT_CONDA, korx::CloseKey::Delete);
    } else {
        // An option given directly and the same option given after KLOB lead to the same section.
        write_klob_section(s, option == OPT_KLOB ? third : option);
    }
    queue_one_program(s, "KLOB");
}

}  // namespace qzstart
