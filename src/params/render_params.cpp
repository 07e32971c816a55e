// The parameter record with its defaults, the two angle wraps and the show listing.
#include <algorithm>
#include <cmath>
#include <cstdarg>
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

// Appends to the listing; text beyond the buffer is cut off.
struct Listing {
    char* buffer;
    std::size_t size;
    std::size_t used;
};

void add_line(Listing& listing, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add_line(Listing& listing, const char* format, ...) {
    if (listing.used + 1 >= listing.size) return;
    va_list values;
    va_start(values, format);
    int length = std::vsnprintf(listing.buffer + listing.used, listing.size - listing.used, format, values);
    va_end(values);
    if (length > 0) listing.used = std::min(listing.size - 1, listing.used + static_cast<std::size_t>(length));
}

// An angle line shows "auto" while the angle advances by itself.
void add_angle(Listing& listing, const char* label, std::int16_t automatic, float angle) {
    if (automatic)
        add_line(listing, "%s= auto\n", label);
    else
        add_line(listing, "%s= %8.5f\n", label, static_cast<double>(angle));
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

void list_parameters(char* buffer, std::size_t size) {
    if (size == 0) return;
    buffer[0] = '\0';
    Listing listing {buffer, size, 0};
    add_line(listing, "render_mode = %s\n", params.render_mode ? "smooth" : "flat");
    add_line(listing, "max_frames  = %d\n", params.max_frames);
    add_line(listing, "culling     = %s\n", on_off(params.culling));
    add_line(listing, "sun_synch   = %s\n", on_off(params.sun_synch));
    add_line(listing, "lx          = %8.5f\n", static_cast<double>(params.lx));
    add_line(listing, "ly          = %8.5f\n", static_cast<double>(params.ly));
    add_line(listing, "lz          = %8.5f\n", static_cast<double>(params.lz));
    add_line(listing, "intensity   = %8.5f\n", static_cast<double>(params.intensity));
    add_line(listing, "ambient     = %8.5f\n", static_cast<double>(params.ambient));
    add_line(listing, "scale       = %8.5f\n", static_cast<double>(params.scale));
    add_line(listing, "theta_step  = %8.5f\n", static_cast<double>(params.theta_step));
    add_angle(listing, "theta       ", params.theta_auto, params.theta);
    add_line(listing, "phi_step    = %8.5f\n", static_cast<double>(params.phi_step));
    add_angle(listing, "phi         ", params.phi_auto, params.phi);
}

void show_parameters() {
    char listing[parameter_listing_size];
    list_parameters(listing, sizeof listing);
    clear_console();
    std::printf("Kelver Parameters:\n\n");
    std::fputs(listing, stdout);
    std::printf("\n\n");
}
