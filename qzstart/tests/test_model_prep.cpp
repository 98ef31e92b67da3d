// The model preparation at the terminal and its refusals: QZSTART run with the call
// words "MONOS ATMOD" (ATMOD only, the answers piped) or "MONOS ZARUVO" (automatic),
// and the handler called directly for what the call line never lets through.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qzstart/model_prep.hpp"
#include "qzstart/tests/model_fixture.hpp"
#include "qzstart/tests/plan_fixture.hpp"

namespace qzstart {
namespace {

using testing::atom_record;
using testing::has;
using testing::Lines;
using testing::ModelJob;
namespace fs = std::filesystem;

struct Xyz {
    double x, y, z;
};

// The atoms of an ATMOD file (name and position of each ATOM record).
std::vector<std::pair<std::string, Xyz>> atoms_of(const Lines& file) {
    std::vector<std::pair<std::string, Xyz>> out;
    for (const auto& line : file) {
        if (!line.starts_with("ATOM")) continue;
        char name[8] = {};
        Xyz p{};
        std::sscanf(line.c_str() + 6, "%6s %lf %lf %lf", name, &p.x, &p.y, &p.z);
        out.emplace_back(name, p);
    }
    return out;
}

double dist(const Xyz& a, const Xyz& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// Distance of two fractional positions in a monoclinic cell (alpha = gamma = 90):
// |d|^2 = a^2 u^2 + b^2 v^2 + c^2 w^2 + 2 a c cos(beta) u w.
double monoclinic_distance(Xyz f, Xyz g, double a, double b, double c, double beta_deg) {
    const double u = f.x - g.x, v = f.y - g.y, w = f.z - g.z, cb = std::cos(beta_deg * std::numbers::pi / 180);
    return std::sqrt(a * a * u * u + b * b * v * v + c * c * w * w + 2 * a * c * cb * u * w);
}

const std::vector<std::pair<std::string, Xyz>> TYPED = {{"C1", {0.1, 0.2, 0.3}}, {"O1", {0.2, 0.1, 0.4}},
                                                        {"C2", {0.3, 0.3, 0.1}}};

Lines typed_answers() {
    Lines out;
    for (const auto& [name, p] : TYPED)
        out.push_back(name + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z));
    out.push_back("Q");
    return out;
}

// The model's distances in ATMOD against those of the typed fractional atoms in the
// cell given (symmetry may have turned the model, never its shape).
void expect_typed_shape(const Lines& atmod, double a, double b, double c, double beta) {
    const auto atoms = atoms_of(atmod);
    ASSERT_EQ(atoms.size(), TYPED.size());
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = i + 1; j < atoms.size(); ++j)
            EXPECT_NEAR(dist(atoms[i].second, atoms[j].second),
                        monoclinic_distance(TYPED[i].second, TYPED[j].second, a, b, c, beta), 2e-4);
}

const Lines RING = {"ATMOD MONOS  CART  date1261217 RUN   1 MOD  1 SYMX 6",
                    "ATOM  C1        0.00000  0.00000  1.39000", "ATOM  C2        0.00000  1.20378  0.69500",
                    "ATOM  C3        0.00000  1.20378 -0.69500", "ATOM  C4        0.00000  0.00000 -1.39000",
                    "ATOM  C5        0.00000 -1.20378 -0.69500", "ATOM  C6        0.00000 -1.20378  0.69500", "END"};

TEST(ModelPreparation, ExistingModelListedKeptAndLeftAlone) {
    ModelJob job;
    testing::write_lines("monos.atmod", RING);
    const std::string terminal = job.run("MONOS ATMOD", {"Title", "H", "Y", "N"});
    EXPECT_NE(terminal.find(" File ATMOD with    6 atoms is available"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" List ATMOD file (may be edited later)"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" Do you wish to edit the fragment ? Y/N"), std::string::npos) << terminal;
    EXPECT_EQ(ModelJob::file("monos.atmod"), RING);
    EXPECT_FALSE(fs::exists("monos.atold"));
    // ATMOD only: no plan and no model entry in the log.
    EXPECT_FALSE(has(ModelJob::file("monos.qzlog"), "ATMOD NAT="));
    EXPECT_EQ(ModelJob::file("qzsyst"), Lines{"STOP"});
}

TEST(ModelPreparation, ExistingModelReplacedFromTheDataBaseIsKeptInAtold) {
    ModelJob job;
    testing::write_lines("monos.atmod", RING);
    const std::string terminal = job.run("MONOS ATMOD", {"Title", "N", "S", "NAPHTH", "E", "Y"});
    const Lines atmod = ModelJob::file("monos.atmod");
    ASSERT_FALSE(atmod.empty());
    EXPECT_TRUE(atmod.front().ends_with("SYMX 2")) << atmod.front();
    EXPECT_EQ(atoms_of(atmod).size(), 10u);
    EXPECT_TRUE(has(ModelJob::file("monos.atold"), RING[1]));
    EXPECT_NE(terminal.find(" The input ATMOD file is saved in ( copied to ) ATOLD :"), std::string::npos) << terminal;
}

TEST(ModelPreparation, TypedFractionalAtomsTakeTheCompoundsCell) {
    ModelJob job;
    Lines answers = {"Title", "T"};
    for (const auto& line : typed_answers()) answers.push_back(line);
    for (const char* more : {"Y", "N", "N"}) answers.emplace_back(more);  // keep them, compound cell, no editing
    const std::string terminal = job.run("MONOS ATMOD", answers);
    EXPECT_NE(terminal.find(" File ATMOD with    3 atoms has been created"), std::string::npos) << terminal;
    expect_typed_shape(ModelJob::file("monos.atmod"), 7.5, 10.2, 8.3, 105.3);
}

TEST(ModelPreparation, TypedAtomsWithoutCompoundTakeTheCellAsked) {
    ModelJob job;
    Lines answers = {"T"};
    for (const auto& line : typed_answers()) answers.push_back(line);
    for (const char* more : {"Y", "6 7 8 90 95 90", "N"}) answers.emplace_back(more);
    job.run("ATMOD", answers);
    expect_typed_shape(ModelJob::file("noname.atmod"), 6, 7, 8, 95);
    EXPECT_FALSE(fs::exists("monos.atmod"));
}

struct RefusalCase {
    const char* name;
    Lines atmod;
    const char* words;
    Lines answers;
    const char* stop;  // error text in LIS1
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ModelRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ModelRefused, StopsAndLeavesAtmodAsItWas) {
    const RefusalCase& c = GetParam();
    ModelJob job;
    testing::write_lines("monos.atmod", c.atmod);
    job.run(c.words, c.answers);
    EXPECT_TRUE(has(ModelJob::file("monos.lis1"), c.stop)) << c.stop;
    EXPECT_EQ(ModelJob::file("monos.atmod"), c.atmod);
    EXPECT_EQ(ModelJob::file("qzsyst"), Lines{"STOP"});
    EXPECT_FALSE(has(ModelJob::file("monos.conda"), "PROGRAM"));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ModelRefused,
    ::testing::Values(
        // Two atoms 1.0 A apart: mean size exactly 1, which counts as fractional.
        RefusalCase{"CartOnFractionalLookingModel", {"ATMOD MONOS  CART", "ATOM  C1 0.5 0 0", "ATOM  C2 -0.5 0 0", "END"},
                    "MONOS ZARUVO", {}, "CART in ATMOD header is incorrect"},
        RefusalCase{"LeadingNumberWithoutCell",
                    {"ATMOD FRAG   1.000 MCELL 10 10 10 90 90", "ATOM  C1 0.1 0 0", "ATOM  C2 0.2 0 0", "END"},
                    "MONOS ZARUVO", {}, "Incorrect leading record of ATMOD"},
        RefusalCase{"ShortCell", {"ATMOD FRAG MCELL 10 10 10 90 90", "ATOM  C1 0.1 0 0", "ATOM  C2 0.2 0 0", "END"},
                    "MONOS ZARUVO", {}, "Incorrect MCELL data on ATMOD"},
        // An answer the menu does not offer is asked again; the end of the terminal
        // input then ends the run.
        RefusalCase{"EndOfInput", RING, "MONOS ATMOD", {"Title", "X"}, "End of terminal input"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST(ModelPreparation, MCellHeaderGivesTheCartesianModel) {
    ModelJob job;
    testing::write_lines("monos.atmod", {"ATMOD FRAG   1.000 MCELL 10 10 10 90 90 90", "ATOM  C1 0.1 0.02 0.03",
                                         "ATOM  C2 -0.05 0.1 -0.07", "ATOM  O1 -0.02 -0.11 0.12", "END"});
    job.run("MONOS ZARUVO");
    const auto atoms = atoms_of(ModelJob::file("monos.atmod"));
    ASSERT_EQ(atoms.size(), 3u);
    // 10 A cubic cell: distances are ten times the fractional ones.
    EXPECT_NEAR(dist(atoms[0].second, atoms[1].second), 10 * std::sqrt(0.15 * 0.15 + 0.08 * 0.08 + 0.1 * 0.1), 2e-4);
    EXPECT_NEAR(dist(atoms[1].second, atoms[2].second), 10 * std::sqrt(0.03 * 0.03 + 0.21 * 0.21 + 0.19 * 0.19), 2e-4);
    EXPECT_TRUE(has(ModelJob::file("monos.lis2"), " MCELL =   10.0000  10.0000  10.0000   90.000  90.000  90.000"));
}

TEST(ModelPreparation, SymxZeroOnTheFileIsNotSearched) {
    ModelJob job;
    Lines ring = RING;
    ring[0] = "ATMOD MONOS  CART  date1261217 RUN   1 MOD  1 SYMX 0";
    testing::write_lines("monos.atmod", ring);
    job.run("MONOS ZARUVO");
    EXPECT_EQ(ModelJob::file("monos.atmod"), ring);
    EXPECT_TRUE(has(ModelJob::file("monos.lis1"), " Note: symmetry indicator on ATMOD file: SYMX=0 accepted"));
}

TEST(ModelPreparation, QuitAtTheFirstQuestionEndsNormally) {
    ModelJob job;
    testing::write_lines("monos.atmod", RING);
    job.run("MONOS ATMOD", {"Title", "Q"});
    EXPECT_EQ(ModelJob::file("monos.atmod"), RING);
    EXPECT_FALSE(has(ModelJob::file("monos.lis1"), "ERROR"));
    EXPECT_TRUE(has(ModelJob::file("monos.lis1"), "$FINISH"));
}

TEST(ModelPreparation, AutomaticRunWithoutModelFileStops) {
    testing::PlanRun run;
    run.option(OPT_ZARUVO, testing::Mode::Automatic);
    const auto stop = testing::stop_of([&] { qzorie(run.s, OPT_ZARUVO); });
    EXPECT_EQ(stop.text, " No ATMOD file: it is needed in AUTO mode");
    EXPECT_EQ(stop.routine, "QZORIE");
    EXPECT_FALSE(fs::exists("monos.atmod"));
}

}  // namespace
}  // namespace qzstart

namespace qzstart {
namespace {

// The editing session of the README: phenyl from the data base, a hydroxyl oxygen on
// C1, a benzo ring fused on C2-C3, a deletion undone, C6 renamed N6, a turn, exit.
TEST(ModelPreparation, ReadmeEditingSession) {
    ModelJob job;
    job.run("ATMOD", {"S", "PHENYL", "A C1 O", "F C2 C3 6", "S", "DEL C10", "U", "R C6 N6", "Z 30", "E", "Y"});
    const Lines atmod = ModelJob::file("noname.atmod");
    ASSERT_FALSE(atmod.empty());
    // Planar: the plane normal is the mirror normal, brought along x.
    EXPECT_TRUE(atmod.front().starts_with("ATMOD NONAME CART  date")) << atmod.front();
    EXPECT_TRUE(atmod.front().ends_with(" MOD  1 SYMX 2")) << atmod.front();
    const auto atoms = atoms_of(atmod);
    const std::vector<std::string> names = {"C1", "C2", "C3", "C4", "C5", "N6", "O1", "C7", "C8", "C9", "C10"};
    ASSERT_EQ(atoms.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(atoms[i].first, names[i]);
        EXPECT_NEAR(atoms[i].second.x, 0.0, 1e-5) << names[i];
    }
    const auto at = [&](const std::string& n) {
        for (const auto& [name, p] : atoms)
            if (name == n) return p;
        return Xyz{};
    };
    // O on the bisector at 1.37 A; the new ring's edges 1.395 A; the shared bond
    // half-way between 1.39 and 1.395 A.
    EXPECT_NEAR(dist(at("C1"), at("O1")), 1.37, 2e-5);
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{{"C2", "C7"}, {"C7", "C8"}, {"C8", "C9"},
                                                                               {"C9", "C10"}, {"C10", "C3"}})
        EXPECT_NEAR(dist(at(a), at(b)), 1.395, 2e-3) << a << "-" << b;
    EXPECT_NEAR(dist(at("C2"), at("C3")), 1.3925, 2e-5);
    EXPECT_NEAR(dist(at("C5"), at("N6")), 1.39, 2e-5);
    const Lines lis1 = ModelJob::file("atmod.lis1");
    for (const char* audit : {" $$$ RAVU: A C1 O", " $$$ RAVU: F C2 C3 6", " $$$ RAVU: DEL C10", " $$$ RAVU: U",
                              " $$$ RAVU: R C6 N6", " $$$ RAVU: Q OK"})
        EXPECT_TRUE(has(lis1, audit)) << audit;
}

}  // namespace
}  // namespace qzstart

namespace qzstart {
namespace {

// The editor's exit "A" (another model): the unchanged file goes to ATOLD before the
// data-base model replaces it, and the new model is edited in turn.
TEST(ModelPreparation, AnotherModelFromTheEditorKeepsTheOldFileInAtold) {
    ModelJob job;
    testing::write_lines("monos.atmod", RING);
    job.run("MONOS ATMOD", {"Title", "Y", "Y", "E", "N", "A", "NAPHTH", "E", "Y"});
    const Lines atmod = ModelJob::file("monos.atmod");
    ASSERT_FALSE(atmod.empty());
    EXPECT_EQ(atoms_of(atmod).size(), 10u);
    EXPECT_TRUE(has(ModelJob::file("monos.atold"), RING[1]));
    EXPECT_TRUE(has(ModelJob::file("monos.lis1"), " $$$ RAVU: Q=NOTOK ANOTHER MODEL"));
}

}  // namespace
}  // namespace qzstart
