// A VERO run in a job directory from a Fourier BINFFT and ATOMS through the peak search
// and the interpretation, with stand-ins for the steps that live in other files: the
// run writes ATOMS with its history, logs the atom count and plans the next cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "../../fft/tests/fixtures.hpp"
#include "fft/synthesis.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"
#include "korx/runctl.hpp"
#include "vero_job_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace sw = four::searda;
using four::testing::contains;


// Stand-in matching: the strongest peaks become carbon atoms in order, the first the
// input atom C1, each with the integrated height h^2 x ZSCAL.
void carbon_peaks(korx::Context&, four::Vero& v, four::Quobf& q, double& zscal, const four::ExpeakCall&) {
    const int n = std::min<int>(4, static_cast<int>(v.peaks.size()));
    v.atoms.atoms.resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        korx::Atom& a = v.atoms.atoms[static_cast<std::size_t>(j)];
        const double h = v.peaks[static_cast<std::size_t>(j)][3];
        a.name = j == 0 ? "C1    " : "C" + std::to_string(j + 1) + "    ";
        a.iz = 6;
        a.set_position({v.peaks[j][0], v.peaks[j][1], v.peaks[j][2]});
        a.word(korx::atw::OCC) = 1.0;
        a.word(four::aiw::HEIGHT) = h;
        a.word(four::aiw::INTEGR) = h * h * zscal;
        a.word(four::aiw::NEQUIV) = 4;
        a.word(four::aiw::TYPE) = 2;
    }
    v.searda(sw::NATOM) = n;
    q.natnoh = n;
}

four::Services stand_ins() {
    four::Services sv;
    sv.expeak = [](korx::Context&, four::Vero&, int, int, int) { return 0; };
    sv.quobfm = carbon_peaks;
    sv.quobb = [](korx::Context&, four::Vero&) {};
    sv.clstrs = [](korx::Context&, four::Vero& v, int) {
        v.searda(sw::NBOND) = 1;
        return four::ClusterInfo{std::vector<int>(static_cast<std::size_t>(v.searda(sw::NATOM)), 1), {}};
    };
    sv.pictur = [](korx::Context&, four::Vero&, int) {};
    sv.geofob = [](korx::Context&, four::Vero&, int, int, double) {};
    return sv;
}

void vero_run(korx::Context& ctx, const four::Services& sv) {
    four::Vero vero;
    four::fftin(ctx, vero, four::SECTION_BUDGET);
    fft::pp1(ctx, vero.crys, vero.fftda);
    four::search(ctx, vero);
    four::interpret(ctx, vero, sv);
    korx::keprox(ctx);
}

void vero_with_stand_ins(korx::Context& ctx) { vero_run(ctx, stand_ins()); }

// The job directory of a Fourier map of the two-atom compound with the input atom C1.
void fourier_job() {
    four::testing::write_two_atom_job(fft::MAP_FOURIER);
    korx::testing::write_lines("monos.atoms", {"ATOMS  MONOS", "ATOM   C1      0.12000   0.21000   0.33000", "END"});
    korx::testing::write_lines("qzsyst", {"VERO", "ZARUVO", "STOP"});
    korx::testing::write_lines("monos.qzlog", {"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY",
                                               "QZSTART 1261217 RUN   1 CALL MONOS", "END"});
}

TEST(VeroRecyclingRun, WritesAtomsAndPlansTheNextFourierCycle) {
    korx::testing::TempDir dir;
    fourier_job();
    FakePlatform platform;
    EXPECT_EQ(korx::run_program(platform, "VERO", vero_with_stand_ins), 0);

    const auto lis1 = korx::testing::read_lines("monos.lis1");
    EXPECT_FALSE(contains(lis1, "ERROR"));
    // no NAT= entry for this run: Fourier cycles only, recycling starts at cycle 1
    EXPECT_TRUE(contains(lis1, " Old CONDA FILE USED ? No good.."));
    EXPECT_TRUE(contains(lis1, "KELMOR or Fourier recycling procedure: cycle  1"));
    EXPECT_EQ(korx::testing::read_lines("qzsyst"), (std::vector<std::string>{"QZMAIN", "VERO", "KLOB", "STOP"}));
    const auto conda = korx::testing::read_lines("monos.conda");
    EXPECT_TRUE(contains(conda, "OPTION 3 VERO 0 NRECY  11 NATL=    1"));
    EXPECT_TRUE(contains(conda, "PROGRAM  VERO  NRECY  11"));
    const auto atoms = korx::testing::read_lines("monos.atoms");
    ASSERT_FALSE(atoms.empty());
    EXPECT_TRUE(atoms[0].starts_with("ATOMS MONOS  < VERO date")) << atoms[0];
    EXPECT_TRUE(contains(atoms, "ATOM   C1 "));
    EXPECT_EQ(atoms.back(), "END");
    EXPECT_TRUE(contains(korx::testing::read_lines("monos.atold"), atoms[0]));
    EXPECT_TRUE(contains(korx::testing::read_lines("monos.qzlog"), "RUN   1 NEW   NAT=    1 KPROG   9"));
    EXPECT_TRUE(fs::exists("monos.spf"));
}

