// The window back-end "window": the mode 13h screen in a resizable SDL2
// window, paced to the VGA's 70 Hz refresh; its keys are in window_keys.cpp.
//
// How a frame reaches the desktop. The platform keeps the 320x200 palette
// indices and the 6-bit DAC. At each presentation the indices become 32-bit
// colours through the DAC as it is then, so a palette change reaches every
// pixel at once, as on the VGA. The picture is the largest 4:3 rectangle the
// window holds, with black bars around it: the screen enlarged by whole
// factors with nearest sampling to at least the picture's size, then scaled
// smoothly down to it. The whole-factor step keeps the pixels sharp; the
// small smooth step at the end spreads 200 rows over the 240-row height of a
// VGA monitor without rows of unequal height.
//
// Two ways to draw that. With a GPU, the colours go into a 320x200 streaming
// texture that the renderer enlarges into an intermediate texture and scales
// into the window. Where the renderer draws on the processor (SDL's software
// renderer, or OpenGL through Mesa's llvmpipe on a machine without GPU
// drivers), that costs a core: kelver then enlarges the screen itself into
// the window's own surface (window_enlarge.cpp), only the rows that changed,
// and the desktop copies just those rows.
//
// Either way a frame is presented only when the screen, the palette or the
// window changed: a still model costs the desktop nothing.
//
// Pacing. An unbounded run presents every frame at the next 70 Hz refresh:
// through the display's vertical sync when the display itself runs at 70 Hz,
// on a precise timer otherwise. A bounded run is a benchmark and never waits:
// a frame is presented only when a refresh has passed since the last one
// shown, so the frames in between are drawn but not shown.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "backend.h"
#include "window.h"

