// The LIS2 summary of the " $TE..." diagnostic lines.
#include "klob/lis2_summary.hpp"

#include <string_view>

#include "klob/slots.hpp"
#include "korx/context.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace klob {

namespace {

// Gathers the diagnostic lines scattered through the LIS2 listing into a summary at its end,
// grouped by their key columns. wrlis2 marks the end of the listing, reads it back from the start
// and collects the matching lines up to a limit; lis2_summary then arranges them as text.
constexpr std::size_t KEY_FIRST = 2;  // columns 3-10 (0-based start)
constexpr std::size_t KEY_CHARS = 8;

std::string key_of(const std::string& line) { return korx::padded(line, LIS2_LINE_CHARS).substr(KEY_FIRST, KEY_CHARS); }

bool is_finish(const std::string& line) { return korx::padded(line, 8) == "$FINISH "; }

}  // namespace

// Groups follow the first appearance of each key, and lines keep their order within a group: keys
// A, B, A come out as A, A, B. Lines over the limit are only counted.
std::vector<std::string> lis2_summary(const std::vector<std::string>& collected, int dropped) {
    std::vector<std::string> out{"", " $TEMP  summary"};
    std::vector<std::string> keys;
    for (const auto& line : collected) {
        const std::string key = key_of(line);
        bool seen = false;
        for (const auto& k : keys) seen = seen || k == key;
        if (!seen) keys.push_back(key);
    }
    for (const auto& key : keys) {
        out.emplace_back("");
        out.emplace_back(" $ ");
        for (const auto& line : collected) {
            if (key_of(line) == key) out.push_back(korx::fmt::line("(A80)", {line}));
        }
    }
    if (dropped > 0) {
        out.emplace_back("");
        out.push_back(korx::fmt::line("(' $ ',I6,' further $TE lines not collected (at most ',I3,')')",
                                      {long{dropped}, long{LIS2_SUMMARY_MAX}}));
    }
    out.emplace_back("");
    out.emplace_back(" $ ------- ");
    return out;
}

void wrlis2(korx::Context& ctx) {
    // The marker gives the read loop a definite end; reaching the end of the file without meeting
    // it is a fatal error.
    ctx.units.write_line(SLOT_LIS2, "");
    ctx.units.write_line(SLOT_LIS2, "$FINISH");
    ctx.units.rewind(SLOT_LIS2);
    std::vector<std::string> collected;
    int dropped = 0;
    std::string line;
    for (;;) {
        if (ctx.units.read_line(SLOT_LIS2, line) != korx::IO_OK) korx::kerror(ctx, " kan niet", 119, "MAIN");
        if (is_finish(line)) break;
        if (!line.starts_with(" $TE")) continue;
        if (static_cast<int>(collected.size()) < LIS2_SUMMARY_MAX) {
            collected.push_back(line.substr(0, LIS2_LINE_CHARS));
        } else {
            ++dropped;
        }
    }
    // Steps back over the marker just read, so that the summary is written in its place.
    ctx.units.backspace(SLOT_LIS2);
    for (const auto& record : lis2_summary(collected, dropped)) korx::write_line(ctx, SLOT_LIS2, record);
}

}  // namespace klob
