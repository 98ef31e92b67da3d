// Terminal, clock and CPU time behind one small interface that tests can replace.
#pragma once

#include <optional>
#include <string>

namespace korx {

struct CalendarDate {
    int year;   // four digits
    int month;  // 1..12
    int day;    // 1..31
};

class Platform {
public:
    virtual ~Platform() = default;
    // One line of terminal input without its line end; nullopt at end of input.
    virtual std::optional<std::string> read_terminal_line() = 0;
    // Makes terminal input readable again after its end (rewind of the input unit).
    virtual void rewind_terminal() = 0;
    virtual void write_terminal_line(const std::string& line) = 0;
    // Today's date; nullopt when the clock gives none.
    virtual std::optional<CalendarDate> today() = 0;
    // Time of day as hours x 100 + minutes.
    virtual int time_of_day() = 0;
    // Processor time used by the process, milliseconds.
    virtual long cpu_milliseconds() = 0;
    // The stop code of the run at its end; the process prints it on its error output
    // ("QUORAN stop N") for an error stop only.
    virtual void print_stop_code(int code) = 0;
};

// The real terminal (standard input and output) and clock.
Platform& system_platform();

}  // namespace korx
