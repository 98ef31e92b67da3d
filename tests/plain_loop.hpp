// The example job run without the command script: its input files put in a directory,
// and the plain loop that runs the job starter, then the program at the head of qzsyst,
// until the queue says STOP.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korx/tests/text_files.hpp"

namespace chain_testing {

// The exit status of a shell command (-1 when it did not exit).
inline int exit_status(const std::string& command) {
    const int s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

inline const std::filesystem::path INSTALLED_DATA = std::filesystem::path(QUORAN_SOURCE_DIR) / "data";
inline const std::filesystem::path EXAMPLE_INPUT = INSTALLED_DATA / "example";

// The example's crystal data and reflections in dir (made here), with the route's own
// starting files where it has any.
inline void put_example_files(const std::filesystem::path& dir, const std::string& route) {
    namespace fs = std::filesystem;
    fs::create_directory(dir);
    for (const char* name : {"exampl.crysin", "exampl.hkl"}) fs::copy_file(EXAMPLE_INPUT / name, dir / name);
    if (fs::is_directory(EXAMPLE_INPUT / route)) {
        for (const auto& entry : fs::directory_iterator(EXAMPLE_INPUT / route))
            fs::copy_file(entry.path(), dir / entry.path().filename());
    }
}

struct LoopEnd {
    int programs = 0;    // programs that ran and exited 0
    bool failed = false;  // the last one run did not exit 0
    std::string next;     // the head of qzsyst, lower case, when the loop ended ("stop", "" none)
};

// Runs the job of the call words in dir, the programs from bin, each within `seconds`,
// until a program fails, the queue says STOP or is empty, `max_programs` have run, or
// the program `until` stands at the head of the queue (left unrun).
inline LoopEnd plain_loop(const std::filesystem::path& dir, const std::filesystem::path& bin,
                          const std::string& words, int max_programs, int seconds,
                          const std::string& until = "") {
    korx::testing::write_lines(dir / "qzjob", {words});
    for (const char* name : {"qzhelp", "orbase"}) std::filesystem::create_symlink(INSTALLED_DATA / name, dir / name);
    const std::string in_dir = "cd '" + dir.string() + "' && timeout " + std::to_string(seconds) + " '";
    LoopEnd end;
    std::string program = "qzstart";
    while (end.programs < max_programs) {
        if (exit_status(in_dir + (bin / program).string() + "' >>loop.out 2>&1 </dev/null") != 0) {
            end.failed = true;
            break;
        }
        ++end.programs;
        const std::vector<std::string> queue = korx::testing::read_lines(dir / "qzsyst");
        end.next.clear();
        if (queue.empty()) break;
        end.next = queue.front().substr(0, queue.front().find(' ')).substr(0, 6);
        std::transform(end.next.begin(), end.next.end(), end.next.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (end.next == "stop" || end.next.empty() || end.next == until) break;
        program = end.next;
    }
    return end;
}

}  // namespace chain_testing
