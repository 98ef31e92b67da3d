// Vector set of the model: the peak profile table, the candidates with equal and
// opposite vectors merged, the selection by weight and length, and the limits of the
// vectors of a cycle (4.6 Angstrom in the first cycle of a default run).
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "context_fixture.hpp"
#include "korx/atoms.hpp"
#include "zaruvo/scan.hpp"
#include "zaruvo/vectors.hpp"
#include "zaruvo_fixture.hpp"

namespace zaruvo::testing {
namespace {

using korx::testing::write_lines;

// A model of named atoms (Cartesian) loaded into ATODAT as readat leaves it.
void load(Zaruvo& z, const std::vector<std::pair<std::string, Vec3>>& atoms) {
    korx::AtomSet set;
    for (const auto& [name, x] : atoms) {
        korx::Atom a;
        a.name = korx::padded(name, 6);
        a.iz = korx::atomiz(name).iz;
        a.set_position(x);
        a.word(4) = a.iz;
        set.atoms.push_back(a);
    }
    z.atod.load(set);
}

class Vectors : public ZaruvoRoutine {
protected:
    void log(double patp1 = 0.8) {
        std::vector<std::string> lines = qzlog(0.3, 60.0, 1000.0);
        if (patp1 != 0.8) {
            lines[3] = korx::fmt::line("('QZMAIN  1261217 ','PK SHAPE',8F6.3)", {patp1, 0.4, 0.2, 0.1, 0.05, 0.0, 0.0, 0.0});
        }
        write_lines("monos.qzlog", lines);
    }
};

TEST(Profile, LinearShapeGivesTheSquareRootLaw) {
    // PATP(n) = 1 - 0.1 n is already decreasing; the Newton quadratic through three
    // points of a straight line is the line, so XKL(I) = 1 - 0.1 sqrt(I - 0.9999) but
    // for the first I of each n, where it is PATP(n) itself.
    const Profile p = make_profile({0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2});
    EXPECT_DOUBLE_EQ(p.xkl[1], 1.0);
    for (int i = 2; i <= PROFILE_POINTS; ++i) EXPECT_NEAR(p.xkl[static_cast<std::size_t>(i)], 1.0 - 0.1 * std::sqrt(i - 1.0), 2e-4) << i;
    EXPECT_DOUBLE_EQ(p.xkl[5], 0.8);   // first I with n = 2
    EXPECT_DOUBLE_EQ(p.xkl[50], 0.3);  // first (and only) I with n = 7
    // every value is above 0.1: IMAX2 = 49 is cut to 48
    EXPECT_DOUBLE_EQ(p.rmax2, 0.48);
}

TEST(Profile, MadeDecreasing) {
    // PATP(2) := min(0.95, 0.96 x 0.9); after a value below 0.2 that value is lowered by
    // a tenth before it limits the next one: PATP(3) = 0.15 -> 0.135, PATP(4) = min(0.3,
    // 0.92 x 0.135), itself lowered by a tenth when it limits PATP(5).
    const Profile p = make_profile({0.9, 0.95, 0.15, 0.3, 0.0, 0.0, 0.0, 0.0});
    EXPECT_NEAR(p.patp[1], 0.864, 1e-12);
    EXPECT_NEAR(p.patp[2], 0.135, 1e-12);
    EXPECT_NEAR(p.patp[3], 0.9 * 0.92 * 0.135, 1e-12);
}

TEST(Profile, Bsort5MovesTheCompanionsWithTheKeys) {
    std::vector<int> key{30, 5, 17, 5, 0};
    std::vector<double> x{3, 0.5, 1.7, 0.6, 0}, y = x, zz = x, l = x;
    bsort5(key, x, y, zz, l);
    EXPECT_EQ(key, (std::vector<int>{0, 5, 5, 17, 30}));
    EXPECT_EQ(x, (std::vector<double>{0, 0.5, 0.6, 1.7, 3}));
    EXPECT_EQ(l, x);
}

TEST_F(Vectors, EqualAndOppositeVectorsMerge) {
    // A rectangle 2 x 3 A of carbons in the atom order A, B, D, C: B-A and C-D are equal
    // and opposite, D-A... : the four distinct vectors (2,0,0) and (0,3,0) of weight 2 x 36,
    // (2,3,0) and (-2,3,0) of weight 36. Their ends lie 3 A or more apart: no overlap.
    log();
    load(*z, {{"C1", {0, 0, 0}}, {"C2", {2, 0, 0}}, {"C3", {2, 3, 0}}, {"C4", {0, 3, 0}}});
    orvec(ctx, *z);
    ASSERT_EQ(z->vec.nv, 4);
    std::vector<std::pair<double, double>> lw;
    for (int i = 0; i < 4; ++i) lw.emplace_back(z->vec.v[static_cast<std::size_t>(i)].len, z->vec.v[static_cast<std::size_t>(i)].w);
    std::sort(lw.begin(), lw.end());
    EXPECT_NEAR(lw[0].first, 2.0, 1e-12);
    EXPECT_NEAR(lw[0].second, 72.0, 1e-9);
    EXPECT_NEAR(lw[1].first, 3.0, 1e-12);
    EXPECT_NEAR(lw[1].second, 72.0, 1e-9);
    EXPECT_NEAR(lw[2].first, std::sqrt(13.0), 1e-12);
    EXPECT_NEAR(lw[2].second, 36.0, 1e-9);
    EXPECT_NEAR(lw[3].second, 36.0, 1e-9);
    // the heaviest first
    EXPECT_NEAR(z->vec.v[0].w, 72.0, 1e-9);
    EXPECT_NEAR(z->vec.longest, std::sqrt(13.0) + 0.001, 1e-9);
}

TEST_F(Vectors, WellSeparatedModelAgainstDirectCalculation) {
    // Five atoms whose ten vectors end far apart: every vector between 0.7 and 12 A with
    // Zj Zk above 3.6 is accepted with W2 = INT(30 Zj Zk)/30 = Zj Zk (sort mode 0).
    log();
    const std::vector<std::pair<std::string, Vec3>> atoms = {
        {"BR1", {0.0, 0.0, 0.0}}, {"O1", {1.9, 0.4, -0.3}}, {"N1", {-0.8, 3.1, 1.2}}, {"C1", {2.6, -2.2, 4.0}},
        {"S1", {-5.5, -1.0, 6.9}}};
    load(*z, atoms);
    orvec(ctx, *z);
    std::vector<std::pair<double, double>> expected;
    for (std::size_t j = 0; j < atoms.size(); ++j)
        for (std::size_t k = j + 1; k < atoms.size(); ++k) {
            const Vec3& a = atoms[j].second;
            const Vec3& b = atoms[k].second;
            const double len = std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
            const double w = korx::atomiz(atoms[j].first).iz * korx::atomiz(atoms[k].first).iz;
            if (len >= 0.7 && len <= 12.0 && w > 3.6) expected.emplace_back(len, w);
        }
    std::vector<std::pair<double, double>> got;
    for (int i = 0; i < z->vec.nv; ++i) got.emplace_back(z->vec.v[static_cast<std::size_t>(i)].len, z->vec.v[static_cast<std::size_t>(i)].w);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, expected[i].first, 1e-9);
        EXPECT_NEAR(got[i].second, expected[i].second, 1e-9);
    }
    // S1 lies more than 12 A from C1? no: 8.7 A; and from BR1 8.9 A: all ten pairs count
    EXPECT_EQ(z->vec.nv, 10);
}

