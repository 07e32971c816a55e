// The web back-end "web": the page's canvas shows the screen, the page's keys
// and pointer steer, and frames wait for the browser's display frames, so
// the program runs as written while the page stays live. Built only by
// emscripten (scripts/web); the page (web/page.js) supplies Module.page.
#include <emscripten.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "backend.h"
#include "platform.h"

namespace {

// The page draws the screen through the DAC and keeps the indices it drew.
EM_JS(void, page_open, (), { Module.page.open(); });
EM_JS(void, page_close, (), { Module.page.close(); });
EM_JS(void, page_present, (const std::uint8_t* screen, const std::uint8_t* dac),
      { Module.page.present(HEAPU8.subarray(screen, screen + 64000), HEAPU8.subarray(dac, dac + 768)); });
// Resolves at the display frame the next frame is due in: at once while the
// 70 Hz clock is behind, else after one or more display frames. An unpaced
// run is let through until it has held the page for a while.
EM_ASYNC_JS(void, page_frame_wait, (int paced), { await Module.page.frameWait(paced !== 0); });
EM_JS(int, page_key_waiting, (), { return Module.page.keyWaiting() ? 1 : 0; });
EM_JS(int, page_read_key, (), { return Module.page.readKey(); });
EM_ASYNC_JS(void, page_line_wait, (), { await Module.page.lineWait(); });
// The pointer's drags (in picture widths), wheel notches and resumes since
// the last call, which the page then forgets.
EM_JS(void, page_take_pointer, (double* across, double* down, int* wheel, int* resume), {
    const p = Module.page.takePointer();
    HEAPF64[across >> 3] = p.across;
    HEAPF64[down >> 3] = p.down;
    HEAP32[wheel >> 2] = p.wheel;
    HEAP32[resume >> 2] = p.resume ? 1 : 0;
});

// The conversion of a mesh file, in the page's worker: its status, with the
// scene text and the messages left in these two files.
constexpr const char* page_scene_file = "/convert/scene";
constexpr const char* page_notes_file = "/convert/notes";
EM_ASYNC_JS(int, page_convert, (const char* path), { return await Module.page.convert(UTF8ToString(path)); });

std::string file_text(const char* path) {
    std::string text;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

bool in_a_page(char*, std::size_t) { return true; }

bool open_canvas(const char*, char*, std::size_t) {
    page_open();
    return true;
}

void present_on_canvas(const std::uint8_t* screen, const std::uint8_t* dac, bool paced) {
    page_present(screen, dac);
    page_frame_wait(paced ? 1 : 0);
}

bool page_key_is_waiting() { return page_key_waiting() != 0; }

// A key's bytes are queued together, so the second byte of an extended key is
// always there; with nothing queued the answer is 0, as at the end of input.
std::uint8_t page_key() { return static_cast<std::uint8_t>(page_read_key()); }

PointerInput page_pointer() {
    PointerInput pointer {};
    int resume = 0;
    page_take_pointer(&pointer.drag_across, &pointer.drag_down, &pointer.wheel, &resume);
    pointer.resume = resume != 0;
    return pointer;
}

}  // namespace

const Backend web_backend = {
    "web", in_a_page, open_canvas, page_close, present_on_canvas, page_key_is_waiting, page_key, page_pointer, nullptr,
};

void web_wait_for_line() { page_line_wait(); }

// A page has no environment to ask for a capture, and saves the screen
// itself (page.js); the web build has no libpng, so any PNG file asked for
// is refused with its reason.
bool write_png_file(StagedFile&, const char* path, const std::uint8_t*, const std::uint8_t*, char* why,
                    std::size_t why_size) {
    std::snprintf(why, why_size, "cannot write %s: the web build writes no PNG files", path);
    return false;
}

bool write_screen_png(const char* path, const std::uint8_t*, const std::uint8_t*, char* why, std::size_t why_size) {
    std::snprintf(why, why_size, "cannot write %s: the web build writes no PNG files", path);
    return false;
}

// The page converts a mesh file in a worker (a page has no processes): the
// worker takes the file as the native program's child does, and the program
// waits, the page live, until it has its scene and its messages, which are
// dealt with as the child's. A break during the conversion ends it.
bool convert_mesh_file(const char* path, std::string& scene_text) {
    scene_text.clear();
    const int status = page_convert(path);
    std::string notes = file_text(page_notes_file);
    std::fflush(stderr);
    if (status == 0) {
        scene_text = file_text(page_scene_file);
        hold_start_up_note(notes.data(), notes.size());
        return true;
    }
    if (notes.empty())
        notes = "kelver: " + std::string(path) + ": kelver-import failed (status " + std::to_string(status) +
                ") without saying why\n";
    tell_error_text(notes.data(), notes.size());
    return false;
}

// A page follows no file: its file system holds only the copy the page wrote,
// and a file dropped on the page starts a run of its own.
void watch_model_file(const char*) {}
void request_model_reload() {}
void request_model_open(const char*) {}
const char* model_file_due() { return nullptr; }

// A page runs the program on one thread, and emscripten's C library has no
// affinity call to ask: the parts count one core.
extern "C" int sched_getaffinity(pid_t, std::size_t, cpu_set_t*) {
    errno = ENOSYS;
    return -1;
}
extern "C" int __sched_cpucount(std::size_t, const cpu_set_t*) { return 1; }
