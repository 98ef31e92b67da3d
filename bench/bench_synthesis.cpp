// Fourier synthesis on realistic grids next to an in-memory FFTW transform of the same
// grid (the floor): the three-dimensional Hermitian-to-real transform alone, and the
// whole synthesis from the coefficient file to the map file.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <set>
#include <string>

#include "../fft/tests/fixtures.hpp"
#include "fft/synthesis.hpp"
#include "fft/transform.hpp"
#include "korx/reflections.hpp"
#include "korx/runctl.hpp"

namespace {

struct Grid {
    int nx;
    int ny;
    int nz;
};

constexpr std::array<Grid, 4> GRIDS{{{48, 48, 48}, {80, 80, 80}, {96, 96, 96}, {250, 400, 36}}};

std::vector<float> random_values(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    std::vector<float> out(n);
    for (auto& v : out) {
        v = value(rng);
    }
    return out;
}

// FFTW: complex-to-real transform of the same grid, planned with FFTW_MEASURE.
void BM_FftwFloor(benchmark::State& state) {
    const Grid g = GRIDS[static_cast<std::size_t>(state.range(0))];
    const std::size_t nc = static_cast<std::size_t>(g.nx) * g.ny * (g.nz / 2 + 1);
    auto* in = fftwf_alloc_complex(nc);
    auto* out = fftwf_alloc_real(static_cast<std::size_t>(g.nx) * g.ny * g.nz);
    fftwf_plan plan = fftwf_plan_dft_c2r_3d(g.ny, g.nx, g.nz, in, out, FFTW_MEASURE);
    const auto values = random_values(2 * nc);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(in, values.data(), values.size() * sizeof(float));
        state.ResumeTiming();
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[0]);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// The same transform with the mixed-radix routines on a grid held in memory in the
// layout of the second stage of the synthesis: complex element l + (NZ/2) x + (NZ/2) NX y.
void BM_QuoranTransform(benchmark::State& state) {
    const Grid g = GRIDS[static_cast<std::size_t>(state.range(0))];
    const long nz2 = g.nz / 2;
    const long plane = nz2 * g.nx;
    const long total = 2 * plane * g.ny;
    const fft::Plan px(g.nx);
    const fft::Plan py(g.ny);
    const fft::Plan pz(static_cast<int>(nz2));
    const auto values = random_values(static_cast<std::size_t>(total));
    std::vector<float> data(values.size());
    for (auto _ : state) {
        state.PauseTiming();
        data = values;
        state.ResumeTiming();
        float* x = data.data();
        float* y = x + 1;
        // along b: every (l, x) line, stride one section
        fft::cmplft(py, x, y, fft::Lines{2 * plane, 2 * plane, 2 * plane, 2 * plane, 2});
        // along a: every (l, y) line
        fft::cmplft(px, x, y, fft::Lines{total, 2 * nz2, 2 * plane, 2 * nz2, 2});
        // along c, Hermitian to real
        fft::hermft(pz, x, y, fft::Lines{total, 2, total, total, 2 * nz2});
        benchmark::DoNotOptimize(data[0]);
    }
}

// Index limits of the coefficients on a grid: NX/2 - 1 along each axis, at most the 99
// that a reflection code (and so the coefficient reader) holds.
std::array<int, 3> index_limits(const Grid& g) {
    auto limit = [](int n) { return std::min(n / 2 - 1, korx::HKL_LIMIT); };
    return {limit(g.nx), limit(g.ny), limit(g.nz)};
}

// Random unique reflections of the hemisphere within the index limits of the grid,
// amplitudes and phases at random, in ascending order of the reflection code
// 40000 h + 200 k + l as the main program writes them.
std::vector<fft::testing::Coefficient> random_reflections(const Grid& g, int count) {
    std::mt19937 rng(count);
    const std::array<int, 3> limit = index_limits(g);
    std::uniform_int_distribution<int> h(-limit[0], limit[0]);
    std::uniform_int_distribution<int> k(-limit[1], limit[1]);
    std::uniform_int_distribution<int> l(0, limit[2]);
    std::uniform_real_distribution<double> amplitude(1.0, 100.0);
    std::uniform_real_distribution<double> phase(0.0, 360.0);
    std::set<std::array<int, 3>> seen;
    std::vector<fft::testing::Coefficient> out;
    while (static_cast<int>(out.size()) < count) {
        const std::array<int, 3> index{h(rng), k(rng), l(rng)};
        if (!fft::in_hemisphere({index[0], index[1], index[2]}) || !seen.insert(index).second) {
            continue;
        }
        out.push_back({double(index[0]), double(index[1]), double(index[2]), amplitude(rng), phase(rng)});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return 40000 * a.h + 200 * a.k + a.l < 40000 * b.h + 200 * b.k + b.l;
    });
    return out;
}

// The whole synthesis: BINFFT read through the binary container, symmetry expansion in
// P2(1)/c, both stages, the map file written. range(2) 0: the work area pp1 chooses
// (the whole grid in memory); 1: the standard bounded work area of at most 29999 reals,
// in passes through the scratch file.
void BM_Synthesis(benchmark::State& state) {
    const Grid g = GRIDS[static_cast<std::size_t>(state.range(0))];
    const auto reflections = random_reflections(g, static_cast<int>(state.range(1)));
    const std::array<int, 3> limit = index_limits(g);
    const long work = state.range(2) == 0 ? fft::AUTOMATIC_WORK : fft::STANDARD_WORK;
    fft::testing::Job job;
    korx::Context& ctx = job.ctx;
    const korx::Crystal crys = fft::testing::make_crystal({g.nx * 0.25, g.ny * 0.25, g.nz * 0.25, 90, 100, 90},
                                                          fft::testing::Group{{"X,Y,Z", "-X,1/2+Y,1/2-Z"}, 2, 1, 2});
    ctx.systa(fft::IMAP) = fft::MAP_FOURIER;
    ctx.systa(fft::IHALF) = 0;
    ctx.systa(fft::NRECY) = 20;  // no progress messages
    for (auto _ : state) {
        state.PauseTiming();
        fft::testing::write_binfft(ctx, reflections, fft::MAP_FOURIER, {limit[0], limit[1], limit[2]});
        fft::Fftda fftda;
        for (int i = 0; i < 3; ++i) {
            fftda(fft::fftda::NGRID + i) = std::array<int, 3>{g.nx, g.ny, g.nz}[static_cast<std::size_t>(i)];
            fftda(fft::fftda::MAXHKL + i) = limit[static_cast<std::size_t>(i)];
        }
        state.ResumeTiming();
        korx::filinq(ctx, fft::UNIT_MAP, "FMAP", korx::Form::Unformatted, korx::Access::Output);
        try {
            fft::pp1(ctx, crys, fftda, work);
        } catch (const korx::ErrorStop& stop) {
            state.SkipWithError(("error stop in " + stop.routine + ": " + stop.text).c_str());
            korx::filclo(ctx, fft::UNIT_MAP, korx::CloseKey::Delete);
            break;
        }
        state.PauseTiming();
        // every run of the program writes a new map file
        korx::filclo(ctx, fft::UNIT_MAP, korx::CloseKey::Delete);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_Synthesis)
    ->ArgsProduct({{0}, {1000}, {0, 1}})
    ->ArgsProduct({{1}, {1000, 10000}, {0, 1}})
    ->ArgsProduct({{2}, {1000, 10000, 50000}, {0, 1}})
    ->ArgsProduct({{3}, {1000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FftwFloor)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuoranTransform)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
