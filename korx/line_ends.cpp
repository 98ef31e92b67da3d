// Line ends of text files: the one rule by which every text reader splits records.
#include "korx/line_ends.hpp"

#include <algorithm>

namespace korx {

std::size_t line_end_length(std::string_view rest) {
    if (rest.empty() || rest.front() == '\n') return 1;
    const std::size_t crs = std::min(rest.find_first_not_of('\r'), rest.size());
    return crs < rest.size() && rest[crs] == '\n' ? crs + 1 : 1;
}

std::vector<std::string> text_records(std::string_view text) {
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t stop = std::min(text.find_first_of("\r\n", at), text.size());
        records.emplace_back(text.substr(at, stop - at));
        if (stop == text.size()) break;
        // A run of carriage returns not ended by an LF: each CR but the first ends an
        // empty record (the run is looked at once, not once per CR).
        const std::string_view rest = text.substr(stop);
        const std::size_t length = line_end_length(rest);
        at = stop + length;
        if (length == 1 && rest.front() == '\r') {
            const std::size_t crs = std::min(rest.find_first_not_of('\r'), rest.size());
            records.insert(records.end(), crs - 1, std::string());
            at = stop + crs;
        }
    }
    return records;
}

}  // namespace korx
