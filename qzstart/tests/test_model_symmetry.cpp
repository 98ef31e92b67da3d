// Symmetry of the search model (atsym1 with its rotations and direction records) and
// the ATMOD writer. Expected symmetry comes from the point groups of the shapes: a
// regular hexagon is 6/mmm, naphthalene mmm, a planar asymmetric set only m, a twisted
// pair of pairs only 2.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "korx/atoms.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/tests/atom_fixture.hpp"
#include "qzstart/model_symmetry.hpp"
#include "qzstart/starter_io.hpp"
#include "qzstart/tests/plan_fixture.hpp"

namespace qzstart {
namespace {

using korx::Atom;
using korx::Vec3;
using testing::Lines;
using testing::PlanRun;

constexpr double TIGHT = 1e-9;

Atom at(const char* name, Vec3 x) { return korx::testing::atom(name, x); }

// A rotation of general direction (about (1, 2, 3) by 50 deg), so that no test shape
// starts with an axis along x.
Vec3 tilted(const Vec3& p) {
    const double n = std::sqrt(14.0);
    const Vec3 k{1 / n, 2 / n, 3 / n};
    const double a = 50 * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    const Vec3 kxp = korx::vecaxb(k, p);
    const double kp = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
    Vec3 out{};
    for (int i = 0; i < 3; ++i) out[i] = p[i] * c + kxp[i] * s + k[i] * kp * (1 - c);
    return out;
}

std::vector<Atom> hexagon(const std::vector<const char*>& names, bool tilt = true) {
    std::vector<Atom> atoms;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const double phi = static_cast<double>(k) * std::numbers::pi / 3;
        const Vec3 p{1.39 * std::cos(phi), 1.39 * std::sin(phi), 0.0};
        atoms.push_back(at(names[k], tilt ? tilted(p) : p));
    }
    return atoms;
}

double dist(const Vec3& a, const Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// Whether the operation (x, y, z) -> op(x, y, z) maps the atoms onto atoms of the same name
// prefix within 0.01 A.
template <typename Op>
bool maps_onto_itself(const std::vector<Atom>& atoms, Op op) {
    for (const Atom& a : atoms) {
        const Vec3 image = op(a.position());
        bool found = false;
        for (const Atom& b : atoms) found = found || (b.iz == a.iz && dist(image, b.position()) < 0.01);
        if (!found) return false;
    }
    return true;
}
Vec3 twofold_x(const Vec3& p) { return {p[0], -p[1], -p[2]}; }
Vec3 mirror_x(const Vec3& p) { return {-p[0], p[1], p[2]}; }

// All interatomic distances, which a rotation keeps.
std::vector<double> distances(const std::vector<Atom>& atoms) {
    std::vector<double> d;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = i + 1; j < atoms.size(); ++j) d.push_back(dist(atoms[i].position(), atoms[j].position()));
    return d;
}

double largest_abs_x(const std::vector<Atom>& atoms) {
    double m = 0;
    for (const Atom& a : atoms) m = std::max(m, std::abs(a.w[0]));
    return m;
}

void expect_same_distances(const std::vector<double>& before, const std::vector<Atom>& after) {
    const auto now = distances(after);
    ASSERT_EQ(before.size(), now.size());
    for (std::size_t i = 0; i < now.size(); ++i) EXPECT_NEAR(before[i], now[i], 1e-9);
}

TEST(ModelSymmetry, BenzeneRingHasSixfoldAxisAlongXAfterTheSearch) {
    PlanRun run;
    auto atoms = hexagon({"C1", "C2", "C3", "C4", "C5", "C6"});
    const auto before = distances(atoms);
    EXPECT_EQ(atsym1(run.ctx, atoms), 6);
    expect_same_distances(before, atoms);
    EXPECT_LT(largest_abs_x(atoms), 1e-6);  // the ring normal lies along x
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), " Rotate model to bring  6-fold rotation axis to the x-axis"));
}

TEST(ModelSymmetry, NaphthaleneGetsItsLongTwofoldAxisAlongX) {
    PlanRun run;
    const double h = 1.4 * std::sqrt(3.0) / 2;
    std::vector<Atom> atoms;
    const Vec3 flat[] = {{h, 1.4, 0},   {2 * h, 0.7, 0},   {2 * h, -0.7, 0}, {h, -1.4, 0}, {-h, -1.4, 0},
                         {-2 * h, -0.7, 0}, {-2 * h, 0.7, 0}, {-h, 1.4, 0},   {0, 0.7, 0},  {0, -0.7, 0}};
    for (const Vec3& p : flat) atoms.push_back(at("C", tilted(p)));
    const auto before = distances(atoms);
    EXPECT_EQ(atsym1(run.ctx, atoms), 2);
    expect_same_distances(before, atoms);
    EXPECT_TRUE(maps_onto_itself(atoms, twofold_x));
    // Of the three twofold axes the one with the largest extent along it wins: the
    // long axis, 2 x 1.4 cos 30 = 2.4249 A to the outermost atoms.
    EXPECT_NEAR(largest_abs_x(atoms), 2 * h, 1e-6);
}

