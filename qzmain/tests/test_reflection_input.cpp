// Reflection input files: which file is read, the header checks, F or F**2 of SHELX-type
// files through the HKLF number (and its record in CRYSIN), and the record readers of
// every format.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "korx/cards.hpp"
#include "korx/runctl.hpp"
#include "qzmain/reflection_input.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {
namespace {

class ReflectionInput : public MergeFixture {
protected:
    std::vector<InputReflection> read_all() {
        std::vector<InputReflection> out;
        InputReflection refl;
        while (meread(ctx, reader, refl) == MEREAD_DELIVERED) out.push_back(refl);
        return out;
    }
    korx::ErrorStop stop_of() {
        try {
            read_all();
        } catch (const korx::ErrorStop& stop) {
            ctx.units.close(REFLECTION_SLOT, korx::CloseKey::Keep);  // the process would end here
            return stop;
        }
        ADD_FAILURE() << "no error stop";
        return {};
    }
    ReflectionReader reader;
};

TEST_F(ReflectionInput, FirstFileInSearchOrderIsRead) {
    // Each file carries one reflection whose F names the file.
    struct Case {
        std::vector<std::string> present;
        double f_read;
    };
    const Case cases[] = {
        {{"frefa", "hkl"}, 3.0},
        {{"frefb", "frefc", "frefa", "fref", "card3", "shelx", "hkl", "cif", "shelxl"}, 1.0},
        {{"fref", "card3"}, 4.0},
        {{"card3", "hkl"}, 5.0},
        {{"shelx", "hkl", "shelxl"}, 6.0},
        {{"hkl", "shelxl"}, 7.0},
        {{"shelxl"}, 9.0},
    };
    const std::vector<std::string> names{"frefb", "frefc", "frefa", "fref", "card3", "shelx", "hkl", "cif", "shelxl"};
    write_lines("test.crysin", {"TITLE x", "HKLF 3", "END"});
    for (const Case& c : cases) {
        for (const auto& n : names) std::filesystem::remove("test." + n);
        for (const auto& n : c.present) {
            const double f = static_cast<double>(std::find(names.begin(), names.end(), n) - names.begin() + 1);
            std::vector<std::string> lines;
            if (n.starts_with("fref")) {
                lines = fref_lines({{1, 2, 3, f, 0.5}});
                lines.insert(lines.begin(), korx::kerc2u(n) + " TEST");
            } else if (n == "card3") {
                lines = {"CARD3 TEST", korx::fmt::line("(A1,3I3,I2,F7.2,F5.2)", {std::string(" "), 1L, 2L, 3L, 0L, f, 0.5}), "E"};
            } else if (n == "cif") {
                lines = {"data_test", "_refln_scale_group_code", "1 2 3 " + std::to_string(f) + " 0.5"};
            } else {
                lines = shelx_lines({{1, 2, 3, f, 0.5}});
            }
            write_lines("test." + n, lines);
        }
        reader = ReflectionReader{};
        const auto got = read_all();
        ASSERT_EQ(got.size(), 1u) << c.present.front();
        EXPECT_DOUBLE_EQ(got[0].f, c.f_read) << c.present.front();
        EXPECT_EQ(got[0].h, (korx::Hkl{1, 2, 3}));
    }
}

TEST_F(ReflectionInput, HeaderFaultsStopAndRemoveBins) {
    struct Case {
        const char* file;
        std::vector<std::string> lines;
        const char* text;
        int code;
        const char* routine;
    };
    const Case cases[] = {
        {nullptr, {}, "No reflection file found (the names looked for are listed above)", 0, "DODEVO"},
        {"test.frefa", {}, " Empty IHKL file", 119, "MEREAD"},
        {"test.frefa", {"XREFA TEST"}, "File name and header inconsistent", 0, "DODEVO"},
        {"test.card3", {"FREF TEST"}, "File name and header inconsistent", 0, "DODEVO"},
        {"test.frefb", {"FREFB OTHER"}, "Input file has incorrect CCODE", -6, "DODEVO"},
        {"test.card3", {"CARD3 OTHER"}, "Input file has incorrect CCODE", -6, "DODEVO"},
        {"test.hkl", {"TITLE my data", "   1   2   3   10.00    1.00"}, "Incorrect header record", 167, "MEREAD"},
        // Lines ended by a carriage return alone (old Mac files) are records like any
        // other: the header checks see the first record alone.
        {"test.hkl", {"TITLE my data\r   1   2   3   10.00    1.00\r   0   0   0    0.00    0.00\r"},
         "Incorrect header record", 167, "MEREAD"},
        {"test.frefa", {"XREFA TEST\r 1  1  1 0   10.00   1.00\rE"}, "File name and header inconsistent", 0, "DODEVO"},
        {"test.cif", {"data_test", "_refln_index_h"}, "Incorrect CIF file", 190, "MEREAD"},
        {"test.cif", {"data_test", "END", "_refln_scale_group_code"}, "Incorrect CIF file", 190, "MEREAD"},
        {"test.cif", {"_refln_intensity_calc", "_refln_scale_group_code"}, "CIF file with intensities", 190, "MEREAD"},
    };
    for (const Case& c : cases) {
        for (const char* n : {"test.frefa", "test.frefb", "test.card3", "test.hkl", "test.cif"}) std::filesystem::remove(n);
        if (c.file != nullptr) write_lines(c.file, c.lines);
        korx::BinaryFile bins;
        korx::binoff(ctx, 4, 13, "BINS", {}, 3, bins);
        ASSERT_TRUE(ctx.units.exists("test.bins"));  // open: on the disk from its close on
        reader = ReflectionReader{};
        const korx::ErrorStop stop = stop_of();
        EXPECT_EQ(stop.text, c.text) << c.text;
        EXPECT_EQ(stop.code, c.code) << c.text;
        EXPECT_EQ(stop.routine, c.routine) << c.text;
        EXPECT_FALSE(ctx.units.exists("test.bins")) << c.text;  // neither open nor on the disk
    }
}

// A SHELX record whose index field holds no whole number, or whose fields hold more than
// one item (a file in free format), stops the merge at that line: the file, the line and
// the fault in the stop, the record shouted before it, BINS removed.
TEST_F(ReflectionInput, ShelxRecordsOutsideTheFixedColumnsStop) {
    struct Case {
        std::vector<std::string> lines;
        const char* text;
        const char* shown;
    };
    const std::string good = "   1   2   3   10.00    1.00";
    const Case cases[] = {
        {{good, "   0 7.5   1   12.32    1.00", good}, "test.hkl line 2: k '7.5' is not a whole number",
         " '   0 7.5   1   12.32    1.00'"},
        {{"HKLF 4", good, good, "  .5   1   1   12.32    1.00"}, "test.hkl line 4: h '.5' is not a whole number",
         " '  .5   1   1   12.32    1.00'"},
        {{good, "   1   2 3e1   12.32    1.00"}, "test.hkl line 2: l '3e1' is not a whole number", nullptr},
        {{"1 2 3 45.6 7.8", "0 0 0 0 0"}, "test.hkl line 1 is not in SHELX fixed columns (3I4,2F8.2)",
         " '1 2 3 45.6 7.8'"},
        {{"HKLF 4", "    1    2    3   45.60    7.80"}, "test.hkl line 2 is not in SHELX fixed columns (3I4,2F8.2)",
         nullptr},
        {{good, "   1   2   3   10.00 1.00 12"}, "test.hkl line 2 is not in SHELX fixed columns (3I4,2F8.2)", nullptr},
        {{good, "   1\t   2   3   10.00    1.00"}, "test.hkl line 2 is not in SHELX fixed columns (3I4,2F8.2)", nullptr},
    };
    write_lines("test.crysin", {"HKLF 4", "END"});
    for (const Case& c : cases) {
        write_lines("test.hkl", c.lines);
        korx::BinaryFile bins;
        korx::binoff(ctx, 4, 13, "BINS", {}, 3, bins);
        reader = ReflectionReader{};
        platform.output.clear();
        const korx::ErrorStop stop = stop_of();
        EXPECT_EQ(stop.text, c.text);
        EXPECT_EQ(stop.code, 0) << c.text;
        EXPECT_EQ(stop.routine, "MEREAD") << c.text;
        EXPECT_FALSE(std::filesystem::exists("test.bins")) << c.text;
        if (c.shown != nullptr) {
            EXPECT_TRUE(contains(platform.output, c.shown)) << c.text;
        }
    }
}

// Signed and blank index fields, a carriage return and a batch number beyond column 28
// are within the layout; so are value and sigma fields that fill their 8 columns and
// touch, with a batch number and direction cosines after them (3I4,2F8.2,I4,6F8.5), and
// the end record with a carriage return.
TEST_F(ReflectionInput, ShelxRecordsWithinTheFixedColumnsAreRead) {
    write_lines("test.crysin", {"HKLF 3", "END"});
    write_lines("test.hkl", {"  -1  +2       10.00    1.00   7\r", "  12 -13  -0   20.50    2.00",
                             "-100 999  -512345.6712345.67   1-0.12345 0.54321-0.11111 0.22222-0.33333 0.44444\r",
                             "   0   0   0\r", "   1   1   1   99.99    9.99"});
    const auto got = read_all();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].h, (korx::Hkl{-1, 2, 0}));
    EXPECT_DOUBLE_EQ(got[0].f, 10.0);
    EXPECT_EQ(got[1].h, (korx::Hkl{12, -13, 0}));
    EXPECT_DOUBLE_EQ(got[1].sig, 2.0);
    EXPECT_EQ(got[2].h, (korx::Hkl{-100, 999, -5}));
    EXPECT_DOUBLE_EQ(got[2].f, 12345.67);
    EXPECT_DOUBLE_EQ(got[2].sig, 12345.67);
}

