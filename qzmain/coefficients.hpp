// Fourier coefficients (difft) and sharpened Patterson coefficients (dipatt) into BINFFT,
// and the Patterson peak entries SINGPK and PK SHAPE of the job log (logpat).
#pragma once

#include <array>

namespace korx {
class Context;
}

namespace qzmain {

struct Qzmain;

// Pass modes of the coefficient routines.
inline constexpr int PASS_START = -1;
inline constexpr int PASS_REFLECTION = 0;
inline constexpr int PASS_END = 1;

inline constexpr double FOURIER_MIN_AMPLITUDE = 0.5;
inline constexpr double PATTERSON_MIN_AMPLITUDE = 0.1;
inline constexpr double KELMOR_MIN_WEIGHT = 0.9;
inline constexpr int PATTERSON_PROFILE_POINTS = 11;  // 0.0 to 1.0 Angstrom

// Fourier coefficient of the current reflection (options 2 and 3). For option 2 a
// reflection without a BINDUA item returns with the mode word of difdif set to 3.
void difft(korx::Context& ctx, Qzmain& q, int mode);
// Sharpened Patterson coefficient of the current reflection (option 4).
void dipatt(korx::Context& ctx, Qzmain& q, int mode);
// Writes the job-log entries SINGPK and PK SHAPE and closes QZLOG.
void logpat(korx::Context& ctx, double singpk, double origin, const std::array<double, PATTERSON_PROFILE_POINTS>& patx);

// The shares of the three kinds of Fourier coefficient for a scattering fraction PSQ.
struct FourierWeights {
    double wfind = 1.0;
    double wf2 = 0.0;
    double wf3 = 0.0;
};
FourierWeights fourier_weights(double psq);

// Sharpening exponent of the Fourier coefficients: 0 from STLMAX 0.5 on.
double fourier_sharpening(double stlmax, double br);

}  // namespace qzmain
