// Output of the oriented models: the candidates above the threshold, the record layout
// of ATOMS read back through the kernel's atom reader, the rejection of an orientation
// that gives the same atoms as a better one under a symmetry rotation, and its limits.
#include <gtest/gtest.h>

#include <cmath>

#include "context_fixture.hpp"
#include "korx/atoms.hpp"
#include "zaruvo/input.hpp"
#include "zaruvo/output.hpp"
#include "zaruvo_fixture.hpp"

namespace zaruvo::testing {
namespace {

using korx::testing::read_lines;
using korx::testing::write_lines;

struct Angles {
    double a, b, c;
};

// Euler angles of a rotation matrix (B in 0..180).
Angles euler_of(const Mat3& m) {
    const double d = 45.0 / std::atan(1.0);
    auto e = [&m](int i, int j) { return m[static_cast<std::size_t>(korx::mat_index(i, j))]; };
    return {std::atan2(e(2, 1), e(3, 1)) * d, std::acos(std::clamp(e(1, 1), -1.0, 1.0)) * d, std::atan2(e(1, 2), -e(1, 3)) * d};
}

// The orientation reached by the Cartesian rotation g after matabc(a, b, c).
Angles turned(const Mat3& g, Angles o) { return euler_of(zaruvo::matmpy(g, zaruvo::matabc(o.a, o.b, o.c))); }

Orientation entry(Angles o, int isig) {
    Orientation e;
    e.a = o.a;
    e.b = o.b;
    e.c = o.c;
    e.isig = isig;
    return e;
}

std::vector<std::string> headers(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind("ATOMS ", 0) == 0) out.push_back(l);
    return out;
}

const Mat3 TWOFOLD_Y = {-1, 0, 0, 0, 1, 0, 0, 0, -1};

class Output : public ZaruvoRoutine {
protected:
    void prepare(const korx::Crystal& c, const Model& m = toluene()) {
        write_lines("monos.crysda", crysda(c));
        write_lines("monos.atmod", atmod(m));
        orvin(ctx, *z);
    }
    void run(const std::vector<Orientation>& list) {
        z->list.e = list;
        eulout(ctx, *z);
    }
};

TEST(Candidates, HalfAndSevenTenthsOfTheBest) {
    // 900, 500, 450, 300: T = 449 for entries 1 and 2, 629 from entry 3: two candidates
    const int isig[] = {900, 500, 450, 300};
    EXPECT_EQ(candidate_count(isig, 4, false), 2);
    // with XBIG the first 24 entries compare with 449
    EXPECT_EQ(candidate_count(isig, 4, true), 3);
    const int close[] = {900, 700, 650, 640};
    EXPECT_EQ(candidate_count(close, 4, false), 4);
    EXPECT_EQ(candidate_count(close, 0, false), 0);
}

TEST_F(Output, ThreeSetsReadBackThroughTheAtomReader) {
    const korx::Crystal c = p21c();
    prepare(c);
    const Angles o1{20, 50, 80}, o2{100, 70, 10}, o3{200, 120, 300};
    run({entry(o1, 900), entry(o2, 800), entry(o3, 700)});
    const auto lines = read_lines("monos.atoms");
    const auto h = headers(lines);
    ASSERT_EQ(h.size(), 3U);
    EXPECT_EQ(h[0], "ATOMS MONOS  from pgm ZARUVO   date1261217 RUN   1 OR=  1 ISIG=  900");
    EXPECT_EQ(h[2], "ATOMS MONOS  from pgm ZARUVO   date1261217 RUN   1 OR=  3 ISIG=  700");
    EXPECT_EQ(lines[1], "REMARK xxx atom set  1: ABC =  20.00  50.00  80.00 ISIG =  900");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "END"), 3);
    EXPECT_EQ(lines.back(), "FINISH");
    // the first set through the kernel's reader: the model turned by (20, 50, 80) in
    // fractions of the cell, its centre at the origin
    korx::Context reader(platform);
    korx::testing::number_units(reader);
    korx::testing::name_run(reader, "MONOS", "VORTEL");
    korx::filinq(reader, 1, "ATOMS", korx::Form::Formatted, korx::Access::Input);
    korx::AtomSet set;
    korx::atomin(reader, 1, set);
    const Model m = toluene();
    ASSERT_EQ(set.nat(), m.nat());
    const Mat3 r = zaruvo::matabc(o1.a, o1.b, o1.c);
    for (int i = 0; i < m.nat(); ++i) {
        const Vec3 f = korx::matxv3(c.a.matrix(korx::crysa::CART2F), korx::matxv3(r, m.xyz[static_cast<std::size_t>(i)]));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(set.atoms[static_cast<std::size_t>(i)].w[static_cast<std::size_t>(k)], f[static_cast<std::size_t>(k)], 6e-6);
        EXPECT_EQ(set.atoms[static_cast<std::size_t>(i)].name, korx::padded(m.names[static_cast<std::size_t>(i)], 6));
    }
    // the whole file is kept in the history
    const auto atold = read_lines("monos.atold");
    EXPECT_EQ(headers(atold).size(), 3U);
    const auto lis1 = listing(SLOT_LIS1);
    EXPECT_TRUE(mentions(lis1, " The first accepted parameter set is transferred to VORTEL."));
}

