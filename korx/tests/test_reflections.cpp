// Reflection codes and reflection symmetry: packing, the box code, canonical codes,
// absences, epsilon and phase restriction in eight space groups.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "korx/reflections.hpp"
#include "korx/tests/crystal_fixture.hpp"

namespace korx {
namespace {

using testing::make_crystal;

// The triple loop reaches the negative and zero indices as well as the positive ones, so it covers
// the borrow between fields: with a code of 40000 h + 200 k + l, the triple (1, 0, -1) packs to
// 39999 and must still come back with h = 1 and not 0. ASSERT ends the test at the first bad
// triple, which keeps one packing error from printing a failure for a whole range of indices.
TEST(Hcode, PacksAndUnpacksEveryIndexTriple) {
    for (int h = -HKL_LIMIT; h <= HKL_LIMIT; ++h) {
        for (int k = -HKL_LIMIT; k <= HKL_LIMIT; ++k) {
            for (int l = -HKL_LIMIT; l <= HKL_LIMIT; ++l) {
                const Hkl hkl{double(h), double(k), double(l)};
                const Hcode code = hklc1(hkl);
                ASSERT_EQ(hklc1u(code), hkl) << h << ' ' << k << ' ' << l;
                // The code survives the single-precision word of a binary file.
                ASSERT_EQ(Hcode(static_cast<float>(code.value())), code);
                // Packing is odd in the indices, so a Friedel mate is found by changing the sign
                // of the code. Indices of 0 become -0.0 here, which compares equal to 0.0.
                ASSERT_EQ(hklc1({-hkl[0], -hkl[1], -hkl[2]}).value(), -code.value());
            }
        }
    }
}

// (1,2,3) gives 1 x 40000 + 2 x 200 + 3 = 40403. The corner (99,99,99) gives 99 x 40201 = 3979899,
// below 2**24, the range in which single precision holds each integer exactly.
TEST(Hcode, KnownCodes) {
    EXPECT_EQ(hklc1({1, 2, 3}).value(), 40403.0);
    EXPECT_EQ(hklc1({-99, -99, -99}).value(), -HCODE_MAX);
    EXPECT_EQ(hklc1({99, 99, 99}).value(), HCODE_MAX);
    // Half-way codes round away from zero.
    EXPECT_EQ(hklc1u(Hcode(40402.5)), (Hkl{1, 2, 3}));
    // The negative side must mirror the positive one: -40402.5 goes to -40403. Rounding up instead
    // would give -40402, which is (-1,-2,-2).
    EXPECT_EQ(hklc1u(Hcode(-40402.5)), (Hkl{-1, -2, -3}));
}

// The loops run in the order the codes must follow, l fastest and h slowest. With 7, 5 and 11
// values of h, k and l, the shifted code is 55 (h + 3) + 11 k + (l + 5): 0 at (-3,0,-5), 170 at
// the origin and 384 at (3,4,5).
TEST(HklBox, CodesRunFromZeroOverTheBoxAndUnpack) {
    const HklBox box({-3, 0, -5}, {3, 4, 5});
    int expected = 0;
    for (int h = -3; h <= 3; ++h) {
        for (int k = 0; k <= 4; ++k) {
            for (int l = -5; l <= 5; ++l) {
                const Hkl hkl{double(h), double(k), double(l)};
                const double code = box.code(hkl);
                // The bare code is not yet a zero-based index; iddhkl() must be added first.
                // indices() takes the code without that shift.
                ASSERT_EQ(code + box.iddhkl(), expected++);
                ASSERT_EQ(box.indices(code), hkl);
            }
        }
    }
}

// One row of a hand table: indices, canonical codes (Friedel mates apart and merged),
// lattice absence, screw/glide absence, IEPS, IEPSC and the phase restriction code.
struct Row {
    Hkl h;
    // A canonical code is the largest code among the equivalents. In P 21/c, (-1,-2,-3) has the
    // equivalent (1,-2,3), so code0 is 40000 - 400 + 3 = 39603; with the Friedel mates merged,
    // (1,2,3) joins and code1 is 40403.
    double code0, code1;
    // Absences are 0 or -1. ieps counts the operators that send h to itself, and iepsc those that
    // send it to h or -h; with a centre (icent 2) both count either sign. A phase code of 1 means
    // unrestricted, and -1 marks an absent reflection in a group without a centre; otherwise it is
    // 2 + 8 x the fraction of h.t, for an operator taking h to -h.
    int axt, ext, ieps, iepsc, phase;
};

struct Group {
    const char* name;
    std::vector<std::string> ops;
    // ops leaves out the centre and the lattice translations, which are given by icent = 2 and
    // ilatt; P-1 therefore lists the identity alone.
    int icent, ilatt;
    std::vector<Row> rows;
};

// Expected values worked out by hand from the operators (h R for every operator,
// h.t for the translations) and checked with an independent script in exact fractions.
std::vector<Group> groups() {
    // Phase example, P 43 21 2, (1,0,1): the operator -x+1/2, y+1/2, -z+3/4 gives (-1,0,-1) with
    // h.t = 5/4, fraction 1/4, code 4. For (2,0,1) h.t is 7/4, code 8. Absence example, P 21/c,
    // (0,3,0): the screw axis keeps h and h.t = 3/2 is not whole, so ext is -1; (0,2,0) has h.t =
    // 1 and is present.
    return {
        {"P-1", {"x,y,z"}, 2, 1,
         {{{1, 2, 3}, 40403, 40403, 0, 0, 1, 1, 2},
          {{-1, -2, -3}, -40403, 40403, 0, 0, 1, 1, 2},
          {{0, 1, 0}, 200, 200, 0, 0, 1, 1, 2}}},
        {"P 21/c", {"x,y,z", "-x,y+1/2,-z+1/2"}, 2, 1,
         {{{1, 2, 3}, 40403, 40403, 0, 0, 1, 1, 2},
          {{-1, -2, -3}, 39603, 40403, 0, 0, 1, 1, 2},
          {{-1, 2, 3}, 40397, 40397, 0, 0, 1, 1, 2},
          {{0, 3, 0}, 600, 600, 0, -1, 2, 2, 2},
          {{0, 2, 0}, 400, 400, 0, 0, 2, 2, 2},
          {{1, 0, 1}, 40001, 40001, 0, -1, 2, 2, 2},
          {{1, 0, 2}, 40002, 40002, 0, 0, 2, 2, 2},
          {{1, 1, 0}, 40200, 40200, 0, 0, 1, 1, 2}}},
        {"C 2/c", {"x,y,z", "-x,y,-z+1/2"}, 2, 4,
         {{{1, 0, 0}, 40000, 40000, -1, 0, 2, 2, 2},
          {{0, 1, 0}, 200, 200, -1, 0, 2, 2, 2},
          {{1, 1, 0}, 40200, 40200, 0, 0, 1, 1, 2},
          {{0, 0, 1}, 1, 1, 0, -1, 2, 2, 2},
          {{2, 0, 1}, 80001, 80001, 0, -1, 2, 2, 2},
          {{2, 0, 2}, 80002, 80002, 0, 0, 2, 2, 2},
          {{-1, -1, -3}, 39803, 40203, 0, 0, 1, 1, 2}}},
        {"P 21 21 21", {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"}, 1, 1,
         {{{1, 2, 3}, 40403, 40403, 0, 0, 1, 1, 1},
          {{-1, -2, -3}, 40397, 40403, 0, 0, 1, 1, 1},
          {{1, 0, 0}, 40000, 40000, 0, -1, 2, 4, -1},
          {{2, 0, 0}, 80000, 80000, 0, 0, 2, 4, 2},
          {{0, 0, 3}, 3, 3, 0, -1, 2, 4, -1},
          {{1, 0, 1}, 40001, 40001, 0, 0, 1, 2, 6},
          {{1, 0, 2}, 40002, 40002, 0, 0, 1, 2, 2},
          {{1, 2, 0}, 40400, 40400, 0, 0, 1, 2, 6},
          {{0, 1, 2}, 202, 202, 0, 0, 1, 2, 6}}},
        {"P 21 3",
         {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z", "z,x,y", "z+1/2,-x+1/2,-y",
          "-z+1/2,-x,y+1/2", "-z,x+1/2,-y+1/2", "y,z,x", "-y,z+1/2,-x+1/2", "y+1/2,-z+1/2,-x", "-y+1/2,-z,x+1/2"},
         1, 1,
         {{{1, 2, 3}, 120202, 120202, 0, 0, 1, 1, 1},
          {{-1, -2, -3}, 120198, 120202, 0, 0, 1, 1, 1},
          {{0, 0, 1}, 40000, 40000, 0, -1, 2, 4, -1},
          {{0, 2, 0}, 80000, 80000, 0, 0, 2, 4, 2},
          {{1, 1, 1}, 40201, 40201, 0, 0, 3, 3, 1},
          {{1, 2, 0}, 80001, 80001, 0, 0, 1, 2, 6},
          {{2, 2, 0}, 80400, 80400, 0, 0, 1, 2, 2}}},
        {"P 43 21 2",
         {"x,y,z", "-x,-y,z+1/2", "-y+1/2,x+1/2,z+3/4", "y+1/2,-x+1/2,z+1/4", "-x+1/2,y+1/2,-z+3/4",
          "x+1/2,-y+1/2,-z+1/4", "y,x,-z", "-y,-x,-z+1/2"},
         1, 1,
         {{{1, 2, 3}, 80197, 80203, 0, 0, 1, 1, 1},
          {{-1, -2, -3}, 80203, 80203, 0, 0, 1, 1, 1},
          {{0, 0, 4}, 4, 4, 0, 0, 4, 8, 2},
          {{0, 0, 2}, 2, 2, 0, -1, 4, 8, -1},
          {{0, 0, 1}, 1, 1, 0, -1, 4, 8, -1},
          {{1, 0, 0}, 40000, 40000, 0, -1, 2, 4, -1},
          {{2, 0, 0}, 80000, 80000, 0, 0, 2, 4, 2},
          {{1, 0, 1}, 40001, 40001, 0, 0, 1, 2, 4},
          {{2, 0, 1}, 80001, 80001, 0, 0, 1, 2, 8},
          {{1, 1, 1}, 40201, 40201, 0, 0, 1, 2, 6},
          {{1, 1, 2}, 40202, 40202, 0, 0, 1, 2, 2},
          {{1, 2, 0}, 80200, 80200, 0, 0, 1, 2, 2},
          {{2, 2, 0}, 80400, 80400, 0, 0, 2, 4, 2}}},
        {"P 63/m m c",
         {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "-x,-y,z+1/2", "y,-x+y,z+1/2", "x-y,x,z+1/2", "y,x,-z", "x-y,-y,-z",
          "-x,-x+y,-z", "-y,-x,-z+1/2", "-x+y,y,-z+1/2", "x,x-y,-z+1/2"},
         2, 1,
         {{{1, 2, 3}, 119803, 119803, 0, 0, 1, 1, 2},
          {{-1, -2, -3}, 119797, 119803, 0, 0, 1, 1, 2},
          {{0, 0, 1}, 1, 1, 0, -1, 12, 12, 2},
          {{0, 0, 2}, 2, 2, 0, 0, 12, 12, 2},
          {{1, 0, 0}, 40000, 40000, 0, 0, 4, 4, 2},
          {{1, 1, 0}, 79800, 79800, 0, 0, 4, 4, 2},
          {{1, 1, 1}, 79801, 79801, 0, -1, 2, 2, 2},
          {{1, 1, 2}, 79802, 79802, 0, 0, 2, 2, 2},
          {{1, -1, 1}, 40001, 40001, 0, 0, 2, 2, 2},
          {{2, 1, 0}, 119800, 119800, 0, 0, 2, 2, 2}}},
        {"F d -3 m",
         {"x,y,z", "-x+3/4,-y+1/4,z+1/2", "-x+1/4,y+1/2,-z+3/4", "x+1/2,-y+3/4,-z+1/4", "z,x,y", "z+1/2,-x+3/4,-y+1/4",
          "-z+3/4,-x+1/4,y+1/2", "-z+1/4,x+1/2,-y+3/4", "y,z,x", "-y+1/4,z+1/2,-x+3/4", "y+1/2,-z+3/4,-x+1/4",
          "-y+3/4,-z+1/4,x+1/2", "y+3/4,x+1/4,-z+1/2", "-y,-x,-z", "y+1/4,-x+1/2,z+3/4", "-y+1/2,x+3/4,z+1/4",
          "x+3/4,z+1/4,-y+1/2", "-x+1/2,z+3/4,y+1/4", "-x,-z,-y", "x+1/4,-z+1/2,y+3/4", "z+3/4,y+1/4,-x+1/2",
          "z+1/4,-y+1/2,x+3/4", "-z+1/2,y+3/4,x+1/4", "-z,-y,-x"},
         2, 6,
         {{{1, 1, 1}, 40201, 40201, 0, 0, 6, 6, 2},
          {{2, 2, 0}, 80400, 80400, 0, 0, 4, 4, 2},
          {{2, 0, 0}, 80000, 80000, 0, -1, 8, 8, 2},
          {{4, 0, 0}, 160000, 160000, 0, 0, 8, 8, 2},
          {{6, 0, 0}, 240000, 240000, 0, -1, 8, 8, 2},
          {{4, 2, 0}, 160400, 160400, 0, -1, 2, 2, 2},
          {{2, 0, 2}, 80400, 80400, 0, 0, 4, 4, 2},
          {{2, 2, 2}, 80402, 80402, 0, 0, 6, 6, 2},
          {{3, 1, 1}, 120201, 120201, 0, 0, 2, 2, 2},
          {{3, 3, 1}, 120601, 120601, 0, 0, 2, 2, 2},
          {{1, 3, 5}, 200599, 200601, 0, 0, 1, 1, 2},
          {{1, 1, 0}, 40200, 40200, -1, 0, 4, 4, 2}}},
    };
}

TEST(ReflectionSymmetry, HandTablesOfEightGroups) {
    for (const Group& g : groups()) {
        // One orthogonal cell serves the cubic and hexagonal groups too, because the expected
        // values depend on the indices and operators and not on the metric.
        const Crystal crys = make_crystal({9.0, 10.0, 11.0, 90.0, 90.0, 90.0}, g.ops, g.icent, g.ilatt);
        // A new object is needed for each group: hklext keeps the operator table of its first
        // call, so a shared one would test later groups against the screw axes and glides of P-1.
        HklSymmetry sym;
        for (const Row& r : g.rows) {
            SCOPED_TRACE(std::string(g.name) + " " + std::to_string(int(r.h[0])) + " " + std::to_string(int(r.h[1])) +
                         " " + std::to_string(int(r.h[2])));
            EXPECT_EQ(sym.hklexs(crys, 0, r.h).value(), r.code0);
            EXPECT_EQ(sym.hklexs(crys, 1, r.h).value(), r.code1);
            // The two absence tests are independent, and a caller needs both. In C 2/c, (1,0,0) is
            // absent by the lattice while its screw/glide result stays 0.
            EXPECT_EQ(hklaxt(crys, r.h), r.axt);
            EXPECT_EQ(sym.hklext(crys, r.h), r.ext);
            // hklex1 forms the equivalents, one per operator, and hklex2 compares them with the
            // first to count the coincidences.
            const Epsilon e = hklex2(crys, sym.hklex1(crys, r.h));
            EXPECT_EQ(e.ieps, r.ieps);
            EXPECT_EQ(e.iepsc, r.iepsc);
            EXPECT_EQ(iphfix(crys, r.h), r.phase);
        }
    }
}

// ieq tells how an equivalent coincides with the first: 1 for h, -1 for -h, 0 for neither. Under
// the twofold axis (0,3,0) stays put, (2,0,1) turns into (-2,0,-1), and (1,2,3) becomes the
// distinct (-1,2,-3).
TEST(ReflectionSymmetry, CoincidencesOfTheEquivalentsInP2) {
    const Crystal crys = make_crystal({5, 6, 7, 90, 100, 90}, {"x,y,z", "-x,y,-z"}, 1);
    HklSymmetry sym;
    struct Case { Hkl h; int ieq2, ieps, iepsc; };
    const Case cases[] = {{{0, 3, 0}, 1, 2, 2}, {{2, 0, 1}, -1, 1, 2}, {{1, 2, 3}, 0, 1, 1}};
    for (const Case& c : cases) {
        const HklEquivalents he = sym.hklex1(crys, c.h);
        EXPECT_EQ(he[0], c.h);
        EXPECT_EQ(he[1], (Hkl{-c.h[0], c.h[1], -c.h[2]}));
        const Epsilon e = hklex2(crys, he);
        // The first entry is not marked as its own coincidence, yet it is counted: ieps is 1 even
        // for a general reflection.
        EXPECT_EQ(e.ieq[0], 0);
        EXPECT_EQ(e.ieq[1], c.ieq2);
        EXPECT_EQ(e.ieps, c.ieps);
        EXPECT_EQ(e.iepsc, c.iepsc);
    }
}

// Codes 2 to 7 each have an absent and a present case. For code 7 the present ones have -h+k+l
// divisible by 3, as (1,0,1) with 0, whereas (1,0,0) gives -1. For code 6 the indices must be all
// odd or all even.
TEST(ReflectionSymmetry, LatticeAbsencesOfEveryCentring) {
    struct Case { int ilatt; Hkl h; int absent; };
    const Case cases[] = {
        {1, {1, 0, 0}, 0},  {2, {0, 1, 0}, -1}, {2, {1, 1, 1}, 0},  {3, {1, 0, 0}, -1}, {3, {1, 1, 1}, 0},
        {4, {1, 0, 0}, -1}, {4, {1, 1, 0}, 0},  {5, {1, 1, 1}, -1}, {5, {1, 1, 0}, 0},  {6, {1, 1, 0}, -1},
        {6, {1, 1, 1}, 0},  {6, {2, 0, 0}, 0},  {7, {1, 0, 0}, -1}, {7, {1, 0, 1}, 0},  {7, {-1, -1, 0}, 0},
    };
    for (const Case& c : cases) {
        const Crystal crys = make_crystal({5, 5, 5, 90, 90, 90}, {"x,y,z"}, 1, c.ilatt);
        EXPECT_EQ(hklaxt(crys, c.h), c.absent) << c.ilatt << " " << c.h[0] << c.h[1] << c.h[2];
    }
}

TEST(ReflectionSymmetry, TablesKeepTheOperatorsOfTheirFirstCall) {
    Crystal crys = make_crystal({5, 6, 7, 90, 90, 90}, {"x,y,z", "-x,y+1/2,-z"}, 1);
    HklSymmetry sym;
    EXPECT_EQ(sym.hklext(crys, {0, 1, 0}), -1);
    // The equivalents are (-1,1,1) with code -39799 and (1,1,-1) with 40000 + 200 - 1 = 40199; the
    // larger wins until the second operator is dropped.
    EXPECT_EQ(sym.hklexs(crys, 0, {-1, 1, 1}).value(), 40199.0);
    // A program reduces the block to P1 in memory: the loops follow NSYMM at once,
    // while the screw-axis table made at the first call stays.
    crys.a(crysa::NSYMM) = 1;
    EXPECT_EQ(sym.hklexs(crys, 0, {-1, 1, 1}).value(), -39799.0);
    EXPECT_EQ(sym.hklext(crys, {0, 1, 0}), -1);
    // Only a new object sees the reduced operator list, so code that changes the operators in
    // memory must also start a new HklSymmetry to get matching absences.
    HklSymmetry fresh;
    EXPECT_EQ(fresh.hklext(crys, {0, 1, 0}), 0);
}

TEST(ReflectionSymmetry, SinThetaOverLambdaFromTheReciprocalMetric) {
    const Crystal cubic = make_crystal({10, 10, 10, 90, 90, 90}, {"x,y,z"}, 1);
    // 1/d**2 = (9 + 16) / 100 = 0.25, and sin(theta)/lambda = 1/(2d) = 0.25, so its square is
    // 0.0625.
    const Stl s = hklstl(cubic, {3, 4, 0});
    EXPECT_NEAR(s.stl, 0.25, 1e-12);  // d = 2 Angstrom
    EXPECT_NEAR(s.stl2, 0.0625, 1e-12);
    // Monoclinic: 1/d**2 = a*2 h2 + c*2 l2 + 2 a* c* cos(beta*) h l.
    const Crystal mono = make_crystal({7.5, 10.2, 8.3, 90, 105.3, 90}, {"x,y,z"}, 1);
    const ReciprocalCell r = rcellr(cell_of(mono.a));
    // rcell holds the lengths a*, b*, c* and then the angles in degrees, hence the conversion
    // before the cosine.
    const double as = r.rcell[0], cs = r.rcell[2], cb = std::cos(r.rcell[4] * std::numbers::pi / 180);
    // With h and l both nonzero the cross term counts, so a lost or wrongly signed cos(beta*)
    // would show. The division by 4 turns 1/d**2 into (sin(theta)/lambda)**2.
    EXPECT_NEAR(hklstl(mono, {1, 0, 1}).stl2, (as * as + cs * cs + 2 * as * cs * cb) / 4, 1e-12);
}

}  // namespace
}  // namespace korx
