// Private to the window back-end: its picture geometry, its screenshot key and
// the calls between its window side and its keyboard side. No SDL type
// appears here, so the geometry and the screenshot build and test everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// ---- Enlargement into a window surface (window_enlarge.cpp) --------------

// One picture column or row: the screen column or row it shows, blended with
// the next one by weight 256ths (0: that one alone).
struct ResampleTap {
    std::uint16_t first;
    std::uint16_t weight;  // 0..255
};

// How the screen spreads over a picture of w x h pixels, as the texture path
// shows it: whole factors with nearest sampling, then a linear scale. wide
// holds the screen's rows already spread to w columns.
struct Enlargement {
    int w, h;                          // picture pixels; 0 before a plan
    std::vector<ResampleTap> columns;  // one a picture column
    std::vector<ResampleTap> rows;     // one a picture row
    std::vector<std::uint32_t> wide;   // 200 rows of w pixels
};

// Picture rows, both ends included; first > last is none.
struct PictureRows {
    int first, last;
};

// Plans the enlargement to w x h pixels.
void plan_enlargement(Enlargement& plan, int w, int h);
// Spreads screen rows first..last to the picture's width, each index
// turned into a 32-bit pixel through palette (8 bits a channel).
void widen_rows(Enlargement& plan, const std::uint8_t* screen, const std::uint32_t* palette, int first, int last);
// Writes every picture row that screen rows first..last reach into target
// (the picture's top left pixel, pitch bytes a row) and says which.
PictureRows enlarge_rows(const Enlargement& plan, int first, int last, std::uint8_t* target, int pitch);

// ---- Help panel (window_overlay.cpp) -----------------------------------------

// The help panel laid out for a picture: the dark panel and the dots of its
// text to light, in pixels from the picture's top left.
struct OverlayLayout {
    PictureRect panel;
    std::vector<PictureRect> dots;  // within the panel
};

// Lays text (lines ending in newlines) out in the built-in font, larger in
// a large picture of area_w x area_h pixels; the panel is cut to the area.
void layout_overlay(OverlayLayout& layout, const char* text, int area_w, int area_h);

// ---- Between the window and its keys (window_sdl.cpp, window_keys.cpp) ----

// Loads SDL2 and checks it has every function the window calls; false with a
// reason when it cannot (window_sdl_library.cpp).
bool load_sdl_library(char* why, std::size_t why_size);

// Whether a window manager runs on the X display (an Xlib Display*); false
// when that cannot be known (window_x11.cpp).
bool x11_window_manager_runs(void* display);

// Draws the last presented frame again (after a resize or an exposure).
void window_redraw();
// Switches between a window and the desktop's full screen (Alt+Enter); with
// no window manager to do it, by covering the display with the window.
void window_toggle_fullscreen();
// Saves what the screen holds now in the current folder (F12).
void window_screenshot();
// Whether the window is open; events are only read while it is.
bool window_is_open();

// What the window does, for its tests: "surface" while kelver enlarges the
// screen into the window's surface, "texture" while the renderer scales it,
// "" with no window open; and the frames handed to the desktop since it
// opened, the first black one included.
const char* window_presentation_path();
long window_presentations();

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
