// The difference-data block difdif of QZMAIN: option, counters, the current reflection's
// values, and the five binary files of the pass (BINFO, BINFC or BINFC2, BINDUA, BINDIF,
// BINFFT) with their item buffers.
#pragma once

#include <array>
#include <cstdint>

#include "korx/binary.hpp"

namespace qzmain {

// ---------------------------------------------------------------------------
// difdif word numbers (1-based). I integer, R real. Words 52-61 (NIT and IPOS of the
// five files) and 78-671 (their record buffers) are kept in the BinaryFile members.
// ---------------------------------------------------------------------------
namespace difdif {
inline constexpr int WORDS = 77;
inline constexpr int OPTION = 1;     // I QZMAIN option 0..9; -1 until an OPTION card is read
inline constexpr int NREF = 2;       // I reflections in BINFO (job-log entry NREF)
inline constexpr int BP_FC = 3;      // R BP of the BINFC header: B with which Fc was calculated
inline constexpr int BR_FC = 4;      // R BR of the BINFC header
inline constexpr int BP_DRIVER = 5;  // R BP as the option driver found it
inline constexpr int SUM_FO = 6;     // R sum of Fo.SC over the pass
inline constexpr int SUM_FO2 = 8;    // R sum of (Fo.SC)**2
inline constexpr int SUM_EXPECTED = 11;  // R sum of FP**2 + F2R of the structure-factor pass
inline constexpr int SUM_OBSERVED = 12;  // R sum of Fobs**2 of the structure-factor pass
inline constexpr int SUM_FC2 = 9;    // R sum of Fc**2
inline constexpr int SUM_DF = 10;    // R sum of |Fo.SC - Fc|; afterwards the R value
inline constexpr int EP_COUNT = 13;  // I(6) reflections per EP class
inline constexpr int W1_COUNT = 19;  // I(5) reflections per W1 class
inline constexpr int FC_ABOVE = 24;  // I reflections with Fc above Fo.SC
inline constexpr int EP_ABOVE = 25;  // I(6) the same per EP class
inline constexpr int EP_PERCENT = 31; // R(6) percentage of such reflections per EP class
inline constexpr int SUM_ER2 = 37;   // R sum of the expected E**2 of the unknown part
inline constexpr int COUNTER = 38;   // I reflection counter of the pass
inline constexpr int SIGN39 = 39;    // I 1, or -1 for option 3 sub-option 5
inline constexpr int KEYT = 40;      // I temperature factors of the model (1 none, 2 iso, 3 aniso)
inline constexpr int PASS_KEY = 41;  // I 0 while the pass runs, 10 when didual has finished
inline constexpr int JC = 42;        // I 1, or 2 when Fo < 5 sigma
inline constexpr int SUM_DF2 = 43;   // R scattering power of the unknown part at s
inline constexpr int FC = 44;        // R Fc after the temperature correction
inline constexpr int FO_SC = 45;     // R Fo.SC
inline constexpr int SIG_SC = 46;    // R sigma.SC
inline constexpr int CODE = 47;      // I phase-restriction code minus 1
inline constexpr int E1 = 48;        // R
inline constexpr int E2 = 49;        // R
inline constexpr int MODE = 50;      // I current mode: the option, or 3 for the standard coefficient
inline constexpr int SUBOPT = 51;    // I sub-option
inline constexpr int BINDUA_ITEM = 62;  // R(7)
inline constexpr int BINDIF_ITEM = 69;  // R(4)
inline constexpr int BINFFT_ITEM = 73;  // R(5)
}  // namespace difdif

// NIT and the header counts of the files the driver creates.
inline constexpr int BINFFT_NIT = 5;
inline constexpr int BINFFT_NH = 31;
inline constexpr int BINDUA_NIT = 7;
inline constexpr int BINDUA_NH = 7;
inline constexpr int BINDIF_NIT = 4;

// BINFFT header values.
namespace binfft {
inline constexpr int SCALE16 = 16;  // the current scale
inline constexpr int BOV = 17;      // the overall B of the driver
inline constexpr int SCALE18 = 18;  // the scale
inline constexpr int BP = 19;
inline constexpr int BR = 20;
inline constexpr int KEYFFT = 28;   // map type IMAP
inline constexpr int KFOUR = 29;    // 10 x option + sub-option
inline constexpr int R2X = 30;      // R2 of the model atoms, at most 9.999
inline constexpr int SCALE31 = 31;  // scale for the Fourier program, 0 when none
inline constexpr double R2X_MAX = 9.999;
}  // namespace binfft

// Map types written into BINFFT H(28).
inline constexpr int IMAP_P1 = 1;
inline constexpr int IMAP_VEZOR = 2;
inline constexpr int IMAP_FOURIER = 3;
inline constexpr int IMAP_DELF = 4;
inline constexpr int IMAP_BLORM = 6;

class Difdif {
public:
    std::int32_t& operator()(int word) { return ints_.at(check(word)); }
    std::int32_t operator()(int word) const { return ints_.at(check(word)); }
    double& real(int word) { return reals_.at(check(word)); }
    double real(int word) const { return reals_.at(check(word)); }

    korx::BinaryFile binfo;   // unit 11
    korx::BinaryFile binfc;   // unit 12 (BINFC, or BINFC2 in the expanded mode)
    korx::BinaryFile bindua;  // unit 14
    korx::BinaryFile bindif;  // unit 15
    korx::BinaryFile binfft;  // unit 16

private:
    static int check(int word);
    std::array<std::int32_t, difdif::WORDS + 1> ints_{};
    std::array<double, difdif::WORDS + 1> reals_{};
};

}  // namespace qzmain
