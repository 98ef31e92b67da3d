// Run control: start, normal end, chain stop and error stop of every program.
#pragma once

#include <string>
#include <vector>
#include <string_view>

namespace korx {

class Context;
class Platform;

// Thrown by an error stop (kerror, kerner). The program's main wrapper catches it,
// writes the error block and the end marks (write_error_stop), sets the queue, closes
// the files and exits 0. Tests catch it to see which stop a routine made.
struct ErrorStop {
    std::string text;       // message, at most 70 characters (empty for kerner)
    int code = 0;           // 0 plain, > 0 place, -1..-6 category
    std::string routine;    // name of the routine that stopped, upper case
    bool has_text = true;   // kerror (message lines printed) or kerner (none)
    std::vector<std::string> more{};  // further message lines, each at most 70 characters
};

// Thrown by the normal end (keprox) after its listings are written; the main wrapper
// ends the process with exit status 0.
struct NormalEnd {
    int stop_code = 0;
};

// Characters of an error-stop text that are printed.
inline constexpr int ERROR_TEXT_CHARS = 70;
// Stop codes printed on the error output (the exit status of every stop is 0).
inline constexpr int STOP_CODE_NORMAL = 0;
inline constexpr int STOP_CODE_ERROR = 1;
// Exit status of a process whose files could not be written or closed at its end (disk
// full, a file-size limit), or whose error stop could not write its block, also when
// LIS1 could not be opened for it: the listings and the queue may not say how it ended,
// so the command script must learn it from the exit status. Every other stop the
// program made itself exits 0.
inline constexpr int EXIT_FILES_NOT_CLOSED = 3;

void keprog(Context& ctx, std::string_view name);
[[noreturn]] void keprox(Context& ctx);
void kestop(Context& ctx);
[[noreturn]] void kerror(Context& ctx, std::string_view text, int ierr, std::string_view name);
[[noreturn]] void kerner(Context& ctx, int ierr, std::string_view name);
void keyswi(Context& ctx);
// The error stop of a read that finds fewer bytes than the unit recorded for the file
// (it was cut while open): "File monos.atomk ended early". The unit layer has no
// context, so this builder takes none.
[[noreturn]] void stop_file_ended_early(std::string_view file);

// The error block of an error stop: the message lines (kerror), the error-stop line,
// the lines of the code, the general explanation, the time reports, QZSYST := "STOP"
// and CONDA deleted, and "$FINISH" on both listings. A stop from FILINQ writes QZSYST
// directly (no open by logical name) and leaves CONDA.
void write_error_stop(Context& ctx, const ErrorStop& stop);

// Why a call line's first word cannot be the compound code (empty when it can): 1 to 6
// letters and digits, not digits alone (they read as a number). The help words END,
// HELP, H, CCODE, ? and BATCH pass.
std::string compound_code_error(std::string_view word);

// main() of every program: builds the context, runs keprog and the body, and turns
// the stops into the protocol's ending. Returns the process exit status: 0, or EXIT_FILES_NOT_CLOSED.
int run_program(std::string_view name, void (*body)(Context&));
// The same on a given platform (tests).
int run_program(Platform& platform, std::string_view name, void (*body)(Context&));

}  // namespace korx
