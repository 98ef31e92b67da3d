// Molecular clusters of a two-molecule set in P 21/c (an atom given at a symmetry
// image moves to the image that bonds), bonds to an atom's own image, the restart over
// all peaks, the eigenvectors of the least-squares plane and the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "four/clusters.hpp"
#include "four/interpretation.hpp"
#include "four/interpretation_services.hpp"
#include "interpretation_fixture.hpp"

namespace {

namespace sw = four::searda;
using four::testing::contains;
using four::testing::Job;

korx::Crystal p21c() {
    return korx::testing::make_crystal({10.0, 12.0, 8.0, 90.0, 100.0, 90.0}, {"x,y,z", "-x,y+1/2,-z+1/2"}, 2);
}

// Atoms of radius 0.85 at the given peak positions; natom of them searched, npeak in the
// peak list.
void set_peaks(four::Vero& v, const std::vector<korx::Vec3>& xs, int natom) {
    v.atoms.atoms.clear();
    v.peaks.clear();
    for (const korx::Vec3& x : xs) {
        korx::Atom a;
        a.iz = 6;
        a.set_position(x);
        a.word(four::aiw::PEAK) = 0.85;
        v.atoms.atoms.push_back(a);
        v.peaks.push_back({x[0], x[1], x[2], 20.0});
    }
    v.searda(sw::NATOM) = natom;
    v.searda(sw::PEAKS) = static_cast<int>(xs.size());
    v.searda.real(sw::DMAX) = 1.95;
}

// Molecule A: C1-C2-C3-C4 with 1.5 Angstrom bonds, C3 given as its inverse moved by a
// cell along each axis; molecule B: C5-C6-C7; C8 alone.
const std::vector<korx::Vec3> two_molecules{
    {0.10, 0.10, 0.10}, {0.25, 0.10, 0.10}, {0.60, 0.90, 0.90}, {0.40, 0.225, 0.10},
    {0.10, 0.60, 0.60}, {0.25, 0.60, 0.60}, {0.25, 0.725, 0.60}, {0.55, 0.35, 0.30},
};

TEST(Clusters, TwoMoleculesAndALoneAtom) {
    Job job;
    four::Vero v;
    v.crys = p21c();
    set_peaks(v, two_molecules, 8);
    const four::ClusterInfo info = four::clstrs(job.ctx, v, korx::lis2_slot(job.ctx));
    EXPECT_EQ(info.number, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 0}));
    EXPECT_EQ(v.cluster, info.number);
    EXPECT_EQ(v.searda(sw::NBOND), 10);  // five bonds, each listed both ways
    EXPECT_TRUE(info.self_joins.empty());
    // C3 now sits at the image that bonds to C2; the others stay.
    EXPECT_NEAR(v.peaks[2][0], 0.40, 1e-12);
    EXPECT_NEAR(v.peaks[2][1], 0.10, 1e-12);
    EXPECT_NEAR(v.peaks[2][2], 0.10, 1e-12);
    for (int i : {0, 1, 3, 4, 5, 6, 7}) EXPECT_EQ(v.peaks[i][0], two_molecules[i][0]) << i + 1;
}

// The same two molecules given whole cells away (C1 30000 cells along a, C5 7 cells
// back along b, C8 3 cells up c, C6 -12 along c): the clusters and bonds are those of
// the set in the cell, and the codes of shifts that large neither overflow nor collide.
// The first atom of each cluster and the lone atom stay where they were given, unless
// more than 10 cells out along an axis (C1 along a: brought into the cell there); the
// others move to the images next to them.
TEST(Clusters, AtomsWholeCellsAwayStayWhereTheirClusterIs) {
    std::vector<korx::Vec3> far = two_molecules;
    far[0][0] += 30000.0;
    far[4][1] -= 7.0;
    far[7][2] += 3.0;
    far[5][2] -= 12.0;
    Job job;
    four::Vero v;
    v.crys = p21c();
    set_peaks(v, far, 8);
    const four::ClusterInfo info = four::clstrs(job.ctx, v, korx::lis2_slot(job.ctx));
    EXPECT_EQ(info.number, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 0}));
    EXPECT_EQ(v.searda(sw::NBOND), 10);
    EXPECT_TRUE(info.self_joins.empty());
    const std::vector<korx::Vec3> expected{
        {0.10, 0.10, 0.10}, {0.25, 0.10, 0.10},  {0.40, 0.10, 0.10},   {0.40, 0.225, 0.10},
        {0.10, -6.40, 0.60}, {0.25, -6.40, 0.60}, {0.25, -6.275, 0.60}, {0.55, 0.35, 3.30},
    };
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(v.peaks[i][c], expected[i][c], 1e-7) << i + 1 << ' ' << c;
}