TEST_F(Vectors, FirstCycleOfADefaultRunTakesVectorsUpTo46) {
    log();
    const std::vector<std::pair<std::string, Vec3>> atoms = {
        {"BR1", {0.0, 0.0, 0.0}}, {"O1", {1.9, 0.4, -0.3}}, {"N1", {-0.8, 3.1, 1.2}}, {"C1", {2.6, -2.2, 4.0}},
        {"S1", {-5.5, -1.0, 6.9}}};
    load(*z, atoms);
    orvec(ctx, *z);
    z->map.longest = 20.0;
    int within = 0;
    for (int i = 0; i < z->vec.nv; ++i) within += z->vec.v[static_cast<std::size_t>(i)].len <= 4.6;
    EXPECT_DOUBLE_EQ(cycle_vmax(ctx, *z, 1), 4.6);
    select_vectors(ctx, *z, 4.6);
    EXPECT_EQ(z->vec.nvs, within);
    EXPECT_EQ(within, 3);  // by hand: BR1-O1 1.97, BR1-N1 3.42, O1-N1 4.10; the next is O1-C1 5.07
    EXPECT_DOUBLE_EQ(cycle_vmax(ctx, *z, 2), 6.2);
    // the third cycle: (20 + 6.2)/2 = 13.1
    EXPECT_DOUBLE_EQ(cycle_vmax(ctx, *z, 3), 13.1);
    // a VMAX card limits every cycle, and the box its value
    z->vec.vmax = 30.0;
    EXPECT_DOUBLE_EQ(cycle_vmax(ctx, *z, 4), 20.0);
}

