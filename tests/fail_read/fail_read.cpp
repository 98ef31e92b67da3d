// Preloaded into a program by the listing tests (LD_PRELOAD): with QUORAN_FAIL_READ=NAME
// in the environment every positioned read (pread) of a file whose path ends with NAME
// fails with EIO, as a read of a damaged disk would. Writes are left alone.
#include <dlfcn.h>
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fails(int fd) {
    const char* wanted = std::getenv("QUORAN_FAIL_READ");
    if (wanted == nullptr || *wanted == '\0') return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    const std::size_t length = static_cast<std::size_t>(n);
    const std::size_t tail = std::strlen(wanted);
    return length >= tail && std::memcmp(path + length - tail, wanted, tail) == 0;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

}  // extern "C"
