// A whole frame handed out to the parts as one job in three phases: each
// part projects its share of the points, sorts its share of the faces into
// the regions of rows, and draws its region, the parts waiting for each
// other between the phases (or for the pieces they read) instead of
// returning to the calling thread, which would hand out the next job after
// its own work in between.
#include "render_internal.h"
#include "parts/parts.h"
#include "render.h"
#include "scene/scene.h"

namespace {

enum FramePhase { projecting, sorting, drawing, frame_phases };

// What every part of the frame reads; the projection's boxes are written by
// the parts, each its own.
struct FrameInParts {
    ProjectionInParts projection;
    void (*after_projection)();
};

FrameInParts frame_in_parts;

// The box and what the drawing reads of it are set by part 0 before it
// sorts its share. Each part begins to draw as soon as it has sorted, and
// waits for each share's sorting only as it comes to that share's faces.
void run_phase(int phase, int part, int parts) {
    FrameInParts& frame = frame_in_parts;
    switch (phase) {
    case projecting:
        project_share(frame.projection, part, parts);
        break;
    case sorting:
        if (part == 0) {
            end_projection(frame.projection, parts);
            frame.after_projection();
        }
        sort_faces_share(part, parts);
        break;
    case drawing:
        draw_bands_of_part(part);
        break;
    }
}

}  // namespace

// Passes too small to share run on the calling thread, as run_pass runs
// them, so such a frame keeps its jobs apart. Everything lit before the
// drawing is lit before the projection here: none of it reads what the
// projection writes.
void render_frame(float theta, float phi, void (*after_projection)()) {
    const int parts = part_count();
    if (parts == 1 || scene.num_points < parts_worth_it || scene.num_triangles < parts_worth_it) {
        project_frame(theta, phi);
        after_projection();
        draw_frame();
        return;
    }
    frame_in_parts.projection = start_frame_projection(theta, phi);
    frame_in_parts.after_projection = after_projection;
    start_bands(start_frame_drawing(), BandWork::whole_frame);
    run_parts_in_phases(frame_phases, 1u << drawing,
                        [](int phase, int part, int parts) { run_phase(phase, part, parts); });
}
