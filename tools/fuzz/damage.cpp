// Damage done to one file of a job (see damage.hpp).
#include "tools/fuzz/damage.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace fuzz {

namespace {

// Applies one described damage to the bytes of a file, and draws such damages at random. Both
// directions first test whether the bytes form a whole chain of length-framed records. If they do,
// numbers are 4-byte words found by record and word; otherwise the bytes are text, and numbers are
// whitespace-separated fields found by line and field. Cuts and random overwrites go by byte
// offset and need no such choice. The input is left untouched: the result is a new string, or
// nothing when the address does not exist.
constexpr std::size_t WORD = 4;
constexpr std::size_t MARKERS = 8;        // the byte count before and after a record
constexpr int LEADING_RECORDS = 3;        // header and first records: drawn half the time
constexpr long LEADING_WORDS = 8;         // counts and sizes stand in the first words
constexpr long MOST_RANDOM_BYTES = 16;
constexpr std::uint32_t QUIET_NAN = 0x7FC00000u;
constexpr std::uint32_t TWO_TO_31 = 0x80000000u;

// The caller must make sure that at + 4 lies within the bytes. The cast through unsigned char
// keeps a byte above 0x7F from spreading its sign into the higher bits.
std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < WORD; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return v;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < WORD; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFFu);
}

// A word made negative: a plausible real changes sign, anything else is taken as an
// integer and negated (0 becomes -1).
std::uint32_t negative_word(std::uint32_t v) {
    const float f = std::bit_cast<float>(v);
    // A small integer read as a float is a tiny denormal, far below 1e-20, so 7 falls through to
    // the integer branch and becomes -7, while the bits of 1.0 become those of -1.0.
    if (std::isfinite(f) && std::abs(f) > 1e-20f && std::abs(f) < 1e20f) return std::bit_cast<std::uint32_t>(-std::abs(f));
    const auto i = std::bit_cast<std::int32_t>(v);
    if (i == 0) return std::bit_cast<std::uint32_t>(std::int32_t{-1});
    // The smallest int has no positive counterpart, so std::abs would overflow; it is negative
    // already.
    if (i == std::numeric_limits<std::int32_t>::min()) return v;
    return std::bit_cast<std::uint32_t>(-std::abs(i));
}

std::uint32_t damaged_word(std::uint32_t v, const Damage& d) {
    if (d.integer) return std::bit_cast<std::uint32_t>(*d.integer);
    switch (d.kind) {
    case Kind::Zero: return 0;
    case Kind::Negative: return negative_word(v);
    case Kind::NaN: return QUIET_NAN;
    // Only TwoTo31 gets here, as the other kinds are handled before a word is touched. A reader
    // taking the word as a signed integer sees -2147483648.
    default: return TWO_TO_31;
    }
}

// Text lines with their starting byte (the last may lack its newline).
std::vector<std::pair<std::size_t, std::size_t>> lines_of(const std::string& text) {
    // Each pair is start and length without the newline: "a\nb" gives (0,1) and (2,1). A final
    // newline adds no empty line after it, and a carriage return stays part of its line.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        lines.emplace_back(start, stop - start);
        start = stop + 1;
    }
    return lines;
}

struct Token {
    std::size_t start = 0, length = 0;
};

bool numeric(const std::string& token) {
    if (token.empty()) return false;
    const char c = token[0];
    // strtod alone would also take words such as "nan" or "inf"; the first character rules these
    // out. The test at the end then demands that the whole token was read, so "21/c" is no number.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')) return false;
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    return end == token.c_str() + token.size();
}

std::vector<Token> numeric_fields(const std::string& line) {
    std::vector<Token> fields;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && std::isspace(static_cast<unsigned char>(line[k]))) ++k;
        const std::size_t start = k;
        while (k < line.size() && !std::isspace(static_cast<unsigned char>(line[k]))) ++k;
        // Words that are not numbers take no place in the count: in "CELL 0.71073 8.865" field 1
        // is 0.71073. Starts are relative to the line, not to the file.
        if (k > start && numeric(line.substr(start, k - start))) fields.push_back({start, k - start});
    }
    return fields;
}

std::string first_word(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    return word;
}

std::string damaged_token(const std::string& token, const Damage& d) {
    std::string value;
    if (d.text) value = *d.text;
    else switch (d.kind) {
    case Kind::Zero: value = "0"; break;
    // A number that is already negative would not change by a sign, so it becomes -99999; "+5" and
    // "5" both become "-5". The token must not be empty.
    case Kind::Negative: value = token[0] == '-' ? "-99999" : "-" + (token[0] == '+' ? token.substr(1) : token); break;
    case Kind::NaN: value = "NaN"; break;
    default: value = "2147483648"; break;
    }
    // Right-aligned in the field's columns when it fits: fixed-column readers see it there.
    if (value.size() < token.size()) value.insert(0, token.size() - value.size(), ' ');
    return value;
}

