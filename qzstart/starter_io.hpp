// Small output and word helpers of the job starter: format texts written to the
// terminal and listings, 6-character word comparison, the words of the parsed card.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "korx/cards.hpp"
#include "korx/format.hpp"

namespace korx {
class Context;
class Crysa;
}

namespace qzstart {

inline constexpr int TERMINAL = 6;
inline constexpr int LIS1 = 7;
inline constexpr int LIS2 = 8;

// Writes every line that the format text gives for the items on the unit slot.
void put(korx::Context& ctx, int slot, std::string_view format,
         const std::vector<korx::fmt::Value>& items = {});
// The same on several slots.
void put(korx::Context& ctx, std::initializer_list<int> slots, std::string_view format,
         const std::vector<korx::fmt::Value>& items = {});
// A plain line on the terminal.
void say(korx::Context& ctx, std::string_view line);
// The n real words of the crystal block from word first on, as format items.
std::vector<korx::fmt::Value> real_words(const korx::Crysa& a, int first, int n);

// First six characters, upper case, blank-padded: the part of a word that counts.
std::string word6(std::string_view word);
// Whether two words agree in their first six characters (case ignored).
bool same_word(std::string_view a, std::string_view b);
// Position (1-based) of the word in the list, 0 when absent.
int find_word(korx::Keys list, std::string_view word);

// LIT(i) of the last parsed card without trailing blanks.
std::string lit(const korx::Context& ctx, int i);
// NUM(i) of the last parsed card.
double num(const korx::Context& ctx, int i);
int nnum(const korx::Context& ctx);
int nlit(const korx::Context& ctx);

// Nearest integer, halves away from zero.
int nint(double x);
// A number as short as it reads, for a message: 100, 7.9999, 0.5.
std::string short_number(double x);

}  // namespace qzstart
