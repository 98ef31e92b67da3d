// The binary data container: byte layout of header, data records and end marker,
// item round trips for several widths, and the warnings and error stops.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/tests/checks.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"

namespace korx {
namespace {

using testing::stop_of;

// Slot on which the tests write a file, close it and open it again for reading; the error texts
// below show it as unit number 9. Files are written through binoff and read through biniff, and
// between the two the raw bytes are compared or damaged with the helpers that follow.
constexpr int SLOT = 9;

// A file that cannot be opened gives an empty vector, on which the at() calls of the readers below
// throw instead of reading beyond the end.
std::vector<unsigned char> bytes_of(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the word together from its lowest byte upwards, so the expected layout does not depend on
// the byte order of the machine: 116, 0, 0, 0 is 116. The top byte is made unsigned before its
// shift, since 128 or more shifted by 24 does not fit an int.
std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (std::uint32_t(b.at(at + 3)) << 24);
}

float f32_at(const std::vector<unsigned char>& b, std::size_t at) { return std::bit_cast<float>(u32_at(b, at)); }

// Overwrites four bytes in place, lowest first; the vector does not grow, and a position beyond
// its end throws.
void put_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

void write_bytes(const std::string& name, const std::vector<unsigned char>& b) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Members are built in the order dir, platform, ctx and destroyed in reverse: the temporary
// directory is current before the context exists and is removed after the context has gone.
class BinaryFiles : public ::testing::Test {
protected:
    BinaryFiles() : ctx(platform) {
        // These values come back in the files: MONOS in lower case begins the file name, both
        // names and the title go into the identification text, and date and CPU time become H(1)
        // to H(4).
        testing::name_run(ctx, "MONOS", "QZMAIN");
        ctx.systb.set(TITLE, "a title of the run that is longer than sixty characters in all, cut");
        testing::set_date(ctx, 2026, 12, 17);
        ctx.systa(ICPUMS) = 4321;
    }

    // Writes n items of nit words (item i, word w holds 1000 i + w) and ends the file.
    void write_items(const char* name, int nit, int n, int mode = 5) {
        BinaryFile f;
        // Modes 1 to 4 store zero in H(5), mode 5 keeps it; the nonzero value lets a test tell the
        // two apart.
        f.h(5) = 7.5f;
        // A positive mode opens the file and writes the header, 0 adds one item, and -1 writes the
        // end marker. The same BinaryFile has to go through all three, as it carries the state of
        // the file between calls.
        binoff(ctx, mode, SLOT, name, {}, nit, f);
        std::vector<float> item(nit);
        for (int i = 0; i < n; ++i) {
            for (int w = 0; w < nit; ++w) item[w] = 1000.0f * i + w;
            binoff(ctx, 0, SLOT, name, item, nit, f);
        }
        binoff(ctx, -1, SLOT, name, {}, nit, f);
        ctx.units.close(SLOT, CloseKey::Keep);
    }

    // Reads every item back; returns them and the final IPOS.
    std::vector<std::vector<float>> read_items(const char* name, int& ipos, BinaryFile& f) {
        biniff(ctx, 1, SLOT, name, {}, f);
        std::vector<std::vector<float>> items;
        // The item width is known only after the opening call has read the header, so the buffer
        // is sized here and not earlier.
        std::vector<float> item(f.nit);
        for (;;) {
            biniff(ctx, 0, SLOT, name, item, f);
            // A negative IPOS means that the end marker was met and item holds no new data, hence
            // the test before the push.
            if (f.ipos < 0) break;
            items.push_back(item);
        }
        ipos = f.ipos;
        ctx.units.close(SLOT, CloseKey::Keep);
        return items;
    }