// Reflection files written on any system, or edited on two: every record ends at LF, CR LF
// or a carriage return alone, wherever it stands, and every reflection is read (one CR
// alone further down the file once dropped the reflection after it).
TEST_F(ReflectionInput, EveryLineEndEndsARecord) {
    struct Case {
        const char* file;
        std::vector<std::string> header;  // records before the data
        std::string end;                  // the line end of every record but one
        std::size_t odd;                  // the record that ends in `odd_end` instead
        std::string odd_end;
    };
    const std::vector<Obs> obs = {{1, 2, 3, 10.0, 1.0}, {2, 2, 3, 11.0, 1.0}, {-3, 0, 4, 12.0, 1.0},
                                  {4, 1, 1, 13.0, 1.0}};
    const Case cases[] = {
        {"test.hkl", {}, "\r", 0, "\r"},
        {"test.hkl", {}, "\r\n", 2, "\r"},
        {"test.hkl", {"HKLF 3"}, "\n", 3, "\r"},
        {"test.hkl", {}, "\r\r\n", 1, "\r"},
        {"test.hkl", {}, "\n", 4, "\r"},  // the 0 0 0 record
        {"test.frefa", {"FREFA TEST"}, "\r", 0, "\r"},
        {"test.frefa", {"FREFA TEST"}, "\n", 0, "\r"},  // the header record
    };
    write_lines("test.crysin", {"HKLF 3", "END"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " odd record " + std::to_string(c.odd));
        for (const char* n : {"test.frefa", "test.hkl"}) std::filesystem::remove(n);
        std::vector<std::string> records = c.header;
        for (const std::string& r : c.file == std::string("test.hkl") ? shelx_lines(obs) : fref_lines(obs))
            records.push_back(r);
        std::string bytes;
        for (std::size_t i = 0; i < records.size(); ++i) bytes += records[i] + (i == c.odd ? c.odd_end : c.end);
        std::ofstream(c.file, std::ios::binary) << bytes;
        reader = ReflectionReader{};
        std::vector<InputReflection> got;
        try {
            got = read_all();
        } catch (const korx::ErrorStop& stop) {
            ctx.units.close(REFLECTION_SLOT, korx::CloseKey::Keep);
            ADD_FAILURE() << "error stop: " << stop.text;
            continue;
        }
        EXPECT_EQ(got.size(), obs.size());
        for (std::size_t i = 0; i < std::min(got.size(), obs.size()); ++i) {
            EXPECT_EQ(got[i].h, (korx::Hkl{double(obs[i].h), double(obs[i].k), double(obs[i].l)})) << i;
            EXPECT_DOUBLE_EQ(got[i].f, obs[i].f) << i;
        }
    }
}

