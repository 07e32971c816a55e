// The converted scene as kelver draws it: its own loader, sizing, normals,
// render and raster, run from the defaults frame after frame.
#include <cstdlib>

#include "driver/driver.h"
#include "fidelity.h"
#include "params/params.h"
#include "projection.h"
#include "raster/raster.h"
#include "scene/scene.h"

namespace {

FrameView view_of_frame() {
    return {params.theta, params.phi,     light_vec, view_vec, color_scale,
            params.intensity, params.ambient, x_scale,   y_scale};
}

Picture capture() {
    Picture picture = blank_picture();
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) {
            picture.color[y * viewport_width + x] = color_buffer[y * viewport_width + x];
            picture.depth[y * viewport_width + x] = depth_buffer[y][x];
        }
    return picture;
}

Extent scene_extent(const FrameView& view) {
    const ViewTurn turn = view_turn(view);
    Extent extent = empty_extent();
    for (int i = 0; i < scene.num_points; ++i) {
        const Point& p = scene.points[i];
        widen_extent(extent, project_point(turn, p.x, p.y, p.z));
    }
    return extent;
}

}  // namespace

namespace {

// A run of frames from the defaults, but for culling; captures every tenth.
void run_frames(bool culling, SceneFrames& frames) {
    params = default_params;
    params.culling = culling ? 1 : 0;
    prepare_run();
    for (int frame = 1; frame <= fidelity_frames * fidelity_frame_gap; ++frame) {
        run_frame();
        if (frame % fidelity_frame_gap != 0) continue;
        if (!culling) {
            frames.unculled.push_back(capture());
            continue;
        }
        frames.views.push_back(view_of_frame());
        frames.pictures.push_back(capture());
        frames.extents.push_back(scene_extent(frames.views.back()));
    }
}

}  // namespace

std::string draw_scene_frames(const std::string& scene_text, SceneFrames& frames) {
    // A scene loaded before is let go: the loader makes new arrays.
    std::free(scene.points);
    std::free(scene.triangles);
    scene = Scene{};
    if (const char* failure = parse_scene_text(scene_text.data(), scene_text.size(), scene)) return failure;
    normalize_model();
    compute_normals();
    frames = SceneFrames{};
    run_frames(true, frames);
    run_frames(false, frames);
    return "";
}
