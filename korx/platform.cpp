// The real terminal (standard input and output), clock and processor time.
#include "korx/platform.hpp"
#include "korx/runctl.hpp"

#include <cstdio>
#include <ctime>
#include <iostream>

namespace korx {

namespace {

// Gives nullopt when the clock or the conversion to local time fails. localtime_r fills the
// caller's own structure, not a shared one.
std::optional<std::tm> local_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        return std::nullopt;
    }
    return local;
}

class SystemPlatform final : public Platform {
public:
    std::optional<std::string> read_terminal_line() override {
        std::string line;
        if (!std::getline(std::cin, line)) {
            return std::nullopt;
        }
        // getline removes the LF alone, so input with CR LF line ends would keep a CR at the end
        // of the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }

    void rewind_terminal() override {
        // End of input is remembered both by the C++ stream and by C stdio; with either mark left,
        // the next read could fail at once.
        std::cin.clear();
        std::clearerr(stdin);
    }

    void write_terminal_line(const std::string& line) override {
        // Flushed per line so that a question is visible before the program waits for its answer.
        std::cout << line << '\n' << std::flush;
    }

    std::optional<CalendarDate> today() override {
        std::optional<std::tm> now = local_now();
        if (!now) {
            return std::nullopt;
        }
        return CalendarDate{now->tm_year + 1900, now->tm_mon + 1, now->tm_mday};
    }

    int time_of_day() override {
        std::optional<std::tm> now = local_now();
        // 14:05 gives 1405. A failed clock gives 0, the same as midnight.
        return now ? now->tm_hour * 100 + now->tm_min : 0;
    }

    long cpu_milliseconds() override {
        std::clock_t used = std::clock();
        if (used == static_cast<std::clock_t>(-1)) {
            return 0;
        }
        return static_cast<long>(static_cast<double>(used) * 1000.0 / CLOCKS_PER_SEC);
    }

    // A normal end says nothing; an error stop names its code.
    void print_stop_code(int code) override {
        if (code == STOP_CODE_NORMAL) return;
        // Pending standard output goes first, so that the stop text follows it.
        std::cout << std::flush;
        std::cerr << "QUORAN stop " << code << '\n' << std::flush;
    }
};

}  // namespace

// Built at the first call and shared by later ones; callers must not delete it.
Platform& system_platform() {
    static SystemPlatform platform;
    return platform;
}

}  // namespace korx
