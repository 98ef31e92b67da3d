// Heavy-atom sets recovered from synthetic Patterson functions of known structures:
// the cross table of the true positions and decoys, the consistent sets, image seeking
// and discrimination must give back the structure (up to a permitted origin, a polar
// shift and the enantiomorph) with the right atom types. The map is the exact sum of
// Gaussian vector peaks of the known atoms (fixtures), so nothing here depends on the
// map loader.
#include <gtest/gtest.h>

#include <cmath>

#include "blorm/consistent_sets.hpp"
#include "blorm/cross_table.hpp"
#include "blorm/discrimination.hpp"
#include "blorm/image_seeking.hpp"
#include "blorm/tests/search_fixtures.hpp"
#include "korx/symmetry.hpp"

namespace blorm {
namespace {

using korx::Vec3;

constexpr double UNIT = 0.1;    // scaled height per Z1 Z2
constexpr double SIGMA = 0.35;  // width of a vector peak (Angstrom)
constexpr double FRAC = 0.4;    // fraction of the theoretical height used as limits

struct Structure {
    std::string name;
    korx::Crystal crys;
    Origins origins;
    std::vector<Vec3> atoms;
    std::vector<int> type;       // 1-based type of each atom
    std::vector<int> ztype;      // Z of type t at [t - 1]
    std::vector<Vec3> decoys;
};


double limit(int zi, int zj) { return FRAC * zi * zj * UNIT + 25.0; }

// True when the model is the structure moved by a permitted origin (and, in an acentric
// group, possibly inverted), each atom with its type's Z.
bool same_structure(const Structure& s, const RankedList& sets) {
    if (sets.size() == 0) return false;
    const auto best = sets.ranked(1);
    const int nh = static_cast<int>(std::lround(best[as::NAT - 1]));
    if (nh != static_cast<int>(s.atoms.size())) return false;
    const korx::Crystal& c = s.crys;
    const int polar = c.a(korx::crysa::IPOLA);
    for (int sign : {1, -1}) {
        if (sign < 0 && c.a.icent() == 2) break;
        for (const Vec3& o : s.origins.vectors) {
            // The polar shift that brings model atom 1 onto an image of a true atom.
            std::vector<double> shifts{0.0};
            if (polar == 2) {
                shifts.clear();
                for (const Vec3& t : s.atoms) {
                    for (const Vec3& im : alleqp(c, t, 48, false, true)) shifts.push_back(im[1] - sign * best[1]);
                }
            }
            for (double sh : shifts) {
                bool all = true;
                for (int i = 1; i <= nh && all; ++i) {
                    const Vec3 x{sign * best[as::atom(i, 1) - 1] + o[0], sign * best[as::atom(i, 2) - 1] + o[1] + sh,
                                 sign * best[as::atom(i, 3) - 1] + o[2]};
                    const int z = static_cast<int>(std::lround(best[as::atom(i, 5) - 1]));
                    bool found = false;
                    for (std::size_t a = 0; a < s.atoms.size() && !found; ++a) {
                        if (s.ztype[s.type[a] - 1] != z) continue;
                        for (const Vec3& im : alleqp(c, s.atoms[a], 48, false, true)) {
                            found = found || korx::iselfd(c, x, im, 0.3) == 1;
                        }
                    }
                    all = found;
                }
                if (all) return true;
            }
        }
    }
    return false;
}

void solve_and_check(const Structure& s) {
    SCOPED_TRACE(s.name);
    testing::Job job;
    std::vector<double> z;
    for (int t : s.type) z.push_back(s.ztype[t - 1]);
    testing::FunctionReadout map(testing::scaled_patterson(s.crys, s.atoms, z, UNIT, SIGMA));
    MinimumFunctions mf(s.crys, map, s.origins, {40, 40, 40}, 25.0);
    const int ntypes = static_cast<int>(s.ztype.size());
    const int nh = static_cast<int>(s.atoms.size());
    const int zlight = s.ztype.back();
    // Candidates: the true positions at the height of a single atom of their type
    // (heaviest first), then the decoys lower down.
    std::vector<Rec5> p;
    for (int t = 1; t <= ntypes; ++t) {
        for (std::size_t a = 0; a < s.atoms.size(); ++a) {
            if (s.type[a] != t) continue;
            const double zt = s.ztype[t - 1];
            p.push_back({s.atoms[a][0], s.atoms[a][1], s.atoms[a][2], 25.0 + zt * zt * UNIT, 1.0});
        }
    }
    for (const Vec3& d : s.decoys) p.push_back({d[0], d[1], d[2], 25.0 + 0.6 * zlight * zlight * UNIT, 1.0});
    CrossTable table;
    const CrossInput cin{static_cast<double>(nh), 25.0, false};
    const CrossResult cr = build_cross(job.ctx, p, limit(zlight, zlight), cin, mf, map, table);
    ASSERT_GE(cr.maheav, nh);

    StageInput in;
    in.types.nht = ntypes;
    in.types.set_size = nh;
    for (int t = 1; t <= ntypes; ++t) {
        in.types.nptyp[t] = static_cast<int>(std::count(s.type.begin(), s.type.end(), t));
        in.types.self_limit[t] = 25.0 + 1.25 * FRAC * s.ztype[t - 1] * s.ztype[t - 1] * UNIT;
        for (int j = 1; j <= ntypes; ++j) in.types.cross_limit[t][j] = limit(s.ztype[t - 1], s.ztype[j - 1]);
    }
    in.heavy = nh;
    in.plim = limit(zlight, zlight);
    RankedList sets(as::WORDS, as::FOM, as::MAX_SETS);
    PrefixList prefixes;
    Ncosta ncosta{};
    RankedList piset(cs::WORDS, cs::KEY, cs::MAX_SETS);
    consistent_sets(job.ctx, s.crys, p, cr.mulord, table, in, sets, prefixes, ncosta, piset);
    ASSERT_GT(piset.size(), 0);
    EXPECT_EQ(ncosta[nh], COUNT_SEARCHED);
    // The best consistent set holds the true positions (the first nh of the list).
    const auto first = piset.ranked(1);
    for (int i = 0; i < nh; ++i) EXPECT_LE(first[i], nh) << "position " << first[i];

    RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
    const double pl = limit(zlight, zlight);
    fixone(job.ctx, s.crys, mf, p, piset, {pl, pl, pl}, false, images);
    ASSERT_GT(images.size(), 0);

    const Profix profix = testing::gaussian_profile(SIGMA);
    DiscrimInput din;
    din.crys = &s.crys;
    din.origins = &s.origins;
    din.map = &map;
    din.per_z2 = UNIT;
    din.profix = &profix;
    din.nht = ntypes;
    for (int t = 1; t <= ntypes; ++t) {
        din.z[t] = s.ztype[t - 1];
        const int n = static_cast<int>(std::count(s.type.begin(), s.type.end(), t));
        din.cell_count[t] = n * s.crys.a.imult();
        din.lconst[t] = n;
    }
    ASSERT_GT(discrx(job.ctx, din, images, sets, nullptr), 0);
    EXPECT_TRUE(same_structure(s, sets));
    EXPECT_GT(sets.ranked(1)[as::MINAV - 1], 0.5);
}

TEST(SyntheticPatterson, TwoBromineAtomsInP21c) {
    Structure s;
    s.name = "P21/c, 2 Br";
    s.crys = testing::crystal({9.0, 7.5, 11.0, 90.0, 105.0, 90.0}, testing::P21C, 2, 2);
    s.origins = testing::half_cell_origins();
    s.atoms = {{0.21, 0.13, 0.37}, {0.36, 0.42, 0.08}};
    s.type = {1, 1};
    s.ztype = {35};
    s.decoys = {{0.05, 0.31, 0.22}, {0.44, 0.07, 0.41}};
    solve_and_check(s);
}

TEST(SyntheticPatterson, FourAtomsOfTwoTypesInP212121) {
    Structure s;
    s.name = "P212121, 2 I + 2 Br";
    s.crys = testing::crystal({8.5, 10.0, 12.0, 90.0, 90.0, 90.0}, testing::P212121, 3);
    s.origins = testing::half_cell_origins();
    s.atoms = {{0.11, 0.23, 0.31}, {0.29, 0.07, 0.13}, {0.41, 0.36, 0.04}, {0.17, 0.44, 0.21}};
    s.type = {1, 1, 2, 2};
    s.ztype = {53, 35};
    s.decoys = {{0.33, 0.19, 0.43}};
    solve_and_check(s);
}

TEST(SyntheticPatterson, TwoTypesInPolarP21) {
    Structure s;
    s.name = "P21, I + Br";
    s.crys = testing::crystal({7.5, 9.0, 10.5, 90.0, 98.0, 90.0}, testing::P21, 2, 2);
    s.crys.a(korx::crysa::IPOLA) = 2;
    s.origins = testing::polar_y_origins();
    s.atoms = {{0.13, 0.0, 0.27}, {0.38, 0.21, 0.06}};
    s.type = {1, 2};
    s.ztype = {53, 35};
    s.decoys = {{0.27, 0.1, 0.41}};
    solve_and_check(s);
}

}  // namespace
}  // namespace blorm
