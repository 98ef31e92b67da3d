// Unit slots: sequential text and binary record files on POSIX descriptors.
//
// Each open file keeps the byte offset of its position and the start offsets of the
// records before it (for backspace). Reads go through a small cache, writes through a
// buffer that is flushed before any other operation, so a sequence of writes costs
// amortised O(record). The first write after a reposition cuts the file at the
// position, which gives "a write ends the file after its record".
//
// A named file written whole gets its new bytes in a hidden file beside it: the first
// write copies the records before the position there (by the kernel where it can, else
// through one buffer) and the descriptor moves over; reads, backspaces and rewinds go
// on in the new file, and the close renames it over the old one (rename is atomic
// within a directory). A process that dies before the close leaves the old file
// untouched and at most the hidden file, which carries the process number in its name:
// the next run that opens a file of that directory for writing removes it once that
// process is gone. Each directory is swept once a run, at the first such open. The new
// bytes are not synced to the disk: this guards against a stopped run, not against the
// machine losing power.
//
// Names are resolved (made absolute, links followed) once a run and kept. The run's own
// creation or removal of a file drops all that was kept, so that a name resolving
// differently once its file is there or gone (a link to a file not there yet, a link
// deleted) is resolved again.
#include "korx/units.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "korx/line_ends.hpp"
#include "korx/runctl.hpp"

namespace korx {

namespace fs = std::filesystem;

namespace {

constexpr int kSlots = 20;
constexpr int kTerminalIn = 5;
constexpr int kTerminalOut = 6;
constexpr std::size_t kChunk = 1 << 16;

bool is_terminal(int slot) { return slot == kTerminalIn || slot == kTerminalOut; }
bool in_range(int slot) { return slot >= 1 && slot <= kSlots; }

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void check_slot(int slot) {
    if (!in_range(slot)) {
        throw std::out_of_range("unit slot " + std::to_string(slot) + " outside 1..20");
    }
}

// A slot that can take a file: within range and not the terminal.
void check_file_slot(int slot) {
    check_slot(slot);
    if (is_terminal(slot)) {
        throw_errno(EINVAL, "unit slot " + std::to_string(slot) + " is the terminal");
    }
}

// The absolute, symlink-free form of a name, so that "a" and "./a" compare equal.
fs::path identity(const fs::path& name) {
    std::error_code ec;
    fs::path absolute = fs::absolute(name, ec);
    if (ec) {
        return name;
    }
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// The path a name stands for once its symbolic links are followed, also when the last
// link points to a file that is not there yet (a new file is made where the link points).
fs::path followed(const fs::path& name) {
    std::error_code ec;
    fs::path path = fs::absolute(name, ec);
    for (int depth = 0; depth < 40 && fs::is_symlink(path, ec); ++depth) {
        const fs::path to = fs::read_symlink(path, ec);
        if (ec) break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return path.lexically_normal();
}

// The hidden file a rewrite of `target` writes in this process.
fs::path rewrite_name(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".new-" + std::to_string(::getpid()));
}

// The process number of a hidden rewrite file's name (".<name>.new-<pid>"), 0 when the
// entry is not one.
pid_t rewrite_owner(const std::string& entry) {
    constexpr std::string_view mark = ".new-";
    const std::size_t at = entry.rfind(mark);
    if (entry.empty() || entry[0] != '.' || at == std::string::npos || at < 2) return 0;
    const std::string digits = entry.substr(at + mark.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(digits));
}

// Bytes moved at a time through memory when the kernel does not copy between the files.
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

// The buffer of copy_through_memory: made once, on its first use, and not cleared.
char* copy_buffer() {
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
    return buffer.get();
}

// Copies the bytes [done, count) of `from` to the same offsets of `to` through memory.
void copy_through_memory(int from, int to, std::uint64_t done, std::uint64_t count, const std::string& what) {
    char* buffer = copy_buffer();
    while (done < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kCopyBuffer));
        ssize_t n = ::pread(from, buffer, want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw_errno(n < 0 ? errno : EIO, "read " + what);
        std::size_t put = 0;
        while (put < static_cast<std::size_t>(n)) {
            ssize_t m = ::pwrite(to, buffer + put, static_cast<std::size_t>(n) - put, static_cast<off_t>(done + put));
            if (m < 0 && errno == EINTR) continue;
            if (m < 0) throw_errno(errno, "write the new " + what);
            put += static_cast<std::size_t>(m);
        }
        done += static_cast<std::uint64_t>(n);
    }
}

// The kernel does not copy between these two files (no such call, a call filtered out,
// other file systems, a file system without it): the copy goes through memory instead.
bool kernel_copy_refused(int error) {
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM;
}

// Copies the first `count` bytes of `from` to `to` (both positioned explicitly): by the
// kernel, without passing the bytes through this process; what it refuses or leaves
// goes through memory (where a file shorter than `count` is reported).
void copy_prefix(int from, int to, std::uint64_t count, const std::string& what) {
    std::uint64_t done = 0;
    while (done < count) {
        off_t in = static_cast<off_t>(done);
        off_t out = static_cast<off_t>(done);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, std::uint64_t{1} << 30));
        const ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !kernel_copy_refused(errno)) throw_errno(errno, "write the new " + what);
        break;
    }
    copy_through_memory(from, to, done, count, what);
}

