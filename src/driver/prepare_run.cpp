// Readying a run of frames: the one place that says what a run starts from.
#include <cstdint>
#include <cstring>

#include "driver.h"
#include "params/params.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

// A model drawn before keeps its points' levels and its faces' colours and
// marks; a run starts from a model as it was loaded.
void forget_lighting_of_model() {
    for (int i = 0; i < scene.num_points; ++i) scene.points[i].level = 0;
    for (int i = 0; i < scene.num_triangles; ++i) scene.triangles[i].color = scene.triangles[i].visible = 0;
}

// The buffers come from malloc; a frame reads only what it cleared first,
// so clearing them changes no frame, and runs after the first start from
// the same bytes as the first.
void clear_frame_buffers() {
    if (!depth_buffer) depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
    if (!color_buffer) color_buffer = alloc_color_buffer();
    std::memset(color_buffer, 0, color_buffer_bytes);
    for (int y = 0; y < viewport_height; ++y) std::memset(depth_buffer[y], 0, viewport_width * sizeof(std::int16_t));
}

}  // namespace

void start_model_lighting() {
    forget_lighting_of_model();
    last_light_pass = LightPass{};
    if (params.sun_synch) initial_lighting();
}

// The state a run leaves behind is set as a program starts with it, so that
// a second run in the same process draws what a fresh program draws.
void prepare_run() {
    clear_frame_buffers();
    frame_box = prev_box = clear_box = empty_box;
    color_scale = x_scale = y_scale = 0.0f;
    light_vec = view_vec = {0.0f, 0.0f, 0.0f};
    init_video();
    normalize_light();
    start_model_lighting();
}