// With no reflection file the stop lists every name looked for, in the search order.
TEST_F(ReflectionInput, MissingReflectionFileNamesTheFilesLookedFor) {
    platform.output.clear();
    const korx::ErrorStop stop = stop_of();
    EXPECT_EQ(stop.text, "No reflection file found (the names looked for are listed above)");
    std::string terminal;
    for (const auto& line : platform.output) terminal += line + " \n";
    std::size_t at = terminal.find("the names looked for, in this order:");
    ASSERT_NE(at, std::string::npos) << terminal;
    for (const char* name : {"test.frefb ", "test.frefc ", "test.frefa ", "test.fref ", "test.card3 ", "test.shelx ",
                             "test.hkl ", "test.cif ", "test.shelxl "}) {
        const std::size_t next = terminal.find(name, at);
        EXPECT_NE(next, std::string::npos) << name << " missing or out of order: " << terminal;
        if (next != std::string::npos) at = next;
    }
}

TEST_F(ReflectionInput, PlainFrefAcceptsAnyHeaderAndReadsCodes) {
    auto lines = fref_lines({{1, 0, 0, 60.0, 2.0, 2}, {-2, 3, 1, 12.5, 0.25, 0}});
    lines.insert(lines.begin(), "whatever header");
    write_lines("test.fref", lines);
    const auto got = read_all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].jc, 2);
    EXPECT_DOUBLE_EQ(got[0].f, 60.0);
    EXPECT_EQ(got[1].h, (korx::Hkl{-2, 3, 1}));
    EXPECT_DOUBLE_EQ(got[1].sig, 0.25);
    EXPECT_TRUE(contains(file("test.lis1"), " Input data file: FREF   Header: whatever header"));
}

