// The grid block FFTDA of the Fourier synthesis (shared in layout by the Fourier and
// translation-search programs) and the words of the system block the synthesis reads.
#pragma once

#include "korx/crystal.hpp"

namespace fft {

// FFTDA word numbers (1-based). I: integer word, R: real word.
namespace fftda {
inline constexpr int WORDS = 13;
inline constexpr int SCALE = 1;    // R   sum of the moduli during the synthesis, then the map scale
inline constexpr int MAXHKL = 2;   // I(3) largest |h|, |k|, |l| used
inline constexpr int NGRID = 5;    // I(3) NX, NY, NZ
inline constexpr int MINXYZ = 8;   // R(3) lower map limits (stored only)
inline constexpr int MAXXYZ = 11;  // R(3) upper limits of the printed map
}  // namespace fftda

class Fftda : public korx::WordBlock<fftda::WORDS> {
public:
    // Axis i = 1..3.
    int maxhkl(int i) const { return (*this)(fftda::MAXHKL + i - 1); }
    int n(int i) const { return (*this)(fftda::NGRID + i - 1); }
    double maxxyz(int i) const { return real(fftda::MAXXYZ + i - 1); }
};

// Program words of the system block used by the synthesis and the Fourier program.
inline constexpr int KFOUR = 69;   // QZMAIN option that wrote the coefficients
inline constexpr int NRECY = 70;   // recycling state as read
inline constexpr int IMAP = 71;    // map type 1..6
inline constexpr int IHALF = 72;   // 0 full map, -1 or 1 half map

// Map types.
inline constexpr int MAP_FOURIER_P1 = 1;
inline constexpr int MAP_PATTERSON = 2;
inline constexpr int MAP_FOURIER = 3;
inline constexpr int MAP_DIFFERENCE = 4;
inline constexpr int MAP_TRANSLATION = 5;
inline constexpr int MAP_PATTERSON_BLORM = 6;

// Unit slots of the synthesis.
inline constexpr int UNIT_BINFFT = 16;
inline constexpr int UNIT_MAP = 17;
inline constexpr int UNIT_BINBIG = 18;

}  // namespace fft
