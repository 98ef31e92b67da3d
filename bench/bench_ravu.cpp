// The fragment editor's bond scheme and ring perception on ferrocene (20 ring bonds, all
// of them paths of one bond between branch atoms: the widest candidate search the
// editor meets), on ferrocene with a six-ring fused to one cyclopentadienyl ring (25
// ring bonds, the largest ring part still searched), and a session of 100 commands on
// ferrocene (an oxygen added and deleted 50 times, each a new bond scheme).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "korx/tests/atom_fixture.hpp"
#include "qzstart/fragment_editor.hpp"
#include "qzstart/ravu.hpp"
#include "qzstart/tests/plan_fixture.hpp"

namespace {

using korx::Atom;

// The ferrocene of the model data base: eclipsed, C-C 1.42 A, Fe 1.65 A from each ring.
std::vector<Atom> ferrocene() {
    std::vector<Atom> atoms{korx::testing::atom("FE1", {0, 0, 0})};
    const double xy[5][2] = {{1.20792, 0}, {0.37327, 1.14880}, {-0.97723, 0.71000}, {-0.97723, -0.71000}, {0.37327, -1.14880}};
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 5; ++k) {
            const std::string name = "C" + std::to_string(5 * ring + k + 1);
            atoms.push_back(korx::testing::atom(name.c_str(), {xy[k][0], xy[k][1], ring == 0 ? 1.65 : -1.65}));
        }
    return atoms;
}

std::vector<Atom> fused_ferrocene() {
    qzstart::testing::PlanRun run;
    std::vector<Atom> atoms = ferrocene();
    run.answers({"F C1 C2 6", "E", "Y"});
    qzstart::cofred(run.s, atoms);
    return atoms;
}

void scheme(benchmark::State& state, const std::vector<Atom>& model) {
    qzstart::testing::PlanRun run;
    std::vector<Atom> atoms = model;
    qzstart::Ravu r(run.s, atoms);
    for (auto _ : state) {
        qzstart::bschem(r);
        benchmark::DoNotOptimize(r.rings.data());
    }
    state.counters["rings"] = static_cast<double>(r.rings.size());
}

void BM_SchemeFerrocene(benchmark::State& state) { scheme(state, ferrocene()); }
BENCHMARK(BM_SchemeFerrocene)->Unit(benchmark::kMillisecond);

void BM_SchemeFusedFerrocene(benchmark::State& state) { scheme(state, fused_ferrocene()); }
BENCHMARK(BM_SchemeFusedFerrocene)->Unit(benchmark::kMillisecond);

void BM_SessionOf100Commands(benchmark::State& state) {
    std::vector<std::string> commands;
    for (int k = 0; k < 50; ++k) {
        commands.push_back("A C1 O");
        commands.push_back("D O1");
    }
    commands.push_back("E");
    commands.push_back("Y");
    for (auto _ : state) {
        state.PauseTiming();
        qzstart::testing::PlanRun run;
        run.answers(commands);
        std::vector<Atom> atoms = ferrocene();
        state.ResumeTiming();
        qzstart::cofred(run.s, atoms);
        benchmark::DoNotOptimize(atoms.data());
    }
}
BENCHMARK(BM_SessionOf100Commands)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
