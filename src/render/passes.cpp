// The draw passes, which hand the faces to be drawn to the triangle rasteriser.
#include "render_internal.h"
#include "params/params.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

namespace {

constexpr int smooth_mode = 1;  // render_mode 1 is smooth; every other value flat

// Whether a smooth frame's points are lit with this frame's light, which
// project_frame does as it projects them.
bool smooth_frame_lit_by_projection() { return params.render_mode == smooth_mode && !params.sun_synch; }

void draw(Shading shading, FaceChoice choice, BandWork work) {
    draw_faces_in_bands(shading, choice, work, last_light_pass);
}

// light_faces colours only the faces it keeps, and with the light fixed to
// the model the kept faces change as the model turns; so every face is
// coloured once from the last pass's light, and the faces to draw are chosen
// again in each frame, against this frame's view, as the smooth pass does.
//
// With sun_synch on the model keeps the light of the last lighting pass,
// which turns with it; only levels that no pass has set yet are lit, once.
// Flat faces lit by this frame's light are lit as the bands sort them.
FrameDrawing drawing_as(bool levels_lit) {
    if (params.render_mode == smooth_mode) {
        if (!params.sun_synch) {
            if (!levels_lit) light_vertices(light_vec.x, light_vec.y, light_vec.z);
        } else {
            light_unlit_vertices_with_last_pass();
        }
        return {Shading::smooth, FaceChoice::by_view, last_light_pass};
    }
    if (!params.sun_synch)
        return {Shading::flat, FaceChoice::lit_here, start_face_lighting(light_vec.x, light_vec.y, light_vec.z)};
    if (!last_light_pass.faces_coloured) colour_faces_with_last_pass();
    return {Shading::flat, FaceChoice::by_view, last_light_pass};
}

void light_and_draw_as(BandWork work, bool levels_lit) {
    const FrameDrawing drawing = drawing_as(levels_lit);
    draw_faces_in_bands(drawing.shading, drawing.choice, work, drawing.light);
}

}  // namespace

void project_frame(float theta, float phi) {
    if (smooth_frame_lit_by_projection())
        project_and_light_points(theta, phi, start_vertex_lighting(light_vec.x, light_vec.y, light_vec.z));
    else
        project_points(theta, phi);
}

ProjectionInParts start_frame_projection(float theta, float phi) {
    if (smooth_frame_lit_by_projection())
        return start_projection(theta, phi, true, start_vertex_lighting(light_vec.x, light_vec.y, light_vec.z));
    return start_projection(theta, phi, false, last_light_pass);
}

FrameDrawing start_frame_drawing() { return drawing_as(smooth_frame_lit_by_projection()); }

void light_and_draw() { light_and_draw_as(BandWork::draw_only, false); }

// Nothing that lighting reads or writes is touched by the clear, and nothing
// the copy reads is touched after the band's drawing, so each band can clear,
// draw and copy its own rows on its own.
void draw_frame() { light_and_draw_as(BandWork::whole_frame, smooth_frame_lit_by_projection()); }

void render_frame_unshown(float theta, float phi, void (*after_projection)()) {
    project_frame(theta, phi);
    after_projection();
    light_and_draw_as(BandWork::unshown, smooth_frame_lit_by_projection());
}

// Culls against this frame's view_vec itself, since levels belong to points
// and say nothing of which faces are seen.
void draw_smooth_pass() { draw(Shading::smooth, FaceChoice::by_view, BandWork::draw_only); }

// No culling test of its own: it draws what the last light_faces marked.
void draw_flat_pass() { draw(Shading::flat, FaceChoice::by_mark, BandWork::draw_only); }
