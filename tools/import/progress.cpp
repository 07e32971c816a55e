// The conversion's progress: a line on a terminal that is rewritten in place,
// or "STAGE PERCENT" lines on a descriptor for a program that shows them.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <time.h>
#include <unistd.h>

#include "import.h"

namespace {

// A terminal line appears only once a conversion has run this long: quick
// ones leave the screen as it was.
constexpr double terminal_delay_seconds = 0.5;

struct ProgressState {
    int fd = -1;                  // --progress-fd, -1 without it
    int terminal = -1;            // standard error when it is a terminal and no fd was given, else -1
    double start = 0.0;           // monotonic seconds at progress_start
    const char* stage = nullptr;  // the stage running, nullptr between stages
    int percent = -1;             // the percentage last given for it
    volatile std::sig_atomic_t drawn = 0;  // the terminal line shows; read by the break handler
};

// The one progress of this process.
ProgressState progress;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Writes all of text to fd; false when the descriptor has failed (a reader
// that went away must not end the conversion with SIGPIPE, so that signal
// is held back during the write and any it raised is taken).
bool write_text(int fd, const char* text, std::size_t size) {
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    bool ok = true;
    while (size > 0) {
        ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    if (!ok && errno == EPIPE && !was_pending) {
        timespec none = {0, 0};
        sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

constexpr char clear_line[] = "\r\033[K";

void erase_terminal_line() {
    if (!progress.drawn) return;
    progress.drawn = 0;
    write_text(progress.terminal, clear_line, sizeof clear_line - 1);
}

// A break clears the line so the shell's prompt starts clean, then ends the
// program as the signal would have.
extern "C" void break_while_drawn(int signal_number) {
    if (progress.drawn) {
        ssize_t ignored = write(progress.terminal, clear_line, sizeof clear_line - 1);
        (void)ignored;
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void show() {
    char line[96];
    if (progress.fd >= 0) {
        int n = std::snprintf(line, sizeof line, "%s %d\n", progress.stage, progress.percent);
        if (!write_text(progress.fd, line, static_cast<std::size_t>(n))) progress.fd = -1;  // nobody reads it any more
    } else if (progress.terminal >= 0) {
        if (!progress.drawn && now_seconds() - progress.start < terminal_delay_seconds) return;
        int n = std::snprintf(line, sizeof line, "\rkelver-import: %s %d%%\033[K", progress.stage, progress.percent);
        progress.drawn = write_text(progress.terminal, line, static_cast<std::size_t>(n)) ? 1 : 0;
    }
}

}  // namespace

void progress_start(int fd, std::FILE* err) {
    progress = ProgressState{};
    progress.fd = fd;
    const int err_fd = err != nullptr ? fileno(err) : -1;
    if (fd < 0 && err_fd >= 0 && isatty(err_fd) == 1) progress.terminal = err_fd;
    progress.start = now_seconds();
    if (progress.terminal >= 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction old {};
            sigaction(s, nullptr, &old);
            if (old.sa_handler == SIG_DFL) std::signal(s, break_while_drawn);
        }
    }
}

void progress_stage(const char* stage) {
    progress.stage = stage;
    progress.percent = -1;
    progress_at(0.0);
}

void progress_at(double fraction) {
    if (progress.stage == nullptr) return;
    int percent = fraction <= 0.0 ? 0 : fraction >= 1.0 ? 100 : static_cast<int>(fraction * 100.0);
    if (percent < progress.percent) percent = progress.percent;  // never backwards within a stage
    if (percent == progress.percent && (progress.drawn || progress.terminal < 0)) return;
    progress.percent = percent;
    show();
}

void progress_stage_done() {
    if (progress.stage == nullptr) return;
    if (progress.fd >= 0) progress_at(1.0);  // a terminal line is erased instead
    erase_terminal_line();
    progress.stage = nullptr;
}

void progress_clear() { erase_terminal_line(); }
