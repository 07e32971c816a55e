// Whether a window manager runs on an X display. Without one, nobody acts on
// a request for full screen: the window would keep its place and size while
// SDL drew as if it covered the desktop. SDL has loaded libX11 already; its
// functions are taken from there, so nothing more is mapped.
#include <dlfcn.h>

#include "window.h"

namespace {

// Xlib's types as plain C types; X atoms and windows are unsigned longs.
using OpenLibrary = void*;
using InternAtom = unsigned long (*)(void* display, const char* name, int only_if_exists);
using DefaultRoot = unsigned long (*)(void* display);
using GetProperty = int (*)(void* display, unsigned long window, unsigned long property, long offset, long length,
                            int remove, unsigned long type, unsigned long* actual_type, int* actual_format,
                            unsigned long* items, unsigned long* bytes_after, unsigned char** data);
using Free = int (*)(void* data);

constexpr unsigned long any_property_type = 0;  // AnyPropertyType
constexpr int x_success = 0;                    // Success

}  // namespace

// A window manager that follows the desktop's common rules names a window
// of its own in the root window's _NET_SUPPORTING_WM_CHECK; every current
// one does. Without libX11 or the atom, no manager can be known to run.
bool x11_window_manager_runs(void* display) {
    OpenLibrary x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!x11 || !display) return false;
    auto intern_atom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    auto default_root = reinterpret_cast<DefaultRoot>(dlsym(x11, "XDefaultRootWindow"));
    auto get_property = reinterpret_cast<GetProperty>(dlsym(x11, "XGetWindowProperty"));
    auto free_data = reinterpret_cast<Free>(dlsym(x11, "XFree"));
    bool runs = false;
    if (intern_atom && default_root && get_property && free_data) {
        unsigned long check = intern_atom(display, "_NET_SUPPORTING_WM_CHECK", 1);
        unsigned long type = 0, items = 0, after = 0;
        int format = 0;
        unsigned char* data = nullptr;
        if (check && get_property(display, default_root(display), check, 0, 1, 0, any_property_type, &type, &format,
                                  &items, &after, &data) == x_success)
            runs = items > 0;
        if (data) free_data(data);
    }
    dlclose(x11);
    return runs;
}
