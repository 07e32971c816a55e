// Mesh files through the converter: kelver-import, beside this program, runs
// as a child process and writes the scene text to one pipe and its notes,
// warnings and errors to another. The import library is thus never loaded
// into kelver, and a scene file's run pays nothing for it. The notes are
// held and told after the banner, whose clear of the console would erase
// them; a failure's are told at once, as the run ends there.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend.h"

namespace {

// The most each pipe may bring. A scene at kelver's limits is some 150 KB
// and the converter's report a few lines: more is a converter gone wrong
// (one writing without end would otherwise fill the memory).
constexpr std::size_t scene_cap = 4u << 20;
constexpr std::size_t notes_cap = 256u << 10;
// The child's pipes: the scene, its messages, its progress.
constexpr int pipe_count = 3;

// Where the converter is: beside the running program when both are
// installed, or where the build puts it, below the program's folder.
constexpr const char* importer_places[] = {"kelver-import", "tools/import/kelver-import"};

std::string find_importer() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    std::string folder(self, static_cast<std::size_t>(length));
    folder = folder.substr(0, folder.rfind('/') + 1);
    for (const char* place : importer_places) {
        std::string path = folder + place;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Standard error may be unwritable (a full disk, closed): the run goes on.
void tell(const std::string& text) {
    std::fflush(stderr);
    if (!text.empty()) tell_error_text(text.data(), text.size());
}

bool refuse(const char* path, const std::string& why) {
    tell(std::string("kelver: ") + path + ": " + why + "\n");
    return false;
}

// The child: the scene to one pipe, its messages to another and its
// progress to a third (descriptor 3), no standard input (the commands that
// follow are ours), no signal blocked. It dies with us: a break ends kelver
// straight from the signal, and a SIGTERM or SIGHUP reaches only kelver (a
// Ctrl-C at the terminal reaches both). The pipes are first moved above
// descriptor 3, so that none of them is overwritten before it is used and
// each lands in its place by a dup2 that clears its close-on-exec (a dup2
// onto itself would keep it).
[[noreturn]] void run_importer(const std::string& program, const char* path, const int pipes[pipe_count],
                               pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int sources[1 + pipe_count] = {open("/dev/null", O_RDONLY | O_CLOEXEC), pipes[0], pipes[1], pipes[2]};
    int moved[1 + pipe_count];
    for (int i = 0; i <= pipe_count; ++i)
        if (sources[i] < 0 || (moved[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 1 + pipe_count)) < 0) _exit(127);
    for (int i = 0; i <= pipe_count; ++i)
        if (dup2(moved[i], i) < 0) _exit(127);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // "--": a name that starts with '-' is still the file.
    const char* argv[] = {program.c_str(), "--progress-fd", "3", "--", path, "-", nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    _exit(127);
}

// What came through the pipes, until all closed or one brought too much.
struct Gathered {
    std::string text[2];  // the scene, the notes
    int overflow = -1;    // which passed its cap (-1: none)
    ConversionProgress progress;
};

constexpr std::size_t caps[2] = {scene_cap, notes_cap};
constexpr const char* cap_names[2] = {"scene", "messages"};
constexpr int progress_look_ms = 100;  // how often a quiet conversion's state is looked at

// One pipe's bytes: the scene and the notes are kept (up to their caps),
// the progress is shown. False once a cap is passed.
bool take(int pipe, const char* bytes, std::size_t length, Gathered& got) {
    if (pipe == 2) {
        progress_bytes(got.progress, bytes, length);
        return true;
    }
    got.text[pipe].append(bytes, length);
    if (got.text[pipe].size() <= caps[pipe]) return true;
    got.overflow = pipe;
    return false;
}

// Reads the pipes as they come, so none fills while another is waited on;
// stops at a cap.
void gather(const int fds[pipe_count], Gathered& got) {
    pollfd ends[pipe_count] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLIN, 0}};
    char buffer[65536];
    while (ends[0].fd >= 0 || ends[1].fd >= 0 || ends[2].fd >= 0) {
        progress_tick(got.progress);
        const int ready = poll(ends, pipe_count, progress_look_ms);
        if (ready < 0 && errno != EINTR) return;
        for (int i = 0; ready > 0 && i < pipe_count; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) continue;
            const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ends[i].fd = -1;  // poll passes over a negative descriptor
                continue;
            }
            if (!take(i, buffer, static_cast<std::size_t>(n), got)) return;
        }
    }
}

