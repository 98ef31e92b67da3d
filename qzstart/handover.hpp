// Hand-over to the command script: the next-program queue QZSYST written from the
// PROGRAM cards of CONDA (or SENDBA for a later batch run), after the run-now question.
#pragma once

namespace qzstart {

struct Starter;

// Writes QZSYST from CONDA (open on its slot) and ends the run normally; never returns.
[[noreturn]] void qzstyx(Starter& s);

}  // namespace qzstart
