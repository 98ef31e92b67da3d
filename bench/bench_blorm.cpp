// BLORM's multi-atom search on fixtures of known structures: the cross table, the
// consistent-set search, image seeking and the discrimination, each timed on its own
// with the counts that drive its cost (minimum-function read-outs, cross-table pairs,
// combinations, placements and image records). The Patterson map is the project's own
// 16-bit store filled from the exact Gaussian Patterson function of the structure, read
// out as the search loop reads it (box maximum; four-point interpolation with a polar
// axis).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../blorm/tests/fixtures.hpp"
#include "../blorm/tests/search_fixtures.hpp"
#include "blorm/consistent_sets.hpp"
#include "blorm/cross_table.hpp"
#include "blorm/discrimination.hpp"
#include "blorm/image_seeking.hpp"
#include "blorm/search_work.hpp"

namespace {

using blorm::Rec5;
using korx::Vec3;

// Runs one phase of the atom search at a time on four small fixtures, selected by a benchmark
// argument from 0 to 3. The first request for a fixture makes its Patterson store and candidate
// list, then runs the cross table, set search and image seeking once, so that each later phase has
// real input. The result stays cached for the whole process and is shared by the benchmarks, which
// therefore give a phase copies or fresh output lists in each iteration. Heights in the map, the
// candidates and the limits share one scale: a background of 25 plus UNIT times the product of two
// atomic numbers.
constexpr double UNIT = 0.1;
constexpr double FRAC = 0.4;
// The division count along all three axes, in the store and in the minimum functions alike, so
// that both describe the same grid.
constexpr int GRID = 48;
constexpr int DECOYS = 40;  // candidate positions that are no atom

struct Structure {
    korx::Crystal crys;
    blorm::Origins origins;
    std::vector<Vec3> atoms;
    // One entry per atom, a 1-based index into ztype: {1, 1, 2, 2} with ztype {53, 35} means two
    // iodine and then two bromine atoms.
    std::vector<int> type;
    // Atomic number per type, heaviest first. Later code takes back() as the lightest element and
    // derives the lowest limits from it, so the order matters and the list must not be empty.
    std::vector<int> ztype;
    std::vector<Vec3> decoys;
    bool p1_mode = false;
};

// Builds the bare fixture; the case number is also the index into NAMES, so a new case needs a
// name at the same place. Any number outside 0 to 2 gives the P1 structure.
Structure structure(int which) {
    using namespace blorm::testing;
    Structure s;
    switch (which) {
    case 0:  // one bromine in P21/c
        s.crys = crystal({9.0, 7.5, 11.0, 90.0, 105.0, 90.0}, P21C, 2, 2);
        s.origins = half_cell_origins();
        s.atoms = {{0.21, 0.13, 0.37}};
        s.type = {1};
        s.ztype = {35};
        s.decoys = {{0.05, 0.31, 0.22}, {0.44, 0.07, 0.41}, {0.12, 0.40, 0.05}};
        break;
    case 1:  // two iodine and two bromine atoms in P212121
        s.crys = crystal({8.5, 10.0, 12.0, 90.0, 90.0, 90.0}, P212121, 3);
        s.origins = half_cell_origins();
        s.atoms = {{0.11, 0.23, 0.31}, {0.29, 0.07, 0.13}, {0.41, 0.36, 0.04}, {0.17, 0.44, 0.21}};
        s.type = {1, 1, 2, 2};
        s.ztype = {53, 35};
        s.decoys = {{0.33, 0.19, 0.43}, {0.06, 0.12, 0.38}};
        break;
    case 2:  // iodine and bromine in polar P21
        s.crys = crystal({7.5, 9.0, 10.5, 90.0, 98.0, 90.0}, P21, 2, 2);
        // This flag has three effects later: the store is read by four-point interpolation, the
        // random decoys keep y = 0, and the crystal is treated as polar along b.
        s.crys.a(korx::crysa::IPOLA) = 2;
        s.origins = polar_y_origins();
        s.atoms = {{0.13, 0.0, 0.27}, {0.38, 0.21, 0.06}};
        s.type = {1, 2};
        s.ztype = {53, 35};
        s.decoys = {{0.27, 0.1, 0.41}};
        break;
    default:  // three bromine atoms in P1, searched as Patterson vectors from the origin atom
        s.crys = crystal({7.0, 8.0, 9.0, 80.0, 95.0, 100.0}, P1, 1);
        s.atoms = {{0.0, 0.0, 0.0}, {0.31, 0.12, 0.27}, {0.08, 0.41, 0.19}};
        s.type = {1, 1, 1};
        s.ztype = {35};
        // Switches the candidates from atom sites to interatomic vectors and keeps the box-maximum
        // read-out. This fixture needs no decoys, since candidates_of returns before it would use
        // them.
        s.p1_mode = true;
        break;
    }
    return s;
}

const char* const NAMES[] = {"P21c_1Br", "P212121_2I2Br", "P21polar_IBr", "P1mode_3Br"};

// Acceptance height for a vector between elements zi and zj: the fraction FRAC of the ideal peak,
// on top of the background. For Br-Br this is 0.4 * 35 * 35 * 0.1 + 25 = 74, against a full peak
// of 147.5; for I-Br it is 99.2.
double limit(int zi, int zj) { return FRAC * zi * zj * UNIT + 25.0; }

// Everything one fixture needs, built once: the store, the minimum functions, the
// candidates and the results of each phase for the next one.
struct Prepared {
    // The discrimination input keeps pointers to members of this object, so a filled Prepared must
    // stay at its address. The cache holds it through a unique_ptr for that reason.
    Structure s;
    blorm::MapStore store;
    std::unique_ptr<blorm::StoreReadout> readout;
    std::unique_ptr<blorm::MinimumFunctions> mf;
    std::vector<Rec5> candidates;
    blorm::CrossInput cin;
    blorm::StageInput stage;
    blorm::CrossTable table;
    std::vector<Rec5> positions;
    std::vector<int> mulord;
    blorm::RankedList piset{blorm::cs::WORDS, blorm::cs::KEY, blorm::cs::MAX_SETS};
    blorm::RankedList images{blorm::im::WORDS, blorm::im::KEY, blorm::im::MAX_RECORDS};
    blorm::Profix profix{};
    blorm::DiscrimInput din;
    std::unique_ptr<blorm::testing::Job> job;
};

// Samples the analytic Patterson function at each grid point of the stored box. It needs p.s to be
// set, and has to run before the read-out object is used.
void fill_store(Prepared& p) {
    const korx::Crystal& c = p.s.crys;
    std::vector<double> z;
    for (int t : p.s.type) z.push_back(p.s.ztype[t - 1]);
    const auto f = blorm::testing::scaled_patterson(c, p.s.atoms, z, UNIT);
    p.store.code = blorm::patterson_code(c.a(korx::crysa::ILAUE), c.a(korx::crysa::IUNIQ));
    // With 48 divisions h is 24, so an axis that starts at -h covers -0.5 to 0.5 of the cell and
    // one that starts at 0 covers 0 to 0.5.
    const int h = (GRID + 1) / 2;
    korx::IVec3 low{0, -h, -h};
    // Codes 2 and 3 need less of the map: y starts at 0 for code 2, and both y and z for code 3.
    // Any other code keeps the full range in y and z.
    if (p.store.code == 2) low = {0, 0, -h};
    if (p.store.code == 3) low = {0, 0, 0};
    blorm::set_box(p.store.dekdat, {GRID, GRID, GRID}, low, {h, h, h});
    const blorm::Box& d = p.store.dekdat;
    for (int iz = d.low(2); iz <= d.high(2); ++iz) {
        for (int iy = d.low(1); iy <= d.high(1); ++iy) {
            for (int ix = d.low(0); ix <= d.high(0); ++ix) {
                // The background is taken off before the value is packed; the same 25 is handed to
                // MinimumFunctions and is contained in the limits, so these places must change
                // together.
                const double v = f({double(ix) / GRID, double(iy) / GRID, double(iz) / GRID}) - 25.0;
                p.store.cell(d.address(ix, iy, iz)) = blorm::stored_value(v, 1.0);
            }
        }
    }
    p.store.mode = c.a(korx::crysa::IPOLA) != 0 && !p.s.p1_mode ? blorm::MODE_FOUR_POINT : blorm::MODE_BOX_MAX;
}

// Lists the true positions first and the decoys after them. The non-P1 fixtures give 44, 46 and 43
// candidates, the P1 fixture 7: the origin and six vectors.
std::vector<Rec5> candidates_of(const Structure& s) {
    std::vector<Rec5> out;
    const int ntypes = static_cast<int>(s.ztype.size());
    if (s.p1_mode) {
        // The origin and the vectors from the first atom to the others and between them.
        out.push_back({0.0, 0.0, 0.0, 305.0, 1.01});
        int peak = 2;
        // Both directions of each atom pair are listed, so v and -v are separate candidates.
        // Coordinates are plain differences and may be negative.
        for (std::size_t i = 0; i < s.atoms.size(); ++i) {
            for (std::size_t j = 0; j < s.atoms.size(); ++j) {
                if (i == j) continue;
                const Vec3 v{s.atoms[j][0] - s.atoms[i][0], s.atoms[j][1] - s.atoms[i][1], s.atoms[j][2] - s.atoms[i][2]};
                // The fifth word counts the peaks on from the origin's 1.01, giving 2.01, 3.01 and
                // so on. The height uses 35 directly because the P1 fixture holds only bromine.
                out.push_back({v[0], v[1], v[2], 25.0 + 35.0 * 35.0 * UNIT, peak++ + 0.01});
            }
        }
        return out;
    }
    // Going through the types in turn puts the heaviest atoms first, whatever their order in the
    // structure.
    for (int t = 1; t <= ntypes; ++t) {
        for (std::size_t a = 0; a < s.atoms.size(); ++a) {
            if (s.type[a] != t) continue;
            const double zt = s.ztype[t - 1];
            out.push_back({s.atoms[a][0], s.atoms[a][1], s.atoms[a][2], 25.0 + zt * zt * UNIT, 1.0});
        }
    }
    const double zl = s.ztype.back();
    // Listed decoys get 60 % of the lightest element's self peak: for bromine 25 + 73.5 = 98.5,
    // above the limit of 74, so height alone does not remove them.
    for (const Vec3& d : s.decoys) out.push_back({d[0], d[1], d[2], 25.0 + 0.6 * zl * zl * UNIT, 1.0});
    // Further decoys from a fixed-seed generator, as a symmetry map offers them: heights
    // between the single-atom limit and the true peaks.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        // The multiplication wraps modulo 2^32, which is well defined for unsigned values. The
        // upper 24 bits, divided by 2^24, give a number from 0 up to but not including 1, the same
        // sequence on each run.
        seed = seed * 1664525U + 1013904223U;
        return (seed >> 8) / double(1U << 24);
    };
    for (int k = 0; k < DECOYS; ++k) {
        const double x = 0.5 * next();
        const double y = s.crys.a(korx::crysa::IPOLA) == 2 ? 0.0 : next();
        const double z = next();
        // For bromine the heights run from 86.25, which equals its self limit in prepared(), to
        // just under 135.25, below the true 147.5.
        out.push_back({x, y, z, 25.0 + (0.5 + 0.4 * next()) * zl * zl * UNIT, 1.0});
    }
    return out;
}

