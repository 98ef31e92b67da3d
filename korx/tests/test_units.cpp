// Unit slots: record semantics as a table of (file, operations) -> file bytes, binary
// records with their length words, and the terminal slots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/runctl.hpp"
#include "korx/units.hpp"

namespace {

using korx::CloseKey;
using korx::Form;
using korx::Units;
using korx::testing::TempDir;

constexpr int kSlot = 9;

std::optional<std::string> file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// Operations on one text file: R<line> read expecting <line>, E read expecting end of
// file, W<line> write, B backspace, Z rewind, D close with delete.
struct TextCase {
    std::string what;
    std::optional<std::string> before;  // nullopt: no file
    std::vector<std::string> ops;
    std::optional<std::string> after;   // nullopt: no file left
};

TEST(Units, TextRecordSemantics) {
    const std::vector<TextCase> cases = {
        {"open for output leaves the file intact", "a\nb\nc\n", {}, "a\nb\nc\n"},
        {"reading leaves the file intact", "a\nb\nc\n", {"Ra", "Rb", "Rc", "E"}, "a\nb\nc\n"},
        {"a write at the start replaces the file", "a\nb\nc\nd\ne\n", {"Wx", "Wy", "Wz"}, "x\ny\nz\n"},
        {"a write ends the file after its record", "a\nb\nc\n", {"Ra", "WX"}, "a\nX\n"},
        {"backspace then write replaces the record", "a\nb\nc\n", {"Ra", "Rb", "B", "WY"}, "a\nY\n"},
        {"backspace twice", "a\nb\nc\n", {"Ra", "Rb", "B", "B", "Ra"}, "a\nb\nc\n"},
        {"backspace at the start stays", "a\n", {"B", "Ra"}, "a\n"},
        {"write after the end appends", "a\nb\n", {"Ra", "Rb", "E", "Wc"}, "a\nb\nc\n"},
        {"backspace after the end stays at the end", "a\nb\n", {"Ra", "Rb", "E", "B", "Wc"}, "a\nb\nc\n"},
        {"rewind then write", "a\nb\nc\n", {"Ra", "Rb", "Z", "Ra", "WQ"}, "a\nQ\n"},
        {"written records read back", std::nullopt, {"W1", "W2", "Z", "R1", "R2", "E"}, "1\n2\n"},
        {"backspace over a written record", std::nullopt, {"W1", "W2", "B", "R2", "E"}, "1\n2\n"},
        {"absent file is created empty", std::nullopt, {"E"}, ""},
        {"CRLF lines read without the carriage return", "a\r\nb\r\n", {"Ra", "Rb", "E"}, "a\r\nb\r\n"},
        {"last line without a line end", "a\nb", {"Ra", "Rb", "E"}, "a\nb"},
        {"empty lines are records", "\n\nx\n", {"R", "R", "Rx", "E"}, "\n\nx\n"},
        {"close with delete removes the file", "a\n", {"Ra", "D"}, std::nullopt},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakePlatform platform;
        Units units(platform);
        if (c.before) {
            put_file("f", *c.before);
        }
        units.open_named(kSlot, "f", Form::Formatted, true);
        std::string line;
        for (const std::string& op : c.ops) {
            std::string arg = op.substr(1);
            switch (op[0]) {
            case 'R':
                ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK) << op;
                EXPECT_EQ(line, arg);
                break;
            case 'E': EXPECT_EQ(units.read_line(kSlot, line), korx::IO_EOF) << op; break;
            case 'W': units.write_line(kSlot, arg); break;
            case 'B': units.backspace(kSlot); break;
            case 'Z': units.rewind(kSlot); break;
            case 'D': units.close(kSlot, CloseKey::Delete); break;
            }
        }
        units.close(kSlot, CloseKey::Keep);
        EXPECT_EQ(file_bytes("f"), c.after);
    }
}

std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

