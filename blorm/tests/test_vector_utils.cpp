// Vector and symmetry utilities: image order, site occupancy, reductions, duplicate
// removal modulo origins, and the ranked lists. Expected values worked by hand from
// the operators and keys given in each test.
#include <gtest/gtest.h>

#include <vector>

#include "blorm/tests/fixtures.hpp"
#include "blorm/vector_utils.hpp"

namespace blorm {
namespace {

const korx::Cell CELL{10, 12, 14, 90, 90, 90};

TEST(VectorUtils, AllImagesComeOperatorByOperatorWithLatticeAndInverse) {
    const korx::Crystal crys = testing::crystal(CELL, testing::CMCM, 8);
    const korx::Vec3 x{0.1, 0.2, 0.3};
    const std::vector<korx::Vec3> e = alleqp(crys, x, 48, false, true);
    ASSERT_EQ(e.size(), 16U);
    const korx::Vec3 expected[] = {
        {0.1, 0.2, 0.3}, {-0.1, -0.2, -0.3}, {0.6, 0.7, 0.3}, {-0.6, -0.7, -0.3},
        {-0.1, -0.2, 0.8}, {0.1, 0.2, -0.8},   // R2 x + T2 and its inverse
    };
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(e[k][a], expected[k][a], 1e-12) << k;
    }
    EXPECT_EQ(alleqp(crys, x, 5, false, true).size(), 5U);
    // Patterson symmetry: rotations only, inversion always, no lattice.
    const std::vector<korx::Vec3> p = alleqp(crys, x, 48, true, false);
    ASSERT_EQ(p.size(), 8U);
    EXPECT_NEAR(p[2][2], 0.3, 1e-12);
}

TEST(VectorUtils, SiteOccupancyOnTwofoldAxesAndCentres) {
    const korx::Crystal c2 = testing::crystal(CELL, testing::C2, 2, 2);
    EXPECT_NEAR(occupx(c2, {0.0, 0.3, 0.0}), 0.5, 1e-12);
    EXPECT_NEAR(occupx(c2, {0.1, 0.3, 0.2}), 1.0, 1e-12);
    const korx::Crystal pm1 = testing::crystal(CELL, testing::PM1, 1);
    EXPECT_NEAR(occupx(pm1, {0.5, 0.0, 0.5}), 0.5, 1e-12);
    const korx::Crystal p21c = testing::crystal(CELL, testing::P21C, 2, 2);
    EXPECT_NEAR(occupx(p21c, {0.0, 0.5, 0.5}), 0.5, 1e-12);
}

TEST(VectorUtils, ReducedCoordinatesRoundHalvesAwayFromZero) {
    EXPECT_DOUBLE_EQ(redfco(0.5), -0.5);
    EXPECT_DOUBLE_EQ(redfco(-0.5), 0.5);
    EXPECT_NEAR(redfco(1.3), 0.3, 1e-12);
    const korx::Crystal crys = testing::crystal(CELL, testing::P1, 1);
    EXPECT_NEAR(sqdist(crys, {0.05, 0, 0}, {0.95, 0, 0}), 1.0, 1e-9);  // 0.1 a = 1 Angstrom
}

TEST(VectorUtils, PolarShiftsFollowTheFreeDirections) {
    const korx::Vec3 xeq{0.1, 0.2, 0.3};
    const korx::Vec3 ref{0.2, 0.5, 0.1};
    const korx::Vec3 one = polash(xeq, ref, 1, {0, 1, 0});      // y free
    EXPECT_NEAR(one[1], 0.5, 1e-12);
    EXPECT_NEAR(one[0], 0.1, 1e-12);
    const korx::Vec3 two = polash(xeq, ref, 2, {0, 1, 0});      // x and z free
    EXPECT_NEAR(two[0], 0.2, 1e-12);
    EXPECT_NEAR(two[1], 0.2, 1e-12);
    EXPECT_NEAR(two[2], 0.1, 1e-12);
    const korx::Vec3 diag = polash(xeq, ref, 1, {1, 1, 1});     // [111]: mean shift 0.2/3
    EXPECT_NEAR(diag[0], 0.1 + 0.2 / 3, 1e-12);
}

TEST(VectorUtils, EquivalentRecordsUnderOriginShiftsAreRemoved) {
    const korx::Crystal crys = testing::crystal(CELL, testing::PM1, 1);
    Origins o;
    o.vectors = {{0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0}};
    std::vector<Rec5> p{{0.1, 0.2, 0.3, 100, 1}, {0.6, 0.2, 0.3, 90, 1}, {-0.1, 0.3, -0.2, 80, 1},
                        {0.1, 0.7, 0.3, 70, 1}, {0.25, 0.2, 0.3, 60, 1}};
    // Without origin shifts no record is an image of another (P -1: x and -x).
    std::vector<Rec5> plain = p;
    delxeq(crys, o, plain, 0, false, false, 0.3);
    EXPECT_EQ(plain.size(), 5U);
    delxeq(crys, o, p, 3, false, false, 0.3);
    ASSERT_EQ(p.size(), 3U);  // 0.6 (origin 2) and 0.1,0.7 (origin 3) go
    EXPECT_DOUBLE_EQ(p[1][3], 80);
    EXPECT_DOUBLE_EQ(p[2][3], 60);
}

TEST(VectorUtils, RecordsKnownDistinctAreKeptAndTheRestReducedAgainstThem) {
    // Vectors of C 2/c under the Patterson symmetry with the lattice: record k + 3 is
    // record k under an operator of 2/m or the centring; 0.31 ... and 0.62 ... stand
    // alone. The first four, reduced once already, are handed on as known distinct with
    // the rest; the result is that of reducing the whole list at once.
    const korx::Crystal crys = testing::crystal(CELL, testing::C2C, 2, 2);
    const Origins o;
    const std::vector<Rec5> all{{0.10, 0.20, 0.30, 1, 0}, {0.40, 0.05, 0.15, 2, 0}, {0.10, 0.20, 0.30, 3, 0},
                                {-0.10, 0.20, -0.30, 4, 0}, {0.31, 0.27, 0.11, 5, 0}, {0.60, 0.30, 0.30, 6, 0},
                                {0.60, 0.70, 0.30, 7, 0}, {0.40, -0.05, 0.15, 8, 0}, {0.62, 0.12, 0.48, 9, 0}};
    std::vector<Rec5> whole = all;
    delxeq(crys, o, whole, 0, true, false, 0.1);
    std::vector<double> keys;
    for (const Rec5& r : whole) keys.push_back(r[3]);
    EXPECT_EQ(keys, (std::vector<double>{1, 2, 5, 9}));
    std::vector<Rec5> part(all.begin(), all.begin() + 4);
    delxeq(crys, o, part, 0, true, false, 0.1);
    ASSERT_EQ(part.size(), 2U);
    const std::size_t known = part.size();
    part.insert(part.end(), all.begin() + 4, all.end());
    delxeq(crys, o, part, 0, true, false, 0.1, known);
    std::vector<double> part_keys;
    for (const Rec5& r : part) part_keys.push_back(r[3]);
    EXPECT_EQ(part_keys, keys);
    // Known distinct records are not compared among themselves: two equal ones stay.
    std::vector<Rec5> twice{all[0], all[2], all[3]};
    delxeq(crys, o, twice, 0, true, false, 0.1, 2);
    EXPECT_EQ(twice.size(), 2U);
}

TEST(VectorUtils, CloseRecordsAreRemovedModuloWholeCells) {
    const korx::Crystal crys = testing::crystal(CELL, testing::P1, 1);
    std::vector<Rec5> p{{0.1, 0.2, 0.3, 1, 0}, {1.102, 0.2, 0.3, 2, 0}, {0.2, 0.2, 0.3, 3, 0}};
    delipo(crys, p, 0.05);
    ASSERT_EQ(p.size(), 2U);
    EXPECT_DOUBLE_EQ(p[1][3], 3);
}

std::vector<double> keyed(std::initializer_list<double> keys) {
    std::vector<double> a;
    for (double k : keys) a.insert(a.end(), {k, 0.0});
    return a;
}

TEST(VectorUtils, RankingKeepsTheBestAndEqualKeysAfterEarlierOnes) {
    const std::vector<double> a = keyed({5, 7, 7, 1, 9});
    std::vector<int> irank;
    const int n = detseq(irank, 3, a, 2, 5, 1, 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(irank[0], 5);
    EXPECT_EQ(irank[1], 2);
    EXPECT_EQ(irank[2], 3);
}

TEST(VectorUtils, AFullListTakesAnEqualKeyAndDropsALowerOne) {
    RankedList list(2, 1, 3);
    for (double k : {5.0, 2.0, 8.0}) list.add(std::vector<double>{k, k});
    EXPECT_FALSE(list.add(std::vector<double>{1.9, 0}));
    EXPECT_TRUE(list.add(std::vector<double>{2.0, 42}));
    ASSERT_EQ(list.size(), 3);
    EXPECT_DOUBLE_EQ(list.ranked(3)[1], 42);  // the new 2.0 replaced the old one
    EXPECT_EQ(list.dropped(), 2);
    list.add(std::vector<double>{6.0, 6});
    list.sort();
    EXPECT_DOUBLE_EQ(list.ranked(1)[0], 8);
    EXPECT_DOUBLE_EQ(list.ranked(2)[0], 6);
    EXPECT_DOUBLE_EQ(list.ranked(3)[0], 5);
}

}  // namespace
}  // namespace blorm
