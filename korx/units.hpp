// Unit slots 1..20: sequential text and binary files with the record behaviour the
// programs rely on.
//
// Record semantics (both forms):
//  - a file is a sequence of records with a current position (the next record);
//  - a write puts its record at the position and ends the file after it (what
//    followed is gone);
//  - backspace moves the position back over the previous record; rewind to the start;
//  - an existing file opened for output is left intact until the first write.
//
// Rewrites land whole. From the first write on, a named file is written to a hidden
// file beside it (".<name>.new-<pid>": the leading dot keeps it out of every logical
// name), holding the records before the position and what the run writes; the close
// renames it over the file. Until then the file keeps its old bytes, so a run stopped
// at any point (a signal, a kill, a full disk) leaves the old file or the new one,
// never a part of one: a rewrite of ATOMS or CONDA, an append to ATOLD, the binary
// reflection files alike. A new file appears only at its close. A hidden file left by
// a killed run is removed by the next run that opens a file of its directory for
// writing (each directory is swept once a run). The listings are the exception
// (Writes::InPlace): they are followed while they grow and are written in place.
// Text records are lines. Binary records carry a 4-byte little-endian payload
// length before and after the payload; the reader checks that both agree.
// Slots 5 and 6 are the terminal (through Platform), never files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korx/platform.hpp"

namespace korx {

enum class Form { Formatted, Unformatted };
enum class CloseKey { Keep, Delete };
// How writes reach a named file: whole at the close (the rule), or in place.
enum class Writes { Whole, InPlace };
// What close_all does with a rewrite still open: lands it (the end of a run), or drops
// it and leaves the old file (an error stop: the run did not finish it).
enum class Unfinished { Land, Drop };

// I/O status of a read: 0 success, negative end of file, positive error.
inline constexpr int IO_OK = 0;
inline constexpr int IO_EOF = -1;
inline constexpr int IO_ERROR = 1;

// Bytes read at a time when a text file is searched for a line (position_at_line).
inline constexpr std::size_t LINE_SEARCH_BLOCK = std::size_t{1} << 20;

class Units {
public:
    explicit Units(Platform& platform);
    ~Units();
    Units(const Units&) = delete;
    Units& operator=(const Units&) = delete;

    // File-system inquiry by name.
    bool exists(const std::filesystem::path& name) const;
    // Slot on which the file of this name is open, if any.
    std::optional<int> slot_of(const std::filesystem::path& name) const;

    bool is_open(int slot) const;
    Form form(int slot) const;
    // Name under which the slot was opened (empty for a scratch file).
    std::filesystem::path name(int slot) const;

    // Opens a named file: an existing one positioned at its start, intact until the
    // close; an absent one, when create is set, is made (empty if nothing is written) at
    // the close and counts as existing while it is open. InPlace writes straight into
    // the file and creates an absent one at once. Throws std::system_error when the
    // open fails.
    void open_named(int slot, const std::filesystem::path& name, Form form, bool create,
                    Writes writes = Writes::Whole);
    // Opens a private unnamed scratch file, removed on close and at process exit; the
    // name it stands for (the file name of its logical name), when given, names it in
    // messages.
    void open_scratch(int slot, Form form, std::string_view stands_for = {});
    // Closes the slot (nothing when it is not open): KEEP lands a rewrite, DELETE removes
    // the file and the rewrite.
    void close(int slot, CloseKey key);
    // Closes every slot, each even when another fails (the first failure is thrown
    // after all were tried).
    void close_all(Unfinished rewrites = Unfinished::Land);
    // Drops every rewrite still open (the old files stay) and frees its slot, except the
    // rewrites of the files named in `spared`; the other files stay open. The error stop
    // calls it first, before it opens QZSYST and CONDA on slots that may hold such a
    // rewrite, sparing those two, which it finishes itself.
    void drop_unfinished(const std::vector<std::filesystem::path>& spared = {});

    void rewind(int slot);
    void backspace(int slot);

    // Moves the position of a text file to the start of its first line that begins
    // with `prefix` and returns true. Without such a line the position goes to the end
    // of the file, as after reading every line, and false is returned. The file is
    // searched in blocks of LINE_SEARCH_BLOCK bytes, not record by record; the records
    // before the new position cannot be backspaced over.
    bool position_at_line(int slot, std::string_view prefix);
    // Length of the file of a slot in bytes, pending writes included (0 when not open).
    std::uint64_t size(int slot) const;

    // Text records. read_line returns IO_OK, IO_EOF or IO_ERROR.
    int read_line(int slot, std::string& line);
    void write_line(int slot, const std::string& line);

    // Binary records. read_record returns IO_OK, IO_EOF or IO_ERROR (a damaged
    // record: the two length words differ or the file ends inside the record).
    int read_record(int slot, std::vector<std::byte>& payload);
    void write_record(int slot, const std::vector<std::byte>& payload);

    // Number of the record at the position (1-based), for messages.
    long record_number(int slot) const;

    Platform& platform() { return platform_; }

private:
    struct File;
    File& file(int slot);
    const File* find(int slot) const;
    // The file of a slot, flushed, when it is open in the form; nullptr otherwise.
    File* reader(int slot, Form form);
    // The file of a slot for a record of the form; a file of the other form throws.
    File& writer(int slot, Form form);
    // A name as this run resolved it: its identity (absolute, links followed, so that
    // "a" and "./a" compare equal) and, once asked for, where a new file of the name is
    // made (a link to a file not there yet: where it points). Kept for the run; the
    // run's own creation or removal of a file clears what was kept.
    struct Resolved {
        std::filesystem::path key;
        std::optional<std::filesystem::path> made_at;
    };
    Resolved& resolved(const std::filesystem::path& name) const;
    const std::filesystem::path& made_at(const std::filesystem::path& name) const;
    // Removes the hidden rewrite files of dead processes from a directory, the first
    // time the run writes there.
    void sweep(const std::filesystem::path& directory);
    Platform& platform_;
    std::vector<std::unique_ptr<File>> files_;  // index = slot
    mutable std::map<std::string, Resolved> resolved_;  // by the name as given
    std::set<std::string> swept_;                       // directories swept in this run
};

// Little-endian word helpers for binary records: words are 32-bit integers or
// IEEE single floats, written explicitly.
void put_i32(std::vector<std::byte>& out, std::int32_t value);
void put_f32(std::vector<std::byte>& out, float value);
void put_i16(std::vector<std::byte>& out, std::int16_t value);
std::int32_t get_i32(const std::vector<std::byte>& in, std::size_t offset);
float get_f32(const std::vector<std::byte>& in, std::size_t offset);
std::int16_t get_i16(const std::vector<std::byte>& in, std::size_t offset);

}  // namespace korx