// Lone atoms (more than 2.1 Angstrom from every image of the others): one 9.9 cells out
// along a stays; one 10.5 cells out along b and one -10.75 along c are brought into the
// cell along that axis alone.
TEST(Clusters, LoneAtomsFarOutAreBroughtIntoTheCell) {
    const std::vector<korx::Vec3> given{{9.90, 0.30, 0.20}, {0.55, 10.50, 0.30}, {0.30, 0.80, -10.75}};
    const std::vector<korx::Vec3> expected{{9.90, 0.30, 0.20}, {0.55, 0.50, 0.30}, {0.30, 0.80, 0.25}};
    Job job;
    four::Vero v;
    v.crys = p21c();
    set_peaks(v, given, 3);
    four::clstrs(job.ctx, v, korx::lis2_slot(job.ctx));
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(v.peaks[i][c], expected[i][c], 1e-9) << i + 1 << ' ' << c;
}

// Images that differ in their cell shifts or operator never share an offset code, even
// for shifts beyond 4 cells (the identity against 1 cell back along b and 10 up c).
TEST(Clusters, OffsetCodesOfDifferentImagesDiffer) {
    const four::OffsetCode identity = four::offset_code({5, 5, 5}, 1);
    EXPECT_EQ(identity, four::offset_code({5, 5, 5}, 1));
    EXPECT_NE(identity, four::offset_code({5, 4, 15}, 1));
    EXPECT_NE(four::offset_code({6, 5, 5}, 2), four::offset_code({5, 15, 5}, 2));
    EXPECT_NE(four::offset_code({5, 5, 5}, 1001), four::offset_code({5, 5, 6}, 1));
    EXPECT_NE(four::offset_code({-29995, 5, 5}, 1), four::offset_code({30005, 5, 5}, 1));
}

TEST(Clusters, BondsFollowTheRadiiAndDmax) {
    struct Case {
        double d;      // Angstrom along a
        double dmax;
        int nbond;
    };
    const Case cases[] = {{1.5, 1.95, 2}, {1.5, 1.45, 0}, {1.6, 1.95, 0}};  // radii 0.77: 1.6 > 1.54
    for (const Case& c : cases) {
        Job job;
        four::Vero v;
        v.crys = p21c();
        set_peaks(v, {{0.10, 0.10, 0.10}, {0.10 + c.d / 10.0, 0.10, 0.10}}, 2);
        for (korx::Atom& a : v.atoms.atoms) a.word(four::aiw::PEAK) = 0.77;
        v.searda.real(sw::DMAX) = c.dmax;
        four::clstrs(job.ctx, v, korx::lis2_slot(job.ctx));
        EXPECT_EQ(v.searda(sw::NBOND), c.nbond) << c.d << " " << c.dmax;
    }
}

// An atom 0.75 Angstrom from a centre of symmetry meets its inverse at 1.5 Angstrom:
// a self-join of its cluster, no bond, and no cluster of one atom.
TEST(Clusters, BondToOwnImageIsASelfJoin) {
    Job job;
    four::Vero v;
    v.crys = p21c();
    set_peaks(v, {{0.0, 0.0, 0.5 + 0.75 / 8.0}, {0.5, 0.3, 0.2}}, 2);
    const four::ClusterInfo info = four::clstrs(job.ctx, v, korx::lis2_slot(job.ctx));
    EXPECT_EQ(v.searda(sw::NBOND), 0);
    EXPECT_EQ(info.number, (std::vector<int>{0, 0}));
    EXPECT_EQ(info.self_joins, (std::vector<long>{four::self_join_code(1, 1, 1)}));
}

