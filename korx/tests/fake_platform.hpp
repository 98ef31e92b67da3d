// A scripted terminal and a settable clock for tests (a korx::Platform).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "korx/platform.hpp"

namespace korx::testing {

// Terminal input comes from `input` (one line per entry, end of input when empty);
// terminal output is collected in `output`; date, time and CPU time are what the test
// sets; stop codes are recorded.
struct FakePlatform : korx::Platform {
    std::deque<std::string> input;
    std::vector<std::string> output;
    std::optional<CalendarDate> date{CalendarDate{2026, 12, 17}};
    int hhmm = 1200;
    long cpu_ms = 0;
    std::vector<int> stop_codes;
    int rewinds = 0;  // calls of rewind_terminal

    std::optional<std::string> read_terminal_line() override {
        if (input.empty()) {
            return std::nullopt;
        }
        std::string line = std::move(input.front());
        input.pop_front();
        return line;
    }
    void rewind_terminal() override { ++rewinds; }
    void write_terminal_line(const std::string& line) override { output.push_back(line); }
    std::optional<CalendarDate> today() override { return date; }
    int time_of_day() override { return hhmm; }
    long cpu_milliseconds() override { return cpu_ms; }
    void print_stop_code(int code) override { stop_codes.push_back(code); }
};

}  // namespace korx::testing

using korx::testing::FakePlatform;