TEST_F(Output, TwofoldRelatedOrientationGivesTheSameAtoms) {
    // P 21/c: the orientation turned by the twofold axis along b is the same Patterson
    // solution; it is reported and not written.
    prepare(p21c());
    const Angles o1{20, 50, 80};
    run({entry(o1, 900), entry(turned(TWOFOLD_Y, o1), 890)});
    EXPECT_EQ(headers(read_lines("monos.atoms")).size(), 1U);
    const auto lis1 = listing(SLOT_LIS1);
    EXPECT_TRUE(mentions(lis1, " Set No.  2 gives the same atoms as set No.  1"));
    EXPECT_TRUE(mentions(lis1, " Atom set 1 is the only acceptable result of ZARUVO."));
}

TEST_F(Output, EquivalentOrientationWithAMuchHigherIsigIsNotCompared) {
    // the candidate's ISIG x 1.18 is below the accepted set's: no comparison, written
    prepare(p21c());
    const Angles o1{20, 50, 80};
    run({entry(o1, 900), entry(turned(TWOFOLD_Y, o1), 700)});
    EXPECT_EQ(headers(read_lines("monos.atoms")).size(), 2U);
}

TEST_F(Output, ImproperOperatorsLeaveEquivalentOrientationsUnmerged) {
    // Pc: the Patterson symmetry is 2/m, so the orientation turned by the twofold axis
    // along b is an equivalent solution; but the test uses the rotation parts of the
    // operators (identity and the mirror), which map it onto the inverted model: both
    // are written (the equivalence test is kept to the operators on purpose).
    korx::Crystal pc = korx::testing::make_crystal({11.0, 12.5, 13.0, 90.0, 100.3, 90.0}, {"x,y,z", "x,-y,z+1/2"}, 1);
    pc.a(korx::crysa::ISYST) = 2;
    pc.a(korx::crysa::ILAUE) = 2;
    pc.a(korx::crysa::IUNIQ) = 2;
    prepare(pc);
    const Angles o1{20, 50, 80};
    run({entry(o1, 900), entry(turned(TWOFOLD_Y, o1), 890)});
    EXPECT_EQ(headers(read_lines("monos.atoms")).size(), 2U);
}

TEST_F(Output, EmptyListStops) {
    prepare(p21c());
    const korx::ErrorStop s = stop_of([&] { run({}); });
    EXPECT_EQ(s.text, " No results");
    EXPECT_EQ(s.routine, "ZARUVO");
    EXPECT_FALSE(std::filesystem::exists("monos.atoms"));
}

TEST_F(Output, LargeModelWritesOneSet) {
    // 99 atoms: the first orientation in ATOMS, the others on LIS2 only
    Model big;
    for (int i = 0; i < 99; ++i) {
        big.names.push_back("C" + std::to_string(i + 1));
        big.xyz.push_back({0.37 * (i % 7) - 1.1, 0.41 * ((i / 7) % 5) - 0.8, 0.53 * (i / 35) - 0.5});
        big.iz.push_back(6);
    }
    prepare(p21c(), big);
    run({entry({20, 50, 80}, 900), entry({100, 70, 10}, 890), entry({200, 120, 300}, 880)});
    EXPECT_EQ(headers(read_lines("monos.atoms")).size(), 1U);
    const auto lis2 = listing(SLOT_LIS2);
    EXPECT_EQ(std::count_if(lis2.begin(), lis2.end(), [](const std::string& l) { return l.rfind(" ATOM  C99", 0) == 0; }), 3);
}

TEST_F(Output, AtomStoreLimitsTheOrientations) {
    // 400 atoms: (0 + 2) x 400 <= 1026 lets the first candidate in, (1 + 2) x 400 does not
    Model big;
    for (int i = 0; i < 400; ++i) {
        big.names.push_back(std::string("C").append(std::to_string(i + 1)));
        big.xyz.push_back({0.37 * (i % 8) - 1.3, 0.41 * ((i / 8) % 10) - 1.8, 0.53 * (i / 80) - 1.0});
        big.iz.push_back(6);
    }
    prepare(p21c(), big);
    run({entry({20, 50, 80}, 900), entry({100, 70, 10}, 890)});
    EXPECT_EQ(headers(read_lines("monos.atoms")).size(), 1U);
    EXPECT_TRUE(mentions(listing(SLOT_LIS1), " Remaining possible orientations rejected..."));
}

}  // namespace
}  // namespace zaruvo::testing
