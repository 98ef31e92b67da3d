// Discrimination of models: the overlap table of large true models on an exact
// Patterson function, the ratio statistics when a vector has no overlap entry, and the
// expected weight of vectors between atoms of two types. The exact Patterson function
// is the sum of Gaussian vector peaks over every pair of distinct atoms of the cell,
// computed directly (no map, no grid), so a true model's vectors all reach their
// expected heights.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "blorm/discrimination.hpp"
#include "blorm/tests/search_fixtures.hpp"
#include "blorm/vector_utils.hpp"
#include "korx/files.hpp"
#include "korx/messages.hpp"
#include "korx/symmetry.hpp"
#include "korx/tests/text_files.hpp"

namespace blorm {
namespace {

using korx::Vec3;

constexpr double UNIT = 0.1;    // scaled height per Z1 Z2
constexpr double SIGMA = 0.35;  // width of a vector peak (Angstrom)


// The exact scaled Patterson function of the cell atoms: 25 + UNIT Z Z per pair of
// distinct atoms. The pair differences are sorted into boxes of at least 3 A along
// each axis; a read-out sums the peaks of its box and the 26 around it (a peak 3 A
// away is below 1e-15 of its height).
class ExactPatterson {
public:
    ExactPatterson(const korx::Crystal& crys, const std::vector<Vec3>& cell, double z)
        : g_(crys.a.matrix(korx::crysa::RRMAT)), zz_(z * z) {
        for (int a = 0; a < 3; ++a) n_[a] = std::max(1, static_cast<int>(crys.a.cell(a + 1) / 3.0));
        boxes_.resize(static_cast<std::size_t>(n_[0] * n_[1] * n_[2]));
        for (std::size_t i = 0; i < cell.size(); ++i) {
            for (std::size_t j = 0; j < cell.size(); ++j) {
                if (i == j) continue;
                Vec3 d{};
                for (int a = 0; a < 3; ++a) d[a] = cell[j][a] - cell[i][a] - std::floor(cell[j][a] - cell[i][a]);
                boxes_[box_of(d)].push_back(d);
            }
        }
    }
    double operator()(const Vec3& v) const {
        Vec3 u{};
        for (int a = 0; a < 3; ++a) u[a] = v[a] - std::floor(v[a]);
        std::array<int, 3> c{};
        for (int a = 0; a < 3; ++a) c[a] = std::min(n_[a] - 1, static_cast<int>(u[a] * n_[a]));
        double sum = 0.0;
        std::vector<std::size_t> seen;
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t b = index((c[0] + dx + n_[0]) % n_[0], (c[1] + dy + n_[1]) % n_[1],
                                                (c[2] + dz + n_[2]) % n_[2]);
                    if (std::find(seen.begin(), seen.end(), b) != seen.end()) continue;
                    seen.push_back(b);
                    for (const Vec3& d : boxes_[b]) {
                        Vec3 r{};
                        for (int a = 0; a < 3; ++a) r[a] = u[a] - d[a] - std::round(u[a] - d[a]);
                        sum += zz_ * std::exp(-korx::vmatv1(r, g_, r) / (2.0 * SIGMA * SIGMA));
                    }
                }
            }
        }
        return 25.0 + UNIT * sum;
    }

private:
    std::size_t index(int x, int y, int z) const { return static_cast<std::size_t>((z * n_[1] + y) * n_[0] + x); }
    std::size_t box_of(const Vec3& d) const {
        std::array<int, 3> c{};
        for (int a = 0; a < 3; ++a) c[a] = std::min(n_[a] - 1, static_cast<int>(d[a] * n_[a]));
        return index(c[0], c[1], c[2]);
    }
    korx::Mat3 g_;
    double zz_;
    std::array<int, 3> n_{};
    std::vector<std::vector<Vec3>> boxes_;
};

