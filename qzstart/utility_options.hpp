// Utility and outside-program options: a one-section CONDA for the utility program KLOB
// (or none) and a one-program queue, for options given on the call line.
#pragma once

namespace qzstart {

struct Starter;

// option: the option of call word 2; third: the option of call word 3 (0 when blank,
// NORECY or BATCH, negative when not a word of the program table). Never returns.
[[noreturn]] void qzspec(Starter& s, int option, int third);

}  // namespace qzstart
