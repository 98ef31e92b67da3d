// Atom sets that are one model: an origin shift of the group, a shift along a free
// direction and the inversion make a later set a repeat of an earlier one; anything
// else keeps it. The moved sets are built by hand from the operators and origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "blorm/driver.hpp"
#include "blorm/equivalent_sets.hpp"
#include "blorm/tests/fixtures.hpp"
#include "blorm/tests/search_fixtures.hpp"
#include "korx/files.hpp"
#include "korx/format.hpp"
#include "korx/messages.hpp"
#include "korx/tests/crystal_fixture.hpp"
#include "korx/tests/text_files.hpp"

namespace blorm {
namespace {

using korx::Vec3;

struct SetAtom {
    Vec3 x;
    double z;
};

SetRecord set_of(const std::vector<SetAtom>& atoms, double fom) {
    SetRecord r{};
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        for (int a = 0; a < 3; ++a) r[as::atom(n, a + 1) - 1] = atoms[i].x[a];
        r[as::atom(n, 4) - 1] = 1.0;
        r[as::atom(n, 5) - 1] = atoms[i].z;
    }
    r[as::NAT - 1] = static_cast<double>(atoms.size());
    r[as::FOM - 1] = fom;
    return r;
}

const korx::Cell MONO{9.0, 7.5, 11.0, 90.0, 105.0, 90.0};

// Mn (Z 25) on the inversion centre at the origin, two Br (Z 35) in general positions.
const std::vector<SetAtom> MODEL{{{0.0, 0.0, 0.0}, 25}, {{0.21, 0.13, 0.37}, 35}, {{0.36, 0.42, 0.08}, 35}};

TEST(EquivalentSets, OriginShiftsPolarShiftsAndTheEnantiomorph) {
    const korx::Crystal p21c = testing::crystal(MONO, testing::P21C, 2, 2);
    korx::Crystal p21 = testing::crystal(MONO, testing::P21, 2, 2);
    p21.a(korx::crysa::IPOLA) = 2;
    struct Case {
        const char* name;
        const korx::Crystal* crys;
        Origins origins;
        std::vector<SetAtom> later;
        bool same;
    };
    const Case cases[] = {
        // The origin (1/2, 0, 1/2): Mn on the other inversion centre; the first Br taken
        // as its image -x, 1/2 + y, 1/2 - z, the second as -x, -y, -z; listed in another
        // order and 0.1 A off.
        {"P21/c origin shift", &p21c, testing::half_cell_origins(),
         {{{0.5 - 0.36, -0.42, 0.5 - 0.08}, 35}, {{0.5, 0.0, 0.5}, 25}, {{0.5 - 0.21 + 0.01, 0.5 + 0.13, 1.0 - 0.37}, 35}},
         true},
        // (1/4, 0, 0) is no origin of P 21/c.
        {"P21/c no origin", &p21c, testing::half_cell_origins(),
         {{{0.25, 0.0, 0.0}, 25}, {{0.46, 0.13, 0.37}, 35}, {{0.61, 0.42, 0.08}, 35}}, false},
        // One Br 0.45 A away (0.05 along a).
        {"P21/c one atom off", &p21c, testing::half_cell_origins(),
         {{{0.0, 0.0, 0.0}, 25}, {{0.26, 0.13, 0.37}, 35}, {{0.36, 0.42, 0.08}, 35}}, false},
        // The same places with the types exchanged.
        {"P21/c other types", &p21c, testing::half_cell_origins(),
         {{{0.0, 0.0, 0.0}, 35}, {{0.21, 0.13, 0.37}, 25}, {{0.36, 0.42, 0.08}, 35}}, false},
        // P 21 (y free): the inverted model moved by 0.17 along y and by the origin
        // (1/2, 0, 0).
        {"P21 enantiomorph and polar shift", &p21, testing::polar_y_origins(),
         {{{0.5, 0.17, 0.0}, 25}, {{0.5 - 0.21, 0.17 - 0.13, -0.37}, 35}, {{0.5 - 0.36, 0.17 - 0.42, -0.08}, 35}},
         true},
        // Two of the three atoms, moved to the origin (0, 1/2, 1/2): a smaller model that
        // the earlier one contains, not a repeat of it.
        {"P21/c subset", &p21c, testing::half_cell_origins(),
         {{{0.36, 0.92, 0.58}, 35}, {{0.0, 0.5, 0.5}, 25}}, false},
        // The second Br and Mn of the P 21 model in the other hand, 0.17 along y.
        {"P21 subset after enantiomorph and polar shift", &p21, testing::polar_y_origins(),
         {{{-0.36, 0.17 - 0.42, -0.08}, 35}, {{0.0, 0.17, 0.0}, 25}}, false},
        // Mn and the first Br at the origin (1/2, 0, 1/2), the third atom the first Br
        // again as its image -x, 1/2 + y, 1/2 - z (0.29, 0.63, 0.63): every atom lies on an
        // earlier atom, but two on the same one, and the second Br has no counterpart.
        {"P21/c one Br twice", &p21c, testing::half_cell_origins(),
         {{{0.5, 0.0, 0.5}, 25}, {{0.71, 0.13, 0.87}, 35}, {{0.29, 0.63, 0.63}, 35}}, false},
        // The same in P 21 in the other hand, 0.17 along y: the first Br and its image
        // -x, 1/2 + y, -z (-0.21, 0.63, -0.37), each inverted and shifted.
        {"P21 one Br twice after enantiomorph and polar shift", &p21, testing::polar_y_origins(),
         {{{0.0, 0.17, 0.0}, 25}, {{-0.21, 0.17 - 0.13, -0.37}, 35}, {{0.21, 0.17 - 0.63, 0.37}, 35}}, false},
    };
    const SetRecord earlier = set_of(MODEL, 1000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_model(*c.crys, c.origins, enantiomorph_centre(*c.crys), earlier, set_of(c.later, 900.0), SAME_MODEL_MATCH), c.same);
    }
}

