// The keys read while rendering: toggles, steps and the quit keys; and the
// pointer, which maps onto the same parameters.
#include <cstdint>
#include <numbers>

#include "driver.h"
#include "params/params.h"
#include "platform/pc_keys.h"
#include "platform/platform.h"

namespace {

// The constants are doubles; a step is tested and formed in double and
// stored as float32, so values at the ends land just inside or outside.
constexpr double bounded_step = 0.1;
constexpr double step_up_limit = 0.9;    // an increase needs the field at most this
constexpr double step_down_limit = 0.1;  // a decrease needs the field at least this
constexpr double angle_step_change = 0.01;
constexpr double drag_turn = std::numbers::pi;  // radians turned by a drag across the whole picture

float plus(float field, double amount) {
    return static_cast<float>(static_cast<double>(field) + amount);
}

void toggle(std::int16_t& flag) { flag = static_cast<std::int16_t>(flag ^ 1); }

// scale, intensity and ambient stay within 0..1 through these.
void step_up(float& field) {
    if (static_cast<double>(field) <= step_up_limit) field = plus(field, bounded_step);
}
void step_down(float& field) {
    if (static_cast<double>(field) >= step_down_limit) field = plus(field, -bounded_step);
}

// While the angle turns by itself the arrows change its step, otherwise they
// move the angle by the step; neither is wrapped here (the next automatic
// advance wraps the angle).
void arrow(std::int16_t automatic, float& step, float& angle, double direction) {
    if (automatic)
        step = plus(step, direction * angle_step_change);
    else
        angle = plus(angle, direction * static_cast<double>(step));
}

void plain_key(std::uint8_t code) {
    switch (code) {
        case key_escape: case 'q': case key_ctrl_s: leave_to_dos();
        case 'F': case 'f': toggle(params.render_mode); break;
        case 'C': case 'c': toggle(params.culling); break;
        case 'S': case 's': toggle(params.sun_synch); break;
        case 'T': case 't': toggle(params.theta_auto); break;
        case 'P': case 'p': toggle(params.phi_auto); break;
        case '+': step_up(params.scale); break;
        case '-': step_down(params.scale); break;
        default: break;  // every other code, Q among them, is dropped
    }
}

// Scan codes 74, 76 and 78 (keypad minus, 5, plus) and everything outside
// 71..81 are dropped.
void extended_key(std::uint8_t scan) {
    switch (scan) {
        case scan_home: step_up(params.ambient); break;
        case scan_end: step_down(params.ambient); break;
        case scan_page_up: step_up(params.intensity); break;
        case scan_page_down: step_down(params.intensity); break;
        case scan_up: arrow(params.phi_auto, params.phi_step, params.phi, 1.0); break;
        case scan_down: arrow(params.phi_auto, params.phi_step, params.phi, -1.0); break;
        case scan_right: arrow(params.theta_auto, params.theta_step, params.theta, 1.0); break;
        case scan_left: arrow(params.theta_auto, params.theta_step, params.theta, -1.0); break;
        default: break;
    }
}

// A drag sets its angle as a command does: that automatic turn stops, and
// the angle is stored as float32 and wrapped. Both angles wrap into
// [0, 2 pi), as the automatic turn wraps them, so a drag goes on smoothly
// through a half turn of phi.
void drag_angle(float& angle, std::int16_t& automatic, double picture_widths) {
    if (picture_widths == 0.0) return;
    angle = wrap_angle_2pi(plus(angle, picture_widths * drag_turn));
    automatic = 0;
}

}  // namespace

// Each wheel notch is a + or - key, so the wheel zooms in the same steps and
// within the same bounds.
void apply_pointer(const PointerInput& pointer) {
    drag_angle(params.theta, params.theta_auto, pointer.drag_across);
    drag_angle(params.phi, params.phi_auto, pointer.drag_down);
    for (int notch = 0; notch < pointer.wheel; ++notch) step_up(params.scale);
    for (int notch = 0; notch > pointer.wheel; --notch) step_down(params.scale);
    if (pointer.resume) params.theta_auto = params.phi_auto = 1;
}

namespace {

const char window_controls[] =
    "f flat/smooth  c culling  s light on the model\n"
    "t p turning on/off  + - zoom\n"
    "arrows: turn, or change the turning step\n"
    "home end ambient  pgup pgdn intensity\n"
    "f12 screenshot  alt+enter full screen\n"
    "f1 this help  f5 reload  esc q quit\n"
    "mouse: drag turns, wheel zooms,\n"
    "double-click or middle button turns again\n"
    "\n";

// A terminal has no pointer and no full screen of ours. The lines are
// narrow, so that on 80x24 the panel stands beside the whole picture, and
// few, so that it and the parameters fit in 24 rows.
const char terminal_controls[] =
    "f flat/smooth  c culling\n"
    "s light on the model\n"
    "t p turning  + - zoom\n"
    "arrows turn (or its step)\n"
    "home end ambient\n"
    "pgup pgdn intensity\n"
    "f1 help  f12 screenshot\n"
    "f5 reload  esc q quit\n";

}  // namespace

const char* controls_help() { return video_in_window() ? window_controls : terminal_controls; }

// Every waiting key, in the order typed; the second byte of an extended key
// is read at once, without a further waiting test.
void handle_keys() {
    while (key_waiting()) {
        const std::uint8_t code = read_key();
        if (code != key_extended)
            plain_key(code);
        else
            extended_key(read_key());
    }
    apply_pointer(take_pointer_input());
}
