// Help text: labelled entries of the printable part of a small QZHELP file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/help.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/temp_dir.hpp"

namespace korx {
namespace {

constexpr int HELP = 3;
constexpr int TERMINAL = 6;

// A menu block before the printable part, separators, a label with text on its line,
// one without, one written with a thousandth too much, and a last entry that no "+"
// line closes.
const std::vector<std::string> FIXTURE = {
    "$MENU block of the job starter",
    "+12 menu text, not printable",
    "$XPRINT",
    "++ ---------------------------------------------",
    "+10   Listing not closed",
    "  The previous program did not finish.",
    "  Look at its listing.",
    "+11",
    "  Introduction line.",
    "++",
    "+13.0004 Thirteen",
    "  after the rounded label",
    "+20 Last entry",
    "  never closed",
};

class Help : public ::testing::Test {
protected:
    Help() : ctx(platform) {
        std::ofstream out("qzhelp");
        for (const auto& line : FIXTURE) out << line << '\n';
    }
    // Terminal lines printed by one request, trailing blanks removed.
    std::vector<std::string> print(double label) {
        platform.output.clear();
        xhelp(ctx, HELP, TERMINAL, label);
        std::vector<std::string> lines;
        for (const auto& line : platform.output) lines.emplace_back(rtrim(line));
        return lines;
    }
    // The crystal data take slot 3 after QZHELP was closed there (a label line inside).
    void open_crysda_on_help_slot() {
        std::ofstream("monos.crysda") << "CRYSDA MONOS\n+10 not help\n";
        ctx.systb.set(CCODE, "MONOS");
        ctx.units.close(HELP, CloseKey::Keep);
        filinq(ctx, HELP, "CRYSDA", Form::Formatted, Access::Input);
    }
    ErrorStop stop_of(double label) {
        try {
            xhelp(ctx, HELP, TERMINAL, label);
        } catch (const ErrorStop& stop) {
            return stop;
        }
        ADD_FAILURE() << "no error stop for label " << label;
        return {};
    }

    testing::TempDir dir;
    FakePlatform platform;
    Context ctx;
};

TEST_F(Help, EntriesInAnyOrder) {
    const std::vector<std::string> ten{" Listing not closed", "   The previous program did not finish.",
                                       "   Look at its listing."};
    const std::vector<std::string> eleven{"", "   Introduction line."};
    const std::vector<std::string> thirteen{" Thirteen", "   after the rounded label"};
    EXPECT_EQ(print(10), ten);
    EXPECT_EQ(print(11), eleven);       // continues after entry 10
    EXPECT_EQ(print(13), thirteen);     // +13.0004 is the key 13000
    EXPECT_EQ(print(10), ten);          // backwards: read again from the start
    EXPECT_EQ(print(10), ten);          // the same label twice
}

TEST_F(Help, CloseForgetsTheFile) {
    print(10);
    xhelp(ctx, 0, TERMINAL, 0.0);
    EXPECT_FALSE(ctx.units.is_open(HELP));
    EXPECT_EQ(print(11), (std::vector<std::string>{"", "   Introduction line."}));
}

TEST_F(Help, ReopensWhenAnotherFileTookTheSlot) {
    print(11);
    open_crysda_on_help_slot();
    EXPECT_EQ(print(13), (std::vector<std::string>{" Thirteen", "   after the rounded label"}));
}

TEST_F(Help, MovesToAnotherSlot) {
    constexpr int OTHER_SLOT = 12;
    print(11);
    platform.output.clear();
    xhelp(ctx, OTHER_SLOT, TERMINAL, 10);
    EXPECT_EQ(rtrim(platform.output.front()), " Listing not closed");
    EXPECT_FALSE(ctx.units.is_open(HELP));
    EXPECT_TRUE(ctx.units.is_open(OTHER_SLOT));
}

TEST_F(Help, CloseLeavesAnotherFileOnTheSlotOpen) {
    print(10);
    open_crysda_on_help_slot();
    xhelp(ctx, 0, TERMINAL, 0.0);
    EXPECT_TRUE(ctx.units.is_open(HELP));
}

TEST_F(Help, MissingLabelsStopTheRun) {
    struct Case { double label; int code; const char* text; };
    const Case cases[] = {
        {12, 990, "Error reading QZHELP file"},   // between 11 and 13; 12 is only a menu label
        {20, 990, "Error reading QZHELP file"},   // last entry, no closing "+" line
        {30, 990, "Error reading QZHELP file"},   // beyond the last label
        {0.0, 0, " QZHELP file error "},          // key 0 out of range
        {1000, 0, " QZHELP file error "},         // key 1000000 out of range
    };
    for (const Case& c : cases) {
        const ErrorStop stop = stop_of(c.label);
        EXPECT_EQ(stop.code, c.code) << c.label;
        EXPECT_EQ(stop.text, c.text) << c.label;
        EXPECT_EQ(stop.routine, "XHELP") << c.label;
    }
}

TEST_F(Help, NotFoundIsShoutedAndNothingOfTheEntryPrinted) {
    platform.output.clear();
    stop_of(20);
    ASSERT_FALSE(platform.output.empty());
    EXPECT_NE(platform.output.front().find("Requested label not found on QZHELP file"), std::string::npos);
    for (const auto& line : platform.output) EXPECT_EQ(line.find("never closed"), std::string::npos);
}

TEST_F(Help, InstallationFileHoldsTheEntriesTheProgramsPrint) {
    std::filesystem::copy_file(std::filesystem::path(QUORAN_SOURCE_DIR) / "data" / "qzhelp", "qzhelp",
                               std::filesystem::copy_options::overwrite_existing);
    for (double label : {10.0, 11.0, 160.0, 411.0, 760.0}) {
        const std::vector<std::string> lines = print(label);
        ASSERT_GE(lines.size(), 2u) << label;
        EXPECT_FALSE(lines.front().empty()) << label;
    }
}

TEST_F(Help, MissingFileStopsTheRun) {
    std::filesystem::remove("qzhelp");
    const ErrorStop stop = stop_of(10);
    EXPECT_EQ(stop.text, " QZHELP missing ");
    EXPECT_EQ(stop.code, 0);
}

}  // namespace
}  // namespace korx
