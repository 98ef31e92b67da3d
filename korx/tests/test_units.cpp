// Unit slots: record semantics as a table of (file, operations) -> file bytes, binary
// records with their length words, and the terminal slots.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// What copy_file_range does in this test program: the kernel's call, or a refusal with
// this error (-1: no byte copied, as at the end of the source file; -2: the kernel's call
// copying at most kKernelCopyPart bytes a call, as it may).
int kernel_copy_answer = 0;
constexpr std::size_t kKernelCopyPart = 4097;
long kernel_copies = 0;  // calls that copied bytes

}  // namespace

// The unit layer's copy_file_range, replaced in this test program so that a test can
// make the kernel refuse the copy.
extern "C" ssize_t copy_file_range(int from, off64_t* from_at, int to, off64_t* to_at, size_t count,
                                   unsigned int flags) {
    if (kernel_copy_answer == -1) return 0;
    if (kernel_copy_answer == -2) count = std::min(count, kKernelCopyPart);
    if (kernel_copy_answer > 0) {
        errno = kernel_copy_answer;
        return -1;
    }
    const long n = ::syscall(SYS_copy_file_range, from, from_at, to, to_at, count, flags);
    if (n > 0) ++kernel_copies;
    return static_cast<ssize_t>(n);
}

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
// file, W<line> write, B backspace, Z rewind, D close with delete, F<prefix> position at
// the first line beginning with <prefix> expecting one, N<prefix> expecting none.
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
        {"the first line with a prefix is overwritten", "a\n$F\nb\n$F\n", {"F$F", "Wx"}, "a\nx\n"},
        {"a prefix on the first line", "$Fz\nb\n", {"F$F", "Wx"}, "x\n"},
        {"reading goes on from the line found", "a\n$F1\nc\n", {"F$F", "R$F1", "Rc", "E"}, "a\n$F1\nc\n"},
        {"a prefix inside a line is not a line start", "a$F\nb\n", {"N$F", "Wx"}, "a$F\nb\nx\n"},
        {"no line with the prefix: the end, as after reading", "a\nb", {"N$F", "E", "B", "Wx"}, "a\nbx\n"},
        {"an empty file has no such line", "", {"N$F", "Wx"}, "x\n"},
        {"lines ended by CR LF", "a\r\n$F\r\nb\r\n", {"F$F", "R$F", "Rb", "E"}, "a\r\n$F\r\nb\r\n"},
        {"a line after a CR alone is a line start", "a\r$F\nb\n", {"F$F", "R$F", "Rb", "Z", "F$F", "Wx"}, "a\rx\n"},
        {"a write after a record ended by a CR alone", "a\rb\rc\r", {"Ra", "WX"}, "a\rX\n"},
        {"backspace over a record ended by a CR alone", "a\rb\r\nc", {"Ra", "Rb", "B", "Rb", "Rc", "E"},
         "a\rb\r\nc"},
        {"empty records written after a record ended by a CR alone read back", "a\rb\r",
         {"Ra", "W", "W", "Wc", "Z", "Ra", "R", "R", "Rc", "E"}, "a\r\r\rc\n"},
        {"an empty record written where a run of CRs was read", "a\r\rb",
         {"Ra", "R", "Rb", "Z", "Ra", "W", "Z", "Ra", "R", "E"}, "a\r\r"},
        {"reads after a write see its bytes, not the CRs read there before", "a\r\rb",
         {"Ra", "R", "Rb", "Z", "Ra", "W\r", "Z", "Ra", "E"}, "a\r\r\n"},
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
            case 'F': EXPECT_TRUE(units.position_at_line(kSlot, arg)) << op; break;
            case 'N': EXPECT_FALSE(units.position_at_line(kSlot, arg)) << op; break;
            }
        }
        units.close(kSlot, CloseKey::Keep);
        EXPECT_EQ(file_bytes("f"), c.after);
    }
}

// Names in the working directory that begin with a dot (a rewrite in progress).
std::vector<std::string> hidden_files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    return names;
}

// How a rewrite case ends: close with KEEP or DELETE, close_all of an error stop (the
// rewrite dropped), or the unit table destroyed without any close.
enum class Ending { Keep, Delete, ErrorStopCloseAll, NoClose };

