// A stand-in program for the signal tests: as its first act it sends the signal
// numbered by QUORAN_TEST_SIGNAL to its parent (the command script), after
// QUORAN_TEST_DELAY_MS milliseconds (at once when unset); then it writes its process id
// to the file "running.pid" and waits up to 30 s for a signal of its own. Plain system
// calls and a static link: it starts in well under a millisecond.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
    if (const char* delay = std::getenv("QUORAN_TEST_DELAY_MS")) usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
    if (const char* signal = std::getenv("QUORAN_TEST_SIGNAL")) kill(getppid(), std::atoi(signal));
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    const int out = open("running.pid", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        if (write(out, text, static_cast<std::size_t>(length)) < 0) std::_Exit(1);
        close(out);
    }
    sleep(30);
    return 0;
}
