// Whole frames of the largest example (run_frame: keys, factors, angles,
// vectors, projection, boxes, clear, light and draw, copy) in every mode, the
// headless platform's own share of a frame, and the heap allocations made
// while frames run, which should be none.
#include <benchmark/benchmark.h>

#include "support/alloc_count.h"
#include "bench_scene.h"
#include "driver/driver.h"
#include "parts/parts.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "render/render.h"

namespace {

constexpr int pixel_sample_frames = 64;  // frames whose covered pixels are averaged

// Frames drawn as the program draws them, from the first one on. Reports the
// frame rate, the mean pixels covered and the allocations per frame.
void bm_frame_of(benchmark::State& state, const char* example, BenchMode mode) {
    bench_load_example(example);
    bench_start_rendering(bench_params(mode));
    long covered = 0;
    for (int i = 0; i < pixel_sample_frames; ++i) {
        run_frame();
        covered += bench_covered_pixels();
    }
    bench_start_rendering(bench_params(mode));
    const long allocations_before = allocations_so_far();
    for (auto _ : state) run_frame();
    const long allocations = allocations_so_far() - allocations_before;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pixels"] = static_cast<double>(covered) / pixel_sample_frames;
    state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    if (allocations != 0) state.SkipWithError("the frame loop allocated");
}

void bm_frame(benchmark::State& state, BenchMode mode) { bm_frame_of(state, "torus", mode); }

BENCHMARK_CAPTURE(bm_frame, flat, BenchMode::flat)->Name("frame/torus/flat")->UseRealTime();
BENCHMARK_CAPTURE(bm_frame, smooth, BenchMode::smooth)->Name("frame/torus/smooth")->UseRealTime();
BENCHMARK_CAPTURE(bm_frame, flat_no_culling, BenchMode::flat_no_culling)->Name("frame/torus/flat_culling_off")->UseRealTime();
BENCHMARK_CAPTURE(bm_frame, smooth_no_culling, BenchMode::smooth_no_culling)->Name("frame/torus/smooth_culling_off")->UseRealTime();
BENCHMARK_CAPTURE(bm_frame, flat_sun_synch, BenchMode::flat_sun_synch)->Name("frame/torus/flat_sun_synch")->UseRealTime();
BENCHMARK_CAPTURE(bm_frame, smooth_sun_synch, BenchMode::smooth_sun_synch)->Name("frame/torus/smooth_sun_synch")->UseRealTime();

// Frames with their work cut into a given number of parts, one thread each:
// how a frame scales with the cores it gets, for the torus, the bunny (a
// model of other proportions) and the torus with culling off (twice the
// faces drawn).
void bm_frame_parts(benchmark::State& state, const char* example, BenchMode mode) {
    const int wanted = part_count();
    set_part_count(static_cast<int>(state.range(0)));
    state.counters["parts"] = part_count();
    bm_frame_of(state, example, mode);
    set_part_count(wanted);
}

BENCHMARK_CAPTURE(bm_frame_parts, torus, "torus", BenchMode::smooth)
    ->Name("frame/torus/smooth/parts")->DenseRange(1, 4)->Arg(6)->Arg(8)->UseRealTime();
BENCHMARK_CAPTURE(bm_frame_parts, bunny, "bunny", BenchMode::smooth)
    ->Name("frame/bunny/smooth/parts")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK_CAPTURE(bm_frame_parts, torus_culling_off, "torus", BenchMode::smooth_no_culling)
    ->Name("frame/torus/smooth_culling_off/parts")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// The smooth torus frame in eight parts, each part's share of the rows cut
// into 1, 2 or 4 bands (which matters only when a part is late to its own).
void bm_frame_bands(benchmark::State& state) {
    const int wanted = part_count();
    set_part_count(max_parts);
    set_bands_per_part(static_cast<int>(state.range(0)));
    state.counters["parts"] = part_count();
    bm_frame_of(state, "torus", BenchMode::smooth);
    set_bands_per_part(0);
    set_part_count(wanted);
}

BENCHMARK(bm_frame_bands)->Name("frame/torus/smooth/bands_per_part")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// What the headless platform adds to every frame: the key test, the copy of
// the changed region to the screen and the frame's hand-over to the
// back-end (capture off), over the region a torus frame changes.
void bm_platform_share(benchmark::State& state) {
    bench_load_example("torus");
    bench_start_rendering(bench_params(BenchMode::smooth));
    run_frame();
    run_frame();
    const ScreenRect changed = {clear_box.x_min + viewport_left, clear_box.y_min, clear_box.x_max + viewport_left,
                                clear_box.y_max};
    for (auto _ : state) {
        handle_keys();
        copy_region_to_screen();
        video_frame_done(changed);
    }
}

BENCHMARK(bm_platform_share)->Name("frame/platform_share");

}  // namespace
