// The machine state every back-end shares: the mode 13h screen, the DAC, the
// current video mode, the break, the clock and the console.
#include "platform.h"

#include <atomic>
#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "backend.h"
#include "terminal.h"

namespace {

// The screen and palette live here whatever shows them, so capture and tests
// see exactly what the core wrote.
std::uint8_t screen[screen_bytes];
std::uint8_t dac[dac_entries * 3];  // 6-bit components, r g b per entry
int dac_entry = 0;                  // entry the next data byte loads
int dac_component = 0;              // 0 red, 1 green, 2 blue

int current_mode = mode_text;
bool paced = false;
const Backend* backend = &headless_backend;
bool backend_chosen_by_default = true;  // KELVER_VIDEO did not name it
bool capture_named = false;             // KELVER_CAPTURE names a file
char title[160] = "kelver";
// Why the file shown could not be loaded again; empty when it could.
char load_failure[160] = "";

// The help panel: whether it shows, its text with the rate line, and the
// frames counted toward the rate since the count began.
constexpr std::size_t overlay_size = 2048;
bool overlay_on = false;
char overlay[overlay_size] = "";
int rate_frames = 0;
double rate_since = 0.0;  // fine clock seconds; 0 before the first frame
double measured_rate = 0.0;

// Messages a back-end raised while it showed the picture, where they would
// be drawn over and lost; told on standard error once the console is back.
// A plain buffer written with write(), so a break can tell them too.
char held_messages[1024] = "";
std::size_t held_length = 0;

void tell_held_messages() {
    if (held_length == 0) return;
    write_error_now(held_messages);
    held_length = 0;
    held_messages[0] = '\0';
}

// The start-up notes: what the converter said, told after the banner, and
// their warnings, kept short for the help panel.
std::string start_up_notes;
char warnings[512] = "";

BreakHandler break_handler = nullptr;
volatile std::sig_atomic_t break_pending = 0;
volatile std::sig_atomic_t in_break = 0;

// When a break runs. Outside graphics mode nothing is open that the handler
// could disturb (it switches to text mode, which is then only a clear, and
// writes its message with write()), so it runs straight from the signal,
// wherever the program is: opening or reading the scene file, waiting for or
// writing a command's line. While mode 13h is being entered the presentation
// is half open; it is given back first. Once a frame may be drawn the break
// waits for the next key test, so that no frame, terminal output or capture
// is cut short and the capture is finished whole.
enum BreakTiming : int { break_at_once, break_at_once_abandoning, break_at_key_test };
volatile std::sig_atomic_t break_timing = break_at_once;

void run_break_handler() {
    break_pending = 0;
    in_break = 1;
    if (break_handler && break_handler() == 0) _exit(exit_status(0));
    in_break = 0;
}

extern "C" void on_break_signal(int) {
    break_pending = 1;
    if (in_break || !break_handler) return;
    if (break_timing == break_at_key_test) return;
    if (break_timing == break_at_once_abandoning) abandon_output();
    run_break_handler();
}

// The break timing changes only with the video mode it belongs to, so the
// handler never sees a mode and a timing that disagree.
void set_break_timing(BreakTiming timing) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    break_timing = timing;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// How long the clear and a message wait for a terminal or pipe that has
// stopped taking output (a stalled connection, a reader that sleeps) before
// they are dropped: a break must still end the run.
constexpr int stalled_wait_ms = 100;

void write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        pollfd out {fd, POLLOUT, 0};
        if (poll(&out, 1, stalled_wait_ms) == 0) return;
        ssize_t written = write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Whether the terminal on standard output takes the clear: one its
// terminfo entry says can place the cursor. A dumb or unknown terminal
// would print the sequence as text. Looked up once, before any break can
// come, as the lookup reads files.
bool console_clears() {
    static const bool clears = [] {
        if (!isatty(STDOUT_FILENO)) return false;
        const char* name = std::getenv("TERM");
        return name && find_terminfo(name).cursor_addressing;
    }();
    return clears;
}

// Clearing uses write() only, so it also serves a break handler.
void clear_console_raw() {
    static const char clear_sequence[] = "\x1b[H\x1b[2J";
    if (console_clears()) write_all(STDOUT_FILENO, clear_sequence, sizeof clear_sequence - 1);
}

[[noreturn]] void fail_video(const char* what, const char* why) {
    std::fprintf(stderr, "kelver: %s: %s\n", what, why);
    std::exit(1);
}

// Standard input can give no key any more: /dev/null, or a regular file
// read to its end (the command phase reads it unbuffered, so the offset is
// what was taken). A pipe cannot tell without reading, so it never counts.
bool no_key_can_come() {
    struct stat in {}, null {};
    if (fstat(STDIN_FILENO, &in) != 0) return true;
    if (S_ISREG(in.st_mode)) return lseek(STDIN_FILENO, 0, SEEK_CUR) >= in.st_size;
    return S_ISCHR(in.st_mode) && stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev;
}

// A run that falls back to headless by itself (no display for a window,
// standard output no terminal: started from a desktop without SDL2, say)
// and that nothing would ever see or end, turning unseen until killed, is
// refused instead. Asked for (KELVER_VIDEO=none), bounded, or saved, it
// runs.
void refuse_unseen_endless_run() {
    if (!backend_chosen_by_default || backend != &headless_backend || !paced || capture_named) return;
    if (!no_key_can_come()) return;
    std::fputs("kelver: no window or terminal can show the picture here, and no key can end the run "
               "(KELVER_VIDEO=none runs it headless anyway)\n", stderr);
    std::exit(1);
}

void enter_graphics() {
    refuse_unseen_endless_run();
    set_break_timing(break_at_once_abandoning);
    char why[4096 + 256] = "";  // room for a capture's whole path
    if (!backend->open(title, why, sizeof why)) fail_video(backend->name, why);
    if (!capture_start(why, sizeof why)) {
        backend->close();
        fail_video("KELVER_CAPTURE", why);
    }
    // The mode switch clears video memory; the palette it leaves is black
    // where the program does not load its own (entries 252..255).
    std::memset(screen, 0, sizeof screen);
    std::memset(dac, 0, sizeof dac);
    dac_entry = dac_component = 0;
    set_break_timing(break_at_key_test);
    current_mode = mode_graphics;
}

// Keys typed at the terminal while the picture was elsewhere (a window)
// were never meant for the shell that reads the terminal next. Only the
// terminal's foreground may discard its input; tcflush is safe in a
// signal handler.
void discard_typed_keys() {
    if (backend == &terminal_backend || !isatty(STDIN_FILENO)) return;
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    tcflush(STDIN_FILENO, TCIFLUSH);
}

void leave_graphics() {
    current_mode = mode_text;
    capture_finish(screen, dac);
    backend->close();
    discard_typed_keys();
    set_break_timing(break_at_once);
}

}  // namespace

