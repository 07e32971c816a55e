// The model reading in a child process: whatever the import library does with
// a hostile file (crash, assertion, endless loop, runaway allocation), the
// child dies of it and the caller gets a sentence instead.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "import.h"
#include "reading.h"

namespace {

// The sanitizers reserve terabytes of address space for their shadow memory,
// so an address-space limit would stop their builds before main. There the
// caller's watch on the child's resident memory is the only memory bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool limit_address_space = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool limit_address_space = false;
#else
constexpr bool limit_address_space = true;
#endif
#else
constexpr bool limit_address_space = true;
#endif

constexpr std::size_t mebibyte = 1024 * 1024;
constexpr std::size_t min_memory = 1024 * mebibyte;
constexpr std::size_t memory_per_byte = 64;
constexpr double min_seconds = 10.0;
constexpr double max_seconds = 120.0;
constexpr double seconds_per_byte = 4.0 / 1e6;

// The most a reading may take: half the machine's memory, so that a huge
// file is refused before the machine itself runs short.
std::size_t memory_ceiling() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 4 * min_memory;
    return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page_size);
}

// The child's exit status when an allocation fails.
constexpr int out_of_memory_status = 86;

// What the child sends, in this order: progress records while it reads,
// library_mark once the import library is done, more progress records, then
// one result record; each a tag byte and its data.
constexpr char progress_record = 'P';  // one byte, the percentage of the reading done
constexpr char library_mark = 'L';
constexpr char error_record = 'E';     // u64 length, the message
constexpr char mesh_record = 'M';      // ReadStats, u64 points, u64 faces, xyz, faces

// The pipe's size asked for: the most an ordinary user may have by default.
constexpr int pipe_size = 1 << 20;

// How often the caller looks at the child's resident memory, in ms.
constexpr int watch_interval_ms = 10;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A field of /proc/PID/statm in bytes (0: total size, 1: resident); 0 when unknown.
std::size_t statm_bytes(const char* file, int field) {
    std::FILE* f = std::fopen(file, "r");
    if (f == nullptr) return 0;
    unsigned long pages[2] = {0, 0};
    int read = std::fscanf(f, "%lu %lu", &pages[0], &pages[1]);
    std::fclose(f);
    return read == 2 ? pages[field] * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// ---- the child ----

void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(1);  // the caller has gone
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_u64(int fd, std::uint64_t value) { write_all(fd, &value, sizeof value); }

// The child's end of the pipe, and the percentage it last sent.
struct ChildPipe {
    int fd;
    int percent;
    double next_send;  // monotonic seconds: progress is sent no sooner
};

// Progress goes to the caller at most this often, so that a quick reading
// sends none and a long one does not wake the caller for every percent.
constexpr double progress_interval_seconds = 0.02;

void mark_library_done(void* context) { write_all(static_cast<ChildPipe*>(context)->fd, &library_mark, 1); }

void send_progress(void* context, double fraction) {
    ChildPipe& pipe = *static_cast<ChildPipe*>(context);
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent <= pipe.percent) return;
    const double now = now_seconds();
    if (now < pipe.next_send) return;
    pipe.next_send = now + progress_interval_seconds;
    pipe.percent = percent;
    const char record[2] = {progress_record, static_cast<char>(percent)};
    write_all(pipe.fd, record, sizeof record);
}

[[noreturn]] void out_of_memory() { _exit(out_of_memory_status); }

// The child starts clean: default signal actions, nothing blocked, no core
// files, the library's chatter on standard output gone, and the bounds set.
void prepare_child(pid_t caller, std::size_t memory) {
    for (int s = 1; s < NSIG; ++s) std::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != caller) _exit(1);  // the caller died before the line above
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    rlimit none_at_all = {0, 0};
    setrlimit(RLIMIT_CORE, &none_at_all);
    if (limit_address_space) {
        rlimit space = {};
        space.rlim_cur = space.rlim_max = statm_bytes("/proc/self/statm", 0) + memory;
        setrlimit(RLIMIT_AS, &space);
    }
    std::set_new_handler(out_of_memory);
}