    testing::TempDir dir;
    FakePlatform platform;
    Context ctx;
};

TEST_F(BinaryFiles, FileWithoutItemsIsHeaderAndMarkerRecord) {
    write_items("BINFO", 3, 0, 1);
    const auto b = bytes_of("monos.binfo");
    // The header takes 4 + 116 + 4 = 124 bytes and one data record 4 + 792 + 4 = 800, together
    // 924.
    ASSERT_EQ(b.size(), 924u);
    // Header record: 29 words framed by their byte count.
    EXPECT_EQ(u32_at(b, 0), 116u);
    // Four integers open the header: words per data record (198), words per item (3), whole items
    // per record (198 / 3 = 66) and the number of H values (5). With 80 characters (20 words) and
    // the five H values that makes 29 words.
    EXPECT_EQ(u32_at(b, 4), 198u);
    EXPECT_EQ(u32_at(b, 8), 3u);
    EXPECT_EQ(u32_at(b, 12), 66u);
    EXPECT_EQ(u32_at(b, 16), 5u);
    // The names fill 20 characters, which leaves 60 of the 80 for the title; the rest of the title
    // is cut.
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 100),
              "BINFO MONOS QZMAIN  a title of the run that is longer than sixty characters in a");
    const float h[] = {2026, 12, 17, 4321, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f32_at(b, 100 + 4 * i), h[i]) << "H(" << i + 1 << ")";
    EXPECT_EQ(u32_at(b, 120), 116u);
    // Data record: the marker, then 197 zero words.
    EXPECT_EQ(u32_at(b, 124), 792u);
    EXPECT_EQ(f32_at(b, 128), -67000000.0f);
    for (int w = 1; w < 198; ++w) ASSERT_EQ(u32_at(b, 128 + 4 * w), 0u) << "word " << w + 1;
    EXPECT_EQ(u32_at(b, 920), 792u);

    BinaryFile f;
    int ipos = 0;
    EXPECT_TRUE(read_items("BINFO", ipos, f).empty());
    // No item precedes the marker, so it is the first word of its record, which is reported by a
    // value of its own and not by a word count.
    EXPECT_EQ(ipos, BIN_END_AT_RECORD_START);
    EXPECT_EQ(f.nit, 3);
    EXPECT_EQ(ctx.systb.get(CARD).substr(0, 20), "BINFO MONOS QZMAIN  ");
}

TEST_F(BinaryFiles, ItemsRoundTripForSeveralWidths) {
    // end_ipos is minus the number of words before the marker in its record. Example: 80 items of
    // 5 words go 39 to a record, so two items (10 words) stand in the third record and the result
    // is -10. When the items fill their records exactly, the marker opens a new record and the
    // result is -999.
    struct Case { int nit, n, end_ipos; };
    const Case cases[] = {
        {1, 1, -1},   {1, 198, -999}, {1, 199, -1},
        {3, 65, -195}, {3, 66, -999}, {3, 67, -3},
        {4, 50, -4},  {5, 39, -999},  {5, 40, -5}, {5, 80, -10},
        {9, 23, -9},  {66, 3, -999},  {198, 2, -999}, {100, 1, -999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("NIT " + std::to_string(c.nit) + " items " + std::to_string(c.n));
        write_items("BINFC", c.nit, c.n);
        const int nrr = 198 / c.nit;
        // The marker needs a place too, hence the + 1: 65 items of 3 words share one record with
        // it (65 / 66 + 1 = 1), while 66 items push it into a second (66 / 66 + 1 = 2).
        const std::size_t records = c.n / nrr + 1;
        EXPECT_EQ(std::filesystem::file_size("monos.binfc"), 124 + 800 * records);
        BinaryFile f;
        int ipos = 0;
        const auto items = read_items("BINFC", ipos, f);
        ASSERT_EQ(static_cast<int>(items.size()), c.n);
        for (int i = 0; i < c.n; ++i) {
            for (int w = 0; w < c.nit; ++w) ASSERT_EQ(items[i][w], 1000.0f * i + w) << i << " " << w;
        }
        EXPECT_EQ(ipos, c.end_ipos);
        EXPECT_EQ(f.nit, c.nit);
    }
}

TEST_F(BinaryFiles, WordsAfterTheLastWholeItemAreZero) {
    write_items("BINFC", 5, 40);  // 39 items fill words 1-195 of the first record
    const auto b = bytes_of("monos.binfc");
    const std::size_t first = 124 + 4;
    // Item 38, the 39th, ends in word 195, and its last word holds 1000 x 38 + 4. An item is not
    // split between records, so words 196 to 198 stay unused.
    EXPECT_EQ(f32_at(b, first + 4 * 194), 38004.0f);
    for (int w = 195; w < 198; ++w) EXPECT_EQ(u32_at(b, first + 4 * w), 0u) << "word " << w + 1;
    const std::size_t second = 124 + 800 + 4;
    EXPECT_EQ(f32_at(b, second), 39000.0f);
    // Item 39 takes words 1 to 5 of the second record and the marker follows directly in word 6.
    EXPECT_EQ(f32_at(b, second + 4 * 5), -67000000.0f);
}

TEST_F(BinaryFiles, HeaderValuesAndTheirCount) {
    struct Case { int mode, nh; };
    // Modes 1 to 5 store five H values; a larger mode is itself the number of values. The upper
    // limit follows from the record: 4 integers + 20 words of text + 174 values = 198 words.
    for (const Case& c : {Case{1, 5}, Case{2, 5}, Case{3, 5}, Case{4, 5}, Case{5, 5}, Case{31, 31}, Case{174, 174}}) {
        BinaryFile f;
        // Starts at 5 because opening the file sets H(1) to H(4) from date and CPU time. Every
        // further place is filled, so that values which should have been cleared would show.
        for (int i = 5; i <= BIN_RECORD_WORDS; ++i) f.h(i) = 100.0f + i;
        binoff(ctx, c.mode, SLOT, "BINFFT", {}, 2, f);
        for (int i = c.nh + 1; i <= BIN_RECORD_WORDS; ++i) ASSERT_EQ(f.h(i), 0.0f) << i;  // cleared
        binoff(ctx, -1, SLOT, "BINFFT", {}, 2, f);
        ctx.units.close(SLOT, CloseKey::Keep);

        BinaryFile r;
        biniff(ctx, 1, SLOT, "BINFFT", {}, r);
        // Directly after opening, IPOS is minus the number of H values, so here a negative value
        // does not mean the end of the data.
        EXPECT_EQ(r.ipos, -c.nh) << c.mode;
        EXPECT_EQ(r.h(4), 4321.0f);
        EXPECT_EQ(r.h(5), c.mode <= 4 ? 0.0f : 105.0f) << c.mode;
        EXPECT_EQ(r.h(c.nh), c.nh == 5 && c.mode <= 4 ? 0.0f : 100.0f + c.nh);
        for (int i = c.nh + 1; i <= BIN_RECORD_WORDS; ++i) ASSERT_EQ(r.h(i), 0.0f) << i;
        ctx.units.close(SLOT, CloseKey::Keep);
    }
    BinaryFile f;
    // One value more would make a header of 199 words, so mode 175 is refused.
    const ErrorStop e = stop_of([&] { binoff(ctx, 175, SLOT, "BINFFT", {}, 2, f); });
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.routine, "BINOX");
}

