// fuzz_damaged_files: runs the programs of a build on damaged copies of the example
// job's files and reports every run that ends in a sanitizer report, a signal, a
// timeout, an exit status other than 0 (every stop of a program exits with 0), in the
// catch-all stop ("Unexpected failure"), with NaN in an atom file it wrote or with LIS1
// changed before its closing "$FINISH" (the earlier output of the job); a known case
// fails as well when it ends without the stop text or the exit status the table gives
// it.
//
//   fuzz_damaged_files --bin DIR --source DIR --work DIR [--seed N] [--runs N]
//                      [--jobs N] [--timeout SECONDS] [--known-only | --random-only]
//
// First the example job runs by its routes (Patterson, orientation, heavy atom) through
// the command script, with every program behind a wrapper that copies the job
// directory just before the program starts. Each damage case then takes one of these
// copies, damages one file and runs the program of that copy on it, with a time limit.
// The cases are the known damage cases (the table below, each named) and --runs cases
// drawn from --seed. Exit status 0 when no run failed, 1 when one did or a known case
// could not be tried, 2 for wrong arguments or when the job could not be prepared. The
// directories of the failed cases stay in WORK/cases for a look.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/fuzz/damage.hpp"

namespace fs = std::filesystem;

namespace {

using fuzz::Damage;
using fuzz::Kind;

const std::vector<std::string> PROGRAMS = {"qzstart", "qzmain", "vero", "kelmor", "blorm",
                                           "zaruvo", "vortel", "selkan", "klob"};

struct Route {
    std::string name;
    std::string words;  // the call words
};
const std::vector<Route> ROUTES = {{"patterson", "EXAMPL BLORM"},
                                   {"orientation", "EXAMPL ZARUVO PHENYL"},
                                   {"heavy-atom", "EXAMPL VERO"}};

// Files no damage goes to: the listings and script output the programs only write, the
// call words and the queue of the command script, the installation's help text.
bool exempt(const std::string& name) {
    for (const char* end : {".lis1", ".lis2", ".out"})
        if (name.size() > std::string(end).size() && name.ends_with(end)) return true;
    return name == "qzjob" || name == "qzsyst" || name == "qzhelp";
}

// A copy of the job directory just before a program ran.
struct Snapshot {
    std::string route;
    fs::path dir;
    std::string program;      // executable name
    int occurrence = 0;       // 1 for the program's first run in the route
    std::vector<std::string> files;  // the files a damage may go to
};

// What a known case puts in place of its file instead of damaging its bytes: a link to
// /dev/null or an empty directory (a listing that cannot be opened for output).
enum class Replaced { None, LinkToNull, Directory };

struct Case {
    int number = 0;
    std::string known;  // the name of a known case, empty for a drawn one
    const Snapshot* snapshot = nullptr;
    std::string file;
    Damage damage;
    std::string stop_text;  // a known case's stop names the damage with this text
    Replaced replaced = Replaced::None;
    int exit_status = 0;  // the status the program must end with
    std::string label() const {
        std::ostringstream out;
        out << snapshot->route << '/' << snapshot->program << '#' << snapshot->occurrence << ' ' << file << ": ";
        if (replaced == Replaced::LinkToNull) out << "replaced by a link to /dev/null";
        else if (replaced == Replaced::Directory) out << "replaced by a directory";
        else out << damage.describe();
        return out.str();
    }
};

// A known damage case: the route, the program and its run, the file (by its name's
// ending) and the damage.
struct Known {
    const char* name;
    const char* route;
    const char* program;
    int occurrence;
    const char* file_end;
    Damage damage;
    // Text the program's output must hold: the stop that names the damage.
    const char* stop_text = nullptr;
    // In place of the file (then `file_end` is its whole name, and it need not exist
    // before the program), and the exit status the program must end with.
    Replaced replaced = Replaced::None;
    int exit_status = 0;
};

Damage number(Kind kind, long record, long word) {
    Damage d;
    d.kind = kind;
    d.record = record;
    d.word = word;
    return d;
}
Damage keyed(Kind kind, const char* key, long field) {
    Damage d;
    d.kind = kind;
    d.key = key;
    d.word = field;
    return d;
}
Damage empty_before(long record) {
    Damage d;
    d.kind = Kind::EmptyRecord;
    d.record = record;
    return d;
}
Damage text_at(long line, long field, const char* text) {
    Damage d = number(Kind::Zero, line, field);
    d.text = text;
    return d;
}
Damage keyed_text(const char* key, long field, const char* text) {
    Damage d = keyed(Kind::Zero, key, field);
    d.text = text;
    return d;
}
Damage integer(long record, long word, std::int32_t value) {
    Damage d = number(Kind::Zero, record, word);
    d.integer = value;
    return d;
}

// The damages a campaign found harmful, so that they are tried on every run.
const std::vector<Known> KNOWN = {
    // A map line that says it holds no values (record 3 is the first map line).
    {"map-line-count-0-blorm", "patterson", "blorm", 1, ".fmap", number(Kind::Zero, 3, 3)},
    {"map-line-count-0-zaruvo", "orientation", "zaruvo", 1, ".fmap", number(Kind::Zero, 3, 3)},
    {"map-line-count-0-selkan", "orientation", "selkan", 1, ".fmap", number(Kind::Zero, 3, 3)},
    // Records of length 0 in binary files.
    {"empty-record-binfft-vero", "patterson", "vero", 1, ".binfft", empty_before(2)},
    {"empty-record-fmap-blorm", "patterson", "blorm", 1, ".fmap", empty_before(3)},
    {"empty-record-fmap-vortel", "orientation", "vortel", 1, ".fmap", empty_before(3)},
    // A negative element of the reciprocal metric in the crystal data.
    {"negative-metric-crysda-qzmain", "patterson", "qzmain", 1, ".crysda", keyed(Kind::Negative, "SSMAT", 1)},
    // BINDUA's count of header values changed from 7 to 4.
    {"bindua-header-nh-4-kelmor", "patterson", "kelmor", 1, ".bindua", integer(1, 4, 4)},
    // Reflection lines outside SHELX's fixed columns: a decimal index (a line shifted by
    // one character), two numbers in an index field (free format).
    {"decimal-index-hkl-qzmain", "patterson", "qzmain", 1, ".hkl", text_at(2, 2, "7.5"),
     "exampl.hkl line 2: k '7.5' is not a whole number"},
    {"free-format-hkl-qzmain", "patterson", "qzmain", 1, ".hkl", text_at(1, 1, "0 0"),
     "exampl.hkl line 1 is not in SHELX fixed columns"},
    // Origin records of the crystal data that do not read or lie beyond -1..1.
    {"orgvec-e5-crysda-vortel", "orientation", "vortel", 1, ".crysda", keyed_text("ORGVEC", 1, "e5"),
     "ERROR ! ORGVEC            e5"},
    {"orgvec-2.5-crysda-blorm", "patterson", "blorm", 1, ".crysda", keyed_text("ORGVEC", 1, "2.5"),
     "ORGVEC(1,1) is 2.5, not within -1 to 1"},
    {"norig-e5-crysda-vortel", "orientation", "vortel", 1, ".crysda", keyed_text("NORIG", 1, "e5"),
     "ERROR ! NORIG             e5"},
    // A multiplicity of the general position of 0.
    {"imult-0-crysda-vero", "heavy-atom", "vero", 1, ".crysda", keyed(Kind::Zero, "IMULT", 1),
     "IMULT is 0, not NSYMM x NLATT x ICENT = 4"},
    {"imult-0-crysda-blorm", "patterson", "blorm", 1, ".crysda", keyed(Kind::Zero, "IMULT", 1),
     "IMULT is 0, not NSYMM x NLATT x ICENT = 4"},
    // A sub-option near 2**31, and one below the integer range.
    {"suboption-near-2to31-qzmain", "patterson", "qzmain", 1, ".conda", keyed_text("OPTION", 2, "2147483640")},
    {"suboption-below-int-qzmain", "patterson", "qzmain", 1, ".conda", keyed_text("OPTION", 2, "-2147483649"),
     "Number -2147483649 lies beyond the integer range"},
    // A damaged element of the direct metric.
    {"rrmat-13-1000-crysda-qzmain", "patterson", "qzmain", 1, ".crysda", keyed_text("RRMAT", 3, "1000.0"),
     "RRMAT(1,3) is 1000 but RRMAT(3,1) is"},
    // A cell angle of 0 in the crystal data the job starts from (a monoclinic cell, so
    // that the space group's check of the cell lets it pass).
    {"cell-angle-0-crysin-qzstart", "patterson", "qzstart", 1, ".crysin", keyed(Kind::Zero, "CELL", 5),
     "Impossible CELL on exampl.crysin: beta is 0, not within 0 to 180"},
    // An atom 30000 cells out along a (its cell shift overflowed the cluster search's
    // packed offset code), and an unreadable line in E100's list of weak reflections
    // (line 4, the second).
    {"atom-x-30000-atoms-vero", "heavy-atom", "vero", 1, ".atoms", keyed_text("ATOM", 1, "30000.0"),
     "not within -50 to 50"},
    {"weak-line-nan-e100-kelmor", "orientation", "kelmor", 1, ".e100", number(Kind::NaN, 4, 2),
     "Damaged file E100"},
    // A listing that cannot be opened for output, in the job starter (a new job: no
    // listing yet) and in a later program. LIS2: the stop's block goes on LIS1, after
    // its earlier output; LIS1: the block reaches no listing, and the program exits 3
    // so that the command script reports the job as failed.
    {"lis2-link-to-null-qzstart", "heavy-atom", "qzstart", 1, "exampl.lis2", {},
     "File error concerning file (name): exampl.lis2", Replaced::LinkToNull},
    {"lis2-directory-qzstart", "heavy-atom", "qzstart", 1, "exampl.lis2", {},
     "File error concerning file (name): exampl.lis2", Replaced::Directory},
    {"lis1-directory-qzstart", "heavy-atom", "qzstart", 1, "exampl.lis1", {},
     "the error block could not be written to LIS1 (exampl.lis1)", Replaced::Directory, 3},
    {"lis2-link-to-null-qzmain", "heavy-atom", "qzmain", 1, "exampl.lis2", {},
     "File error concerning file (name): exampl.lis2", Replaced::LinkToNull},
    {"lis2-directory-qzmain", "heavy-atom", "qzmain", 1, "exampl.lis2", {},
     "File error concerning file (name): exampl.lis2", Replaced::Directory},
    {"lis1-directory-qzmain", "heavy-atom", "qzmain", 1, "exampl.lis1", {},
     "the error block could not be written to LIS1 (exampl.lis1)", Replaced::Directory, 3},
    // Numbers of the crystal data beyond what its writer or a crystal allows: a cell edge
    // of 1e-300 A (BLORM's grid index of the origin regions overflowed the int range),
    // 1e30 atoms of a type per formula unit (VERO's budget of Z**2 overflowed a long).
    {"cell-a-1e-300-crysda-blorm", "patterson", "blorm", 1, ".crysda", keyed_text("CELL", 1, "1.0e-300"),
     "Impossible CELL on CRYSDA: a is 1e-300, not above 0.9"},
    {"formul-1e30-crysda-vero", "heavy-atom", "vero", 1, ".crysda", keyed_text("FORMUL", 1, "1.0e30"),
     "FORMUL(1) is 1e+30, not within 0 to 999999"},
};

struct Options {
    fs::path bin, source, work;
    std::uint64_t seed = 28;
    int runs = 200;
    int jobs = 4;
    int timeout = 60;
    bool known = true, random = true;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "fuzz_damaged_files: " << why << "\n"
              << "usage: fuzz_damaged_files --bin DIR --source DIR --work DIR [--seed N] [--runs N] [--jobs N]\n"
              << "                          [--timeout SECONDS] [--known-only | --random-only]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        const auto value = [&]() -> std::string {
            if (k + 1 >= argc) usage("no value after " + word);
            return argv[++k];
        };
        const auto count = [&](long low) {
            const std::string text = value();
            char* end = nullptr;
            const long v = std::strtol(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != '\0' || v < low || v > 1000000) usage("bad number for " + word + ": " + text);
            return v;
        };
        if (word == "--bin") o.bin = value();
        else if (word == "--source") o.source = value();
        else if (word == "--work") o.work = value();
        else if (word == "--seed") o.seed = static_cast<std::uint64_t>(count(0));
        else if (word == "--runs") o.runs = static_cast<int>(count(0));
        else if (word == "--jobs") o.jobs = static_cast<int>(count(1));
        else if (word == "--timeout") o.timeout = static_cast<int>(count(1));
        else if (word == "--known-only") o.random = false;
        else if (word == "--random-only") o.known = false;
        else usage("unknown word " + word);
    }
    if (o.bin.empty() || o.source.empty() || o.work.empty()) usage("--bin, --source and --work are needed");
    o.bin = fs::absolute(o.bin);
    o.source = fs::absolute(o.source);
    o.work = fs::absolute(o.work);
    return o;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
    bool timed_out = false;
    int signal = 0;
    int status = 0;
    double seconds = 0;
};