void platform_init(const char* scene_name) {
    (void)console_clears();  // looked up now: a break may clear the console
    stdin_unbuffered();
    std::snprintf(title, sizeof title, "kelver - %s", scene_name ? scene_name : "");
    const char* video = std::getenv("KELVER_VIDEO");
    if (video && *video) {
        const Backend* chosen = find_backend(video);
        if (!chosen) {
            std::fprintf(stderr, "kelver: KELVER_VIDEO=%s: unknown back-end (use none, terminal or window)\n", video);
            std::exit(1);
        }
        char why[256] = "";
        if (!chosen->available(why, sizeof why)) {
            std::fprintf(stderr, "kelver: KELVER_VIDEO=%s: not available here: %s\n", video, why);
            std::exit(1);
        }
        backend = chosen;
        backend_chosen_by_default = false;
    } else {
        backend = default_backend();
    }
    note_chosen_backend(backend);
    char why[256] = "";
    const char* capture = std::getenv("KELVER_CAPTURE");
    capture_named = capture && *capture;
    if (!capture_configure(capture && *capture ? capture : nullptr, why, sizeof why)) {
        std::fprintf(stderr, "kelver: KELVER_CAPTURE=%s: %s\n", capture, why);
        std::exit(1);
    }
}

namespace {

// "kelver-import: warning: path/duck.dae is not closed (3 open edges, ...): its
// outside is a guess" becomes "warning: duck.dae is not closed": the panel
// has room for the gist, and standard error holds the whole line.
void keep_warning(const std::string& line) {
    static const char marker[] = "warning: ";
    std::size_t at = line.find(marker);
    if (at == std::string::npos) return;
    std::string gist = line.substr(at + sizeof marker - 1);
    std::size_t end = gist.find(" (");
    if (end != std::string::npos) gist.resize(end);
    std::size_t name_end = gist.find(' ');
    std::size_t slash = gist.rfind('/', name_end);
    if (slash != std::string::npos) gist.erase(0, slash + 1);
    std::size_t used = std::strlen(warnings);
    std::snprintf(warnings + used, sizeof warnings - used, "warning: %.60s\n", gist.c_str());
}

}  // namespace

