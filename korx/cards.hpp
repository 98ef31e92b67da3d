// Card language: tokenizer, card readers, control cards, terminal answers and the
// small character and array routines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korx {

class Context;

// A keyword list of 6-character words. An empty list, or a one-entry list whose
// word is blank, means that no list is given (every LITKEY stays 0).
using Keys = std::span<const std::string_view>;

// Block ends returned by the card readers (LEND).
inline constexpr int LEND_DATA = 0;
inline constexpr int LEND_EOF = -1;
inline constexpr int LEND_END = 4;
inline constexpr int LEND_FINISH = 5;
inline constexpr int LEND_STOP = 6;
inline constexpr int LEND_BATCH = 7;

// Card types of kerinc (KTYPE).
enum class CardType : int {
    Data = 0, Blank = 1, Remark = 2, Title = 3, End = 4, Finish = 5, Stop = 6, Batch = 7, Print = 9
};

// Terminal answers (KEND) besides the character codes.
inline constexpr int KEND_EOF = -1;
inline constexpr int KEND_BLANK = -2;
inline constexpr int KEND_COUNTS = -3;
inline constexpr int KEND_ACCEPTED = 99;
// Character codes of the one-letter answers.
inline constexpr int CODE_Y = 35;
inline constexpr int CODE_N = 24;
inline constexpr int CODE_Q = 27;
inline constexpr int CODE_H = 18;
inline constexpr int CODE_B = 12;

// Characters of a card record.
inline constexpr int CARD_CHARS = 80;

// Parses CARD columns 1-72 into NNUM, NLIT, NUM, LIT, the columns and kinds.
void kerinb(Context& ctx, Keys keys = {});
// Stores a line as the 80-character CARD (cut or blank-padded) and parses it.
void parse_card(Context& ctx, std::string_view line, Keys keys = {});
// Reads one card from the slot into CARD and parses it; returns LEND.
int kerina(Context& ctx, int iunit, Keys keys = {});
// Reads a real from text columns i1..i2 (blanks ignored); returns IERR (0 or -1).
int kerinf(std::string_view text, int i1, int i2, double& x);
// Classifies the parsed card and acts on control cards; ipr an echo slot or 0.
CardType kerinc(Context& ctx, int ipr);
// Reads cards until a data card or a block end, acting on control cards; returns LEND.
int keriff(Context& ctx, int iunit, Keys keys = {});
// Reads one answer line from the terminal; returns KEND. A negative count means any.
// At end of terminal input the run ends with an error stop (a question is never asked
// again forever).
int keterm(Context& ctx, int nnum, int nlit);

// Character and array routines.
// The records of the lines of a text file, tabs turned to blanks. A line that still holds
// carriage returns (read by a reader that splits at LF only; the unit layer splits at every
// line end already) is split at them by the rule of line_ends.hpp, the CRs at its end
// taken as part of the line end it was read up to.
std::vector<std::string> text_lines(std::vector<std::string> lines);

int kerc2i(char c);                               // character code, -1 outside the table
char kerich(int k);                               // character of code k (second code set)
int kerich_code(char c);                          // code of c in the second code set
std::string keri2c(int n, int nd);                // digits of |n|, 6 characters
int kereq6(std::string_view word, std::span<const std::string_view> list);  // 1-based or -1
int kereq1(char c, std::string_view str);         // 1-based or -1
std::string kerc2u(std::string_view in);          // a-z to A-Z
int kerf2i(double a);  // nearest integer, halves away from zero; beyond the int range an error stop

// Array copies and fills (the counts are the spans' sizes; b, ia and so on must be at
// least as long as the source).
void kernab(std::span<const double> a, std::span<double> b);   // b := a
void kernai(std::span<const int> ia, std::span<int> ib);       // ib := ia
void kernza(double x, std::span<double> a);                    // a := x
void kernzi(int i, std::span<int> ia);                         // ia := i
void kernz1(char c, std::string& str, int n);                  // str(1..n) := c
void kernz6(std::string_view w, std::span<std::string> list);  // list := w (6 characters)
void keri2f(std::span<const int> ia, std::span<double> a);     // a := ia
void kerf2i(std::span<const double> a, std::span<int> ia);     // ia := nearest integers

}  // namespace korx
