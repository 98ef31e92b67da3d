// SELKAN run in a job directory: the positioned models of ATOMS ranked on the Patterson
// map of a known structure, and the bypasses that pass ATOMS on unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../../korx/tests/checks.hpp"
#include "../../korx/tests/temp_dir.hpp"
#include "korx/runctl.hpp"
#include "selkan/selkan.hpp"
#include "selkan/tests/selkan_job_fixture.hpp"

namespace selkan {
namespace {

namespace fs = std::filesystem;
using korx::testing::contains;
using korx::testing::read_lines;

const korx::Vec3 TRUE_CENTRE{0.31, 0.17, 0.24};

struct SelkanRun : ::testing::Test {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Crystal crys = korx::testing::monoclinic_crystal();
    SelkanRun() { testing::write_job_files(); }
    int run() { return korx::run_program(platform, "SELKAN", selkan_main); }
    std::vector<korx::Vec3> shifted(const korx::Vec3& s) {
        return testing::ring(crys, {TRUE_CENTRE[0] + s[0], TRUE_CENTRE[1] + s[1], TRUE_CENTRE[2] + s[2]});
    }
};

// The translation search put the true position second, with an equal figure: SELKAN's
// image-seeking figure brings it to the top. ATOMS holds the three sets as TV= 1..3,
// ATOLD a copy, FMAP is deleted, and the queue goes on.
TEST_F(SelkanRun, TruePositionRanksFirst) {
    testing::write_patterson_map(crys, shifted({0, 0, 0}), {16, 20, 18});
    const std::vector<std::vector<korx::Vec3>> models{shifted({0.21, 0.05, 0.13}), shifted({0, 0, 0}),
                                                      shifted({0.08, 0.31, 0.37})};
    korx::testing::write_lines("monos.atoms",
                               testing::model_sets(models, {" R2= 0.400 FOM=  500", " R2= 0.410 FOM=  500",
                                                            " R2= 0.420 FOM=  500"}));
    korx::testing::write_lines("qzsyst", {"SELKAN", "QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"});
    EXPECT_EQ(run(), 0);
    const auto lis1 = read_lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR")) << ::testing::PrintToString(lis1);
    const auto atoms = read_lines("monos.atoms");
    ASSERT_FALSE(atoms.empty());
    EXPECT_EQ(atoms[0].substr(0, 28), "ATOMS MONOS  < SELKAN1261217");
    EXPECT_EQ(atoms[0].substr(36, 7), " TV=  1");
    EXPECT_EQ(atoms[1].substr(0, 18), "REMARK from TR=  2");
    EXPECT_TRUE(contains(atoms, "TV=  3 R2=  0.") );
    EXPECT_EQ(read_lines("qzsyst"), (std::vector<std::string>{"QZMAIN", "KELMOR", "QZMAIN", "VERO", "STOP"}));
    EXPECT_FALSE(fs::exists("monos.fmap"));
    EXPECT_TRUE(contains(read_lines("monos.atold"), "REMARK from TR=  2"));
    EXPECT_TRUE(contains(lis1, " The first accepted parameter set is transferred to KELMOR."));
}

// A single model whose header shows X= 2: bypass; ATOMS unchanged, ATOLD a copy, and the
// chain stops (QZSYST the single line STOP).
TEST_F(SelkanRun, SingleCollidingModelStopsTheChain) {
    testing::write_patterson_map(crys, shifted({0, 0, 0}), {12, 16, 15});
    const auto input = testing::model_sets({shifted({0, 0, 0})}, {" R2= 0.400 FOM=  500 X= 2"});
    korx::testing::write_lines("monos.atoms", input);
    korx::testing::write_lines("qzsyst", {"SELKAN", "QZMAIN", "STOP"});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_lines("monos.atoms"), input);
    EXPECT_TRUE(contains(read_lines("monos.atold"), input[0]));
    EXPECT_EQ(read_lines("qzsyst"), std::vector<std::string>{"STOP"});
    const auto lis1 = read_lines("monos.lis1");
    EXPECT_TRUE(contains(lis1, " One model only.......... STOP...."));
    EXPECT_TRUE(contains(lis1, " NOTE. The first ATOMS set from VORTEL is not acceptable, as"));
}

// Without a Patterson map SELKAN passes the sets on: when the first collides with its
// symmetry copies and the second does not, the second goes first and the chain goes on;
// when both collide, they stay as they were and the chain stops.
TEST_F(SelkanRun, BypassPutsASetWithoutContactsFirst) {
    const auto input = testing::model_sets({shifted({0.1, 0.2, 0.3}), shifted({0, 0, 0})},
                                           {" R2= 0.400 FOM=  500 X= 2", " R2= 0.410 FOM=  480"});
    const std::size_t first_end = static_cast<std::size_t>(
        std::find(input.begin() + 1, input.end(), std::string("END")) - input.begin());
    korx::testing::write_lines("monos.atoms", input);
    korx::testing::write_lines("qzsyst", {"SELKAN", "QZMAIN", "STOP"});
    EXPECT_EQ(run(), 0);
    std::vector<std::string> expected(input.begin() + static_cast<long>(first_end) + 1, input.end());
    expected.insert(expected.end(), input.begin(), input.begin() + static_cast<long>(first_end) + 1);
    EXPECT_EQ(read_lines("monos.atoms"), expected);
    EXPECT_EQ(read_lines("qzsyst"), (std::vector<std::string>{"QZMAIN", "STOP"}));

    for (const char* f : {"monos.atold", "monos.lis1", "monos.lis2"}) fs::remove(f);
    const auto both = testing::model_sets({shifted({0.1, 0.2, 0.3}), shifted({0, 0, 0})},
                                          {" R2= 0.400 FOM=  500 X= 2", " R2= 0.410 FOM=  480 X= 1"});
    korx::testing::write_lines("monos.atoms", both);
    korx::testing::write_lines("qzsyst", {"SELKAN", "QZMAIN", "STOP"});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_lines("monos.atoms"), both);
    EXPECT_EQ(read_lines("qzsyst"), std::vector<std::string>{"STOP"});
}