// Runs argv in dir with stdin from /dev/null and stdout and stderr into `log`, in a
// process group of its own that is killed when the time limit passes.
Outcome run(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& log,
            const std::vector<std::string>& extra_env, int timeout) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const std::string dir_text = dir.string(), log_text = log.string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(dir_text.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    Outcome o;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > timeout) {
            o.timed_out = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.timed_out) {
        if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
        else if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    }
    return o;
}

// The wrappers: each copies the job directory into $FUZZ_SNAPSHOTS/NN-program and then
// runs the program itself.
void write_wrappers(const Options& o, const fs::path& wrap) {
    fs::create_directories(wrap);
    for (const std::string& p : PROGRAMS) {
        if (!fs::exists(o.bin / p)) continue;
        const fs::path w = wrap / p;
        std::ofstream out(w);
        out << "#!/usr/bin/env bash\n"
            << "n=$(find \"$FUZZ_SNAPSHOTS\" -mindepth 1 -maxdepth 1 | wc -l)\n"
            << "dest=$(printf '%s/%03d-%s' \"$FUZZ_SNAPSHOTS\" \"$n\" " << p << ")\n"
            << "mkdir -p \"$dest\" && cp -a . \"$dest\"/\n"
            << "exec '" << (o.bin / p).string() << "' \"$@\"\n";
        out.close();
        fs::permissions(w, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
    }
}

// Runs the example job by its routes and returns the copies taken before each program.
std::vector<Snapshot> prepare(const Options& o) {
    const fs::path wrap = o.work / "wrap";
    write_wrappers(o, wrap);
    const fs::path data = o.source / "data" / "example";
    std::vector<std::thread> threads;
    std::mutex lock;
    bool failed = false;
    for (const Route& r : ROUTES) {
        threads.emplace_back([&, r] {
            const fs::path job = o.work / "job" / r.name, snaps = o.work / "snapshots" / r.name;
            fs::create_directories(job);
            fs::create_directories(snaps);
            for (const char* f : {"exampl.crysin", "exampl.hkl"}) fs::copy_file(data / f, job / f);
            if (fs::is_directory(data / r.name))
                for (const auto& e : fs::directory_iterator(data / r.name)) fs::copy_file(e.path(), job / e.path().filename());
            std::vector<std::string> argv = {"/usr/bin/env", "bash", (o.source / "scripts" / "quoran").string()};
            std::istringstream words(r.words);
            for (std::string w; words >> w;) argv.push_back(w);
            const Outcome out = run(argv, job, o.work / "job" / (r.name + ".out"),
                                    {"QUORAN_BIN=" + wrap.string(), "FUZZ_SNAPSHOTS=" + snaps.string()}, 1800);
            const std::lock_guard<std::mutex> guard(lock);
            std::cout << "example job by the " << r.name << " route: " << out.seconds << " s, exit status " << out.status
                      << (out.timed_out ? " (timed out)" : "") << "\n";
            if (out.timed_out || out.signal != 0) failed = true;
        });
    }
    for (auto& t : threads) t.join();
    if (failed) {
        std::cerr << "fuzz_damaged_files: the example job did not run through (see " << (o.work / "job") << ")\n";
        std::exit(2);
    }
    std::vector<Snapshot> snapshots;
    for (const Route& r : ROUTES) {
        std::vector<fs::path> dirs;
        for (const auto& e : fs::directory_iterator(o.work / "snapshots" / r.name)) dirs.push_back(e.path());
        std::sort(dirs.begin(), dirs.end());
        std::map<std::string, int> seen;
        for (const fs::path& d : dirs) {
            Snapshot s;
            s.route = r.name;
            s.dir = d;
            const std::string name = d.filename().string();
            s.program = name.substr(name.find('-') + 1);
            s.occurrence = ++seen[s.program];
            for (const auto& e : fs::directory_iterator(d)) {
                const std::string f = e.path().filename().string();
                if (!exempt(f) && fs::is_regular_file(e.path())) s.files.push_back(f);
            }
            std::sort(s.files.begin(), s.files.end());
            snapshots.push_back(std::move(s));
        }
    }
    return snapshots;
}

// A known case that cannot be tried (its program, file or place gone from the example
// job) counts as a failure: the driver would otherwise pass without trying it.
std::vector<Case> cases_of(const Options& o, const std::vector<Snapshot>& snapshots, int& untried) {
    std::vector<Case> cases;
    if (o.known) {
        for (const Known& k : KNOWN) {
            const auto s = std::find_if(snapshots.begin(), snapshots.end(), [&](const Snapshot& x) {
                return x.route == k.route && x.program == k.program && x.occurrence == k.occurrence;
            });
            if (s == snapshots.end()) {
                std::cout << "known case " << k.name << ": " << k.program << " does not run in the " << k.route
                          << " route: not tried\n";
                ++untried;
                continue;
            }
            const auto f = std::find_if(s->files.begin(), s->files.end(), [&](const std::string& x) { return x.ends_with(k.file_end); });
            if (f == s->files.end() && k.replaced == Replaced::None) {
                std::cout << "known case " << k.name << ": no file *" << k.file_end << " before " << k.program << ": not tried\n";
                ++untried;
                continue;
            }
            cases.push_back({static_cast<int>(cases.size()) + 1, k.name, &*s,
                             k.replaced == Replaced::None ? *f : k.file_end, k.damage,
                             k.stop_text == nullptr ? "" : k.stop_text, k.replaced, k.exit_status});
        }
    }
    if (o.random) {
        std::vector<const Snapshot*> usable;
        for (const Snapshot& s : snapshots)
            if (!s.files.empty()) usable.push_back(&s);
        std::mt19937_64 rng(o.seed);
        std::map<fs::path, std::string> contents;
        for (int k = 0; k < o.runs && !usable.empty(); ++k) {
            const Snapshot* s = usable[std::uniform_int_distribution<std::size_t>(0, usable.size() - 1)(rng)];
            const std::string file = s->files[std::uniform_int_distribution<std::size_t>(0, s->files.size() - 1)(rng)];
            const fs::path p = s->dir / file;
            if (!contents.count(p)) contents[p] = read_file(p);
            cases.push_back({static_cast<int>(cases.size()) + 1, "", s, file, fuzz::draw(contents[p], rng), ""});
        }
    }
    return cases;
}

// Whether a text file holds a NaN among its words.
bool holds_nan(const fs::path& p) {
    std::istringstream in(read_file(p));
    for (std::string w; in >> w;) {
        std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
        if (w.find("nan") != std::string::npos && w.find_first_of("0123456789.") != std::string::npos) return true;
        if (w == "nan" || w == "-nan") return true;
    }
    return false;
}

// The bytes of the snapshot's LIS1 before its closing "$FINISH" line, which every
// program leaves as they are (nothing when the snapshot has no LIS1).
std::optional<std::string> earlier_listing(const Snapshot& s) {
    for (const auto& e : fs::directory_iterator(s.dir)) {
        if (!e.path().filename().string().ends_with(".lis1") || !fs::is_regular_file(e.path())) continue;
        const std::string bytes = read_file(e.path());
        const std::size_t at = bytes.rfind("\n$FINISH");
        return at == std::string::npos ? bytes : bytes.substr(0, at + 1);
    }
    return std::nullopt;
}

// Whether LIS1 in dir begins with the earlier output (a LIS1 that a case put out of
// reach is not looked at).
bool earlier_listing_kept(const Snapshot& s, const fs::path& dir) {
    const std::optional<std::string> earlier = earlier_listing(s);
    if (!earlier) return true;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.path().filename().string().ends_with(".lis1")) continue;
        return !fs::is_regular_file(e.path()) || read_file(e.path()).starts_with(*earlier);
    }
    return false;
}