namespace {

constexpr double refresh_period = 1.0 / display_refresh_hz;  // seconds between mode 13h's refreshes
constexpr int driver_list_size = 32;
constexpr int title_size = 160;
constexpr double saved_title_seconds = 2.0;  // how long the title tells of a screenshot
constexpr int assumed_texture_side = 4096;  // when a renderer does not tell its limit

struct WindowState {
    bool video_started;           // SDL's video is up (and stays up)
    SDL_Window* window;           // null while no window is open
    bool surface_path;            // kelver enlarges into the window's surface; no renderer
    Enlargement enlargement;      // the surface path's plan for the picture's size
    int surface_w, surface_h;     // the surface last drawn on; another size draws all again
    bool shown;                   // shown_screen and shown_dac hold the frame on the desktop
    bool redraw;                  // the window was exposed or resized: draw all again
    long presentations;           // frames handed to the desktop since the window opened
    char title[title_size];       // the run's own title
    bool covering;                // full screen made by covering the display (no window manager)
    char overlay_drawn[2048];     // the help panel's text on the desktop; "" while none shows
    OverlayLayout overlay;        // its layout for the picture last drawn
    SDL_Rect windowed;            // the window's place and size before it covered the display
    double title_back_at;         // monotonic seconds when a screenshot's title gives way; 0: none shown
    std::uint8_t shown_screen[screen_bytes];
    std::uint8_t shown_dac[dac_entries * 3];
    SDL_Renderer* renderer;       // null on the surface path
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

double monotonic_seconds() { return static_cast<double>(clock_nanoseconds()) * 1e-9; }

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

bool window_available(char* why, std::size_t why_size) { return start_video(why, why_size); }

// The display's vertical sync is worth waiting for only when it comes at the
// VGA's own rate; any other rate would turn the model at the wrong speed.
bool display_runs_at_vga_rate() {
    SDL_DisplayMode mode {};
    int display = SDL_GetWindowDisplayIndex(state.window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return false;
    return mode.refresh_rate >= display_refresh_hz - 1 && mode.refresh_rate <= display_refresh_hz + 1;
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

// SDL's own software renderer, or OpenGL drawn by Mesa on the processor
// (llvmpipe, softpipe, swrast): no GPU does the scaling.
bool renderer_draws_on_processor() {
    SDL_RendererInfo info {};
    if (SDL_GetRendererInfo(state.renderer, &info) != 0) return false;
    if (info.flags & SDL_RENDERER_SOFTWARE) return true;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    constexpr unsigned gl_renderer = 0x1F01;  // glGetString's name of the renderer
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const char* name = get_string ? reinterpret_cast<const char*>(get_string(gl_renderer)) : nullptr;
    if (!name) return false;
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(name, software)) return true;
    return false;
}

// The surface must be drawn by X directly (SDL would otherwise put a texture
// of its own behind it) and hold 8-bit channels in 32-bit pixels, as the
// enlargement writes them; otherwise the renderer stays. A renderer the user
// chose with SDL_RENDER_DRIVER is the user's to keep.
void choose_surface_path() {
    const char* chosen = std::getenv("SDL_RENDER_DRIVER");
    if ((chosen && *chosen) || !renderer_draws_on_processor()) return;
    SDL_DestroyRenderer(state.renderer);
    state.renderer = nullptr;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(state.window);
    if (surface && surface->format->BytesPerPixel == 4) {
        state.surface_path = true;
        state.vsync = state.vsync_on = false;
        return;
    }
    create_renderer();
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

// 6-bit DAC components widen to 8 bits as the captures widen them, so a
// screenshot of the window matches a capture.
Uint8 widened(std::uint8_t component) { return widen_dac_component(component); }

void fill_screen_texture(const std::uint8_t* screen, const std::uint8_t* dac) {
    Uint32 colours[dac_entries];
    for (int entry = 0; entry < dac_entries; ++entry) {
        Uint32 rgb = 0xFF000000u;
        for (int component = 0; component < 3; ++component)
            rgb |= static_cast<Uint32>(widened(dac[entry * 3 + component])) << (16 - 8 * component);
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

// Screen rows, both ends included; first > last is none.
struct ScreenRows {
    int first, last;
};
constexpr ScreenRows all_screen_rows = {0, screen_height - 1};

// The rows that differ from the frame on the desktop: all of them when the
// palette changed, the window needs drawing again or nothing is shown yet.
ScreenRows changed_rows(const std::uint8_t* screen, const std::uint8_t* dac) {
    if (!state.shown || state.redraw || std::memcmp(dac, state.shown_dac, sizeof state.shown_dac) != 0)
        return all_screen_rows;
    ScreenRows rows {screen_height, -1};
    for (int y = 0; y < screen_height; ++y) {
        if (std::memcmp(screen + y * screen_width, state.shown_screen + y * screen_width, screen_width) == 0) continue;
        if (rows.first > y) rows.first = y;
        rows.last = y;
    }
    return rows;
}

void remember_shown(const std::uint8_t* screen, const std::uint8_t* dac) {
    std::memcpy(state.shown_screen, screen, sizeof state.shown_screen);
    std::memcpy(state.shown_dac, dac, sizeof state.shown_dac);
    state.shown = true;
    state.redraw = false;
}

// Bars and picture alike, after a change of size or an exposure.
void clear_surface(SDL_Surface* surface) {
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) row[x] = black;
    }
}

// The panel darkens the picture under it to a third; its text is white.
void paint_overlay_on_surface(SDL_Surface* surface, const PictureRect& picture) {
    layout_overlay(state.overlay, state.overlay_drawn, picture.w, picture.h);
    const PictureRect& panel = state.overlay.panel;
    const Uint32 white = SDL_MapRGB(surface->format, 255, 255, 255);
    auto row_at = [&](int y) {
        return reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(surface->pixels) + (picture.y + y) * surface->pitch) +
               picture.x;
    };
    for (int y = 0; y < panel.h; ++y) {
        Uint32* row = row_at(y);
        for (int x = 0; x < panel.w; ++x) row[x] = (row[x] >> 2) & 0x3F3F3F3Fu;
    }
    for (const PictureRect& dot : state.overlay.dots)
        for (int y = dot.y; y < dot.y + dot.h && y < panel.h; ++y)
            for (int x = dot.x; x < dot.x + dot.w && x < panel.w; ++x) row_at(y)[x] = white;
}

// The texture path's panel: a translucent dark rectangle and white dots.
void paint_overlay_with_renderer(const PictureRect& picture) {
    layout_overlay(state.overlay, state.overlay_drawn, picture.w, picture.h);
    const PictureRect& panel = state.overlay.panel;
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 192);
    SDL_Rect back {picture.x, picture.y, panel.w, panel.h};
    SDL_RenderFillRect(state.renderer, &back);
    SDL_SetRenderDrawBlendMode(state.renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(state.renderer, 255, 255, 255, 255);
    for (const PictureRect& dot : state.overlay.dots) {
        if (dot.x >= panel.w || dot.y >= panel.h) continue;
        SDL_Rect lit {picture.x + dot.x, picture.y + dot.y, dot.w, dot.h};
        SDL_RenderFillRect(state.renderer, &lit);
    }
}

// The surface path: the changed screen rows enlarged into the picture, and
// only the picture rows they reach handed to the desktop.
void draw_on_surface(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRows rows) {
    SDL_Surface* surface = SDL_GetWindowSurface(state.window);
    if (!surface || !surface->pixels) return;
    PictureRect picture = letterbox_rect(surface->w, surface->h);
    bool whole = state.redraw || surface->w != state.surface_w || surface->h != state.surface_h;
    if (whole) {
        clear_surface(surface);
        if (picture.w != state.enlargement.w || picture.h != state.enlargement.h)
            plan_enlargement(state.enlargement, picture.w, picture.h);
        state.surface_w = surface->w;
        state.surface_h = surface->h;
        rows = all_screen_rows;
    }
    std::uint32_t palette[dac_entries];
    for (int entry = 0; entry < dac_entries; ++entry)
        palette[entry] = SDL_MapRGB(surface->format, widened(dac[entry * 3]), widened(dac[entry * 3 + 1]),
                                    widened(dac[entry * 3 + 2]));
    widen_rows(state.enlargement, screen, palette, rows.first, rows.last);
    std::uint8_t* origin = static_cast<std::uint8_t*>(surface->pixels) + picture.y * surface->pitch + picture.x * 4;
    PictureRows written = enlarge_rows(state.enlargement, rows.first, rows.last, origin, surface->pitch);
    if (state.overlay_drawn[0]) {
        paint_overlay_on_surface(surface, picture);
        whole = true;  // the panel darkens what lies under it once, so it is drawn whole with the picture
    }
    if (whole) {
        SDL_UpdateWindowSurface(state.window);
    } else if (written.first <= written.last) {
        SDL_Rect changed {picture.x, picture.y + written.first, picture.w, written.last - written.first + 1};
        SDL_UpdateWindowSurfaceRects(state.window, &changed, 1);
    }
    ++state.presentations;
}

void draw_all_on_surface(const std::uint8_t* screen, const std::uint8_t* dac) {
    state.redraw = true;
    draw_on_surface(screen, dac, all_screen_rows);
    remember_shown(screen, dac);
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
    if (state.overlay_drawn[0]) paint_overlay_with_renderer(picture);
    SDL_RenderPresent(state.renderer);
    ++state.presentations;
}

// The mode switch clears the screen; the window starts black as it does,
// and its first frame is drawn whole.
void show_black() {
    state.shown = false;
    if (state.surface_path) {
        SDL_Surface* surface = SDL_GetWindowSurface(state.window);
        if (!surface || !surface->pixels) return;
        clear_surface(surface);
        SDL_UpdateWindowSurface(state.window);
    } else {
        SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
        SDL_RenderClear(state.renderer);
        SDL_RenderPresent(state.renderer);
    }
    ++state.presentations;
}

// The default size is the largest whole multiple of 320x240 that fits the
// desktop comfortably; the window may then be resized freely.
bool open_window(const char* title, char* why, std::size_t why_size) {
    if (state.window) return true;
    if (!start_video(why, why_size)) return false;
    SDL_Rect desktop {0, 0, picture_width, picture_height};
    SDL_GetDisplayUsableBounds(0, &desktop);
    int scale = default_window_scale(desktop.w, desktop.h);
    // Made for OpenGL from the start where it can be, so SDL need not make
    // the window again for an OpenGL renderer once it is on the desktop.
    const int w = scale * picture_width;
    const int h = scale * picture_height;
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    state.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags | SDL_WINDOW_OPENGL);
    if (!state.window)
        state.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!state.window) return fail_open("cannot create the window", why, why_size);
    std::snprintf(state.title, sizeof state.title, "%s", title);
    if (!create_renderer()) return fail_open("cannot draw in the window", why, why_size);
    choose_surface_path();
    if (!state.surface_path) {
        if (!state.renderer) return fail_open("cannot draw in the window", why, why_size);
        state.screen_texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888,
                                                 SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
        if (!state.screen_texture) return fail_open("cannot make the screen texture", why, why_size);
        SDL_SetTextureScaleMode(state.screen_texture, SDL_ScaleModeNearest);
    }
    // Nothing typed at an earlier window counts as a key of this one.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    window_keys_reset();
    window_pointer_reset();
    SDL_DisableScreenSaver();
    SDL_StartTextInput();
    SDL_RaiseWindow(state.window);
    show_black();
    return true;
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

// A help panel shown, hidden or with other text draws the window again.
void follow_overlay() {
    const char* text = overlay_text();
    if (!text) text = "";
    if (std::strcmp(text, state.overlay_drawn) == 0) return;
    std::snprintf(state.overlay_drawn, sizeof state.overlay_drawn, "%s", text);
    state.redraw = true;
}

// Looked at every frame, so the run's title comes back on time even while
// the picture stands still.
void restore_title_when_due() {
    if (state.title_back_at == 0.0 || monotonic_seconds() < state.title_back_at) return;
    SDL_SetWindowTitle(state.window, state.title);
    state.title_back_at = 0.0;
}

// A frame like the one shown is not presented; a paced run then waits on
// the timer, since no vertical sync comes without a presentation.
void present_frame(const std::uint8_t* screen, const std::uint8_t* dac, bool paced) {
    if (!state.window) return;
    restore_title_when_due();
    follow_overlay();
    match_vsync(paced);
    if (!paced && !refresh_due()) return;
    ScreenRows rows = changed_rows(screen, dac);
    bool changed = rows.first <= rows.last;
    if (paced && !(changed && state.vsync_on)) wait_for_refresh();
    if (!changed) return;
    if (state.surface_path)
        draw_on_surface(screen, dac, rows);
    else
        draw_picture(screen, dac);
    remember_shown(screen, dac);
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

const char* window_presentation_path() {
    if (!state.window) return "";
    return state.surface_path ? "surface" : "texture";
}

long window_presentations() { return state.presentations; }

// What the screen holds now: the frame last presented, or a newer one that a
// benchmark drew between refreshes.
void window_redraw() {
    if (!state.window) return;
    if (state.surface_path) {
        draw_all_on_surface(video_memory(), dac_table());
    } else {
        draw_picture(video_memory(), dac_table());
        remember_shown(video_memory(), dac_table());
    }
}

// Full screen is the window manager's to give; on X without one, nobody
// would act on SDL's request, and the window would keep its place and size
// while SDL drew as if it covered the desktop, the picture cut off. There the
// window covers its display itself (no manager draws borders anyway), and
// goes back to its place and size after.
void window_toggle_fullscreen() {
    if (!state.window) return;
    SDL_SysWMinfo system {};
    SDL_VERSION(&system.version);
    bool managed = !SDL_GetWindowWMInfo(state.window, &system) || system.subsystem != SDL_SYSWM_X11 ||
                   x11_window_manager_runs(system.info.x11.display);
    if (state.covering) {
        SDL_SetWindowSize(state.window, state.windowed.w, state.windowed.h);
        SDL_SetWindowPosition(state.window, state.windowed.x, state.windowed.y);
        state.covering = false;
    } else if (!managed) {
        SDL_Rect display {};
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(state.window), &display) != 0) return;
        SDL_GetWindowPosition(state.window, &state.windowed.x, &state.windowed.y);
        SDL_GetWindowSize(state.window, &state.windowed.w, &state.windowed.h);
        SDL_SetWindowPosition(state.window, display.x, display.y);
        SDL_SetWindowSize(state.window, display.w, display.h);
        state.covering = true;
    } else {
        bool full = (SDL_GetWindowFlags(state.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(state.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    window_redraw();
}

// The outcome is told in the title for a while, as the picture must not be
// disturbed; a failure is told on standard error too, and the run goes on.
static void tell_in_title(const char* text) {
    if (!state.window) return;
    SDL_SetWindowTitle(state.window, text);
    state.title_back_at = monotonic_seconds() + saved_title_seconds;
}

void window_screenshot() {
    char path[64];
    char why[256];
    char told[title_size];
    if (!save_screenshot(".", video_memory(), dac_table(), path, sizeof path, why, sizeof why)) {
        std::fprintf(stderr, "kelver: screenshot: %s\n", why);
        std::snprintf(told, sizeof told, "screenshot failed: %.140s", why);
        tell_in_title(told);
        return;
    }
    const char* slash = std::strrchr(path, '/');
    std::snprintf(told, sizeof told, "saved %s", slash ? slash + 1 : path);
    tell_in_title(told);
}

// The file shown changed name, or could not be loaded: the run's title from
// now on, shown at once unless a screenshot's title has it for a moment.
void set_window_title(const char* text) {
    std::snprintf(state.title, sizeof state.title, "%s", text);
    if (state.window && state.title_back_at == 0.0) SDL_SetWindowTitle(state.window, state.title);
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
    set_window_title,
};