std::uint32_t get_u32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

void append_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFFu);
    }
}

}  // namespace

struct Units::File {
    fs::path name;      // as opened; empty for a scratch file
    std::string logical; // the name a scratch file stands for, for messages
    fs::path key;       // identity of the named file
    Form form = Form::Formatted;
    int fd = -1;
    bool writable = true;
    std::uint64_t offset = 0;          // start of the next record
    std::uint64_t end = 0;             // file length, pending bytes included
    std::vector<std::uint64_t> starts; // starts of the records before the position
    bool after_end = false;            // the last read met the end of the file
    std::string pending;               // bytes not yet written, ending at `end`
    std::uint64_t pending_at = 0;
    std::string cache;                 // bytes of the file from cache_at
    std::pair<std::uint64_t, std::uint64_t> lone_crs{0, 0};  // a run of CRs without an LF after it
    std::uint64_t cache_at = 0;
    bool whole = false;                // writes land whole at the close
    fs::path target;                   // the file a rewrite replaces (links resolved)
    fs::path fresh;                    // the hidden new file while a rewrite is open
    mode_t mode = 0;                   // permission bits of the old file (0: none)
    bool unborn = false;               // a new file, on the disk from its close on

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // A file not closed: written in place, its bytes are flushed; a rewrite is dropped
    // and the old file stays.
    ~File() {
        if (fd < 0) return;
        if (!fresh.empty()) {
            drop();
            return;
        }
        try {
            flush();
        } catch (...) {  // nothing can be reported from here
        }
        ::close(fd);
    }

    // Ends an unfinished rewrite: the hidden file goes, the old file stays.
    void drop() {
        ::close(fd);
        fd = -1;
        ::unlink(fresh.c_str());
        fresh.clear();
        pending.clear();
    }

