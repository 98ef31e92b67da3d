// Reflection input files of the merge: the file search (FREFB, FREFC, FREFA, FREF,
// CARD3, SHELX, HKL, CIF, SHELXL), their headers, the HKLF number of SHELX-type files
// (also written into CRYSIN), and the reader meread that delivers one reflection per call.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "korx/format.hpp"
#include "korx/reflections.hpp"

namespace korx {
class Context;
}

namespace qzmain {

enum class ReflectionFamily { Fref, Card3, Shelx, Cif };

struct ReflectionFileKind {
    const char* name;
    ReflectionFamily family;
    bool checked_header;  // FREF-type header: word 1 and the compound code are checked
};

// The names in the order they are tried; the first that exists is read.
inline constexpr std::array<ReflectionFileKind, 9> xhkl{{
    {"FREFB", ReflectionFamily::Fref, true},
    {"FREFC", ReflectionFamily::Fref, true},
    {"FREFA", ReflectionFamily::Fref, true},
    {"FREF", ReflectionFamily::Fref, false},
    {"CARD3", ReflectionFamily::Card3, true},
    {"SHELX", ReflectionFamily::Shelx, false},
    {"HKL", ReflectionFamily::Shelx, false},
    {"CIF", ReflectionFamily::Cif, false},
    {"SHELXL", ReflectionFamily::Shelx, false},
}};

inline constexpr int REFLECTION_SLOT = 11;
inline constexpr int HKLF_F = 3;        // the file holds F
inline constexpr int HKLF_FSQUARED = 4; // the file holds F**2
inline constexpr int JC_WEAK = 2;       // integer code of a weak reflection
inline constexpr int MEREAD_DELIVERED = 0;
inline constexpr int MEREAD_END = -1;

// One reflection as the reader delivers it.
struct InputReflection {
    korx::Hkl h{};
    int jc = 0;
    double f = 0.0;
    double sig = 0.0;
};

// One slot of a CARD3 card.
struct Card3Slot {
    korx::Hkl h{};
    int jc = 0;
    double f = 0.0;
    double sig = 0.0;
};

// The reader's state between calls.
struct ReflectionReader {
    bool first = true;
    const ReflectionFileKind* kind = nullptr;
    bool fsquared = false;
    bool transform = false;
    std::array<std::array<double, 3>, 3> r{};  // r[i][j]: h'(i) = sum r(i,j) h(j)
    int card3_slot = 3;                         // the first call reads a card
    std::array<Card3Slot, 3> card3{};
    bool ended = false;
    int unmeasured = 0;                         // reflections rejected for a negative sigma
    int line = 0;                               // records of the file read so far
    std::optional<korx::fmt::Format> record;    // the data record of the file's family
};

// Delivers the next reflection into refl; returns MEREAD_DELIVERED, or MEREAD_END at
// the end of the data (the file is then closed, and the count of reflections rejected
// for a negative sigma, when any, noted on LIS1). JC is set for FREF and CARD3 input,
// 0 for SHELX-type input, and left as it was for CIF input.
int meread(korx::Context& ctx, ReflectionReader& reader, InputReflection& refl);

// F**2 and its sigma turned into F and sigma(F), with the floors of F**2 input.
void fsquared_to_f(double& f, double& sig);

}  // namespace qzmain
