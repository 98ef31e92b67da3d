// Unit slots 1..20: sequential text and binary files with the record behaviour the
// programs rely on.
//
// Record semantics (both forms):
//  - a file is a sequence of records with a current position (the next record);
//  - a write puts its record at the position and ends the file after it (what
//    followed is gone);
//  - backspace moves the position back over the previous record; rewind to the start;
//  - an existing file opened for output is left intact until the first write.
// Text records are lines. Binary records carry a 4-byte little-endian payload
// length before and after the payload; the reader checks that both agree.
// Slots 5 and 6 are the terminal (through Platform), never files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korx/platform.hpp"

namespace korx {

enum class Form { Formatted, Unformatted };
enum class CloseKey { Keep, Delete };

// I/O status of a read: 0 success, negative end of file, positive error.
inline constexpr int IO_OK = 0;
inline constexpr int IO_EOF = -1;
inline constexpr int IO_ERROR = 1;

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
    // first write; an absent one is created (empty) when create is set. Throws
    // std::system_error when the open fails.
    void open_named(int slot, const std::filesystem::path& name, Form form, bool create);
    // Opens a private unnamed scratch file, removed on close and at process exit; the
    // name it stands for (the file name of its logical name), when given, names it in
    // messages.
    void open_scratch(int slot, Form form, std::string_view stands_for = {});
    // Closes the slot (nothing when it is not open).
    void close(int slot, CloseKey key);
    void close_all();

    void rewind(int slot);
    void backspace(int slot);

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
    Platform& platform_;
    std::vector<std::unique_ptr<File>> files_;  // index = slot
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
