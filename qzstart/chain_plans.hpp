// Chain-planning option handlers of the job starter: each appends the CONDA sections of
// its route and returns the next option (0 plan complete, -1 not available, another
// option to dispatch next); the model-data-base entry and the quitting routines.
#pragma once

namespace qzstart {

struct Starter;

int qzvort(Starter& s, int option);   // VORTEL: translation search
int qzquor(Starter& s, int option);   // KELMOR: phase extension
int qzmaix(Starter& s, int option);   // QZMAIN: one option of the main program
int qzblor(Starter& s, int option);   // BLORM: Patterson vector search route
int qzpatr(Starter& s, int option);   // PATTER
int qzfour(Starter& s, int option);   // VERO
int qzqp1(Starter& s, int option);    // QUOP1
int qzholm(Starter& s, int option);   // HOLMIC: not available
int qzr2(Starter& s, int option);     // R2
[[noreturn]] void qzmetf(Starter& s, int option);  // METFOU: error stop
[[noreturn]] void qzmerb(Starter& s, int option);  // DODEVO chosen from the menu

// Entry for a run that only prepares the model fragment (ORBASE, ATMOD); ends the run.
[[noreturn]] void orbax(Starter& s, int option);
// The user ends the interrogation: CONDA deleted, then the quiet stop (or, before the
// job start has passed its checks, the normal end with a note).
[[noreturn]] void condel(Starter& s);
// Quiet stop: both listings deleted, stop code 0, no end marks.
[[noreturn]] void keproz(Starter& s);

}  // namespace qzstart
