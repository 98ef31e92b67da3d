// Line ends of text files: LF, CR LF and a CR alone each end one record, anywhere in a
// file, as the unit layer reads a file and as the splitter of a text in memory splits
// it; one table serves both. Then the same across the blocks in which the unit layer
// reads a file, and writes after records ended by a CR alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/line_ends.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/units.hpp"

namespace {

using korx::Form;
using korx::Units;
using korx::testing::FakePlatform;
using korx::testing::TempDir;
using Records = std::vector<std::string>;

constexpr int kSlot = 9;

struct LineEndCase {
    const char* what;
    std::string bytes;
    Records records;
};

const std::vector<LineEndCase>& line_end_cases() {
    static const std::vector<LineEndCase> cases = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone throughout", "a\rb\rc\r", {"a", "b", "c"}},
        {"CR alone mid-file among LF lines",
         "LATT -1\rSYMM -X,0.5+Y,-Z\nSFAC C H O\n",
         {"LATT -1", "SYMM -X,0.5+Y,-Z", "SFAC C H O"}},
        {"CR alone mid-file among CR LF lines",
         "ZERR 2 0 0 0 0 0 0\rLATT -1\r\nSYMM -X,0.5+Y,-Z\r\n",
         {"ZERR 2 0 0 0 0 0 0", "LATT -1", "SYMM -X,0.5+Y,-Z"}},
        {"CR alone at the end of the file", "a\nb\r", {"a", "b"}},
        {"no line end at the end of the file", "a\r\nb", {"a", "b"}},
        {"mixed", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"empty records", "\n\r\n\ra\r\rb\n\n", {"", "", "", "a", "", "b", ""}},
        {"CR CR LF ends one record", "a\r\r\nb\r\r\n", {"a", "b"}},
        {"CRs before LF all belong to the line end", "a\r\r\r\nb", {"a", "b"}},
        {"a CR alone then CR LF", "a\rb\r\n", {"a", "b"}},
        {"LF CR: LF ends a record, the CR an empty one", "a\n\rb", {"a", "", "b"}},
        {"tabs and blanks are kept", "a\tb \r c\n", {"a\tb ", " c"}},
        {"empty file", "", {}},
        {"a line end alone", "\r", {""}},
    };
    return cases;
}

// The unit layer reads exactly the records of the table, then the end of the file.
TEST(LineEnds, UnitsReadEveryRecord) {
    for (const LineEndCase& c : line_end_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::ofstream("f", std::ios::binary) << c.bytes;
        FakePlatform platform;
        Units units(platform);
        units.open_named(kSlot, "f", Form::Formatted, false);
        Records got;
        for (std::string line; units.read_line(kSlot, line) == korx::IO_OK;) got.push_back(line);
        EXPECT_EQ(got, c.records);
        units.close(kSlot, korx::CloseKey::Keep);
    }
}

// The splitter of a text in memory gives the same records.
TEST(LineEnds, TextRecordsAsTheUnitsRead) {
    for (const LineEndCase& c : line_end_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(korx::text_records(c.bytes), c.records);
    }
}

// A file read by an LF-only reader (each line still holding its CRs) gives the same
// records through text_lines, tabs blanked.
TEST(LineEnds, TextLinesOfLfSplitLinesAsTheUnitsRead) {
    for (const LineEndCase& c : line_end_cases()) {
        SCOPED_TRACE(c.what);
        Records lf_lines;
        std::size_t at = 0;
        while (at < c.bytes.size()) {
            const std::size_t lf = std::min(c.bytes.find('\n', at), c.bytes.size());
            lf_lines.push_back(c.bytes.substr(at, lf - at));
            at = lf + 1;
        }
        Records expected = c.records;
        for (std::string& r : expected) std::replace(r.begin(), r.end(), '\t', ' ');
        EXPECT_EQ(korx::text_lines(lf_lines), expected);
    }
}

// A line end split between two blocks of the unit layer's cache (64 KiB): the CR the
// last byte of one block, the LF or the next record in the next one.
TEST(LineEnds, ALineEndAcrossTwoBlocks) {
    constexpr std::size_t BLOCK = std::size_t{1} << 16;
    struct Case {
        const char* what;
        std::string end;  // the line end after a first record that fills a block but for it
        Records after;    // the records after the long one
    };
    const Case cases[] = {
        {"CR LF", "\r\n", {"b"}},
        {"CR alone", "\r", {"b"}},
        {"CR CR LF", "\r\r\n", {"b"}},
        {"CR CR: an empty record", "\r\r", {"", "b"}},
    };
    for (const Case& c : cases) {
        for (std::size_t in_first = 1; in_first <= 2 && in_first <= c.end.size(); ++in_first) {
            SCOPED_TRACE(std::string(c.what) +
                         ", bytes of the line end in the first block: " + std::to_string(in_first));
            TempDir dir;
            const std::string first(BLOCK - in_first, 'a');
            std::ofstream("f", std::ios::binary) << first << c.end << "b\n";
            FakePlatform platform;
            Units units(platform);
            units.open_named(kSlot, "f", Form::Formatted, false);
            Records got;
            for (std::string line; units.read_line(kSlot, line) == korx::IO_OK;)
                got.push_back(line);
            units.close(kSlot, korx::CloseKey::Keep);
            Records expected = {first};
            expected.insert(expected.end(), c.after.begin(), c.after.end());
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

// A run of CRs alone longer than a block: every CR ends one record, the last one too.
TEST(LineEnds, ALongRunOfCarriageReturns) {
    TempDir dir;
    constexpr std::size_t RUN = 70000;
    std::ofstream("f", std::ios::binary) << "a" << std::string(RUN, '\r') << "b\r\n";
    FakePlatform platform;
    Units units(platform);
    units.open_named(kSlot, "f", Form::Formatted, false);
    Records got;
    for (std::string line; units.read_line(kSlot, line) == korx::IO_OK;) got.push_back(line);
    units.close(kSlot, korx::CloseKey::Keep);
    ASSERT_EQ(got.size(), RUN + 1);
    EXPECT_EQ(got.front(), "a");
    EXPECT_EQ(got.back(), "b");
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string()), static_cast<long>(RUN - 1));
}

}  // namespace