    // Starts the rewrite: the hidden file gets the bytes before the position and the
    // permission bits of the old file, and takes the place of its descriptor.
    void begin_rewrite() {
        const fs::path path = rewrite_name(target);
        const int out = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
            throw_errno(errno, "create " + path.string() + " for the new " + label());
        }
        try {
            if (fd >= 0) copy_prefix(fd, out, offset, label());
            if (mode != 0 && ::fchmod(out, mode) != 0) throw_errno(errno, "set the mode of the new " + label());
        } catch (...) {
            ::close(out);
            ::unlink(path.c_str());
            throw;
        }
        if (fd >= 0) ::close(fd);
        fd = out;
        fresh = path;
        end = offset;
        cache.clear();
    }

    // Lands a rewrite: the hidden file, closed, replaces the old one.
    void land() {
        if (::rename(fresh.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(fresh.c_str());
            fresh.clear();
            throw_errno(error, "replace " + label());
        }
        fresh.clear();
    }

    std::string label() const { return name.empty() ? std::string("scratch file") : name.string(); }
    // The file as a message names it: its file name, or for a scratch file the name it
    // stands for.
    std::string shown() const {
        if (!name.empty()) return name.filename().string();
        return logical.empty() ? std::string("scratch file") : logical + " (scratch)";
    }

    void flush() {
        std::size_t done = 0;
        while (done < pending.size()) {
            ssize_t n = ::pwrite(fd, pending.data() + done, pending.size() - done,
                                 static_cast<off_t>(pending_at + done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_errno(errno, "write to " + label());
            }
            done += static_cast<std::size_t>(n);
        }
        pending.clear();
    }

    // Loads the cache with the bytes from `at` on; false when `at` is at the end.
    bool load(std::uint64_t at) {
        cache.resize(kChunk);
        ssize_t n;
        do {
            n = ::pread(fd, cache.data(), kChunk, static_cast<off_t>(at));
        } while (n < 0 && errno == EINTR);
        cache.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        cache_at = at;
        return n > 0;
    }

    // Makes the cache hold the byte at `p`; false when `p` is at the end of the file.
    bool holds(std::uint64_t p) { return (p >= cache_at && p < cache_at + cache.size()) || load(p); }

    // Up to `count` bytes from `at` appended to `out`; returns the number appended.
    std::size_t copy(std::uint64_t at, std::size_t count, std::string& out) {
        std::size_t done = 0;
        while (done < count) {
            std::uint64_t p = at + done;
            if (!holds(p)) {
                break;
            }
            std::size_t from = static_cast<std::size_t>(p - cache_at);
            std::size_t n = std::min(count - done, cache.size() - from);
            out.append(cache, from, n);
            done += n;
        }
        return done;
    }

    // The text from `at` up to the next line end (LF, CR LF or a CR alone, the rule of
    // line_ends.hpp) or the end of the file; returns the offset after the line end.
    std::uint64_t line_from(std::uint64_t at, std::string& out) {
        std::uint64_t p = at;
        while (p < end) {
            if (!holds(p)) {
                break;
            }
            const std::size_t from = static_cast<std::size_t>(p - cache_at);
            // One pass over the bytes (find_first_of would look each one up in the set).
            const auto hit =
                std::find_if(cache.begin() + static_cast<std::ptrdiff_t>(from), cache.end(), is_line_end);
            if (hit != cache.end()) {
                const std::uint64_t stop = cache_at + static_cast<std::uint64_t>(hit - cache.begin());
                out.append(cache, from, static_cast<std::size_t>(stop - p));
                return stop + line_end_at(stop);  // which may load the next block
            }
            out.append(cache, from, std::string::npos);
            p = cache_at + cache.size();
        }
        return p;
    }

    // Length of the line end at `p` (an LF or a CR), from the carriage returns there and
    // the byte after them, which may lie in the next block. A run of CRs found without an
    // LF after it is remembered: each of its CRs ends an empty record, and the run is not
    // looked through again for each of them.
    std::size_t line_end_at(std::uint64_t p) {
        if (p >= lone_crs.first && p < lone_crs.second) {
            return 1;
        }
        std::string run;
        for (std::uint64_t q = p; q < end && holds(q); ++q) {
            run += cache[static_cast<std::size_t>(q - cache_at)];
            if (run.back() != '\r') {
                break;
            }
        }
        const std::size_t length = line_end_length(run);
        if (length == 1 && run.front() == '\r') {
            lone_crs = {p, p + run.size() - (run.back() == '\r' ? 0 : 1)};
        }
        return length;
    }

    // Whether the byte before the position is a CR: the record before it ended in a CR
    // alone (a position is always at the start of a record or at the end of the file).
    bool after_cr() {
        if (offset == 0) {
            return false;
        }
        const std::uint64_t p = offset - 1;
        if (p >= pending_at && p - pending_at < pending.size()) {
            return pending[static_cast<std::size_t>(p - pending_at)] == '\r';
        }
        return holds(p) && cache[static_cast<std::size_t>(p - cache_at)] == '\r';
    }

    // Up to `count` bytes from `at` read straight from the file (no cache) into `out`.
    void read_block(std::uint64_t at, std::size_t count, std::string& out) {
        out.resize(count);
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw_errno(errno, "read " + label());
            }
            if (n == 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
    }

    // Offset of the first line that begins with `prefix`, or `end` when there is none.
    // Blocks overlap by the length of a line end and the prefix less one, so a line
    // start that straddles two blocks is found.
    std::uint64_t first_line_with(std::string_view prefix) {
        std::string block;
        read_block(0, prefix.size(), block);
        if (!prefix.empty() && block == prefix) {
            return 0;
        }
        // A line begins after an LF or after a CR (alone or of CR LF, the LF follows it).
        const std::string after_lf = '\n' + std::string(prefix);
        const std::string after_cr = '\r' + std::string(prefix);
        for (std::uint64_t at = 0; at < end; at += LINE_SEARCH_BLOCK) {
            const std::uint64_t left = end - at;
            const std::uint64_t span = LINE_SEARCH_BLOCK + after_lf.size() - 1;
            read_block(at, static_cast<std::size_t>(std::min<std::uint64_t>(left, span)), block);
            // memmem skips through the block at memory speed; the needle's '$' is rare.
            const char* hit = nullptr;
            for (const std::string* needle : {&after_lf, &after_cr}) {
                const auto* found =
                    static_cast<const char*>(::memmem(block.data(), block.size(), needle->data(), needle->size()));
                if (found != nullptr && (hit == nullptr || found < hit)) {
                    hit = found;
                }
            }
            if (hit != nullptr) {
                return at + static_cast<std::uint64_t>(hit - block.data()) + 1;
            }
        }
        return end;
    }

    void write(const std::string& bytes) {
        if (!writable) {
            throw_errno(EBADF, "write to read-only " + label());
        }
        if (whole && fresh.empty()) {
            begin_rewrite();
        }
        if (offset < end) {
            flush();
            if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
                throw_errno(errno, "cut " + label());
            }
            end = offset;
            cache.clear();
        }
        lone_crs = {0, 0};
        if (pending.empty()) {
            pending_at = offset;
        }
        pending += bytes;
        starts.push_back(offset);
        offset += bytes.size();
        end = offset;
        after_end = false;
        if (pending.size() >= kChunk) {
            flush();
        }
    }

    // True at the end of the file; a read that meets it is noted for backspace.
    bool at_end() {
        if (offset < end) {
            return false;
        }
        after_end = true;
        return true;
    }

    void advance(std::uint64_t to) {
        starts.push_back(offset);
        offset = to;
        after_end = false;
    }
};