std::string raw(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

TEST(Units, BinaryRecordsCarryLengthWordsOnBothSides) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    units.open_named(kSlot, "b", Form::Unformatted, true);
    units.write_record(kSlot, bytes_of({1, 2, 3}));
    units.write_record(kSlot, {});
    units.close(kSlot, CloseKey::Keep);
    EXPECT_EQ(file_bytes("b"), raw({3, 0, 0, 0, 1, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    units.open_named(kSlot, "b", Form::Unformatted, false);
    std::vector<std::byte> payload;
    ASSERT_EQ(units.read_record(kSlot, payload), korx::IO_OK);
    EXPECT_EQ(payload, bytes_of({1, 2, 3}));
    EXPECT_EQ(units.record_number(kSlot), 2);
    ASSERT_EQ(units.read_record(kSlot, payload), korx::IO_OK);
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(units.read_record(kSlot, payload), korx::IO_EOF);
    units.backspace(kSlot);
    units.backspace(kSlot);
    units.write_record(kSlot, bytes_of({9}));
    units.close(kSlot, CloseKey::Keep);
    EXPECT_EQ(file_bytes("b"), raw({3, 0, 0, 0, 1, 2, 3, 3, 0, 0, 0, 1, 0, 0, 0, 9, 1, 0, 0, 0}));
}

TEST(Units, DamagedBinaryRecordsAreErrors) {
    struct Case {
        std::string what;
        std::string bytes;
        int first_status;
    };
    const std::vector<Case> cases = {
        {"length words differ", raw({2, 0, 0, 0, 7, 7, 3, 0, 0, 0}), korx::IO_ERROR},
        {"file ends inside the payload", raw({4, 0, 0, 0, 7, 7}), korx::IO_ERROR},
        {"file ends inside the trailing word", raw({1, 0, 0, 0, 7, 1, 0}), korx::IO_ERROR},
        {"file ends inside the leading word", raw({1, 0}), korx::IO_ERROR},
        {"length word beyond the file", raw({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}), korx::IO_ERROR},
        {"length word 2**31", raw({0, 0, 0, 0x80, 7, 7, 7, 7, 0, 0, 0, 0x80}), korx::IO_ERROR},
        {"length word -1", raw({0xFF, 0xFF, 0xFF, 0xFF, 7, 7, 7, 7, 0xFF, 0xFF, 0xFF, 0xFF}), korx::IO_ERROR},
        {"empty file", "", korx::IO_EOF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakePlatform platform;
        Units units(platform);
        put_file("b", c.bytes);
        units.open_named(kSlot, "b", Form::Unformatted, false);
        std::vector<std::byte> payload;
        EXPECT_EQ(units.read_record(kSlot, payload), c.first_status);
        EXPECT_EQ(units.record_number(kSlot), 1);
    }
}

TEST(Units, RecordOfNoBytesInADamagedFileIsAnEmptyRead) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    // Eight zero bytes before a record of one byte, as a damaged writer leaves them.
    put_file("b", raw({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1, 0, 0, 0}));
    units.open_named(kSlot, "b", Form::Unformatted, false);
    std::vector<std::byte> payload;  // no storage yet, as a reader's fresh buffer
    ASSERT_EQ(units.read_record(kSlot, payload), korx::IO_OK);
    EXPECT_TRUE(payload.empty());
    ASSERT_EQ(units.read_record(kSlot, payload), korx::IO_OK);
    EXPECT_EQ(payload, bytes_of({5}));
    EXPECT_EQ(units.read_record(kSlot, payload), korx::IO_EOF);
}

// A text file cut under its open unit (shorter than the length the unit recorded): the
// lines that are still there are read, then the read that finds nothing stops naming
// the file instead of returning empty lines for ever.
TEST(Units, TextFileCutWhileOpenStopsNamingTheFile) {
    struct Case {
        std::string what;
        std::uintmax_t cut_to;
        std::vector<std::string> lines_before_stop;
    };
    const std::vector<Case> cases = {
        {"cut to nothing", 0, {}},
        {"cut after the first line", 2, {"a"}},
        {"cut inside the second line", 3, {"a", "b"}},
    };
    constexpr int kMostReads = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakePlatform platform;
        Units units(platform);
        put_file("monos.atomk", "a\nbb\ncc\n");
        units.open_named(kSlot, "monos.atomk", Form::Formatted, false);
        std::filesystem::resize_file("monos.atomk", c.cut_to);
        std::vector<std::string> lines;
        try {
            std::string line;
            for (int n = 0; n < kMostReads && units.read_line(kSlot, line) == korx::IO_OK; ++n) lines.push_back(line);
            ADD_FAILURE() << "no error stop after " << lines.size() << " lines";
        } catch (const korx::ErrorStop& stop) {
            EXPECT_EQ(stop.text, "File monos.atomk ended early");
            EXPECT_EQ(stop.code, 0);
        }
        EXPECT_EQ(lines, c.lines_before_stop);
    }
}

TEST(Units, LargeBinaryFileRoundTrip) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    units.open_named(kSlot, "big", Form::Unformatted, true);
    for (int r = 0; r < 3000; ++r) {
        std::vector<std::byte> rec;
        for (int w = 0; w < 100; ++w) {
            korx::put_i32(rec, r * 1000 + w);
        }
        units.write_record(kSlot, rec);
    }
    units.rewind(kSlot);
    std::vector<std::byte> rec;
    for (int r = 0; r < 3000; ++r) {
        ASSERT_EQ(units.read_record(kSlot, rec), korx::IO_OK) << r;
        ASSERT_EQ(korx::get_i32(rec, 396), r * 1000 + 99);
    }
    EXPECT_EQ(units.read_record(kSlot, rec), korx::IO_EOF);
}

TEST(Units, WordHelpersAreLittleEndian) {
    std::vector<std::byte> rec;
    korx::put_i32(rec, -2);
    korx::put_f32(rec, 1.0f);
    korx::put_i16(rec, 258);
    EXPECT_EQ(rec, bytes_of({0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x02, 0x01}));
    EXPECT_EQ(korx::get_i32(rec, 0), -2);
    EXPECT_EQ(korx::get_f32(rec, 4), 1.0f);
    EXPECT_EQ(korx::get_i16(rec, 8), 258);
    EXPECT_THROW(korx::get_i32(rec, 8), std::out_of_range);
}

TEST(Units, NamesAndOpenFailures) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    EXPECT_FALSE(units.exists("a"));
    EXPECT_THROW(units.open_named(kSlot, "a", Form::Formatted, false), std::system_error);
    EXPECT_FALSE(units.is_open(kSlot));
    units.open_named(kSlot, "a", Form::Formatted, true);
    EXPECT_TRUE(units.exists("./a"));
    EXPECT_EQ(units.slot_of("./a"), kSlot);
    EXPECT_EQ(units.slot_of(dir.path() / "a"), kSlot);
    EXPECT_EQ(units.slot_of("b"), std::nullopt);
    EXPECT_EQ(units.name(kSlot), "a");
    EXPECT_THROW(units.open_named(kSlot + 1, "./a", Form::Formatted, true), std::system_error);
    EXPECT_THROW(units.open_named(21, "c", Form::Formatted, true), std::out_of_range);
    units.close(kSlot, CloseKey::Keep);
    EXPECT_EQ(units.slot_of("a"), std::nullopt);
    units.close(kSlot, CloseKey::Delete);  // not open: nothing happens
    EXPECT_TRUE(units.exists("a"));
}

