// What the window tests drive the window with: a private Xvfb display,
// xdotool, screenshots of the X screen and of captures as RGB images, the
// close button, and kelver running in the background while keys are sent.
#pragma once

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/window.h"
#include "support/run_program.h"

extern char** environ;

// ---- Tools and waiting -------------------------------------------------------

// Polls done() every few milliseconds until it holds or the generous limit
// runs out. Only a bound on waiting: no test result depends on the time.
template <typename Done>
bool wait_until(Done done, double limit_seconds = 30.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits for a child with a limit, then kills it; the status as run_program
// reports it (128 + signal when killed).
inline int wait_child(pid_t pid, double limit_seconds) {
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit_seconds);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- The display --------------------------------------------------------------

// An Xvfb of the test program's own on the first free display number, which
// the server picks and reports itself (-displayfd). Stopped at exit.
struct Xvfb {
    pid_t pid;            // -1 when it could not start
    std::string display;  // ":N"
    std::string why;      // why it did not start
};

inline void stop_xvfb(Xvfb& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    wait_child(server.pid, 10.0);
    server.pid = -1;
}

inline Xvfb start_xvfb() {
    Xvfb server {-1, "", ""};
    std::string program = find_tool("Xvfb");
    if (program.empty()) {
        server.why = "Xvfb is not installed";
        return server;
    }
    int report[2];
    if (pipe(report) != 0) {
        server.why = "no pipe";
        return server;
    }
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::string fd = std::to_string(report[1]);
        execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              "-br", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    std::string number;
    char c = 0;
    pollfd ready {report[0], POLLIN, 0};
    while (poll(&ready, 1, 30000) > 0 && read(report[0], &c, 1) == 1 && c != '\n') number += c;
    close(report[0]);
    if (number.empty()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        server.why = "Xvfb did not report a display";
        return server;
    }
    server.pid = child;
    server.display = ":" + number;
    return server;
}

// The one server of this test program, started on first use.
inline Xvfb& test_display() {
    static Xvfb server = [] {
        Xvfb started = start_xvfb();
        std::atexit([] { stop_xvfb(test_display()); });
        return started;
    }();
    return server;
}

// Runs xdotool on the display; its standard output, or "" on failure.
inline std::string xdotool(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> argv = {find_tool("xdotool")};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult run = run_program(argv, "", {"DISPLAY=" + test_display().display});
    if (status) *status = run.status;
    return run.status == 0 ? run.out : "";
}

// The id of the first window whose title matches the pattern, waiting for
// it to be mapped; "" if none appears within the limit.
inline std::string find_window(const std::string& title_pattern) {
    std::string found;
    wait_until([&] {
        found = xdotool({"search", "--onlyvisible", "--name", title_pattern});
        return !found.empty();
    });
    return found.substr(0, found.find('\n'));
}

// Set by x_error_seen when the server refuses a request, such as one sent to
// a window that no longer exists; Xlib's own handler would end the test.
inline bool x_request_refused = false;
inline int x_error_seen(void*, void*) {
    x_request_refused = true;
    return 0;
}

// Asks the window to close, as a window manager's close button does: the
// WM_DELETE_WINDOW message of the X protocol, sent through libX11 itself.
// False when it could not be delivered (no such window, no display).
inline bool press_close_button(const std::string& window_id) {
    if (window_id.empty()) return false;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return false;
    using OpenDisplay = void* (*)(const char*);
    using InternAtom = unsigned long (*)(void*, const char*, int);
    using SendEvent = int (*)(void*, unsigned long, int, long, void*);
    using Flush = int (*)(void*);
    auto open_display = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto intern_atom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    auto send_event = reinterpret_cast<SendEvent>(dlsym(x11, "XSendEvent"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XSync"));
    auto close_display = reinterpret_cast<Flush>(dlsym(x11, "XCloseDisplay"));
    using ErrorHandler = int (*)(void*, void*);
    auto set_error_handler = reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler"));
    if (set_error_handler) set_error_handler(x_error_seen);
    x_request_refused = false;
    void* display = open_display ? open_display(test_display().display.c_str()) : nullptr;
    if (!display) return false;
    // XClientMessageEvent, laid out as Xlib's header has it.
    struct {
        int type;
        unsigned long serial;
        int send_event;
        void* display;
        unsigned long window;
        unsigned long message_type;
        int format;
        long data[5];
    } message {};
    constexpr int client_message = 33;
    message.type = client_message;
    message.display = display;
    message.window = std::stoul(window_id);
    message.message_type = intern_atom(display, "WM_PROTOCOLS", 0);
    message.format = 32;
    message.data[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", 0));
    union {
        decltype(message) client;
        long pad[24];  // XEvent's size
    } event {};
    event.client = message;
    int sent = send_event(display, message.window, 0, 0, &event);
    flush(display);
    close_display(display);
    return sent != 0 && !x_request_refused;
}

// Points the platform at the test display with the window back-end, as a
// run with KELVER_VIDEO=window there would be; the window's title names scene.
inline void choose_window_backend(const char* scene) {
    setenv("DISPLAY", test_display().display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("KELVER_CAPTURE");
    setenv("KELVER_VIDEO", "window", 1);
    platform_init(scene);
}

// ---- Images -----------------------------------------------------------------

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // row by row, 3 bytes a pixel

    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Reads a binary PPM (P6, maxval 255) as convert writes it, comments and all.
inline Image read_ppm(const std::string& path) {
    std::string data = read_file(path);
    std::size_t at = 0;
    // The next header number, skipping white space and # comments.
    auto number = [&]() -> long {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
            if (at >= data.size() || data[at] != '#') break;
            while (at < data.size() && data[at] != '\n') ++at;
        }
        long value = -1;
        if (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at]))) value = 0;
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at]))) value = value * 10 + (data[at++] - '0');
        return value;
    };
    if (data.compare(0, 2, "P6") != 0) return Image {};
    at = 2;
    Image image;
    image.width = static_cast<int>(number());
    image.height = static_cast<int>(number());
    long maxval = number();
    std::size_t size = static_cast<std::size_t>(image.width) * image.height * 3;
    ++at;  // one white-space byte ends the header
    if (image.width <= 0 || image.height <= 0 || maxval != 255 || data.size() < at + size) return Image {};
    image.rgb.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + size));
    return image;
}

