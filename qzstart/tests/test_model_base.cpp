// The model data base: selorb finds a model by code or number in ORUSER, then ORBASE,
// and copies it into ATMOD; and every model of the delivered data/orbase read back with
// bond lengths checked against standard values.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/files.hpp"
#include "korx/runctl.hpp"
#include "qzstart/model_base.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/tests/plan_fixture.hpp"

namespace qzstart {
namespace {

using testing::Lines;
using testing::PlanRun;
using testing::write_lines;
namespace fs = std::filesystem;

// A small data base: text before the first model, models with and without END, with
// CART, CELL, MCELL or no frame word, with and without a model number.
const Lines BASE = {
    "Test data base of the job starter's tests",
    "ATMOD  BENZ      1.000 CART",
    "REMARK ring",
    "ATOM  C1   1.39 0 0",
    "ATOM  C2   -1.39 0 0",
    "END",
    "text between models is skipped",
    "ATMOD  TWELVE   12.300 CELL 5 6 7 90 90 90",
    "ATOM  O1   0.1 0.2 0.3",
    "FINISH",
    "ATMOD  TINY      0.001 MCELL 5 6 7 90 100 90",
    "ATOM  N1   0.1 0.1 0.1",
    "END",
    "ATMOD  NONUM  MCELL 5 6 7 90 95 90",
    "ATOM  C1  0 0 0",
    "END",
    "ATMOD  BAD       2.000",
    "ATOM  C1 0 0 0",
    "STRANGE record",
    "END",
    "ATMOD  LAST      3.000",
    "ATOM  S1   0 0 0",
};

struct SelorbCase {
    const char* name;
    Lines answers;
    Lines atmod;
    const char* shown;  // a text the terminal must show
};

void PrintTo(const SelorbCase& c, std::ostream* os) { *os << c.name; }

class Selorb : public ::testing::TestWithParam<SelorbCase> {};

TEST_P(Selorb, CopiesTheChosenModelIntoAtmod) {
    const SelorbCase& c = GetParam();
    PlanRun run;
    write_lines("orbase", BASE);
    run.answers(c.answers);
    selorb(run.s);
    run.ctx.units.close(SLOT_ATMOD, korx::CloseKey::Keep);
    EXPECT_EQ(run.file("monos.atmod"), c.atmod);
    EXPECT_TRUE(run.shown(c.shown)) << c.shown;
    EXPECT_TRUE(run.platform.input.empty()) << "answers left over";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Selorb,
    ::testing::Values(
        SelorbCase{"ByCode", {"BENZ"},
                   {"ATMOD BENZ     1.000 CART     0.000   0.000   0.000   0.00   0.00   0.00", "REMARK ring",
                    "ATOM  C1   1.39 0 0", "ATOM  C2   -1.39 0 0", "END"},
                   " REMARK ring"},
        // 12.3 is the key 12300 (1000 x (12.3 + 0.0003) rounded); CELL becomes CART.
        SelorbCase{"ByNumberCellBecomesCart", {"12.3"},
                   {"ATMOD TWELVE  12.300 CART     5.000   6.000   7.000  90.00  90.00  90.00",
                    "ATOM  O1   0.1 0.2 0.3", "END"},
                   " ATMOD  TWELVE   12.300 CELL 5 6 7 90 90 90"},
        // 0.0004 rounds to key 1 (0.7), which is model 0.001; 0.0001 gives 0: refused.
        SelorbCase{"SmallestNumber", {"0.0001", "0.0004"},
                   {"ATMOD TINY     0.001 MCELL    5.000   6.000   7.000  90.00 100.00  90.00",
                    "ATOM  N1   0.1 0.1 0.1", "END"},
                   " Number must be in the range 0.001 - 999.999, please, try again:"},
        // 4294967.2967 gives 1000 x (v + 0.0003) = 2**32 + 1: far outside the range,
        // refused, and never taken as a small key such as 1 (model 0.001).
        SelorbCase{"NumberFarOutOfRange", {"4294967.2967", "12.3"},
                   {"ATMOD TWELVE  12.300 CART     5.000   6.000   7.000  90.00  90.00  90.00",
                    "ATOM  O1   0.1 0.2 0.3", "END"},
                   " Number must be in the range 0.001 - 999.999, please, try again:"},
        // Without a model number the cell starts with the first number.
        SelorbCase{"NoModelNumber", {"NONUM"},
                   {"ATMOD NONUM    0.000 MCELL    5.000   6.000   7.000  90.00  95.00  90.00", "ATOM  C1  0 0 0", "END"},
                   " Search model found in  ORBASE.  Header record:"},
        // NONUM has no model number (its first number is the cell's a = 5, and its copy
        // says 0.000): the number 5 does not find it; the next answer finds LAST.
        SelorbCase{"CellIsNoModelNumber", {"5", "LAST"},
                   {"ATMOD LAST     3.000 CART     0.000   0.000   0.000   0.00   0.00   0.00", "ATOM  S1   0 0 0", "END"},
                   " Try again??"},
        // A model that ends with the file still gets its END; unclear answers first.
        SelorbCase{"EndOfFileAndUnclearAnswers", {"", "BENZ 1", "H", "LAST"},
                   {"ATMOD LAST     3.000 CART     0.000   0.000   0.000   0.00   0.00   0.00", "ATOM  S1   0 0 0", "END"},
                   " contains a number and a code (for identification): enter"}),
    [](const ::testing::TestParamInfo<SelorbCase>& param) { return std::string(param.param.name); });

TEST(SelorbFiles, UserFileIsSearchedFirst) {
    PlanRun run;
    write_lines("orbase", BASE);
    write_lines("oruser", {"ATMOD  BENZ      7.000 CART", "ATOM  C9   0 0 1", "END"});
    run.answers({"BENZ", "12.3"});
    selorb(run.s);
    run.ctx.units.close(SLOT_ATMOD, korx::CloseKey::Keep);
    EXPECT_EQ(run.file("monos.atmod").at(1), "ATOM  C9   0 0 1");
    EXPECT_TRUE(run.shown(" Search model found in  ORUSER.  Header record:"));
    // Not in ORUSER: ORBASE is searched with the same key, without a new question.
    selorb(run.s);
    run.ctx.units.close(SLOT_ATMOD, korx::CloseKey::Keep);
    EXPECT_EQ(run.file("monos.atmod").at(1), "ATOM  O1   0.1 0.2 0.3");
    EXPECT_EQ(run.times_shown(" Enter model code or number"), 2);
}

TEST(SelorbFiles, ThreeFailedSearchesStopTheRun) {
    PlanRun run;
    write_lines("orbase", BASE);
    run.answers({"NOSUCH", "99", "OTHER", "BENZ"});
    const auto stop = testing::stop_of([&] { selorb(run.s); });
    EXPECT_EQ(stop.text, "Too many trials");
    EXPECT_EQ(stop.code, 200);
    EXPECT_EQ(stop.routine, "SELORB");
    EXPECT_EQ(run.times_shown(" End of file: search unsuccesful"), 3);
    EXPECT_EQ(run.times_shown(" Try again??"), 2);
    EXPECT_EQ(run.platform.input.size(), 1u);
}

TEST(SelorbFiles, Failures) {
    {  // a record inside the model that is neither ATOM nor REMARK: ATMOD is not touched
        PlanRun run;
        write_lines("orbase", BASE);
        run.answers({"BAD"});
        const auto stop = testing::stop_of([&] { selorb(run.s); });
        EXPECT_EQ(stop.text, "Error on ORBASE file");
        EXPECT_EQ(stop.code, 220);
        EXPECT_FALSE(fs::exists("monos.atmod"));
    }
    {  // no data base at all
        PlanRun run;
        const auto stop = testing::stop_of([&] { selorb(run.s); });
        EXPECT_EQ(stop.text, "File ORBASE not found");
        EXPECT_EQ(stop.routine, "SELORB");
    }
    {  // the end of the terminal input ends the run instead of asking again
        PlanRun run;
        write_lines("orbase", BASE);
        run.answers({"H"});
        const auto stop = testing::stop_of([&] { selorb(run.s); });
        EXPECT_EQ(stop.routine, "KETERM");
    }
    {  // Q ends the interrogation
        PlanRun run;
        write_lines("orbase", BASE);
        run.answers({"Q"});
        EXPECT_TRUE(testing::ends_normally([&] { selorb(run.s); }));
        EXPECT_FALSE(fs::exists("monos.conda"));
    }
    {  // a model named on the call line: one search, no question
        PlanRun run;
        write_lines("orbase", BASE);
        const auto stop = testing::stop_of([&] { selorb(run.s, ModelKey{"NOSUCH", 0}); });
        EXPECT_EQ(stop.code, 200);
        EXPECT_EQ(run.times_shown(" Enter model code"), 0);
    }
}

TEST(SelorbFiles, NumberKeys) {
    EXPECT_EQ(model_number_key(12.3), 12300);
    EXPECT_EQ(model_number_key(0.0004), 1);
    EXPECT_EQ(model_number_key(0.0001), std::nullopt);
    EXPECT_EQ(model_number_key(999.999), 999999);
    EXPECT_EQ(model_number_key(1000.0), std::nullopt);
}

// ---------------------------------------------------------------------------
// The delivered data base
// ---------------------------------------------------------------------------

struct Bond {
    const char* pair;   // element symbols in alphabetical order, e.g. "CN"
    double length;      // standard value, Angstrom
};

struct Expected {
    const char* code;
    int number;
    int atoms;
    int bonds;
    std::vector<Bond> lengths;
};

// Standard bond lengths (Allen et al., J. Chem. Soc. Perkin Trans. II (1987) S1-S19;
// Engh & Huber (1991) for the peptide) and the bond counts of the structural formulae.
const std::vector<Expected> MODELS = {
    {"PHENYL", 1, 6, 6, {{"CC", 1.395}}},
    {"NAPHTH", 2, 10, 11, {{"CC", 1.40}}},
    {"PYRIDN", 3, 6, 6, {{"CC", 1.38}, {"CN", 1.337}}},
    {"CPENTA", 4, 5, 5, {{"CC", 1.42}}},
    {"CYHEX", 5, 6, 6, {{"CC", 1.53}}},
    {"PYRANO", 6, 11, 11, {{"CC", 1.52}, {"CO", 1.426}}},
    {"STEROI", 7, 17, 20, {{"CC", 1.53}}},
    {"BIPHEN", 8, 12, 13, {{"CC", 1.39}, {"CC", 1.487}}},
    {"PPH3", 9, 19, 21, {{"CC", 1.39}, {"CP", 1.836}}},
    {"BIPY", 10, 12, 13, {{"CC", 1.38}, {"CC", 1.487}, {"CN", 1.337}}},
    {"PORPHN", 11, 24, 28, {{"CC", 1.35}, {"CC", 1.39}, {"CC", 1.44}, {"CN", 1.38}}},
    {"PEPTID", 12, 5, 4, {{"CC", 1.525}, {"CN", 1.329}, {"CN", 1.458}, {"CO", 1.231}}},
    {"TBUTYL", 13, 4, 3, {{"CC", 1.53}}},
    {"CARBOX", 14, 4, 3, {{"CC", 1.52}, {"CO", 1.25}}},
    {"FERROC", 15, 11, 20, {{"CC", 1.42}, {"CFE", 2.05}}},
};

std::string element(const korx::Atom& a) { return a.name.substr(0, korx::atomiz(a.name).nlet); }

// A pair counts as bonded below 1.75 A, or 2.2 A when P or Fe takes part.
double bond_limit(const std::string& pair) {
    return pair.find('P') != std::string::npos || pair.find("FE") != std::string::npos ? 2.2 : 1.75;
}

TEST(DataBase, EveryModelReadsBackWithStandardBondLengths) {
    for (const Expected& model : MODELS) {
        PlanRun run;
        fs::copy_file(fs::path(QUORAN_SOURCE_DIR) / "data" / "orbase", "orbase");
        run.answers({model.code});
        selorb(run.s);
        korx::AtomSet set;
        korx::atomin(run.ctx, SLOT_ATMOD, set);
        ASSERT_EQ(set.nat(), model.atoms) << model.code;
        // The number finds the same model.
        EXPECT_EQ(nint(num(run.ctx, 1) * 1000), model.number * 1000) << model.code;
        int bonds = 0;
        for (int i = 0; i < set.nat(); ++i) {
            for (int j = i + 1; j < set.nat(); ++j) {
                std::string a = element(set.atoms[i]), b = element(set.atoms[j]);
                if (b < a) std::swap(a, b);
                const std::string pair = a + b;
                const double d = std::hypot(set.atoms[i].w[0] - set.atoms[j].w[0], set.atoms[i].w[1] - set.atoms[j].w[1],
                                            set.atoms[i].w[2] - set.atoms[j].w[2]);
                EXPECT_GT(d, 1.0) << model.code << " atoms " << i + 1 << " and " << j + 1 << " collide";
                if (d >= bond_limit(pair)) continue;
                ++bonds;
                double nearest = 99;
                for (const Bond& s : model.lengths)
                    if (pair == s.pair) nearest = std::min(nearest, std::abs(d - s.length));
                EXPECT_LE(nearest, 0.05) << model.code << " " << set.atoms[i].name << "-" << set.atoms[j].name << " " << d;
            }
        }
        EXPECT_EQ(bonds, model.bonds) << model.code;
    }
}

}  // namespace
}  // namespace qzstart