// A rewrite of "f" as a table of (old bytes, operations, ending) -> file bytes. The
// operations are those of the record table plus O<bytes>: the file by its name holds
// <bytes> at this point ("O!" for no file), as any other program would read it.
struct RewriteCase {
    std::string what;
    std::optional<std::string> before;
    korx::Writes writes;
    std::vector<std::string> ops;
    Ending ending;
    std::optional<std::string> after;
};

TEST(Units, RewritesLandWholeAtTheClose) {
    using korx::Writes;
    const std::vector<RewriteCase> cases = {
        {"a rewrite lands at the close", "a\nb\n", Writes::Whole, {"Wx", "Oa\nb\n", "Wy", "Oa\nb\n"}, Ending::Keep,
         "x\ny\n"},
        {"read back before the close", "a\nb\n", Writes::Whole,
         {"W1", "W2", "Z", "R1", "R2", "E", "B", "B", "R2", "Oa\nb\n", "Z", "R1", "W3"}, Ending::Keep, "1\n3\n"},
        {"kept records before the position", "a\nb\nc\n", Writes::Whole, {"Ra", "Rb", "WX", "Oa\nb\nc\n", "Z", "Ra"},
         Ending::Keep, "a\nb\nX\n"},
        {"an append lands whole", "a\nFINISH\n", Writes::Whole, {"Ra", "RFINISH", "B", "Wb", "WFINISH", "Oa\nFINISH\n"},
         Ending::Keep, "a\nb\nFINISH\n"},
        {"an append cut short leaves the old file", "a\nFINISH\n", Writes::Whole, {"Ra", "RFINISH", "B", "Wb"},
         Ending::ErrorStopCloseAll, "a\nFINISH\n"},
        {"a new file appears at its close", std::nullopt, Writes::Whole, {"O!", "Wx", "O!"}, Ending::Keep, "x\n"},
        {"a new file closed unwritten is empty", std::nullopt, Writes::Whole, {"O!"}, Ending::Keep, ""},
        {"a rewrite closed with delete leaves nothing", "a\n", Writes::Whole, {"Wx"}, Ending::Delete, std::nullopt},
        {"an error stop drops the open rewrite", "a\nb\n", Writes::Whole, {"Ra", "Wx"}, Ending::ErrorStopCloseAll,
         "a\nb\n"},
        {"an error stop drops an unfinished new file", std::nullopt, Writes::Whole, {"Wx"},
         Ending::ErrorStopCloseAll, std::nullopt},
        {"an error stop keeps a file only read", "a\n", Writes::Whole, {"Ra"}, Ending::ErrorStopCloseAll, "a\n"},
        {"no close: the old file stays", "a\n", Writes::Whole, {"Wx", "Wy"}, Ending::NoClose, "a\n"},
        {"in place: written at once", "a\nb\n", Writes::InPlace, {"Ra", "WX", "Z", "Ra", "RX", "Oa\nX\n"},
         Ending::NoClose, "a\nX\n"},
        {"in place: a new file is there at once", std::nullopt, Writes::InPlace, {"O"}, Ending::Keep, ""},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakePlatform platform;
        {
            Units units(platform);
            if (c.before) put_file("f", *c.before);
            units.open_named(kSlot, "f", Form::Formatted, true, c.writes);
            EXPECT_TRUE(units.exists("f"));
            std::string line;
            for (const std::string& op : c.ops) {
                const std::string arg = op.substr(1);
                switch (op[0]) {
                case 'R':
                    ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK) << op;
                    EXPECT_EQ(line, arg);
                    break;
                case 'E': EXPECT_EQ(units.read_line(kSlot, line), korx::IO_EOF) << op; break;
                case 'W': units.write_line(kSlot, arg); break;
                case 'B': units.backspace(kSlot); break;
                case 'Z': units.rewind(kSlot); break;
                case 'O': EXPECT_EQ(file_bytes("f"), arg == "!" ? std::nullopt : std::optional(arg)) << op; break;
                }
            }
            switch (c.ending) {
            case Ending::Keep: units.close(kSlot, CloseKey::Keep); break;
            case Ending::Delete: units.close(kSlot, CloseKey::Delete); break;
            case Ending::ErrorStopCloseAll: units.close_all(korx::Unfinished::Drop); break;
            case Ending::NoClose: break;
            }
        }
        EXPECT_EQ(file_bytes("f"), c.after);
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    }
}

