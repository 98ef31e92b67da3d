// The Hermann-Mauguin symbol interpreter (crspgr): a space-group symbol such as
// "P 21/C" or "F D -3 M" becomes the SPACE block, built from one generator per symbol
// position and closed into a group; and its error report (sgerrs).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzstart/space_block.hpp"

namespace korx {
class Context;
}

namespace qzstart {

inline constexpr int SYMBOL_CHARS = 16;  // symbol as passed in
inline constexpr int WORK_CHARS = 30;    // the interpreter's work copy

// Error codes of the interpreter.
inline constexpr int SGERR_TRANSLATION_CONFLICT = 18;

// A generator whose translation does not agree with the operator of the same rotation
// already in the group (keys as the interpreter forms them).
struct SgConflict {
    int tkey_new = 0;   // translation keys 1728 t1 + 144 t2 + 12 t3
    int tkey_old = 0;
    int total = 0;      // 144 x + 12 y + z of the last lattice vector tried
    int irx = 0, iry = 0, irz = 0;
    int rkey_new = 0;   // rotation keys
    int rkey_old = 0;
    int field = 0;      // symbol field being read (2-4)
    int slot_new = 0;   // work slot of the generator
    int slot_old = 0;   // slot of the matching operator
};

struct SgOutcome {
    std::optional<int> error;  // error code when the symbol was rejected
    std::string work_copy;     // the symbol as the report prints it (30 characters)
    std::vector<SgConflict> conflicts;
    bool rejected() const { return error.has_value(); }
};

// Interprets the symbol (upper case, at most 16 characters are used) into SPACE. A
// rejected symbol leaves SPACE(2) = 4. Never stops the run.
SgOutcome crspgr(SpaceBlock& space, std::string_view spgr);

// The lines the interpreter writes to its message unit: each translation conflict as
// found, then the error report of a rejected symbol.
std::vector<std::string> sg_report(const SgOutcome& outcome);
// The error report of one code: the line naming it and, by code, its message.
std::vector<std::string> sgerrs(std::string_view work_copy, int ier);

// crspgr with its report written on unit slot iunit (the terminal for the entry).
void crspgr(korx::Context& ctx, SpaceBlock& space, std::string_view spgr, int iunit);

}  // namespace qzstart
