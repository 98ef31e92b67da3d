// The option driver of QZMAIN: the control cards of its CONDA section, the values taken
// from BINFO and the job log, the normaliser of KELMOR and the switch of option 1 to a
// Fourier map.
#include <gtest/gtest.h>

#include <cmath>

#include "korx/joblog.hpp"
#include "korx/messages.hpp"
#include "korx/systa.hpp"
#include "qzmain/difference.hpp"
#include "qzmain/driver.hpp"
#include "qzmain/tests/qzmain_fixture.hpp"

namespace qzmain::testing {
namespace {

namespace fa = korx::fcalca;
namespace dw = difdif;

// Cards, log entries and queue lines are written as small files, driver routines run on them, and
// the state in q and ctx, the listings or the files are compared. read_control_data fills the run
// state; read_binfo_header narrows the resolution and index limits, and values_from_log supplies
// what the cards left open, so the cards are read before the log. Bad input ends in an ErrorStop,
// which stop_of hands back for its code, routine and text. Table loops reuse q and ctx, so a row
// has to put back the state it depends on.
class DriverTest : public QzmainFixture {};

// One row of the card table: the cards that follow the PROGRAM card, then the state expected after
// reading. mhkl is the limit kept as integers in q.run, maxhkl the same limit as reals in q.fc;
// empty braces mean three zeros, that is, no limit asked for.
struct CardCase {
    const char* name;
    std::vector<std::string> cards;
    int option, subopt, nrecy, natl;
    bool keyok;
    int keywil, krecy, icycl;
    double scale, bov, bp, br, stlmax;
    std::array<int, 3> mhkl;
    std::array<double, 3> maxhkl;
    int expand;
};

// A zero on a BBB card means not given: BBB 0 3.5 changes BP alone, while a single 3.1 goes to all
// three factors. FIX BP gives KEYWIL 1, FIX BR gives 2, and both together their sum 3. SCALE, BBB
// or WILSON NO gives 4, but SCALE 0.00005 counts as no scale and leaves KEYWIL at 0.
TEST_F(DriverTest, ControlCardsSetTheRunState) {
    // The row with NRECY 23 expects cycle 3, which agrees with the tens digit plus one, as does
    // NRECY 42 with cycle 5 in a later test.
    const CardCase cases[] = {
        {"kelmor ok", {"OPTION 1 KELMOR OK"}, 1, 0, 0, 0, true, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"ok only for option 1", {"OPTION 3 VERO OK"}, 3, 0, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"recycling run", {"OPTION 3 VERO 0 NRECY 23 NATL= 15"}, 3, 0, 23, 15, false, 4, 1, 3, 1.0, 2.0, 2.0, 2.0, 0.0,
         {}, {}, 0},
        {"last option counts", {"OPTION 1 KELMOR", "OPTION 4 PATT 1 BLORM"}, 4, 1, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0,
         2.0, 0.0, {}, {}, 0},
        {"halves round away from zero", {"OPTION 3.5 X 1.5"}, 4, 2, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {},
         {}, 0},
        {"scale", {"OPTION 4", "SCALE 1.25"}, 4, 0, 0, 0, false, 4, 0, 0, 1.25, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"tiny scale ignored", {"OPTION 4", "SCALE 0.00005"}, 4, 0, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {},
         {}, 0},
        {"BBB sets all", {"OPTION 4", "BBB 3.1"}, 4, 0, 0, 0, false, 4, 0, 0, 1.0, 3.1, 3.1, 3.1, 0.0, {}, {}, 0},
        {"BBB sets only BP", {"OPTION 4", "BBB 0 3.5"}, 4, 0, 0, 0, false, 4, 0, 0, 1.0, 2.0, 3.5, 2.0, 0.0, {}, {}, 0},
        {"BBB all three", {"OPTION 4", "BBB 3 4 5"}, 4, 0, 0, 0, false, 4, 0, 0, 1.0, 3.0, 4.0, 5.0, 0.0, {}, {}, 0},
        {"stlmax", {"OPTION 4", "STLMAX 0.45"}, 4, 0, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.45, {}, {}, 0},
        {"wilson alone", {"OPTION 4", "WILSON"}, 4, 0, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"wilson no", {"OPTION 4", "WILSON NO"}, 4, 0, 0, 0, false, 4, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"wilson partha", {"OPTION 4", "WILSON PARTHA"}, 4, 0, 0, 0, false, -2, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {},
         0},
        {"fix bp", {"OPTION 4", "WILSON FIX BP"}, 4, 0, 0, 0, false, 1, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"fix br", {"OPTION 4", "WILSON FIX BR"}, 4, 0, 0, 0, false, 2, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"fix both", {"OPTION 4", "WILSON FIX BR BP"}, 4, 0, 0, 0, false, 3, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 0},
        {"maxhkl l only", {"OPTION 4", "MAXHKL 0 0 12"}, 4, 0, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {0, 0, 12},
         {0, 0, 12}, 0},
        {"maxhkl negative", {"OPTION 4", "MAXHKL -3 0 0"}, 4, 0, 0, 0, false, 0, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {},
         0},
        {"expand", {"OPTION 1", "EXPAND"}, 1, 0, 0, 0, false, 4, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 1},
        {"quop1", {"OPTION 1", "QUOP1", "PRINT"}, 1, 0, 0, 0, false, 4, 0, 0, 1.0, 2.0, 2.0, 2.0, 0.0, {}, {}, 1},
    };
    for (const CardCase& c : cases) {
        // The rows share q, so a new one wipes values such as NRECY, KEYOK or MHKL that the
        // previous row set.
        QzmainFixture::q = Qzmain{};
        q.dd(dw::OPTION) = NO_OPTION;
        // Rows without a BBB or SCALE card expect these start values back.
        q.fc.real(fa::BP) = q.fc.real(fa::BR) = 2.0;
        q.fc.real(fa::SCALE) = 1.0;
        // These four words live in ctx and outlast the new q; left alone, the KEYWIL 4 of the
        // recycling row could show up in the row after it, which expects 0.
        for (int w : {korx::KEYWIL, korx::KRECY, ICYCL, korx::EXPAND}) ctx.systa(w) = 0;
        std::vector<std::string> cards{"PROGRAM QZMAIN"};
        cards.insert(cards.end(), c.cards.begin(), c.cards.end());
        write_conda(cards);
        // The cards were just rewritten, so the reader's state is replaced too and does not carry
        // over from the previous row's file.
        ctx.conda = korx::CondaState{};
        read_control_data(ctx, q);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(q.dd(dw::OPTION), c.option);
        EXPECT_EQ(q.dd(dw::SUBOPT), c.subopt);
        EXPECT_EQ(q.run.nrecy, c.nrecy);
        EXPECT_EQ(q.run.natl, c.natl);
        EXPECT_EQ(q.run.keyok, c.keyok);
        EXPECT_EQ(ctx.systa(korx::KEYWIL), c.keywil);
        EXPECT_EQ(ctx.systa(korx::KRECY), c.krecy);
        EXPECT_EQ(ctx.systa(ICYCL), c.icycl);
        EXPECT_DOUBLE_EQ(q.fc.real(fa::SCALE), c.scale);
        EXPECT_DOUBLE_EQ(q.run.bov, c.bov);
        EXPECT_DOUBLE_EQ(q.fc.real(fa::BP), c.bp);
        EXPECT_DOUBLE_EQ(q.fc.real(fa::BR), c.br);
        EXPECT_DOUBLE_EQ(q.fc.real(fa::STLMAX), c.stlmax);
        EXPECT_EQ(q.run.mhkl, c.mhkl);
        // MAXHKL is the first of three adjacent words for h, k and l. A negative index, as in
        // MAXHKL -3 0 0, counts as no limit.
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(q.fc.real(fa::MAXHKL + i), c.maxhkl[i]);
        EXPECT_EQ(ctx.systa(korx::EXPAND), c.expand);
    }
}

// Reading takes the QZMAIN section out of the file, so the next program's cards move up under the
// heading. The B values are echoed twice because a zero on the card is not a value to use: BBB 0
// 3.5 is listed as 0.000, 3.500, 0.000 from the file and as 2.000, 3.500, 2.000 in use.
TEST_F(DriverTest, SectionIsConsumedAndTheListingsEchoTheCards) {
    write_conda({"PROGRAM QZMAIN", "OPTION 7 R2CALC", "BBB 0 3.5", "MAXHKL 0 0 12", "PROGRAM VERO", "FINISH"});
    read_control_data(ctx, q);
    EXPECT_EQ(file("test.conda"), (std::vector<std::string>{"CONDA  TEST", "PROGRAM VERO", "FINISH"}));
    const auto lis1 = read_lines("test.lis1");
    EXPECT_TRUE(contains(lis1, " QZMAIN input OPTION : 7"));
    EXPECT_TRUE(contains(lis1, " Temp. factors from CONDA: Bov= 0.000 Bp = 3.500 Br = 0.000"));
    EXPECT_TRUE(contains(lis1, " Temp. factors used      : Bov= 2.000 Bp = 3.500 Br = 2.000"));
    EXPECT_TRUE(contains(lis1, " Skip reflections if indices exceed MAXHKL =  0  0 12"));
}

TEST_F(DriverTest, RecyclingOptionShoutsTheCycle) {
    write_conda({"PROGRAM QZMAIN", "OPTION 1 KELMOR 0 NRECY 42"});
    read_control_data(ctx, q);
    EXPECT_EQ(ctx.systa(ICYCL), 5);
    // Calling back() on an empty container is undefined, so missing output has to end the test
    // here.
    ASSERT_FALSE(platform.output.empty());
    EXPECT_NE(platform.output.back().find("prepare for KELMOR-/-Fourier cycle  5"), std::string::npos);
}

// One input that has to stop the run, with the text and code of the stop. An empty text means that
// the stop carries none, which is checked through has_text.
struct StopCase {
    const char* name;
    std::vector<std::string> cards;
    std::string text;
    int code;
};

// SCALE, BBB, STLMAX, WILSON and MAXHKL stop with the codes 6 to 10 in that order. WILSON FIX BP
// BP is refused although BR BP passes in the card table, so the two words must differ.
TEST_F(DriverTest, BadControlDataStops) {
    const StopCase cases[] = {
        {"no section", {"PROGRAM VERO"}, "No option given or wrong data", 120},
        {"no option card", {"PROGRAM QZMAIN", "SCALE 1.1"}, "No option given or wrong data", 120},
        {"option without number", {"PROGRAM QZMAIN", "OPTION KELMOR"}, "No OPTION number given in CONDA file", 2},
        {"option too large", {"PROGRAM QZMAIN", "OPTION 10"}, "Wrong option given", 2},
        {"negative option", {"PROGRAM QZMAIN", "OPTION -1"}, "Wrong option given", 2},
        {"scale with two numbers", {"PROGRAM QZMAIN", "OPTION 4", "SCALE 1 2"}, "", 6},
        {"BBB without number", {"PROGRAM QZMAIN", "OPTION 4", "BBB"}, "", 7},
        {"stlmax without number", {"PROGRAM QZMAIN", "OPTION 4", "STLMAX"}, "", 8},
        {"wilson fix alone", {"PROGRAM QZMAIN", "OPTION 4", "WILSON FIX"}, "", 9},
        {"wilson fix twice", {"PROGRAM QZMAIN", "OPTION 4", "WILSON FIX BP BP"}, "", 9},
        {"wilson other word", {"PROGRAM QZMAIN", "OPTION 4", "WILSON YES"}, "", 9},
        {"maxhkl two numbers", {"PROGRAM QZMAIN", "OPTION 4", "MAXHKL 1 2"}, "MAXHKL input error", 10},
    };
    for (const StopCase& c : cases) {
        QzmainFixture::q = Qzmain{};
        // The first two rows hold no OPTION card, so nothing replaces this sentinel and code 120
        // is expected.
        q.dd(dw::OPTION) = NO_OPTION;
        write_conda(c.cards);
        ctx.conda = korx::CondaState{};
        const korx::ErrorStop stop = stop_of([&] { read_control_data(ctx, q); });
        // The stop cuts the reading short, so the unit is closed by hand before the next row
        // writes the file again.
        ctx.units.close(CONDA_SLOT, korx::CloseKey::Keep);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stop.code, c.code);
        EXPECT_EQ(stop.routine, "QZMINI");
        EXPECT_EQ(stop.has_text, !c.text.empty());
        EXPECT_EQ(stop.text, c.text);
    }
}

// A number of the OPTION card beyond the integer range is refused, never wrapped round
// (-2147483649 would become +2147483647); the card stands in CARD for the stop's listing.
TEST_F(DriverTest, OptionNumbersBeyondTheIntegerRangeStop) {
    // The number out of range stands in turn in third place or earlier: second, third and first
    // among the numbers of the card. The largest 32-bit integer is 2147483647, so 3000000000 does
    // not fit either.
    for (const char* card : {"OPTION 4 PATT -2147483649", "OPTION 4 PATT 0 VEZOR 3000000000", "OPTION 40000000000"}) {
        SCOPED_TRACE(card);
        QzmainFixture::q = Qzmain{};
        q.dd(dw::OPTION) = NO_OPTION;
        write_conda({"PROGRAM QZMAIN", card});
        ctx.conda = korx::CondaState{};
        const korx::ErrorStop stop = stop_of([&] { read_control_data(ctx, q); });
        ctx.units.close(CONDA_SLOT, korx::CloseKey::Keep);
        EXPECT_TRUE(stop.text.ends_with(" lies beyond the integer range")) << stop.text;
        // The refusal comes from the conversion to an integer, so OPTION 40000000000 is reported
        // this way and not as a wrong option.
        EXPECT_EQ(stop.routine, "KERF2I");
        EXPECT_EQ(std::string(korx::rtrim(ctx.systb.get(korx::CARD))).substr(0, std::string(card).size()), card);
    }
}

// BINFO with the header values of a merge: STLMAX 0.6 and HKLMAX 8 9 10.
void write_binfo(korx::Context& ctx) {
    korx::BinaryFile f;
    f.h(binfo::FRIEDE) = -3.0f;
    f.h(binfo::STLMAX) = 0.6f;
    for (int i = 0; i < 3; ++i) f.h(binfo::HKLMAX + i) = 8.0f + i;
    // The second argument tells the calls apart: BINFO_NH writes the header, 0 adds one item and
    // -1 ends the file.
    korx::binoff(ctx, BINFO_NH, BINFO_SLOT, "BINFO", {}, BINFO_NIT, f);
    // The code is 40000 h + 200 k + l, so this item is reflection 1 0 0, followed by its F and
    // sigma.
    const std::array<float, 3> item{40000.0f, 12.0f, 0.5f};
    korx::binoff(ctx, 0, BINFO_SLOT, "BINFO", item, BINFO_NIT, f);
    korx::binoff(ctx, -1, BINFO_SLOT, "BINFO", {}, BINFO_NIT, f);
    ctx.units.close(BINFO_SLOT, korx::CloseKey::Keep);
}

// The smaller of card and header value wins, and a zero from the cards means no limit: 0.7 falls
// to 0.6, while 0.45 stays. For the indices, 0 0 12 against 8 9 10 gives 8 9 10, and 3 0 7 gives 3
// 9 7.
TEST_F(DriverTest, BinfoHeaderLimitsTheResolutionAndTheIndices) {
    struct Case {
        double stlmax_card;
        std::array<int, 3> mhkl;
        double stlmax;
        std::array<double, 3> maxhkl;
    };
    const Case cases[] = {
        {0.0, {0, 0, 0}, 0.6, {8, 9, 10}},
        {0.7, {0, 0, 0}, 0.6, {8, 9, 10}},
        {0.45, {0, 0, 12}, 0.45, {8, 9, 10}},
        {0.45, {3, 0, 7}, 0.45, {3, 9, 7}},
    };
    write_binfo(ctx);
    for (const Case& c : cases) {
        // The call overwrites STLMAX with the combined limit, so the card value has to be put back
        // for each row.
        q.fc.real(fa::STLMAX) = c.stlmax_card;
        q.run.mhkl = c.mhkl;
        read_binfo_header(ctx, q);
        EXPECT_NEAR(q.fc.real(fa::STLMAX), c.stlmax, 1e-6);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(q.fc.real(fa::MAXHKL + i), c.maxhkl[i]);
        // The accessor used for writing the header counts its words from 1, this array from 0.
        EXPECT_FLOAT_EQ(q.run.binfc_h[binfo::FRIEDE - 1], -3.0f);
        EXPECT_FLOAT_EQ(q.run.binfc_h[15], 0.0f);  // H(16) onward not in BINFO
    }
}

// The message is first placed in ctx, from where logwr takes it to the job log.
void log_entry(korx::Context& ctx, const std::string& text) {
    korx::set_message(ctx, text);
    korx::logwr(ctx, QZLOG_SLOT);
}

// Values from the cards beat those of the log, so the scale stays 1.25 and BP 3.5. BOV 2.7 from
// the log fills the overall B and also BR, which BBB 0 3.5 left open. The entry with BP and BR
// does not change these; its numbers go to scalx, bpx and brx.
TEST_F(DriverTest, JobLogGivesScaleBAndReflectionCount) {
    log_entry(ctx, "NREF   1234 HMAX 8. 9. 10.");
    log_entry(ctx, "SCALE 0.98 BOV 2.7 MERBSC");
    log_entry(ctx, "SCALE 1.05 BP 2.9 BR 3.3");
    write_conda({"PROGRAM QZMAIN", "OPTION 4", "SCALE 1.25", "BBB 0 3.5"});
    read_control_data(ctx, q);
    values_from_log(ctx, q);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::SCALE), 1.25);
    EXPECT_DOUBLE_EQ(q.run.bov, 2.7);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::BP), 3.5);
    EXPECT_DOUBLE_EQ(q.fc.real(fa::BR), 2.7);
    EXPECT_EQ(q.dd(dw::NREF), 1234);
    EXPECT_DOUBLE_EQ(q.run.scalx, 1.05);
    EXPECT_DOUBLE_EQ(q.run.bpx, 2.9);
    EXPECT_DOUBLE_EQ(q.run.brx, 3.3);
    // The listing shows the scale found in the log, although 1.25 from the card is the one in use.
    EXPECT_TRUE(contains(file("test.lis2"), " Data from QZLOG: Scale =  0.98000 Bov: 2.700"));
}

