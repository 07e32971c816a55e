// The draw passes, which hand the faces to be drawn to the triangle rasteriser.
#include "face_tests.h"
#include "params/params.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

namespace {

constexpr int smooth_mode = 1;  // render_mode 1 is smooth; every other value flat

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
void draw_smooth_pass() { draw_faces_in_bands(true); }

// No culling test of its own: it draws what the last light_faces marked.
void draw_flat_pass() { draw_faces_in_bands(false); }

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
