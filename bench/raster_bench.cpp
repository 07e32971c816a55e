// The raster's inner loops: spans of several lengths, and triangles small,
// large and thin, drawn again and again into the same buffers. Every pixel
// passes the depth test (equal depths overwrite), the costliest case.
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "raster/raster.h"

namespace {

using i16 = std::int16_t;

constexpr i16 span_left = 2;
constexpr i16 span_depth = -5000;
constexpr int depth_slope = -7;  // per pixel: the depth stepper divides and carries

// Spans of state.range(0) + 1 pixels on rows 0..199 in turn.
void bm_span_flat(benchmark::State& state) {
    bench_make_buffers();
    const auto n = static_cast<i16>(state.range(0));
    const auto z1 = static_cast<i16>(span_depth + depth_slope * n);
    i16 row = 0;
    for (auto _ : state) {
        span_flat(span_left, span_depth, static_cast<i16>(span_left + n), z1, 77, row);
        row = static_cast<i16>(row == viewport_height - 1 ? 0 : row + 1);
    }
    state.SetItemsProcessed(state.iterations() * (n + 1));
}

void bm_span_smooth(benchmark::State& state) {
    bench_make_buffers();
    const auto n = static_cast<i16>(state.range(0));
    const auto z1 = static_cast<i16>(span_depth + depth_slope * n);
    i16 row = 0;
    for (auto _ : state) {
        span_smooth(span_left, span_depth, 20, static_cast<i16>(span_left + n), z1, 190, row);
        row = static_cast<i16>(row == viewport_height - 1 ? 0 : row + 1);
    }
    state.SetItemsProcessed(state.iterations() * (n + 1));
}

BENCHMARK(bm_span_flat)->Name("span_flat")->Arg(0)->Arg(3)->Arg(15)->Arg(63)->Arg(217);
BENCHMARK(bm_span_smooth)->Name("span_smooth")->Arg(0)->Arg(3)->Arg(15)->Arg(63)->Arg(217);

struct Shape {
    i16 x0, y0, z0, x1, y1, z1, x2, y2, z2;
};

// A face of the torus at scale 1 is about this size; a large one fills much
// of the viewport; a thin one is a long sliver a pixel or two wide.
constexpr Shape small_face = {100, 50, -8000, 104, 52, -8030, 101, 55, -7990};
constexpr Shape large_face = {20, 10, -15000, 210, 60, -9000, 70, 190, -3000};
constexpr Shape thin_face = {100, 2, -12000, 103, 190, -4000, 101, 110, -7000};

// The pixels the shape covers, counted once in cleared buffers.
long pixels_of(const Shape& s) {
    bench_clear_buffers();
    fill_triangle_flat(s.x0, s.y0, s.z0, s.x1, s.y1, s.z1, s.x2, s.y2, s.z2, 1);
    return bench_covered_pixels();
}

void bm_fill_triangle_flat(benchmark::State& state, Shape s) {
    const long pixels = pixels_of(s);
    for (auto _ : state) fill_triangle_flat(s.x0, s.y0, s.z0, s.x1, s.y1, s.z1, s.x2, s.y2, s.z2, 120);
    state.SetItemsProcessed(state.iterations() * pixels);
}

void bm_fill_triangle_smooth(benchmark::State& state, Shape s) {
    const long pixels = pixels_of(s);
    for (auto _ : state)
        fill_triangle_smooth(s.x0, s.y0, s.z0, 30, s.x1, s.y1, s.z1, 180, s.x2, s.y2, s.z2, 95);
    state.SetItemsProcessed(state.iterations() * pixels);
}

BENCHMARK_CAPTURE(bm_fill_triangle_flat, small, small_face)->Name("fill_triangle_flat/small");
BENCHMARK_CAPTURE(bm_fill_triangle_flat, large, large_face)->Name("fill_triangle_flat/large");
BENCHMARK_CAPTURE(bm_fill_triangle_flat, thin, thin_face)->Name("fill_triangle_flat/thin");
BENCHMARK_CAPTURE(bm_fill_triangle_smooth, small, small_face)->Name("fill_triangle_smooth/small");
BENCHMARK_CAPTURE(bm_fill_triangle_smooth, large, large_face)->Name("fill_triangle_smooth/large");
BENCHMARK_CAPTURE(bm_fill_triangle_smooth, thin, thin_face)->Name("fill_triangle_smooth/thin");

}  // namespace
