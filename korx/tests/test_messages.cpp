// Messages, listings, date and time: shout and shout2 on the three channels, the date
// of a run, the time report and the buffered integer printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korx/context.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/fake_platform.hpp"
#include "korx/tests/job_setup.hpp"
#include "korx/tests/temp_dir.hpp"
#include "korx/tests/text_files.hpp"

namespace korx {
namespace {

using testing::read_lines;
using testing::TempDir;
using Lines = std::vector<std::string>;

// A kernel with both listings open in a fresh directory (compound code MONOS).
struct Listings {
    // Members are built in this order and destroyed in reverse: the context needs the platform,
    // and the directory has to outlast the units that hold files open in it.
    TempDir dir;
    FakePlatform platform;
    Context ctx{platform};
    Listings() {
        testing::number_units(ctx);
        testing::name_run(ctx, "MONOS", "QZMAIN");
        testing::open_listings(ctx);
    }
    Lines lis1() { return close_and_read("monos.lis1"); }
    Lines lis2() { return close_and_read("monos.lis2"); }
    // Closing all units finishes both listings, so after lis1() or lis2() a test may read the
    // other file directly with read_lines.
    Lines close_and_read(const std::string& name) {
        ctx.units.close_all();
        return read_lines(name);
    }
};

// The first character is carriage control. "0" puts an empty line before the text on the listings
// but none on the terminal, and is itself replaced by a blank. shout2 leaves out the terminal, so
// that has two lines while each listing has five.
TEST(Shout, CarriageControlOnTerminalAndListings) {
    Listings k;
    shout(k.ctx, "0ABC");
    shout(k.ctx, " Plain");
    shout2(k.ctx, "0Listings only");
    EXPECT_TRUE(k.ctx.systb.is_blank(MESSAGE));
    EXPECT_EQ(k.platform.output, (Lines{" ABC", " Plain"}));
    const Lines expected{"", " ABC", " Plain", "", " Listings only"};
    EXPECT_EQ(k.lis1(), expected);
    EXPECT_EQ(read_lines("monos.lis2"), expected);
}

TEST(Shout, OnceWhenLis2IsTheLis1Slot) {
    Listings k;
    // Both listings now share slot 7, and the text must not be written there twice.
    k.ctx.systa(LUN + 7) = 7;
    shout2(k.ctx, " Once");
    EXPECT_EQ(k.lis1(), Lines{" Once"});
    EXPECT_TRUE(read_lines("monos.lis2").empty());
}

// 29 February is day 31 + 29 = 60 of the year, and 2024 counts as 124, which gives 124060. The
// clock value 905 is read as 9 h 5 min. Each listing gets the line once, from two calls.
TEST(Clock, LeapDayDateLine) {
    Listings k;
    k.platform.date = CalendarDate{2024, 2, 29};
    k.platform.hhmm = 905;
    kedate(k.ctx);
    EXPECT_EQ(k.ctx.systa(IDATE), 2024);
    EXPECT_EQ(k.ctx.systa(IDATE + 1), 2);
    EXPECT_EQ(k.ctx.systa(IDATE + 2), 29);
    kedate(k.ctx);  // a second call writes on LIS1
    const Lines line{"", "        Day number:124060. The time:  9 h  5 min. The date: 29 Feb. 2024"};
    EXPECT_EQ(k.lis1(), line);
    EXPECT_EQ(read_lines("monos.lis2"), line);
}

// The number is (year - 1900) * 1000 + day of the year. 1 March is day 61 in 2024 and day 60 in
// 2023; 2000 is a leap year, so it ends with day 366.
TEST(Clock, DayNumbers) {
    EXPECT_EQ(day_number(2024, 3, 1), 124061);
    EXPECT_EQ(day_number(2023, 3, 1), 123060);
    EXPECT_EQ(day_number(1999, 12, 31), 99365);
    EXPECT_EQ(day_number(2000, 12, 31), 100366);
}

TEST(Clock, NoDateMeansNoReports) {
    Listings k;
    k.platform.date.reset();
    kedate(k.ctx);
    k.platform.cpu_ms = 5000;
    ketime(k.ctx, 8);
    EXPECT_EQ(k.ctx.systa(IDATE), 0);
    EXPECT_EQ(k.lis2(), Lines{" TIME REPORT NOT AVAILABLE"});
}

// Times are counted from the first call, at 250 ms: 1750 - 250 = 1500, then 2500 - 250 = 2250 ms,
// printed as 2.250 s. The call in between does not move the reference.
TEST(Clock, TimeReportCountsFromTheReference) {
    Listings k;
    k.platform.date = CalendarDate{2026, 1, 5};
    kedate(k.ctx);
    k.platform.cpu_ms = 250;
    ketime(k.ctx, 0);  // the reference, never written
    k.platform.cpu_ms = 1750;
    ketime(k.ctx, 0);
    EXPECT_EQ(k.ctx.systa(ICPUMS), 1500);
    k.platform.cpu_ms = 2500;
    ketime(k.ctx, 7);
    EXPECT_EQ(k.lis1(),
              (Lines{"", " Time report. Date:   5 Jan. 2026    CPU time used by QZMAIN  :  2.250 s"}));
}

TEST(LinePrinter, BuffersUntilTheLineIsFull) {
    Listings k;
    set_message(k.ctx, "(10I4)");
    const std::vector<int> none;
    // This call takes the format from MESSAGE, which it blanks, and sets slot 7 and ten numbers a
    // line.
    linpri(k.ctx, 7, none, 10);
    EXPECT_TRUE(k.ctx.systb.is_blank(MESSAGE));
    linpri(k.ctx, 0, std::vector<int>{1, 2, 3, 4}, 4);
    linpri(k.ctx, 0, std::vector<int>{5, 6, 7, 8}, 4);
    EXPECT_TRUE(read_lines("monos.lis1").empty());
    // Eight numbers are waiting and four more would make 12, above ten, so the eight are written
    // first and the group of four starts a new line unsplit. The call with -1 then writes what is
    // left.
    linpri(k.ctx, 0, std::vector<int>{9, 10, 11, 12}, 4);
    linpri(k.ctx, -1, none, 1);
    linpri(k.ctx, -1, none, 1);  // nothing left to flush
    EXPECT_EQ(k.lis1(), (Lines{"   1   2   3   4   5   6   7   8", "   9  10  11  12"}));
}

// The vector is empty, so the count has to be checked before any number is read from it.
TEST(LinePrinter, CountOutsideTheRangeStops) {
    Listings k;
    for (int n : {0, 101}) {
        try {
            linpri(k.ctx, 0, std::vector<int>{}, n);
            FAIL() << "no stop for " << n;
        } catch (const ErrorStop& stop) {
            EXPECT_EQ(stop.text, " Incorrect number of itmes send to LINPRI");
            EXPECT_EQ(stop.routine, "LINPRI");
        }
    }
}

}  // namespace
}  // namespace korx