// A four-atom chain near the earlier pair C1-C2 (2.5 Angstrom) while more peaks wait:
// the search starts again over all peaks.
TEST(Clusters, LargeClusterNearAnEarlierOneExtendsTheList) {
    Job job;
    four::Vero v;
    v.crys = korx::testing::make_crystal({20.0, 20.0, 20.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1);
    set_peaks(v,
              {{0.100, 0.10, 0.10}, {0.175, 0.10, 0.10}, {0.300, 0.10, 0.10}, {0.375, 0.10, 0.10},
               {0.450, 0.10, 0.10}, {0.525, 0.10, 0.10}, {0.800, 0.80, 0.80}},
              6);
    four::clstrs(job.ctx, v, korx::lis2_slot(job.ctx));
    EXPECT_EQ(v.searda(sw::NATOM), 7);
    EXPECT_EQ(v.cluster.size(), 7U);
}

TEST(Clusters, EigenvectorsOfTheScatterMatrix) {
    // Symmetric matrix with eigenvalues 6, 3, 1 (by construction R diag R').
    const double c = std::cos(0.4), s = std::sin(0.4);
    const korx::Mat3 r{c, s, 0, -s, c, 0, 0, 0, 1};
    const double lambda[3] = {3.0, 6.0, 1.0};
    korx::Mat3 b{};
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            for (int k = 1; k <= 3; ++k) {
                b[korx::mat_index(i, j)] += r[korx::mat_index(i, k)] * lambda[k - 1] * r[korx::mat_index(j, k)];
            }
        }
    }
    const four::Eigen e = four::eigen(b);
    EXPECT_NEAR(e.values[e.ind[0]], 6.0, 1e-6);
    EXPECT_NEAR(e.values[e.ind[1]], 3.0, 1e-6);
    EXPECT_NEAR(e.values[e.ind[2]], 1.0, 1e-6);
    for (int col = 0; col < 3; ++col) {
        for (int i = 1; i <= 3; ++i) {
            double bv = 0.0;
            for (int j = 1; j <= 3; ++j) bv += b[korx::mat_index(i, j)] * e.v[korx::mat_index(j, col + 1)];
            EXPECT_NEAR(bv, e.values[col] * e.v[korx::mat_index(i, col + 1)], 1e-5);
        }
    }
    const korx::Vec3 x = korx::vecaxb({e.v[0], e.v[1], e.v[2]}, {e.v[3], e.v[4], e.v[5]});
    EXPECT_GT(x[0] * e.v[6] + x[1] * e.v[7] + x[2] * e.v[8], 0.0);  // right-handed
}

// Lines of the picture after the heading that contains text, up to the next heading.
std::vector<std::string> picture_lines(const std::vector<std::string>& lis, const std::string& heading) {
    std::vector<std::string> out;
    auto it = std::find_if(lis.begin(), lis.end(), [&](const std::string& l) { return l.find(heading) != std::string::npos; });
    for (++it; it != lis.end() && it->find("++++") == std::string::npos; ++it) {
        if (it->find_first_not_of(' ') != std::string::npos) out.push_back(*it);
    }
    return out;
}

// A planar set of five atoms 16 by 4 Angstrom in the plane through (1, 1, 0) and c of a
// cubic cell: undistorted in the first picture, a single line in the second.
TEST(Clusters, PictureOfAPlanarMolecule) {
    Job job;
    four::Vero v;
    v.crys = korx::testing::make_crystal({20.0, 20.0, 20.0, 90.0, 90.0, 90.0}, {"x,y,z"}, 1);
    const double r = 1.0 / std::sqrt(2.0);
    std::vector<korx::Vec3> xs;
    for (const auto& [u, w] : std::vector<std::pair<double, double>>{{0, 0}, {16, 0}, {0, 4}, {16, 4}, {8, 2}}) {
        xs.push_back({(2.0 + u * r) / 20.0, (2.0 + u * r) / 20.0, (8.0 + w) / 20.0});
    }
    set_peaks(v, xs, 5);
    v.cluster = {1, 1, 1, 1, 1};
    v.searda(sw::PRUNIT) = korx::lis1_slot(job.ctx);
    four::cluster_picture(job.ctx, v, 1, 3);
    const auto lis1 = job.lines("monos.lis1");
    EXPECT_TRUE(contains(lis1, " Cluster   1       Plot on least squares plane,   scale  =  1.83  cm /A"));
    EXPECT_TRUE(contains(lis1, " Cluster   1       Plot on most squares plane"));
    const auto first = picture_lines(lis1, "least squares plane");
    ASSERT_EQ(first.size(), 3U);  // rows 0, 2 and 4 Angstrom
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& l) { return l.find('5') != std::string::npos; }), 1);
    const auto second = picture_lines(lis1, "orthogonal to l.s. plane");
    ASSERT_EQ(second.size(), 1U);
    EXPECT_NE(second[0].find('5'), std::string::npos);
}

}  // namespace
