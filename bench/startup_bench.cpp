// The program's own start-up work for the largest example, in its order:
// load, normalise, normals, buffers, mode 13h and palette, light, and the
// first frame. Process creation and library loading are outside it;
// scripts/bench times whole one-frame runs for those.
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "driver/driver.h"

namespace {

void bm_startup(benchmark::State& state) {
    for (auto _ : state) {
        bench_load_example("torus");
        bench_start_rendering(bench_params(BenchMode::smooth));
        run_frame();
    }
}

BENCHMARK(bm_startup)->Name("startup/torus_to_first_frame")->Unit(benchmark::kMicrosecond);

}  // namespace
