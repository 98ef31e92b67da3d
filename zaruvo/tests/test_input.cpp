// Input of ZARUVO: the Patterson symmetry code, the control cards of the ZARUVO section
// with their errors, and the model's symmetry order from the ATMOD header.
#include <gtest/gtest.h>

#include "context_fixture.hpp"
#include "zaruvo/input.hpp"
#include "zaruvo_fixture.hpp"

namespace zaruvo::testing {
namespace {

using korx::testing::write_lines;

class Input : public ZaruvoRoutine {
protected:
    void SetUp() override {
        ZaruvoRoutine::SetUp();
        write_lines("monos.crysda", crysda(p21c()));
        write_lines("monos.atmod", atmod(toluene()));
    }
    static void conda(const std::vector<std::string>& cards) {
        std::vector<std::string> lines{"CONDA MONOS", "PROGRAM ZARUVO"};
        lines.insert(lines.end(), cards.begin(), cards.end());
        lines.insert(lines.end(), {"PROGRAM VORTEL", "FINISH"});
        write_lines("monos.conda", lines);
    }
};

TEST(PattersonCode, ByLaueClassAndUniqueAxis) {
    struct Case {
        int ilaue, iuniq, code;
    };
    const Case cases[] = {{1, 0, 1}, {2, 1, 1}, {2, 2, 2}, {2, 3, 4}, {3, 0, 3}, {4, 3, 4}, {5, 3, 3},
                          {6, 0, 1}, {8, 0, 1}, {10, 0, 1}, {11, 3, 4}, {12, 3, 4}, {13, 0, 3}, {14, 0, 3}};
    for (const Case& c : cases) EXPECT_EQ(patterson_code(c.ilaue, c.iuniq), c.code) << c.ilaue << " " << c.iuniq;
}

TEST_F(Input, DefaultRunWithoutSection) {
    for (const auto& lines : {std::vector<std::string>{}, std::vector<std::string>{"CONDA MONOS"},
                              std::vector<std::string>{"CONDA MONOS", "PROGRAM VORTEL", "FINISH"}}) {
        std::filesystem::remove("monos.conda");
        if (!lines.empty()) write_lines("monos.conda", lines);
        ctx.conda = korx::CondaState{};
        EXPECT_EQ(orvin(ctx, *z), 0);
        ctx.units.close(SLOT_ATMOD, korx::CloseKey::Keep);
    }
    const auto lis1 = listing(SLOT_LIS1);
    EXPECT_EQ(std::count(lis1.begin(), lis1.end(), " No CONDA file: default run"), 3);
    EXPECT_EQ(ctx.systa(sw::PATSYM), 2);
    EXPECT_DOUBLE_EQ(z->scan.delc, 10.0);
    EXPECT_DOUBLE_EQ(z->vec.vmax, -1.0);
}

TEST_F(Input, CardsOfTheJobStarterAndOfTheUser) {
    conda({"XBIG", "VMAX  0  1", "MIN  0.3", "PARAMS A:   0.0 I 10.0 N  3 B:  20.0 I  5.0 N  2 C:    0.0 I  4.0 N  5",
           "PARAMS 10 10 2 10 10 2 0 8 5", "PRIMAP PATIN MAPSIG"});
    EXPECT_EQ(orvin(ctx, *z), 2);
    EXPECT_EQ(ctx.systa(sw::XBIG), 1);
    EXPECT_DOUBLE_EQ(z->vec.vmax, 0.0);
    EXPECT_EQ(z->scan.sort_mode, 1);
    EXPECT_DOUBLE_EQ(z->scan.fraction, 0.3);
    EXPECT_EQ(z->scan.sets[0].count, (std::array<int, 3>{3, 2, 5}));
    EXPECT_DOUBLE_EQ(z->scan.sets[1].start[1], 10.0);
    EXPECT_DOUBLE_EQ(z->scan.delc, 6.0);  // (4 + 8) / 2
    EXPECT_EQ(ctx.systa(sw::PRINT_PATIN), SLOT_LIS2);
    EXPECT_EQ(ctx.systa(sw::PRINT_DEK), 0);
    EXPECT_EQ(ctx.systa(sw::PRINT_MAPSIG), SLOT_LIS2);
    const auto lis1 = listing(SLOT_LIS1);
    EXPECT_TRUE(mentions(lis1, " CONDA control data:"));
    EXPECT_TRUE(mentions(lis1, " Sorting of vectors on Weight * SQRT(Vector-length)"));
    EXPECT_TRUE(mentions(lis1, " Set  1       0.0  10.0  3      20.0   5.0  2       0.0   4.0  5"));
    EXPECT_TRUE(mentions(lis1, " Starting value of DELC (aver. increment C):  6.00"));
    EXPECT_TRUE(mentions(lis1, " Print PATIN MAPSIG"));
    // the section is consumed, the rest of CONDA stays
    EXPECT_EQ(korx::testing::read_lines("monos.conda")[1], "PROGRAM VORTEL");
}

TEST_F(Input, MinCardWithThreeValues) {
    conda({"MIN 2 4 7"});
    orvin(ctx, *z);
    EXPECT_EQ(z->scan.nmin, 3);
    EXPECT_EQ(z->scan.m, (std::array<int, 3>{2, 4, 7}));
    EXPECT_TRUE(mentions(listing(SLOT_LIS1), " MIN values: M =   2  4  7"));
}

// Cards that none of the error rules refuses are read, not stopped on: the effect of
// each and the line it leaves on LIS1 (empty when it leaves none to look for).
struct ReadCard {
    const char* card;
    double vmax;
    int sort_mode;
    int xbig;
    int nmin;
    int print_patin;
    const char* line;
    const char* absent;  // a line the card must not write
};

class CardsThatAreRead : public Input, public ::testing::WithParamInterface<ReadCard> {};

TEST_P(CardsThatAreRead, TakeEffectWithoutStop) {
    const ReadCard& c = GetParam();
    conda({c.card, "MIN 0.3"});  // a later card is still read
    EXPECT_EQ(orvin(ctx, *z), 0);
    EXPECT_DOUBLE_EQ(z->vec.vmax, c.vmax);
    EXPECT_EQ(z->scan.sort_mode, c.sort_mode);
    EXPECT_EQ(ctx.systa(sw::XBIG), c.xbig);
    EXPECT_EQ(z->scan.nmin, c.nmin);
    EXPECT_EQ(z->scan.minx, (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ctx.systa(sw::PRINT_PATIN), c.print_patin);
    EXPECT_DOUBLE_EQ(z->scan.fraction, 0.3);
    const auto lis1 = listing(SLOT_LIS1);
    if (*c.line != '\0') {
        EXPECT_TRUE(mentions(lis1, c.line)) << c.line;
    }
    EXPECT_FALSE(mentions(lis1, c.absent)) << c.absent;
}

INSTANTIATE_TEST_SUITE_P(
    Input, CardsThatAreRead,
    ::testing::Values(
        // XBIG takes no numbers; numbers on it are not used
        ReadCard{"XBIG 3", -1.0, 0, 1, 0, 0, " XBIG parameter for eXtra BIG problem", "Input for ZARUVO"},
        // VMAX without numbers stores 0 (no length limit) and writes nothing
        ReadCard{"VMAX", 0.0, 0, 0, 0, 0, "", " VMAX input ="},
        // the value, the sort mode, and a third number not used
        ReadCard{"VMAX 0 1 7", 0.0, 1, 0, 0, 0, " Sorting of vectors on Weight * SQRT(Vector-length)", " VMAX input ="},
        ReadCard{"VMAX 8.5 2 1", 8.5, 2, 0, 0, 0, " VMAX input =   8.50", " Sorting of vectors on Weight * SQRT"},
        // a sort mode below 1 sorts on the weight alone: no sorting line
        ReadCard{"VMAX 6 -1", 6.0, -1, 0, 0, 0, " VMAX input =   6.00", " Sorting of vectors"},
        // PRIMAP without a word sends no print to LIS2
        ReadCard{"PRIMAP", -1.0, 0, 0, 0, 0, " Print", "Incorrect PRIMAP"},
        ReadCard{"PRIMAP PATIN", -1.0, 0, 0, 0, SLOT_LIS2, " Print PATIN", "Incorrect PRIMAP"},
        // MIN without numbers or with more than four matches none of its forms
        ReadCard{"MIN", -1.0, 0, 0, 0, 0, " MIN card with  0 numbers not used", " MIN values"},
        ReadCard{"MIN 1 2 3 4 5", -1.0, 0, 0, 0, 0, " MIN card with  5 numbers not used", " MIN values"}));

struct BadCard {
    const char* card;
    const char* message;
    int code;
};

TEST_F(Input, CardsThatCannotBeRead) {
    // every card the program cannot take stops it with the card quoted (code -6)
    const BadCard cases[] = {
        {"VMAX 0.5", " Error: No value for VMAX ", -1},
        {"MIN 0.05", " Input for ZARUVO not correct ", -6},
        {"MIN 5 3", " Input for ZARUVO not correct ", -6},
        {"MIN 5 3 8", " Input for ZARUVO not correct ", -6},
        {"MIN 3 2 4 5", "Incorrect MIN - parameters...", 440},
        {"PARAMS 0 10 3 0 10 3 0 10", " Input for ZARUVO not correct ", -6},
        {"PARAMS 0 10 3 0 10 0 0 10 3", " Input for ZARUVO not correct ", -6},
        {"PARAMS 0 0.005 3 0 10 3 0 10 3", " Input for ZARUVO not correct ", -6},
        {"PRIMAP PATIN MAP", " Input for ZARUVO not correct ", -6},
    };
    for (const BadCard& b : cases) {
        conda({b.card});
        ctx.conda = korx::CondaState{};
        const korx::ErrorStop s = stop_of([&] { orvin(ctx, *z); });
        EXPECT_EQ(s.text, b.message) << b.card;
        EXPECT_EQ(s.code, b.code) << b.card;
        EXPECT_EQ(std::string(korx::rtrim(ctx.systb.get(korx::CARD))), b.card);
        ctx.units.close(SLOT_CONDA, korx::CloseKey::Keep);
    }
}

TEST_F(Input, SymmetryOrderOfTheModelSetsTheRangeOfC) {
    struct Case {
        const char* tail;
        double crange;
    };
    const Case cases[] = {{" CART  date1261217 RUN   1 MOD  1 SYMX 3", 120.0},
                          {" CART  date1261217 RUN   1 MOD  1 SYMX 1", 360.0},
                          {" CART  date1261217 RUN   1 MOD  1", 360.0},
                          {" CART  date1261217 RUN   1 MOD  1 SYMX 6", 60.0}};
    for (const Case& c : cases) {
        write_lines("monos.atmod", atmod(toluene(), c.tail));
        ctx.conda = korx::CondaState{};
        orvin(ctx, *z);
        EXPECT_DOUBLE_EQ(z->scan.crange, c.crange) << c.tail;
        EXPECT_EQ(z->atod.nat, 7);
        EXPECT_DOUBLE_EQ(z->atod.atom(1).word(4), 6.0);
        ctx.units.close(SLOT_ATMOD, korx::CloseKey::Keep);
    }
}

TEST_F(Input, ModelFaults) {
    std::filesystem::remove("monos.atmod");
    EXPECT_EQ(stop_of([&] { orvin(ctx, *z); }).text, "Error on file ATMOD");
    write_lines("monos.atmod", {"ATMOD MONOS  CART", "ATOM  C1      0.00000  0.00000  0.00000", "END"});
    ctx.conda = korx::CondaState{};
    const korx::ErrorStop s = stop_of([&] { orvin(ctx, *z); });
    EXPECT_EQ(s.text, "Only one atom");
    EXPECT_EQ(s.routine, "READAT");
}

}  // namespace
}  // namespace zaruvo::testing
