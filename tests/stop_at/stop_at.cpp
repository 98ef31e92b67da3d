// Preloaded into a program by the interrupt tests (LD_PRELOAD): with QUORAN_STOP_AT=N
// in the environment the process kills itself with SIGKILL just before its N-th call
// that changes a file (pwrite, copy_file_range, ftruncate, close, rename, unlink). The kill leaves the
// files as an interrupt at that point would: nothing of the program's cleanup runs.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

long calls = 0;

void count_call() {
    static const long stop_at = [] {
        const char* text = std::getenv("QUORAN_STOP_AT");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (stop_at > 0 && ++calls >= stop_at) ::kill(::getpid(), SIGKILL);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    count_call();
    return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    count_call();
    return real(fd, buffer, count, offset);
}

ssize_t copy_file_range(int from, off64_t* from_at, int to, off64_t* to_at, size_t count, unsigned int flags) {
    static const auto real = next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    count_call();
    return real(from, from_at, to, to_at, count, flags);
}

int ftruncate(int fd, off_t length) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    count_call();
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
    count_call();
    return real(fd, length);
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    count_call();
    return real(fd);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    count_call();
    return real(from, to);
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    count_call();
    return real(path);
}

}  // extern "C"
