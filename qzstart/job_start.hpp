// Call line and job start of QZSTART: the checks of the call words, the help calls,
// the run number and its log entry, the crystal data, old BINFO and CONDA files, the
// title, the new CONDA header and the program menu (qzstin).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qzstart {

struct Starter;

// Checks the call words and starts the job; returns the option to dispatch (1..30),
// taken from the call line (options 1-10) or chosen from the program menu. Every other
// path ends the run here (help, data-only and utility options, quitting, errors).
int qzstin(Starter& s);

// The 36-character call summary: words 1-5 in columns 2-7, 9-14, 16-21, 23-28, 30-35.
std::string call_summary(const std::array<std::string, 5>& words);

// Writes the CONDA header "CONDA ccode year month day" (and the title line when a
// title is set) on the CONDA slot, opened for output.
void write_conda_header(Starter& s);

}  // namespace qzstart