Units::Units(Platform& platform) : platform_(platform), files_(kSlots + 1) {}

Units::~Units() {
    for (auto& file : files_) {
        file.reset();  // flushes and closes; scratch files vanish with their descriptor
    }
}

Units::Resolved& Units::resolved(const fs::path& name) const {
    auto [at, made] = resolved_.try_emplace(name.string());
    if (made) at->second.key = identity(name);
    return at->second;
}

const fs::path& Units::made_at(const fs::path& name) const {
    Resolved& known = resolved(name);
    if (!known.made_at) known.made_at = followed(name);
    return *known.made_at;
}

void Units::sweep(const fs::path& directory) {
    if (!swept_.insert(directory.string()).second) return;
    std::vector<std::string> own;  // this run's rewrites in progress, never stale
    for (const std::unique_ptr<File>& f : files_) {
        if (f && !f->fresh.empty()) own.push_back(f->fresh.filename().string());
    }
    std::vector<fs::path> stale;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), last; !ec && it != last; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const pid_t pid = rewrite_owner(entry);
        if (pid <= 0) continue;
        // A hidden file of this process number that is not one of this run's is left
        // from an earlier process of the same number.
        const bool gone = pid == ::getpid() ? std::find(own.begin(), own.end(), entry) == own.end()
                                            : ::kill(pid, 0) != 0 && errno == ESRCH;
        if (gone) stale.push_back(it->path());
    }
    for (const fs::path& path : stale) fs::remove(path, ec);
}

