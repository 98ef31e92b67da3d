// Format engine: records and messages defined by Fortran-style format texts,
// interpreted at run time from the very text that defines them.
//
// Edit descriptors: Aw (A alone takes the item's length), Iw, Fw.d, Ew.d, Gw.d (once),
// nX, Tc, slash, quoted literals ('..' with '' for a quote) and nH literals, repeat
// counts on descriptors and parenthesised groups (35A2, 2(I3,1X)). Blanks outside
// literals are insignificant and commas around slashes and literals may be left out.
// A without a width prints its string item whole; repeated (72A) it takes that many
// items, so a card echoed as 72 one-character items fills 72 columns, while a single
// string item is printed whole and the write stops at the second A.
// Output: processing stops at the first data descriptor for which no item is left
// (literals and slashes before it are still written). A text that is exhausted while
// items remain starts again at its last top-level group (or at the start) on a new
// line. Iw is right-justified; Fw.d keeps the leading zero of a fraction when it fits;
// a number that does not fit its field prints w asterisks. Aw treats its string item
// as a character variable of length w: a shorter string is blank-padded on the right,
// a longer one gives its leftmost w characters. Column 1 is
// not interpreted (carriage control is the caller's business).
// Input: fixed columns, blanks ignored, an all-blank field reads 0, and Fw.d without a
// decimal point in the field takes d implied decimals ("F9.2" reads 123456 as 1234.56).
// A field beyond the end of a short line reads as blanks; Aw keeps its w columns
// (blank-padded) and A without a width takes the rest of the line. A field that
// cannot be read, or a data field on a line past the last one given, throws
// FormatError.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korx::fmt {

// One item of an output list or an input result.
using Value = std::variant<long, double, std::string>;

// A format text that cannot be parsed, or an item of the wrong kind for its descriptor.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Format {
public:
    // Parses the text once; unknown descriptors are rejected here.
    explicit Format(std::string_view text);
    ~Format();
    Format(const Format&);
    Format& operator=(const Format&);

    // Lines produced by writing the items (a slash starts a new line).
    std::vector<std::string> write(const std::vector<Value>& items) const;
    // Reads the items from the lines (a slash moves to the next line); integers for
    // I, reals for F, E and G, strings for A.
    std::vector<Value> read(const std::vector<std::string>& lines) const;
    std::vector<Value> read(std::string_view line) const { return read(std::vector<std::string>{std::string(line)}); }
    // Reads exactly count items: stops at the first data descriptor beyond them and
    // starts again at the last top-level group on the next line while items remain.
    std::vector<Value> read(const std::vector<std::string>& lines, std::size_t count) const;

    std::string_view text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Convenience: the lines of one write.
std::vector<std::string> write(std::string_view format_text, const std::vector<Value>& items);
// Convenience: a write that gives exactly one line (more than one is a FormatError).
std::string line(std::string_view format_text, const std::vector<Value>& items = {});

}  // namespace korx::fmt