// The listings are followed by the command script through a descriptor kept open: a
// line written in place shows on that descriptor before the close.
TEST(Units, InPlaceWritesReachAnOpenReader) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    put_file("lis", "old\n");
    std::ifstream follower("lis", std::ios::binary);
    units.open_named(kSlot, "lis", Form::Formatted, false, korx::Writes::InPlace);
    std::string line;
    ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK);
    units.write_line(kSlot, "new");
    units.rewind(kSlot);  // flushes
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(follower), {}), "old\nnew\n");
}

// A job file may be a symbolic link into another directory: the rewrite replaces the
// file the link points to, through a relative or an absolute link, and when that file
// is not there yet it is made there; the link stays a link, also at a second rewrite in
// the same run (the link now leads to a file), when the file is known by both names.
TEST(Units, RewriteThroughALinkKeepsTheLink) {
    namespace fs = std::filesystem;
    struct LinkCase {
        std::string what;
        std::optional<std::string> before;  // the linked file's bytes (none: absent)
        bool absolute;
    };
    const std::vector<LinkCase> cases = {
        {"relative link", "old\n", false},
        {"absolute link", "old\n", true},
        {"link to a file not there yet", std::nullopt, false},
        {"absolute link to a file not there yet", std::nullopt, true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakePlatform platform;
        fs::create_directory("store");
        if (c.before) put_file("store/g", *c.before);
        fs::create_symlink(c.absolute ? fs::absolute("store/g") : fs::path("store/g"), "f");
        {
            Units units(platform);
            units.open_named(kSlot, "f", Form::Formatted, true);
            units.write_line(kSlot, "new");
            EXPECT_EQ(file_bytes("store/g"), c.before);
            units.close(kSlot, CloseKey::Keep);
            EXPECT_TRUE(fs::is_symlink("f"));
            EXPECT_EQ(file_bytes("store/g"), "new\n");

            units.open_named(kSlot, "f", Form::Formatted, false);
            EXPECT_EQ(units.slot_of("store/g"), kSlot);
            std::string line;
            ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK);
            units.write_line(kSlot, "newer");
            units.close(kSlot, CloseKey::Keep);
        }
        EXPECT_TRUE(fs::is_symlink("f"));
        EXPECT_EQ(file_bytes("store/g"), "new\nnewer\n");
        EXPECT_EQ(file_bytes("f"), "new\nnewer\n");
    }
}

// DELETE of a name that is a link removes the link: from then on the name stands for a
// file of its own, beside the one the link pointed to.
TEST(Units, NameOfADeletedLinkIsAFileOfItsOwn) {
    namespace fs = std::filesystem;
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    fs::create_directory("store");
    put_file("store/g", "old\n");
    fs::create_symlink("store/g", "f");
    units.open_named(kSlot, "f", Form::Formatted, false);
    units.close(kSlot, CloseKey::Delete);
    EXPECT_FALSE(units.exists("f"));
    units.open_named(kSlot, "f", Form::Formatted, true);
    units.write_line(kSlot, "new");
    EXPECT_EQ(units.slot_of("store/g"), std::nullopt);
    units.open_named(kSlot + 1, "store/g", Form::Formatted, false);
    std::string line;
    ASSERT_EQ(units.read_line(kSlot + 1, line), korx::IO_OK);
    EXPECT_EQ(line, "old");
    units.close_all();
    EXPECT_FALSE(fs::is_symlink("f"));
    EXPECT_EQ(file_bytes("f"), "new\n");
    EXPECT_EQ(file_bytes("store/g"), "old\n");
}

// A listing made by its open through a link to a file not there yet is known by both
// names from then on.
TEST(Units, ListingMadeThroughALinkIsKnownByBothNames) {
    namespace fs = std::filesystem;
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    fs::create_directory("store");
    fs::create_symlink("store/g", "f");
    EXPECT_FALSE(units.exists("f"));
    units.open_named(kSlot, "f", Form::Formatted, true, korx::Writes::InPlace);
    EXPECT_TRUE(fs::exists("store/g"));
    EXPECT_EQ(units.slot_of("store/g"), kSlot);
    EXPECT_EQ(units.slot_of("f"), kSlot);
}