// n atoms at general positions whose cell images (operators, inversion, lattice) all lie
// at least dmin apart, from a fixed seed; their images into cell.
std::vector<Vec3> separated_atoms(const korx::Crystal& crys, int n, double dmin, unsigned seed,
                                  std::vector<Vec3>& cell) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const korx::Mat3 g = crys.a.matrix(korx::crysa::RRMAT);
    auto apart = [&](const Vec3& p, const Vec3& q) {
        Vec3 d{};
        for (int a = 0; a < 3; ++a) {
            d[a] = p[a] - q[a] - std::round(p[a] - q[a]);
            if (std::abs(d[a]) * crys.a.cell(a + 1) > 2.0 * dmin) return true;
        }
        return korx::vmatv1(d, g, d) > dmin * dmin;
    };
    std::vector<Vec3> atoms;
    cell.clear();
    while (static_cast<int>(atoms.size()) < n) {
        const Vec3 x{u(gen), u(gen), u(gen)};
        const std::vector<Vec3> images = alleqp(crys, x, 192, false, true);
        bool ok = true;
        for (std::size_t i = 0; i < images.size() && ok; ++i) {
            for (std::size_t j = 0; j < i && ok; ++j) ok = apart(images[i], images[j]);
            for (const Vec3& c : cell) ok = ok && apart(images[i], c);
        }
        if (!ok) continue;
        atoms.push_back(x);
        cell.insert(cell.end(), images.begin(), images.end());
    }
    return atoms;
}

// An image record of a model of one type, occupancy 1 per atom.
std::vector<double> image_record(const std::vector<Vec3>& atoms, double key) {
    std::vector<double> r(im::WORDS, 0.0);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        for (int a = 0; a < 3; ++a) r[4 * i + a] = atoms[i][a];
        r[4 * i + 3] = 1.0;
    }
    r[im::NAT - 1] = static_cast<double>(atoms.size());
    r[im::OCCSUM - 1] = static_cast<double>(atoms.size());
    r[im::KEY - 1] = key;
    return r;
}

struct LargeModel {
    const char* name;
    korx::Cell cell;
    const testing::Group* group;
    int ilaue;
    int iuniq;
    int nh;
    friend void PrintTo(const LargeModel& m, std::ostream* os) { *os << m.name; }
};

// These models need more than 1800 overlap entries (about NH**2 NSYMM ICENT**2 NLATT / 2
// for the vectors alone, 2048 in C 2/c with 16 atoms, 1936 in C m c m with 11, more
// where vectors overlap); the half model (its first atoms) fewer. The true model must
// be accepted with its vectors at full height and rank above the half model.
const LargeModel LARGE_MODELS[] = {
    {"C2c_16_atoms", {26.0, 17.0, 21.0, 90.0, 100.0, 90.0}, &testing::C2C, 2, 2, 16},
    {"Cmcm_11_atoms", {20.0, 23.0, 17.0, 90.0, 90.0, 90.0}, &testing::CMCM, 3, 0, 11},
    {"Cmcm_16_atoms", {22.0, 26.0, 20.0, 90.0, 90.0, 90.0}, &testing::CMCM, 3, 0, 16},
};

class OverlapTableOfLargeModels : public ::testing::TestWithParam<LargeModel> {};

TEST_P(OverlapTableOfLargeModels, TheTrueModelStaysAcceptedAndFirst) {
    const LargeModel& c = GetParam();
    const korx::Crystal crys = testing::crystal(c.cell, *c.group, c.ilaue, c.iuniq);
    testing::Job job;
    std::vector<Vec3> cell;
    const std::vector<Vec3> atoms = separated_atoms(crys, c.nh, 2.4, 11, cell);
    ASSERT_EQ(static_cast<int>(cell.size()), c.nh * crys.a.imult());
    testing::FunctionReadout map(ExactPatterson(crys, cell, 35.0));
    const Profix profix = testing::gaussian_profile(SIGMA);
    const Origins origins;
    DiscrimInput din;
    din.crys = &crys;
    din.origins = &origins;
    din.map = &map;
    din.per_z2 = UNIT;
    din.profix = &profix;
    din.nht = 1;
    din.z[1] = 35;
    din.cell_count[1] = c.nh * crys.a.imult();
    din.lconst[1] = c.nh;

    const std::vector<Vec3> half(atoms.begin(), atoms.begin() + c.nh / 2);
    RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
    images.add(image_record(half, 2000.0));
    images.add(image_record(atoms, 1000.0));
    RankedList sets(as::WORDS, as::FOM, as::MAX_SETS);
    EXPECT_EQ(discrx(job.ctx, din, images, sets, nullptr), 2);
    const auto best = sets.ranked(1);
    ASSERT_EQ(best[as::NAT - 1], c.nh);
    for (int i = 1; i <= c.nh; ++i) {
        EXPECT_EQ(best[as::atom(i, 1) - 1], atoms[i - 1][0]) << "atom " << i;
        EXPECT_EQ(best[as::atom(i, 5) - 1], 35.0);
    }
    EXPECT_GT(best[as::MINAV - 1], 0.8);
    korx::filclo(job.ctx, korx::lis1_slot(job.ctx), korx::CloseKey::Keep);
    const auto lis1 = korx::testing::read_lines("test.lis1");
    EXPECT_FALSE(std::any_of(lis1.begin(), lis1.end(),
                             [](const std::string& l) { return l.find("Overlap table full") != std::string::npos; }));
}

