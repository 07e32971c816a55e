// Z-buffered spans: one row of pixels drawn under the depth test, with the
// depth (and for smooth spans the colour) stepped from one end to the other.
#include <utility>

#include "raster.h"

// A pixel is written when the stored depth is greater than or equal to the new
// one: smaller is nearer, and on equal depths the later write wins. The row is
// located once; each following pixel is the next element of both buffers.
// Only the low 8 bits of a colour are stored.

namespace {

void draw_pixel(std::int16_t* depth, std::uint8_t* pixel, std::int16_t z, std::int16_t color) {
    if (*depth >= z) {
        *depth = z;
        *pixel = static_cast<std::uint8_t>(color);
    }
}

}  // namespace

void span_smooth(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1,
                 std::int16_t c1, std::int16_t y) {
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(z0, z1);
        std::swap(c0, c1);
    }
    const auto n = static_cast<std::int16_t>(x1 - x0);
    std::int16_t* depth = depth_buffer[y] + x0;
    std::uint8_t* pixel = color_buffer + y * viewport_width + x0;
    if (n == 0) {
        draw_pixel(depth, pixel, z0, c0);  // the second endpoint is ignored
        return;
    }
    Stepper depth_step = stepper_setup(static_cast<std::int16_t>(z1 - z0), n);
    Stepper color_step = stepper_setup(static_cast<std::int16_t>(c1 - c0), n);
    std::int16_t z = z0;
    std::int16_t c = c0;
    for (int i = 0; i <= n; ++i) {
        if (depth[i] >= z) {
            depth[i] = z;
            pixel[i] = static_cast<std::uint8_t>(c);
        }
        z = stepper_step<CarryRule::strict>(depth_step, z);
        c = stepper_step<CarryRule::strict>(color_step, c);
    }
}

void span_flat(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1, std::int16_t color,
               std::int16_t y) {
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(z0, z1);
    }
    const auto n = static_cast<std::int16_t>(x1 - x0);
    std::int16_t* depth = depth_buffer[y] + x0;
    std::uint8_t* pixel = color_buffer + y * viewport_width + x0;
    if (n == 0) {
        draw_pixel(depth, pixel, z0, color);  // the second endpoint is ignored
        return;
    }
    Stepper depth_step = stepper_setup(static_cast<std::int16_t>(z1 - z0), n);
    const auto byte = static_cast<std::uint8_t>(color);
    std::int16_t z = z0;
    for (int i = 0; i <= n; ++i) {
        if (depth[i] >= z) {
            depth[i] = z;
            pixel[i] = byte;
        }
        z = stepper_step<CarryRule::strict>(depth_step, z);
    }
}
