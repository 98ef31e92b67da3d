// Damage done to one file of a job: a number replaced by 0, a negative value, NaN or
// 2**31, the file cut short, an empty record (or line) put in, or bytes overwritten by
// random ones. Binary files are the sequential unformatted files of the programs (every
// record a 4-byte little-endian byte count, the bytes, the count again); their numbers
// are 4-byte words, addressed by record and word. Text numbers are the numeric fields
// of a line, addressed by line and field.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

enum class Kind { Zero, Negative, NaN, TwoTo31, Cut, EmptyRecord, RandomBytes };

struct Damage {
    Kind kind = Kind::Zero;
    // Binary: record (1-based) and word (1-based) for a number, the record an empty one
    // goes before. Text: line (1-based) and numeric field (1-based), the line an empty
    // one goes before; with `key` set, the line is the first whose first word is `key`.
    long record = 1;
    long word = 1;
    std::string key;
    // Cut: the bytes kept. Random bytes: the first byte, how many and the seed.
    long offset = 0;
    long count = 0;
    std::uint64_t seed = 0;
    // Binary words: an integer value instead of the kind's (for a changed count word).
    std::optional<std::int32_t> integer;
    // Text numbers: the text put in the field instead of the kind's (a value far out).
    std::optional<std::string> text;

    std::string describe() const;
};

// Where the records of a binary file start and how long they are; nothing when the
// bytes are not a whole chain of records.
struct Record {
    std::size_t start = 0;  // first byte of the record's data
    std::size_t length = 0;
};
std::optional<std::vector<Record>> records_of(const std::string& bytes);

// The damaged bytes; nothing when the place named does not exist in the file.
std::optional<std::string> apply(const std::string& bytes, const Damage& damage);

// A damage drawn at random for the file's bytes.
Damage draw(const std::string& bytes, std::mt19937_64& rng);

}  // namespace fuzz
