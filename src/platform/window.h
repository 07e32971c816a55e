// Private to the window back-end: its picture geometry, its screenshot key and
// the calls between its window side and its keyboard side. No SDL type
// appears here, so the geometry and the screenshot build and test everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// ---- Picture geometry (window_shape.cpp) ----------------------------------

// A VGA monitor drew the 200 rows of mode 13h over the height of a 4:3 tube,
// so the picture is 320 wide by 240 high in square pixels.
constexpr int picture_width = 320;
constexpr int picture_height = 240;

// A rectangle in window pixels: left, top, width, height.
struct PictureRect {
    int x, y, w, h;
};

// The largest whole multiple of 320x240 that fits comfortably (nine tenths of
// each side) inside a desktop area of the given size; at least 1.
int default_window_scale(int desktop_w, int desktop_h);

// The largest 4:3 rectangle centred in an area of the given size (the window's
// drawable pixels); the rest is black bars. Empty for an empty area.
PictureRect letterbox_rect(int area_w, int area_h);

// The smallest whole factor that takes source pixels to at least target, no
// smaller than 1 and no larger than limit / source (the renderer's biggest
// texture side); the window enlarges 320x200 by such factors without blur.
int whole_factor_covering(int target, int source, int limit);

// ---- Screenshot (window_screenshot.cpp) -----------------------------------

// Saves screen and dac as folder/kelver-NNNN.png, taking the first number
// from 0000 whose file does not exist yet; never overwrites a file. On success
// the file's path (at most path_size bytes) is in path; on failure a reason of
// at most why_size bytes is in why.
bool save_screenshot(const char* folder, const std::uint8_t* screen, const std::uint8_t* dac, char* path,
                     std::size_t path_size, char* why, std::size_t why_size);

// ---- Between the window and its keys (window_sdl.cpp, window_keys.cpp) ----

// Loads SDL2 and checks it has every function the window calls; false with a
// reason when it cannot (window_sdl_library.cpp).
bool load_sdl_library(char* why, std::size_t why_size);

// Draws the last presented frame again (after a resize or an exposure).
void window_redraw();
// Switches between a window and the desktop's full screen (Alt+Enter).
void window_toggle_fullscreen();
// Saves what the screen holds now in the current folder (F12).
void window_screenshot();
// Whether the window is open; events are only read while it is.
bool window_is_open();

// Empties the key queue; called when the window opens.
void window_keys_reset();
// Reads every waiting window event and turns keys into bytes; never blocks.
bool window_key_waiting();
// The next key byte; waits for window events while none is queued.
std::uint8_t window_read_key();

// ---- The pointer (window_pointer.cpp) ---------------------------------------

// What the window's mouse events (read with the keys) say, gathered until
// the core takes it: motion with the left button held, in window points;
// wheel notches away from the user; a double-click or the middle button.
void window_pointer_dragged(int dx, int dy);
void window_pointer_wheel(int notches);
void window_pointer_resume();
// Forgets everything gathered; called when the window opens.
void window_pointer_reset();
// Hands over what was gathered, drags in widths of the picture as the window
// shows it (picture_width window points; none when that is 0), and forgets it.
PointerInput window_take_pointer(int picture_width);
