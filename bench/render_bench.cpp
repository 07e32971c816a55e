// The per-frame passes over the model's points and faces, on the largest
// example: projection, flat lighting with culling, vertex lighting.
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "params/params.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

constexpr float turn = 0.1f;  // radians between calls, so each call sees a new view

void start_torus(BenchMode mode) {
    bench_load_example("torus");
    bench_start_rendering(bench_params(mode));
    color_scale = 200.0f;
    x_scale = 109.0f;
    y_scale = 91.0f;
}

// Advances the view as the frame loop does, with the vectors that follow it;
// a few sines and cosines, timed with the pass they serve.
void next_view() {
    params.theta = wrap_angle_2pi(params.theta + turn);
    params.phi = wrap_angle_2pi(params.phi + turn / 5.0f);
    compute_light_vec();
    compute_view_vec();
}

void bm_project_points(benchmark::State& state) {
    start_torus(BenchMode::flat);
    for (auto _ : state) {
        params.theta = wrap_angle_2pi(params.theta + turn);
        project_points(params.theta, params.phi);
    }
    state.SetItemsProcessed(state.iterations() * scene.num_points);
}

void bm_light_faces(benchmark::State& state) {
    start_torus(BenchMode::flat);
    for (auto _ : state) {
        next_view();
        light_faces(light_vec.x, light_vec.y, light_vec.z);
    }
    state.SetItemsProcessed(state.iterations() * scene.num_triangles);
}

void bm_light_vertices(benchmark::State& state) {
    start_torus(BenchMode::smooth);
    for (auto _ : state) {
        next_view();
        light_vertices(light_vec.x, light_vec.y, light_vec.z);
    }
    state.SetItemsProcessed(state.iterations() * scene.num_points);
}

BENCHMARK(bm_project_points)->Name("project_points")->UseRealTime();
BENCHMARK(bm_light_faces)->Name("light_faces")->UseRealTime();
BENCHMARK(bm_light_vertices)->Name("light_vertices")->UseRealTime();

}  // namespace