// The child's end; false if it cannot be had.
bool wait_for(pid_t child, int& status) {
    pid_t done;
    while ((done = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
    return done == child;
}

// The sentence for a converter that did not give a scene, after what it said.
bool refuse_outcome(const char* path, const std::string& program, int status, const std::string& notes) {
    tell(notes);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return refuse(path, "cannot run " + program);
    if (WIFSIGNALED(status))
        return refuse(path, "kelver-import was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                strsignal(WTERMSIG(status)) + ")");
    if (notes.empty())
        return refuse(path, "kelver-import failed (status " + std::to_string(WEXITSTATUS(status)) +
                                ") without saying why");
    return false;  // kelver-import has said why
}

// Gathers the child's output, ends it at a cap, reaps it and judges.
bool finish_conversion(const char* path, const std::string& program, pid_t child, const int fds[pipe_count],
                       std::string& scene_text) {
    Gathered got;
    progress_begin(got.progress, path);
    gather(fds, got);
    progress_end(got.progress);
    if (got.overflow >= 0) kill(child, SIGKILL);
    for (int i = 0; i < pipe_count; ++i) close(fds[i]);
    int status = 0;
    if (!wait_for(child, status)) return refuse(path, std::string("kelver-import: ") + std::strerror(errno));
    if (got.overflow >= 0) {
        if (got.overflow == 0) tell(got.text[1]);  // its messages may say why
        return refuse(path, std::string("refused: kelver-import's ") + cap_names[got.overflow] + " passed " +
                                std::to_string(caps[got.overflow] >> 10) + " KiB, more than any conversion writes");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        scene_text = std::move(got.text[0]);
        hold_start_up_note(got.text[1].data(), got.text[1].size());
        return true;
    }
    return refuse_outcome(path, program, status, got.text[1]);
}

// The read and write ends of each pipe, in pairs as pipe2 gives them;
// false with none left open when one cannot be made.
bool open_pipes(int pipes[pipe_count][2]) {
    for (int i = 0; i < pipe_count; ++i) {
        if (pipe2(pipes[i], O_CLOEXEC) == 0) continue;
        const int error = errno;
        for (int j = 0; j < i; ++j) close(pipes[j][0]), close(pipes[j][1]);
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

bool convert_mesh_file(const char* path, std::string& scene_text) {
    scene_text.clear();
    std::string program = find_importer();
    if (program.empty()) return refuse(path, "cannot convert it: kelver-import is not installed beside kelver");
    // An ignored SIGCHLD, inherited from whoever started us, would have the
    // children reaped unseen: ours here, and the converter's own.
    std::signal(SIGCHLD, SIG_DFL);
    int pipes[pipe_count][2];
    if (!open_pipes(pipes)) return refuse(path, std::string("cannot run kelver-import: ") + std::strerror(errno));
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        const int write_ends[pipe_count] = {pipes[0][1], pipes[1][1], pipes[2][1]};
        run_importer(program, path, write_ends, parent);
    }
    const int error = errno;
    int read_ends[pipe_count];
    for (int i = 0; i < pipe_count; ++i) {
        close(pipes[i][1]);
        read_ends[i] = pipes[i][0];
    }
    if (child < 0) {
        for (int end : read_ends) close(end);
        return refuse(path, std::string("cannot run kelver-import: ") + std::strerror(error));
    }
    return finish_conversion(path, program, child, read_ends, scene_text);
}