TEST(Units, ScratchFilesArePrivateAndLeaveNothing) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    units.open_scratch(kSlot, Form::Formatted);
    units.write_line(kSlot, "x");
    units.rewind(kSlot);
    std::string line;
    EXPECT_EQ(units.read_line(kSlot, line), korx::IO_OK);
    EXPECT_EQ(line, "x");
    EXPECT_TRUE(units.name(kSlot).empty());
    units.close(kSlot, CloseKey::Delete);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Units, TerminalSlotsGoThroughThePlatform) {
    FakePlatform platform;
    platform.input = {"first", "second"};
    Units units(platform);
    std::string line;
    EXPECT_EQ(units.read_line(5, line), korx::IO_OK);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(units.read_line(5, line), korx::IO_OK);
    EXPECT_EQ(units.read_line(5, line), korx::IO_EOF);
    units.rewind(5);
    EXPECT_EQ(platform.rewinds, 1);
    units.write_line(6, " hello");
    EXPECT_EQ(platform.output, std::vector<std::string>{" hello"});
    EXPECT_TRUE(units.is_open(5));
    EXPECT_THROW(units.open_named(6, "t", Form::Formatted, true), std::system_error);
}

TEST(Units, FormMismatchAndUnopenedSlots) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    std::string line;
    EXPECT_EQ(units.read_line(kSlot, line), korx::IO_ERROR);
    EXPECT_THROW(units.write_line(kSlot, "x"), std::system_error);
    units.open_named(kSlot, "b", Form::Unformatted, true);
    EXPECT_EQ(units.read_line(kSlot, line), korx::IO_ERROR);
    EXPECT_THROW(units.write_line(kSlot, "x"), std::system_error);
}

}  // namespace
