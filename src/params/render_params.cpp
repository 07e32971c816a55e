// The parameter record with its defaults, the two angle wraps and the show listing.
#include <cmath>
#include <cstdio>

#include "params.h"
#include "platform/platform.h"

namespace {

// Angles are wrapped with these decimal values taken as doubles. Adding
// 200 pi first brings every angle down to -200 pi into the positive range.
constexpr double two_hundred_pi = 628.318530718;
constexpr double two_pi = 6.28318530718;
constexpr double pi = 3.14159265359;

// theta_step and ambient are one float32 step below the floats nearest 0.1
// and 0.2 (bit patterns 3DCCCCCC and 3E4CCCCC); the turn per frame and the
// key steps of ambient depend on exactly these values.
constexpr float theta_step_default = 0x1.999998p-4f;
constexpr float ambient_default = 0x1.999998p-3f;

constexpr RenderParams defaults = {
    .theta = 0.0f,
    .theta_step = theta_step_default,
    .phi = 0.0f,
    .phi_step = 0.02f,
    .lx = 0.5f,
    .ly = 0.5f,
    .lz = -1.0f,
    .intensity = 1.0f,
    .ambient = ambient_default,
    .scale = 1.0f,
    .render_mode = 0,
    .culling = 1,
    .sun_synch = 0,
    .theta_auto = 1,
    .phi_auto = 1,
    .max_frames = 0,
};

const char* on_off(std::int16_t flag) { return flag ? "on" : "off"; }

// An angle line shows "auto" while the angle advances by itself.
void show_angle(const char* label, std::int16_t automatic, float angle) {
    if (automatic)
        std::printf("%s= auto\n", label);
    else
        std::printf("%s= %8.5f\n", label, static_cast<double>(angle));
}

}  // namespace

// Both are constant-initialised, so the defaults hold before any code runs.
const RenderParams default_params = defaults;
RenderParams params = defaults;

float wrap_angle_2pi(float x) {
    return static_cast<float>(std::fmod(static_cast<double>(x) + two_hundred_pi, two_pi));
}

float wrap_angle_pi(float x) {
    return static_cast<float>(std::fmod(static_cast<double>(x) + two_hundred_pi, pi));
}

void show_parameters() {
    clear_console();
    std::printf("Kelver Parameters:\n\n");
    std::printf("render_mode = %s\n", params.render_mode ? "smooth" : "flat");
    std::printf("max_frames  = %d\n", params.max_frames);
    std::printf("culling     = %s\n", on_off(params.culling));
    std::printf("sun_synch   = %s\n", on_off(params.sun_synch));
    std::printf("lx          = %8.5f\n", static_cast<double>(params.lx));
    std::printf("ly          = %8.5f\n", static_cast<double>(params.ly));
    std::printf("lz          = %8.5f\n", static_cast<double>(params.lz));
    std::printf("intensity   = %8.5f\n", static_cast<double>(params.intensity));
    std::printf("ambient     = %8.5f\n", static_cast<double>(params.ambient));
    std::printf("scale       = %8.5f\n", static_cast<double>(params.scale));
    std::printf("theta_step  = %8.5f\n", static_cast<double>(params.theta_step));
    show_angle("theta       ", params.theta_auto, params.theta);
    std::printf("phi_step    = %8.5f\n", static_cast<double>(params.phi_step));
    show_angle("phi         ", params.phi_auto, params.phi);
    std::printf("\n\n");
}