std::optional<std::string> apply_text(const std::string& text, const Damage& d) {
    const auto lines = lines_of(text);
    long index = d.record - 1;
    if (!d.key.empty()) {
        // A key overrides the line number; -1 stays when no line starts with it, and the range
        // checks below then return nothing.
        index = -1;
        for (std::size_t k = 0; k < lines.size() && index < 0; ++k)
            if (first_word(text.substr(lines[k].first, lines[k].second)) == d.key) index = static_cast<long>(k);
    }
    if (d.kind == Kind::EmptyRecord) {
        // One place past the last line is allowed here, meaning the end of the text; a number
        // needs an existing line.
        if (index < 0 || index > static_cast<long>(lines.size())) return std::nullopt;
        const std::size_t at = index == static_cast<long>(lines.size()) ? text.size() : lines[index].first;
        std::string out = text;
        out.insert(at, "\n");
        return out;
    }
    if (index < 0 || index >= static_cast<long>(lines.size())) return std::nullopt;
    const std::string line = text.substr(lines[index].first, lines[index].second);
    const std::vector<Token> fields = numeric_fields(line);
    if (d.word < 1 || d.word > static_cast<long>(fields.size())) return std::nullopt;
    const Token& t = fields[d.word - 1];
    std::string out = text;
    out.replace(lines[index].first + t.start, t.length, damaged_token(line.substr(t.start, t.length), d));
    return out;
}

std::optional<std::string> apply_binary(const std::string& bytes, const std::vector<Record>& records, const Damage& d) {
    std::string out = bytes;
    if (d.kind == Kind::EmptyRecord) {
        if (d.record < 1 || d.record > static_cast<long>(records.size()) + 1) return std::nullopt;
        // A record's start is its first data byte, so its leading count lies one word earlier.
        const std::size_t at = d.record > static_cast<long>(records.size()) ? bytes.size() : records[d.record - 1].start - WORD;
        // Eight zero bytes are a count of 0, no data and the count again, so the file remains a
        // valid chain of records.
        out.insert(at, std::string(MARKERS, '\0'));
        return out;
    }
    if (d.record < 1 || d.record > static_cast<long>(records.size())) return std::nullopt;
    const Record& r = records[d.record - 1];
    // Only whole words can be addressed: a record of 10 bytes has words 1 and 2. Word 4 of the
    // first record starts at byte 4 + 3 * 4 = 16.
    if (d.word < 1 || static_cast<std::size_t>(d.word) * WORD > r.length) return std::nullopt;
    const std::size_t at = r.start + (d.word - 1) * WORD;
    put_u32(out, at, damaged_word(get_u32(bytes, at), d));
    return out;
}

// Both ends are included, and low must not exceed high. How the generator's output maps to the
// range is up to the standard library, so one seed may draw differently with another library.
template <typename T>
T uniform(std::mt19937_64& rng, T low, T high) {
    return std::uniform_int_distribution<T>(low, high)(rng);
}

}  // namespace

std::optional<std::vector<Record>> records_of(const std::string& bytes) {
    std::vector<Record> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < MARKERS) return std::nullopt;
        const std::uint32_t length = get_u32(bytes, at);
        // The length is checked first, so that the closing count is read within the bytes; the
        // test above keeps the subtraction from wrapping. A count of 8 needs 16 bytes in all.
        if (length > bytes.size() - at - MARKERS || get_u32(bytes, at + WORD + length) != length) return std::nullopt;
        records.push_back({at + WORD, length});
        at += MARKERS + length;
    }
    // An empty file has no records and is therefore handled as text.
    if (records.empty()) return std::nullopt;
    return records;
}