// The rewritten file keeps the permission bits of the file it replaces.
TEST(Units, RewriteKeepsThePermissionBits) {
    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    put_file("f", "a\n");
    std::filesystem::permissions("f", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                          std::filesystem::perms::group_read);
    units.open_named(kSlot, "f", Form::Formatted, false);
    units.write_line(kSlot, "b");
    units.close(kSlot, CloseKey::Keep);
    struct stat st {};
    ASSERT_EQ(::stat("f", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(file_bytes("f"), "b\n");
}

// A run killed in the middle of a rewrite (more than one write buffer on the disk)
// leaves the old file and at most its hidden file; the next open reads the old file
// and removes the hidden one, and a rewrite then lands as usual. For a text file and
// for a binary one.
TEST(Units, RewriteKilledMidwayLeavesTheOldFile) {
    for (const Form form : {Form::Formatted, Form::Unformatted}) {
        SCOPED_TRACE(form == Form::Formatted ? "text" : "binary");
        TempDir dir;
        const std::string old_bytes = "old\n";
        put_file("f", old_bytes);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FakePlatform platform;
            Units units(platform);
            units.open_named(kSlot, "f", form, false);
            const std::string text(1000, 'x');
            for (int n = 0; n < 500; ++n) {
                if (form == Form::Formatted) {
                    units.write_line(kSlot, text);
                } else {
                    units.write_record(kSlot, std::vector<std::byte>(1000, std::byte{1}));
                }
            }
            ::kill(::getpid(), SIGKILL);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::optional<std::string> after_kill = file_bytes("f");
        EXPECT_TRUE(after_kill == old_bytes) << "the file holds " << (after_kill ? after_kill->size() : 0) << " bytes";
        const std::vector<std::string> left = hidden_files();
        ASSERT_EQ(left.size(), 1u);  // the killed run's new file, with its bytes so far
        EXPECT_EQ(left[0], ".f.new-" + std::to_string(child));
        EXPECT_GE(std::filesystem::file_size(left[0]), 65536u);

        FakePlatform platform;
        Units units(platform);
        units.open_named(kSlot, "f", Form::Formatted, false);
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
        std::string line;
        ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK);
        EXPECT_EQ(line, "old");
        units.write_line(kSlot, "new");
        units.close(kSlot, CloseKey::Keep);
        EXPECT_EQ(file_bytes("f"), "old\nnew\n");
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    }
}

// The search for a line start reads the file in blocks: a line that begins just before,
// at or just after a block boundary is found, and the write that follows replaces it.
TEST(Units, LineStartFoundAcrossSearchBlocks) {
    const std::size_t block = korx::LINE_SEARCH_BLOCK;
    for (std::size_t newline : {block - 8, block - 2, block - 1, block, block + 1}) {
        SCOPED_TRACE(newline);
        TempDir dir;
        FakePlatform platform;
        Units units(platform);
        std::string text;
        for (std::size_t i = 0; i < newline; ++i) text += (i % 100 == 99) ? '\n' : '$';
        put_file("f", text + "\n$FINISH\nafter\n$FINISH\n");
        units.open_named(kSlot, "f", Form::Formatted, false);
        ASSERT_TRUE(units.position_at_line(kSlot, "$FINISH"));
        units.write_line(kSlot, "x");
        units.close(kSlot, CloseKey::Keep);
        EXPECT_EQ(file_bytes("f"), text + "\nx\n");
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

// What stands under a job file's name may be no regular file: a fifo, writable or
// only readable (then opened for reading alone, which on a fifo would wait for a writer
// for ever), or a directory. Each open fails at once, saying so, and leaves no slot
// and no descriptor open. Run in a child without the rights of root (which may open any fifo for writing);
// an alarm ends a child whose open hangs.
TEST(Units, NoRegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo("writable", 0666), 0);
    ASSERT_EQ(::mkfifo("readable", 0444), 0);
    ASSERT_EQ(::chmod("readable", 0444), 0);  // whatever the umask
    std::filesystem::create_directory("folder");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // reachable by the child's user
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        FakePlatform platform;
        Units units(platform);
        const auto descriptors = [] {
            const std::filesystem::directory_iterator fds("/proc/self/fd");
            return std::distance(begin(fds), end(fds));
        };
        const auto open_before = descriptors();
        int refused = 0;
        for (const char* name : {"writable", "readable", "folder"}) {
            try {
                units.open_named(kSlot, name, Form::Formatted, false);
            } catch (const std::system_error& e) {
                const bool said = std::string(e.what()).find("not a regular file") != std::string::npos ||
                                  e.code().value() == EISDIR;
                if (said && !units.is_open(kSlot)) ++refused;
            }
        }
        ::_exit(refused == 3 && descriptors() == open_before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "root's rights cannot be given up here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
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

// The first open for writing in a run sweeps the directory of its file: a hidden file
// of a process that is gone goes (of any file of the directory; of this process number,
// left by an earlier process of that number), one of a live process stays, and so does
// a name that is not a process's hidden file. A live child's rewrite in progress is
// kept and lands whole at the child's close.
TEST(Units, SweepRemovesTheHiddenFilesOfDeadProcessesOnly) {
    TempDir dir;
    put_file("f", "old\n");
    put_file("g", "g\n");

    // A dead process: a child that ended and was waited for.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

    // A live process: a child that rewrites "f" and waits, its rewrite open, until the
    // test lets it close.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        int status = 1;
        try {
            FakePlatform platform;
            Units units(platform);
            units.open_named(kSlot, "f", Form::Formatted, false);
            units.write_line(kSlot, "from the child");
            units.rewind(kSlot);  // flushes
            char byte = 'r';
            if (::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1) {
                units.close(kSlot, CloseKey::Keep);
                status = 0;
            }
        } catch (...) {
        }
        ::_exit(status);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::string live_file = ".f.new-" + std::to_string(live);
    ASSERT_TRUE(std::filesystem::exists(live_file));

    struct Hidden {
        std::string name;
        bool kept;
    };
    const std::vector<Hidden> rows = {
        {".f.new-" + std::to_string(dead), false},
        {".g.new-" + std::to_string(dead), false},
        {".f.new-" + std::to_string(::getpid()), false},
        {".f.new-1", true},  // the init process, alive
        {".g.new-" + std::to_string(live), true},
        {".f.new-12ab", true},
        {".f.new-1234567890", true},
        {".new-" + std::to_string(dead), true},
        {"f.new-" + std::to_string(dead), true},
    };
    for (const Hidden& row : rows) put_file(row.name, "x");
    {
        FakePlatform platform;
        Units units(platform);
        units.open_named(kSlot, "g", Form::Formatted, false);
        units.close(kSlot, CloseKey::Keep);
    }
    EXPECT_TRUE(std::filesystem::exists(live_file)) << "a live process's rewrite was removed";
    for (const Hidden& row : rows) {
        EXPECT_EQ(std::filesystem::exists(row.name), row.kept) << row.name;
    }

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's rewrite did not land";
    EXPECT_EQ(file_bytes("f"), "from the child\n");
    EXPECT_FALSE(std::filesystem::exists(live_file));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// A directory is swept once a run, at its first open for writing: a dead process's
// hidden file that turns up later stays until the next run sweeps it.
TEST(Units, DirectorySweptOnceARun) {
    TempDir dir;
    put_file("f", "f\n");
    put_file("g", "g\n");
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string stale = ".g.new-" + std::to_string(dead);
    {
        FakePlatform platform;
        Units units(platform);
        units.open_named(kSlot, "f", Form::Formatted, false);
        put_file(stale, "x");
        units.open_named(kSlot + 1, "g", Form::Formatted, false);
        units.write_line(kSlot + 1, "new g");
        units.close_all();
        EXPECT_TRUE(std::filesystem::exists(stale));
    }
    EXPECT_EQ(file_bytes("g"), "new g\n");
    FakePlatform platform;
    Units units(platform);
    units.open_named(kSlot, "f", Form::Formatted, false);
    EXPECT_FALSE(std::filesystem::exists(stale));
}

// A directory reached by a second name is swept again under that name: the run's own
// rewrites in progress there are never taken for stale ones.
TEST(Units, SweepKeepsTheRunsOwnRewrites) {
    TempDir dir;
    std::filesystem::create_directory_symlink(".", "alias");
    FakePlatform platform;
    Units units(platform);
    put_file("f", "old\n");
    units.open_named(kSlot, "f", Form::Formatted, false);
    units.write_line(kSlot, "new");
    units.open_named(kSlot + 1, "alias/g", Form::Formatted, true);
    units.write_line(kSlot + 1, "g");
    units.close(kSlot, CloseKey::Keep);
    units.close(kSlot + 1, CloseKey::Keep);
    EXPECT_EQ(file_bytes("f"), "new\n");
    EXPECT_EQ(file_bytes("g"), "g\n");
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

// A rewrite copies the records before its position to the new file: by the kernel, or
// through memory when the kernel refuses (no such call, another file system, a file
// system without it) or copies nothing. A copy larger than the memory buffer. A failure
// to write leaves the old file and no hidden one.
TEST(Units, RewriteCopiesTheKeptRecordsByTheKernelOrThroughMemory) {
    struct CopyCase {
        std::string what;
        int answer;  // kernel_copy_answer
    };
    const std::vector<CopyCase> cases = {
        {"copied by the kernel", 0},
        {"copied by the kernel a part at a time", -2},
        {"no such call", ENOSYS},
        {"another file system", EXDEV},
        {"not supported", EOPNOTSUPP},
        {"not for these files", EINVAL},
        {"filtered out", EPERM},
        {"nothing copied", -1},
    };
    std::string kept;
    for (int n = 0; kept.size() < 3 * (std::size_t{1} << 20) + 100; ++n) kept += "line " + std::to_string(n) + "\n";
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakePlatform platform;
        Units units(platform);
        put_file("f", kept + "LAST\n");
        kernel_copy_answer = c.answer;
        kernel_copies = 0;
        units.open_named(kSlot, "f", Form::Formatted, false);
        ASSERT_TRUE(units.position_at_line(kSlot, "LAST"));
        units.write_line(kSlot, "NEW");
        kernel_copy_answer = 0;
        units.close(kSlot, CloseKey::Keep);
        EXPECT_TRUE(file_bytes("f") == kept + "NEW\n");
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
        if (c.answer == 0) {
            EXPECT_GT(kernel_copies, 0);
        }
        if (c.answer == -2) {  // the kernel's parts go on to the end
            EXPECT_GE(kernel_copies, static_cast<long>(kept.size() / kKernelCopyPart));
        }
    }

    TempDir dir;
    FakePlatform platform;
    Units units(platform);
    put_file("f", "a\nb\n");
    kernel_copy_answer = ENOSPC;
    units.open_named(kSlot, "f", Form::Formatted, false);
    std::string line;
    ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK);
    try {
        units.write_line(kSlot, "x");
        ADD_FAILURE() << "a full disk went unnoticed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC);
    }
    kernel_copy_answer = 0;
    units.close(kSlot, CloseKey::Keep);
    EXPECT_EQ(file_bytes("f"), "a\nb\n");
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
}

// A file cut by another process below the records a rewrite keeps: the copy finds the
// file ending early and the write fails, whether the kernel or memory copies; the cut
// file stays as it is (no new file padded out with zeros) and no hidden file is left.
TEST(Units, RewriteOfAFileCutBelowItsKeptRecordsFails) {
    for (const int answer : {0, ENOSYS}) {
        SCOPED_TRACE(answer == 0 ? "copied by the kernel" : "copied through memory");
        TempDir dir;
        FakePlatform platform;
        Units units(platform);
        put_file("f", "aa\nbb\ncc\n");
        units.open_named(kSlot, "f", Form::Formatted, false);
        std::string line;
        ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK);
        ASSERT_EQ(units.read_line(kSlot, line), korx::IO_OK);
        std::filesystem::resize_file("f", 4);  // "aa\nb": the second record cut
        kernel_copy_answer = answer;
        EXPECT_THROW(units.write_line(kSlot, "new"), std::system_error);
        kernel_copy_answer = 0;
        units.close(kSlot, CloseKey::Keep);
        EXPECT_EQ(file_bytes("f"), "aa\nb");
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    }
}

}  // namespace
