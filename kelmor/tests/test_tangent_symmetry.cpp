// Triplet sums and the figure-of-merit look-ups in groups with screw axes, glide planes
// and centring. A known structure gives every phase by the direct sum over all atoms of
// the cell (images written out below by hand for each group, centring included), so the
// phase shift of every symmetry equivalent is checked against the table's shift codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "../../korx/tests/temp_dir.hpp"
#include "kelmor/figures_of_merit.hpp"
#include "kelmor/starting_set.hpp"
#include "kelmor/tangent.hpp"
#include "korx/context.hpp"
#include "table_fixture.hpp"

namespace kelmor {
namespace {

using Pos = std::array<double, 3>;

std::vector<Index> with_friedel(std::vector<Index> v) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) v.push_back({-v[i][0], -v[i][1], -v[i][2]});
    return v;
}

struct Group {
    const char* name;
    korx::Crystal (*crystal)();
    // All images of a position in the cell (general position, centring included).
    std::function<std::vector<Pos>(const Pos&)> images;
    // h R for the rotations R of the point group (h included).
    std::function<std::vector<Index>(const Index&)> rotations;
    std::vector<Index> laue(const Index& h) const { return with_friedel(rotations(h)); }
    std::array<int, 3> mhkl;
    bool translations = true;   // operators with translations (shift codes other than 1)
};

std::vector<Pos> with_centring(const std::vector<Pos>& p, const std::vector<Pos>& t) {
    std::vector<Pos> out;
    for (const Pos& x : p)
        for (const Pos& c : t) out.push_back({x[0] + c[0], x[1] + c[1], x[2] + c[2]});
    return out;
}


const Group kGroups[] = {
    {"P212121",
     [] { return testing::p212121(); },
     [](const Pos& x) -> std::vector<Pos> {
         return {{x[0], x[1], x[2]},
                 {0.5 - x[0], -x[1], 0.5 + x[2]},
                 {-x[0], 0.5 + x[1], 0.5 - x[2]},
                 {0.5 + x[0], 0.5 - x[1], -x[2]}};
     },
     [](const Index& h) {
         return std::vector<Index>{h, {-h[0], -h[1], h[2]}, {-h[0], h[1], -h[2]}, {h[0], -h[1], -h[2]}};
     },
     {6, 6, 6}},
    {"C2/c",
     [] {
         return korx::testing::make_crystal({9.0, 8.0, 10.0, 90.0, 110.0, 90.0}, {"x,y,z", "-x,y,-z+1/2"}, 2, 4);
     },
     [](const Pos& x) {
         return with_centring({{x[0], x[1], x[2]}, {-x[0], x[1], 0.5 - x[2]}, {-x[0], -x[1], -x[2]},
                               {x[0], -x[1], 0.5 + x[2]}},
                              {{0, 0, 0}, {0.5, 0.5, 0}});
     },
     [](const Index& h) { return std::vector<Index>{h, {-h[0], h[1], -h[2]}}; },
     {6, 6, 6}},
    // A fourfold screw: shifts of 90 and 270 degrees, whose sign matters.
    {"P41",
     [] {
         return korx::testing::make_crystal({8.0, 8.0, 12.0, 90.0, 90.0, 90.0},
                                            {"x,y,z", "-y,x,z+1/4", "-x,-y,z+1/2", "y,-x,z+3/4"}, 1);
     },
     [](const Pos& x) -> std::vector<Pos> {
         return {{x[0], x[1], x[2]}, {-x[1], x[0], x[2] + 0.25}, {-x[0], -x[1], x[2] + 0.5}, {x[1], -x[0], x[2] + 0.75}};
     },
     [](const Index& h) {
         return std::vector<Index>{h, {-h[1], h[0], h[2]}, {-h[0], -h[1], h[2]}, {h[1], -h[0], h[2]}};
     },
     {6, 6, 6}},
    {"R3",
     [] {
         return korx::testing::make_crystal({12.0, 12.0, 7.0, 90.0, 90.0, 120.0}, {"x,y,z", "-y,x-y,z", "-x+y,-x,z"},
                                            1, 7);
     },
     [](const Pos& x) {
         return with_centring({{x[0], x[1], x[2]}, {-x[1], x[0] - x[1], x[2]}, {x[1] - x[0], -x[0], x[2]}},
                              {{0, 0, 0}, {2.0 / 3, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3, 2.0 / 3}});
     },
     // h R for the threefold axis: (h,k,l) -> (k, -h-k, l) -> (-h-k, h, l).
     [](const Index& h) { return std::vector<Index>{h, {h[1], -h[0] - h[1], h[2]}, {-h[0] - h[1], h[0], h[2]}}; },
     {6, 6, 6},
     false},
};

void PrintTo(const Group& g, std::ostream* os) { *os << g.name; }

class SymmetryTable : public ::testing::TestWithParam<Group> {
protected:
    korx::testing::TempDir dir;
    korx::testing::FakePlatform platform;
    korx::Context ctx{platform};
    Kelmor s;
    std::map<Index, std::complex<double>> f;   // F(h) of every index of the box

