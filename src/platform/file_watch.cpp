// Following the shown file: a save by an editor (written in place, or a new
// file renamed over it), F5 and a file dropped on the window each ask for
// the model to be loaded again. The file's folder is watched with inotify,
// so a still picture costs nothing but one read that finds no event, and
// only a few times a second.
#include <cstring>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

#include "backend.h"

namespace {

// A save comes as several events (the truncation, the writes, the close; or
// the temporary file's rename); it is taken once they stop for this long.
constexpr std::int64_t settle_nanoseconds = 80000000;
// How often the watch is read: within a paced frame or two, and never a
// cost to a run that draws frames as fast as they go.
constexpr std::int64_t look_nanoseconds = 20000000;

// The events that change what a name holds.
constexpr std::uint32_t change_events = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE;

struct FileWatch {
    int fd = -1;            // the inotify descriptor; -1 while nothing is watched
    int folder_watch = -1;  // its watch of the file's folder
    std::string path;       // the file as named
    std::string name;       // its last component, as events name it
    bool changed = false;   // an event for the name came and has not been taken
    bool asked = false;     // F5 or a drop asks for the file now
    std::int64_t last_event = 0;
    std::int64_t last_look = 0;
};

FileWatch watch;

void split(const std::string& path, std::string& folder, std::string& name) {
    std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every event waiting; only those for the watched name count.
void read_events() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t length = read(watch.fd, buffer, sizeof buffer);
        if (length <= 0) return;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && watch.name == event->name && (event->mask & change_events)) {
                watch.changed = true;
                watch.last_event = clock_nanoseconds();
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace

void watch_model_file(const char* path) {
    std::string folder;
    watch.path = path;
    split(watch.path, folder, watch.name);
    if (watch.fd < 0) watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) return;  // no watch: F5 and drops still work
    if (watch.folder_watch >= 0) inotify_rm_watch(watch.fd, watch.folder_watch);
    watch.folder_watch = inotify_add_watch(watch.fd, folder.c_str(), change_events);
    watch.changed = false;
}

void request_model_reload() { watch.asked = !watch.path.empty(); }

void request_model_open(const char* path) {
    watch_model_file(path);
    watch.asked = true;
}

const char* model_file_due() {
    if (watch.path.empty()) return nullptr;
    const std::int64_t now = clock_nanoseconds();
    if (watch.fd >= 0 && now - watch.last_look >= look_nanoseconds) {
        watch.last_look = now;
        read_events();
    }
    if (watch.changed && now - watch.last_event >= settle_nanoseconds) {
        watch.changed = false;
        watch.asked = true;
    }
    if (!watch.asked) return nullptr;
    watch.asked = false;
    return watch.path.c_str();
}
