// Preloaded into the command script's shell by the signal tests (LD_PRELOAD): it holds
// the moment between the start of a process and the shell's next command open, so that
// a signal can be made to come there at every trial.
//   QUORAN_FORK_WAIT_MS=N        after each fork the shell waits up to N ms before it
//                                goes on; a signal to the shell ends the wait at once
//                                (the shell has then not yet noted the new process's id),
//                                and so does the end of the new process; the forks after
//                                that signal are not held. The file "fork-held" marks a
//                                signal that came while the shell was held.
//   QUORAN_FORK_SIGNAL=S         the new process of the fork made while the first line of
//   QUORAN_FORK_SIGNAL_FOR=NAME  qzsyst is NAME sends signal S to the shell, then waits
//                                300 ms before it goes on to run the program (once per
//                                job: the file "fork-signalled" marks it).
// Only the shell that loaded it is changed: the variables are taken out of its
// environment, so that neither the programs nor the shell's other processes see them.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long wait_ms = 0;
int child_signal = 0;
const char* signal_for = "";  // (plain data: set before any constructor of this file runs)
pid_t shell = 0;

__attribute__((constructor)) void take_settings() {
    if (const char* text = std::getenv("QUORAN_FORK_WAIT_MS")) wait_ms = std::strtol(text, nullptr, 10);
    if (const char* text = std::getenv("QUORAN_FORK_SIGNAL")) child_signal = std::atoi(text);
    if (const char* text = std::getenv("QUORAN_FORK_SIGNAL_FOR")) signal_for = ::strdup(text);
    shell = ::getpid();
    // Taken out of the array itself: the shell has its own unsetenv, which does nothing
    // before the shell has read its environment.
    char** kept = environ;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool ours = false;
        for (const char* name : {"LD_PRELOAD=", "QUORAN_FORK_WAIT_MS=", "QUORAN_FORK_SIGNAL=", "QUORAN_FORK_SIGNAL_FOR="})
            ours = ours || std::strncmp(*entry, name, std::strlen(name)) == 0;
        if (!ours) *kept++ = *entry;
    }
    *kept = nullptr;
}

// Sleeps the given milliseconds, signals or not.
void pause_ms(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// After a fork in the shell: waits up to wait_ms, until SIGHUP, SIGINT or SIGTERM comes
// (handled, or held blocked by the shell, as SIGCHLD is here) or the new process has
// ended. After the first signal no fork is held.
void hold_after_fork(pid_t pid) {
    static bool signalled = false;  // the forks after the signal are not held
    for (long ms = 0; ms < wait_ms && !signalled; ++ms) {
        timespec step{0, 1000000L};
        if (::nanosleep(&step, nullptr) != 0 && errno == EINTR) signalled = true;
        // The shell may hold signals blocked while it starts a process: one waiting
        // there has come too.
        sigset_t waiting;
        if (::sigpending(&waiting) == 0) {
            for (const int number : {SIGHUP, SIGINT, SIGTERM}) signalled = signalled || sigismember(&waiting, number) == 1;
        }
        // A signal handled between two sleeps shows in neither: the stand-in program
        // writes running.pid right after it has signalled the shell.
        signalled = signalled || ::access("running.pid", F_OK) == 0;
        if (signalled) {
            // The signal came while the shell was held: the moment was hit.
            const int mark = ::open("fork-held", O_WRONLY | O_CREAT, 0644);
            if (mark >= 0) ::close(mark);
            return;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
            return;
    }
}

bool heads_the_queue(const char* name) {
    std::string first;
    std::ifstream("qzsyst") >> first;
    return first == name;
}

}  // namespace

extern "C" pid_t fork() {
    static const auto real = reinterpret_cast<pid_t (*)()>(::dlsym(RTLD_NEXT, "fork"));
    const pid_t parent = ::getpid();
    const pid_t pid = real();
    if (parent != shell) return pid;
    if (pid > 0 && wait_ms > 0) hold_after_fork(pid);
    if (pid == 0 && child_signal > 0 && heads_the_queue(signal_for)) {
        const int mark = ::open("fork-signalled", O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (mark >= 0) {
            ::close(mark);
            ::kill(parent, child_signal);
            pause_ms(300);
        }
    }
    return pid;
}
