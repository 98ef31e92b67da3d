// The input of KELMOR: control data, tangent cycles and their minimum Er, the local
// centre, the index limits and the faults of the input files.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <vector>

#include "kelmor/input.hpp"
#include "kelmor/letter_relations.hpp"
#include "korx/runctl.hpp"
#include "korx/systa.hpp"
#include "run_fixture.hpp"

namespace kelmor {
namespace {

using testing::RunFiles;

class Diftin : public testing::RunFixture {
protected:
    Kelmor s;
    void read(const RunFiles& rf) {
        write_files(rf);
        diftin(ctx, s);
    }
};

TEST_F(Diftin, CyclesMinimaAndSymbolMode) {
    struct Case {
        const char* what;
        bool centric;
        int nrefl1;
        testing::Lines cards;
        int cycles;
        std::vector<double> ermin;
        double e1min_zero;
        int mode, shift;
    };
    const std::vector<Case> cases{
        {"loccen acentric", false, 500, {"LOCCEN 0.1 0.2 0.3"}, 2, {1.2, 1.2}, 1.2, 1, 1},
        {"loccen at origin", false, 500, {"LOCCEN 0 0 0"}, 2, {1.2, 1.2}, 1.2, 1, 0},
        {"loccen centric", true, 500, {"LOCCEN 0.1 0.2 0.3"}, 3, {1.5, 1.4, 1.4}, 0.0, 0, 0},
        {"few reflections", true, 199, {}, 2, {1.5, 1.4}, 0.0, 0, 0},
        {"enough reflections", true, 200, {}, 3, {1.5, 1.4, 1.4}, 0.0, 0, 0},
        {"ncest", true, 200, {"NCEST 4 1.9 1.8 1.7 1.6 0"}, 4, {1.9, 1.8, 1.7, 1.6}, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kelmor fresh;
        s = std::move(fresh);
        RunFiles rf;
        rf.centric = c.centric;
        rf.nrefl1 = c.nrefl1;
        rf.cards = c.cards;
        read(rf);
        EXPECT_EQ(s.t.c(cw::NCYCLES), c.cycles);
        for (std::size_t i = 0; i < c.ermin.size(); ++i) EXPECT_NEAR(s.t.r(cw::ERMIN + int(i)), c.ermin[i], 1e-9) << i;
        EXPECT_NEAR(s.t.r(cw::E1MIN_ZERO), c.e1min_zero, 1e-9);
        EXPECT_EQ(s.t.c(cw::SYMBOL_MODE), c.mode);
        EXPECT_EQ(s.t.c(cw::ORIGIN_SHIFT), c.shift);
        EXPECT_EQ(s.t.c(cw::LOCCEN_KEY), c.mode + 1);
        EXPECT_EQ(s.t.c(cw::CENTRIC), c.centric ? 2 : 1);
        ctx.units.close_all();
    }
}

TEST_F(Diftin, AcceptLimitsAndIndexLimits) {
    RunFiles rf;
    rf.cards = {"ACCEPT 0.3 8", "MAXHKL 3 0 9", "STLMAX 0.3"};
    read(rf);
    EXPECT_DOUBLE_EQ(s.t.r(cw::QEET), 0.5);
    EXPECT_EQ(s.t.c(cw::MAX_ACCEPTED), 60);
    EXPECT_EQ(s.t.mhkl(1), 3);
    EXPECT_EQ(s.t.mhkl(2), 6);
    EXPECT_EQ(s.t.mhkl(3), 6);
    // Every record lies within the limits and the sphere of sin(theta)/lambda 0.3.
    ASSERT_GT(s.t.record_count(), 0);
    for (int r = 1; r <= s.t.record_count(); ++r) {
        const int k = s.t.offset_of(r);
        const korx::Hkl h{double(s.t.field(k, 1)), double(s.t.field(k, 2)), double(s.t.field(k, 3))};
        EXPECT_LE(std::abs(h[0]), 3);
        EXPECT_LE(korx::hklstl(s.crys, h).stl, 0.3 + 1e-6);
        EXPECT_GE(s.t.field(k, 4), 90);
    }
}

// The records keep input order, E1 at least 0.9, and the expected E**2 of every reflection
// is counted either in the table's sums or among the left-out ones.
TEST_F(Diftin, RecordsAndExpectedIntensity) {
    RunFiles rf;
    read(rf);
    EXPECT_EQ(s.t.record_length(), INPUT_RECORD);
    EXPECT_EQ(s.bindua_items, items);
    EXPECT_LT(s.t.record_count(), items);
    double sum_e1sq = 0.0;
    long last_code = -1;
    for (int r = 1; r <= s.t.record_count(); ++r) {
        const int k = s.t.offset_of(r);
        const double e1 = s.t.field(k, 4) / 100.0;
        sum_e1sq += e1 * e1;
        EXPECT_GE(e1, 0.9);
        EXPECT_EQ(s.t.field(k, 5), s.t.field(k, 4));   // E2 = E1; positive: P1 and P2 differ
        const long code = std::lround(korx::hklc1({double(s.t.field(k, 1)), double(s.t.field(k, 2)),
                                                   double(s.t.field(k, 3))}).value());
        EXPECT_GT(code, last_code);
        last_code = code;
    }
    EXPECT_NEAR(s.t.r(cw::E1SQ_SPECIAL), sum_e1sq, 0.05 * sum_e1sq);
}

TEST_F(Diftin, FaultsStopTheRun) {
    struct Case {
        const char* what;
        testing::Lines cards;
        float psq;
        int code;
        const char* text;
    };
    const std::vector<Case> cases{
        {"psq", {}, 0.995f, 310, "PSQ too big..."},
        {"ncest", {"NCEST 2 1.5"}, 0.5f, 211, ""},
        {"accept", {"ACCEPT 0.8"}, 0.5f, 212, ""},
        {"loccen", {"LOCCEN 0.1 0.2"}, 0.5f, 213, ""},
        {"stlmax", {"STLMAX 0.5 0.6"}, 0.5f, 214, ""},
        {"maxhkl", {"MAXHKL 3 4"}, 0.5f, 215, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kelmor fresh;
        s = std::move(fresh);
        ctx.conda = korx::CondaState{};   // a stop leaves the control-data reader mid-section
        RunFiles rf;
        rf.cards = c.cards;
        rf.psq = c.psq;
        try {
            read(rf);
            ADD_FAILURE() << "no stop";
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.routine, "DIFTIN");
            EXPECT_EQ(e.text, c.text);
        }
        ctx.units.close_all();
    }
}

// A damaged BINDUA: the header word NH, the header values and the item words that
// become integers are checked before they are used; the stop names the file and field.
TEST_F(Diftin, DamagedBinduaStopsNamingTheField) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    constexpr float TWO31 = 2147483648.0f;
    struct Case {
        const char* what;
        RunFiles rf;
        const char* text;  // start of the stop's text
    };
    auto with = [](auto change) {
        RunFiles rf;
        change(rf);
        return rf;
    };
    const std::vector<Case> cases{
        {"NH 4", with([](RunFiles& r) { r.stored_nh = 4; }), "Damaged file BINDUA: header values NH is 4,"},
        {"NH 0", with([](RunFiles& r) { r.stored_nh = 0; }), "Damaged file BINDUA: header values NH is 0,"},
        {"NH -1", with([](RunFiles& r) { r.stored_nh = -1; }), " Error input file BINDUA"},
        {"NH 2**31", with([](RunFiles& r) { r.stored_nh = INT_MIN; }), " Error input file BINDUA"},
        // QZMAIN writes E000R 0 when the atoms still missing have no positive sums (a
        // model that holds the cell contents, with PSQ still below 0.99): no damage.
        {"E000R 0", with([](RunFiles& r) { r.e000r = 0.0f; }),
         "E000R 0 in BINDUA: no atoms of the cell contents left to find"},
        {"E000R 0.0001", with([](RunFiles& r) { r.e000r = 1e-4f; }), "Damaged file BINDUA: E000R x 1000 (H5) is 0.1,"},
        {"E000R -1", with([](RunFiles& r) { r.e000r = -1.0f; }), "Damaged file BINDUA: E000R x 1000 (H5) is -1000"},
        {"E000R NaN", with([](RunFiles& r) { r.e000r = NaN; }), "Damaged file BINDUA: E000R x 1000 (H5) is nan,"},
        {"E000R 2**31", with([](RunFiles& r) { r.e000r = TWO31; }), "Damaged file BINDUA: E000R x 1000 (H5) is 2.14748e+12"},
        {"PSQ NaN", with([](RunFiles& r) { r.header_psq = std::numeric_limits<float>::quiet_NaN(); }), "Damaged file BINDUA: PSQ x 1000 (H6) is nan,"},
        {"PSQ -1", with([](RunFiles& r) { r.header_psq = -1.0f; }), "Damaged file BINDUA: PSQ x 1000 (H6) is -1000,"},
        {"R2X inf", with([](RunFiles& r) { r.r2 = INF; }), "Damaged file BINDUA: R2X x 1000 (H7) is inf,"},
        {"E1 NaN", with([](RunFiles& r) { r.damaged_word = 2, r.damaged_value = NaN; }),
         "Damaged file BINDUA: E1 x 100 of an item is nan"},
        // E1, E2 and W1 are kept as halfwords of the table: 400 would come back as
        // -255.36 and mark the reflection as one of the basic set.
        {"E1 400", with([](RunFiles& r) { r.damaged_word = 2, r.damaged_value = 400.0f; }),
         "Damaged file BINDUA: E1 x 100 of an item is 40000"},
        {"E2 -400", with([](RunFiles& r) { r.damaged_word = 3, r.damaged_value = -400.0f; }),
         "Damaged file BINDUA: E2 x 100 of an item is -40000"},
        {"W1 40", with([](RunFiles& r) { r.damaged_word = 7, r.damaged_value = 40.0f; }),
         "Damaged file BINDUA: W1 x 1000 of an item is 40000"},
        {"P1 2**31", with([](RunFiles& r) { r.damaged_word = 5, r.damaged_value = TWO31; }),
         "Damaged file BINDUA: phase P1 of an item is 2.14748e+09"},
        {"W1 -inf", with([](RunFiles& r) { r.damaged_word = 7, r.damaged_value = -INF; }),
         "Damaged file BINDUA: W1 x 1000 of an item is -inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kelmor fresh;
        s = std::move(fresh);
        ctx.conda = korx::CondaState{};
        try {
            read(c.rf);
            ADD_FAILURE() << "no stop";
        } catch (const korx::ErrorStop& e) {
            EXPECT_EQ(e.text.rfind(c.text, 0), 0u) << e.text;
        }
        ctx.units.close_all();
    }
}

// The evidence of one relation: weight x degrees toward zero; a weight that a damaged
// file made no number adds nothing, a huge one is limited so the sums stay integers.
TEST(LetterRelations, EvidenceOfOneRelation) {
    struct Case {
        double weight;
        int degrees;
        int evidence;
    };
    const Case cases[] = {
        {2.5, 90, 225},
        {2.5, 1, 2},
        {-0.75, 40, -30},
        {0.0, 90, 0},
        {std::numeric_limits<double>::quiet_NaN(), 90, 0},
        {std::numeric_limits<double>::infinity(), 90, 0},
        {2147483648.0, 90, RELATION_EVIDENCE_MAX},
        {-2147483648.0, 5, -RELATION_EVIDENCE_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(relation_evidence(c.weight, c.degrees), c.evidence) << c.weight << " " << c.degrees;
}

TEST(Linprx, TooManyItemsPerLineStop) {
    korx::testing::FakePlatform platform;
    korx::Context ctx(platform);
    Kelmor s;
    try {
        linprx(ctx, s, 8, "", 25, 21);
        ADD_FAILURE() << "no stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.code, 4);
        EXPECT_EQ(e.routine, "LINPRX");
    }
}

}  // namespace
}  // namespace kelmor