TEST(EquivalentSets, EveryAtomPairedWithADifferentAtomWhereverAPairingExists) {
    // Two Br of the earlier set 0.36 A apart along a (0.04 a). The later set is that model
    // moved to the origin (1/2, 0, 1/2), its Br 0.18 A from both earlier Br (+0.02 a) and
    // 0.09 A from the first alone (-0.01 a, 0.45 A from the second). Only the pairing
    // near-first with the second Br and far-first with the first takes every atom onto a
    // different one: a repeat in whichever order the later set lists its atoms.
    const korx::Crystal p21c = testing::crystal(MONO, testing::P21C, 2, 2);
    const std::vector<SetAtom> earlier{{{0.0, 0.0, 0.0}, 25}, {{0.21, 0.13, 0.37}, 35}, {{0.25, 0.13, 0.37}, 35}};
    const SetAtom mn{{0.5, 0.0, 0.5}, 25};
    const SetAtom between{{0.71 + 0.02, 0.13, 0.87}, 35};
    const SetAtom near_first{{0.71 - 0.01, 0.13, 0.87}, 35};
    struct Case {
        const char* name;
        std::vector<SetAtom> later;
        bool same;
    };
    const Case cases[] = {
        {"the Br between both listed first", {mn, between, near_first}, true},
        {"the Br near the first listed first", {mn, near_first, between}, true},
        // Both later Br near the first earlier one only: no pairing.
        {"both Br near the first", {mn, near_first, {{0.71, 0.13, 0.87}, 35}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_model(p21c, testing::half_cell_origins(), std::nullopt, set_of(earlier, 1000.0),
                             set_of(c.later, 900.0), SAME_MODEL_MATCH),
                  c.same);
    }
}

TEST(EquivalentSets, TheOtherHandOnlyThroughTheCentreTheGroupAllows) {
    // The other hand of a model in an acentric group is the inversion through a point
    // that maps the group onto itself. In F d d 2 that point is (1/8, 1/8, z), not the
    // origin: the model inverted through the origin has other vectors (the d-glide
    // translations 1/4, 1/4, 1/4 turn into -1/4) and is another model. P 3(1) has no
    // such point: its inverted model belongs to P 3(2).
    const korx::Crystal fdd2 = testing::crystal({20.0, 22.0, 10.0, 90.0, 90.0, 90.0},
                                                {{"X,Y,Z", "-X,-Y,Z", "1/4+X,1/4-Y,1/4+Z", "1/4-X,1/4+Y,1/4+Z"}, 1, 6, 3},
                                                3);
    const korx::Crystal p31 = testing::crystal({10.0, 10.0, 12.0, 90.0, 90.0, 120.0},
                                               {{"X,Y,Z", "-Y,X-Y,1/3+Z", "-X+Y,-X,2/3+Z"}, 1, 1, 6}, 5);
    Origins fdd2_origins;
    fdd2_origins.vectors = {{0.0, 0.0, 0.0}, {0.5, 0.0, 0.0}};
    fdd2_origins.free_directions = 1;
    fdd2_origins.flags = {0.0, 0.0, 1.0};
    Origins p31_origins;
    p31_origins.vectors = {{0.0, 0.0, 0.0}, {1.0 / 3, 2.0 / 3, 0.0}, {2.0 / 3, 1.0 / 3, 0.0}};
    p31_origins.free_directions = 1;
    p31_origins.flags = {0.0, 0.0, 1.0};
    const std::vector<SetAtom> model{{{0.11, 0.07, 0.21}, 35}, {{0.31, 0.19, 0.44}, 25}};
    auto moved = [&](double sign, const Vec3& shift) {
        std::vector<SetAtom> out = model;
        for (SetAtom& a : out) {
            for (int k = 0; k < 3; ++k) a.x[k] = sign * a.x[k] + shift[k];
        }
        return out;
    };
    struct Case {
        const char* name;
        const korx::Crystal* crys;
        const Origins* origins;
        std::vector<SetAtom> later;
        bool same;
    };
    const Case cases[] = {
        {"Fdd2 inverted through (1/8, 1/8, 0), moved 0.13 along z", &fdd2, &fdd2_origins, moved(-1.0, {0.25, 0.25, 0.13}), true},
        {"Fdd2 the same, origin (1/2, 0, 0)", &fdd2, &fdd2_origins, moved(-1.0, {0.75, 0.25, 0.0}), true},
        {"Fdd2 inverted through the origin", &fdd2, &fdd2_origins, moved(-1.0, {0.0, 0.0, 0.0}), false},
        {"Fdd2 inverted through (1/4, 0, 0)", &fdd2, &fdd2_origins, moved(-1.0, {0.5, 0.0, 0.0}), false},
        {"P31 inverted through the origin", &p31, &p31_origins, moved(-1.0, {0.0, 0.0, 0.0}), false},
        {"P31 origin (1/3, 2/3, 0), moved 0.21 along z", &p31, &p31_origins, moved(1.0, {1.0 / 3, 2.0 / 3, 0.21}), true},
    };
    const SetRecord earlier = set_of(model, 1000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_model(*c.crys, *c.origins, enantiomorph_centre(*c.crys), earlier, set_of(c.later, 900.0), SAME_MODEL_MATCH), c.same);
    }
}

