// What the render files share and nobody else sees: the real-to-integer
// truncation and the culling test, inline where the per-point and per-face
// passes repeat them thousands of times a frame; running a pass in parts;
// the viewport's rows; and the drawing of the faces in bands.
#pragma once

#include <cmath>
#include <cstdint>

#include "parts/parts.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

// truncate_to_int, with the values a cast can take directly (all that the
// projection and lighting make) handled here and only the rest handed on.
inline std::int32_t truncate_quickly(double value) {
    if (std::fabs(value) < 2147483648.0) [[likely]]
        return static_cast<std::int32_t>(value);
    return truncate_to_int(value);
}

// The view direction in double, read once for a whole pass.
struct ViewDirection {
    double x, y, z;
};

inline ViewDirection view_direction() {
    return {static_cast<double>(view_vec.x), static_cast<double>(view_vec.y), static_cast<double>(view_vec.z)};
}

// True when culling keeps the face (a front face, whose normal points away
// from the viewer): the dot product of its normal with view_vec, formed in
// double and never stored, is below 0.
inline bool faces(const Triangle& face, const ViewDirection& view) {
    const double dot = static_cast<double>(face.nx) * view.x + static_cast<double>(face.ny) * view.y +
                       static_cast<double>(face.nz) * view.z;
    return dot < 0.0;
}

// ---- Lighting, inline where other passes light as they go ---------------

// The share of light a normal gets: the dot product with the light, scaled by
// intensity and kept from going negative, then lifted by the ambient share.
// Both steps are rounded to float32.
inline float light_term(float nx, float ny, float nz, const Vec3& light, float intensity, float ambient) {
    const double dot = static_cast<double>(nx) * static_cast<double>(light.x) +
                       static_cast<double>(ny) * static_cast<double>(light.y) +
                       static_cast<double>(nz) * static_cast<double>(light.z);
    float d = static_cast<float>(dot * static_cast<double>(intensity));
    if (d < 0.0f) d = 0.0f;
    return static_cast<float>((1.0 - static_cast<double>(ambient)) * static_cast<double>(d) +
                              static_cast<double>(ambient));
}

// color_scale keeps its fraction here: trunc(color_scale * L * reflectance),
// formed in double, then divided by 256 rounding down (an arithmetic shift).
inline std::uint8_t face_color(const Triangle& face, const LightPass& pass) {
    const float level = light_term(face.nx, face.ny, face.nz, pass.light, pass.intensity, pass.ambient);
    const double product = static_cast<double>(pass.color_scale) * static_cast<double>(level) *
                           static_cast<double>(face.reflectance);
    return static_cast<std::uint8_t>(truncate_quickly(product) >> 8);
}

// A face lit as light_faces lights it: turned away with culling on, only
// marked invisible (its colour kept, since nothing draws it); else coloured
// and marked visible. Returns whether it is drawn.
inline bool light_face(Triangle& face, const LightPass& pass, bool culling, const ViewDirection& view) {
    if (culling && !faces(face, view)) {
        face.visible = 0;
        return false;
    }
    face.color = face_color(face, pass);
    face.visible = 1;
    return true;
}

// K of a vertex pass: color_scale's integer part, low 8 bits.
inline double level_factor(const LightPass& pass) {
    return static_cast<std::uint8_t>(truncate_to_int(static_cast<double>(pass.color_scale)));
}

// A point's smooth level: L * K truncated, low 8 bits.
inline std::uint8_t vertex_level(const Point& point, const LightPass& pass, double k) {
    const float level = light_term(point.nx, point.ny, point.nz, pass.light, pass.intensity, pass.ambient);
    return static_cast<std::uint8_t>(truncate_quickly(static_cast<double>(level) * k));
}

// Make last_light_pass this frame's pass with the light given, as
// light_vertices and light_faces do, and return it; the caller then lights
// the points or faces with it in a pass of its own.
LightPass start_vertex_lighting(float lx, float ly, float lz);
LightPass start_face_lighting(float lx, float ly, float lz);

