// The symbolic-addition workspace difta1: the relation store of lettered phase
// indications, the letter and solution control words, and the letter table kladc.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelmor {

inline constexpr int DIFTA1_HALFWORDS = 50000;   // relation store
inline constexpr int DIFTA1_WORDS = 760;         // control words after the store
inline constexpr int RELATION_LENGTH = 5;        // halfwords per relation record
inline constexpr int MAX_LETTERS = 10;           // letters A to J
inline constexpr int MAX_SOLUTIONS = 25;         // letter solutions kept
inline constexpr int SOLUTION_WORDS = 15;        // words per solution record
inline constexpr int MAX_RELATIONS = 9999;       // relation records (letters + generated)
inline constexpr int MAX_CHAIN_OFFSET = 49990;   // last record offset that may open another
inline constexpr std::int16_t LETTER_OWN = 32767;  // first record of a letter reflection
inline constexpr int HALFWORD_MAX = 32767;

// Control words of difta1 (1-based).
inline constexpr int D1_LAST_RELATION = 1;   // offset of the last relation record in use
inline constexpr int D1_RECORD_LENGTH = 2;   // 5
inline constexpr int D1_FIRST_LETTER = 3;    // offset of the first letter entry of the basic-set list
inline constexpr int D1_ROUND_START = 4;     // first entry whose relations the next round forms
inline constexpr int D1_NUMERIC_END = 5;     // end of the room for the numeric basic set
inline constexpr int D1_LETTERS = 6;         // number of letters
inline constexpr int D1_ALPS_SCALE = 7;      // REAL: scale of the reliability measure
inline constexpr int D1_REDUCE = 9;          // 1: the letters are still to be reduced
inline constexpr int D1_SOLUTIONS = 10;      // number of solutions kept (<= 25)
inline constexpr int D1_SYMMETRIC = 11;      // 25 records of 15 words: symmetric / combined
inline constexpr int D1_ANTISYMMETRIC = 386; // 25 records of 15 words: antisymmetric part

// Fields of a relation record (halfword offset 5r + field).
inline constexpr int REL_COS = 1;     // cosine sum, later the reliability alpha
inline constexpr int REL_SIN = 2;     // sine sum, later the phase in degrees
inline constexpr int REL_WEIGHT = 3;  // weight sum, later E1 x weight sum
inline constexpr int REL_LINK = 4;    // records to the next record of the same reflection
inline constexpr int REL_CODE = 5;    // symbol code of the letter combination

// Letters as printed: letter n is character n, then the minus sign and a blank.
inline constexpr std::string_view KLADC = "ABCDEFGHIJ- ";

class Difta1 {
public:
    // Halfword i of the relation store, 1..50000.
    std::int16_t& hw(int i) { return store_.at(static_cast<std::size_t>(i)); }
    std::int16_t hw(int i) const { return store_.at(static_cast<std::size_t>(i)); }
    // Field f (1..5) of relation record r (record r has the offset 5r).
    std::int16_t& rel(int r, int f) { return hw(RELATION_LENGTH * r + f); }
    std::int16_t rel(int r, int f) const { return hw(RELATION_LENGTH * r + f); }
    // Integer control word w, 1..760.
    std::int32_t& word(int w) { return words_.at(static_cast<std::size_t>(w)); }
    std::int32_t word(int w) const { return words_.at(static_cast<std::size_t>(w)); }
    // The real control word (only D1_ALPS_SCALE is real).
    double& alps_scale() { return alps_scale_; }
    double alps_scale() const { return alps_scale_; }
    // Word j (1..15) of solution record s (1..25) of the block starting at `base`.
    std::int32_t& sol(int base, int s, int j) { return word(base + SOLUTION_WORDS * (s - 1) + j - 1); }
    std::int32_t sol(int base, int s, int j) const { return word(base + SOLUTION_WORDS * (s - 1) + j - 1); }

    void clear_store() { store_.fill(0); }
    void clear_solutions();

private:
    std::array<std::int16_t, DIFTA1_HALFWORDS + 1> store_{};
    std::array<std::int32_t, DIFTA1_WORDS + 1> words_{};
    double alps_scale_ = 1.0;
};

inline void Difta1::clear_solutions() {
    for (int w = D1_SYMMETRIC; w <= DIFTA1_WORDS; ++w) word(w) = 0;
}

// A halfword sum that would pass the 16-bit range is held at its limit.
inline std::int16_t clamp_halfword(long v) {
    if (v > HALFWORD_MAX) return HALFWORD_MAX;
    if (v < -HALFWORD_MAX) return -HALFWORD_MAX;
    return static_cast<std::int16_t>(v);
}

}  // namespace kelmor
