// Run control: start, normal end, chain stop and error stop of every program.
#pragma once

#include <string>
#include <string_view>

namespace korx {

class Context;

// Thrown by an error stop (kerror, kerner). The program's main wrapper catches it,
// writes the error block and the end marks, sets the queue, closes the files and
// exits 0. Tests catch it to see which stop a routine made.
struct ErrorStop {
    std::string text;     // message, at most 70 characters (may be empty for kerner)
    int code = 0;         // 0 plain, > 0 place, -1..-6 category
    std::string routine;  // name of the routine that stopped, upper case
};

// Thrown by the normal end (keprox) after its listings are written; the main wrapper
// ends the process with exit status 0.
struct NormalEnd {
    int stop_code = 0;
};

void keprog(Context& ctx, std::string_view name);
[[noreturn]] void keprox(Context& ctx);
void kestop(Context& ctx);
[[noreturn]] void kerror(Context& ctx, std::string_view text, int ierr, std::string_view name);
[[noreturn]] void kerner(Context& ctx, int ierr, std::string_view name);
void keyswi(Context& ctx);

// main() of every program: builds the context, runs keprog and the body, and turns
// the stops into the protocol's ending. Returns the process exit status (always 0).
int run_program(std::string_view name, void (*body)(Context&));

}  // namespace korx
