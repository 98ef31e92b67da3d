// The LIS2 summary: " $TE..." lines grouped by their key in the order of first appearance,
// written in place of the "$FINISH" line; and KLOB run as a program in a job directory.
#include <gtest/gtest.h>

#include <cstdlib>

#include "klob/lis2_summary.hpp"
#include "klob/tests/klob_job.hpp"

namespace klob::testing {
namespace {

TEST(Lis2Summary, GroupsByKeyInOrderOfFirstLine) {
    // keys in columns 3-10: "TEONE   " and "TETWO   "
    const std::vector<std::string> collected = {" $TEONE   first of group one", " $TETWO   first of group two",
                                                " $TEONE   second of group one"};
    const std::vector<std::string> expected = {"", " $TEMP  summary",
                                               "", " $", " $TEONE   first of group one", " $TEONE   second of group one",
                                               "", " $", " $TETWO   first of group two",
                                               "", " $ -------"};
    std::vector<std::string> summary;
    for (const auto& line : lis2_summary(collected)) summary.emplace_back(korx::rtrim(line));
    EXPECT_EQ(summary, expected);
}

TEST(Lis2Summary, WithoutCollectedLinesOnlyHeadingAndClose) {
    EXPECT_EQ(lis2_summary({}), (std::vector<std::string>{"", " $TEMP  summary", "", " $ ------- "}));
}

TEST(Lis2Summary, LinesBeyondTheCapacityAreCountedNotLost) {
    std::vector<std::string> collected(LIS2_SUMMARY_MAX, " $TEST   a line");
    const auto summary = lis2_summary(collected, 3);
    EXPECT_EQ(summary.back(), " $ ------- ");
    EXPECT_EQ(korx::rtrim(summary.at(summary.size() - 3)), " $      3 further $TE lines not collected (at most 419)");
}

class Lis2OfAJob : public KlobJob {};

// Earlier programs left " $TE" lines on LIS2; AT2X ends it with their summary, and the
// normal end follows it. No line of the earlier LIS2 is lost.
TEST_F(Lis2OfAJob, SummaryReplacesTheFinishLine) {
    const std::vector<std::string> earlier = {" LIS2 of an earlier program", " $TEVERO  peaks 12", " other line",
                                              " $TEQZMA  R2 0.31", " $TEVERO  peaks 15", "$FINISH"};
    write_lines("monos.lis2", earlier);
    write_lines("monos.lis1", {" LIS1 of an earlier program", "$FINISH"});
    write_lines("monos.atoms", golden_atoms());
    conda({"PROGRAM KLOB AT2X", "FINISH"});
    run();
    const auto lis2 = file("monos.lis2");
    for (std::size_t i = 0; i + 1 < earlier.size(); ++i) EXPECT_EQ(lis2.at(i), earlier[i]);
    const auto heading = std::find(lis2.begin(), lis2.end(), " $TEMP  summary");
    ASSERT_NE(heading, lis2.end()) << dump(lis2);
    const std::vector<std::string> groups(heading + 1, heading + 10);
    EXPECT_EQ(groups, (std::vector<std::string>{"", " $", " $TEVERO  peaks 12", " $TEVERO  peaks 15", "", " $",
                                                " $TEQZMA  R2 0.31", "", " $ -------"}));
    EXPECT_EQ(std::count(lis2.begin(), lis2.end(), "$FINISH"), 1);
    EXPECT_EQ(lis2.back(), "$FINISH");
    EXPECT_TRUE(std::find(heading, lis2.end(), " End of program KLOB") != lis2.end());
}

// The built program in a job directory, terminal input from an empty file and a timeout:
// a recycling job's last step (PROGRAM KLOB AT2X) ends normally and leaves the queue at STOP.
TEST_F(Lis2OfAJob, BuiltProgramEndsTheJob) {
    const fs::path klob = fs::path(QUORAN_BINARY_DIR) / "bin" / "klob";
    if (!fs::exists(klob)) GTEST_SKIP() << "the klob program is not built at " << klob;
    write_lines("monos.atoms", golden_atoms());
    write_lines("monos.qzlog", log_of_run(1, {"QZMAIN  1261217 RUN 1 NEW NAT= 4 KPROG 3"}));
    conda({"PROGRAM  KLOB AT2X", "FINISH"});
    const std::string command = "timeout 60 " + klob.string() + " < /dev/null > terminal 2> errors";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists("monos.xyzn"));
    EXPECT_TRUE(fs::exists("monos.spf"));
    EXPECT_TRUE(fs::exists("monos.sch"));
    EXPECT_FALSE(fs::exists("monos.conda"));
    EXPECT_FALSE(fs::exists("monos.crysda"));
    EXPECT_EQ(file("qzsyst"), std::vector<std::string>{"STOP"});
    EXPECT_EQ(file("monos.lis1").back(), "$FINISH");
    EXPECT_EQ(file("monos.lis2").back(), "$FINISH");
    EXPECT_FALSE(mentions(file("monos.lis1"), "ERROR")) << dump(file("monos.lis1"));
    EXPECT_TRUE(mentions(file("terminal"), " For use in SHELXL:  rename file CCODE.XYZN  to  CCODE.INS ."));
}

}  // namespace
}  // namespace klob::testing