INSTANTIATE_TEST_SUITE_P(Groups, OverlapTableOfLargeModels, ::testing::ValuesIn(LARGE_MODELS),
                         [](const ::testing::TestParamInfo<LargeModel>& i) { return std::string(i.param.name); });

// The overlap table by the plain loop over every ordered pair of distinct positions and
// every vector, its entries then gathered vector by vector (pair order kept).
std::vector<Overlap> plain_overlaps(const DiscrimInput& in, const ModelVectors& mv) {
    const double r2lim = (*in.profix)[2];
    const korx::Mat3 g = in.crys->a.matrix(korx::crysa::RRMAT);
    std::vector<std::vector<Overlap>> per_vector(mv.vecs.size());
    for (std::size_t i = 0; i < mv.pos.size(); ++i) {
        for (std::size_t j = 0; j < mv.pos.size(); ++j) {
            if (i == j) continue;
            for (std::size_t v = 0; v < mv.vecs.size(); ++v) {
                Vec3 r{};
                for (int k = 0; k < 3; ++k) {
                    r[k] = mv.vecs[v][k] - (mv.pos[i][k] - mv.pos[j][k]);
                    r[k] -= std::round(r[k]);
                }
                const double r2 = korx::vmatv1(r, g, r);
                if (r2 < r2lim) {
                    per_vector[v].push_back({static_cast<int>(v), mv.atom[i], mv.atom[j], profile_weight(*in.profix, r2)});
                }
            }
        }
    }
    std::vector<Overlap> out;
    for (const auto& e : per_vector) out.insert(out.end(), e.begin(), e.end());
    return out;
}

struct OverlapCase {
    const char* name;
    korx::Cell cell;
    const testing::Group* group;
    int nh;
};

// Models of random atoms (close pairs included): an oblique P 1 cell, cells so short
// that the boxes of the positions wrap round (4 and 2 per edge), and centred groups.
const OverlapCase OVERLAP_CASES[] = {
    {"P1_oblique", {7.0, 8.0, 9.0, 80.0, 95.0, 105.0}, &testing::P1, 14},
    {"P1_short_cell", {3.1, 4.0, 2.2, 75.0, 100.0, 110.0}, &testing::P1, 6},
    {"C2c", {14.0, 9.0, 11.0, 90.0, 104.0, 90.0}, &testing::C2C, 5},
    {"Fmmm", {9.0, 10.0, 8.0, 90.0, 90.0, 90.0}, &testing::FMMM, 3},
};