// Returns the cached fixture or builds it. The steps depend on each other: structure, store,
// read-out, minimum functions, candidates, then the phases in search order. The benchmarks call it
// before their timing loop, so the setup is not timed.
Prepared& prepared(int which) {
    static std::map<int, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[which];
    if (slot) return *slot;
    slot = std::make_unique<Prepared>();
    Prepared& p = *slot;
    p.job = std::make_unique<blorm::testing::Job>();
    p.s = structure(which);
    fill_store(p);
    p.readout = std::make_unique<blorm::StoreReadout>(p.store);
    p.mf = std::make_unique<blorm::MinimumFunctions>(p.s.crys, *p.readout, p.s.origins,
                                                     std::array<int, 3>{GRID, GRID, GRID}, 25.0);
    p.candidates = candidates_of(p.s);
    const int ntypes = static_cast<int>(p.s.ztype.size());
    const int nh = static_cast<int>(p.s.atoms.size());
    const int zl = p.s.ztype.back();
    p.cin = {static_cast<double>(nh), 25.0, p.s.p1_mode};
    p.stage.types.nht = ntypes;
    p.stage.types.set_size = nh;
    for (int t = 1; t <= ntypes; ++t) {
        p.stage.types.nptyp[t] = static_cast<int>(std::count(p.s.type.begin(), p.s.type.end(), t));
        // Self vectors must reach 1.25 times the cross-vector fraction: 86.25 for bromine, where
        // limit(35, 35) gives 74. The type arrays are filled from index 1, hence the t - 1 on
        // ztype.
        p.stage.types.self_limit[t] = 25.0 + 1.25 * FRAC * p.s.ztype[t - 1] * p.s.ztype[t - 1] * UNIT;
        for (int j = 1; j <= ntypes; ++j) p.stage.types.cross_limit[t][j] = limit(p.s.ztype[t - 1], p.s.ztype[j - 1]);
    }
    p.stage.heavy = nh;
    p.stage.plim = limit(zl, zl);
    p.stage.p1_mode = p.s.p1_mode;
    // Each phase once, so that the next phase has its input.
    p.positions = p.candidates;
    // Works on p.positions, a copy, so that p.candidates remains the unprocessed input for
    // BM_CrossTable. Positions, order and table belong together and are passed on as a group.
    p.mulord = blorm::build_cross(p.job->ctx, p.positions, limit(zl, zl), p.cin, *p.mf, *p.readout, p.table).mulord;
    blorm::RankedList sets(blorm::as::WORDS, blorm::as::FOM, blorm::as::MAX_SETS);
    blorm::PrefixList prefixes;
    blorm::Ncosta ncosta{};
    if (nh > 1) {
        blorm::consistent_sets(p.job->ctx, p.s.crys, p.positions, p.mulord, p.table, p.stage, sets, prefixes, ncosta,
                               p.piset);
        blorm::fixone(p.job->ctx, p.s.crys, *p.mf, p.positions, p.piset, {limit(zl, zl), limit(zl, zl), limit(zl, zl)},
                      p.s.p1_mode, p.images);
    } else {
        // A single atom has no partner to combine with, so its image record is written by hand for
        // the discrimination: the true site with one atom and unit weights. The im constants count
        // words from 1, hence the - 1.
        std::array<double, blorm::im::WORDS> rec{};
        for (int w = 0; w < 3; ++w) rec[w] = p.s.atoms[0][w];
        rec[3] = 1.0;
        rec[blorm::im::NAT - 1] = 1.0;
        rec[blorm::im::OCCSUM - 1] = 1.0;
        rec[blorm::im::KEY - 1] = 1.0;
        p.images.add(rec);
    }
    p.profix[3] = 0.01;
    p.profix[4] = 1.0;
    // Tabulates exp(-x / 0.245) in steps of 0.01, the step also stored in word 3. It falls from 1
    // at word 4 to exp(-2), about 0.135, at word 53.
    for (int k = 1; k <= 49; ++k) p.profix[4 + k] = std::exp(-0.01 * k / (2.0 * 0.35 * 0.35));
    p.profix[2] = 0.48;
    p.din.crys = &p.s.crys;
    p.din.origins = &p.s.origins;
    p.din.map = p.readout.get();
    p.din.per_z2 = UNIT;
    p.din.profix = &p.profix;
    p.din.nht = ntypes;
    p.din.p1_mode = p.s.p1_mode;
    for (int t = 1; t <= ntypes; ++t) {
        p.din.z[t] = p.s.ztype[t - 1];
        const int n = static_cast<int>(std::count(p.s.type.begin(), p.s.type.end(), t));
        // Scales the atoms of the fixture by the crystal's multiplicity to a content per cell,
        // while lconst keeps the unscaled number.
        p.din.cell_count[t] = n * p.s.crys.a.imult();
        p.din.lconst[t] = n;
    }
    return p;
}

