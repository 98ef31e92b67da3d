// Character codes and the field table of a Hermann-Mauguin symbol, and the Laue-class
// step (sglatc) that reads them; shared by the parts of the symbol interpreter.
#pragma once

#include <array>
#include <string_view>

namespace qzstart::hm {

// The character table: the code of a character is its 1-based position.
inline constexpr std::string_view CHR = " CBAPFIRMND123456-/H.";

enum Code : int {
    NONE = 0, BLANK = 1, C = 2, B = 3, A = 4, P = 5, F = 6, I = 7, R = 8, M = 9, N = 10, D = 11,
    DIG1 = 12, DIG2 = 13, DIG3 = 14, DIG4 = 15, DIG5 = 16, DIG6 = 17,
    MINUS = 18, SLASH = 19, H = 20, DOT = 21
};
// Second code of a packed bar field (-n becomes n, BAR).
inline constexpr int BAR = 3;

inline constexpr int MAXFIELD = 4;
inline constexpr int FIELD_CODES = 4;

// Code of a character, 0 when it is not in the table.
int char_code(char c);
inline constexpr int digit_code(int n) { return DIG1 + n - 1; }
// Digit value 1-6 of a code, 0 for any other code.
inline constexpr int digit_of(int code) { return code >= DIG1 && code <= DIG6 ? code - DIG1 + 1 : 0; }
inline constexpr bool is_letter(int code) { return code >= C && code <= D; }

// The fields of a symbol: field 1 the lattice letter, fields 2-4 the operator positions.
class Fields {
public:
    int count = 0;
    // Code at position pos (1-4) of field f (1-4); 0 when empty or beyond the count.
    int at(int f, int pos) const { return f <= count ? codes_[f - 1][pos - 1] : NONE; }
    void set(int f, int pos, int code) { codes_[f - 1][pos - 1] = code; }
    int first(int f) const { return at(f, 1); }
    int second(int f) const { return at(f, 2); }
    bool begins(int f, int code) const { return first(f) == code; }
    bool begins_digit(int f, int n) const { return first(f) == digit_code(n); }
    // A field beginning with 2 whose second character is 1.
    bool is_21(int f) const { return first(f) == DIG2 && second(f) == DIG1; }
    // A packed bar field -n.
    bool is_bar(int f) const { return digit_of(first(f)) > 0 && second(f) == BAR; }
    // The third or fourth character is the code.
    bool third_or_fourth(int f, int code) const { return at(f, 3) == code || at(f, 4) == code; }
    // Screw digit of a rotation field (second character a digit), 0 otherwise.
    int screw(int f) const { return is_bar(f) ? 0 : digit_of(second(f)); }
    int operator_fields() const { return count - 1; }

private:
    std::array<std::array<int, FIELD_CODES>, MAXFIELD> codes_{};
};

// Translation offsets d(i,j) in twelfths: column j belongs to symbol position j.
class Offsets {
public:
    int& operator()(int i, int j) { return d_[i - 1][j - 1]; }
    int operator()(int i, int j) const { return d_[i - 1][j - 1]; }

private:
    std::array<std::array<int, 3>, 3> d_{};
};

inline constexpr int HALF = 6;     // 1/2 in twelfths
inline constexpr int QUARTER = 3;  // 1/4 in twelfths

// Result of the Laue-class step.
struct LaueResult {
    int ilaue = 0;
    int iuniq = 0;
    Offsets d;
    int id = 0;          // d-glide letters among the operator fields (orthorhombic)
    bool cubic = false;  // add the 3-fold axis along [111]
    int ier = -1;        // error code, -1 none
};

// Laue class, unique axis and translation offsets of a symbol with a lattice other
// than R.
LaueResult sglatc(const Fields& l, int ilatt);

}  // namespace qzstart::hm