TEST(OverlapTable, SameEntriesAsThePlainLoopOverAllPairs) {
    const Profix profix = testing::gaussian_profile(SIGMA);
    const Origins origins;
    testing::FunctionReadout map([](const Vec3&) { return 125.0; });
    for (const OverlapCase& c : OVERLAP_CASES) {
        SCOPED_TRACE(c.name);
        const korx::Crystal crys = testing::crystal(c.cell, *c.group, 1);
        DiscrimInput din;
        din.crys = &crys;
        din.origins = &origins;
        din.map = &map;
        din.profix = &profix;
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<ModelAtom> atoms;
        for (int n = 0; n < c.nh; ++n) atoms.push_back({u(gen), u(gen), u(gen), 1.0, 0.0});
        const ModelVectors mv = veccap(din, atoms);
        // No two of the model's vectors are equivalent under the Patterson symmetry.
        std::vector<Rec5> again = mv.vecs;
        delxeq(crys, origins, again, 0, true, false, MODEL_MATCH);
        EXPECT_EQ(again.size(), mv.vecs.size());
        bool capped = true;
        const std::vector<Overlap> ov = ovlwgt(din, mv, capped);
        EXPECT_FALSE(capped);
        const std::vector<Overlap> plain = plain_overlaps(din, mv);
        ASSERT_EQ(ov.size(), plain.size());
        EXPECT_GT(ov.size(), mv.vecs.size()) << "no vector lies under a second pair";
        for (std::size_t k = 0; k < ov.size(); ++k) {
            EXPECT_EQ(ov[k].vec, plain[k].vec) << k;
            EXPECT_EQ(ov[k].atom_i, plain[k].atom_i) << k;
            EXPECT_EQ(ov[k].atom_j, plain[k].atom_j) << k;
            EXPECT_EQ(ov[k].w, plain[k].w) << k;
        }
    }
}

// Three atoms in a C 2/c cell on a flat Patterson map: the discrimination input of the
// full-table tests.
struct C2cThreeAtoms {
    const korx::Crystal crys = testing::crystal({14.0, 9.0, 11.0, 90.0, 104.0, 90.0}, testing::C2C, 2, 2);
    const Profix profix = testing::gaussian_profile(SIGMA);
    const Origins origins;
    testing::FunctionReadout map{[](const Vec3&) { return 125.0; }};
    const std::vector<ModelAtom> atoms{{0.11, 0.07, 0.21, 1.0, 0.0}, {0.31, 0.19, 0.44, 1.0, 0.0}, {0.02, 0.41, 0.13, 1.0, 0.0}};
    DiscrimInput din;
    C2cThreeAtoms() {
        din.crys = &crys;
        din.origins = &origins;
        din.map = &map;
        din.profix = &profix;
    }
    C2cThreeAtoms(const C2cThreeAtoms&) = delete;
    C2cThreeAtoms& operator=(const C2cThreeAtoms&) = delete;
};

TEST(OverlapTable, AFullTableKeepsWholeVectorsOnly) {
    // The full table of a C 2/c model, then the same with room for one entry less and
    // for the entries of the first three vectors and one more: the table keeps the
    // vectors it completed and nothing of the one it was filling; the vectors left have
    // no entry and isfp leaves them out.
    C2cThreeAtoms f;
    DiscrimInput& din = f.din;
    ModelVectors mv = veccap(din, f.atoms);
    bool capped = true;
    const std::vector<Overlap> full = ovlwgt(din, mv, capped, 100000);
    ASSERT_FALSE(capped);
    const int nvec = static_cast<int>(mv.vecs.size());
    std::vector<int> last_of(nvec, -1);  // index of each vector's last entry
    for (std::size_t k = 0; k < full.size(); ++k) last_of[full[k].vec] = static_cast<int>(k);
    ASSERT_GT(nvec, 4);
    for (int v = 0; v < nvec; ++v) ASSERT_GE(last_of[v], 0) << v;
    for (const int room : {static_cast<int>(full.size()), static_cast<int>(full.size()) - 1, last_of[2] + 2}) {
        SCOPED_TRACE(room);
        const std::vector<Overlap> ov = ovlwgt(din, mv, capped, room);
        // Vectors completed within the room.
        int complete = 0;
        while (complete < nvec && last_of[complete] < room) ++complete;
        EXPECT_EQ(capped, complete < nvec);
        const std::size_t kept = complete == 0 ? 0U : static_cast<std::size_t>(last_of[complete - 1] + 1);
        ASSERT_EQ(ov.size(), kept);
        for (std::size_t k = 0; k < kept; ++k) EXPECT_EQ(ov[k].vec, full[k].vec);
        ovlwbt(mv, ov, std::vector<double>{35.0, 35.0, 35.0});
        EXPECT_EQ(isfp(mv.vecs, mv.entries).unweighted, nvec - complete);
    }
}

