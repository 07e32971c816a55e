// The plain rasteriser a hobbyist would write: one thread, a bounding box
// per triangle, float edge functions and barycentric weights at every pixel
// centre inside it, a 16-bit depth test per pixel, flat or Gouraud colour;
// the whole image cleared and copied to the screen every frame.
//
// Usage: naive_peer SCENE FRAMES flat|smooth [--dump K FILE.pgm]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "peer.h"

namespace {

constexpr std::int16_t depth_clear = 0;  // behind every depth a frame makes

struct NaiveState {
    PeerMesh mesh;
    bool smooth;
    std::vector<PeerVertex> projected;  // this frame's, one per point
    std::vector<int> levels;            // this frame's light level per point
    std::uint8_t image[view_width * view_height];
    std::int16_t depth[view_width * view_height];
};

NaiveState naive;

// Twice the signed area of (a, b, p): which side of the line a-b p lies on.
float edge(const PeerVertex& a, const PeerVertex& b, float px, float py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Draws one triangle with colours c0, c1, c2 at its corners (all three the
// same for a flat face).
void draw_triangle(const PeerVertex& v0, const PeerVertex& v1, const PeerVertex& v2, float c0, float c1,
                   float c2) {
    const float area = edge(v0, v1, v2.x, v2.y);
    if (area == 0.0f) return;
    // The pixels whose centres (x + 0.5, y + 0.5) lie within the box.
    const int x_min = std::max(0, static_cast<int>(std::ceil(std::min({v0.x, v1.x, v2.x}) - 0.5f)));
    const int x_max = std::min(view_width - 1, static_cast<int>(std::floor(std::max({v0.x, v1.x, v2.x}) - 0.5f)));
    const int y_min = std::max(0, static_cast<int>(std::ceil(std::min({v0.y, v1.y, v2.y}) - 0.5f)));
    const int y_max = std::min(view_height - 1, static_cast<int>(std::floor(std::max({v0.y, v1.y, v2.y}) - 0.5f)));
    for (int y = y_min; y <= y_max; ++y)
        for (int x = x_min; x <= x_max; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            // Barycentric weights; a negative one puts the centre outside.
            const float w0 = edge(v1, v2, px, py) / area;
            const float w1 = edge(v2, v0, px, py) / area;
            const float w2 = edge(v0, v1, px, py) / area;
            if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
            const std::int16_t z = static_cast<std::int16_t>(w0 * v0.z + w1 * v1.z + w2 * v2.z);
            const int at = y * view_width + x;
            if (z > naive.depth[at]) continue;  // nearer is smaller; the later face wins a tie
            naive.depth[at] = z;
            naive.image[at] = static_cast<std::uint8_t>(c0 + w1 * (c1 - c0) + w2 * (c2 - c0));
        }
}

void draw_frame(const PeerTurn& turn) {
    std::fill(std::begin(naive.image), std::end(naive.image), 0);
    std::fill(std::begin(naive.depth), std::end(naive.depth), depth_clear);
    const PeerMesh& mesh = naive.mesh;
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        const PeerPoint& p = mesh.points[i];
        naive.projected[i] = peer_project(turn, p);
        if (naive.smooth) naive.levels[i] = peer_level(turn, p.nx, p.ny, p.nz);
    }
    for (const PeerFace& f : mesh.faces) {
        if (!peer_faces_viewer(turn, f)) continue;
        const PeerVertex& a = naive.projected[f.corner[0]];
        const PeerVertex& b = naive.projected[f.corner[1]];
        const PeerVertex& c = naive.projected[f.corner[2]];
        if (naive.smooth) {
            // Each corner's colour: the face's reflectance times the point's level.
            const float c0 = static_cast<float>((f.reflectance * naive.levels[f.corner[0]]) >> 8);
            const float c1 = static_cast<float>((f.reflectance * naive.levels[f.corner[1]]) >> 8);
            const float c2 = static_cast<float>((f.reflectance * naive.levels[f.corner[2]]) >> 8);
            draw_triangle(a, b, c, c0, c1, c2);
        } else {
            const float color = static_cast<float>(peer_flat_color(turn, f));
            draw_triangle(a, b, c, color, color, color);
        }
    }
    for (int y = 0; y < view_height; ++y)
        std::memcpy(peer_screen + y * screen_width + view_left, naive.image + y * view_width, view_width);
}

}  // namespace

int main(int argc, char** argv) {
    PeerOptions options;
    if (!parse_peer_options(argc, argv, false, options)) return 2;
    if (!load_peer_mesh(options.scene, naive.mesh)) return 1;
    naive.smooth = options.smooth;
    naive.projected.resize(naive.mesh.points.size());
    naive.levels.resize(naive.mesh.points.size());
    run_peer_frames(options, draw_frame, "naive float rasteriser, one thread");
    return 0;
}