TEST(EquivalentSets, CentreOfTheOtherHand) {
    // c - R c - 2 t on the lattice for every operator: in P 2(1) the origin (2 t = (0, 1, 0));
    // in F d d 2 not the origin (2 t = (1/2, 1/2, 1/2) of the d glides is no lattice
    // vector) but (1/4, 1/4, 0); none in P 3(1) (2 t = (0, 0, 2/3)) and none in P 2(1)/c.
    const korx::Crystal p21 = testing::crystal(MONO, testing::P21, 2, 2);
    const korx::Crystal p21c = testing::crystal(MONO, testing::P21C, 2, 2);
    const korx::Crystal fdd2 = testing::crystal({20.0, 22.0, 10.0, 90.0, 90.0, 90.0},
                                                {{"X,Y,Z", "-X,-Y,Z", "1/4+X,1/4-Y,1/4+Z", "1/4-X,1/4+Y,1/4+Z"}, 1, 6, 3},
                                                3);
    const korx::Crystal p31 = testing::crystal({10.0, 10.0, 12.0, 90.0, 90.0, 120.0},
                                               {{"X,Y,Z", "-Y,X-Y,1/3+Z", "-X+Y,-X,2/3+Z"}, 1, 1, 6}, 5);
    const auto c21 = enantiomorph_centre(p21);
    ASSERT_TRUE(c21.has_value());
    EXPECT_EQ(*c21, (Vec3{0.0, 0.0, 0.0}));
    const auto cfdd2 = enantiomorph_centre(fdd2);
    ASSERT_TRUE(cfdd2.has_value());
    EXPECT_EQ(*cfdd2, (Vec3{0.25, 0.25, 0.0}));
    EXPECT_FALSE(enantiomorph_centre(p31).has_value());
    EXPECT_FALSE(enantiomorph_centre(p21c).has_value());
}

