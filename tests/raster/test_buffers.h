// The colour and depth buffers as the raster tests draw into them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raster/raster.h"

// Both buffers, allocated once for the test program and cleared for each
// test: colour 0, depth 0 (behind everything).
inline void clear_buffers() {
    if (!depth_buffer) {
        depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
        color_buffer = alloc_color_buffer();
    }
    std::memset(color_buffer, 0, color_buffer_bytes);
    for (int y = 0; y < viewport_height; ++y) std::fill_n(depth_buffer[y], viewport_width, depth_clear);
}

inline std::uint8_t color_at(int x, int y) { return color_buffer[y * viewport_width + x]; }