TEST(ModelSymmetry, PlanarModelWithOnlyItsPlaneAsMirrorGetsThePlaneNormalAlongX) {
    PlanRun run;
    std::vector<Atom> atoms = {at("C1", tilted({2.0, 0.1, 0})), at("C2", tilted({0.5, 1.0, 0})),
                               at("C3", tilted({-0.8, -0.2, 0})), at("O1", tilted({-1.7, -0.9, 0}))};
    EXPECT_EQ(atsym1(run.ctx, atoms), 2);
    EXPECT_LT(largest_abs_x(atoms), 1e-6);
    EXPECT_FALSE(maps_onto_itself(atoms, twofold_x));
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), " Rotate model to bring normal of mirror plane to the x-axis"));
}

// The same model already in the y-z plane: its plane normal is along x and every
// rotated x is exactly 0, which still wins the competition of mirror axes.
TEST(ModelSymmetry, PlanarModelAlreadyNormalToXKeepsItsMirror) {
    PlanRun run;
    std::vector<Atom> atoms = {at("C1", {0, 2.0, 0.1}), at("C2", {0, 0.5, 1.0}), at("C3", {0, -0.8, -0.2}),
                               at("O1", {0, -1.7, -0.9})};
    const auto start = atoms;
    EXPECT_EQ(atsym1(run.ctx, atoms), 2);
    for (std::size_t i = 0; i < atoms.size(); ++i) EXPECT_EQ(atoms[i].position(), start[i].position());
}

TEST(ModelSymmetry, TwofoldAxisWithoutMirrorComesAlongX) {
    PlanRun run;
    std::vector<Atom> atoms = {at("C1", tilted({2, 1, 0.6})), at("C2", tilted({-2, -1, 0.6})),
                               at("O1", tilted({0.8, -2.4, -0.6})), at("O2", tilted({-0.8, 2.4, -0.6}))};
    EXPECT_EQ(atsym1(run.ctx, atoms), 2);
    EXPECT_TRUE(maps_onto_itself(atoms, twofold_x));
    EXPECT_FALSE(maps_onto_itself(atoms, mirror_x));
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), " Rotate model to bring  2-fold rotation axis to the x-axis"));
}

TEST(ModelSymmetry, AsymmetricModelIsNotMoved) {
    PlanRun run;
    std::vector<Atom> atoms = {at("C1", {2.0, 0.1, 0.2}), at("C2", {0.5, 1.0, -0.3}), at("C3", {-0.8, -0.2, 0.9}),
                               at("O1", {-1.7, -0.9, -0.8})};
    const auto start = atoms;
    EXPECT_EQ(atsym1(run.ctx, atoms), 0);
    for (std::size_t i = 0; i < atoms.size(); ++i) EXPECT_EQ(atoms[i].position(), start[i].position());
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), " No symmetry found in input model"));
}

// Atoms whose atomic numbers differ by 1 may stand for each other; by 2 they may not.
TEST(ModelSymmetry, NeighbouringElementsCountAsEqual) {
    PlanRun run;
    auto one_n = hexagon({"N1", "C2", "C3", "C4", "C5", "C6"});
    EXPECT_EQ(atsym1(run.ctx, one_n), 6);
    auto one_o = hexagon({"O1", "C2", "C3", "C4", "C5", "C6"});
    EXPECT_EQ(atsym1(run.ctx, one_o), 2);
}

// A mirror normal to a 3-fold axis counts as order 6 whatever else fits: the small
// triangle of this trigonal bipyramid (radius 0.5 A) also fits a 5-fold turn within the
// tolerance (0.41 A off), which must not displace the mirror with the 3-fold axis.
TEST(ModelSymmetry, MirrorWithThreefoldAxisCountsSixEvenWhenAFivefoldTurnFits) {
    PlanRun run;
    std::vector<Atom> atoms = {at("CL1", tilted({0, 0, 1.5})), at("CL2", tilted({0, 0, -1.5}))};
    for (const char* name : {"C1", "C2", "C3"}) {
        const double phi = 2 * std::numbers::pi * static_cast<double>(atoms.size() - 2) / 3;
        atoms.push_back(at(name, tilted({0.5 * std::cos(phi), 0.5 * std::sin(phi), 0})));
    }
    EXPECT_EQ(atsym1(run.ctx, atoms), 6);
    EXPECT_TRUE(maps_onto_itself(atoms, mirror_x));
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), " Symmetry order of the model: 6"));
}

