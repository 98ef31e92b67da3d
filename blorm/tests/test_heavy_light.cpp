// The heavy-light vector check on a model worked by hand: two bromine atoms in P 1 and
// one sulphur atom whose two heavy-light vectors are Patterson peaks.
#include <gtest/gtest.h>

#include <cmath>

#include "blorm/heavy_light.hpp"
#include "blorm/search_work.hpp"
#include "blorm/tests/search_fixtures.hpp"

namespace blorm {
namespace {

using korx::Vec3;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

bool near_pm(const Vec3& v, const Vec3& c) {
    for (const double s : {1.0, -1.0}) {
        bool all = true;
        for (int a = 0; a < 3; ++a) {
            const double d = v[a] - s * c[a];
            all = all && std::abs(d - std::round(d)) < 0.02;
        }
        if (all) return true;
    }
    return false;
}

TEST(HeavyLightCheck, ValueOfALightSiteInAnAcentricGroup) {
    // Br (Z 35) at H1 and H2, S (Z 16) at L, P 1, height per Z**2 s = 0.1, zero level 25.
    // PLIMHL = 0.8 x 35 x 16 x 0.1 = 44.8; PHT = (74 - 25) x 1 = 49.
    // Peaks (height - 25 = VVP, each with its two images +-v, VVP1 = 2 / 2 = 1):
    //   H1 - H2 122.5, less min(122.5, PHT) for the model vector: 73.5;
    //   H1 - L 64;  H2 - L 60.
    // The map is 85 (60 above zero) at +-(H1 - L) and +-(H2 - L), 25 elsewhere. Of the
    // trial sites H1 - candidate only L and its inverse H1 + H2 - L score (60, the
    // smaller of their two vectors); each matches the peak of its other vector, so its
    // key is min(60, 60) = 60 (L) or min(60, 64) = 60 (the inverse).
    // One light site per asymmetric unit (NUXM 1): the best site's two peaks give
    // min(64, 60) + min(60, 60) = 120; R = IMULT 120 / (NLATT s) = 1200, doubled in an
    // acentric group: 2400. AM = ISUMH ISUML = (2 x 35) x (1 x 16) = 1120.
    // CONTHL = 2400 / 1120.
    const Vec3 h1{0.10, 0.10, 0.10};
    const Vec3 h2{0.40, 0.15, 0.12};
    const Vec3 l{0.15, 0.45, 0.30};
    testing::Job job;
    Blorm b;
    b.crys = testing::crystal({10.0, 11.0, 12.0, 90.0, 90.0, 90.0}, testing::P1, 1);
    b.elema(el::NTYPE) = 2;
    b.elema(el::IZ) = 35;
    b.elema(el::IZ + 1) = 16;
    b.elema(el::NCELL) = 2;
    b.elema(el::NCELL + 1) = 1;
    b.elema(el::LIGHTEST_HEAVY) = 1;
    b.elema(el::LAST_TYPE) = 1;
    b.elema(el::NHEAVY) = 2;
    b.elema.real(el::HEAVY_ASU) = 2.0;
    b.patdat.real(pd::SCALOR) = 1.0;
    b.patdat.real(pd::ZERO) = 25.0;
    b.patdat.real(pd::PER_Z2) = 0.1;
    b.patdat.real(pd::cross(1, 1)) = 74.0;
    b.patpks = {{{0.0, 0.0, 0.0}, 1000.0},
                {sub(h1, h2), 147.5},
                {sub(h1, l), 89.0},
                {sub(h2, l), 85.0}};
    const Vec3 hl1 = sub(h1, l);
    const Vec3 hl2 = sub(h2, l);
    testing::FunctionReadout map([&](const Vec3& v) { return near_pm(v, hl1) || near_pm(v, hl2) ? 85.0 : 25.0; });
    b.work = std::make_shared<SearchWork>();
    b.work->mf = std::make_unique<MinimumFunctions>(b.crys, map, Origins{}, std::array<int, 3>{20, 20, 20}, 25.0);
    ModelVectors mv;
    mv.pos = {h1, h2};
    mv.atom = {1, 2};
    const Vec3 hh = sub(h2, h1);
    mv.vecs = {{hh[0], hh[1], hh[2], 0.0, 122.5}};
    const std::vector<ModelAtom> atoms{{h1[0], h1[1], h1[2], 1.0, 35.0}, {h2[0], h2[1], h2[2], 1.0, 35.0}};
    EXPECT_NEAR(heavy_light_value(job.ctx, b, mv, atoms, 4), 2400.0 / 1120.0, 1e-9);
    // More positions than the check takes: 0.
    EXPECT_EQ(heavy_light_value(job.ctx, b, mv, atoms, 1), 0.0);
}

}  // namespace
}  // namespace blorm
