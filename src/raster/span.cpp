// Z-buffered spans: one row of pixels drawn under the depth test, with the
// depth (and for smooth spans the colour) stepped from one end to the other.
#include "lanes.h"
#include "raster.h"

// A pixel is written when the stored depth is greater than or equal to the new
// one: smaller is nearer, and on equal depths the later write wins. The row is
// located once; each following pixel is the next element of both buffers.
// Only the low 8 bits of a colour are stored. A single pixel (x0 = x1) keeps
// the first endpoint's depth and colour. The triangles draw their rows through
// the same lanes, with the set-ups of eight rows made at once.

namespace {

template <bool smooth>
void draw_span(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1, std::int16_t c1,
               std::int16_t y) {
    const bool swap = x1 < x0;
    const int left = swap ? x1 : x0;
    const int n = static_cast<std::int16_t>((swap ? x0 : x1) - left);
    const int z = swap ? z1 : z0;
    const auto z_delta = static_cast<std::int16_t>((swap ? z0 : z1) - z);
    const int c = smooth && swap ? c1 : c0;
    const auto c_delta = static_cast<std::int16_t>(smooth ? (swap ? c0 : c1) - c : 0);
    if (!fits_lanes(left, n)) {
        draw_long_span<smooth>(left, n, z, z_delta, c, c_delta, y);
        return;
    }
    const OneSetup depth_setup = set_up_one(z_delta, n);
    const OneSetup color_setup = set_up_one(c_delta, n);
    draw_lanes_span<smooth>(depth_buffer[y] + left, color_buffer + y * viewport_width + left, n, z,
                            depth_setup.quotient, depth_setup.row, c, color_setup.quotient, color_setup.row);
}

}  // namespace

void span_smooth(std::int16_t x0, std::int16_t z0, std::int16_t c0, std::int16_t x1, std::int16_t z1,
                 std::int16_t c1, std::int16_t y) {
    draw_span<true>(x0, z0, c0, x1, z1, c1, y);
}

void span_flat(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1, std::int16_t color,
               std::int16_t y) {
    draw_span<false>(x0, z0, color, x1, z1, 0, y);
}
