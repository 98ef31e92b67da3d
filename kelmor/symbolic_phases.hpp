// Symbolic phase generation: lettered triplet indications summed in the relation
// store, their resultants and reliabilities, and the secondary set of temporarily
// accepted reflections.
#pragma once

#include <array>

#include "kelmor/symbolic.hpp"

namespace korx {
class Context;
}

namespace kelmor {

inline constexpr int E1_LIMIT_SECONDARY = 400;  // 100 E1 below which a reflection may be accepted
inline constexpr int MIN_LETTER_USES = 4;

// Forms the relations of the list entries from difta1 word 4 to the end with all
// entries before them (generc).
void generc(korx::Context& ctx, Kelmor& s, Symbolic& y);
// Every chain to reliability and phase, its most reliable record to the front (rear).
void rear(Kelmor& s, Symbolic& y);
// Reliability measure of the relation record at offset i (alps).
double alps(const Difta1& d1, int i);
// Every chain back to cosine, sine and weight sums (rear2).
void rear2(Kelmor& s, Symbolic& y);
// Chooses the secondary set (taccep): nlet in 1 for each letter, out 1 + its uses;
// returns the number accepted.
int taccep(korx::Context& ctx, Kelmor& s, Symbolic& y, std::array<int, MAX_LETTERS>& nlet);
// Link of the relation record at offset i; next := offset of the next record (iitab5).
int iitab5(const Difta1& d1, int i, int& next);

// Opens the first relation record of a letter reflection (32767, link 0, the letter).
void open_letter_record(Kelmor& s, Symbolic& y, int k, int letter);
// Symbol code of the first relation record of the reflection at offset k (0 none).
int first_code(const Kelmor& s, const Symbolic& y, int k);
// 1 acentric, 2 centrosymmetric as the symbolic addition treats the structure.
int icent_of(const Difta0& t);

}  // namespace kelmor
