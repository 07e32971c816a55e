// Arithmetic that the per-point and per-face passes repeat thousands of times
// a frame, inline where they use it: the real-to-integer truncation and the
// culling test. Private to the render files.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/platform.h"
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

// True when the face turns toward the viewer: the dot product of its normal
// with the view direction, formed in double and never stored, is below 0.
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
// parts' findings are laid out the same.
inline void run_pass(int items, PartJob job) {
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

// Draws, in model order, the faces chosen against the view (culling against
// view_vec when it is on, as the smooth pass chooses; flat faces are marked
// visible or not as they are chosen) or else the faces marked visible (as the
// flat pass draws them), the viewport cut into one band of rows per part.
// For a whole frame each band first clears its rows of clear_box and
// afterwards copies them to the screen.
void draw_faces_in_bands(bool smooth, bool by_view, bool whole_frame);