TEST_F(Vectors, TwoHydrogensGiveNoVector) {
    // one candidate of weight 1 x 1, below the cut 3.6: error stop 992
    log();
    load(*z, {{"H1", {0, 0, 0}}, {"H2", {1.0, 0, 0}}});
    const korx::ErrorStop s = stop_of([&] { orvec(ctx, *z); });
    EXPECT_EQ(s.code, 992);
    EXPECT_EQ(s.routine, "VEC");
    // two carbons 1 A apart: one vector of weight 36
    load(*z, {{"C1", {0, 0, 0}}, {"C2", {1.0, 0, 0}}});
    orvec(ctx, *z);
    EXPECT_EQ(z->vec.nv, 1);
}

struct LogCase {
    const char* what;
    std::vector<std::string> entries;
    const char* message;
};

TEST_F(Vectors, JobLogFaults) {
    const std::string singpk = "QZMAIN  1261217 SINGPK   60.000 ORIGIN   1000.00";
    const std::string shape = "QZMAIN  1261217 PK SHAPE 0.900 0.700 0.500 0.300 0.100 0.000 0.000 0.000";
    const LogCase cases[] = {
        {"no SINGPK", {shape}, "QZLOG file not correct, SINGPK or ORIGIN missing (file monos.qzlog)"},
        {"SINGPK without origin", {"QZMAIN  1261217 SINGPK   60.000", shape}, "QZLOG file not correct, SINGPK or ORIGIN missing (file monos.qzlog)"},
        {"no shape", {singpk}, "QZLOG file: no peak shape (Rerun Patterson)"},
        {"first value 0.49", {singpk, "QZMAIN  1261217 PK SHAPE 0.490 0.300 0.200 0.100 0.050 0.000 0.000 0.000"},
         "wrong PK SHAPE in QZLOG file"},
    };
    load(*z, {{"C1", {0, 0, 0}}, {"C2", {1.5, 0, 0}}});
    for (const LogCase& c : cases) {
        std::vector<std::string> lines{"QZLOG MONOS  GENERATION DATE 1261217 DO NOT DESTROY"};
        lines.insert(lines.end(), c.entries.begin(), c.entries.end());
        lines.insert(lines.end(), {"END", "END"});
        write_lines("monos.qzlog", lines);
        const korx::ErrorStop s = stop_of([&] { orvec(ctx, *z); });
        EXPECT_EQ(s.text, c.message) << c.what;
        ctx.units.close(SLOT_QZLOG, korx::CloseKey::Keep);
    }
    std::filesystem::remove("monos.qzlog");
    EXPECT_EQ(stop_of([&] { orvec(ctx, *z); }).text, "QZLOG file not available");
    // a first value of exactly 0.5 is taken
    log(0.5);
    orvec(ctx, *z);
    EXPECT_EQ(z->vec.nv, 1);
}

}  // namespace
}  // namespace zaruvo::testing
