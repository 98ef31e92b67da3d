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
// when no set is acceptable ("No solution acceptable !"), or run as VORTEL as VORTEL
// does when no shift places a model ("No translation found for any oriented model");
// NAME/WRONG writes the lines of NAME/R and ends by QZMAIN's error stop " Wrong model
// used ?". NAME/REJECT writes a structure-factor run as QZMAIN's after it deleted atoms:
// 11 atoms taken from the last map, 1 of them deleted, R = 0.185 on 2370 reflections
// on the other 10, and the atom file as NAME/ATOMS. NAME/RECORD ends by the error stop
// on a wrong input record (code -6) with the card "CELL 5.1 6 x". NAME/NOQUEUE removes qzsyst and ends normally. NAME/ATOMS writes
// the atom file ccode.atoms: 9 non-hydrogen atoms among hydrogens and Q peaks, then a
// second set as the vector-search program writes several; NAME/PEAKS writes it as the
// Fourier program writes Patterson peaks for the vector search. The atom file is
// written as the system's programs write a file they rewrite: whole, in a new file
// beside it that is renamed over the name.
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

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string head_of(const std::string& word) { return word.substr(0, word.find('/')); }

// The action that the call words ask of this program: "", STOP, ERROR, ERRORQ, DIE,
// CRASH, FULL, FSIZE, HANG, WAIT, R, NOSOL, WRONG, RECORD, NOQUEUE, ATOMS, PEAKS or
// REJECT.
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

// The atom file ccode.atoms. Of the first set, C1, C2, N1, O1, CL1 (chlorine), BR1,
// HG1 (mercury), CA1 (calcium) and TH1 (thorium) are non-hydrogen atoms; H1, H12,
// D1 and T1 (hydrogen, deuterium, tritium) and Q1, Q2, Q3 (peaks) are not. The second
// set is another candidate, not the model. The header names the program that wrote it.
void write_whole(const std::string& name, const std::string& bytes) {
    const std::string fresh = "." + name + ".new";
    std::ofstream(fresh, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(fresh, name);
}

void write_atoms(const std::string& ccode, const std::string& program) {
    std::ostringstream out;
    out << "ATOMS  " << ccode << " generated by program " << program << " date  25001 RUN   1\n"
        << "REMARK test set\n"
        << "ATOM  BR1      0.10000  0.20000  0.30000\n"
        << "ATOM  C1       0.11000  0.21000  0.31000  1.0000  3.0000\n"
        << "atom  c2,0.12,0.22,0.32\n"
        << "ATOM  H1       0.13000  0.23000  0.33000\n"
        << "ATOM  N1       0.14000  0.24000  0.34000\n"
        << "BIJ   N1       0.01000  0.01000  0.01000  0.00000  0.00000  0.00000\n"
        << "ATOM  H12      0.15000  0.25000  0.35000\n"
        << "ATOM  O1       0.16000  0.26000  0.36000\n"
        << "ATOM  D1       0.17000  0.27000  0.37000\n"
        << "ATOM  CL1      0.18000  0.28000  0.38000\n"
        << "ATOM  T1       0.19000  0.29000  0.39000\n"
        << "\n"
        << "ATOM  HG1      0.20000  0.30000  0.40000\n"
        << "ATOM  CA1      0.21000  0.31000  0.41000\n"
        << "ATOM  TH1      0.22000  0.32000  0.42000\n"
        << "ATOM  Q1       0.23000  0.33000  0.43000\n"
        << "ATOM  Q2       0.24000  0.34000  0.44000\n"
        << "ATOM  Q3       0.25000  0.35000  0.45000\n"
        << "END\n"
        << "ATOMS  " << ccode << " generated by program BLORM    date  25001 RUN   1\n"
        << "ATOM  BR2      0.50000  0.20000  0.30000\n"
        << "ATOM  BR3      0.60000  0.20000  0.30000\n"
        << "END\n";
    write_whole(lower(ccode) + ".atoms", out.str());
}

// ccode.atoms as the Fourier program writes the Patterson peaks for the vector search.
void write_patterson_peaks(const std::string& ccode) {
    write_whole(lower(ccode) + ".atoms",
                "ATOMS  " + ccode + " generated by program VERO     date  25001 RUN   1\n"
                "REMARK Patterson peaks (not atoms !)\n"
                "ATOM   Q  1  0.00000 0.00000 0.00000 Peakheight     999.\n"
                "ATOM   Q  2  0.25000 0.50000 0.12000 Peakheight     310.\n"
                "END\n");
}

// No file may grow past the present size of the listing LIS1.
void limit_file_size(const std::string& ccode) {
    std::error_code failed;
    const auto size = std::filesystem::file_size(lower(ccode) + ".lis1", failed);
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
    if (action == "NOSOL" && name == "VORTEL") {
        korx::shout(ctx, " No translation found for any oriented model");
        korx::kestop(ctx);
    } else if (action == "NOSOL") {
        for (int slot : {korx::terminal_slot(ctx), korx::lis1_slot(ctx)}) {
            korx::write_fmt(ctx, slot, "(' No solution acceptable !  The job stops here.')");
        }
        korx::kestop(ctx);
    }
    if (action == "RECORD") {
        korx::parse_card(ctx, "CELL 5.1 6 x");
        korx::kerror(ctx, " This record is incorrect", -6, "QZPROT");
    }
    if (action == "NOQUEUE") std::filesystem::remove("qzsyst");
    if (action == "REJECT") {
        const int lis1 = korx::lis1_slot(ctx);
        korx::write_fmt(ctx, lis1, "(1X,A,I5)", {std::string("Number of atoms (peaks) taken from last Fourier map ="), 11L});
        korx::write_fmt(ctx, lis1, "(1X,A,I5)", {std::string("Number of atoms  expected in the complete structure ="), 52L});
        korx::write_fmt(ctx, lis1, "(' Atom',I4,' = ',A6,' is deleted! (Rel. contribution to R2 =',F7.4,')')",
                        {4L, std::string("C4    "), 1.5193});
        korx::write_fmt(ctx, lis1, "(/,' R-value on ',I6,' reflections is  R =  ',F6.3)", {2370L, 0.185});
    }
    if (action == "ATOMS" || action == "REJECT") write_atoms(ccode, name);
    if (action == "PEAKS") write_patterson_peaks(ccode);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    name = korx::kerc2u(name);
    if (name == "QZPROTOCOL" || name.empty()) name = "QZSTART";
    return korx::run_program(name, body);
}
