// Process running for end-to-end tests.
#include "support/run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs a child program with its three standard streams on pipes and returns its output and status.
// The run functions differ in how they build argv and the Signalling, then meet in run_with, which
// forks, lets exchange pump the pipes until both outputs end, and reaps the child. The file
// helpers write beneath one folder that temp_dir makes on first use.
extern char** environ;

namespace {

// Inherited KELVER_ settings are dropped so that those steering the test program do not reach the
// child; a caller who wants one passes it in extra.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("KELVER_", 0) == 0) continue;
        result.push_back(entry);
    }
    result.push_back("KELVER_VIDEO=none");
    for (const std::string& entry : extra) {
        // An inherited entry of the same name is erased first, because a duplicate would leave two
        // values for getenv to choose from. For "PATH=/a:/b" the name is "PATH", and matching
        // "PATH=" leaves a variable such as "PATHS" alone.
        std::string name = entry.substr(0, entry.find('='));
        for (auto it = result.begin(); it != result.end();)
            it = it->rfind(name + "=", 0) == 0 ? result.erase(it) : it + 1;
        result.push_back(entry);
    }
    return result;
}

// The pointers aim into the strings themselves, so the vector passed in must outlive the result
// and stay unchanged. The closing null is how execve finds the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// The monotonic clock keeps the deadline in place when the system time is set.
double now_seconds() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Feeds input and drains both outputs together, so no pipe fills up.
struct Signalling {
    const std::function<bool(pid_t, const ProgramResult&)>* ready;  // null: plain run
    int signal_number;
    // Once true, ready is not asked again and the signal is not repeated.
    bool sent;
};