// A scale entry alone is not enough: without an NREF entry the run stops.
TEST_F(DriverTest, JobLogWithoutReflectionCountStops) {
    log_entry(ctx, "SCALE 0.98 BOV 2.7 MERBSC");
    const korx::ErrorStop stop = stop_of([&] { values_from_log(ctx, q); });
    EXPECT_EQ(stop.code, 114);
    EXPECT_EQ(stop.text, "You cleared too much, probably!");
}

// The limit is a percentage: 78 for 7 atoms corresponds to the 0.78 of the next test.
TEST(KelmorSwitch, LimitFallsWithTheAtomCount) {
    const std::array<std::array<int, 2>, 6> cases{{{3, 91}, {7, 78}, {10, 78}, {12, 77}, {30, 75}, {200, 75}}};
    for (const auto& [nat, limit] : cases) EXPECT_EQ(kelmor_switch_limit(nat), limit) << "NAT " << nat;
}

// The limit itself counts as reached: with 7 atoms 0.78 is due and 0.77 is not. As a float 0.78 is
// stored slightly too small, and the switch is still expected there.
TEST(KelmorSwitch, DueFromTheLimitOn) {
    struct Case {
        float psqx;
        int nat;
        bool due;
    };
    const Case cases[] = {{0.78f, 7, true}, {0.77f, 7, false}, {0.95f, 10, true},
                          {0.91f, 3, true}, {0.90f, 3, false}, {0.75f, 30, true}};
    for (const Case& c : cases) EXPECT_EQ(kelmor_switch_due(c.psqx, c.nat), c.due) << c.psqx << " " << c.nat;
}

