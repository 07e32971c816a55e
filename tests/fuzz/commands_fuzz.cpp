// Fuzz target: arbitrary bytes as standard input of a whole run on a small
// solid. The command interpreter reads what it takes; the rest are the keys
// of a render of at most two frames. quit and exit in the command phase
// end with status 1, quit keys while rendering with 0, and every other run
// returns; afterwards every parameter is in its range.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "harness.h"
#include "params/params.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

// Every waiting key is handled in the first frame; the second turns the model
// further with what the keys set and merges its box with the first.
constexpr std::int16_t frame_limit = 2;

enum class Phase { commands, rendering };
Phase phase = Phase::commands;

// The solid as loaded and prepared once; each run starts from a copy, since
// rendering writes levels, colours and screen positions into the records.
Scene prepared{};

void load_small_solid() {
    const char* path = KELVER_SOURCE_DIR "/examples/cube.scene";
    FILE* file = std::fopen(path, "r");
    require(file != nullptr, "cannot open examples/cube.scene");
    require(parse_scene(file, scene) == nullptr, "examples/cube.scene does not load");
    std::fclose(file);
    normalize_model();
    compute_normals();
    prepared = scene;
    prepared.points = static_cast<Point*>(std::malloc(sizeof(Point) * static_cast<std::size_t>(scene.num_points)));
    prepared.triangles =
        static_cast<Triangle*>(std::malloc(sizeof(Triangle) * static_cast<std::size_t>(scene.num_triangles)));
    std::memcpy(prepared.points, scene.points, sizeof(Point) * static_cast<std::size_t>(scene.num_points));
    std::memcpy(prepared.triangles, scene.triangles,
                sizeof(Triangle) * static_cast<std::size_t>(scene.num_triangles));
}

void restore_solid() {
    std::memcpy(scene.points, prepared.points, sizeof(Point) * static_cast<std::size_t>(scene.num_points));
    std::memcpy(scene.triangles, prepared.triangles,
                sizeof(Triangle) * static_cast<std::size_t>(scene.num_triangles));
}

double light_length() {
    const double x = params.lx, y = params.ly, z = params.lz;
    return std::sqrt(x * x + y * y + z * z);
}

// Once normalised the light has length 1; only a zero light stays zero.
void check_normalised_light(bool zero) {
    if (zero)
        require(light_length() == 0.0, "a zero light did not stay zero");
    else
        require(std::fabs(light_length() - 1.0) < 1e-5, "the normalised light does not have length 1");
}

void check_clear_box() {
    require(clear_box.x_min >= 0 && clear_box.x_max < viewport_width && clear_box.y_min >= 0 &&
                clear_box.y_max < viewport_height,
            "the clear region leaves the viewport");
}

// The driver's order from the command phase on, with the frame count bounded.
void run_from_commands() {
    phase = Phase::commands;
    run_commands(stdin);
    phase = Phase::rendering;
    if (params.max_frames == 0 || params.max_frames > frame_limit) params.max_frames = frame_limit;
    const bool zero_light = params.lx == 0.0f && params.ly == 0.0f && params.lz == 0.0f;
    prepare_run();
    check_normalised_light(zero_light);
    video_set_paced(false);
    for (int frame = 0; frame < params.max_frames; ++frame) {
        run_frame();
        check_clear_box();
    }
    set_video_mode(mode_text);
}

bool is_flag(std::int16_t value) { return value == 0 || value == 1; }
bool is_unit(float value) { return value >= 0.0f && value <= 1.0f; }

void check_parameters() {
    require(is_flag(params.render_mode) && is_flag(params.culling) && is_flag(params.sun_synch) &&
                is_flag(params.theta_auto) && is_flag(params.phi_auto),
            "a switch holds neither 0 nor 1");
    require(is_unit(params.intensity) && is_unit(params.ambient) && is_unit(params.scale),
            "intensity, ambient or scale left 0..1");
    const float reals[] = {params.theta, params.theta_step, params.phi, params.phi_step,
                           params.lx,    params.ly,         params.lz};
    for (float value : reals) require(std::isfinite(value), "a parameter is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_console();
    load_small_solid();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    params = default_params;
    restore_solid();
    FILE* input = open_bytes(data, size);
    FILE* console = stdin;
    stdin = input;
    const int status = run_contained(run_from_commands);
    stdin = console;
    std::fclose(input);
    if (phase == Phase::commands)
        require(status == 1, "the command phase ended with a status other than 1");
    else
        require(status == 0 || status == no_exit, "rendering ended with a status other than 0");
    check_parameters();
    return 0;
}
