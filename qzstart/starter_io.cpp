// Small output and word helpers of the job starter.
#include "qzstart/starter_io.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/messages.hpp"

namespace qzstart {

// Turns formatted records into lines on unit slots and normalises the words and numbers the job
// starter reads and shows. Both put overloads format through korx::fmt::write, whose result may
// hold several lines for one format. Word comparison and table lookup both rest on word6, so they
// share its rules on case and length.
void put(korx::Context& ctx, int slot, std::string_view format,
         const std::vector<korx::fmt::Value>& items) {
    for (const auto& line : korx::fmt::write(format, items)) korx::write_line(ctx, slot, line);
}

void put(korx::Context& ctx, std::initializer_list<int> slots, std::string_view format,
         const std::vector<korx::fmt::Value>& items) {
    // Formatted once, so every slot receives identical lines.
    const auto lines = korx::fmt::write(format, items);
    for (int slot : slots)
        for (const auto& line : lines) korx::write_line(ctx, slot, line);
}

void say(korx::Context& ctx, std::string_view line) { korx::write_line(ctx, TERMINAL, line); }

std::vector<korx::fmt::Value> real_words(const korx::Crysa& a, int first, int n) {
    std::vector<korx::fmt::Value> items;
    for (int i = 0; i < n; ++i) items.emplace_back(a.real(first + i));
    return items;
}

std::string word6(std::string_view word) {
    std::string out(korx::WORD_CHARS, ' ');
    // Short words keep their blank padding and characters beyond WORD_CHARS are dropped; toupper
    // needs the unsigned char cast for negative chars.
    for (std::size_t i = 0; i < out.size() && i < word.size(); ++i)
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
    return out;
}

bool same_word(std::string_view a, std::string_view b) { return word6(a) == word6(b); }

// Positions count from 1, leaving 0 for no match; the first of duplicates wins.
int find_word(korx::Keys list, std::string_view word) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (same_word(list[i], word)) return static_cast<int>(i) + 1;
    return 0;
}

std::string lit(const korx::Context& ctx, int i) {
    return std::string(korx::rtrim(ctx.systb.lit(i)));
}

double num(const korx::Context& ctx, int i) { return ctx.systa.num(i); }
int nnum(const korx::Context& ctx) { return ctx.systa(korx::NNUM); }
int nlit(const korx::Context& ctx) { return ctx.systa(korx::NLIT); }

// Halves round away from zero: 2.5 gives 3, -2.5 gives -3.
int nint(double x) { return static_cast<int>(std::lround(x)); }

std::string short_number(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", x);
    // The decimal point stops the zero stripping, so 100 goes from 100.00000 through 100. to 100.
    std::string out(text);
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace qzstart
