// The pointer in the window between two frames: how far the left button
// dragged, how many notches the wheel turned, whether the turning was asked
// back. The window's events are gathered here as plain numbers and handed to
// the core in widths of the picture, so no SDL type is needed.
#include "window.h"

namespace {

struct GatheredPointer {
    int drag_x, drag_y;  // window points moved with the left button held, right and down positive
    int wheel;           // notches away from the user, less those towards
    bool resume;         // a double-click or the middle button
};

// What the pointer did since the core last looked.
GatheredPointer gathered;

}  // namespace

void window_pointer_dragged(int dx, int dy) {
    gathered.drag_x += dx;
    gathered.drag_y += dy;
}

void window_pointer_wheel(int notches) { gathered.wheel += notches; }

void window_pointer_resume() { gathered.resume = true; }

void window_pointer_reset() { gathered = GatheredPointer {}; }

// Motion is summed in whole points and divided once, so the motion events
// of one frame make one turn, rounded once.
PointerInput window_take_pointer(int picture_width) {
    PointerInput input {};
    if (picture_width > 0) {
        input.drag_across = static_cast<double>(gathered.drag_x) / static_cast<double>(picture_width);
        input.drag_down = static_cast<double>(gathered.drag_y) / static_cast<double>(picture_width);
    }
    input.wheel = gathered.wheel;
    input.resume = gathered.resume;
    gathered = GatheredPointer {};
    return input;
}
