// A VORTEL run phase by phase for oriented models of 6, 20 and 60 atoms in P 21/c,
// P 21 21 21 and P b c a: the model structure factors (BINFC2), the coefficients of the
// translation function with their storage (BINFFT), the same coefficients through a
// small store (the planes in core, the general terms written directly), the 3-D
// synthesis with the peak search, and the R2 ranking of 20 shift vectors.
//
// Each job is synthetic: a compact cluster of atoms (a bromine and carbons at least
// 1.3 A apart, fixed seed) is the whole oriented model and the whole molecule, Z
// molecules in a cell of about 20 A**3 per atom, its reflections to sin(theta)/lambda 0.5.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "fft/fftda.hpp"
#include "korx/files.hpp"
#include "vortel/tests/job_builder.hpp"
#include "vortel/vortel.hpp"

namespace {

using vortel::testing::Group;
using vortel::testing::Job;
using korx::Vec3;

constexpr double STLMAX = 0.5;
constexpr int SHIFTS = 20;

Group group_of(int g, int natoms) {
    Group out = g == 0 ? vortel::testing::p21c() : (g == 1 ? vortel::testing::p212121() : vortel::testing::pbca());
    const double z = static_cast<double>(out.ops.size() * out.icent);
    const double edge = std::cbrt(20.0 * natoms * z);
    out.cell[0] = 0.9 * edge;
    out.cell[1] = edge;
    out.cell[2] = 1.1 * edge;
    return out;
}

// A cluster of natoms atoms about the origin, the first a bromine.
void make_cluster(Job& job, int natoms) {
    std::mt19937 rng(7);
    const double radius = 1.1 * std::cbrt(static_cast<double>(natoms)) + 0.8;
    std::uniform_real_distribution<double> u(-radius, radius);
    job.types.clear();
    job.names.clear();
    job.cart.clear();
    while (static_cast<int>(job.cart.size()) < natoms) {
        const Vec3 x{u(rng), u(rng), u(rng)};
        if (x[0] * x[0] + x[1] * x[1] + x[2] * x[2] > radius * radius) continue;
        bool close = false;
        for (const Vec3& y : job.cart) {
            const double d2 = (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]);
            close = close || d2 < 1.3 * 1.3;
        }
        if (close) continue;
        const int n = static_cast<int>(job.cart.size());
        job.types.push_back(n == 0 ? 3 : 1);
        job.names.push_back(n == 0 ? "BR1" : "C" + std::to_string(n));
        job.cart.push_back(x);
    }
}

std::unique_ptr<Job> make(const benchmark::State& state) {
    auto job = std::make_unique<Job>();
    const int natoms = static_cast<int>(state.range(1));
    make_cluster(*job, natoms);
    std::vector<int> all(static_cast<std::size_t>(natoms));
    for (int i = 0; i < natoms; ++i) all[static_cast<std::size_t>(i)] = i;
    job->make_job(group_of(static_cast<int>(state.range(0)), natoms), {0.21, 0.33, 0.17}, STLMAX, all);
    return job;
}

std::unique_ptr<vortel::Vortel> fresh(Job& job, const vortel::StoreLimits& limits = {}) {
    auto v = std::make_unique<vortel::Vortel>();
    v->limits = limits;
    korx::rdcrys(job.ctx, vortel::UNIT_CRYSDA, v->crys);
    return v;
}

void label(benchmark::State& state, const Job& job) {
    static const char* const names[] = {"P21/c", "P212121", "Pbca"};
    state.SetLabel(std::string(names[state.range(0)]) + " " + std::to_string(state.range(1)) + " atoms, " +
                   std::to_string(job.nref) + " reflections");
}

void BM_StructureFactors(benchmark::State& state) {
    auto job = make(state);
    for (auto _ : state) {
        auto v = fresh(*job);
        vortel::fcalin(job->ctx, *v);
    }
    label(state, *job);
}

void coefficients(benchmark::State& state, const vortel::StoreLimits& limits) {
    auto job = make(state);
    vortel::fcalin(job->ctx, *fresh(*job));
    for (auto _ : state) {
        state.PauseTiming();
        auto v = fresh(*job, limits);
        vortel::read_control_data(job->ctx, *v);
        v->p.stlmax = STLMAX;
        v->p.scale_eo = 1.0;
        v->p.bh = v->p.damp = 3.0;
        state.ResumeTiming();
        vortel::vortin(job->ctx, *v);
        vortel::cotra1(job->ctx, *v);
    }
    label(state, *job);
}

void BM_Coefficients(benchmark::State& state) { coefficients(state, {}); }
void BM_CoefficientsSmallStore(benchmark::State& state) { coefficients(state, {1500, 1600}); }

// The setup of the later phases: structure factors and coefficients.
std::unique_ptr<vortel::Vortel> through_coefficients(Job& job) {
    auto v = fresh(job);
    vortel::fcalin(job.ctx, *v);
    vortel::vortin(job.ctx, *v);
    vortel::cotra1(job.ctx, *v);
    return v;
}

void BM_SynthesisAndPeaks(benchmark::State& state) {
    auto job = make(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto v = through_coefficients(*job);
        state.ResumeTiming();
        vortel::d3four(job->ctx, *v);
        benchmark::DoNotOptimize(v->piek.npk);
    }
    label(state, *job);
}

void BM_R2Ranking(benchmark::State& state) {
    auto job = make(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto v = through_coefficients(*job);
        korx::filclo(job->ctx, fft::UNIT_BINFFT, korx::CloseKey::Delete);
        v->piek.npk = SHIFTS;
        for (int i = 0; i < SHIFTS; ++i) {
            v->piek.pk[static_cast<std::size_t>(i)] = 500.0 - i;
            v->piek.shift[static_cast<std::size_t>(i)] = {0.037 * i, 0.051 * i, 0.023 * i};
        }
        vortel::R2Table v2{};
        state.ResumeTiming();
        vortel::r2vort(job->ctx, *v, v2);
        benchmark::DoNotOptimize(v2[0]);
    }
    label(state, *job);
}

void cases(benchmark::internal::Benchmark* b) {
    for (int g = 0; g < 3; ++g) {
        for (int n : {6, 20, 60}) b->Args({g, n});
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StructureFactors)->Apply(cases);
BENCHMARK(BM_Coefficients)->Apply(cases);
BENCHMARK(BM_CoefficientsSmallStore)->Apply(cases);
BENCHMARK(BM_SynthesisAndPeaks)->Apply(cases);
BENCHMARK(BM_R2Ranking)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