std::optional<std::string> apply(const std::string& bytes, const Damage& d) {
    if (d.kind == Kind::Cut) {
        // Keeping all the bytes would be no damage, so the offset must be below the size; 0 leaves
        // an empty file.
        if (d.offset < 0 || static_cast<std::size_t>(d.offset) >= bytes.size()) return std::nullopt;
        return bytes.substr(0, static_cast<std::size_t>(d.offset));
    }
    if (d.kind == Kind::RandomBytes) {
        if (d.offset < 0 || static_cast<std::size_t>(d.offset) >= bytes.size()) return std::nullopt;
        std::string out = bytes;
        std::mt19937_64 rng(d.seed);
        // The overwrite stops at the end of the file, so its size stays the same: 16 bytes from
        // offset 95 of 100 change at most 5.
        const std::size_t end = std::min(bytes.size(), static_cast<std::size_t>(d.offset + d.count));
        for (std::size_t k = static_cast<std::size_t>(d.offset); k < end; ++k) out[k] = static_cast<char>(rng() & 0xFFu);
        return out;
    }
    if (const auto records = records_of(bytes)) return apply_binary(bytes, *records, d);
    return apply_text(bytes, d);
}

Damage draw(const std::string& bytes, std::mt19937_64& rng) {
    Damage d;
    // This relies on RandomBytes being the last enumerator; a kind added after it would not be
    // drawn.
    d.kind = static_cast<Kind>(uniform<int>(rng, 0, static_cast<int>(Kind::RandomBytes)));
    const long size = static_cast<long>(bytes.size());
    // An empty file has no offset or number to draw, and the ranges below would be reversed. The
    // default record 1 makes apply insert a single newline.
    if (size == 0) {
        d.kind = Kind::EmptyRecord;
        return d;
    }
    if (d.kind == Kind::Cut) {
        d.offset = uniform<long>(rng, 0, size - 1);
    } else if (d.kind == Kind::RandomBytes) {
        d.offset = uniform<long>(rng, 0, size - 1);
        d.count = uniform<long>(rng, 1, MOST_RANDOM_BYTES);
        d.seed = rng();
    } else if (const auto records = records_of(bytes)) {
        const long n = static_cast<long>(records->size());
        if (d.kind == Kind::EmptyRecord) {
            d.record = uniform<long>(rng, 1, n + 1);
            return d;
        }
        d.record = uniform<int>(rng, 0, 1) == 0 ? uniform<long>(rng, 1, std::min<long>(n, LEADING_RECORDS)) : uniform<long>(rng, 1, n);
        const long words = static_cast<long>((*records)[d.record - 1].length / WORD);
        // A record shorter than one word holds no number, so an empty record goes before it
        // instead.
        if (words == 0) {
            d.kind = Kind::EmptyRecord;
            return d;
        }
        d.word = uniform<int>(rng, 0, 1) == 0 ? uniform<long>(rng, 1, std::min(words, LEADING_WORDS)) : uniform<long>(rng, 1, words);
    } else {
        const auto lines = lines_of(bytes);
        if (d.kind == Kind::EmptyRecord) {
            d.record = uniform<long>(rng, 1, static_cast<long>(lines.size()) + 1);
            return d;
        }
        std::vector<long> with_numbers;
        // Only lines with a numeric field are candidates, kept as 1-based numbers, so the field
        // drawn below exists.
        for (std::size_t k = 0; k < lines.size(); ++k)
            if (!numeric_fields(bytes.substr(lines[k].first, lines[k].second)).empty()) with_numbers.push_back(static_cast<long>(k) + 1);
        if (with_numbers.empty()) {
            d.kind = Kind::Cut;
            d.offset = uniform<long>(rng, 0, size - 1);
            return d;
        }
        d.record = with_numbers[uniform<std::size_t>(rng, 0, with_numbers.size() - 1)];
        const long fields = static_cast<long>(numeric_fields(bytes.substr(lines[d.record - 1].first, lines[d.record - 1].second)).size());
        d.word = uniform<long>(rng, 1, fields);
    }
    return d;
}

std::string Damage::describe() const {
    std::ostringstream out;
    const auto place = [&] {
        if (!key.empty()) out << "line " << key << " field " << word;
        else out << "record/line " << record << " word/field " << word;
    };
    switch (kind) {
    case Kind::Cut: out << "cut to " << offset << " bytes"; break;
    case Kind::RandomBytes: out << count << " random bytes at " << offset << " (seed " << seed << ")"; break;
    case Kind::EmptyRecord:
        out << "empty record/line before ";
        if (!key.empty()) out << "line " << key;
        else out << record;
        break;
    default:
        place();
        // An explicit integer or text comes before the kind, because it replaces the kind's value
        // when the damage is applied.
        if (integer) out << " := integer " << *integer;
        else if (text) out << " := " << *text;
        else if (kind == Kind::Zero) out << " := 0";
        else if (kind == Kind::Negative) out << " := negative";
        else if (kind == Kind::NaN) out << " := NaN";
        else out << " := 2**31";
        break;
    }
    return out.str();
}

}  // namespace fuzz
