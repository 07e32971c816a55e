// The draw passes, which hand the faces to be drawn to the triangle rasteriser.
#include "face_tests.h"
#include "params/params.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

namespace {

constexpr int smooth_mode = 1;  // render_mode 1 is smooth; every other value flat

// A corner's colour in one face: the product of two bytes fits 16 bits
// unsigned, so the shift gives 0..254.
std::int16_t corner_color(const Triangle& face, const Point& point) {
    return static_cast<std::int16_t>((face.reflectance * point.level) >> 8);
}

}  // namespace

// With sun_synch on nothing is lit in the frame: the model keeps the light
// of the last lighting pass, which turns with it.
void light_and_draw() {
    if (params.render_mode == smooth_mode) {
        if (!params.sun_synch) light_vertices(light_vec.x, light_vec.y, light_vec.z);
        draw_smooth_pass();
    } else if (!params.sun_synch) {
        light_faces(light_vec.x, light_vec.y, light_vec.z);
        draw_flat_pass();
    } else {
        draw_fixed_light_flat();
    }
}

// Culls against this frame's view_vec itself, since levels belong to points
// and say nothing of which faces are seen.
// The rasteriser touches neither the model nor the parameters, so both are
// read once for the pass.
void draw_smooth_pass() {
    const bool culling = params.culling != 0;
    const ViewDirection view = view_direction();
    const Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    const int count = scene.num_triangles;
    for (int i = 0; i < count; ++i) {
        const Triangle& face = triangles[i];
        if (culling && !faces(face, view)) continue;
        const Point& p0 = points[face.pt0];
        const Point& p1 = points[face.pt1];
        const Point& p2 = points[face.pt2];
        fill_triangle_smooth(p0.sx, p0.sy, p0.sz, corner_color(face, p0), p1.sx, p1.sy, p1.sz,
                             corner_color(face, p1), p2.sx, p2.sy, p2.sz, corner_color(face, p2));
    }
}

// No culling test of its own: it draws what the last light_faces marked.
void draw_flat_pass() {
    const Triangle* const triangles = scene.triangles;
    const Point* const points = scene.points;
    const int count = scene.num_triangles;
    for (int i = 0; i < count; ++i) {
        const Triangle& face = triangles[i];
        if (!face.visible) continue;
        const Point& p0 = points[face.pt0];
        const Point& p1 = points[face.pt1];
        const Point& p2 = points[face.pt2];
        fill_triangle_flat(p0.sx, p0.sy, p0.sz, p1.sx, p1.sy, p1.sz, p2.sx, p2.sy, p2.sz, face.color);
    }
}

// light_faces colours only the faces it keeps, and with the light fixed to
// the model the kept faces change as the model turns; so every face is
// coloured once from the last pass's light, and the faces to draw are chosen
// again in each frame, as the smooth pass does.
void draw_fixed_light_flat() {
    if (!last_light_pass.faces_coloured) colour_faces_with_last_pass();
    const bool culling = params.culling != 0;
    const ViewDirection view = view_direction();
    for (int i = 0; i < scene.num_triangles; ++i) {
        Triangle& face = scene.triangles[i];
        face.visible = !culling || faces(face, view) ? 1 : 0;
    }
    draw_flat_pass();
}
