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

// A row clamped into the viewport's rows.
inline int clamp_row(int row) { return row < 0 ? 0 : row >= viewport_height ? viewport_height - 1 : row; }

// How many of this frame's projected points lie on each viewport row (those
// above or below it counted on the first or last row): where the frame's
// work lies, for cutting it into bands of equal work.
extern int points_on_row[];

// How draw_faces_in_bands draws: flat or smooth shading; the faces marked
// visible (as light_faces marks them for the flat pass) or the faces chosen
// here against view_vec when culling is on (as the smooth pass and the flat
// pass with the light fixed to the model choose them; flat faces are then
// marked visible or not as they are chosen); and whether each band clears
// its rows of clear_box first and copies them to the screen after (a whole
// frame) or only draws.
enum class Shading { flat, smooth };
enum class FaceChoice { by_mark, by_view };
enum class BandWork { draw_only, whole_frame };

// Draws, in model order, the faces chosen as above, the viewport cut into
// one band of rows per part.
void draw_faces_in_bands(Shading shading, FaceChoice choice, BandWork work);