[[noreturn]] void child_main(const std::string& path, int fd, pid_t caller, std::size_t memory) {
    prepare_child(caller, memory);
    Mesh mesh;
    ReadStats stats;
    ChildPipe pipe = {fd, -1, now_seconds() + progress_interval_seconds};
    const ReadingMarks marks = {send_progress, mark_library_done, &pipe};
    std::string why = read_model_marked(path, mesh, stats, &marks);
    if (!why.empty()) {
        write_all(fd, &error_record, 1);
        write_u64(fd, why.size());
        write_all(fd, why.data(), why.size());
    } else {
        write_all(fd, &mesh_record, 1);
        write_all(fd, &stats, sizeof stats);
        write_u64(fd, point_count(mesh));
        write_u64(fd, mesh.faces.size());
        write_all(fd, mesh.xyz.data(), mesh.xyz.size() * sizeof(float));
        write_all(fd, mesh.faces.data(), mesh.faces.size() * sizeof(Face));
    }
    _exit(0);  // no stdio flush, no exit handlers: those belong to the caller
}

// ---- the caller ----

// The child's records as they arrive. The mesh's arrays are read straight
// into their place, so the mesh is never held twice.
struct Receiver {
    std::size_t max_bytes = 0;     // no mesh is larger than the child may grow
    std::string pending;           // the bytes of a record not yet complete
    bool library_done = false;     // library_mark came
    bool result = false;           // a whole result record came
    bool broken = false;           // something came that is no record, or more after the result
    bool failed = false;           // the result is the child's reason
    std::string error;             // that reason
    Mesh mesh;                     // the child's mesh, with result and no error
    ReadStats stats;
    char* body[2] = {nullptr, nullptr};  // where the rest of the points, then of the faces, go
    std::size_t body_left[2] = {0, 0};   // bytes still to come for each
};

// What the caller saw of the child.
struct Watch {
    Receiver received;         // everything the child sent
    bool timed_out = false;    // killed at the deadline
    bool too_big = false;      // killed for its resident memory
    int status = 0;            // from waitpid
};

// The index of the mesh's array that takes the next bytes, or -1 for none.
int body_part(const Receiver& r) { return r.body_left[0] > 0 ? 0 : r.body_left[1] > 0 ? 1 : -1; }

// Starts the mesh record whose header is complete at the front of pending.
void start_mesh(Receiver& r) {
    std::uint64_t points = 0, faces = 0;
    std::memcpy(&r.stats, r.pending.data() + 1, sizeof r.stats);
    std::memcpy(&points, r.pending.data() + 1 + sizeof r.stats, sizeof points);
    std::memcpy(&faces, r.pending.data() + 1 + sizeof r.stats + sizeof points, sizeof faces);
    if (points > r.max_bytes / (3 * sizeof(float)) || faces > r.max_bytes / sizeof(Face) ||
        points * 3 * sizeof(float) + faces * sizeof(Face) > r.max_bytes) {
        r.broken = true;
        return;
    }
    r.mesh.xyz.resize(3 * points);
    r.mesh.faces.resize(faces);
    r.body[0] = reinterpret_cast<char*>(r.mesh.xyz.data());
    r.body_left[0] = r.mesh.xyz.size() * sizeof(float);
    r.body[1] = reinterpret_cast<char*>(r.mesh.faces.data());
    r.body_left[1] = r.mesh.faces.size() * sizeof(Face);
    r.result = body_part(r) < 0;
}

// The length of the whole record at the front of pending, or 0 while it is
// incomplete; marks the receiver broken for anything but a record.
std::size_t record_size(Receiver& r) {
    const std::string& p = r.pending;
    const std::size_t mesh_header = 1 + sizeof(ReadStats) + 2 * sizeof(std::uint64_t);
    switch (p[0]) {
    case progress_record: return p.size() >= 2 ? 2 : 0;
    case library_mark: return 1;
    case mesh_record: return p.size() >= mesh_header ? mesh_header : 0;
    case error_record: {
        std::uint64_t length = 0;
        if (p.size() < 1 + sizeof length) return 0;
        std::memcpy(&length, p.data() + 1, sizeof length);
        if (length > r.max_bytes) break;
        return p.size() >= 1 + sizeof length + length ? 1 + sizeof length + length : 0;
    }
    default: break;
    }
    r.broken = true;
    return 0;
}