// The result is (sum n Z^2)^1.5 / sum n Z^3 over the atoms that the model does not hold, with
// POPTYP as the number it holds of each type. The steps build on each other: each keeps the values
// set before.
TEST_F(DriverTest, NormaliserOfTheMissingAtoms) {
    load_monoclinic();  // 24 C and 24 O per cell
    q.crys = crys;
    q.fc(fa::IZTYP) = 6;
    q.fc(fa::IZTYP + 1) = 8;
    // sum n Z^2 = 24 (36 + 64) = 2400, sum n Z^3 = 24 (216 + 512) = 17472:
    // 2400^1.5 / 17472 = 6.72937
    EXPECT_NEAR(e000r(q.crys, q.fc), 6.72937, 1e-5);
    // The model holds all carbon atoms: 1536^1.5 / 12288 = 4.89898
    q.fc.real(fa::POPTYP) = 24.0;
    // Only oxygen is missing now: 24 x 64 = 1536 and 24 x 512 = 12288.
    EXPECT_NEAR(e000r(q.crys, q.fc), 4.89898, 1e-5);
    // A centred lattice divides by sqrt(NLATT).
    q.crys.a(korx::crysa::NLATT) = 2;
    EXPECT_NEAR(e000r(q.crys, q.fc), 4.89898 / std::sqrt(2.0), 1e-5);
    // Nothing missing: no normaliser.
    q.fc.real(fa::POPTYP + 1) = 24.0;
    // Both sums are zero here and a plain quotient would be 0 / 0, so this case needs its own
    // answer.
    EXPECT_DOUBLE_EQ(e000r(q.crys, q.fc), 0.0);
}

