// The run state of one program: the system blocks, the unit table and the platform.
#pragma once

#include <string>
#include <vector>

#include "korx/platform.hpp"
#include "korx/systa.hpp"
#include "korx/units.hpp"

namespace korx {

// State of the buffered integer line printer (linpri).
struct LinpriState {
    int unit = 0;
    std::string format;
    int capacity = 0;
    std::vector<int> buffer;
};

// Per-process state of the clock routines.
struct ClockState {
    bool clock_called = false;  // datime called before in this process
    int day_number = 0;         // day number of the first clock call
    bool kedate_called = false;
    bool cpu_reference_set = false;
    long cpu_reference = 0;
};

// Per-process state of the control-data reader (rdcond).
struct CondaState {
    bool available = true;        // false once CONDA was absent, empty or deleted
    bool section_open = false;    // between a found section and its end
    bool heading_printed = false; // input heading written for the open section
    std::vector<std::string> kept;  // header and title lines to write back
};

// Per-process state of the help-text reader (xhelp).
struct HelpState {
    int unit = 0;               // slot on which QZHELP is open, 0 none
    long last_key = 1000000;    // key of the last label line read (above every key)
};

class Context {
public:
    explicit Context(Platform& platform) : units(platform), platform_(&platform) {}

    Systa systa;
    Systb systb;
    Units units;
    LinpriState linpri;
    ClockState clock;
    CondaState conda;
    HelpState help;
    bool logwr_called = false;   // a job-log entry was written before in this process
    bool started_once = false;   // keprog ran before in this process
    std::string call_line;       // the QZJOB line, 80 characters
    // The lines written on the terminal since its last line was read: the question a
    // terminal read answers, for the stop when no answer comes.
    std::vector<std::string> question;
    // What a caller adds to that stop (the files looked for, say); cleared by an answer.
    std::string question_note;

    Platform& platform() { return *platform_; }

private:
    Platform* platform_;
};

}  // namespace korx