// Acts on the records complete in pending.
void take_records(Receiver& r) {
    while (!r.pending.empty() && !r.broken && !r.result && body_part(r) < 0) {
        const std::size_t size = record_size(r);
        if (size == 0) return;
        const char tag = r.pending[0];
        if (tag == progress_record) progress_at(static_cast<unsigned char>(r.pending[1]) / 100.0);
        if (tag == library_mark) r.library_done = true;
        if (tag == error_record) {
            r.error = r.pending.substr(1 + sizeof(std::uint64_t), size - 1 - sizeof(std::uint64_t));
            r.failed = r.result = true;
        }
        if (tag == mesh_record) start_mesh(r);
        r.pending.erase(0, size);
    }
}

// Takes size bytes of the child's stream.
void consume(Receiver& r, const char* data, std::size_t size) {
    while (size > 0 && !r.broken) {
        const int part = body_part(r);
        if (part >= 0) {
            const std::size_t n = std::min(size, r.body_left[part]);
            std::memcpy(r.body[part], data, n);
            r.body[part] += n;
            r.body_left[part] -= n;
            r.result = body_part(r) < 0;
            data += n;
            size -= n;
            continue;
        }
        if (r.result) {
            r.broken = true;  // nothing may follow the result
            return;
        }
        r.pending.append(data, size);
        size = 0;
        take_records(r);
        if (body_part(r) >= 0 && !r.pending.empty()) {
            // The first bytes of the mesh came with its header.
            std::string rest = std::move(r.pending);
            r.pending.clear();
            consume(r, rest.data(), rest.size());
        }
    }
}

// Reads what the child sent next; false at the end of the stream. The bulk
// of a mesh goes from the pipe straight into place.
bool receive(int fd, Receiver& r) {
    char buffer[1 << 16];
    const int part = body_part(r);
    const bool direct = part >= 0 && r.body_left[part] >= sizeof buffer;
    ssize_t n = direct ? read(fd, r.body[part], r.body_left[part]) : read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    if (!direct) {
        consume(r, buffer, static_cast<std::size_t>(n));
        return true;
    }
    r.body[part] += n;
    r.body_left[part] -= static_cast<std::size_t>(n);
    r.result = body_part(r) < 0;
    return true;
}

void kill_and_reap(pid_t child, Watch& watch) {
    kill(child, SIGKILL);
    while (waitpid(child, &watch.status, 0) < 0 && errno == EINTR) {
    }
}

// Reads what the child sends until it closes the pipe, then reaps it; kills
// it at the deadline or when its resident memory passes the bound (the
// caller's resident bytes at the fork, inherited, plus limits.memory).
void watch_child(pid_t child, int fd, const ImportLimits& limits, std::size_t inherited, Watch& watch) {
    const double deadline = now_seconds() + limits.seconds;
    char statm[64];
    std::snprintf(statm, sizeof statm, "/proc/%d/statm", static_cast<int>(child));
    double next_look = 0.0;
    watch.received.max_bytes = limits.memory;
    for (;;) {
        const double now = now_seconds();
        watch.timed_out = now >= deadline;
        if (now >= next_look) {
            watch.too_big = statm_bytes(statm, 1) > inherited + limits.memory;
            next_look = now + watch_interval_ms / 1000.0;
        }
        if (watch.timed_out || watch.too_big) return kill_and_reap(child, watch);
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, watch_interval_ms) <= 0) continue;  // a quiet moment or a signal
        if (!receive(fd, watch.received)) break;
    }
    while (waitpid(child, &watch.status, 0) < 0 && errno == EINTR) {
    }
}

// The signals that end a program on request rather than for a fault.
bool is_break(int signal_number) {
    return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGQUIT;
}

