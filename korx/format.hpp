// Format engine: records and messages defined by Fortran-style format texts,
// interpreted at run time from the very text that defines them.
//
// Edit descriptors: Aw (A alone takes the item's length), Iw, Fw.d, Ew.d, Gw.d (once),
// nX, Tc, slash, quoted literals ('..' with '' for a quote) and nH literals, repeat
// counts on descriptors and parenthesised groups (35A2, 2(I3,1X)). A text that is
// exhausted while items remain starts again at its last top-level group (or at the
// start) on a new line. Output: a number that does not fit its field prints asterisks.
// Input: fixed columns, blanks ignored, an all-blank field reads 0, and Fw.d without a
// decimal point in the field takes d implied decimals ("F9.2" reads 123456 as 1234.56).
#pragma once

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

    std::string_view text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Convenience: the lines of one write.
std::vector<std::string> write(std::string_view format_text, const std::vector<Value>& items);
// Convenience: a write that gives exactly one line (slashes joined is an error).
std::string line(std::string_view format_text, const std::vector<Value>& items = {});

}  // namespace korx::fmt
