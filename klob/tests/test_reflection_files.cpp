// FR2BIN, BIN2FR and the FREF record and header layouts: round trips of a small list,
// the field widths of large values, the weak-reflection code and damaged lists.
#include <gtest/gtest.h>

#include "klob/reflection_files.hpp"
#include "klob/tests/klob_job.hpp"
#include "korx/binary.hpp"
#include "korx/context.hpp"
#include "korx/crystal.hpp"
#include "korx/format.hpp"
#include "korx/tests/case_name.hpp"

namespace klob::testing {
namespace {

// Reflection lists are checked at two levels: single records, headers and names through direct
// calls, and whole files through runs of KLOB. A run takes its list from monos.frefa, FR2BIN turns
// it into monos.bina, and BIN2FR writes the text again; tests that go both ways delete the text in
// between, so what they read back must come from the binary file. PRIFC is fed with binary files
// made by the test itself.
struct Fref9fCase {
    const char* name;
    int jc;
    double f;
    double sig;
    const char* line;
    int kend;
};
void PrintTo(const Fref9fCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class Fref9f : public ::testing::TestWithParam<Fref9fCase> {};

// A record has a blank, three indices of 3 columns, 2 columns for the code, 9 for F and 7 for
// sigma. Code 0 is left blank and 12 is cut to 9. When either value is too wide, both drop to two
// decimals: 12345.6000 needs 10 columns and 1000.000 needs 8. Even so 2000000.00 takes 10 columns,
// so F becomes stars and kend is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fref9f,
    ::testing::Values(Fref9fCase{"Plain", 0, 123.4567, 2.5, "   1 -2  3   123.4567  2.500", 0},
                      Fref9fCase{"WeakDigit", 2, 10.0, 3.0, "   1 -2  3 2  10.0000  3.000", 0},
                      Fref9fCase{"CodeAboveNine", 12, 10.0, 3.0, "   1 -2  3 9  10.0000  3.000", 0},
                      Fref9fCase{"LargeFTwoDecimals", 0, 12345.6, 2.0, "   1 -2  3   12345.60   2.00", 0},
                      Fref9fCase{"LargeSigmaTwoDecimals", 0, 100.0, 1000.0, "   1 -2  3     100.001000.00", 0},
                      Fref9fCase{"FOverflows", 0, 2.0e6, 2.0, "   1 -2  3  *********   2.00", 1}));

TEST_P(Fref9f, WritesTheFields) {
    const Fref9fCase& c = GetParam();
    // Starting from -1 shows up a call that never sets kend, as the expected values are 0 and 1.
    int kend = -1;
    const std::string line = fref9f(1, -2, 3, c.jc, c.f, c.sig, kend);
    if (c.kend == 0) {
        EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(kend, c.kend);
    // 1 + 9 + 2 + 9 + 7 columns; the length holds for the overflowing record too.
    EXPECT_EQ(line.size(), 28u);
}

// The written header pads the file name to six places plus a blank, so FREFB is followed by two
// blanks and FREFFO by one, while the headers read here are spaced differently. A value of 0
// leaves the code columns blank.
TEST(FrefHeader, CodesGoToH5AndBack) {
    const std::string in = "FREFB MONOS      BIJ     DIF";
    const FrefCodes codes = fref_header_codes(in);
    EXPECT_EQ(fref_h5(codes), 231.0);
    EXPECT_EQ(fref_header("FREFB", "MONOS", 231.0), "FREFB  MONOS     BIJ     DIF");
    EXPECT_EQ(fref_h5(fref_header_codes("FREF  MONOS      FRI EMP    ")), 122.0);
    EXPECT_EQ(fref_header("FREFFO", "MONOS", 0.0), "FREFFO MONOS                ");
}

// The prefixes FREF and BIN are exchanged and the suffix is kept, so a bare FREF gives a bare BIN.
TEST(FrefNames, BinAndFrefNamesFollowEachOther) {
    EXPECT_EQ(bin_name_of("FREFA"), "BINA");
    EXPECT_EQ(bin_name_of("FREFLP"), "BINLP");
    EXPECT_EQ(bin_name_of("FREF"), "BIN");
    EXPECT_EQ(fref_name_of("BINFO"), "FREFFO");
    EXPECT_EQ(fref_name_of("BINLP"), "FREFLP");
}

class Conversions : public KlobJob {
protected:
    // Unsorted, with a duplicate, a weak code (not kept), a negative sigma and an F far
    // below 5 sigma.
    static std::vector<std::string> list() {
        return {"FREFA MONOS      BIJ     DIF",
                "   1  2  3   123.45   1.50",
                "  -2  0  1 2  10.00   3.00",
                "   1  2  3   120.00   1.60",
                "   0  0  2   100.00  -3.00",
                "   4 -1  0     5.00   2.00",
                "E"};
    }
};

TEST_F(Conversions, TextToBinaryAndBack) {
    write_lines("monos.frefa", list());
    call("MONOS KLOB FR2BIN FREFA");
    run();
    ASSERT_TRUE(fs::exists("monos.bina")) << dump(file("monos.lis1"));
    EXPECT_TRUE(has_line(file("monos.lis1"), " Number of reflections:              5")) << dump(file("monos.lis1"));
    // Without this the comparison below could pass on the original text, even if BIN2FR wrote
    // nothing.
    fs::remove("monos.frefa");

    call("MONOS KLOB BIN2FR BINA");
    run();
    const std::vector<std::string> back = file("monos.frefa");
    // Order and duplicates survive: neither step sorts or merges. The reflection read with sigma
    // -3.00 returns with 3.000 and code 2, although its F is 33 times sigma. Code 2 also stands
    // beside 5.0/2.0, which had none in the input, and beside 10.0/3.0.
    const std::vector<std::string> expected = {"FREFA  MONOS     BIJ     DIF",
                                               "   1  2  3   123.4500  1.500",
                                               "  -2  0  1 2  10.0000  3.000",
                                               "   1  2  3   120.0000  1.600",
                                               "   0  0  2 2 100.0000  3.000",
                                               "   4 -1  0 2   5.0000  2.000",
                                               "E"};
    EXPECT_EQ(back, expected) << dump(back);
    EXPECT_TRUE(has_line(file("monos.lis1"), " Number of reflections (output):              5"));
}

TEST_F(Conversions, NameIsAskedWhenTheCallLineHasNone) {
    write_lines("monos.frefa", list());
    call("MONOS KLOB FR2BIN");
    // XYZ is no FREF name, so the question is put again and the second answer is used.
    run({"XYZ", "FREFA"});
    EXPECT_TRUE(terminal_mentions(" Please, give input FREF type (e.g. FREFA, FREFLP, .. ):")) << dump(platform.output);
    EXPECT_TRUE(fs::exists("monos.bina"));
}

struct BadListCase {
    const char* name;
    std::vector<std::string> lines;
    const char* message;
};
void PrintTo(const BadListCase& c, std::ostream* os) { *os << korx::testing::case_name(c.name); }

class BadList : public Conversions, public ::testing::WithParamInterface<BadListCase> {};

// The E record proves that a list is complete, so a list cut off after a good reflection is
// refused. An empty file and a foreign header get the same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadList,
    ::testing::Values(BadListCase{"NoEndRecord", {"FREFA MONOS", "   1  2  3   123.45   1.50"}, "without its E record"},
                      BadListCase{"EmptyFile", {}, "Input file is not a FREF file"},
                      BadListCase{"NotFref", {"HKLF MONOS", "E"}, "Input file is not a FREF file"},
                      BadListCase{"Unreadable", {"FREFA MONOS", "   1  x  3   123.45   1.50", "E"}, "Unreadable record"}));

TEST_P(BadList, StopsAndLeavesNoBinaryFile) {
    write_lines("monos.frefa", GetParam().lines);
    call("MONOS KLOB FR2BIN FREFA");
    run();
    const auto lis1 = file("monos.lis1");
    EXPECT_TRUE(mentions(lis1, GetParam().message)) << dump(lis1);
    EXPECT_TRUE(mentions(lis1, "ERROR STOP IN FR2BIN")) << dump(lis1);
    // A partial binary file would look like a finished one to a later step.
    EXPECT_FALSE(fs::exists("monos.bina"));
}

TEST_F(Conversions, AbsentListStops) {
    // No list is written beforehand; an absent file has its own message, different from that for
    // an empty one.
    call("MONOS KLOB FR2BIN FREFA");
    run();
    const auto lis1 = file("monos.lis1");
    EXPECT_TRUE(mentions(lis1, " No FREFxx file")) << dump(lis1);
    EXPECT_FALSE(fs::exists("monos.bina"));
}

TEST_F(Conversions, OverflowWritesTheWholeListThenStops) {
    // The F of the first reflection is valid input and fits the binary file; it overflows only
    // when BIN2FR writes it in 9 columns.
    write_lines("monos.frefa", {"FREFA MONOS", "   1  2  3  2000000.0   1.50", "   1  1  1   123.45   1.50", "E"});
    call("MONOS KLOB FR2BIN FREFA");
    run();
    fs::remove("monos.frefa");
    call("MONOS KLOB BIN2FR BINA");
    run();
    const auto back = file("monos.frefa");
    // Header, two reflections and E: the overflow in the first reflection must not cut the list
    // short. An ASSERT is needed because the lines are indexed next.
    ASSERT_EQ(back.size(), 4u) << dump(back);
    EXPECT_EQ(back[1].substr(12, 9), "*********");
    EXPECT_EQ(back[3], "E");
    const auto lis1 = file("monos.lis1");
    EXPECT_TRUE(mentions(lis1, " Fobs or sig for refl.  1  2  3 to big Fobs =")) << dump(lis1);
    EXPECT_TRUE(mentions(lis1, "Check stars (****) in output FREF-file")) << dump(lis1);
}

// PRIFC: Fobs and sigma scaled by H(18) of BINFC beside Fcalc and phase; a rejected
// reflection shows Fcalc -999.
TEST_F(Conversions, PrifcListsScaledFobsBesideFcalc) {
    {
        // The writer has a platform and context of its own, and both units are closed before the
        // block ends, so the files are complete when the run opens them.
        FakePlatform writer;
        korx::Context ctx(writer);
        ctx.systb.set(korx::CCODE, "MONOS");
        korx::BinaryFile fo;
        fo.h(5) = -1.0f;
        korx::binoff(ctx, 5, 11, "BINFO", {}, 3, fo);
        korx::BinaryFile fc;
        fc.h(18) = 2.0f;
        korx::binoff(ctx, 27, 13, "BINFC", {}, 2, fc);
        // The first number packs the indices as 40000h + 200k + l: 40403 is 1 2 3, and -39600 is
        // -40000 + 400, thus -1 2 0. F and sigma follow.
        const std::vector<std::array<float, 3>> obs = {{40403.0f, 10.5f, 0.25f}, {-39600.0f, 4.0f, 1.0f}};
        const std::vector<std::array<float, 2>> calc = {{19.5f, 135.0f}, {-999.0f, 0.0f}};
        // The two files run in step: record i of BINFC belongs to record i of BINFO and carries no
        // indices itself.
        for (std::size_t i = 0; i < obs.size(); ++i) {
            korx::binoff(ctx, 0, 11, "BINFO", obs[i], 3, fo);
            korx::binoff(ctx, 0, 13, "BINFC", calc[i], 2, fc);
        }
        korx::binoff(ctx, -1, 11, "BINFO", {}, 3, fo);
        korx::binoff(ctx, -1, 13, "BINFC", {}, 2, fc);
        ctx.units.close(11, korx::CloseKey::Keep);
        ctx.units.close(13, korx::CloseKey::Keep);
    }
    call("MONOS KLOB PRIFC");
    run();
    const auto lis2 = file("monos.lis2");
    const korx::Crystal crys = korx::testing::monoclinic_crystal();
    const double s1 = korx::hklstl(crys, {1, 2, 3}).stl;
    const double s2 = korx::hklstl(crys, {-1, 2, 0}).stl;
    EXPECT_TRUE(has_line(lis2, " Scale applied to Fobs:    2.0000")) << dump(lis2);
    // The scale 2 acts on F and sigma alike, 10.5 to 21.0 and 0.25 to 0.5, while Fcalc 19.5 and
    // the phase stay as stored. The last column is computed with the test crystal, so it agrees
    // only if the job uses the same cell.
    EXPECT_TRUE(has_line(lis2, korx::fmt::line("(1X,3I3,2X,2(F9.3,F7.2),F9.5)", {1L, 2L, 3L, 21.0, 0.5, 19.5, 135.0, s1})))
        << dump(lis2);
    EXPECT_TRUE(has_line(lis2, korx::fmt::line("(1X,3I3,2X,2(F9.3,F7.2),F9.5)", {-1L, 2L, 0L, 8.0, 2.0, -999.0, 0.0, s2})))
        << dump(lis2);
    EXPECT_TRUE(mentions(file("monos.lis1"), " Number of reflections     2"));
}

}  // namespace
}  // namespace klob::testing
