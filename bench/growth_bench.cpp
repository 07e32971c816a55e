// How a frame's cost grows: with the model's triangles at one size on the
// screen (tori of about 100, 1000 and 2899 triangles at scale 1), and with
// the covered pixels at one model (the largest torus at scale 0.25, 0.5 and
// 1). scripts/bench growth fits a line through each series.
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "driver/driver.h"
#include "scene/scene.h"

namespace {

constexpr int pixel_sample_frames = 64;

struct TorusGrid {
    int major, minor;  // 2 * major * minor triangles
};

constexpr TorusGrid grids[] = {{10, 5}, {25, 20}, {63, 23}};
constexpr float scales[] = {0.25f, 0.5f, 1.0f};

void run_growth(benchmark::State& state, BenchMode mode, TorusGrid grid, float scale) {
    bench_load_torus(grid.major, grid.minor);
    bench_start_rendering(bench_params(mode, scale));
    long covered = 0;
    for (int i = 0; i < pixel_sample_frames; ++i) {
        run_frame();
        covered += bench_covered_pixels();
    }
    bench_start_rendering(bench_params(mode, scale));
    for (auto _ : state) run_frame();
    state.counters["triangles"] = scene.num_triangles;
    state.counters["pixels"] = static_cast<double>(covered) / pixel_sample_frames;
}

void bm_growth_triangles(benchmark::State& state, BenchMode mode) {
    run_growth(state, mode, grids[state.range(0)], 1.0f);
}

void bm_growth_pixels(benchmark::State& state, BenchMode mode) {
    run_growth(state, mode, grids[2], scales[state.range(0)]);
}

BENCHMARK_CAPTURE(bm_growth_triangles, flat, BenchMode::flat)->Name("growth/triangles/flat")->DenseRange(0, 2)->UseRealTime();
BENCHMARK_CAPTURE(bm_growth_triangles, smooth, BenchMode::smooth)->Name("growth/triangles/smooth")->DenseRange(0, 2)->UseRealTime();
BENCHMARK_CAPTURE(bm_growth_pixels, flat, BenchMode::flat)->Name("growth/pixels/flat")->DenseRange(0, 2)->UseRealTime();
BENCHMARK_CAPTURE(bm_growth_pixels, smooth, BenchMode::smooth)->Name("growth/pixels/smooth")->DenseRange(0, 2)->UseRealTime();

}  // namespace