TEST_F(ReflectionInput, MissingEndMarksWarnAndEndTheData) {
    struct Case {
        const char* file;
        std::vector<std::string> lines;
        const char* warning;
    };
    const Case cases[] = {
        {"test.fref", {"FREF TEST", fref_lines({{1, 1, 1, 10.0, 1.0}}, false)[0]}, " Warning: sentinel E missing on FREF file !"},
        {"test.hkl", shelx_lines({{1, 1, 1, 10.0, 1.0}}, false), " Warning: sentinel 0 0 0 missing on refl.file !"},
    };
    write_lines("test.crysin", {"HKLF 3", "END"});
    for (const Case& c : cases) {
        for (const char* n : {"test.fref", "test.hkl"}) std::filesystem::remove(n);
        write_lines(c.file, c.lines);
        reader = ReflectionReader{};
        platform.output.clear();
        EXPECT_EQ(read_all().size(), 1u) << c.file;
        EXPECT_TRUE(contains(platform.output, c.warning)) << c.file;
    }
}

TEST_F(ReflectionInput, Card3EndCardAndEmptySlots) {
    const std::string slot2 = korx::fmt::line("(1X,3I3,I2,F7.2,F5.2)", {2L, 0L, 0L, 2L, 20.0, 1.0});
    const std::string empty = korx::fmt::line("(1X,3I3,I2,F7.2,F5.2)", {0L, 0L, 0L, 0L, 0.0, 0.0});
    const std::string first = korx::fmt::line("(A1,3I3,I2,F7.2,F5.2)", {std::string(" "), 1L, 0L, 0L, 0L, 10.0, 1.0});
    const std::string card_e = korx::fmt::line("(A1,3I3,I2,F7.2,F5.2)", {std::string("E"), 5L, 5L, 5L, 0L, 50.0, 1.0});
    write_lines("test.card3", {"CARD3 TEST", first + empty + slot2, first + slot2, card_e});
    const auto got = read_all();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].h, (korx::Hkl{1, 0, 0}));
    EXPECT_EQ(got[1].h, (korx::Hkl{2, 0, 0}));
    EXPECT_EQ(got[1].jc, 2);
    EXPECT_DOUBLE_EQ(got[1].f, 20.0);
    EXPECT_EQ(got[3].h, (korx::Hkl{2, 0, 0}));
}

TEST_F(ReflectionInput, FsquaredBecomesFWithFloors) {
    struct Case {
        double f2, sig2, f, sig;
    };
    const Case cases[] = {
        {-5.0, 20.0, 0.4472136, 22.36068},  // F**2 raised to sigma/100
        {100.0, 10.0, 10.0, 0.5},
        {0.0, 0.0, 0.01, 0.0},               // the absolute floor 0.0001
    };
    for (const Case& c : cases) {
        double f = c.f2, sig = c.sig2;
        fsquared_to_f(f, sig);
        EXPECT_NEAR(f, c.f, 1e-6) << c.f2;
        EXPECT_NEAR(sig, c.sig, 1e-4) << c.f2;
    }
}

