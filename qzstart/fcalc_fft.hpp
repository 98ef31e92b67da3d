// Structure-factor and FFT option handlers of the job starter: the atom set and the
// structure-factor cards of QZMAIN and VORTEL (qzfcal), the control section of the
// Fourier program VERO (qzfft). Both keep their state for the run in the Starter.
#pragma once

namespace qzstart {

struct Starter;

// Settles the atom set on the first call (kept, typed or refused), logs it, and writes
// the structure-factor cards into the CONDA section the caller has opened (its own
// QZMAIN section for the FCALC option). Returns 0.
int qzfcal(Starter& s, int option);
// Appends a complete VERO section (Patterson map on the first call of the ZARUVO,
// BLORM and PATTER routes, else Fourier map). Returns 0.
int qzfft(Starter& s, int option);

}  // namespace qzstart
