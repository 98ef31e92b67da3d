// The utility program KLOB: option table, choice of the option (call words, control
// data, menu), dispatch, hand-over to DARVEN and the end of the run.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korx {
class Context;
}

namespace klob {

// Option table: entries 1-15 come from the call words or CONDA, all 20 from the menu.
inline constexpr int OPTION_COUNT = 20;
inline constexpr int OUTSIDE_OPTIONS = 15;
inline constexpr std::array<std::string_view, OPTION_COUNT> OPTION_WORDS = {
    "KLOB",   "AT2X",   "X2AT",   "FR2BIN", "BIN2FR", "BIJVOE", "SHAT", "EULER", "INVERT", "BINPRI",
    "METFOU", "SHELIN", "SELECT", "PRIFC",  "SHELXL", "????",   "DARVEN", "R",   "H",      "Q"};

enum class Option : int {
    Klob = 1, At2x, X2at, Fr2bin, Bin2fr, Bijvoe, Shat, Euler, Invert, Binpri,
    Metfou, Shelin, Select, Prifc, Shelxl, Unknown, Darven, Repeat, Help, Quit
};

// Index (1-based) of an option word among the first `entries` of the table, -1 when absent.
int find_option(std::string_view word, int entries = OUTSIDE_OPTIONS);

// Program name while an option runs (METFOU -> METFOUR, BIJVOE -> BIJVOET).
std::string option_program_name(Option option);

// The "Execute program" line for a compound code (NONAME: the program alone); the code
// is right-aligned in six characters.
std::string execute_message(std::string_view prgnam, std::string_view ccode);

// The option word of a parsed PROGRAM card or call line: LIT(2), or LIT(3) after KLOB.
std::string option_word(const korx::Context& ctx);

// Body of the program (after keprog).
void klob_main(korx::Context& ctx);

}  // namespace klob