void hold_start_up_note(const char* text, std::size_t length) { start_up_notes.append(text, length); }

void tell_start_up_notes() {
    if (start_up_notes.empty()) return;
    std::fflush(stdout);
    tell_error_text(start_up_notes.data(), start_up_notes.size());
    std::size_t begin = 0;
    while (begin < start_up_notes.size()) {
        std::size_t end = start_up_notes.find('\n', begin);
        if (end == std::string::npos) end = start_up_notes.size();
        keep_warning(start_up_notes.substr(begin, end - begin));
        begin = end + 1;
    }
    start_up_notes.clear();
}

const char* start_up_warnings() { return warnings; }

bool terminal_shows_picture() { return current_mode == mode_graphics && backend == &terminal_backend; }

bool show_in_title(const char* text) {
    if (current_mode != mode_graphics || !backend->set_title) return false;
    backend->set_title(text ? text : title);
    return true;
}

void tell_error_text(const char* text, std::size_t length) {
    if (terminal_shows_picture()) {
        hold_message(std::string(text, length).c_str());
        return;
    }
    write_all(STDERR_FILENO, text, length);
}

void set_break_handler(BreakHandler handler) {
    break_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_break_signal;
    // One break at a time: the others wait while its handler runs.
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
    // Restarted calls keep file and terminal writes whole; a blocked open or
    // read needs no interruption, as the break then runs from the signal.
    action.sa_flags = SA_RESTART;
    // A signal ignored when the program started stays ignored: nohup's
    // SIGHUP, the SIGINT of a background job started by a script.
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(number, nullptr, &inherited) == 0 && !(inherited.sa_flags & SA_SIGINFO) &&
            inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
}

void poll_break() {
    if (break_pending && !in_break) run_break_handler();
}

void write_error_now(const char* text) { write_all(STDERR_FILENO, text, std::strlen(text)); }

char* console_read_line(char* buffer, int size, FILE* stream) {
    flush_stdout();
#ifdef __EMSCRIPTEN__
    if (stream == stdin) web_wait_for_line();  // a page cannot block on its input
#endif
    poll_break();
    return std::fgets(buffer, size, stream);
}

void console_hint(const char* text) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return;
    std::fflush(stdout);
    write_error_now(text);
}

void clear_console() {
    std::fflush(stdout);
    clear_console_raw();
}

void console_put_cp437(FILE* out, unsigned char c) {
    // Only the banner's sharp s is ever written; other bytes pass unchanged.
    static bool utf8_terminal = [] {
        const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
        for (const char* var : vars) {
            const char* value = std::getenv(var);
            if (value && *value) return std::strstr(value, "UTF-8") || std::strstr(value, "utf8") || std::strstr(value, "UTF8") || std::strstr(value, "utf-8");
        }
        return false;
    }();
    if (c == 0xE1 && out == stdout && utf8_terminal && isatty(STDOUT_FILENO)) {
        std::fputs("\xC3\x9F", out);
        return;
    }
    std::fputc(c, out);
}

// A back-end may raise the break while it gathers keys (Ctrl+C in a window),
// so the break is looked for on both sides.
bool key_waiting() {
    poll_break();
    bool waiting = backend->key_waiting();
    poll_break();
    return waiting;
}

std::uint8_t read_key() { return backend->read_key(); }

namespace {

// A pipe or socket whose other end has closed holds all it will ever hold.
bool stdin_known_to_its_end(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    if (S_ISREG(status.st_mode)) return true;
    if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return false;
    pollfd input {fd, POLLIN, 0};
    return poll(&input, 1, 0) == 1 && (input.revents & POLLHUP) != 0;
}

}  // namespace

bool keys_known_ahead() {
    if (backend != &headless_backend) return false;
    const int fd = fileno(stdin);
    return fd < 0 || std::feof(stdin) || stdin_known_to_its_end(fd);
}