    // Eight equal atoms in the asymmetric unit; E = F / sqrt(atoms in the cell).
    void SetUp() override {
        const Group& g = GetParam();
        ctx.systb.set(korx::CCODE, "TEST");
        s.crys = g.crystal();
        testing::layout(s, g.mhkl);
        testing::run_words(s, 1);
        std::mt19937 rng(4711);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<Pos> cell;
        for (int a = 0; a < 8; ++a) {
            const auto im = g.images({u(rng), u(rng), u(rng)});
            cell.insert(cell.end(), im.begin(), im.end());
        }
        const double norm = std::sqrt(static_cast<double>(cell.size()));
        const auto& m = g.mhkl;
        for (int h = -m[0]; h <= m[0]; ++h)
            for (int k = -m[1]; k <= m[1]; ++k)
                for (int l = -m[2]; l <= m[2]; ++l) {
                    std::complex<double> sum;
                    for (const Pos& x : cell) sum += std::polar(1.0, 2.0 * M_PI * (h * x[0] + k * x[1] + l * x[2]));
                    f[{h, k, l}] = sum / norm;
                }
        // One index of each set of equivalents with E >= 0.6 goes into the table.
        std::set<Index> taken;
        for (const auto& [h, fh] : f) {
            if (h == Index{0, 0, 0} || std::abs(fh) < 0.6) continue;
            bool seen = false;
            for (const Index& q : g.laue(h)) seen = seen || taken.count(q) > 0;
            if (seen) continue;
            taken.insert(h);
            testing::add(s, {h, std::abs(fh), std::abs(fh), 0, 0.9, 1});
        }
        qzop(ctx, s);
    }

    int true_phase(const Index& h) const {
        const double p = std::arg(f.at(h)) * 180.0 / M_PI;
        return static_cast<int>(std::lround(p < 0 ? p + 360.0 : p)) % 360;
    }
    Index index_of(int record) const { return unpak(s.t, s.t.field(s.t.offset_of(record), fld::PACKED)); }
};

double phase_error(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

// generq: every index of the box that the table holds by an equivalent has the phase
// sign(ish) (phase of the record + shift of code |ish|) of the direct sum.
TEST_P(SymmetryTable, LookupsGiveThePhaseOfEveryEquivalent) {
    for (int r = 1; r <= s.t.record_count(); ++r) {
        s.t.set_field(s.t.offset_of(r), fld::PHASE, true_phase(index_of(r)));
    }
    int found = 0, shifted = 0;
    for (const auto& [h, fh] : f) {
        const Lookup lk = generq(s.t, h);
        if (lk.refl < 0) continue;
        ++found;
        const int rec = s.t.field(s.t.offset_of(lk.refl), fld::PHASE);
        const int code = std::abs(lk.ish);
        if (s.sc.trans_of(code) != 0) ++shifted;
        const int p = (lk.ish < 0 ? -1 : 1) * (rec + s.sc.trans_of(code));
        EXPECT_LT(phase_error(p, true_phase(h)), 1.01) << h[0] << ' ' << h[1] << ' ' << h[2];
    }
    EXPECT_GT(found, 3 * s.t.record_count());
    if (GetParam().translations) {
        EXPECT_GT(shifted, s.t.record_count() / 2);
    }
}

// gener: with every phase true and the strong reflections in the basic set, the
// triplet sums point at the true phase of the reflections they reach.
TEST_P(SymmetryTable, TripletSumsPointAtTheTruePhases) {
    Difta0& t = s.t;
    t.c(cw::LIST_LAST) = t.c(cw::LIST_BASE);
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        const Index h = index_of(r);
        t.set_field(k, fld::PHASE, true_phase(h));
        t.set_field(k, fld::EW, std::lround(100.0 * std::abs(f.at(h))));
        for (int n : {fld::COS_SUM, fld::SIN_SUM, fld::WEIGHT_SUM}) t.set_field(k, n, 0);
        if (std::abs(f.at(h)) >= 1.4) {
            ASSERT_TRUE(iitab4(t, h, k));
        }
    }
    ASSERT_GT((t.c(cw::LIST_LAST) - t.c(cw::LIST_BASE)) / LIST_ENTRY, 20);
    gener(s);
    // The cosine of the error weighted by the size of each sum: 1 when every sum points
    // at the truth, about 0 for random phases.
    int reached = 0;
    double agreement = 0.0, weight = 0.0;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        const double a = t.field(k, fld::COS_SUM), b = t.field(k, fld::SIN_SUM);
        if (a == 0.0 && b == 0.0) continue;
        ++reached;
        const double err = phase_error(std::atan2(b, a) * 180.0 / M_PI, true_phase(index_of(r)));
        agreement += std::hypot(a, b) * std::cos(err * M_PI / 180.0);
        weight += std::hypot(a, b);
    }
    ASSERT_GT(reached, t.record_count() / 2);
    EXPECT_GE(agreement / weight, 0.8);
}

