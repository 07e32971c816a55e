// The page's mouse, as the window's: a drag turns the model, and a
// double-click or the middle button lets both angles turn by themselves
// again. The page calls these between frames; the wheel is sent as the + and
// - keys, so it steps and clamps the zoom exactly as they do.
#include <emscripten.h>

#include "params/params.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A drag across the whole picture is half a turn, either way.
constexpr double radians_per_column = pi / 320.0;
constexpr double radians_per_row = pi / 200.0;

}  // namespace

// Motion in screen pixels; moving right turns as the right arrow does, moving
// up tilts as the up arrow does. The angle moved stops turning by itself, as
// setting it by command does, and is wrapped as the commands wrap it.
extern "C" EMSCRIPTEN_KEEPALIVE void kelver_web_drag(double columns, double rows) {
    if (columns != 0.0) {
        params.theta_auto = 0;
        params.theta = wrap_angle_2pi(
            static_cast<float>(static_cast<double>(params.theta) + columns * radians_per_column));
    }
    if (rows != 0.0) {
        params.phi_auto = 0;
        params.phi = wrap_angle_pi(static_cast<float>(static_cast<double>(params.phi) - rows * radians_per_row));
    }
}

extern "C" EMSCRIPTEN_KEEPALIVE void kelver_web_turn_again() {
    params.theta_auto = 1;
    params.phi_auto = 1;
}
