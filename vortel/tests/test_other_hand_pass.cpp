// One pass of cotra3 on peaks of a centrosymmetric fragment in acentric groups whose
// other hand lies in the same group. The structure of the other hand, the structure
// inverted through a centre c that maps the group onto itself, gives the intensities
// of the first, so the translation function has a peak for it too: a six-ring centred
// at the origin of the model, placed at shift a, sits at c - a in the other hand (the
// ring is its own inverse about its centre). cotra3 must keep one of the two. A ring
// inverted through a point that is no such centre gives other intensities and is
// another position.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/runctl.hpp"
#include "korx/tests/text_files.hpp"
#include "vortel/tests/job_builder.hpp"
#include "vortel/vortel.hpp"

namespace vortel::testing {
namespace {

// The map peaks of each row: the ring at a = (0.13, 0.27, 0.41), a second placement
// (the other hand, or the ring inverted through a point that is no centre of the
// group) and a ring elsewhere, u = (0.31, 0.05, 0.22), in the transformed-cell
// coordinates of the search. Orthorhombic groups (origin key 1) halve every map
// coordinate: a comes from (0.26, 0.54, 0.82), u from (0.62, 0.10, 0.44). In I 41
// (origin key 2) a map x of 1/2 or more moves by (-1/2, +1/2) in x and y, and z is
// halved: a comes from (0.13, 0.27, 0.82), u from (0.31, 0.05, 0.44).
//
// The second placements, worked by hand (shifts equal up to an origin shift of the
// group, a lattice vector and, in F d d 2 and I 41, any move along the free c axis):
// - P 21 21 21, the other hand through the origin: -a = (-0.13, -0.27, -0.41), with
//   the origin (1/2, 1/2, 1/2) (0.37, 0.23, 0.09): map (0.74, 0.46, 0.18).
// - P 21 21 21 through (1/4, 0, 0), no centre (c - R c - 2 t = (-1/2, 0, -1) for
//   -x+1/2, -y, z+1/2): (0.12, -0.27, -0.41), with the origin (0, 1/2, 1/2)
//   (0.12, 0.23, 0.09): map (0.24, 0.46, 0.18).
// - F d d 2, the other hand through (1/4, 1/4, 0): (0.12, -0.02, -0.41), with the
//   lattice vector (0, 1/2, 1/2) and 0.1 along c (0.12, 0.48, 0.19): map (0.24, 0.96, 0.38).
// - F d d 2 through the origin, no centre (2 t = (1/2, 1/2, 1/2) of the d glide is no
//   lattice vector): -a, with the origin (1/2, 0, 0), the lattice vector (0, 1/2, 1/2)
//   and 0.1 along c (0.37, 0.23, 0.19): map (0.74, 0.46, 0.38).
// - I 41, the other hand through (0, 1/2, 0): (-0.13, 0.23, -0.41), with the origin
//   (1/2, 1/2, 0) and 0.6 along c (0.37, 0.73, 0.19): map (0.87, 0.23, 0.38).
// - I 41 through the origin, no centre (2 t = (0, 1, 1/2) of -y, x+1/2, z+1/4 is no
//   lattice vector): -a, with the lattice vector (1/2, 1/2, 1/2) and 0.1 along c
//   (0.37, 0.23, 0.19): map (0.37, 0.23, 0.38).
TEST(OtherHandPass, Cotra3KeepsOnePlacementOfAFragmentAndItsOtherHand) {
    struct Row {
        const char* name;
        Group g;
        Vec3 map_a, map_second, map_u;
        Vec3 second;          // the shift the second peak becomes
        std::string removed;  // the LIS2 line of the dropped repeat, empty when all three stay
    };
    const Vec3 a{0.13, 0.27, 0.41}, u{0.31, 0.05, 0.22};
    const std::vector<Row> rows{
        {"P 21 21 21, other hand", p212121(), {0.26, 0.54, 0.82}, {0.74, 0.46, 0.18}, {0.62, 0.10, 0.44},
         {0.37, 0.23, 0.09}, " shiftvector  2 =  0.3700  0.2300  0.0900 =  1"},
        {"P 21 21 21, inverted through (1/4, 0, 0)", p212121(), {0.26, 0.54, 0.82}, {0.24, 0.46, 0.18},
         {0.62, 0.10, 0.44}, {0.12, 0.23, 0.09}, ""},
        {"F d d 2, other hand", fdd2(), {0.26, 0.54, 0.82}, {0.24, 0.96, 0.38}, {0.62, 0.10, 0.44},
         {0.12, 0.48, 0.19}, " shiftvector  2 =  0.1200  0.4800  0.1900 =  1"},
        {"F d d 2, inverted through the origin", fdd2(), {0.26, 0.54, 0.82}, {0.74, 0.46, 0.38},
         {0.62, 0.10, 0.44}, {0.37, 0.23, 0.19}, ""},
        {"I 41, other hand", i41(), {0.13, 0.27, 0.82}, {0.87, 0.23, 0.38}, {0.31, 0.05, 0.44},
         {0.37, 0.73, 0.19}, " shiftvector  2 =  0.3700  0.7300  0.1900 =  1"},
        {"I 41, inverted through the origin", i41(), {0.13, 0.27, 0.82}, {0.37, 0.23, 0.38}, {0.31, 0.05, 0.44},
         {0.37, 0.23, 0.19}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Job job;
        job.make_job(r.g, {0.18, 0.02, 0.84}, 0.3);
        job.write_model(six_ring(job.crys, {0.0, 0.0, 0.0}, "C1"));
        auto v = job.run_to_coefficients();
        const std::vector<Vec3> peaks{r.map_a, r.map_second, r.map_u};
        v->piek.npk = 3;
        for (int i = 0; i < 3; ++i) {
            v->piek.pk[i] = 500.0 - 10.0 * i;
            v->piek.shift[i] = peaks[static_cast<std::size_t>(i)];
        }
        cotra3(job.ctx, *v);
        korx::filclo(job.ctx, korx::lis2_slot(job.ctx), korx::CloseKey::Keep);
        std::vector<std::string> removed;
        for (const std::string& line : korx::testing::read_lines("test.lis2")) {
            if (line.rfind(" shiftvector", 0) == 0) removed.push_back(line);
        }
        const bool repeat = !r.removed.empty();
        EXPECT_EQ(removed, repeat ? std::vector<std::string>{r.removed} : std::vector<std::string>{});
        std::vector<std::pair<double, Vec3>> expected{{500.0, a}};
        if (!repeat) expected.push_back({490.0, r.second});
        expected.push_back({480.0, u});
        EXPECT_EQ(v->piek.npk, static_cast<int>(expected.size()));
        if (v->piek.npk != static_cast<int>(expected.size())) continue;  // the next row all the same
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(v->piek.pk[i], expected[i].first) << i;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(v->piek.shift[i][c], expected[i].second[c], 1.0e-9) << i << c;
        }
    }
}

}  // namespace
}  // namespace vortel::testing