// KELMOR and QZMAIN go from the head of the queue. If VERO comes next, it stays and KLOB is put in
// after it; if STOP or nothing comes next, STOP alone remains, and a VERO behind STOP is dropped.
TEST_F(DriverTest, SwitchToFourierRewritesTheQueue) {
    struct Case {
        std::vector<std::string> queue;
        int krecy;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"KELMOR", "QZMAIN", "VERO", "STOP"}, 0, {"VERO", "KLOB", "STOP"}},
        {{"KELMOR", "QZMAIN", "VERO", "STOP"}, 1, {"VERO", "KLOB", "STOP"}},
        {{"KELMOR", "QZMAIN", "STOP", "VERO"}, 0, {"STOP"}},
        {{"KELMOR", "QZMAIN"}, 0, {"STOP"}},
    };
    for (const Case& c : cases) {
        write_lines("qzsyst", c.queue);
        // The call changes option 1 to 3 and clears the suboption, so both are set again for each
        // row.
        q.dd(dw::OPTION) = 1;
        q.dd(dw::SUBOPT) = 2;
        ctx.systa(korx::KRECY) = c.krecy;
        switch_to_fourier(ctx, q);
        EXPECT_EQ(q.dd(dw::OPTION), 3);
        EXPECT_EQ(q.dd(dw::SUBOPT), 0);
        EXPECT_EQ(read_lines("qzsyst"), c.after);
    }
    // Only the first run, outside the recycling loop with VERO queued, explains the switch.
    EXPECT_EQ(count_of(file("test.lis2"), " The scattering power is too large therefore program KELMOR is not"), 1);
}

TEST_F(DriverTest, SwitchWithoutQueueFileStops) {
    const korx::ErrorStop stop = stop_of([&] { switch_to_fourier(ctx, q); });
    EXPECT_EQ(stop.text, "No QZSYST file found");
    EXPECT_EQ(stop.routine, "QZMAIN");
    // Looking for a missing queue must not create the file.
    EXPECT_FALSE(std::filesystem::exists("qzsyst"));
}

TEST_F(DriverTest, FourierRunRemovesTheKelmorFiles) {
    // The contents do not matter to the checks; the files have to exist beforehand so that their
    // removal can be seen.
    write_lines("test.e100", {"E100   TEST", "END"});
    write_lines("test.bindua", {"x"});
    write_lines("test.bindif", {"x"});
    wissen(ctx);
    for (const char* name : {"test.e100", "test.bindua", "test.bindif"}) EXPECT_FALSE(std::filesystem::exists(name));
    wissen(ctx);  // nothing left to delete: no stop
}

}  // namespace
}  // namespace qzmain::testing
