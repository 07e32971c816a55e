// The record of the raster's drawing functions, one for each instruction set
// the drawing is built for (kernels_*.cpp), and the one chosen at start;
// private to the raster: span.cpp and triangle.cpp call through it.
#pragma once

#include <cstdint>

#include "raster.h"

struct RasterKernels {
    const char* name;  // "baseline", "v3", "v4"
    void (*span_smooth)(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1,
                        std::int16_t c1, std::int16_t y);
    void (*span_flat)(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1, std::int16_t color,
                      std::int16_t y);
    void (*fill_triangles_smooth)(RowBand band, const TriangleBatch& batch);
    void (*fill_triangles_flat)(RowBand band, const TriangleBatch& batch);
    void (*fill_triangles_lit)(RowBand band, const TriangleBatch& batch);
};

extern RasterKernels raster_kernels;  // the build in use, chosen before main

// The builds, each defined in its own file compiled for its instruction set.
extern const RasterKernels baseline_kernels;
#if defined(KELVER_X86_LEVELS)
extern const RasterKernels v3_kernels;  // x86-64-v3: AVX2, 256-bit lanes
extern const RasterKernels v4_kernels;  // x86-64-v4: AVX-512
#endif
