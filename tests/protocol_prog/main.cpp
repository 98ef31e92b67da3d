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

// The action that the call words ask of this program: "", STOP, ERROR, ERRORQ, DIE or
// CRASH.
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
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    name = korx::kerc2u(name);
    if (name == "QZPROTOCOL" || name.empty()) name = "QZSTART";
    return korx::run_program(name, body);
}