TEST(OverlapTable, AFullTableIsReportedWithTheVectorsLeftOut) {
    // The C 2/c model above in a table with room for the first three vectors and one
    // entry more: the vectors after the third have no entry, and LIS1 counts them.
    C2cThreeAtoms f;
    DiscrimInput& din = f.din;
    const korx::Crystal& crys = f.crys;
    din.per_z2 = UNIT;
    din.nht = 1;
    din.z[1] = 35;
    din.cell_count[1] = 3 * crys.a.imult();
    din.lconst[1] = 3;
    const ModelVectors mv = veccap(din, f.atoms);
    const std::vector<Vec3> atoms{{0.11, 0.07, 0.21}, {0.31, 0.19, 0.44}, {0.02, 0.41, 0.13}};
    bool capped = true;
    const std::vector<Overlap> full = ovlwgt(din, mv, capped);
    int room = 0;
    while (full[static_cast<std::size_t>(room)].vec < 3) ++room;
    din.overlap_room = room + 1;
    const int left_out = static_cast<int>(mv.vecs.size()) - 3;
    testing::Job job;
    RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
    images.add(image_record(atoms, 1000.0));
    RankedList sets(as::WORDS, as::FOM, as::MAX_SETS);
    discrx(job.ctx, din, images, sets, nullptr);
    korx::filclo(job.ctx, korx::lis1_slot(job.ctx), korx::CloseKey::Keep);
    const auto lis1 = korx::testing::read_lines("test.lis1");
    char line[120];
    std::snprintf(line, sizeof line,
                  " Overlap table full (%7d entries) in  1 models:%6d vectors without an entry left out of the ratios",
                  room + 1, left_out);
    EXPECT_NE(std::find(lis1.begin(), lis1.end(), std::string(line)), lis1.end()) << line;
}

// A processor clock that moves on by 2.75 s at every reading.
struct TickingPlatform : FakePlatform {
    long cpu_milliseconds() override {
        cpu_ms += 2750;
        return cpu_ms;
    }
};

TEST(OverlapTable, TheJudgementOfAModelWithAFullTableIsTimed) {
    // The C 2/c model twice, as images 1 and 2, on a clock that moves 2.75 s between
    // two readings: with a full table LIS1 gives each model's judgement time; with room
    // for the whole table it says nothing of the time.
    const std::vector<Vec3> atoms{{0.11, 0.07, 0.21}, {0.31, 0.19, 0.44}, {0.02, 0.41, 0.13}};
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full table" : "room for the table");
        C2cThreeAtoms f;
        DiscrimInput& din = f.din;
        din.per_z2 = UNIT;
        din.nht = 1;
        din.z[1] = 35;
        din.cell_count[1] = 3 * f.crys.a.imult();
        din.lconst[1] = 3;
        if (full) din.overlap_room = 5;
        korx::testing::TempDir dir;
        TickingPlatform clock;
        korx::Context ctx{clock};
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, "TEST", "BLORM");
        korx::testing::open_listings(ctx);
        RankedList images(im::WORDS, im::KEY, im::MAX_RECORDS);
        images.add(image_record(atoms, 1000.0));
        images.add(image_record(atoms, 900.0));
        RankedList sets(as::WORDS, as::FOM, as::MAX_SETS);
        discrx(ctx, din, images, sets, nullptr);
        korx::filclo(ctx, korx::lis1_slot(ctx), korx::CloseKey::Keep);
        const auto lis1 = korx::testing::read_lines("test.lis1");
        const auto timed = [&](const std::string& line) { return std::find(lis1.begin(), lis1.end(), line) != lis1.end(); };
        EXPECT_EQ(timed(" Overlap table full in model   1: judged in     2.75 s CPU"), full);
        EXPECT_EQ(timed(" Overlap table full in model   2: judged in     2.75 s CPU"), full);
        EXPECT_EQ(std::count_if(lis1.begin(), lis1.end(),
                                [](const std::string& l) { return l.find("judged in") != std::string::npos; }),
                  full ? 2 : 0);
    }
}