// Every point's level lit by the pass given, as light_vertices lights them,
// the light state left as it is.
void light_points_as(const LightPass& pass);

// project_points, with every point's level lit by the pass in the same walk
// over the points, as light_vertices would light it.
void project_and_light_points(float theta, float phi, const LightPass& light);

// For tests: the same projection (lit with light, unless it is null) done by
// the plain code alone, one point at a time, which the lanes must equal.
void project_points_one_by_one(float theta, float phi, const LightPass* light);

// ---- Passes in parts ------------------------------------------------------

// A pass over fewer points or faces than this runs on the calling thread
// alone: handing it out would cost more than the parts save.
constexpr int parts_worth_it = 256;

// Runs a per-point or per-face job in parts: at once, or one after another
// on this thread when the pass is small. Either way every part runs, so the
// parts' findings are laid out the same. job is called as job(part, parts).
template <class Job>
void run_pass(int items, const Job& job) {
    if (items >= parts_worth_it) {
        run_parts(job);
        return;
    }
    const int parts = part_count();
    for (int part = 0; part < parts; ++part) job(part, parts);
}

// ---- The frame in parts ------------------------------------------------------

// This frame's turn and zoom, read by every part of the projection.
struct Turn {
    double ct, st, cp, sp;  // cosines and sines of theta and phi, rounded to float32
    double column_scale, row_scale;
};

// A projection cut into parts: the turn, the light a lit projection lights
// the points with as it goes, and what each part finds, the box of its
// points (each on a line of its own, as each part writes its own).
struct alignas(64) PartBox {
    ScreenBox box;
};

struct ProjectionInParts {
    Turn turn;
    LightPass light;
    bool lit;
    PartBox found[max_parts];
};

ProjectionInParts start_projection(float theta, float phi, bool lit, const LightPass& light);
// The points of part `part`; every part of the count must run.
void project_share(ProjectionInParts& projection, int part, int parts);
// frame_box, from the parts' boxes.
void end_projection(const ProjectionInParts& projection, int parts);
// A frame's projection as project_frame would do it, not yet run: lit with
// this frame's light where project_frame lights the points.
ProjectionInParts start_frame_projection(float theta, float phi);

// A row clamped into the viewport's rows.
inline int clamp_row(int row) { return row < 0 ? 0 : row >= viewport_height ? viewport_height - 1 : row; }

// How draw_faces_in_bands draws: flat or smooth shading; the faces marked
// visible (as light_faces marks them), the faces lit here as light_faces
// would light them with the pass given (flat faces lit by the frame's own
// light: one walk over the faces instead of two), or the faces chosen here
// against view_vec when culling is on (as the smooth pass and the flat pass
// with the light fixed to the model choose them; flat faces are then marked
// visible or not as they are chosen); and whether each band clears its rows
// of clear_box first and copies them to the screen after (a whole frame) or
// only draws, or clears and draws without copying (a frame drawn out of
// the run's order, which its caller shows).
enum class Shading { flat, smooth };
enum class FaceChoice { by_mark, lit_here, by_view };
enum class BandWork { draw_only, whole_frame, unshown };

// Draws, in model order, the faces chosen as above, the viewport cut into
// bands of rows that the parts share out among themselves; light is read
// only by FaceChoice::lit_here.
void draw_faces_in_bands(Shading shading, FaceChoice choice, BandWork work, const LightPass& light);

// How a frame's faces are drawn, as draw_frame would draw them, with what
// has to be lit before the drawing already lit (a smooth frame's points lit
// by its projection being taken as lit).
struct FrameDrawing {
    Shading shading;
    FaceChoice choice;
    LightPass light;
};
FrameDrawing start_frame_drawing();

// draw_faces_in_bands in pieces, for a frame whose jobs are one job in
// phases: the drawing readied (the cuts and counters for the part count,
// which is more than one), then every share of the faces sorted into the
// regions, then every part's drawing.
void start_bands(const FrameDrawing& drawing, BandWork work);
void sort_faces_share(int share, int parts);
void draw_bands_of_part(int part);
