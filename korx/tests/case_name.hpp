// Readable names of the cases of parameterised tests. GoogleTest prints a parameter
// through PrintTo; the test discovery of CMake puts that text into the CTest name in
// place of the case index, so a case printed as "CentricHalf" is listed as
// ".../CentricHalf" instead of a dump of the parameter's bytes.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>

namespace korx::testing {

// The text as a name: letters, digits and '+' / '-' kept, every other run of
// characters one '_' (none at either end).
inline std::string case_name(std::string_view text) {
    std::string out;
    bool gap = false;
    for (char c : text) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-';
        if (!keep) {
            gap = !out.empty();
            continue;
        }
        if (gap) out += '_';
        gap = false;
        out += c;
    }
    return out;
}

// A number as the shortest text that names it (1, 0.5, 1.05).
inline std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace korx::testing
