// The table of presentation back-ends compiled into this build. This is the
// only place that knows which ones exist.
#include "backend.h"

#include <cstring>

namespace {

const Backend* const backends[] = {
#ifdef __EMSCRIPTEN__
    &web_backend,
#endif
#ifdef KELVER_HAVE_WINDOW
    &window_backend,
#endif
    &terminal_backend,
    &headless_backend,
};

const Backend* chosen_backend = nullptr;

}  // namespace

void note_chosen_backend(const Backend* chosen) { chosen_backend = chosen; }

bool video_in_window() {
#ifdef KELVER_HAVE_WINDOW
    return chosen_backend == &window_backend;
#else
    return false;
#endif
}

const Backend* find_backend(const char* name) {
    for (const Backend* candidate : backends)
        if (std::strcmp(candidate->name, name) == 0) return candidate;
    return nullptr;
}

// The table is in order of preference; headless is always available.
const Backend* default_backend() {
    char why[256];
    for (const Backend* candidate : backends)
        if (candidate->available(why, sizeof why)) return candidate;
    return &headless_backend;
}