// How the child ended, as the words inside the failure's brackets.
std::string what_happened(const Watch& watch, const ImportLimits& limits) {
    char text[160];
    if (watch.timed_out)
        std::snprintf(text, sizeof text, "took too long, over %g s", limits.seconds);
    else if (watch.too_big || (WIFEXITED(watch.status) && WEXITSTATUS(watch.status) == out_of_memory_status))
        std::snprintf(text, sizeof text, "ran out of memory, over %zu MB", limits.memory / mebibyte);
    else if (WIFSIGNALED(watch.status))
        std::snprintf(text, sizeof text, "crashed with signal %d, %s", WTERMSIG(watch.status), strsignal(WTERMSIG(watch.status)));
    else if (WIFEXITED(watch.status) && WEXITSTATUS(watch.status) != 0)
        std::snprintf(text, sizeof text, "ended with status %d", WEXITSTATUS(watch.status));
    else
        std::snprintf(text, sizeof text, "gave no result");
    return text;
}

std::string outcome(Watch& watch, const ImportLimits& limits, Mesh& mesh, ReadStats& stats) {
    Receiver& r = watch.received;
    const bool library_done = r.library_done;
    const bool clean_exit = !watch.timed_out && !watch.too_big && WIFEXITED(watch.status) && WEXITSTATUS(watch.status) == 0;
    if (clean_exit && r.result && !r.broken && r.pending.empty()) {
        if (r.failed) return r.error;
        mesh = std::move(r.mesh);
        stats = r.stats;
        return "";
    }
    mesh = Mesh{};
    stats = ReadStats{};
    const std::string what = what_happened(watch, limits);
    // A break at the terminal reaches the child as well as its caller; if
    // the caller lives on (it handles the signal), it is told so.
    if (!watch.timed_out && !watch.too_big && WIFSIGNALED(watch.status) && is_break(WTERMSIG(watch.status)))
        return "the reading was interrupted (" + what.substr(std::strlen("crashed with ")) + ")";
    // Past the mark only our own merging ran: not the library's fault.
    if (library_done) return contained_fault_after_library + (" (" + what + ")");
    return "the import library failed on this file (" + what + ")";
}

}  // namespace

ImportLimits import_limits_for(std::uintmax_t size) {
    ImportLimits limits;
    const double bytes = static_cast<double>(size);
    const double memory = std::max(static_cast<double>(min_memory), bytes * memory_per_byte);
    limits.memory = static_cast<std::size_t>(std::min(memory, static_cast<double>(memory_ceiling())));
    limits.seconds = std::min(max_seconds, std::max(min_seconds, bytes * seconds_per_byte));
    return limits;
}

std::string read_model_contained(const std::string& path, Mesh& mesh, ReadStats& stats, ImportLimits limits) {
    mesh = Mesh{};
    stats = ReadStats{};
    std::string why = check_regular_file(path);
    if (!why.empty()) return why;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    const ImportLimits scaled = import_limits_for(static_cast<std::uintmax_t>(info.st_size));
    if (limits.memory == 0) limits.memory = scaled.memory;
    if (limits.seconds <= 0.0) limits.seconds = scaled.seconds;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("cannot start the reading: ") + std::strerror(errno);
    std::fflush(nullptr);  // else the child's copy of a buffer could be written a second time
    // An ignored SIGCHLD, inherited, would reap the child unseen and lose how it ended.
    std::signal(SIGCHLD, SIG_DFL);
    // The child starts with all of this process's resident pages counted as
    // its own; the bound is on what the reading adds.
    const std::size_t inherited = statm_bytes("/proc/self/statm", 1);
    const pid_t caller = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return std::string("cannot start the reading: ") + std::strerror(error);
    }
    if (child == 0) {
        close(fds[0]);
        child_main(path, fds[1], caller, limits.memory);
    }
    close(fds[1]);
    // A larger pipe lets a big mesh through in fewer turns (the default
    // size is kept where the system refuses).
    fcntl(fds[0], F_SETPIPE_SZ, pipe_size);
    Watch watch;
    watch_child(child, fds[0], limits, inherited, watch);
    close(fds[0]);
    return outcome(watch, limits, mesh, stats);
}
