// Reading the user's files by name without blocking.
#include "qzstart/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace qzstart {

namespace {

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opened without waiting: a fifo with no writer, or a device that would wait for a
// line, opens at once, and fstat then says what it is.
Descriptor open_without_waiting(const std::string& name) {
    return Descriptor(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

std::string kind_of(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a fifo";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    return "is no regular file";
}

}  // namespace

std::string unreadable_because(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(name.c_str(), &st) != 0) {
        return "is a link to no file";
    }
    const Descriptor file = open_without_waiting(name);
    if (file.get() < 0) {
        // A socket, for one, cannot be opened at all: say what it is when stat can.
        const std::string kind = ::stat(name.c_str(), &st) == 0 ? kind_of(st.st_mode) : std::string();
        return kind.empty() ? "cannot be read" : kind;
    }
    if (::fstat(file.get(), &st) != 0) return "cannot be read";
    return kind_of(st.st_mode);
}

std::optional<std::string> regular_file_bytes(const std::string& name) {
    const Descriptor file = open_without_waiting(name);
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> block;
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(block.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace qzstart
