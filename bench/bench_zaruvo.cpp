// The rotation scan of the orientation search: the nine default parameter sets of the
// first cycle (8-point maximum read-out, vectors up to 4.6 A) for models of 6, 20 and
// 60 atoms in P 21/c and P 21 21 21, on a Patterson map computed from the model in
// the cell. Counters: orientations scanned per second, and the share of the minimum
// function (isf) in the scan, timed apart on the same vectors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>

#include "../korx/tests/job_setup.hpp"
#include "../korx/tests/temp_dir.hpp"
#include "../zaruvo/tests/zaruvo_fixture.hpp"
#include "zaruvo/input.hpp"
#include "zaruvo/patterson.hpp"
#include "zaruvo/scan.hpp"
#include "zaruvo/state.hpp"
#include "zaruvo/vectors.hpp"

namespace {

using zaruvo::testing::Model;

// A ring of six carbons (C-C 1.39 A) for 6 atoms; otherwise n carbons placed at
// random (fixed seed) in a flattened ellipsoid of about 12 A**3 per atom, no two closer
// than 1.35 A: a compact molecule without the repeated vectors of a regular lattice.
Model test_model(int n) {
    Model m;
    if (n == 6) {
        for (int k = 0; k < 6; ++k) {
            const double t = k * std::acos(-1.0) / 3.0;
            m.xyz.push_back({0.0, 1.39 * std::cos(t), 1.39 * std::sin(t)});
        }
    } else {
        const double r = std::cbrt(12.0 * n / (4.0 / 3.0 * std::acos(-1.0) * 0.6));
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        while (static_cast<int>(m.xyz.size()) < n) {
            const korx::Vec3 p{r * u(rng), r * u(rng), 0.6 * r * u(rng)};
            if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] / 0.36 > r * r) continue;
            bool clear = true;
            for (const auto& q : m.xyz) clear = clear && std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]) >= 1.35;
            if (clear) m.xyz.push_back(p);
        }
    }
    korx::Vec3 c{};
    for (const auto& p : m.xyz)
        for (int a = 0; a < 3; ++a) c[a] += p[a] / n;
    for (int k = 0; k < n; ++k) {
        for (int a = 0; a < 3; ++a) m.xyz[static_cast<std::size_t>(k)][a] -= c[a];
        m.names.push_back(std::string("C").append(std::to_string(k + 1)));
        m.iz.push_back(6);
    }
    return m;
}

korx::Crystal crystal(bool monoclinic, int atoms) {
    // cells grow with the model: about 18 A**3 per atom of the cell
    const double s = std::cbrt(18.0 * 4 * atoms / (11.0 * 12.5 * 13.0));
    korx::Crystal c = monoclinic ? zaruvo::testing::p21c() : zaruvo::testing::p212121();
    const korx::Cell cell = monoclinic ? korx::Cell{11.0 * s, 12.5 * s, 13.0 * s, 90.0, 100.3, 90.0}
                                       : korx::Cell{11.4 * s, 13.2 * s, 14.8 * s, 90.0, 90.0, 90.0};
    const std::vector<std::string> ops = monoclinic ? std::vector<std::string>{"x,y,z", "-x,y+1/2,-z+1/2"}
                                                    : std::vector<std::string>{"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"};
    korx::Crystal out = korx::testing::make_crystal(cell, ops, monoclinic ? 2 : 1);
    for (int w : {korx::crysa::ISYST, korx::crysa::ILAUE, korx::crysa::IUNIQ}) out.a(w) = c.a(w);
    return out;
}

// A job set up once per case: the state after the vector set and the loaded map.
struct Job {
    korx::testing::TempDir dir;
    FakePlatform platform;
    korx::Context ctx{platform};
    std::unique_ptr<zaruvo::Zaruvo> z = std::make_unique<zaruvo::Zaruvo>();
    long long orientations = 0;

    Job(bool monoclinic, int atoms) {
        using korx::testing::write_lines;
        const korx::Crystal c = crystal(monoclinic, atoms);
        const Model m = test_model(atoms);
        write_lines("monos.crysda", zaruvo::testing::crysda(c));
        write_lines("monos.qzlog", zaruvo::testing::qzlog(0.3, 60.0, 1000.0));
        write_lines("monos.atmod", zaruvo::testing::atmod(m));
        const auto cell_atoms = zaruvo::testing::cell_atoms(c, m, zaruvo::matabc(35, 62, 117), {0.21, 0.13, 0.32});
        int n[3];
        for (int a = 0; a < 3; ++a) n[a] = 2 * static_cast<int>(std::ceil(c.a.cell(a + 1) / 0.35 / 2.0));
        zaruvo::testing::write_fmap("monos.fmap", zaruvo::testing::patterson(c, cell_atoms, n[0], n[1], n[2], 0.3), 60.0);
        korx::testing::number_units(ctx);
        korx::testing::name_run(ctx, "MONOS", "ZARUVO");
        zaruvo::orvin(ctx, *z);
        zaruvo::orvec(ctx, *z);
        zaruvo::ordek(ctx, *z);
        ctx.systa(zaruvo::sw::CYCLE) = 1;
        zaruvo::select_vectors(ctx, *z, zaruvo::cycle_vmax(ctx, *z, 1));
        zaruvo::choose_m(ctx, z->scan, 1, z->vec.nvs);
        z->map.set_mode(zaruvo::READOUT_BOX_MAX);
        zaruvo::params(ctx, *z);
        for (int i = 0; i < z->scan.mpar; ++i) {
            const zaruvo::ParamSet& s = z->scan.sets[static_cast<std::size_t>(i)];
            orientations += static_cast<long long>(s.count[0]) * s.count[1] * s.count[2];
        }
    }
};

void BM_RotationScan(benchmark::State& state) {
    const bool monoclinic = state.range(0) == 0;
    const int atoms = static_cast<int>(state.range(1));
    Job job(monoclinic, atoms);
    zaruvo::Zaruvo& z = *job.z;
    long long sum = 0;
    for (auto _ : state) {
        for (int ipar = 1; ipar <= z.scan.mpar; ++ipar) {
            zaruvo::scan_set(z, ipar, [&](int, int) { sum += z.scan.minf[0][0]; });
        }
    }
    benchmark::DoNotOptimize(sum);
    const double per_iteration = static_cast<double>(job.orientations);
    state.counters["orient/s"] = benchmark::Counter(per_iteration * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["vectors"] = z.vec.nvs;
    state.counters["M"] = z.scan.mm[static_cast<std::size_t>(z.scan.nm - 1)];
    // the minimum function alone, as often as the scan calls it, on the last orientation
    const auto t0 = std::chrono::steady_clock::now();
    for (long long k = 0; k < job.orientations; ++k) zaruvo::isf(z.scan, z.vec, static_cast<int>(k % 65));
    const double isf_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(z.scan.minf[0][0]);
    const auto t1 = std::chrono::steady_clock::now();
    for (int ipar = 1; ipar <= z.scan.mpar; ++ipar) zaruvo::scan_set(z, ipar, [](int, int) {});
    const double scan_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    state.counters["isf_share"] = isf_seconds / scan_seconds;
}

// (0: P 21/c, 1: P 21 21 21) x model atoms
BENCHMARK(BM_RotationScan)
    ->ArgsProduct({{0, 1}, {6, 20, 60}})
    ->ArgNames({"P212121", "atoms"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
