// Frames drawn out of the run's order: the light state a frame starts from,
// moved on without lighting anything, and a copy of the model readied to
// draw a frame from it.
#include <cstring>

#include "render_internal.h"
#include "params/params.h"
#include "render.h"
#include "scene/scene.h"

namespace {

constexpr int smooth_mode = 1;

// Two passes light a point alike when they were formed from the same light
// and settings, bit for bit.
bool lights_alike(const LightPass& a, const LightPass& b) {
    return std::memcmp(&a.light, &b.light, sizeof a.light) == 0 &&
           std::memcmp(&a.intensity, &b.intensity, sizeof a.intensity) == 0 &&
           std::memcmp(&a.ambient, &b.ambient, sizeof a.ambient) == 0 &&
           std::memcmp(&a.color_scale, &b.color_scale, sizeof a.color_scale) == 0;
}

// Whether the frame lights every point itself: a smooth frame lit by its own
// light, or one that keeps a light no point has been lit by yet.
bool frame_lights_points() {
    return params.render_mode == smooth_mode && (!params.sun_synch || !last_light_pass.levels_lit);
}

bool lights_points_here = false;  // of the frame being drawn

}  // namespace

LightState light_state() { return {last_light_pass, levels_pass}; }

void set_light_state(const LightState& state) {
    last_light_pass = state.last;
    levels_pass = state.levels;
}

// A model of no points and no faces makes every lighting step of the frame
// take its decisions and change the light state as it would, at no cost;
// the projection's turn is formed and dropped.
void advance_light_state(float theta, float phi) {
    const int points = scene.num_points;
    const int faces = scene.num_triangles;
    scene.num_points = scene.num_triangles = 0;
    (void)start_frame_projection(theta, phi);
    (void)start_frame_drawing();
    scene.num_points = points;
    scene.num_triangles = faces;
}

// With sun_synch off the frame lights whatever it draws itself. A smooth
// frame with the light kept draws the levels the last pass lit; a flat one
// the colours the kept light gives every face, which it forms again here
// when told they are not formed yet.
void ready_frame_out_of_order(LightPass& points_lit_by) {
    lights_points_here = frame_lights_points();
    if (!params.sun_synch) return;
    if (params.render_mode != smooth_mode) {
        last_light_pass.faces_coloured = false;
        return;
    }
    if (lights_points_here) return;
    if (points_lit_by.levels_lit && lights_alike(points_lit_by, levels_pass)) return;
    light_points_as(levels_pass);
    points_lit_by = levels_pass;
    points_lit_by.levels_lit = true;
}

void frame_drawn_out_of_order(LightPass& points_lit_by) {
    if (!lights_points_here) return;
    points_lit_by = levels_pass;
    points_lit_by.levels_lit = true;
}
