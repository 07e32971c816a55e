// Lighting: the light's normalisation, smooth vertex levels, flat face colours.
#include <cfloat>
#include <cmath>

#include "render_internal.h"
#include "params/params.h"
#include "render.h"
#include "scene/scene.h"

float color_scale = 0.0f;
LightPass last_light_pass = {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.0f, false, false, false};
LightPass levels_pass = last_light_pass;

namespace {

constexpr double color_scale_factor = 200.0;  // intensity 1 gives colours up to 199

// What a pass is formed with this frame; kept for the light fixed to the model.
LightPass this_pass(float lx, float ly, float lz) {
    return {{lx, ly, lz}, params.intensity, params.ambient, color_scale, true, false, last_light_pass.levels_lit};
}

float color_scale_of(float intensity) {
    return static_cast<float>(static_cast<double>(intensity) * color_scale_factor);
}

// The points of one part of light_vertices, with the pass's light.
void light_vertex_part(const LightPass& pass, int part, int parts) {
    const double k = level_factor(pass);
    Point* const points = scene.points;
    const int count = scene.num_points;
    const int end = part_share_start(count, part + 1, parts);
    for (int i = part_share_start(count, part, parts); i < end; ++i) points[i].level = vertex_level(points[i], pass, k);
}

// The faces of one part of light_faces.
void light_face_part(const LightPass& pass, int part, int parts) {
    const bool culling = params.culling != 0;
    const ViewDirection view = view_direction();
    Triangle* const triangles = scene.triangles;
    const int count = scene.num_triangles;
    const int end = part_share_start(count, part + 1, parts);
    for (int i = part_share_start(count, part, parts); i < end; ++i) light_face(triangles[i], pass, culling, view);
}

// Each part reads its own copy of the pass, taken before the hand-out.
void light_vertices_in_parts(const LightPass& pass) {
    run_pass(scene.num_points, [pass](int part, int parts) { light_vertex_part(pass, part, parts); });
}

}  // namespace

// A zero vector has no direction to keep: it stays (0, 0, 0) and the model is
// lit by the ambient share alone. The length is rounded to float32 only
// inside the normal float range: a light set near FLT_MAX would get an
// infinite length and collapse to zero, and one of a few denormal steps
// would come out far from unit length, so there the double is kept.
void normalize_light() {
    const double x = params.lx;
    const double y = params.ly;
    const double z = params.lz;
    double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) return;
    if (length >= FLT_MIN && length <= FLT_MAX) length = static_cast<float>(length);
    params.lx = static_cast<float>(x / length);
    params.ly = static_cast<float>(y / length);
    params.lz = static_cast<float>(z / length);
}

// K is color_scale's integer part, low 8 bits; the level is L * K truncated,
// low 8 bits. Smooth and flat round differently on purpose: one face can come
// out one index apart between the two.
void light_vertices(float lx, float ly, float lz) { light_vertices_in_parts(start_vertex_lighting(lx, ly, lz)); }

// A face that culling drops is only marked invisible; its colour is left
// as it was, since nothing draws it.
void light_faces(float lx, float ly, float lz) {
    const LightPass pass = start_face_lighting(lx, ly, lz);
    run_pass(scene.num_triangles, [pass](int part, int parts) { light_face_part(pass, part, parts); });
}

LightPass start_vertex_lighting(float lx, float ly, float lz) {
    last_light_pass = this_pass(lx, ly, lz);
    last_light_pass.levels_lit = true;
    levels_pass = last_light_pass;
    return last_light_pass;
}

LightPass start_face_lighting(float lx, float ly, float lz) {
    last_light_pass = this_pass(lx, ly, lz);
    return last_light_pass;
}

// The light (lx, ly, lz) is taken as it stands, in model coordinates.
void initial_lighting() {
    color_scale = color_scale_of(params.intensity);
    if (params.render_mode == 1)
        light_vertices(params.lx, params.ly, params.lz);
    else
        light_faces(params.lx, params.ly, params.lz);
}

// Only the pass's own fields are set: color_scale is this frame's and stays so.
void keep_light_fixed_to_model() {
    if (last_light_pass.done) return;
    last_light_pass = {{params.lx, params.ly, params.lz}, params.intensity, params.ambient,
                       color_scale_of(params.intensity), true, false, false};
}

void colour_faces_with_last_pass() {
    keep_light_fixed_to_model();
    for (int i = 0; i < scene.num_triangles; ++i) {
        Triangle& face = scene.triangles[i];
        face.color = face_color(face, last_light_pass);
    }
    last_light_pass.faces_coloured = true;
}

// The levels are lit with the kept light as it stands; last_light_pass stays
// that light, so flat drawing afterwards colours with the same one.
void light_unlit_vertices_with_last_pass() {
    keep_light_fixed_to_model();
    if (last_light_pass.levels_lit) return;
    last_light_pass.levels_lit = true;
    levels_pass = last_light_pass;
    light_vertices_in_parts(last_light_pass);
}

void light_points_as(const LightPass& pass) { light_vertices_in_parts(pass); }
