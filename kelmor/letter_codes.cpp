// Letter combinations of symbolic phases.
#include "kelmor/letter_codes.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kelmor {

namespace {

constexpr int CODE_BASE = 21;   // two letters c1, c2 are coded 21 c1 + c2
constexpr int SINGLE_LIMIT = 11;

int code_of(const std::vector<int>& letters) {
    if (letters.empty() || letters.size() > 2) return 0;
    int code = 0;
    for (int c : letters) code = CODE_BASE * code + c;
    return code;
}

// Adds one signed letter to a list: a letter of the same number cancels with it,
// except two letters of the same sign in an acentric structure (twice the letter).
void add_letter(std::vector<int>& letters, int c, bool acentric) {
    for (auto it = letters.begin(); it != letters.end(); ++it) {
        if (std::abs(*it) != std::abs(c)) continue;
        if (acentric && *it == c) break;
        letters.erase(it);
        return;
    }
    letters.push_back(c);
}

}  // namespace

LetterPair decol2(int icol) {
    if (std::abs(icol) < SINGLE_LIMIT) return {icol, 0};
    const int c1 = (icol + 220) / CODE_BASE - 10;
    return {c1, icol - CODE_BASE * c1};
}

int colad(const LetterPair& let1, const LetterPair& let2, int icent) {
    const bool acentric = icent == 1;
    std::vector<int> letters;
    for (int c : let1)
        if (c != 0) add_letter(letters, c, acentric);
    for (int c : let2)
        if (c != 0) add_letter(letters, c, acentric);
    std::stable_sort(letters.begin(), letters.end(),
                     [](int a, int b) { return std::abs(a) > std::abs(b); });
    return code_of(letters);
}

int add_codes(int code1, int code2, int icent) {
    return colad(decol2(code1), decol2(code2), icent);
}

int scale_code(int code, int c) {
    const LetterPair p = decol2(code);
    return code_of(p[1] == 0 ? std::vector<int>{c * p[0]}
                             : std::vector<int>{c * p[0], c * p[1]});
}

int letter_count(int code) {
    if (code == 0) return 0;
    return decol2(code)[1] == 0 ? 1 : 2;
}

}  // namespace kelmor
