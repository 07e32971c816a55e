// Mesh files through the converter: kelver-import, beside this program, runs
// as a child process and writes the scene text to a pipe, while its notes,
// warnings and errors go straight to our standard error. The import library
// is thus never loaded into kelver, and a scene file's run pays nothing for it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

namespace {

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

bool refuse(const char* path, const std::string& why) {
    std::fprintf(stderr, "kelver: %s: %s\n", path, why.c_str());
    return false;
}

// The child: the scene to the pipe, no standard input (the commands that
// follow are ours), every signal as a fresh program has it. It dies with us:
// a break ends kelver straight from the signal, and a SIGTERM or SIGHUP
// reaches only kelver (a Ctrl-C at the terminal reaches both).
[[noreturn]] void run_importer(const std::string& program, const char* path, int scene_fd, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0 || dup2(scene_fd, STDOUT_FILENO) < 0) _exit(127);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // "--": a name that starts with '-' is still the file.
    const char* argv[] = {program.c_str(), "--", path, "-", nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    _exit(127);
}

// Everything the child writes, until it closes the pipe.
void read_all(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) return;
    }
}

// The child's end; false if it cannot be had.
bool wait_for(pid_t child, int& status) {
    pid_t done;
    while ((done = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
    return done == child;
}

}  // namespace

bool convert_mesh_file(const char* path, std::string& scene_text) {
    std::string program = find_importer();
    if (program.empty()) return refuse(path, "cannot convert it: kelver-import is not installed beside kelver");
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return refuse(path, std::string("cannot run kelver-import: ") + std::strerror(errno));
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return refuse(path, std::string("cannot run kelver-import: ") + std::strerror(errno));
    }
    if (child == 0) run_importer(program, path, pipe_fds[1], parent);
    close(pipe_fds[1]);
    scene_text.clear();
    read_all(pipe_fds[0], scene_text);
    close(pipe_fds[0]);
    int status = 0;
    if (!wait_for(child, status)) return refuse(path, std::string("kelver-import: ") + std::strerror(errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return refuse(path, "cannot run " + program);
    if (WIFSIGNALED(status))
        return refuse(path, "kelver-import was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                strsignal(WTERMSIG(status)) + ")");
    return false;  // kelver-import has said why
}