void BM_CrossTable(benchmark::State& state) {
    Prepared& p = prepared(static_cast<int>(state.range(0)));
    const int zl = p.s.ztype.back();
    long pairs = 0;
    // The read-out count lives in the shared minimum functions and already includes the setup and
    // earlier runs, so only the difference from here belongs to this run.
    const long reads0 = p.mf->readouts();
    for (auto _ : state) {
        // Each iteration starts from the untouched candidates; the copy is timed too, but it is at
        // most 46 short records.
        std::vector<Rec5> pos = p.candidates;
        blorm::CrossTable table;
        pairs += blorm::build_cross(p.job->ctx, pos, limit(zl, zl), p.cin, *p.mf, *p.readout, table).pairs_evaluated;
        benchmark::DoNotOptimize(table.table.data());
    }
    state.counters["readouts"] = benchmark::Counter(double(p.mf->readouts() - reads0), benchmark::Counter::kAvgIterations);
    state.counters["pairs"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
    state.SetLabel(NAMES[state.range(0)]);
}

void BM_ConsistentSets(benchmark::State& state) {
    Prepared& p = prepared(static_cast<int>(state.range(0)));
    long combinations = 0;
    int nsets = 0;
    for (auto _ : state) {
        // New lists in each iteration keep results of the previous one from filling them and
        // changing the work measured.
        blorm::RankedList sets(blorm::as::WORDS, blorm::as::FOM, blorm::as::MAX_SETS);
        blorm::RankedList piset(blorm::cs::WORDS, blorm::cs::KEY, blorm::cs::MAX_SETS);
        blorm::PrefixList prefixes;
        blorm::Ncosta ncosta{};
        combinations += blorm::consistent_sets(p.job->ctx, p.s.crys, p.positions, p.mulord, p.table, p.stage, sets,
                                               prefixes, ncosta, piset);
        // The set count is the last iteration's value, whereas combinations are summed and
        // averaged over the iterations.
        nsets = piset.size();
    }
    state.counters["combinations"] = benchmark::Counter(double(combinations), benchmark::Counter::kAvgIterations);
    state.counters["sets"] = nsets;
    state.SetLabel(NAMES[state.range(0)]);
}

void BM_ImageSeeking(benchmark::State& state) {
    Prepared& p = prepared(static_cast<int>(state.range(0)));
    const int zl = p.s.ztype.back();
    long nodes = 0;
    int nimages = 0;
    const long reads0 = p.mf->readouts();
    for (auto _ : state) {
        // Copied so that fixone gets the same starting list in each iteration, whatever it does to
        // its argument.
        blorm::RankedList piset = p.piset;
        blorm::RankedList images(blorm::im::WORDS, blorm::im::KEY, blorm::im::MAX_RECORDS);
        nodes += blorm::fixone(p.job->ctx, p.s.crys, *p.mf, p.positions, piset,
                               {limit(zl, zl), limit(zl, zl), limit(zl, zl)}, p.s.p1_mode, images);
        nimages = images.size();
    }
    state.counters["readouts"] = benchmark::Counter(double(p.mf->readouts() - reads0), benchmark::Counter::kAvgIterations);
    state.counters["placements"] = benchmark::Counter(double(nodes), benchmark::Counter::kAvgIterations);
    state.counters["images"] = nimages;
    state.SetLabel(NAMES[state.range(0)]);
}

void BM_Discrimination(benchmark::State& state) {
    Prepared& p = prepared(static_cast<int>(state.range(0)));
    int accepted = 0;
    for (auto _ : state) {
        blorm::RankedList sets(blorm::as::WORDS, blorm::as::FOM, blorm::as::MAX_SETS);
        // Takes the image records left by the setup; for the single-atom fixture that is the one
        // record written by hand.
        accepted = blorm::discrx(p.job->ctx, p.din, p.images, sets, nullptr);
        benchmark::DoNotOptimize(sets.size());
    }
    state.counters["models"] = p.images.size();
    state.counters["accepted"] = accepted;
    state.SetLabel(NAMES[state.range(0)]);
}

BENCHMARK(BM_CrossTable)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Starts at 1 because fixture 0 has a single atom and the setup skips the set search and image
// seeking for it.
BENCHMARK(BM_ConsistentSets)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageSeeking)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Discrimination)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
