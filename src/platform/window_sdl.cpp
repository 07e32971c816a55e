// The window back-end "window": the mode 13h screen in a resizable SDL2
// window, paced to the VGA's 70 Hz refresh; its keys are in window_keys.cpp.
//
// How a frame reaches the desktop. The platform keeps the 320x200 palette
// indices and the 6-bit DAC. At each presentation the indices become 32-bit
// colours through the DAC as it is then, so a palette change reaches every
// pixel at once, as on the VGA. The colours go into a 320x200 streaming
// texture; that is enlarged by whole factors with nearest sampling into an
// intermediate texture at least as large as the picture, and the intermediate
// is scaled smoothly into the largest 4:3 rectangle the window holds, with
// black bars around it. The whole-factor step keeps the pixels sharp; the
// small smooth step at the end spreads 200 rows over the 240-row height of a
// VGA monitor without rows of unequal height.
//
// Pacing. An unbounded run presents every frame at the next 70 Hz refresh:
// through the display's vertical sync when the display itself runs at 70 Hz,
// on a precise timer otherwise. A bounded run is a benchmark and never waits:
// a frame is presented only when a refresh has passed since the last one
// shown, so the frames in between are drawn but not shown.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "backend.h"
#include "window.h"

namespace {

constexpr double refresh_period = 1.0 / 70.0;  // seconds between VGA mode 13h refreshes
constexpr int vga_refresh_hz = 70;
constexpr int driver_list_size = 32;
constexpr int assumed_texture_side = 4096;  // when a renderer does not tell its limit

struct WindowState {
    bool video_started;           // SDL's video is up (and stays up)
    SDL_Window* window;           // null while no window is open
    SDL_Renderer* renderer;
    SDL_Texture* screen_texture;  // 320x200 ARGB, refilled at every presentation
    SDL_Texture* enlarged;        // screen_texture times whole factors; null before the first draw
    int enlarged_w, enlarged_h;   // its size in texels
    int max_texture_side;         // the renderer's limit, in texels
    bool targets;                 // the renderer can draw into a texture
    bool vsync;                   // the renderer was made to wait for a 70 Hz display
    bool vsync_on;                // and that wait is switched on now (paced runs)
    double next_refresh;          // monotonic seconds of the next refresh; 0 before the first
};

// The one window of the process.
WindowState state;

double monotonic_seconds() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Sleeps to an absolute time, so the wake-ups do not drift; a signal (the
// break) only sets a flag, so the sleep simply goes on.
void sleep_until(double when) {
    timespec until {};
    until.tv_sec = static_cast<time_t>(when);
    until.tv_nsec = static_cast<long>((when - static_cast<double>(until.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The desktop drivers whose display is named in the environment. SDL would
// otherwise probe them all: the Wayland probe complains on standard error
// when there is no session, and a console driver would take over the
// machine's own screen from under a remote login.
bool desktop_drivers(char* list, std::size_t size) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool has_x11 = x11 && *x11;
    bool has_wayland = wayland && *wayland;
    std::snprintf(list, size, "%s%s%s", has_x11 ? "x11" : "", has_x11 && has_wayland ? "," : "",
                  has_wayland ? "wayland" : "");
    return has_x11 || has_wayland;
}

// Starts SDL's video on a desktop. A driver chosen by SDL_VIDEODRIVER is
// the user's to choose, except the ones that show nothing to anyone.
//
// Once started, SDL's video stays up until the process ends, across closing
// and reopening the window: SDL_Quit unloads the X client libraries that SDL
// loaded, and they keep small allocations past their unloading that a leak
// checker then cannot tell from the program's own. A successful probe is
// followed by the window opening anyway, as the window is then chosen.
bool start_video(char* why, std::size_t why_size) {
    if (state.video_started) return true;
    const char* forced = std::getenv("SDL_VIDEODRIVER");
    if (!(forced && *forced)) {
        char drivers[driver_list_size];
        if (!desktop_drivers(drivers, sizeof drivers)) {
            std::snprintf(why, why_size, "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
            return false;
        }
        if (!load_sdl_library(why, why_size)) return false;
        // Above an empty SDL_VIDEODRIVER too, which SDL would take as "try all".
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers, SDL_HINT_OVERRIDE);
    } else if (!load_sdl_library(why, why_size)) {
        return false;
    }
    // Ctrl+C belongs to the platform's break; SDL must not take the signal.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::snprintf(why, why_size, "no display: %s", SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        std::snprintf(why, why_size, "no display: SDL's %s video driver shows nothing", driver);
        SDL_Quit();
        return false;
    }
    state.video_started = true;
    return true;
}

bool window_available() {
    char why[256];
    return start_video(why, sizeof why);
}

// The display's vertical sync is worth waiting for only when it comes at the
// VGA's own rate; any other rate would turn the model at the wrong speed.
bool display_runs_at_vga_rate() {
    SDL_DisplayMode mode {};
    int display = SDL_GetWindowDisplayIndex(state.window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return false;
    return mode.refresh_rate >= vga_refresh_hz - 1 && mode.refresh_rate <= vga_refresh_hz + 1;
}

bool create_renderer() {
    Uint32 flags = display_runs_at_vga_rate() ? SDL_RENDERER_PRESENTVSYNC : 0;
    state.renderer = SDL_CreateRenderer(state.window, -1, flags);
    if (!state.renderer) state.renderer = SDL_CreateRenderer(state.window, -1, SDL_RENDERER_SOFTWARE);
    if (!state.renderer) return false;
    SDL_RendererInfo info {};
    SDL_GetRendererInfo(state.renderer, &info);
    state.targets = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    state.vsync = state.vsync_on = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    int side = info.max_texture_width < info.max_texture_height ? info.max_texture_width : info.max_texture_height;
    state.max_texture_side = side > 0 ? side : assumed_texture_side;
    return true;
}

void close_window() {
    if (!state.window) return;  // nothing open: also how a break during the command phase finds it
    if (state.enlarged) SDL_DestroyTexture(state.enlarged);
    if (state.screen_texture) SDL_DestroyTexture(state.screen_texture);
    if (state.renderer) SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(state.window);
    SDL_EnableScreenSaver();
    state = WindowState {};
    state.video_started = true;
}

bool fail_open(const char* what, char* why, std::size_t why_size) {
    std::snprintf(why, why_size, "%s: %s", what, SDL_GetError());
    close_window();
    return false;
}

// The default size is the largest whole multiple of 320x240 that fits the
// desktop comfortably; the window may then be resized freely.
bool open_window(const char* title, char* why, std::size_t why_size) {
    if (state.window) return true;
    if (!start_video(why, why_size)) return false;
    SDL_Rect desktop {0, 0, picture_width, picture_height};
    SDL_GetDisplayUsableBounds(0, &desktop);
    int scale = default_window_scale(desktop.w, desktop.h);
    state.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, scale * picture_width,
                                    scale * picture_height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!state.window) return fail_open("cannot create the window", why, why_size);
    if (!create_renderer()) return fail_open("cannot draw in the window", why, why_size);
    state.screen_texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             screen_width, screen_height);
    if (!state.screen_texture) return fail_open("cannot make the screen texture", why, why_size);
    SDL_SetTextureScaleMode(state.screen_texture, SDL_ScaleModeNearest);
    // Nothing typed at an earlier window counts as a key of this one.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window_keys_reset();
    window_pointer_reset();
    SDL_DisableScreenSaver();
    SDL_StartTextInput();
    SDL_RaiseWindow(state.window);
    // The mode switch clears the screen; the window starts black as it does.
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    SDL_RenderClear(state.renderer);
    SDL_RenderPresent(state.renderer);
    return true;
}

// 6-bit DAC components widen to 8 bits as round(v * 255 / 63), as the
// captures do, so a screenshot of the window matches a capture.
void fill_screen_texture(const std::uint8_t* screen, const std::uint8_t* dac) {
    Uint32 colours[dac_entries];
    for (int entry = 0; entry < dac_entries; ++entry) {
        Uint32 rgb = 0xFF000000u;
        for (int component = 0; component < 3; ++component)
            rgb |= static_cast<Uint32>((dac[entry * 3 + component] * 255 + 31) / 63) << (16 - 8 * component);
        colours[entry] = rgb;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(state.screen_texture, nullptr, &pixels, &pitch) != 0) return;
    for (int y = 0; y < screen_height; ++y) {
        Uint32* row = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
        const std::uint8_t* source = screen + y * screen_width;
        for (int x = 0; x < screen_width; ++x) row[x] = colours[source[x]];
    }
    SDL_UnlockTexture(state.screen_texture);
}

// The screen enlarged by whole factors to cover the picture; the screen
// texture itself where the renderer cannot draw into textures.
SDL_Texture* enlarged_screen(const PictureRect& picture) {
    if (!state.targets) return state.screen_texture;
    int w = screen_width * whole_factor_covering(picture.w, screen_width, state.max_texture_side);
    int h = screen_height * whole_factor_covering(picture.h, screen_height, state.max_texture_side);
    if (!state.enlarged || w != state.enlarged_w || h != state.enlarged_h) {
        if (state.enlarged) SDL_DestroyTexture(state.enlarged);
        state.enlarged = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        if (!state.enlarged) return state.screen_texture;
        SDL_SetTextureScaleMode(state.enlarged, SDL_ScaleModeLinear);
        state.enlarged_w = w;
        state.enlarged_h = h;
    }
    if (SDL_SetRenderTarget(state.renderer, state.enlarged) != 0) return state.screen_texture;
    SDL_RenderCopy(state.renderer, state.screen_texture, nullptr, nullptr);
    SDL_SetRenderTarget(state.renderer, nullptr);
    return state.enlarged;
}

void draw_picture(const std::uint8_t* screen, const std::uint8_t* dac) {
    fill_screen_texture(screen, dac);
    int area_w = 0;
    int area_h = 0;
    SDL_GetRendererOutputSize(state.renderer, &area_w, &area_h);
    PictureRect picture = letterbox_rect(area_w, area_h);
    SDL_Texture* source = enlarged_screen(picture);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    SDL_RenderClear(state.renderer);
    SDL_Rect target {picture.x, picture.y, picture.w, picture.h};
    SDL_RenderCopy(state.renderer, source, nullptr, &target);
    SDL_RenderPresent(state.renderer);
}

// Waits for the next refresh. A frame later than a whole refresh starts the
// refreshes again from now, so a slow stretch is not made up by a burst.
void wait_for_refresh() {
    double now = monotonic_seconds();
    if (state.next_refresh == 0.0 || now > state.next_refresh + refresh_period) state.next_refresh = now;
    else if (now < state.next_refresh) sleep_until(state.next_refresh);
    state.next_refresh += refresh_period;
}

// Never waits: true when a refresh has come since the last frame shown.
bool refresh_due() {
    double now = monotonic_seconds();
    if (now < state.next_refresh) return false;
    if (now > state.next_refresh + refresh_period) state.next_refresh = now;
    state.next_refresh += refresh_period;
    return true;
}

// A benchmark must not wait for the display's sync either.
void match_vsync(bool paced) {
    if (!state.vsync || state.vsync_on == paced) return;
    if (SDL_RenderSetVSync(state.renderer, paced ? 1 : 0) == 0) state.vsync_on = paced;
}

void present_frame(const std::uint8_t* screen, const std::uint8_t* dac, bool paced) {
    if (!state.window) return;
    match_vsync(paced);
    if (!paced && !refresh_due()) return;
    if (paced && !state.vsync_on) wait_for_refresh();
    draw_picture(screen, dac);
}

// Drags are measured against the picture as the window shows it, in the
// window's own points (those of mouse events), so a drag across the picture
// is the same turn at any window size.
PointerInput take_pointer() {
    int w = 0;
    int h = 0;
    if (state.window) SDL_GetWindowSize(state.window, &w, &h);
    return window_take_pointer(letterbox_rect(w, h).w);
}

}  // namespace

bool window_is_open() { return state.window != nullptr; }

// What the screen holds now: the frame last presented, or a newer one that a
// benchmark drew between refreshes.
void window_redraw() {
    if (state.window) draw_picture(video_memory(), dac_table());
}

void window_toggle_fullscreen() {
    if (!state.window) return;
    bool full = (SDL_GetWindowFlags(state.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(state.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    window_redraw();
}

// Success is silent, as the picture must not be disturbed; a failure is told
// on standard error and the run goes on.
void window_screenshot() {
    char path[64];
    char why[256];
    if (!save_screenshot(".", video_memory(), dac_table(), path, sizeof path, why, sizeof why))
        std::fprintf(stderr, "kelver: screenshot: %s\n", why);
}

#if defined(__SANITIZE_ADDRESS__)
// libdbus, which SDL loads for the desktop's services, keeps a buffer for the
// life of the process when no session bus answers; it is not ours to free,
// so the sanitizer build's leak check leaves it out, without a word on
// standard error, which the program's tests read.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

const Backend window_backend = {
    "window",         window_available, open_window,     close_window,
    present_frame,    window_key_waiting, window_read_key, take_pointer,
};