// Bypasses that leave ATOMS as it was and the chain going: no FMAP; a map of the wrong
// type; a model of one atom. A header without FOM= is noted.
TEST_F(SelkanRun, BypassesPassAtomsOnUnchanged) {
    struct Case {
        const char* name;
        int imap;           // 0: no FMAP
        bool one_atom;
        const char* lis1;
    };
    const Case cases[] = {
        {"no map", 0, false, " Patterson file (FMAP, output ZARUVO) not found:"},
        {"Fourier map", 1, false, " No Patteron function (i.e. error on file FMAP):"},
        {"one atom", 2, true, " The input ATOMS file contains only one atom:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"monos.fmap", "monos.atold", "monos.lis1", "monos.lis2"}) fs::remove(f);
        if (c.imap != 0) testing::write_patterson_map(crys, shifted({0, 0, 0}), {12, 16, 15}, c.imap);
        std::vector<korx::Vec3> one = shifted({0, 0, 0});
        if (c.one_atom) one.resize(1);
        const auto input = testing::model_sets({shifted({0.1, 0.2, 0.3}), one}, {" R2= 0.400 FOM=  500", " R2= 0.4"});
        korx::testing::write_lines("monos.atoms", input);
        korx::testing::write_lines("qzsyst", {"SELKAN", "QZMAIN", "STOP"});
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(read_lines("monos.atoms"), input);
        EXPECT_TRUE(contains(read_lines("monos.atold"), input[0]));
        EXPECT_EQ(read_lines("qzsyst"), (std::vector<std::string>{"QZMAIN", "STOP"}));
        const auto lis1 = read_lines("monos.lis1");
        EXPECT_TRUE(contains(lis1, c.lis1)) << ::testing::PrintToString(lis1);
        EXPECT_TRUE(contains(lis1, " All VORTEL results sets are written to the ATOLD file."));
        EXPECT_FALSE(fs::exists("monos.fmap"));
        if (c.one_atom) {
            EXPECT_TRUE(contains(lis1, " Old VORTEL output: FOM= not avalable"));
        }
    }
}

}  // namespace
}  // namespace selkan