// The verdict on one run: empty when it passed.
std::string verdict(const Outcome& out, const fs::path& log, const fs::path& dir, fs::file_time_type started,
                    const Case& c) {
    if (out.timed_out) return "timeout";
    const std::string text = read_file(log);
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"}) {
        const auto at = text.find(mark);
        if (at == std::string::npos) continue;
        const auto end = text.find('\n', at);
        return "sanitizer report: " + text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    if (out.signal != 0) return "signal " + std::to_string(out.signal);
    if (out.status != c.exit_status) return "exit status " + std::to_string(out.status);
    if (!earlier_listing_kept(*c.snapshot, dir)) return "LIS1 cut: its earlier output changed";
    // The catch-all stop: a damaged file that no reader refused with its own message.
    if (const auto at = text.find("Unexpected failure"); at != std::string::npos) {
        const auto end = text.find('\n', at);
        return "catch-all stop: " + text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string f = e.path().filename().string();
        if (f.ends_with(".atoms") && fs::is_regular_file(e.path()) && fs::last_write_time(e.path()) >= started &&
            holds_nan(e.path()))
            return "NaN written to " + f;
    }
    if (!c.stop_text.empty() && text.find(c.stop_text) == std::string::npos) return "no stop with '" + c.stop_text + "'";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (!fs::exists(o.source / "scripts" / "quoran")) usage("no scripts/quoran in " + o.source.string());
    if (!fs::exists(o.bin / "qzstart")) usage("no qzstart in " + o.bin.string());
    const auto start = std::chrono::steady_clock::now();
    fs::remove_all(o.work);
    fs::create_directories(o.work / "cases");
    const std::vector<Snapshot> snapshots = prepare(o);
    int untried = 0;
    const std::vector<Case> cases = cases_of(o, snapshots, untried);
    std::cout << snapshots.size() << " program runs copied; " << cases.size() << " damage cases, seed " << o.seed
              << ", " << o.jobs << " at a time, " << o.timeout << " s each at most\n"
              << std::flush;

    std::atomic<std::size_t> next{0};
    std::mutex lock;
    int failures = 0, skipped = 0, ran = 0;
    std::map<std::string, int> by_verdict;
    const auto worker = [&] {
        for (;;) {
            const std::size_t k = next++;
            if (k >= cases.size()) return;
            const Case& c = cases[k];
            const fs::path dir = o.work / "cases" / std::to_string(c.number), log = o.work / "cases" / (std::to_string(c.number) + ".out");
            fs::create_directories(dir);
            for (const auto& e : fs::directory_iterator(c.snapshot->dir))
                if (fs::is_regular_file(e.path())) fs::copy_file(e.path(), dir / e.path().filename());
            const std::optional<std::string> damaged =
                c.replaced == Replaced::None ? fuzz::apply(read_file(dir / c.file), c.damage) : std::string();
            if (!damaged) {
                const std::lock_guard<std::mutex> guard(lock);
                if (c.known.empty()) ++skipped;
                else ++untried;
                std::cout << "case " << c.number << (c.known.empty() ? "" : " (" + c.known + ")") << " " << c.label()
                          << ": the place is not in the file, not run\n";
                fs::remove_all(dir);
                continue;
            }
            if (c.replaced == Replaced::None) {
                write_file(dir / c.file, *damaged);
            } else {
                fs::remove(dir / c.file);
                if (c.replaced == Replaced::LinkToNull) fs::create_symlink("/dev/null", dir / c.file);
                else fs::create_directory(dir / c.file);
            }
            const auto started = fs::file_time_type::clock::now();
            const Outcome out = run({(o.bin / c.snapshot->program).string()}, dir, log,
                                    {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=0", "UBSAN_OPTIONS=print_stacktrace=1"},
                                    o.timeout);
            const std::string v = verdict(out, log, dir, started, c);
            const std::lock_guard<std::mutex> guard(lock);
            ++ran;
            if (!c.known.empty() || !v.empty())
                std::cout << (v.empty() ? "pass" : "FAIL") << " case " << c.number
                          << (c.known.empty() ? "" : " (" + c.known + ")") << " " << c.label() << " ["
                          << static_cast<int>(out.seconds * 10) / 10.0 << " s]" << (v.empty() ? "" : ": " + v) << "\n"
                          << std::flush;
            if (v.empty()) {
                fs::remove_all(dir);
                fs::remove(log);
            } else {
                ++failures;
                ++by_verdict[v.substr(0, v.find(':'))];
            }
        }
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < o.jobs; ++k) threads.emplace_back(worker);
    for (auto& t : threads) t.join();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "fuzz_damaged_files: " << ran << " runs, " << failures << " failed, "
              << skipped << " not run, " << untried << " known cases not tried, " << static_cast<int>(seconds) << " s\n";
    for (const auto& [v, n] : by_verdict) std::cout << "  " << n << " x " << v << "\n";
    return failures == 0 && untried == 0 ? 0 : 1;
}