bool Units::exists(const fs::path& name) const {
    std::error_code ec;
    if (fs::exists(name, ec)) return true;
    const std::optional<int> open = slot_of(name);  // a new file is there for the run before its close
    return open && find(*open)->unborn;
}

std::optional<int> Units::slot_of(const fs::path& name) const {
    const fs::path& key = resolved(name).key;
    for (int slot = 1; slot <= kSlots; ++slot) {
        const File* f = find(slot);
        if (f && !f->name.empty() && f->key == key) {
            return slot;
        }
    }
    return std::nullopt;
}

bool Units::is_open(int slot) const {
    return is_terminal(slot) || find(slot) != nullptr;
}

Form Units::form(int slot) const {
    const File* f = find(slot);
    return f ? f->form : Form::Formatted;
}

fs::path Units::name(int slot) const {
    const File* f = find(slot);
    return f ? f->name : fs::path();
}

void Units::open_named(int slot, const fs::path& name, Form form, bool create, Writes writes) {
    check_file_slot(slot);
    close(slot, CloseKey::Keep);
    std::optional<int> other = slot_of(name);
    if (other) {
        throw_errno(EBUSY, name.string() + " is open on unit slot " + std::to_string(*other));
    }
    auto f = std::make_unique<File>();
    f->whole = writes == Writes::Whole;
    // Opened without waiting (a fifo or a device under the name would hold a read-only
    // open, or an open of a device, for ever); fstat below refuses what is no regular file.
    f->fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (create && !f->whole ? O_CREAT : 0), 0666);
    if (f->fd < 0 && (errno == EACCES || errno == EROFS) && exists(name)) {
        f->fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        f->writable = false;
    }
    const bool made_at_close = f->fd < 0 && errno == ENOENT && create && f->whole;
    if (f->fd < 0 && !made_at_close) {
        throw_errno(errno, "open " + name.string());
    }
    if (f->fd >= 0 && create && !f->whole) resolved_.clear();  // the open may have made the file
    f->name = name;
    f->key = resolved(name).key;
    f->form = form;
    f->target = f->key;  // an existing file: a link's is the file it points to
    if (f->fd >= 0) {
        struct stat st {};
        if (::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            throw_errno(EINVAL, "open " + name.string() + ": not a regular file");
        }
        ::fcntl(f->fd, F_SETFL, ::fcntl(f->fd, F_GETFL) & ~O_NONBLOCK);  // a regular file: plain reads
        f->end = static_cast<std::uint64_t>(st.st_size);
        f->mode = st.st_mode & 07777;
    }
    if (f->whole && f->writable) {
        if (f->fd < 0) f->target = made_at(name);  // a link to a file not there yet
        sweep(f->target.parent_path());
        if (f->fd < 0) {  // a new file: made whole at its close
            f->begin_rewrite();
            f->unborn = true;
        }
    }
    files_[static_cast<std::size_t>(slot)] = std::move(f);
}

void Units::open_scratch(int slot, Form form, std::string_view stands_for) {
    check_file_slot(slot);
    close(slot, CloseKey::Keep);
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    std::string pattern = ((ec ? fs::path("/tmp") : dir) / "quoran-scratch-XXXXXX").string();
    auto f = std::make_unique<File>();
    f->fd = ::mkstemp(pattern.data());  // mode 0600: private to the user
    if (f->fd < 0) {
        throw_errno(errno, "create a scratch file in " + dir.string());
    }
    ::unlink(pattern.c_str());  // the file lives as long as its descriptor
    f->form = form;
    f->logical = std::string(stands_for);
    files_[static_cast<std::size_t>(slot)] = std::move(f);
}

