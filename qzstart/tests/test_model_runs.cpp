// The orientation route planned from the call words without a question: QZSTART with
// the option ZARUVO prepares the search model ATMOD (kept, centred, converted from
// fractional coordinates, taken from the model data base, cleared of H and Q atoms,
// or refused) and writes the plan in CONDA and QZSYST.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qzstart/tests/model_fixture.hpp"

namespace qzstart {
namespace {

using testing::atmod_header;
using testing::atom_record;
using testing::has;
using testing::Lines;
using testing::ModelJob;
namespace fs = std::filesystem;

// CONDA of the orientation route after its header and title lines.
const Lines ORIENTATION_PLAN = {
    "REMARK PROGRAM OR OPTION CALLED: ZARUVO",
    "PROGRAM QZMAIN", "OPTION 4 PATT 0 VEZOR", "PROGRAM VERO",
    "PROGRAM ZARUVO", "XBIG", "VMAX  0  1",
    "PROGRAM VORTEL", "PROGRAM SELKAN NOREF",
    "PROGRAM QZMAIN", "OPTION 1 KELMOR", "PROGRAM KELMOR",
    "PROGRAM QZMAIN", "OPTION 2 VERO(KELMOR)", "PROGRAM VERO", "FINISH"};
const Lines ORIENTATION_QUEUE = {"QZMAIN", "VERO", "ZARUVO", "VORTEL", "SELKAN",
                                 "QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"};

Lines plan_of(const Lines& conda) {
    for (std::size_t i = 0; i < conda.size(); ++i)
        if (conda[i].starts_with("REMARK")) return Lines(conda.begin() + static_cast<long>(i), conda.end());
    return {};
}

// An asymmetric four-atom fragment (Cartesian, centroid at the origin): its distances
// from the centroid differ too much for any rotation or mirror to map it onto itself.
struct Pos {
    const char* name;
    double x, y, z;
};
const std::vector<Pos> ASYMMETRIC = {{"C1", 2.0, 0.1, 0.2}, {"C2", 0.5, 1.0, -0.3},
                                     {"C3", -0.8, -0.2, 0.9}, {"O1", -1.7, -0.9, -0.8}};

Lines atom_lines(const std::vector<Pos>& atoms, double dx = 0) {
    Lines out;
    for (const Pos& p : atoms) out.push_back(atom_record(p.name, p.x + dx, p.y, p.z));
    return out;
}

Lines with(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Fractional coordinates in the monoclinic cell of the fixture, and their Cartesian
// Angstrom about the centroid: a along x, b along y, c in the x-z plane at beta from a.
const std::vector<Pos> FRACTIONAL = {{"C1", 0.10, 0.20, 0.30}, {"C2", 0.25, 0.22, 0.31},
                                     {"O1", 0.12, 0.35, 0.28}, {"O2", 0.05, 0.18, 0.45}};

Lines fractional_as_cartesian() {
    const double a = 7.5, b = 10.2, c = 8.3, beta = 105.3 * std::numbers::pi / 180;
    double mx = 0, my = 0, mz = 0;
    for (const Pos& p : FRACTIONAL) {
        mx += p.x / 4;
        my += p.y / 4;
        mz += p.z / 4;
    }
    Lines out;
    for (const Pos& p : FRACTIONAL) {
        const double u = p.x - mx, v = p.y - my, w = p.z - mz;
        out.push_back(atom_record(p.name, a * u + c * std::cos(beta) * w, b * v, c * std::sin(beta) * w));
    }
    return out;
}

// The phenyl ring of the data base (C1 on +x in the xy plane, 1.39 A from the centre)
// after its sixfold axis C2 x C1 (along -z) is turned onto +x: (x, y, z) -> (-z, y, x).
Lines phenyl_along_x() {
    Lines out;
    for (int k = 0; k < 6; ++k) {
        const double phi = k * std::numbers::pi / 3;
        out.push_back(atom_record("C" + std::to_string(k + 1), 0.0, 1.39 * std::sin(phi), 1.39 * std::cos(phi)));
    }
    return out;
}

struct RunCase {
    const char* name;
    const char* words;
    Lines atmod;            // ATMOD before the run (none when empty)
    bool with_mercury;      // Hg among the cell contents
    Lines expected;         // ATMOD after the run (empty: unchanged)
    bool atold;             // the old ATMOD appended to ATOLD
    int nat;                // atoms logged
    std::vector<std::string> lis1;  // texts LIS1 must hold
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class AutomaticModel : public ::testing::TestWithParam<RunCase> {};

TEST_P(AutomaticModel, PlansTheOrientationRouteWithoutAQuestion) {
    const RunCase& c = GetParam();
    ModelJob job(c.with_mercury ? std::vector{korx::testing::type_c(6.0), korx::testing::type_o(6.0),
                                              testing::type_hg(1.0)}
                                : std::vector{korx::testing::type_c(6.0), korx::testing::type_o(6.0)});
    if (!c.atmod.empty()) testing::write_lines("monos.atmod", c.atmod);
    job.run(c.words);  // no answers: a question would end the run with an error stop
    EXPECT_EQ(ModelJob::file("monos.atmod"), c.expected.empty() ? c.atmod : c.expected);
    EXPECT_EQ(fs::exists("monos.atold"), c.atold);
    if (c.atold) {
        EXPECT_TRUE(has(ModelJob::file("monos.atold"), c.atmod.front()));
    }
    EXPECT_EQ(plan_of(ModelJob::file("monos.conda")), ORIENTATION_PLAN);
    EXPECT_EQ(ModelJob::file("qzsyst"), ORIENTATION_QUEUE);
    char entry[64];
    std::snprintf(entry, sizeof entry, "RUN   1 ATMOD NAT= %4d KPROG   1", c.nat);
    EXPECT_TRUE(has(ModelJob::file("monos.qzlog"), entry));
    const Lines lis1 = ModelJob::file("monos.lis1");
    for (const auto& text : c.lis1) EXPECT_TRUE(has(lis1, text)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Zaruvo, AutomaticModel,
    ::testing::Values(
        // The ring written by an earlier preparation: centred, SYMX as found.
        RunCase{"Unchanged", "MONOS ZARUVO", with({atmod_header(1, 6)}, with(phenyl_along_x(), {"END"})), false,
                {}, false, 6,
                {" ...not done: symmetry indicator on ATMOD file accepted !",
                 " has not been modified: it is not copied to ATOLD !"}},
        // Cartesian, 0.5 A off its centroid: rewritten centred, the old file kept.
        RunCase{"CartesianOffCentre", "MONOS ZARUVO",
                with({"ATMOD MONOS  CART  fragment"}, with(atom_lines(ASYMMETRIC, 0.5), {"END"})), false,
                with({atmod_header(1, 0), "REMARK sourceMONOS  CART  fragment"}, with(atom_lines(ASYMMETRIC), {"END"})),
                true, 4, {" No symmetry found in input model", " a new ATMOD file with Cartesian Coordinates is output."}},
        // Fractional, no MCELL, the compound's code: the compound's cell is used.
        RunCase{"FractionalRecentred", "MONOS ZARUVO",
                with({"ATMOD MONOS fractional"}, with(atom_lines(FRACTIONAL), {"END"})), false,
                with({atmod_header(1, 0), "REMARK sourceMONOS fractional"}, with(fractional_as_cartesian(), {"END"})),
                true, 4, {" coordinates and no MCELL is given: we assume that the cell"}},
        // Fractional, no MCELL, another code on the header: nobody can be asked which
        // cell is meant, so the compound's cell is assumed, as the listing says.
        RunCase{"FractionalOtherCode", "MONOS ZARUVO",
                with({"ATMOD OTHER fractional"}, with(atom_lines(FRACTIONAL), {"END"})), false,
                with({atmod_header(1, 0), "REMARK sourceOTHER fractional"}, with(fractional_as_cartesian(), {"END"})),
                true, 4, {" coordinates and no MCELL is given: we assume that the cell"}},
        // Hydrogen, a Q peak and mercury (HG1) leave the model, each one listed.
        RunCase{"HydrogenAndQRemoved", "MONOS ZARUVO",
                with({"ATMOD MONOS  CART  with H"},
                     with(atom_lines(ASYMMETRIC), {atom_record("H1", 0.5, 0.5, 0.5), atom_record("Q1", -0.3, 0.2, -0.1),
                                                   atom_record("HG1", -0.2, -0.7, -0.4), "END"})),
                true, with({atmod_header(1, 0), "REMARK sourceMONOS  CART  with H"}, with(atom_lines(ASYMMETRIC), {"END"})),
                true, 4,
                {" Atom HG1    removed from the model", " Atom Q1     removed from the model",
                 " Nr of Q-atoms rejected:  1", " Nr of H atoms rejected:  2"}},
        // No ATMOD: the model named on the call line comes from the data base.
        RunCase{"FromDataBase", "MONOS ZARUVO PHENYL", {}, false,
                with({atmod_header(1, 6)}, with(phenyl_along_x(), {"END"})), false, 6,
                {" Search model found in  ORBASE.  Header record:", " Output ATMOD file with Cartesian Coordinates."}},
        // A model named on the call line replaces an ATMOD present, which goes to ATOLD.
        RunCase{"FromDataBaseReplacesAtmod", "MONOS ZARUVO PHENYL",
                with({"ATMOD MONOS  CART  fragment"}, with(atom_lines(ASYMMETRIC), {"END"})), false,
                with({atmod_header(1, 6)}, with(phenyl_along_x(), {"END"})), true, 6,
                {" The input ATMOD file is saved in ( copied to ) ATOLD :"}}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

TEST(AutomaticModel, AtomTypeOutsideTheCellContentsStopsTheRun) {
    ModelJob job;
    const Lines atmod = with({"ATMOD MONOS  CART  wrong element"},
                             {atom_record("C1", 1.0, 0.0, 0.0), atom_record("N1", -1.0, 0.2, 0.0),
                              atom_record("C2", 0.0, -0.2, 0.7), atom_record("O1", 0.0, 0.0, -0.7), "END"});
    testing::write_lines("monos.atmod", atmod);
    const std::string terminal = job.run("MONOS ZARUVO");
    EXPECT_TRUE(terminal.find(" Atom N1     (number   2) is not in the CRYSDA file.") != std::string::npos) << terminal;
    EXPECT_TRUE(terminal.find(" .... no ATMOD file created ...") != std::string::npos) << terminal;
    EXPECT_TRUE(has(ModelJob::file("monos.lis1"), "Bad ATMOD file"));
    EXPECT_EQ(ModelJob::file("monos.atmod"), atmod);
    EXPECT_EQ(ModelJob::file("qzsyst"), Lines{"STOP"});
    EXPECT_FALSE(fs::exists("monos.conda"));
}

// An MCELL header whose cell is no cell (an edge of 0.5 A): there is nobody to ask for
// another one, so the run stops and ATMOD stays as it was.
TEST(AutomaticModel, UnusableHeaderCellStopsWithoutAQuestion) {
    ModelJob job;
    const Lines atmod = with({"ATMOD MONOS MCELL 0.5 10.2 8.3 90 105.3 90"}, with(atom_lines(FRACTIONAL), {"END"}));
    testing::write_lines("monos.atmod", atmod);
    const std::string terminal = job.run("MONOS ZARUVO");
    EXPECT_TRUE(has(ModelJob::file("monos.lis1"), "Incorrect MCELL data on ATMOD")) << terminal;
    EXPECT_EQ(ModelJob::file("monos.atmod"), atmod);
    EXPECT_EQ(ModelJob::file("qzsyst"), Lines{"STOP"});
    EXPECT_FALSE(fs::exists("monos.conda"));
}

// The error stop names the code looked for and the files looked in.
TEST(AutomaticModel, UnknownDataBaseCodeStopsWithoutAQuestion) {
    for (const bool user_base : {false, true}) {
        ModelJob job;
        if (user_base) fs::copy_file("orbase", "oruser");
        const std::string terminal = job.run("MONOS ZARUVO NOSUCH");
        EXPECT_TRUE(terminal.find(" End of file: search unsuccesful") != std::string::npos) << terminal;
        EXPECT_TRUE(terminal.find("Enter model code") == std::string::npos) << terminal;
        EXPECT_TRUE(has(ModelJob::file("monos.lis1"),
                        user_base ? " ERROR : Search model NOSUCH is in neither oruser nor orbase"
                                  : " ERROR : Search model NOSUCH not in orbase (no oruser in the directory)"))
            << user_base;
        EXPECT_FALSE(fs::exists("monos.atmod"));
        EXPECT_EQ(ModelJob::file("qzsyst"), Lines{"STOP"});
    }
}

}  // namespace
}  // namespace qzstart