// A CRYSIN the user named in capitals gets the HKLF record under that name; no second
// CRYSIN in lower case appears beside it.
TEST_F(ReflectionInput, HklfRecordWrittenIntoCrysinNamedInCapitals) {
    write_lines("test.hkl", {"HKLF 4", shelx_lines({{1, 2, 3, 100.0, 10.0}})[0]});
    write_lines("TEST.CRYSIN", {"TITLE t", "CELL 1 2 3", "END"});
    ASSERT_EQ(read_all().size(), 1u);
    EXPECT_EQ(read_lines("TEST.CRYSIN"), (std::vector<std::string>{"TITLE t", "CELL 1 2 3", "HKLF   4", "END"}));
    EXPECT_FALSE(std::filesystem::exists("test.crysin"));
}

// The files read for the HKLF number under a name in two cases stop the merge naming
// both, before either is read; one file under both names (a hard link) is read.
TEST_F(ReflectionInput, HklfSourcesInTwoCasesStop) {
    struct Case {
        const char* lower;
        const char* upper;
        std::vector<std::string> lines;
        const char* text;  // nullptr: no stop, HKLF 4 read
    };
    const Case cases[] = {
        {"test.ins", "TEST.INS", {"TITL x", "HKLF 4", "END"}, "Two INS files: test.ins and TEST.INS"},
        {"test.res", "TEST.RES", {"TITL x", "HKLF 4", "END"}, "Two RES files: test.res and TEST.RES"},
        {"test.crysin", "TEST.CRYSIN", {"TITLE t", "HKLF 4", "END"}, "Two CRYSIN files: test.crysin and TEST.CRYSIN"},
        {"test.ins", nullptr, {"TITL x", "HKLF 4", "END"}, nullptr},
    };
    for (const Case& c : cases) {
        for (const char* n : {"test.hkl", "test.ins", "TEST.INS", "test.res", "TEST.RES", "test.crysin", "TEST.CRYSIN",
                              "test.qzlog"}) {
            std::filesystem::remove(n);
        }
        write_lines("test.hkl", shelx_lines({{1, 2, 3, 100.0, 10.0}}));
        write_lines(c.lower, c.lines);
        if (c.upper != nullptr) {
            write_lines(c.upper, c.lines);
        } else {
            std::filesystem::create_hard_link(c.lower, "TEST.INS");
        }
        reader = ReflectionReader{};
        if (c.text == nullptr) {
            const auto got = read_all();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_NEAR(got[0].f, 10.0, 1e-9);
            continue;
        }
        const korx::ErrorStop stop = stop_of();
        EXPECT_EQ(stop.text, c.text);
        EXPECT_EQ(stop.routine, "DODEVO") << c.text;
    }
}

