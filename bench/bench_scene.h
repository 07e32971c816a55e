// What the benchmarks share: a model loaded in-process as the program loads
// it, the frame buffers and screen made ready, and the start of rendering in
// a chosen mode.
#pragma once

#include <string>

#include "params/params.h"

// Allocates the colour and depth buffers the first time; later calls keep
// them.
void bench_make_buffers();

// Makes the buffers if need be and sets every colour and depth to 0.
void bench_clear_buffers();

// Loads examples/<name>.scene, normalises it and computes its normals.
void bench_load_example(const std::string& name);

// A closed torus of major x minor grid cells (2 * major * minor triangles),
// wound and proportioned like the example torus, loaded the same way.
void bench_load_torus(int major, int minor);

// The drawing modes of the frame benchmarks.
enum class BenchMode { flat, smooth, flat_no_culling, smooth_no_culling, flat_sun_synch, smooth_sun_synch };

// The parameters of a mode from the defaults, with the given zoom.
RenderParams bench_params(BenchMode mode, float scale = 1.0f);

// Does what the program does between the command phase and the first frame:
// both buffers cleared, the screen in mode 13h with its palette, the light
// normalised and, with sun_synch, the model lit once; no box drawn yet.
void bench_start_rendering(const RenderParams& settings);

// Viewport pixels whose depth is not the cleared one: what the last frame
// covered.
long bench_covered_pixels();
