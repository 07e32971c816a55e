// SDL2 loaded when the window is first wanted, not when the program starts:
// linking it would have the dynamic loader map SDL's fifty-odd libraries into
// every run, headless ones too, for most of their start-up time. Each SDL
// function the window uses is defined here and forwards to the library's own.
#include <dlfcn.h>

#include <cstdio>

#include <SDL.h>
#include <SDL_syswm.h>

#include "window.h"

namespace {

// The run-time library of Debian's libsdl2 (SDL 2.0 ABI).
constexpr const char* sdl_library = "libSDL2-2.0.so.0";

void* library = nullptr;

// The address of one function of the loaded library; null before loading.
void* entry(const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace

// Every SDL function the window calls, once: (result, name, parameters,
// arguments). Each is defined below to forward to the library's own, looked
// up on its first call; load_sdl_library has checked that all are there.
#define KELVER_SDL_FUNCTIONS(X) \
    X(SDL_Renderer*, SDL_CreateRenderer, (SDL_Window * w, int i, Uint32 f), (w, i, f)) \
    X(SDL_Texture*, SDL_CreateTexture, (SDL_Renderer * r, Uint32 f, int a, int w, int h), (r, f, a, w, h)) \
    X(SDL_Window*, SDL_CreateWindow, (const char* t, int x, int y, int w, int h, Uint32 f), (t, x, y, w, h, f)) \
    X(void, SDL_DestroyRenderer, (SDL_Renderer * r), (r)) \
    X(void, SDL_DestroyTexture, (SDL_Texture * t), (t)) \
    X(void, SDL_DestroyWindow, (SDL_Window * w), (w)) \
    X(void, SDL_DisableScreenSaver, (void), ()) \
    X(void, SDL_EnableScreenSaver, (void), ()) \
    X(void, SDL_FlushEvents, (Uint32 first, Uint32 last), (first, last)) \
    X(int, SDL_GetCurrentDisplayMode, (int d, SDL_DisplayMode * m), (d, m)) \
    X(const char*, SDL_GetCurrentVideoDriver, (void), ()) \
    X(int, SDL_GetDisplayBounds, (int d, SDL_Rect * r), (d, r)) \
    X(int, SDL_GetDisplayUsableBounds, (int d, SDL_Rect * r), (d, r)) \
    X(const char*, SDL_GetError, (void), ()) \
    X(int, SDL_GetRendererInfo, (SDL_Renderer * r, SDL_RendererInfo * i), (r, i)) \
    X(int, SDL_GetRendererOutputSize, (SDL_Renderer * r, int* w, int* h), (r, w, h)) \
    X(int, SDL_GetWindowDisplayIndex, (SDL_Window * w), (w)) \
    X(void, SDL_GetWindowPosition, (SDL_Window * w, int* x, int* y), (w, x, y)) \
    X(SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * w, SDL_SysWMinfo* i), (w, i)) \
    X(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * w), (w)) \
    X(void*, SDL_GL_GetProcAddress, (const char* p), (p)) \
    X(Uint32, SDL_GetWindowFlags, (SDL_Window * w), (w)) \
    X(void, SDL_GetWindowSize, (SDL_Window * w, int* width, int* height), (w, width, height)) \
    X(int, SDL_InitSubSystem, (Uint32 f), (f)) \
    X(int, SDL_LockTexture, (SDL_Texture * t, const SDL_Rect* r, void** p, int* pitch), (t, r, p, pitch)) \
    X(Uint32, SDL_MapRGB, (const SDL_PixelFormat* f, Uint8 r, Uint8 g, Uint8 b), (f, r, g, b)) \
    X(int, SDL_PollEvent, (SDL_Event * e), (e)) \
    X(void, SDL_Quit, (void), ()) \
    X(void, SDL_RaiseWindow, (SDL_Window * w), (w)) \
    X(int, SDL_RenderClear, (SDL_Renderer * r), (r)) \
    X(int, SDL_RenderFillRect, (SDL_Renderer * r, const SDL_Rect* rect), (r, rect)) \
    X(int, SDL_RenderCopy, (SDL_Renderer * r, SDL_Texture* t, const SDL_Rect* s, const SDL_Rect* d), (r, t, s, d)) \
    X(void, SDL_RenderPresent, (SDL_Renderer * r), (r)) \
    X(int, SDL_RenderSetVSync, (SDL_Renderer * r, int v), (r, v)) \
    X(SDL_bool, SDL_SetHint, (const char* n, const char* v), (n, v)) \
    X(SDL_bool, SDL_SetHintWithPriority, (const char* n, const char* v, SDL_HintPriority p), (n, v, p)) \
    X(int, SDL_SetRenderDrawBlendMode, (SDL_Renderer * r, SDL_BlendMode m), (r, m)) \
    X(int, SDL_SetRenderDrawColor, (SDL_Renderer * r, Uint8 red, Uint8 g, Uint8 b, Uint8 a), (r, red, g, b, a)) \
    X(int, SDL_SetRenderTarget, (SDL_Renderer * r, SDL_Texture* t), (r, t)) \
    X(int, SDL_SetTextureScaleMode, (SDL_Texture * t, SDL_ScaleMode m), (t, m)) \
    X(int, SDL_SetWindowFullscreen, (SDL_Window * w, Uint32 f), (w, f)) \
    X(void, SDL_SetWindowPosition, (SDL_Window * w, int x, int y), (w, x, y)) \
    X(void, SDL_SetWindowSize, (SDL_Window * w, int width, int height), (w, width, height)) \
    X(void, SDL_SetWindowTitle, (SDL_Window * w, const char* t), (w, t)) \
    X(void, SDL_free, (void* p), (p)) \
    X(void, SDL_StartTextInput, (void), ()) \
    X(void, SDL_UnlockTexture, (SDL_Texture * t), (t)) \
    X(int, SDL_UpdateWindowSurface, (SDL_Window * w), (w)) \
    X(int, SDL_UpdateWindowSurfaceRects, (SDL_Window * w, const SDL_Rect* r, int n), (w, r, n)) \
    X(int, SDL_WaitEvent, (SDL_Event * e), (e))

#define KELVER_SDL_FORWARD(result, name, parameters, arguments)                         \
    extern "C" result SDLCALL name parameters {                                          \
        static auto real = reinterpret_cast<result(SDLCALL*) parameters>(entry(#name)); \
        return real arguments;                                                           \
    }
KELVER_SDL_FUNCTIONS(KELVER_SDL_FORWARD)

namespace {

#define KELVER_SDL_NAME(result, name, parameters, arguments) #name,
constexpr const char* forwarded[] = {KELVER_SDL_FUNCTIONS(KELVER_SDL_NAME)};

}  // namespace

// The library stays loaded for the rest of the run, as SDL's video does.
bool load_sdl_library(char* why, std::size_t why_size) {
    if (library) return true;
    void* loaded = dlopen(sdl_library, RTLD_NOW | RTLD_LOCAL);
    if (!loaded) {
        std::snprintf(why, why_size, "cannot load %s: %s", sdl_library, dlerror());
        return false;
    }
    for (const char* name : forwarded) {
        if (!dlsym(loaded, name)) {
            std::snprintf(why, why_size, "%s has no %s", sdl_library, name);
            dlclose(loaded);
            return false;
        }
    }
    library = loaded;
    return true;
}
