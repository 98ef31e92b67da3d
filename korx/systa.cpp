/*
 * Gives access to the two system blocks by 1-based word numbers and character columns, refusing
 * SYSTA words and LIT indices out of range, and supplies the blank padding and trimming that the
 * character fields rely on.
 */
#include "korx/systa.hpp"

#include <stdexcept>

namespace korx {

int Systa::check(int word) {
    if (word < 1 || word > SYSTA_WORDS) {
        throw std::out_of_range("SYSTA word " + std::to_string(word));
    }
    return word;
}

void Systa::clear(int first, int last) {
    for (int w = first; w <= last; ++w) {
        // The range test on this access also covers the real word of the same number below.
        ints_.at(check(w)) = 0;
        reals_.at(w) = 0.0;
    }
}

std::string padded(std::string_view text, std::size_t n) {
    std::string out(text.substr(0, n));
    out.resize(n, ' ');
    return out;
}

std::string_view rtrim(std::string_view text) {
    auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view Systb::get(Field f) const {
    return std::string_view(text_).substr(f.first - 1, f.size());
}

void Systb::set(Field f, std::string_view text) {
    // The replacement has exactly the field's width, so the fields after it keep their columns.
    text_.replace(f.first - 1, f.size(), padded(text, f.size()));
}

bool Systb::is_blank(Field f) const { return rtrim(get(f)).empty(); }

std::string_view Systb::lit(int i) const {
    if (i < 1 || i > MAXITEMS) throw std::out_of_range("LIT index");
    // Word 2 starts at offset 165 - 1 + 6 = 170, which is column 171.
    return std::string_view(text_).substr(LIT.first - 1 + (i - 1) * WORD_CHARS, WORD_CHARS);
}

void Systb::set_lit(int i, std::string_view word) {
    if (i < 1 || i > MAXITEMS) throw std::out_of_range("LIT index");
    text_.replace(LIT.first - 1 + (i - 1) * WORD_CHARS, WORD_CHARS, padded(word, WORD_CHARS));
}

}  // namespace korx
