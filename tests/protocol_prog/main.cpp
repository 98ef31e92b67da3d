// qzprotocol: a test program that starts in the job protocol, writes a message and
// ends as its call words ask, so that chains of programs can be run through the
// command script before the real programs exist.
//
// Run under its own name it is the job starter: it writes QZSYST := "STOP", then the
// queue of the program names among its call words, followed by "STOP" ("SENDBA"
// alone for the call words "CCODE SENDBA"; "STOP" alone in a batch run). Run under
// the name of a system program (a link named qzmain, vero, ...) it is that program.
// A call word NAME/STOP makes the program NAME stop the chain, NAME/ERROR end it by
// an error stop, NAME/DIE end the process without its end marks (exit status 0),
// NAME/CRASH kill it by a signal, also without its end marks, and NAME/ERRORQ end it
// by an error stop whose write of STOP into QZSYST fails (the queue stays as it was).
// NAME/FULL leaves the listing no room to grow (a file-size limit at its present size,
// with SIGXFSZ ignored, as on a full disk), so that its end cannot write and close its
// files; NAME/FSIZE sets the same limit with SIGXFSZ as it comes (the process is killed
// when a write would pass it). NAME/HANG writes its process id to the file
// "running.pid" and waits for a signal; NAME/WAIT writes it and waits until a file "go"
// is there, then ends normally. NAME/R writes the lines of two structure-factor runs:
// R = 0.312 on 2370 reflections and 5 atoms handed on from a map, then 7 atoms taken
// from the last map of the 52 expected and R = 0.185 on 2370 reflections. NAME/NOSOL stops the chain as BLORM does
// when no set is acceptable ("No solution acceptable !"); NAME/WRONG writes the lines
// of NAME/R and ends by QZMAIN's error stop " Wrong model used ?".
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"

namespace {

using korx::Context;

std::vector<std::string> call_words(const Context& ctx) {
    std::string line = korx::kerc2u(ctx.call_line);
    for (char& c : line) {
        if (c == ',') c = ' ';
    }
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string head_of(const std::string& word) { return word.substr(0, word.find('/')); }

// The action that the call words ask of this program: "", STOP, ERROR, ERRORQ, DIE,
// CRASH, FULL, FSIZE, HANG, WAIT, R, NOSOL or WRONG.
std::string action_for(const std::vector<std::string>& words, const std::string& name) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto slash = words[i].find('/');
        if (slash != std::string::npos && head_of(words[i]) == name) return words[i].substr(slash + 1);
    }
    return "";
}

void write_queue(Context& ctx, const std::vector<std::string>& lines) {
    const int queue = korx::slot(korx::Slot::QzSyst);
    korx::filinq(ctx, queue, "QZSYST", korx::Form::Formatted, korx::Access::Output);
    for (const auto& line : lines) korx::write_line(ctx, queue, line);
    korx::filclo(ctx, queue, korx::CloseKey::Keep);
}

void start_job(Context& ctx, const std::vector<std::string>& words) {
    write_queue(ctx, {"STOP"});
    const std::string second = words.size() > 1 ? words[1] : "";
    if (second == "BATCH") return;
    if (second == "SENDBA") {
        write_queue(ctx, {"SENDBA"});
        return;
    }
    std::vector<std::string> queue;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (head_of(words[i]) != "QZSTART") queue.push_back(head_of(words[i]));
    }
    queue.emplace_back("STOP");
    write_queue(ctx, queue);
}

// The queue as it stands now, written back when the process ends: the error stop's
// STOP never reaches the file, as when the file cannot be written.
std::string kept_queue;
void put_back_queue() { std::ofstream("qzsyst", std::ios::binary) << kept_queue; }

void keep_queue_through_error_stop() {
    std::ifstream in("qzsyst", std::ios::binary);
    kept_queue.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::atexit(put_back_queue);
}

// No file may grow past the present size of the listing LIS1.
void limit_file_size(std::string ccode) {
    for (char& c : ccode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code failed;
    const auto size = std::filesystem::file_size(ccode + ".lis1", failed);
    const rlim_t limit = failed ? 0 : static_cast<rlim_t>(size);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_FSIZE, &bound);
}

void body(Context& ctx) {
    const auto words = call_words(ctx);
    const std::string name(korx::rtrim(ctx.systb.get(korx::PRGNAM)));
    korx::shout(ctx, " Protocol test program running as " + name);
    if (name == "QZSTART") start_job(ctx, words);
    const std::string action = action_for(words, name);
    if (action == "STOP") {
        korx::kestop(ctx);
        korx::keprox(ctx);
    }
    if (action == "ERRORQ") keep_queue_through_error_stop();
    if (action == "ERROR" || action == "ERRORQ") {
        korx::kerror(ctx, " Error stop asked by the call words", -1, "QZPROT");
    }
    if (action == "DIE") {
        ctx.units.close_all();
        std::_Exit(0);
    }
    if (action == "CRASH") {
        ctx.units.close_all();
        std::raise(SIGKILL);
    }
    const std::string ccode(korx::rtrim(ctx.systb.get(korx::CCODE)));
    if (action == "FULL") {
        std::signal(SIGXFSZ, SIG_IGN);
        limit_file_size(ccode);
    }
    if (action == "FSIZE") limit_file_size(ccode);
    if (action == "HANG") {
        std::ofstream("running.pid") << getpid() << '\n';
        for (;;) pause();
    }
    if (action == "WAIT") {
        std::ofstream("running.pid") << getpid() << '\n';
        while (!std::filesystem::exists("go")) usleep(10000);
    }
    if (action == "R" || action == "WRONG") {
        const int lis1 = korx::lis1_slot(ctx);
        korx::write_fmt(ctx, lis1, "(/,' R-value on ',I6,' reflections is  R =  ',F6.3)", {2370L, 0.312});
        korx::write_fmt(ctx, lis1, "(1X,A,I4)", {std::string("Number of atoms output for Fourier recycling: "), 5L});
        korx::write_fmt(ctx, lis1, "(1X,A,I5)", {std::string("Number of atoms (peaks) taken from last Fourier map ="), 7L});
        korx::write_fmt(ctx, lis1, "(1X,A,I5)", {std::string("Number of atoms  expected in the complete structure ="), 52L});
        korx::write_fmt(ctx, lis1, "(/,' R-value on ',I6,' reflections is  R =  ',F6.3)", {2370L, 0.185});
    }
    if (action == "WRONG") korx::kerror(ctx, " Wrong model used ?", 1737, "QZMINI");
    if (action == "NOSOL") {
        for (int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx)}) {
            korx::write_fmt(ctx, slot, "(' No solution acceptable !  The job stops here.')");
        }
        korx::kestop(ctx);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    name = korx::kerc2u(name);
    if (name == "QZPROTOCOL" || name.empty()) name = "QZSTART";
    return korx::run_program(name, body);
}