// Where the HKLF number comes from, and what CRYSIN holds afterwards.
TEST_F(ReflectionInput, HklfNumberSources) {
    struct Case {
        const char* name;
        std::vector<std::string> hkl_head;     // records before the data
        std::vector<std::string> ins;          // empty: no INS file
        std::vector<std::string> crysin;       // empty: no CRYSIN
        std::vector<std::string> answers;      // terminal
        bool fsquared;
        std::vector<std::string> crysin_after;  // empty: not looked at
        const char* shouted;
    };
    const Case cases[] = {
        {"header HKLF 4", {"HKLF 4"}, {}, {"TITLE t", "CELL 1 2 3", "END", "after end"}, {}, true,
         {"TITLE t", "CELL 1 2 3", "HKLF   4", "END"}, " HKLF  4  :  written to the CRYSIN file"},
        {"INS HKLF 4", {}, {"TITL x", "HKLF 4", "END"}, {"TITLE t", "HKLF 3", "END"}, {}, true,
         {"TITLE t", "HKLF   4", "END"}, " HKLF on CRYSIN incorrect / discarded"},
        {"CRYSIN alone", {}, {}, {"HKLF 3", "TITLE t", "END"}, {}, false, {"HKLF 3", "TITLE t", "END"}, nullptr},
        {"same number kept", {"HKLF 4"}, {}, {"TITLE t", "HKLF 4", "END"}, {}, true,
         {"TITLE t", "HKLF 4", "END"}, nullptr},
        {"no CRYSIN", {"HKLF 3"}, {}, {}, {}, false, {}, " CRYSIN file not found: rerun CRYSDA !"},
        {"question", {}, {}, {"TITLE t", "END"}, {"maybe", "Y"}, true, {"TITLE t", "HKLF   4", "END"}, nullptr},
        {"odd number asked", {"HKLF 5"}, {}, {}, {"N"}, false, {}, " input: HKLF  5 ??"},
        {"odd number on CRYSIN", {}, {}, {"HKLF 5", "END"}, {"Y"}, true, {"HKLF   4", "END"}, " input: HKLF  5 ??"},
        {"2**31 on CRYSIN", {}, {}, {"HKLF 2147483648", "END"}, {"Y"}, true, {"HKLF   4", "END"}, " input: HKLF*** ??"},
        // Carriage returns and tabs read as blanks, on the INS and in the reflection file.
        {"INS HKLF 3 CR CR", {}, {"TITL x\r\r", "HKLF 3\r\r", "END\r\r"}, {}, {}, false, {}, nullptr},
        {"INS HKLF tab 3", {}, {"TITL\tx", "HKLF\t3", "END"}, {}, {}, false, {}, nullptr},
        {"header HKLF tab 3 CR", {"HKLF\t3\r\r"}, {}, {}, {}, false, {}, nullptr},
    };
    for (const Case& c : cases) {
        for (const char* n : {"test.hkl", "test.ins", "test.crysin", "test.qzlog"}) std::filesystem::remove(n);
        auto hkl = c.hkl_head;
        for (const auto& l : shelx_lines({{1, 2, 3, 100.0, 10.0}})) hkl.push_back(l);
        write_lines("test.hkl", hkl);
        if (!c.ins.empty()) write_lines("test.ins", c.ins);
        if (!c.crysin.empty()) write_lines("test.crysin", c.crysin);
        platform.input.assign(c.answers.begin(), c.answers.end());
        platform.output.clear();
        reader = ReflectionReader{};
        const auto got = read_all();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_NEAR(got[0].f, c.fsquared ? 10.0 : 100.0, 1e-9) << c.name;
        EXPECT_TRUE(platform.input.empty()) << c.name;
        if (c.shouted != nullptr) {
            EXPECT_TRUE(contains(platform.output, c.shouted)) << c.name;
        }
        const auto log = file("test.qzlog");
        EXPECT_TRUE(contains(log, c.fsquared ? "HKLF   4 .. HKLF number for SHELX data file"
                                             : "HKLF   3 .. HKLF number for SHELX data file"))
            << c.name;
        if (!c.crysin_after.empty()) {
            EXPECT_EQ(read_lines("test.crysin"), c.crysin_after) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists("test.voxral")) << c.name;
    }
}