TEST(RatioStatistics, AVectorWithoutAnOverlapEntryIsLeftOutAndCounted) {
    // Eight vectors of expected weight 100; the two without an entry (observed 0) would
    // count as ratio 0. Left out: six vectors, MSUM = INT(0.25 x 6) = 1, the smallest
    // of the others 0.5.
    std::vector<Rec5> v;
    for (double obs : {0.0, 50.0, 60.0, 80.0, 0.0, 100.0, 100.0, 100.0}) v.push_back({0, 0, 0, 100.0, obs});
    const std::vector<int> entries{0, 1, 2, 1, 0, 1, 1, 1};
    const RatioStats r = isfp(v, entries);
    EXPECT_EQ(r.unweighted, 2);
    EXPECT_DOUBLE_EQ(r.amim1, 0.5);
    EXPECT_DOUBLE_EQ(r.aminm, 0.5);
    // Without the table's counts every vector is compared: MSUM 2, ratios 0 and 0.
    const RatioStats all = isfp(v);
    EXPECT_EQ(all.unweighted, 0);
    EXPECT_DOUBLE_EQ(all.aminm, 0.0);
}

TEST(OverlapTable, ExpectedWeightOfVectorsBetweenTwoTypes) {
    // P -1, atom 1 of Z 53 at x1, atom 2 of Z 35 at x2, far from each other's vectors.
    // Each vector lies exactly under the differences that make it (profile 1 at r = 0):
    // 2 x1 from x1 and -x1 once (53 x 53); 2 x2 once (35 x 35); x2 - x1 from (x2, x1)
    // and (-x1, -x2), x2 + x1 from (x2, -x1) and (x1, -x2): twice 53 x 35 each.
    const korx::Crystal crys = testing::crystal({10.0, 11.0, 12.0, 90.0, 90.0, 90.0}, testing::PM1, 1);
    const Vec3 x1{0.11, 0.07, 0.21};
    const Vec3 x2{0.34, 0.41, 0.02};
    const Profix profix = testing::gaussian_profile(SIGMA);
    const Origins origins;
    testing::FunctionReadout map([](const Vec3&) { return 125.0; });
    DiscrimInput din;
    din.crys = &crys;
    din.origins = &origins;
    din.map = &map;
    din.profix = &profix;
    const std::vector<ModelAtom> atoms{{x1[0], x1[1], x1[2], 1.0, 0.0}, {x2[0], x2[1], x2[2], 1.0, 0.0}};
    ModelVectors mv = veccap(din, atoms);
    bool capped = false;
    const std::vector<Overlap> ov = ovlwgt(din, mv, capped);
    EXPECT_FALSE(capped);
    const std::vector<double> zat{53.0, 35.0};
    ovlwbt(mv, ov, zat);
    struct Expected { Vec3 v; double weight; };
    const Expected expected[] = {{{2 * x1[0], 2 * x1[1], 2 * x1[2]}, 53.0 * 53.0},
                                 {{2 * x2[0], 2 * x2[1], 2 * x2[2]}, 35.0 * 35.0},
                                 {{x2[0] - x1[0], x2[1] - x1[1], x2[2] - x1[2]}, 2 * 53.0 * 35.0},
                                 {{x2[0] + x1[0], x2[1] + x1[1], x2[2] + x1[2]}, 2 * 53.0 * 35.0}};
    ASSERT_EQ(mv.vecs.size(), 4U);
    for (const Expected& e : expected) {
        int found = 0;
        for (const Rec5& v : mv.vecs) {
            const Vec3 x{v[0], v[1], v[2]};
            const Vec3 minus{-e.v[0], -e.v[1], -e.v[2]};
            if (sqdist(crys, x, e.v) > 0.01 && sqdist(crys, x, minus) > 0.01) continue;
            ++found;
            EXPECT_NEAR(v[3], e.weight, 1e-9) << e.v[0] << " " << e.v[1] << " " << e.v[2];
        }
        EXPECT_EQ(found, 1);
    }
}

}  // namespace
}  // namespace blorm