// A PROJEC card asks for three projections of each cluster: the cluster of the four
// interpreted atoms is drawn on its least-squares plane, its most-squares plane and
// the plane orthogonal to both.
TEST(VeroRecyclingRun, ProjecCardSetsTheProjectionsOfTheClusterPictures) {
    korx::testing::TempDir dir;
    fourier_job();
    korx::testing::write_lines("monos.conda", {"CONDA  MONOS", "PROGRAM  VERO", "PROJEC 3", "FINISH"});
    FakePlatform platform;
    const auto run = [](korx::Context& ctx) {
        four::Services sv = stand_ins();
        sv.clstrs = [](korx::Context&, four::Vero& v, int) {
            v.searda(sw::NBOND) = 1;
            v.cluster.assign(static_cast<std::size_t>(v.searda(sw::NATOM)), 1);
            return four::ClusterInfo{v.cluster, {}};
        };
        sv.pictur = four::pictur;
        vero_run(ctx, sv);
    };
    EXPECT_EQ(korx::run_program(platform, "VERO", run), 0);
    const auto lis2 = korx::testing::read_lines("monos.lis2");
    EXPECT_TRUE(contains(lis2, "NUMBER OF PROJECTIONS OF EACH CLUSTER TO BE OUTPUT IS  3"));
    const auto plots = std::count_if(lis2.begin(), lis2.end(), [](const std::string& l) {
        return l.starts_with(" Cluster   1       Plot on");
    });
    EXPECT_EQ(plots, 3);
}

// The Patterson map for the vector search: the peaks go to ATOMS as Q lines, among them
// the vector 2x between the first atom and its inversion image; CONDA and QZSYST stay.
TEST(VeroRecyclingRun, PattersonMapForTheVectorSearchWritesItsPeaks) {
    korx::testing::TempDir dir;
    four::testing::write_two_atom_job(fft::MAP_PATTERSON_BLORM);
    korx::testing::write_lines("qzsyst", {"VERO", "BLORM", "STOP"});
    FakePlatform platform;
    EXPECT_EQ(korx::run_program(platform, "VERO", four::vero_main), 0);

    EXPECT_FALSE(contains(korx::testing::read_lines("monos.lis1"), "ERROR"));
    EXPECT_EQ(korx::testing::read_lines("qzsyst"), (std::vector<std::string>{"BLORM", "STOP"}));
    EXPECT_TRUE(fs::exists("monos.fmap"));
    const auto atoms = korx::testing::read_lines("monos.atoms");
    ASSERT_GE(atoms.size(), 4U);
    EXPECT_EQ(atoms[1], "REMARK Patterson peaks (not atoms !)");
    EXPECT_EQ(atoms.back(), "END");
    // 2 x (0.12, 0.21, 0.33) and its images under 2/m, reduced into -0.5..0.5
    const korx::Vec3 u{0.24, 0.42, 0.66};
    const std::vector<korx::Vec3> images{{u[0], u[1], u[2]}, {-u[0], u[1], -u[2]}, {-u[0], -u[1], -u[2]},
                                         {u[0], -u[1], u[2]}};
    bool found = false;
    for (std::size_t i = 2; i + 1 < atoms.size(); ++i) {
        ASSERT_TRUE(atoms[i].starts_with("ATOM   Q")) << atoms[i];
        const korx::Vec3 v{std::stod(atoms[i].substr(13, 8)), std::stod(atoms[i].substr(21, 8)),
                           std::stod(atoms[i].substr(29, 8))};
        for (const korx::Vec3& w : images) {
            double d = 0;
            for (int k = 0; k < 3; ++k) d += std::abs(std::remainder(v[k] - w[k], 1.0));
            found = found || d < 0.03;
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
