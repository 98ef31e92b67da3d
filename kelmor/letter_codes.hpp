// Letter combinations of symbolic phases: symbol codes of at most two signed letters.
#pragma once

#include <array>

namespace kelmor {

// Two signed letters (1..10, negative = minus the letter); second 0 for one letter.
using LetterPair = std::array<int, 2>;

// Splits a symbol code into its signed letters (decol2).
LetterPair decol2(int icol);
// Symbol code of the sum of two letter combinations (colad); icent 1 acentric, 2
// centrosymmetric. 0 when the sum is purely numeric or would need a third letter.
int colad(const LetterPair& let1, const LetterPair& let2, int icent);
// The same from two symbol codes.
int add_codes(int code1, int code2, int icent);
// Code of the negated combination: c times each letter (c = -1 acentric, +1 centric).
int scale_code(int code, int c);
// Number of letters in a code (0, 1 or 2).
int letter_count(int code);

}  // namespace kelmor