// Takes over the three descriptors and closes them all before returning. The loop ends when both
// outputs reach end of file, not when the child exits, so a descendant still holding an output
// keeps it going until the deadline.
void exchange(int in_fd, int out_fd, int err_fd, const std::string& input, ProgramResult& result, pid_t child,
              Signalling& signalling) {
    std::size_t sent = 0;
    // With nothing to send, a plain run gives the child end of file at once. A signalled run keeps
    // the pipe open, so the child does not see its input end before the signal.
    if (input.empty() && !signalling.ready) {
        close(in_fd);
        in_fd = -1;
    }
    double deadline = now_seconds() + 120.0;
    while (out_fd >= 0 || err_fd >= 0) {
        // poll skips negative descriptors, so a closed stream keeps its slot and reports no
        // events.
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        bool input_done = sent == input.size();
        // A pipe with room is always writable, so leaving it in after the last byte would make
        // poll return at once on every pass.
        fds[2].fd = input_done ? -1 : in_fd;
        // While a signal is pending, the 5 ms limit sets how often ready is asked on a silent
        // child. Otherwise the 1 s limit only bounds how late the deadline is noticed.
        int ready = poll(fds, 3, signalling.ready && !signalling.sent ? 5 : 1000);
        if (now_seconds() > deadline) {
            kill(child, SIGKILL);
            break;
        }
        // Asked before this pass's reads, and on timeouts too, so ready sees the output of earlier
        // passes and may also wait for something other than output.
        if (signalling.ready && !signalling.sent && (*signalling.ready)(child, result)) {
            kill(child, signalling.signal_number);
            signalling.sent = true;
            if (in_fd >= 0) close(in_fd);
            in_fd = -1;
        }
        // After a timeout or an interrupted poll there are no events to act on.
        if (ready <= 0) continue;
        char buffer[65536];
        int* fd_of[2] = {&out_fd, &err_fd};
        std::string* text_of[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            // A hangup can come without POLLIN; reading then returns 0, which is what closes the
            // stream and lets the loop end.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
            if (n > 0) text_of[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) {
                // End of file or a real error retires the stream; after EINTR it stays for the
                // next pass.
                close(*fd_of[i]);
                *fd_of[i] = -1;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_fd, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // A failed write, such as EPIPE from a child that has exited, drops the rest of the
            // input without failing the run.
            if (n < 0 || (sent == input.size() && !signalling.ready)) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
}

// How the child starts: standard input from a file instead of the pipe, and
// confined to the first core the test may use.
struct ChildStart {
    const std::string* input_file = nullptr;
    bool one_core = false;
};

// Runs in the child between fork and exec. A setup step that fails exits with 126, which tells it
// apart from 127 for a failed exec.
void start_child(const ChildStart& start) {
    if (start.input_file) {
        const int fd = open(start.input_file->c_str(), O_RDONLY);
        if (fd < 0) _exit(126);
        // Replaces the pipe that run_with has already put on descriptor 0.
        dup2(fd, 0);
        close(fd);
    }
    if (start.one_core) {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
        // If cores 2 and 3 are allowed, the search stops at 2 and the mask holds core 2 alone. The
        // affinity survives execve, so the program starts confined.
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
    }
}

// A status of -1 with empty output means the pipes could not be made and nothing ran.
ProgramResult run_with(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& env, Signalling& signalling, const ChildStart& start = {}) {
    ProgramResult result {-1, "", ""};
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
    // execve wants writable char pointers, hence the copies. They are built before fork, so the
    // child has no need to allocate.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = merged_environment(env);
    std::vector<char*> arg_ptrs = pointers(args);
    std::vector<char*> env_ptrs = pointers(environment);
    // Writing to a child that has gone then returns EPIPE instead of killing the test program. The
    // setting stays in force after the run.
    signal(SIGPIPE, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // If the child kept its copy of the input pipe's write end, it would never see end of file
        // on its own standard input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        start_child(start);
        // An ignored signal stays ignored across execve, so the default is put back for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        // Reached only when execve fails. _exit skips the atexit handlers, among them the one that
        // removes the temp_dir folder the parent still uses.
        _exit(127);
    }
    // The parent must drop its copies of the output write ends, or the reads in exchange would
    // never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    exchange(in_pipe[1], out_pipe[0], err_pipe[0], input, result, child, signalling);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by SIGTERM (15) gives 143; one killed at the deadline by SIGKILL (9) gives
    // 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

// A non-empty KELVER_UNDER_TEST wins over KELVER_TEST_CAPTURE, and an unrecognised capture value
// falls through to the ordinary build.
std::string kelver_under_test() {
    const char* other = std::getenv("KELVER_UNDER_TEST");
    if (other && *other) return other;
    const char* capture = std::getenv("KELVER_TEST_CAPTURE");
    if (capture && std::strcmp(capture, "serial") == 0) return KELVER_CAPTURE_SERIAL_BINARY;
    if (capture && std::strcmp(capture, "parallel") == 0) return KELVER_CAPTURE_PARALLEL_BINARY;
    return KELVER_BINARY;
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& input,
                          const std::vector<std::string>& env) {
    Signalling none {nullptr, 0, false};
    return run_with(argv, input, env, none);
}

ProgramResult run_kelver_watched(const std::vector<std::string>& args, const std::string& input,
                                 const std::vector<std::string>& env,
                                 const std::function<bool(pid_t, const ProgramResult&)>& ready, int signal_number) {
    std::vector<std::string> argv = {kelver_under_test()};
    argv.insert(argv.end(), args.begin(), args.end());
    Signalling signalling {&ready, signal_number, false};
    return run_with(argv, input, env, signalling);
}

ProgramResult run_program_signalled(const std::vector<std::string>& argv, const std::string& input,
                                    const std::vector<std::string>& env,
                                    const std::function<bool(const ProgramResult&)>& ready, int signal_number) {
    // Adapts the callback by ignoring the process id. It needs a name because Signalling keeps its
    // address for the whole run.
    const std::function<bool(pid_t, const ProgramResult&)> watched = [&ready](pid_t, const ProgramResult& so_far) {
        return ready(so_far);
    };
    Signalling signalling {&watched, signal_number, false};
    return run_with(argv, input, env, signalling);
}

ProgramResult run_kelver_signalled(const std::vector<std::string>& args, const std::string& input,
                                   const std::vector<std::string>& env,
                                   const std::function<bool(const ProgramResult&)>& ready, int signal_number) {
    return run_kelver_watched(args, input, env, [&ready](pid_t, const ProgramResult& so_far) { return ready(so_far); },
                              signal_number);
}

ProgramResult run_kelver_from_file(const std::vector<std::string>& args, const std::string& input_path,
                                   const std::vector<std::string>& env, bool one_core) {
    std::vector<std::string> argv = {kelver_under_test()};
    argv.insert(argv.end(), args.begin(), args.end());
    Signalling none {nullptr, 0, false};
    // The empty input makes exchange close the pipe at once; the child reads the file instead.
    return run_with(argv, "", env, none, ChildStart{&input_path, one_core});
}

ProgramResult run_kelver(const std::vector<std::string>& args, const std::string& input,
                         const std::vector<std::string>& env) {
    std::vector<std::string> argv = {kelver_under_test()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, input, env);
}

const std::string& temp_dir() {
    static const std::string dir = [] {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a modifiable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelver-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        std::string path = made ? made : "/tmp";
        // Static because atexit takes a plain function, which can capture nothing. Being
        // constructed before the handler is registered, it is destroyed only after the handler has
        // run.
        static std::string to_remove = path;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(to_remove, ignored);
        });
        return path;
    }();
    return dir;
}

std::string write_temp_file(const std::string& name, const std::string& contents) {
    std::string path = temp_dir() + "/" + name;
    // Lets name contain folders, as in "bin/dpkg".
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

std::string source_path(const std::string& relative) { return std::string(KELVER_SOURCE_DIR) + "/" + relative; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> staged_files(const std::string& path) {
    const std::filesystem::path name(path);
    // For "out/shot.png" the prefix is ".shot.png.", 10 characters, so only names of exactly 16
    // characters starting with it match.
    const std::string prefix = "." + name.filename().string() + ".";
    std::vector<std::string> found;
    std::error_code error;
    const std::filesystem::path folder = name.has_parent_path() ? name.parent_path() : ".";
    // With the error code, a folder that cannot be opened yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.size() == prefix.size() + 6 && file.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    }
    return found;
}

std::string find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin" start goes 0, 9, then 14, past the length of 13, which ends the search.
    // The first executable match wins, so the order of PATH counts.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}