TEST_F(BinaryFiles, EndMarkerIsRecognisedByValue) {
    write_items("BINDUA", 2, 3);
    auto b = bytes_of("monos.bindua");
    const std::size_t data = 124 + 4;
    struct Case { float first; int items; };
    // The first word of an item ends the data when it is -66900000 or lower; the marker need not
    // be exactly the -67000000 that is written. The next float towards zero is ordinary data, and
    // then all three items are read.
    for (const Case& c : {Case{-66900000.0f, 1}, Case{std::nextafter(-66900000.0f, 0.0f), 3}}) {
        // With two words per item, item 2 begins 8 bytes into the data. The second case overwrites
        // the word of the first, so b needs no fresh copy.
        put_u32(b, data + 8, std::bit_cast<std::uint32_t>(c.first));  // first word of item 2
        write_bytes("monos.bindua", b);
        BinaryFile f;
        int ipos = 0;
        EXPECT_EQ(static_cast<int>(read_items("BINDUA", ipos, f).size()), c.items) << c.first;
    }
}

TEST_F(BinaryFiles, ForeignIdentificationIsAWarningOnly) {
    write_items("BINFO", 3, 2);
    // The copy still carries BINFO in its header while its file name says BINFC2; both items must
    // be readable all the same.
    std::filesystem::copy_file("monos.binfo", "monos.binfc2");
    BinaryFile f;
    int ipos = 0;
    EXPECT_EQ(read_items("BINFC2", ipos, f).size(), 2u);
    ASSERT_FALSE(platform.output.empty());
    EXPECT_EQ(platform.output.front(), " Warning: filename conflict, file: BINFC2 interal i.d.: BINFO");
}