// The data-base models with the order each shape has: benzene 6/mmm, the
// cyclopentadienyl ring and eclipsed ferrocene 5 (a small pentagon also fits 4- and
// 6-fold turns within the tolerance, but neither their 2-fold nor 3-fold parts),
// chair cyclohexane and the triphenylphosphine propeller 3 about an axis through no
// atom, the porphyrin core 4 (its 2-fold turn fits as well), and pyridine 6: N and C
// may stand for each other, so the ring counts as the hexagon that the Patterson
// vectors see.
std::vector<Atom> base_model(const std::string& code) {
    std::ifstream in(std::string(QUORAN_SOURCE_DIR) + "/data/orbase");
    std::vector<Atom> atoms;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("ATMOD ", 0) == 0) {
            if (inside) break;
            std::istringstream words(line);
            std::string atmod, word;
            words >> atmod >> word;
            inside = word == code;
        } else if (inside && line.rfind("ATOM ", 0) == 0) {
            std::istringstream words(line);
            std::string atom, name;
            Vec3 p{};
            words >> atom >> name >> p[0] >> p[1] >> p[2];
            atoms.push_back(at(name.c_str(), p));
        }
    }
    Vec3 mean{};
    for (const Atom& a : atoms)
        for (int i = 0; i < 3; ++i) mean[i] += a.w[i] / static_cast<double>(atoms.size());
    for (Atom& a : atoms) a.set_position({a.w[0] - mean[0], a.w[1] - mean[1], a.w[2] - mean[2]});
    return atoms;
}

// Whether the n-fold turn about x maps every atom onto an atom of its element or a
// neighbouring one within 0.1 A.
bool turn_maps_onto_itself(const std::vector<Atom>& atoms, int n) {
    const double a = 2 * std::numbers::pi / n, c = std::cos(a), s = std::sin(a);
    for (const Atom& p : atoms) {
        const Vec3 image{p.w[0], c * p.w[1] - s * p.w[2], s * p.w[1] + c * p.w[2]};
        bool found = false;
        for (const Atom& b : atoms) found = found || (std::abs(b.iz - p.iz) <= 1 && dist(image, b.position()) < 0.1);
        if (!found) return false;
    }
    return true;
}

TEST(ModelSymmetry, DataBaseModelsGetTheOrderOfTheirAxis) {
    const struct {
        const char* code;
        int order;
        std::size_t atoms;
    } cases[] = {{"PHENYL", 6, 6}, {"CPENTA", 5, 5}, {"FERROC", 5, 11}, {"CYHEX", 3, 6}, {"PPH3", 3, 19},
                 {"PYRIDN", 6, 6}, {"PORPHN", 4, 24}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        PlanRun run;
        auto atoms = base_model(k.code);
        ASSERT_EQ(atoms.size(), k.atoms);
        const auto before = distances(atoms);
        EXPECT_EQ(atsym1(run.ctx, atoms), k.order);
        expect_same_distances(before, atoms);
        EXPECT_TRUE(turn_maps_onto_itself(atoms, k.order));  // the axis found lies along x
        const std::string said = " Symmetry order of the model: " + std::to_string(k.order);
        EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), said)) << said;
    }
}

// A 4-fold turn needs the 2-fold one: a small pentagon, which 90 degrees nearly maps
// onto itself, is 5-fold, and the listing names the turns that fitted without their
// divisors.
TEST(ModelSymmetry, OrderNeedsEveryDivisor) {
    PlanRun run;
    auto atoms = base_model("CPENTA");
    ASSERT_EQ(atsym1(run.ctx, atoms), 5);
    EXPECT_FALSE(turn_maps_onto_itself(atoms, 2));
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), " Turns that fit without every divisor fitting, not taken: 4 6"));
}

