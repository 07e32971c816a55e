// Comparing the two pictures of a frame.
#include <cstdlib>

#include "fidelity.h"
#include "raster/raster.h"

namespace {

bool drawn(const Picture& p, int x, int y) { return p.depth[y * viewport_width + x] != depth_clear; }

// One block: covered wholly by both pictures, and then whether its mean
// greys lie within the tolerance.
void compare_block(const Picture& a, const Picture& b, int bx, int by, FrameResult& result) {
    long sum_a = 0, sum_b = 0;
    for (int y = by; y < by + block_size; ++y)
        for (int x = bx; x < bx + block_size; ++x) {
            if (!drawn(a, x, y) || !drawn(b, x, y)) return;
            sum_a += a.color[y * viewport_width + x];
            sum_b += b.color[y * viewport_width + x];
        }
    ++result.blocks;
    if (std::labs(sum_a - sum_b) <= grey_tolerance * block_size * block_size) ++result.same_blocks;
}

}  // namespace

FrameResult compare_pictures(const Picture& source, const Picture& scene) {
    FrameResult result;
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) {
            const bool a = drawn(source, x, y), b = drawn(scene, x, y);
            result.both += a && b;
            result.either += a || b;
        }
    for (int by = 0; by + block_size <= viewport_height; by += block_size)
        for (int bx = 0; bx + block_size <= viewport_width; bx += block_size)
            compare_block(source, scene, bx, by, result);
    return result;
}

// A nearer face hides what culling shows by more than this depth (a two
// hundredth of the model's radius), so that faces meeting at an edge do not
// count.
constexpr int depth_margin = 50;

// Nothing drawn with culling on where all four neighbours are: a hole, not
// the rim of the silhouette, which a face turned away (drawn a pixel wider
// by the raster) may cover alone.
bool hole(const Picture& culled, int x, int y) {
    if (x == 0 || y == 0 || x == viewport_width - 1 || y == viewport_height - 1) return false;
    return drawn(culled, x - 1, y) && drawn(culled, x + 1, y) && drawn(culled, x, y - 1) && drawn(culled, x, y + 1);
}

void count_turned_away(const Picture& culled, const Picture& unculled, FrameResult& result) {
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) {
            const int off = unculled.depth[y * viewport_width + x], on = culled.depth[y * viewport_width + x];
            if (off == depth_clear) continue;
            ++result.unculled;
            result.turned_away += on == depth_clear ? hole(culled, x, y) : off < on - depth_margin;
        }
}
