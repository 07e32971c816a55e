// The window's own enlargement, which a window drawn on the processor pays
// for every frame that changes: the screen spread over a 4:3 picture, whole
// or only the band of rows a turning model changes.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "platform/window.h"

namespace {

// Rows 10..185 hold the torus at zoom 1 as it turns: the rows a frame
// changes.
constexpr int model_top = 10;
constexpr int model_bottom = 185;

// state.range(0) x state.range(1) picture pixels; state.range(2) 1 for the
// whole screen, 0 for the model's rows.
void bm_enlarge(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const bool whole = state.range(2) != 0;
    std::vector<std::uint8_t> screen(screen_bytes);
    for (int i = 0; i < screen_bytes; ++i) screen[i] = static_cast<std::uint8_t>(i * 7 % 200);
    std::uint32_t palette[dac_entries];
    for (int i = 0; i < dac_entries; ++i) palette[i] = 0xFF000000u | static_cast<std::uint32_t>(i) * 0x010101u;
    Enlargement plan {};
    plan_enlargement(plan, w, h);
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(w) * h);
    const int first = whole ? 0 : model_top;
    const int last = whole ? screen_height - 1 : model_bottom;
    for (auto _ : state) {
        widen_rows(plan, screen.data(), palette, first, last);
        PictureRows rows = enlarge_rows(plan, first, last, reinterpret_cast<std::uint8_t*>(picture.data()), w * 4);
        benchmark::DoNotOptimize(rows);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

BENCHMARK(bm_enlarge)
    ->Name("window/enlarge")
    ->ArgNames({"w", "h", "whole"})
    ->Args({640, 480, 1})
    ->Args({1280, 960, 1})
    ->Args({1280, 960, 0})
    ->Args({1920, 1440, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