// Any PNG, expanded to 8-bit RGB.
inline Image read_png(const std::string& path) {
    Image image;
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) return Image {};
    return image;
}

// What the X screen shows inside the window: xwd's dump of it, turned into
// a PPM by ImageMagick.
inline Image screenshot_window(const std::string& window_id, const std::string& scratch_name) {
    std::string xwd_path = temp_dir() + "/" + scratch_name + ".xwd";
    std::string ppm_path = temp_dir() + "/" + scratch_name + ".ppm";
    std::vector<std::string> env = {"DISPLAY=" + test_display().display};
    ProgramResult dump = run_program({find_tool("xwd"), "-silent", "-id", window_id, "-out", xwd_path}, "", env);
    if (dump.status != 0) return Image {};
    ProgramResult convert = run_program({find_tool("convert"), "xwd:" + xwd_path, "ppm:" + ppm_path}, "", env);
    if (convert.status != 0) return Image {};
    return read_ppm(ppm_path);
}

// Whether the window's dump shows screen (320x200) as the window must: each
// screen pixel at its place in the largest centred 4:3 rectangle, black bars
// around it. A pixel is checked at its centre where its eight neighbours
// share its colour, so the smooth last scaling step cannot blend it. "" when
// all matches, else the first difference.
inline std::string picture_differs(const Image& shot, const Image& screen, int width, int height) {
    if (shot.width != width || shot.height != height)
        return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
    auto near = [](const std::uint8_t* a, const std::uint8_t* b) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(a[c] - b[c]) > 2) return false;
        return true;
    };
    PictureRect rect = letterbox_rect(width, height);
    for (int y = 1; y < screen.height - 1; ++y) {
        for (int x = 1; x < screen.width - 1; ++x) {
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    uniform = uniform && std::memcmp(screen.at(x + dx, y + dy), screen.at(x, y), 3) == 0;
            if (!uniform) continue;
            int sx = rect.x + (2 * x + 1) * rect.w / (2 * screen.width);
            int sy = rect.y + (2 * y + 1) * rect.h / (2 * screen.height);
            if (!near(shot.at(sx, sy), screen.at(x, y)))
                return "screen pixel " + std::to_string(x) + "," + std::to_string(y) + " at " + std::to_string(sx) +
                       "," + std::to_string(sy);
        }
    }
    const std::uint8_t black[3] = {0, 0, 0};
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; x += 7) {
            bool inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
            if (!inside && !near(shot.at(x, y), black)) return "bar at " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

// Why the window tests cannot run here, or "" when they can.
inline std::string missing_window_tools() {
    for (const char* tool : {"xdotool", "xwd", "convert"})
        if (find_tool(tool).empty()) return std::string(tool) + " is not installed";
    if (test_display().pid <= 0) return test_display().why;
    return "";
}

// ---- kelver in the background ----------------------------------------------

// A kelver run that goes on while the test sends keys; its output streams go
// to files beside it.
struct BackgroundRun {
    pid_t pid;
    std::string out_path, err_path;
};

// Starts kelver on the test display in folder, with input as its standard
// input (a file, so the whole script is there at once) and env on top of the
// test's environment, less any KELVER_ setting.
inline BackgroundRun start_kelver(const std::vector<std::string>& args, const std::string& input,
                                  const std::vector<std::string>& env, const std::string& folder) {
    static int runs = 0;
    std::string base = folder + "/run" + std::to_string(++runs);
    std::string in_path = write_temp_file("input" + std::to_string(runs), input);
    BackgroundRun run {-1, base + ".out", base + ".err"};
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KELVER_", 7) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0) environment.push_back(*e);
    environment.push_back("DISPLAY=" + test_display().display);
    for (const std::string& extra : env) environment.push_back(extra);
    std::vector<std::string> argv = {KELVER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> arg_ptrs, env_ptrs;
    for (std::string& a : argv) arg_ptrs.push_back(a.data());
    for (std::string& e : environment) env_ptrs.push_back(e.data());
    arg_ptrs.push_back(nullptr);
    env_ptrs.push_back(nullptr);
    run.pid = fork();
    if (run.pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(run.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(run.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        _exit(127);
    }
    return run;
}
