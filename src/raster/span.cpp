// Z-buffered spans: one row of pixels drawn under the depth test, with the
// depth (and for smooth spans the colour) stepped from one end to the other,
// by the build of the drawing chosen at start (draw_kernels.h).
#include "kernels.h"
#include "raster.h"

void span_smooth(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1,
                 std::int16_t c1, std::int16_t y) {
    raster_kernels.span_smooth(x0, z0, c0, x1, z1, c1, y);
}

void span_flat(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1, std::int16_t color,
               std::int16_t y) {
    raster_kernels.span_flat(x0, z0, x1, z1, color, y);
}