PointerInput take_pointer_input() {
    if (!backend->take_pointer || current_mode != mode_graphics) return PointerInput {};
    return backend->take_pointer();
}

bool start_quiet_thread(void* (*body)(void*), void* argument) {
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    const bool started = pthread_create(&thread, &attributes, body, argument) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return started;
}

// The one reading of the monotonic clock; every other time comes from here.
std::int64_t clock_nanoseconds() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double clock_fine_seconds() { return static_cast<double>(clock_nanoseconds()) * 1e-9; }

void set_video_mode(int mode) {
    if (mode == mode_graphics) {
        if (current_mode != mode_graphics) enter_graphics();
        else std::memset(screen, 0, sizeof screen);
        return;
    }
    // The picture never stood in the terminal's text (a window, headless,
    // or the terminal's alternate screen, which gives the text back as it
    // was), so leaving it keeps what the command phase wrote; only a switch
    // made in text mode clears the console, as a mode switch does.
    const bool from_picture = current_mode == mode_graphics;
    if (from_picture) leave_graphics();
    if (!in_break) std::fflush(stdout);
    if (!from_picture) clear_console_raw();
    // The command phase ended on its prompt; what follows on the terminal
    // (the rate, a message, the shell's prompt) starts a line of its own.
    else if (isatty(STDOUT_FILENO)) write_all(STDOUT_FILENO, "\n", 1);
    tell_held_messages();
    // A break that came while the presentation closed is taken now.
    poll_break();
}

void dac_write_index(std::uint8_t entry) {
    dac_entry = entry;
    dac_component = 0;
}

void dac_write_data(std::uint8_t component) {
    dac[dac_entry * 3 + dac_component] = component & 63;
    if (++dac_component == 3) {
        dac_component = 0;
        dac_entry = (dac_entry + 1) & 255;
    }
}

std::uint8_t* video_memory() { return screen; }

std::uint8_t read_status_port() { return 0; }

void follow_model_file(const char* path) {
    if (backend != &headless_backend) watch_model_file(path);
}

// The title is the run's own again once a load succeeds; a failure stands
// in the title and the panel until then.
void model_file_loaded(const char* path, const char* failure) {
    char told[sizeof title + 64];
    if (!failure) {
        std::snprintf(title, sizeof title, "kelver - %s", path);
        load_failure[0] = '\0';
        if (backend->set_title) backend->set_title(title);
        return;
    }
    std::snprintf(load_failure, sizeof load_failure, "%.*s", static_cast<int>(std::strcspn(failure, "\n")), failure);
    std::snprintf(told, sizeof told, "kelver: %s: %s\n", path, load_failure);
    if (backend == &terminal_backend) hold_message(told);
    else write_error_now(told);
    std::snprintf(told, sizeof told, "kelver - %s: %s", path, load_failure);
    if (backend->set_title) backend->set_title(told);
}

void video_set_paced(bool on) { paced = on; }

bool video_frames_wait() { return paced && backend != &headless_backend; }

namespace {

// Frames over the last whole second of them, counted as they are done.
void count_frame_for_rate() {
    const double now = clock_fine_seconds();
    if (rate_since == 0.0) rate_since = now;
    ++rate_frames;
    if (now - rate_since < 1.0) return;
    measured_rate = static_cast<double>(rate_frames) / (now - rate_since);
    rate_frames = 0;
    rate_since = now;
}

}  // namespace

bool video_overlay_wanted() { return overlay_on; }

void video_set_overlay_text(const char* text) {
    std::snprintf(overlay, sizeof overlay, "%s%s%s%s%.1f frames / second\n", text, warnings, load_failure,
                  load_failure[0] ? "\n" : "", measured_rate);
}

void hold_message(const char* text) {
    const int written = std::snprintf(held_messages + held_length, sizeof held_messages - held_length, "%s", text);
    if (written > 0) held_length = std::min(sizeof held_messages - 1, held_length + static_cast<std::size_t>(written));
}

void toggle_overlay() {
    overlay_on = !overlay_on;
    overlay[0] = '\0';
}

const char* overlay_text() { return overlay_on && overlay[0] ? overlay : nullptr; }

void video_frame_done(ScreenRect changed) {
    count_frame_for_rate();
    capture_frame(screen, dac, changed);
    backend->present(screen, dac, paced);
}

const std::uint8_t* dac_table() { return dac; }