// Crystal data from a CIF and no INS or RES: the CIF answers the F or F**2 question
// (the HKLF record of its embedded reflection file, else the refined coefficient),
// LIS1 says where the number came from, and the question is asked only when the CIF
// says neither.
TEST_F(ReflectionInput, HklfNumberFromTheCifOfTheCrystalData) {
    struct Case {
        const char* name;
        std::vector<std::string> cif;
        std::vector<std::string> res;      // empty: no RES file
        std::vector<std::string> answers;  // terminal
        bool fsquared;
        korx::Hkl h;                       // indices delivered for the record 1 2 3
        const char* lis1;                  // nullptr: no note of a CIF source
    };
    const std::vector<std::string> embedded_matrix = {
        "_shelx_hkl_file", ";", "   1   2   3  100.00   10.00", "   0   0   0    0.00    0.00",
        "HKLF 4 1 0 1 0 1 0 0 0 0 1", ";"};
    const Case cases[] = {
        {"coefficient Fsqd", {"data_test", "_refine_ls_structure_factor_coef  Fsqd", "_refine_ls_R_factor_gt 0.05"},
         {}, {}, true, {1, 2, 3}, " HKLF  4 taken from the CIF file: _refine_ls_structure_factor_coef Fsqd"},
        {"coefficient F on the next line", {"data_test", "_Refine_ls_structure_factor_coef", "  'F'"},
         {}, {}, false, {1, 2, 3}, " HKLF  3 taken from the CIF file: _refine_ls_structure_factor_coef F"},
        {"embedded HKLF record with a matrix", embedded_matrix, {}, {}, true, {2, 1, 3},
         " HKLF  4 taken from the HKLF record of _shelx_hkl_file in the CIF file"},
        {"neither: the question", {"data_test", "_refine_ls_structure_factor_coef Inet", "_shelx_hkl_file", ";",
                                   "   1   2   3  100.00   10.00", ";"},
         {}, {"N"}, false, {1, 2, 3}, nullptr},
        {"RES comes first", {"data_test", "_refine_ls_structure_factor_coef Fsqd"}, {"TITL x", "HKLF 3", "END"},
         {}, false, {1, 2, 3}, nullptr},
    };
    for (const Case& c : cases) {
        for (const char* n : {"test.hkl", "test.cif", "test.res", "test.crysin", "test.qzlog", "test.lis1"}) {
            std::filesystem::remove(n);
        }
        korx::testing::open_listings(ctx);  // a fresh LIS1 for each case
        write_lines("test.hkl", shelx_lines({{1, 2, 3, 100.0, 10.0}}));
        write_lines("test.cif", c.cif);
        if (!c.res.empty()) write_lines("test.res", c.res);
        write_lines("test.crysin", {"TITLE t", "END"});
        platform.input.assign(c.answers.begin(), c.answers.end());
        platform.output.clear();
        reader = ReflectionReader{};
        const auto got = read_all();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_NEAR(got[0].f, c.fsquared ? 10.0 : 100.0, 1e-9) << c.name;
        EXPECT_EQ(got[0].h, c.h) << c.name;
        EXPECT_TRUE(platform.input.empty()) << c.name;
        EXPECT_EQ(contains(platform.output, "does your file have F**2 values ?"), !c.answers.empty()) << c.name;
        const auto lis1 = file("test.lis1");
        if (c.lis1 != nullptr) {
            EXPECT_TRUE(contains(lis1, c.lis1)) << c.name;
        } else {
            EXPECT_FALSE(contains(lis1, "taken from the")) << c.name;
        }
        EXPECT_EQ(read_lines("test.crysin"),
                  (std::vector<std::string>{"TITLE t", c.fsquared ? "HKLF   4" : "HKLF   3", "END"}))
            << c.name;
    }
}

TEST_F(ReflectionInput, HklfMatrixTransformsIndices) {
    // Eleven numbers: number 4, a scale, then the rows 0 1 0, 1 0 0, 0 0 1 exchange h and k.
    struct Matrix {
        const char* head;
        korx::Hkl want;
    };
    const Matrix matrices[] = {
        {"HKLF 4 1 0 1 0 1 0 0 0 0", {1, 2, 3}},  // ten numbers: no matrix
        {"HKLF 4 1 0 1 0 1 0 0 0 0 1 9", {2, 1, 3}},
        {"HKLF 4 1 -1 0 0 0 1 0 0 0 1", {-1, 2, 3}},
    };
    for (const Matrix& m : matrices) {
        std::vector<std::string> hkl{m.head};
        for (const auto& l : shelx_lines({{1, 2, 3, 100.0, 10.0}})) hkl.push_back(l);
        write_lines("test.hkl", hkl);
        write_lines("test.crysin", {"HKLF 4", "END"});  // a plain record keeps the file's matrix
        reader = ReflectionReader{};
        const auto got = read_all();
        ASSERT_EQ(got.size(), 1u) << m.head;
        EXPECT_EQ(got[0].h, m.want) << m.head;
    }
}

TEST_F(ReflectionInput, CifLoopWithFsquaredAndWrongBlockName) {
    write_lines("test.cif", {"data_other", "loop_", "_refln_index_h", "_refln_F_squared_calc",
                             "_refln_scale_group_code", "  1  0  0  100.0  10.0 1", "# comment", "  2 -1  3  -5.0  20.0 1",
                             "_publ_section", "  3  3  3  9.0 1.0 1"});
    const auto got = read_all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0].f, 10.0, 1e-9);
    EXPECT_NEAR(got[1].f, 0.4472136, 1e-6);
    EXPECT_EQ(got[1].h, (korx::Hkl{2, -1, 3}));
    const auto lis1 = file("test.lis1");
    EXPECT_TRUE(contains(lis1, " Warning: input CIF file has incorrect CCODE"));
    EXPECT_TRUE(contains(lis1, " Input CIF file with Fobs**2 values"));
}

}  // namespace
}  // namespace qzmain::testing