// gener for one pair (A, B) of the basic set at a time: each record C reached gets the
// phase of the triplet A + B' = h3 (B' an equivalent or mate of B) moved to the index C
// holds, phi(A) + phi(B') + phi(C) - phi(h3), all four phases by the direct sum. Only
// records that a single B' reaches are checked; EW 3000 keeps the rounding below 1 degree.
TEST_P(SymmetryTable, OnePairGivesTheTripletPhaseAtTheRecordItReaches) {
    Difta0& t = s.t;
    const Group& g = GetParam();
    std::vector<int> strong;
    for (int r = 1; r <= t.record_count(); ++r) {
        const int k = t.offset_of(r);
        t.set_field(k, fld::PHASE, true_phase(index_of(r)));
        t.set_field(k, fld::EW, 3000);
        if (std::abs(f.at(index_of(r))) >= 1.2 && strong.size() < 16) strong.push_back(r);
    }
    std::map<Index, int> record_of;   // every equivalent of a record's index
    for (int r = 1; r <= t.record_count(); ++r)
        for (const Index& q : g.laue(index_of(r))) record_of[q] = r;
    int checked = 0, shifted = 0;
    for (std::size_t i = 0; i < strong.size(); ++i)
        for (std::size_t j = i + 1; j < strong.size(); ++j) {
            const int ra = strong[i], rb = strong[j];
            const Index a = index_of(ra), b = index_of(rb);
            for (int r = 1; r <= t.record_count(); ++r)
                for (int n : {fld::COS_SUM, fld::SIN_SUM, fld::WEIGHT_SUM}) t.set_field(t.offset_of(r), n, 0);
            t.c(cw::LIST_LAST) = t.c(cw::LIST_BASE);
            ASSERT_TRUE(iitab4(t, a, t.offset_of(ra)));
            ASSERT_TRUE(iitab4(t, b, t.offset_of(rb)));
            gener(s);
            std::map<int, std::vector<Index>> h3_at;   // record -> the h3 of B' reaching it
            std::set<Index> distinct;
            for (const Index& bq : g.laue(b)) {
                const Index h3{a[0] + bq[0], a[1] + bq[1], a[2] + bq[2]};
                bool inside = f.count(h3) > 0 && record_of.count(h3) > 0;
                if (!inside || !distinct.insert(h3).second) continue;
                const int rc = record_of.at(h3);
                if (rc != ra && rc != rb) h3_at[rc].push_back(h3);
            }
            for (const auto& [rc, list] : h3_at) {
                if (list.size() != 1) continue;
                const Index h3 = list.front();
                const Index bq{h3[0] - a[0], h3[1] - a[1], h3[2] - a[2]};
                const Index c = index_of(rc);
                const Index minus_c{-c[0], -c[1], -c[2]};
                const auto rot = g.rotations(c), rot_minus = g.rotations(minus_c);
                const bool plus = std::find(rot.begin(), rot.end(), h3) != rot.end();
                const bool minus = std::find(rot_minus.begin(), rot_minus.end(), h3) != rot_minus.end();
                const int k = t.offset_of(rc);
                const double cs = t.field(k, fld::COS_SUM), sn = t.field(k, fld::SIN_SUM);
                ASSERT_GT(std::hypot(cs, sn), 1000.0) << rc;
                const double got = std::atan2(sn, cs) * 180.0 / M_PI;
                // phi(C) = phi(h3) + [phi(C) - phi(h3)] when h3 = C R, the shift of the
                // translation; = -phi(h3) + [phi(C) + phi(h3)] when h3 = -C R.
                const double triplet = true_phase(a) + true_phase(bq);
                const double shift = plus ? true_phase(c) - true_phase(h3) : true_phase(c) + true_phase(h3);
                const double expected = plus ? triplet + shift : -triplet + shift;
                const std::string what = "A " + std::to_string(a[0]) + ' ' + std::to_string(a[1]) + ' ' +
                                         std::to_string(a[2]) + " B' " + std::to_string(bq[0]) + ' ' +
                                         std::to_string(bq[1]) + ' ' + std::to_string(bq[2]);
                if (plus && minus) {
                    // A centric C: only the part along its allowed line is fixed.
                    EXPECT_NEAR(std::cos((got - true_phase(c)) * M_PI / 180.0),
                                std::cos((triplet - true_phase(h3)) * M_PI / 180.0), 0.04)
                        << what;
                } else {
                    EXPECT_LT(phase_error(got, expected), 1.5) << what;
                }
                if (std::abs(std::remainder(shift, 360.0)) > 1.0) ++shifted;
                ++checked;
            }
        }
    EXPECT_GT(checked, 50);
    if (g.translations) {
        EXPECT_GT(shifted, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, SymmetryTable, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<Group>& i) {
                             std::string n = i.param.name;
                             std::erase(n, '/');
                             return n;
                         });

}  // namespace
}  // namespace kelmor
