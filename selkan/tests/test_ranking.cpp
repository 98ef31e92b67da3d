// Ranking by the combined figure of merit, the rewritten ATOMS and the stop of the chain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../../korx/tests/checks.hpp"
#include "korx/cards.hpp"
#include "korx/runctl.hpp"
#include "selkan/ranking.hpp"
#include "selkan/selkan.hpp"
#include "selkan/tests/run_fixture.hpp"

namespace selkan {
namespace {

using korx::testing::contains;

Evaluation model(int number, double cfom, int contacts = 0, double r2 = 0.412, int fom = 736) {
    Evaluation e;
    e.model = number;
    e.cfom = cfom;
    e.nvec = 120;
    e.nsel = 96;
    e.mall = 40;
    e.vami = {cfom * 1000.0 / fom / 10.0, 0.3, 0.4, 0.5, fom / 1000.0};
    e.header.fom = fom;
    e.header.contacts = contacts;
    e.header.r2 = r2;
    e.header.has_fom = true;
    return e;
}

struct RankingRun : testing::RoutineRun {
    // ATOMK with one two-atom block per model; atom x = the model number / 10.
    void write_atomk(const std::vector<Evaluation>& models) {
        korx::filinq(ctx, ATOMK_SLOT, "ATOMK", korx::Form::Formatted, korx::Access::Scratch);
        for (const Evaluation& e : models) {
            const double x = e.model / 10.0;
            atmout(ctx, ATOMK_SLOT, "TEST", remark_record(e), {"C1", "O2"}, {{x, 0.2, 0.3}, {x, 0.25, 0.35}});
        }
        korx::testing::write_lines("test.atoms", {"ATOMS  TEST  < VORTEL", "ATOM  C1  0.1 0.2 0.3", "END"});
        korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input);
    }
};

// Three models with CFOM 0.8, 1.2 and 0.5 are written as TV= 1 (TR= 2), TV= 2 (TR= 1),
// TV= 3 (TR= 3); each header carries the date, the run, the rank, R2, NINT(1000 CFOM)
// and six blanks for no contacts; ATOLD gets a copy; the chain goes on.
TEST_F(RankingRun, ModelsAreWrittenInFallingCfom) {
    const std::vector<Evaluation> models{model(1, 0.8), model(2, 1.2, 0, 0.3), model(3, 0.5)};
    write_atomk(models);
    EXPECT_FALSE(sqmodl(ctx, models));
    const auto atoms = closed_file(ATOMS_SLOT, "test.atoms");
    const std::vector<std::string> expected{
        "ATOMS TEST   < SELKAN1261217 RUN   3 TV=  1 R2=  0.300 FOM= 1200",
        "REMARK from TR=  2     FOM based on VORTEL+SELKAN : 1.200  (not on R2)",
        "ATOM  C1       0.20000   0.20000   0.30000",
        "ATOM  O2       0.20000   0.25000   0.35000",
        "END",
        "ATOMS TEST   < SELKAN1261217 RUN   3 TV=  2 R2=  0.412 FOM=  800",
        "REMARK from TR=  1     FOM based on VORTEL+SELKAN : 0.800  (not on R2)",
        "ATOM  C1       0.10000   0.20000   0.30000",
        "ATOM  O2       0.10000   0.25000   0.35000",
        "END",
        "ATOMS TEST   < SELKAN1261217 RUN   3 TV=  3 R2=  0.412 FOM=  500",
    };
    ASSERT_GE(atoms.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(korx::rtrim(atoms[i]), expected[i]) << i;
    EXPECT_EQ(atoms.size(), 15u);
    EXPECT_EQ(atoms.back(), "END");
    EXPECT_TRUE(contains(korx::testing::read_lines("test.atold"), "ATOMS TEST   < SELKAN1261217 RUN   3 TV=  3"));
    EXPECT_FALSE(std::filesystem::exists("qzsyst"));
    const auto lis1 = closed_file(7, "test.lis1");
    EXPECT_TRUE(contains(lis1, "   1   2   1.200  0.736  0.163  0.300"));
    EXPECT_TRUE(contains(lis1, " The first accepted parameter set is transferred to KELMOR."));
}

// The best model with 12 contacts: its header ends "X= 12", QZSYST becomes STOP and
// the collision message is shown; a second-ranked model's contacts do not stop the chain.
TEST_F(RankingRun, CollidingBestModelStopsTheChain) {
    korx::testing::write_lines("qzsyst", {"QZMAIN", "KELMOR", "STOP"});
    const std::vector<Evaluation> models{model(1, 0.9, 12), model(2, 0.4, 3)};
    write_atomk(models);
    EXPECT_TRUE(sqmodl(ctx, models));
    const auto atoms = closed_file(ATOMS_SLOT, "test.atoms");
    EXPECT_EQ(atoms[0], "ATOMS TEST   < SELKAN1261217 RUN   3 TV=  1 R2=  0.412 FOM=  900 X= 12");
    EXPECT_EQ(korx::testing::read_lines("qzsyst"), std::vector<std::string>{"STOP"});
    EXPECT_TRUE(contains(platform.output, " The molecule collides with symmetry related molecules  !!!!"));

    std::filesystem::remove("qzsyst");
    const std::vector<Evaluation> second_collides{model(1, 0.9), model(2, 0.4, 3)};
    write_atomk(second_collides);
    EXPECT_FALSE(sqmodl(ctx, second_collides));
    EXPECT_FALSE(std::filesystem::exists("qzsyst"));
}

// The ranking uses the figures held in memory: a CFOM of 10 or more would run into the
// model number in the REMARK record (" 112.345" reads as one number) and 100 or more
// overflows it; both still rank correctly. CFOM 1.2345 rounds to FOM= 1235.
TEST_F(RankingRun, LargeFiguresRankFromMemory) {
    const std::vector<Evaluation> models{model(1, 9.5), model(2, 12.345), model(3, 123.0), model(4, 1.2345)};
    write_atomk(models);
    EXPECT_EQ(remark_record(models[1]).substr(0, 18), "REMARK     212.345");
    EXPECT_EQ(rank_models(models), (std::vector<int>{2, 1, 0, 3}));
    sqmodl(ctx, models);
    const auto atoms = closed_file(ATOMS_SLOT, "test.atoms");
    EXPECT_TRUE(contains(atoms, "REMARK from TR=  3"));
    EXPECT_EQ(atoms[5].substr(0, 64), "ATOMS TEST   < SELKAN1261217 RUN   3 TV=  2 R2=  0.412 FOM=12345");
    EXPECT_TRUE(contains(atoms, "TV=  4 R2=  0.412 FOM= 1235"));
}

// Equal figures keep the order of ATOMK.
TEST(Ranking, EqualFiguresKeepTheirOrder) {
    EXPECT_EQ(rank_models({model(1, 0.5), model(2, 0.7), model(3, 0.5), model(4, 0.7)}),
              (std::vector<int>{1, 3, 0, 2}));
}

// The figures rank as ATOMK and the listing carry them, to thousandths: 0.3594 and
// 0.3591 both read 0.359 there and keep the order of ATOMK; 0.3596 reads 0.360 and
// ranks first. (Two symmetry-equivalent positions of a model get the same figure up to
// rounding noise in the last bits: the earlier one ranks first.)
TEST_F(RankingRun, FiguresEqualToThousandthsKeepTheirOrder) {
    const std::vector<Evaluation> models{model(1, 0.3591), model(2, 0.3594), model(3, 0.3596),
                                         model(4, 0.359), model(5, 0.359 + 1e-15)};
    EXPECT_EQ(rank_models(models), (std::vector<int>{2, 0, 1, 3, 4}));
    write_atomk(models);
    sqmodl(ctx, models);
    const auto atoms = closed_file(ATOMS_SLOT, "test.atoms");
    EXPECT_EQ(atoms[1], "REMARK from TR=  3     FOM based on VORTEL+SELKAN : 0.360  (not on R2)");
    EXPECT_EQ(atoms[6], "REMARK from TR=  1     FOM based on VORTEL+SELKAN : 0.359  (not on R2)");
    EXPECT_EQ(atoms[11], "REMARK from TR=  2     FOM based on VORTEL+SELKAN : 0.359  (not on R2)");
    EXPECT_EQ(atoms[16], "REMARK from TR=  4     FOM based on VORTEL+SELKAN : 0.359  (not on R2)");
    EXPECT_EQ(atoms[21], "REMARK from TR=  5     FOM based on VORTEL+SELKAN : 0.359  (not on R2)");
}

// A damaged ATOMK never reaches ATOMS: coordinates that are no numbers and a file cut
// under its open unit stop the run naming ATOMK, and ATOMS keeps what it held. Each
// case runs in a child process with an alarm, so a read that never ends fails the case
// instead of hanging the test.
struct DamagedAtomk : RankingRun {
    // ATOMK as a named file, so that the test can damage it; two models.
    void write_named_atomk(const std::vector<Evaluation>& models) {
        korx::filinq(ctx, ATOMK_SLOT, "ATOMK", korx::Form::Formatted, korx::Access::Output);
        for (const Evaluation& e : models) {
            atmout(ctx, ATOMK_SLOT, "TEST", remark_record(e), {"C1", "O2"}, {{0.1, 0.2, 0.3}, {0.15, 0.25, 0.35}});
        }
        korx::filclo(ctx, ATOMK_SLOT, korx::CloseKey::Keep);
        korx::testing::write_lines("test.atoms", atoms_before);
        korx::filinq(ctx, ATOMS_SLOT, "ATOMS", korx::Form::Formatted, korx::Access::Input);
    }
    const std::vector<std::string> atoms_before{"ATOMS  TEST  < VORTEL", "ATOM  C1  0.1 0.2 0.3", "END"};
};

TEST_F(DamagedAtomk, StopsNamingAtomkAndLeavesAtomsAsItWas) {
    constexpr unsigned ALARM_SECONDS = 20;
    struct Case {
        const char* what;
        std::string record;    // replaces the second ATOM record of model 2 ("" none)
        long cut_to;           // bytes ATOMK keeps after it is opened (-1 all)
        const char* stop;      // text of the stop (a regular expression)
    };
    const std::vector<Case> cases{
        {"coordinates NaN", "ATOM  O2         NaNNaNN   0.25000   0.35000", -1,
         "Damaged file ATOMK: model 2 has an ATOM record without coordinates"},
        {"letters for y", "ATOM  O2       0.15000   0.2X000   0.35000", -1,
         "Damaged file ATOMK: model 2 has an ATOM record without coordinates"},
        {"record cut after x", "ATOM  O2       0.15000", -1,
         "Damaged file ATOMK: model 2 has an ATOM record without coordinates"},
        {"not an ATOM record", "AXOM  O2       0.15000   0.25000   0.35000", -1,
         "Damaged file ATOMK: model 2 has an ATOM record without coordinates"},
        {"file cut under the open unit", "", 100, "File test[.]atomk ended early"},
    };
    const std::vector<Evaluation> models{model(1, 0.8), model(2, 1.2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_named_atomk(models);
        if (!c.record.empty()) {
            auto lines = korx::testing::read_lines("test.atomk");
            ASSERT_EQ(lines.size(), 10u);
            lines[8] = c.record;  // ATOMS, REMARK, ATOM, ATOM, END of model 1; then model 2
            korx::testing::write_lines("test.atomk", lines);
        }
        korx::filinq(ctx, ATOMK_SLOT, "ATOMK", korx::Form::Formatted, korx::Access::Input);
        if (c.cut_to >= 0) std::filesystem::resize_file("test.atomk", static_cast<std::uintmax_t>(c.cut_to));
        EXPECT_EXIT(
            {
                ::alarm(ALARM_SECONDS);
                try {
                    sqmodl(ctx, models);
                } catch (const korx::ErrorStop& e) {
                    std::cerr << e.text << std::endl;
                    std::_Exit(0);
                }
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), c.stop);
        EXPECT_EQ(korx::testing::read_lines("test.atoms"), atoms_before);
        ctx.units.close(ATOMK_SLOT, korx::CloseKey::Delete);
        ctx.units.close(ATOMS_SLOT, korx::CloseKey::Keep);
    }
}

}  // namespace
}  // namespace selkan
