// Trying and applying letter solutions: combination of the symmetric and antisymmetric
// parts (solcom), the distinctness of trial phase sets (phcom2), and the application
// of letter values to all reflections (xxlink).
#pragma once

#include <array>

#include "kelmor/letter_relations.hpp"
#include "kelmor/symbolic.hpp"

namespace korx {
class Context;
}

namespace kelmor {

inline constexpr int REPEAT_SOLUTION = 2000;   // answer for a phase set equal to an earlier one
inline constexpr int PHASES_PER_SET = 1000;
inline constexpr int MAX_COMBINATIONS_TRIED = 625;

// Distinct phase sets (phcom2).
void phcom2_init(PhaseSetStore& p, bool acentric);
void phcom2_add(PhaseSetStore& p, int phase);
// Closes the set of solution k: k when new, 2000 when it repeats an earlier one.
int phcom2_close(korx::Context& ctx, PhaseSetStore& p, int k);

// Combines and tests the solutions; returns the number kept (difta1 word 10).
int solcom(korx::Context& ctx, Kelmor& s, Symbolic& y, int n1, int n2, int mode);

// Applies the letter values: ilink 0 final application, ilink > 0 trial number (left
// unchanged when the trial is new, 2000 when it repeats an earlier solution).
void xxlink(korx::Context& ctx, Kelmor& s, Symbolic& y, LetterSolution& isol, int& ilink);

}  // namespace kelmor