TEST_F(BinaryFiles, ErrorStops) {
    // 66 items fill the first data record and 4 go into the second, so a file can be cut between
    // the two.
    write_items("BINFO", 3, 70);
    const auto good = bytes_of("monos.binfo");
    std::vector<float> item(3);
    BinaryFile f;
    struct Case {
        const char* name;
        std::function<void()> action;
        int code;
        const char* routine;
        const char* text;
    };
    const Case cases[] = {
        {"reader slot", [&] { biniff(ctx, 0, 21, "BINFO", item, f); }, -4, "BINIFF", " IFI?"},
        {"writer slot", [&] { binoff(ctx, -1, 0, "BINFO", item, 3, f); }, -4, "BINOFF", " IFO?"},
        {"absent file", [&] { biniff(ctx, 1, SLOT, "BINDIF", item, f); }, 0, "BINIX",
         "Binary input file MONOS  BINDIF not found"},
        {"header cut short",
         [&] {
             // Keeps 4 + 52 + 4 bytes and sets both byte counts to 52: the record is well framed
             // but has 13 words instead of 29, so it is its length that causes the stop.
             std::vector<unsigned char> cut(good.begin(), good.begin() + 60);
             put_u32(cut, 0, 52);
             put_u32(cut, 56, 52);
             write_bytes("monos.bins", cut);
             biniff(ctx, 1, SLOT, "BINS", item, f);
         },
         120, "BINIX", " Error input file BINS  , unit number   9"},
        {"data record missing",
         [&] {
             // Header and first data record stay, 924 bytes. Reads 1 to 66 are served from that
             // record; the 67th needs the next one and stops, as no end marker was met before.
             write_bytes("monos.bindop", std::vector<unsigned char>(good.begin(), good.begin() + 124 + 800));
             biniff(ctx, 1, SLOT, "BINDOP", item, f);
             for (int i = 0; i < 67; ++i) biniff(ctx, 0, SLOT, "BINDOP", item, f);
         },
         0, "BINIFF", " Error reading input file BINDOP, unit number   9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ErrorStop e = stop_of(c.action);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.routine, c.routine);
        EXPECT_EQ(e.text, c.text);
        // Some cases stop with the file open, others before any file was opened; closing here
        // frees the slot for the next case in both situations.
        ctx.units.close(SLOT, CloseKey::Keep);
    }
}

TEST_F(BinaryFiles, PrintFlagNotesEveryOpenOnLis2) {
    filinq(ctx, slot(Slot::Lis2), "LIS2", Form::Formatted, Access::Output);
    ctx.systa(PRINT) = 1;
    write_items("BINDIF", 4, 1);
    BinaryFile f;
    biniff(ctx, 1, SLOT, "BINDIF", {}, f);
    // The listing has to be closed before it is read back through a separate stream.
    ctx.units.close_all();
    std::ifstream in("monos.lis2");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line for each opening: the calls that add the item, end the file or read the header
    // write nothing more.
    EXPECT_EQ(lines, (std::vector<std::string>{" Write binary data file BINDIF", " Read binary data file BINDIF"}));
}

// Buffer and position live in the BinaryFile, not in the routines, so calls for two files may
// alternate. The widths differ on purpose: 99 items of 2 words fill a record but only 49 items of
// 4, so the two files change records at different times.
TEST_F(BinaryFiles, SeveralFilesOpenAtOnce) {
    BinaryFile a, b;
    binoff(ctx, 5, SLOT, "BINFC", {}, 2, a);
    binoff(ctx, 5, SLOT + 1, "BINFC2", {}, 4, b);
    for (int i = 0; i < 150; ++i) {
        // The vector may be longer than the item: BINFC takes its first two words, BINFC2 all
        // four.
        const std::vector<float> item{float(i), float(-i), float(2 * i), float(3 * i)};
        binoff(ctx, 0, SLOT, "BINFC", item, 2, a);
        binoff(ctx, 0, SLOT + 1, "BINFC2", item, 4, b);
    }
    binoff(ctx, -1, SLOT, "BINFC", {}, 2, a);
    binoff(ctx, -1, SLOT + 1, "BINFC2", {}, 4, b);
    // Read back on the same slots, interleaved.
    BinaryFile ra, rb;
    std::vector<float> ia(2), ib(4);
    // Opening for reading works on a slot that still has the written file, without a close in
    // between, once the end marker is written.
    biniff(ctx, 1, SLOT, "BINFC", {}, ra);
    biniff(ctx, 1, SLOT + 1, "BINFC2", {}, rb);
    for (int i = 0; i < 150; ++i) {
        biniff(ctx, 0, SLOT, "BINFC", ia, ra);
        biniff(ctx, 0, SLOT + 1, "BINFC2", ib, rb);
        ASSERT_EQ(ia[1], float(-i));
        ASSERT_EQ(ib[3], float(3 * i));
    }
    // The 151st read meets the marker in both files.
    biniff(ctx, 0, SLOT, "BINFC", ia, ra);
    biniff(ctx, 0, SLOT + 1, "BINFC2", ib, rb);
    EXPECT_LT(ra.ipos, 0);
    EXPECT_LT(rb.ipos, 0);
}

}  // namespace
}  // namespace korx
