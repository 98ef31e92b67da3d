// KELMOR on measured data: a lowered consistency limit QEET stays lowered for later
// rounds, and a reflection whose phase the difference structure fixes (W1 = 1, choice
// priority 0) never takes a letter.
#include <gtest/gtest.h>

#include "kelmor/letter_codes.hpp"
#include "kelmor/letter_relations.hpp"
#include "kelmor/starting_set.hpp"
#include "kelmor/symbolic_phases.hpp"
#include "kelmor/tests/symbolic_table.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/temp_dir.hpp"

namespace kelmor {
namespace {

class MeasuredDataFaults : public testing::SymbolicTable {
protected:
    korx::testing::TempDir dir;
};

// One reflection with a relation of consistency alpha / weight = 79 / 100: below QEET
// 0.8, accepted once QEET is lowered to 0.8 / 2 - 0.01 = 0.39; the control word keeps
// 0.39. At 80 / 100 nothing is lowered.
TEST_F(MeasuredDataFaults, LoweredQeetStaysInItsControlWord) {
    for (const auto& [alpha, qeet] : {std::pair{79, 0.39}, std::pair{80, 0.8}}) {
        reset();
        start(testing::p1bar(), {3, 3, 3});
        const int a = add({0, 1, 0}, 2.0, 0.0, 0);
        const int r = add({1, 1, 0}, 2.0, 0.0, 0);
        open_list({});
        s.t.c(cw::START_SET) = 10;
        dacas(ctx, s, y, a);
        y.d1.word(D1_LAST_RELATION) += RELATION_LENGTH;
        const int rec = y.d1.word(D1_LAST_RELATION) / RELATION_LENGTH;
        y.d1.rel(rec, REL_COS) = static_cast<std::int16_t>(alpha);
        y.d1.rel(rec, REL_SIN) = 90;
        y.d1.rel(rec, REL_WEIGHT) = 100;
        y.d1.rel(rec, REL_LINK) = 0;
        y.d1.rel(rec, REL_CODE) = 1;
        s.t.set_field(r, fld::WEIGHT_SUM, rec);
        std::array<int, MAX_LETTERS> nlet{1};
        EXPECT_EQ(taccep(ctx, s, y, nlet), 1) << alpha;
        EXPECT_NEAR(s.t.r(cw::QEET), qeet, 1e-6) << alpha;
    }
}

// Two candidates, each the only one of its parity group: A with W1 = 1 (its phase fixed
// by the model, priority sqrt(NE) x 100 E1 (1 - W1) = 0) and the weaker B with W1 = 0.5
// (priority 50). Only B takes a letter; A keeps its phase. Alone, A gives no letter at
// all: "No symbols".
TEST_F(MeasuredDataFaults, PriorityZeroReflectionNeverTakesALetter) {
    start(testing::p1bar(), {4, 4, 4});
    s.t.c(cw::SYMBOL_MODE) = 4;
    s.t.r(cw::ERMIN) = 1.5;
    s.t.c(cw::NGN) = 1;
    s.t.c(cw::NSP) = 1;
    const Index ha{1, 0, 0}, hb{2, 1, 0};
    ASSERT_NE(igroup(1, 0, ha), igroup(1, 0, hb));
    const int ka = add(ha, 3.0, 1.0, 180);
    const int kb = add(hb, 1.0, 0.5, 0);
    for (const auto& [k, h] : {std::pair{ka, ha}, std::pair{kb, hb}}) {
        s.t.set_field(k, fld::COS_SUM, 1);  // NE in P-1
        s.t.set_field(k, fld::WEIGHT_SUM, igroup(1, 0, h));
    }
    s.t.c(cw::NREFL) = s.t.record_count();
    open_list({});
    damain(ctx, s, y);
    EXPECT_EQ(y.d1.word(D1_LETTERS), 1);
    EXPECT_EQ(list_record(s.t, y.d1.word(D1_FIRST_LETTER)), kb);
    EXPECT_EQ(s.t.field(ka, fld::PHASE), 180);
    EXPECT_GT(s.t.field(ka, fld::E100), 0);

    reset();
    start(testing::p1bar(), {4, 4, 4});
    s.t.c(cw::SYMBOL_MODE) = 4;
    const int k = add(ha, 3.0, 1.0, 180);
    s.t.set_field(k, fld::COS_SUM, 1);
    s.t.set_field(k, fld::WEIGHT_SUM, igroup(1, 0, ha));
    s.t.c(cw::NREFL) = s.t.record_count();
    open_list({});
    try {
        damain(ctx, s, y);
        ADD_FAILURE() << "no error stop";
    } catch (const korx::ErrorStop& e) {
        EXPECT_EQ(e.text, "No symbols");
    }
    EXPECT_EQ(s.t.field(k, fld::PHASE), 180);
}

// Letter frequencies count the relation records that hold a letter: a record coded AA
// holds A once. Three reflections with one record each, coded A, AA and AB (acentric):
// A in 3 records, B in 1.
TEST_F(MeasuredDataFaults, DoubledLetterCountsOnceInTheFrequencies) {
    start(testing::p1bar(), {3, 3, 3});
    const int codes[] = {colad({1, 0}, {0, 0}, 1), colad({1, 0}, {1, 0}, 1), colad({1, 0}, {2, 0}, 1)};
    ASSERT_EQ(decol2(codes[1])[0], decol2(codes[1])[1]);  // the code of AA holds A twice
    const Index hs[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    open_list({});
    y.d1.word(D1_LAST_RELATION) = 0;
    for (int i = 0; i < 3; ++i) {
        const int k = add(hs[i], 2.0, 0.0, 0);
        y.d1.word(D1_LAST_RELATION) += RELATION_LENGTH;
        const int rec = y.d1.word(D1_LAST_RELATION) / RELATION_LENGTH;
        y.d1.rel(rec, REL_CODE) = static_cast<std::int16_t>(codes[i]);
        y.d1.rel(rec, REL_LINK) = 0;
        s.t.set_field(k, fld::WEIGHT_SUM, rec);
    }
    int reflections = 0;
    const auto counts = letter_frequencies(s, y, reflections);
    EXPECT_EQ(reflections, 3);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 1);
}

}  // namespace
}  // namespace kelmor