TEST(ModelSymmetry, RotationsOntoXAndAboutX) {
    const std::vector<Vec3> points = {{1, 2, 3}, {-0.5, 0.2, 1.1}, {0, 0, 1}};
    for (const Vec3& v : points) {
        const auto y = rot2x(v, points);
        const double len = std::hypot(v[0], v[1], v[2]);
        const auto self = rot2x(v, std::vector<Vec3>{v});
        EXPECT_NEAR(self[0][0], len, 1e-12);
        EXPECT_NEAR(self[0][1], 0, 1e-12);
        EXPECT_NEAR(self[0][2], 0, 1e-12);
        // A rotation: lengths and the handedness of a triple are kept.
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_NEAR(std::hypot(y[i][0], y[i][1], y[i][2]), std::hypot(points[i][0], points[i][1], points[i][2]), 1e-12);
        const Vec3 c0 = korx::vecaxb(points[0], points[1]), c1 = korx::vecaxb(y[0], y[1]);
        const double before = c0[0] * points[2][0] + c0[1] * points[2][1] + c0[2] * points[2][2];
        const double after = c1[0] * y[2][0] + c1[1] * y[2][1] + c1[2] * y[2][2];
        EXPECT_NEAR(before, after, 1e-12);
    }
    // A direction already along x (q below 1e-6) leaves the positions as they are.
    const auto same = rot2x({2.0, 1e-4, 0.0}, points);
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(same[i], points[i]);
    const auto turned = rotax(90.0, std::vector<Vec3>{{5, 1, 0}, {5, 0, 1}});
    EXPECT_NEAR(turned[0][1], 0, TIGHT);
    EXPECT_NEAR(turned[0][2], 1, TIGHT);
    EXPECT_NEAR(turned[1][1], -1, TIGHT);
    EXPECT_NEAR(turned[1][2], 0, TIGHT);
    EXPECT_EQ(turned[0][0], 5);
}

// Direction records: tolerance max(0.03 L, 0.2) / L; a merged axis renews it.
TEST(ModelSymmetry, DirectionRecords) {
    PlanRun run;
    Direction d;
    d.v = {0, 2, 0};
    vecin(d);
    EXPECT_DOUBLE_EQ(d.length, 2);
    EXPECT_DOUBLE_EQ(d.tol, 0.1);
    Direction far;
    far.v = {10, 0, 0};
    vecin(far);
    EXPECT_DOUBLE_EQ(far.tol, 0.03);

    std::vector<Direction> axes{d};
    Direction near = d;
    near.v = {0.1, -3, 0};  // antiparallel within the tolerances: taken away from d
    vecin(near);
    axes.push_back(near);
    veceq(run.ctx, axes);
    ASSERT_EQ(axes.size(), 1u);
    EXPECT_NEAR(axes[0].v[0], -0.1, TIGHT);
    EXPECT_NEAR(axes[0].v[1], 5, TIGHT);
    // old absolute tolerance 0.2, plus max(0.03 (5.001 - 2), 0.2) = 0.2
    const double t = std::hypot(0.1, 5.0);
    EXPECT_NEAR(axes[0].length, t, TIGHT);
    EXPECT_NEAR(axes[0].tol, 0.4 / t, TIGHT);

    Direction short_axis;
    short_axis.v = {0, 0, 0.7};
    vecin(short_axis);
    axes.push_back(short_axis);
    veceq(run.ctx, axes);
    EXPECT_EQ(axes.size(), 1u);  // shorter than 0.8 A: dropped

}

TEST(ModelSymmetry, AtmodWrittenAndReadBack) {
    PlanRun run;
    korx::testing::set_date(run.ctx, 2026, 12, 17);
    korx::filinq(run.ctx, 1, "ATMOD", korx::Form::Formatted, korx::Access::Output);
    korx::set_message(run.ctx, "source model");
    const std::vector<Atom> atoms = {at("C1", {1.5, -0.25, 0}), at("O12", {-1.5, 0.25, 0})};
    atomwo(run.ctx, 1, atoms, 1, 2);
    run.ctx.units.close(1, korx::CloseKey::Keep);
    const Lines written = run.file("monos.atmod");
    EXPECT_EQ(written, (Lines{"ATMOD MONOS  CART  date1261217 RUN   2 MOD  1 SYMX 2", "REMARK source model",
                              "ATOM  C1        1.50000 -0.25000  0.00000", "ATOM  O12      -1.50000  0.25000  0.00000",
                              "END"}));
    EXPECT_TRUE(run.ctx.systb.is_blank(korx::MESSAGE));
    // The reader's rule: the last word SYMX and the last number give the order.
    korx::filinq(run.ctx, 1, "ATMOD", korx::Form::Formatted, korx::Access::Input);
    korx::AtomSet set;
    korx::atomin(run.ctx, 1, set);
    EXPECT_EQ(set.nat(), 2);
    EXPECT_EQ(lit(run.ctx, nlit(run.ctx)), "SYMX");
    EXPECT_EQ(num(run.ctx, nnum(run.ctx)), 2.0);
    EXPECT_TRUE(testing::contains(run.listing(7, "LIS1"), " ATMOD MONOS  CART  date1261217 RUN   2 MOD  1 SYMX 2"));
}

}  // namespace
}  // namespace qzstart