TEST(EquivalentSets, TheLaterRepeatIsDroppedBeforeTheOutput) {
    // Five sets: the second is the first moved to the origin (1/2, 1/2, 0); the third its
    // Mn and first Br alone at that origin; the fourth holds the first Br twice (as
    // itself and as its image -x, 1/2 + y, 1/2 - z) in place of the second; the fifth a
    // different model. Only the repeat goes, and LIS1 says so; rank order stays.
    testing::Job job;
    Blorm b;
    b.crys = testing::crystal(MONO, testing::P21C, 2, 2);
    b.origins = testing::half_cell_origins();
    std::vector<SetAtom> moved = MODEL;
    for (SetAtom& a : moved) a.x = {a.x[0] + 0.5, a.x[1] + 0.5, a.x[2]};
    const std::vector<SetAtom> subset{moved[0], moved[1]};
    std::vector<SetAtom> twice = MODEL;
    twice[2].x = {-0.21, 0.63, 0.13};
    std::vector<SetAtom> other = MODEL;
    other[2].x = {0.30, 0.25, 0.15};
    b.sets.add(set_of(MODEL, 1000.0));
    b.sets.add(set_of(moved, 990.0));
    b.sets.add(set_of(subset, 800.0));
    b.sets.add(set_of(twice, 750.0));
    b.sets.add(set_of(other, 700.0));
    b.sets.sort();
    drop_equivalent_sets(job.ctx, b);
    ASSERT_EQ(b.sets.size(), 4);
    EXPECT_EQ(b.sets.ranked(1)[as::FOM - 1], 1000.0);
    EXPECT_EQ(b.sets.ranked(2)[as::FOM - 1], 800.0);
    EXPECT_EQ(b.sets.ranked(3)[as::FOM - 1], 750.0);
    EXPECT_EQ(b.sets.ranked(4)[as::FOM - 1], 700.0);
    korx::filclo(job.ctx, korx::lis1_slot(job.ctx), korx::CloseKey::Keep);
    const auto lis1 = korx::testing::read_lines("test.lis1");
    EXPECT_NE(std::find(lis1.begin(), lis1.end(),
                        " Atom sets that repeat a better one under an origin shift or the enantiomorph:  1 dropped"),
              lis1.end());
}

