// Unit slots of the utility program KLOB.
#pragma once

namespace klob {

inline constexpr int SLOT_QZJOB = 1;    // QZJOB while the call words are tested, then QZLOG
inline constexpr int SLOT_QZLOG = 1;
inline constexpr int SLOT_ATOMS = 2;
inline constexpr int SLOT_QZSYST = 2;
inline constexpr int SLOT_CRYSDA = 3;
inline constexpr int SLOT_CONDA = 4;
inline constexpr int SLOT_CRYSIN = 4;
inline constexpr int SLOT_TERMINAL = 6;
inline constexpr int SLOT_LIS1 = 7;
inline constexpr int SLOT_LIS2 = 8;
inline constexpr int SLOT_SPF = 9;
inline constexpr int SLOT_XYZN = 11;
inline constexpr int SLOT_SCHAKL = 12;
inline constexpr int SLOT_BINFO = 13;

}  // namespace klob