void Units::close(int slot, CloseKey key) {
    if (!in_range(slot) || !files_[static_cast<std::size_t>(slot)]) {
        return;
    }
    std::unique_ptr<File> f = std::move(files_[static_cast<std::size_t>(slot)]);
    if (key == CloseKey::Delete && !f->fresh.empty()) {
        f->drop();  // the new bytes go with the file
    }
    f->flush();  // on a failure the destructor drops a rewrite: the old file stays
    if (f->fd >= 0 && ::close(f->fd) != 0) {
        const int error = errno;
        f->fd = -1;
        if (!f->fresh.empty()) ::unlink(f->fresh.c_str());
        throw_errno(error, "close " + f->label());
    }
    f->fd = -1;
    if (key == CloseKey::Keep && !f->fresh.empty()) {
        if (f->unborn) resolved_.clear();  // a link to it resolves to the file from now on
        f->land();
    }
    if (key == CloseKey::Delete && !f->name.empty()) {
        resolved_.clear();
        std::error_code ec;
        fs::remove(f->name, ec);
        if (ec) {
            throw std::system_error(ec, "delete " + f->name.string());
        }
    }
}

void Units::close_all(Unfinished rewrites) {
    std::exception_ptr first;
    for (int slot = 1; slot <= kSlots; ++slot) {
        try {
            std::unique_ptr<File>& f = files_[static_cast<std::size_t>(slot)];
            if (f && rewrites == Unfinished::Drop && !f->fresh.empty()) {
                f.reset();  // the destructor drops it
            } else {
                close(slot, CloseKey::Keep);
            }
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void Units::drop_unfinished(const std::vector<fs::path>& spared) {
    std::vector<fs::path> keys;
    for (const fs::path& name : spared) keys.push_back(resolved(name).key);
    for (std::unique_ptr<File>& f : files_) {
        if (!f || f->fresh.empty() || std::find(keys.begin(), keys.end(), f->key) != keys.end()) continue;
        f.reset();  // the destructor drops the rewrite
    }
}

void Units::rewind(int slot) {
    if (slot == kTerminalIn) {
        platform_.rewind_terminal();
        return;
    }
    const File* known = find(slot);
    if (!known) {
        return;
    }
    File& f = file(slot);
    f.flush();
    f.offset = 0;
    f.starts.clear();
    f.after_end = false;
}

void Units::backspace(int slot) {
    if (!find(slot)) {
        return;
    }
    File& f = file(slot);
    if (f.after_end) {  // back before the end of the file: the position stays
        f.after_end = false;
        return;
    }
    if (f.starts.empty()) {
        return;
    }
    f.flush();
    f.offset = f.starts.back();
    f.starts.pop_back();
}

bool Units::position_at_line(int slot, std::string_view prefix) {
    File* f = reader(slot, Form::Formatted);
    if (!f) {
        throw_errno(EBADF, "unit slot " + std::to_string(slot) + " holds no text file to search");
    }
    const std::uint64_t at = f->first_line_with(prefix);
    f->offset = at;
    f->starts.clear();
    f->after_end = at >= f->end;
    return at < f->end;
}

std::uint64_t Units::size(int slot) const {
    const File* f = find(slot);
    return f ? f->end : 0;
}

int Units::read_line(int slot, std::string& line) {
    line.clear();
    if (slot == kTerminalIn) {
        std::optional<std::string> text = platform_.read_terminal_line();
        if (!text) {
            return IO_EOF;
        }
        line = std::move(*text);
        return IO_OK;
    }
    File* f = reader(slot, Form::Formatted);
    if (!f) {
        return IO_ERROR;
    }
    if (f->at_end()) {
        return IO_EOF;
    }
    std::uint64_t next = f->line_from(f->offset, line);
    if (next == f->offset) {
        // Not one byte where the unit recorded more: the file was cut while open.
        stop_file_ended_early(f->shown());
    }
    f->advance(next);
    return IO_OK;
}

void Units::write_line(int slot, const std::string& line) {
    if (slot == kTerminalOut) {
        platform_.write_terminal_line(line);
        return;
    }
    File& f = writer(slot, Form::Formatted);
    // An empty record right after a record ended by a CR alone is ended by a CR as well:
    // an LF there would make CR LF, one line end, and the record would not read back.
    f.write(line.empty() && f.after_cr() ? std::string("\r") : line + '\n');
}

int Units::read_record(int slot, std::vector<std::byte>& payload) {
    payload.clear();
    File* reading = reader(slot, Form::Unformatted);
    if (!reading) {
        return IO_ERROR;
    }
    File& f = *reading;
    if (f.at_end()) {
        return IO_EOF;
    }
    std::uint64_t left = f.end - f.offset;
    std::string head;
    if (left < 8 || f.copy(f.offset, 4, head) != 4) {
        return IO_ERROR;
    }
    std::uint32_t length = get_u32(head.data());
    if (length > left - 8) {
        return IO_ERROR;
    }
    std::string body;
    if (f.copy(f.offset + 4, std::size_t{length} + 4, body) != std::size_t{length} + 4 ||
        get_u32(body.data() + length) != length) {
        return IO_ERROR;
    }
    // A record of no bytes is a valid empty read: the callers check the size they need.
    payload.assign(reinterpret_cast<const std::byte*>(body.data()),
                   reinterpret_cast<const std::byte*>(body.data()) + length);
    f.advance(f.offset + 8 + length);
    return IO_OK;
}

void Units::write_record(int slot, const std::vector<std::byte>& payload) {
    File& f = writer(slot, Form::Unformatted);
    if (payload.size() > 0x7FFFFFF0u) {
        throw_errno(EFBIG, "record too long for " + f.label());
    }
    auto length = static_cast<std::uint32_t>(payload.size());
    std::string bytes;
    bytes.reserve(payload.size() + 8);
    append_u32(bytes, length);
    bytes.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    append_u32(bytes, length);
    f.write(bytes);
}

long Units::record_number(int slot) const {
    const File* f = find(slot);
    return f ? static_cast<long>(f->starts.size()) + 1 : 1;
}

Units::File& Units::file(int slot) {
    check_slot(slot);
    File* f = files_[static_cast<std::size_t>(slot)].get();
    if (!f) {
        throw_errno(EBADF, "unit slot " + std::to_string(slot) + " is not open");
    }
    return *f;
}

Units::File* Units::reader(int slot, Form form) {
    if (!find(slot) || is_terminal(slot)) {
        return nullptr;
    }
    File& f = file(slot);
    if (f.form != form) {
        return nullptr;
    }
    f.flush();
    return &f;
}

Units::File& Units::writer(int slot, Form form) {
    File& f = file(slot);
    if (f.form != form) {
        const char* what = form == Form::Formatted ? "text record to the binary "
                                                   : "binary record to the text ";
        throw_errno(EINVAL, what + f.label());
    }
    return f;
}

const Units::File* Units::find(int slot) const {
    return in_range(slot) ? files_[static_cast<std::size_t>(slot)].get() : nullptr;
}

// ---------------------------------------------------------------- words

void put_i32(std::vector<std::byte>& out, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::byte>((bits >> (8 * i)) & 0xFFu));
    }
}

void put_f32(std::vector<std::byte>& out, float value) {
    put_i32(out, std::bit_cast<std::int32_t>(value));
}

void put_i16(std::vector<std::byte>& out, std::int16_t value) {
    auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::byte>(bits & 0xFFu));
    out.push_back(static_cast<std::byte>((bits >> 8) & 0xFFu));
}

namespace {

void check_room(const std::vector<std::byte>& in, std::size_t offset, std::size_t size) {
    if (offset > in.size() || in.size() - offset < size) {
        throw std::out_of_range("word at byte " + std::to_string(offset) +
                                " beyond a record of " + std::to_string(in.size()) + " bytes");
    }
}

}  // namespace

std::int32_t get_i32(const std::vector<std::byte>& in, std::size_t offset) {
    check_room(in, offset, 4);
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
        bits = (bits << 8) | std::to_integer<std::uint32_t>(in[offset + static_cast<std::size_t>(i)]);
    }
    return static_cast<std::int32_t>(bits);
}

float get_f32(const std::vector<std::byte>& in, std::size_t offset) {
    return std::bit_cast<float>(get_i32(in, offset));
}

std::int16_t get_i16(const std::vector<std::byte>& in, std::size_t offset) {
    check_room(in, offset, 2);
    auto bits = static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(in[offset]) |
                                           (std::to_integer<std::uint16_t>(in[offset + 1]) << 8));
    return static_cast<std::int16_t>(bits);
}

}  // namespace korx
