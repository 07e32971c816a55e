// The program's own start-up work for the largest example, in its order:
// load, normalise, normals, buffers, mode 13h and palette, light, and the
// first frame; and the reading of its scene file alone. Process creation and
// library loading are outside it; scripts/bench times whole one-frame runs
// for those.
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "driver/driver.h"
#include "scene/scene.h"

namespace {

void bm_startup(benchmark::State& state) {
    for (auto _ : state) {
        bench_load_example("torus");
        bench_start_rendering(bench_params(BenchMode::smooth));
        run_frame();
    }
}

BENCHMARK(bm_startup)->Name("startup/torus_to_first_frame")->Unit(benchmark::kMicrosecond);

// Opening, reading and checking the 95 KB example scene, as the program
// reads it at start; each model read is freed again.
void bm_read_scene(benchmark::State& state) {
    const char* path = KELVER_SOURCE_DIR "/examples/torus.scene";
    for (auto _ : state) {
        FILE* file = std::fopen(path, "r");
        Scene read{};
        const char* failure = file ? parse_scene(file, read) : "cannot open the scene";
        if (file) std::fclose(file);
        if (failure) {
            state.SkipWithError(failure);
            break;
        }
        std::free(read.points);
        std::free(read.triangles);
    }
}

BENCHMARK(bm_read_scene)->Name("startup/read_torus_scene")->Unit(benchmark::kMicrosecond);

}  // namespace