// The crystal data of a P 2(1) job as the program reads them: polar along y (IPOLA 2)
// and the four origins (0, 0, 0), (0, 0, 1/2), (1/2, 0, 0), (1/2, 0, 1/2).
void write_p21_crysda() {
    korx::testing::CrysdaContents cc = korx::testing::monoclinic_contents();
    cc.ccode = "TEST";
    cc.spgr = "P 21";
    cc.z = 2;
    auto symit = [](std::vector<std::string> fields) {  // translation and coordinate, three times
        return korx::fmt::line("(2(A3,A4,' , '),A3,A4)", {fields.begin(), fields.end()});
    };
    cc.symit = {symit({"   ", "X   ", "   ", "Y   ", "   ", "Z   "}), symit({"   ", "-X  ", "1/2", "+Y  ", "   ", "-Z  "})};
    std::vector<std::string> lines =
        korx::testing::crysda_lines(korx::testing::make_crystal(MONO, {"x,y,z", "-x,y+1/2,-z"}, 1), cc);
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.rfind("IPOLA ", 0) == 0) {
            out.push_back(korx::fmt::line("('IPOLA     ',I10,10X,'Polar along ',A4)", {2L, std::string("y")}));
        } else if (line.rfind("NORIG ", 0) == 0) {
            out.push_back(korx::fmt::line("('NORIG     ',I10,10X,'Nr. of origin translation vectors')", {4L}));
            for (const Vec3& o : std::vector<Vec3>{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.5}, {0.5, 0.0, 0.0}, {0.5, 0.0, 0.5}}) {
                out.push_back(korx::fmt::line("('ORGVEC    ',3F10.7)", {o[0], o[1], o[2]}));
            }
        } else if (line.rfind("ORGVEC", 0) != 0) {
            out.push_back(line);
        }
    }
    korx::testing::write_crysda_file("test.crysda", out);
}

TEST(EquivalentSets, TheOtherHandMovedAlongThePolarAxisIsDroppedInP21) {
    // Three sets of a P 2(1) job, its crystal data and origins read from CRYSDA as the
    // program reads them. The second is the first in the other hand, inverted through
    // the origin (a centre of P 2(1): c - R c - 2 t = (0, -1, 0) for -x, 1/2 + y, -z),
    // moved 0.17 along the free y axis and by the origin (1/2, 0, 1/2):
    // (1/2 - x, 0.17 - y, 1/2 - z), worked by hand into the cell and listed in another
    // order. Taken as it is it is no repeat: the 2(1) images keep the y differences
    // between the atoms (0.13 to 0.29 of b, 1.0 to 2.2 A) and the inversion turns them,
    // which tells the hands apart. The third set moves the second Br 1.65 A along c:
    // another model.
    testing::Job job;
    write_p21_crysda();
    Blorm b;
    prepro(job.ctx, b);
    getovc(job.ctx, b);
    ASSERT_EQ(b.crys.a(korx::crysa::IPOLA), 2);
    ASSERT_EQ(b.origins.norig(), 4);
    const std::vector<SetAtom> model{{{0.21, 0.13, 0.37}, 35}, {{0.36, 0.42, 0.08}, 35}, {{0.08, 0.29, 0.71}, 25}};
    const std::vector<SetAtom> other_hand{{{0.42, 0.88, 0.79}, 25}, {{0.29, 0.04, 0.13}, 35}, {{0.14, 0.75, 0.42}, 35}};
    const std::vector<SetAtom> other_model{{{0.21, 0.13, 0.37}, 35}, {{0.36, 0.42, 0.23}, 35}, {{0.08, 0.29, 0.71}, 25}};
    b.sets.add(set_of(model, 1000.0));
    b.sets.add(set_of(other_hand, 900.0));
    b.sets.add(set_of(other_model, 800.0));
    b.sets.sort();
    drop_equivalent_sets(job.ctx, b);
    korx::filclo(job.ctx, korx::lis1_slot(job.ctx), korx::CloseKey::Keep);
    const auto lis1 = korx::testing::read_lines("test.lis1");
    EXPECT_NE(std::find(lis1.begin(), lis1.end(),
                        " Atom sets that repeat a better one under an origin shift or the enantiomorph:  1 dropped"),
              lis1.end());
    ASSERT_EQ(b.sets.size(), 2);
    EXPECT_EQ(b.sets.ranked(1)[as::FOM - 1], 1000.0);
    EXPECT_EQ(b.sets.ranked(1)[as::atom(3, 3) - 1], 0.71);
    EXPECT_EQ(b.sets.ranked(2)[as::FOM - 1], 800.0);
}

}  // namespace
}  // namespace blorm
