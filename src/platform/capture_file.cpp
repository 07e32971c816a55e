// Capture files that are whole or absent: each is written under a temporary
// name in its own folder and renamed over its name only once it is complete,
// so a run that fails or is killed leaves whatever the name held before.
//
// Frames are staged on the capture's encoder threads as well as on the
// frame loop's, so a slot is claimed atomically, and a fatal signal (handled
// on the frame loop's thread) waits for the encoders' files being made
// before it removes them all.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend.h"

namespace {

// One capture file, or a frame for each place in the encoders' queue, and
// a screenshot.
constexpr int slot_count = frames_in_flight + 4;
constexpr std::size_t temp_capacity = 4096 + 256;
constexpr std::size_t longest_base = 200;  // of the name, in the temporary name: room for the prefix and suffix
constexpr int attempts = 100;              // names tried before giving up
// How long a fatal signal waits for the encoders' files being made: far
// longer than making a file takes, short enough that the end still comes.
constexpr std::int64_t abandon_wait_nanoseconds = 100000000;

// A slot's name is written while it is claimed, and is whole once live:
// from then on its file exists, and capture_abandon removes it.
enum SlotState : int { slot_free, slot_claimed, slot_live };

// The temporary names in use, for capture_abandon. Atomics that are always
// lock-free, so a signal handler may read them.
char temp_names[slot_count][temp_capacity];
std::atomic<int> slot_state[slot_count];
// Set by capture_abandon: no file is made after it. making counts the
// encoder threads between deciding to make a file and knowing it will be
// kept or removed; no signal stops those threads, so the handler may wait
// for them.
std::atomic<bool> abandoned{false};
std::atomic<int> making{0};
thread_local bool on_encoder_thread = false;

// Six letters or digits, new on every call: a counter mixed with the process
// and the clock, so two runs writing the same name pick different ones.
void put_suffix(char* out) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned long> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long bits = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20) ^
                         ((counter.fetch_add(1) + 1) * 2654435761ul);
    for (int i = 0; i < 6; ++i) {
        out[i] = letters[bits % (sizeof letters - 1)];
        bits /= sizeof letters - 1;
    }
    out[6] = '\0';
}

// "DIR/.NAME." for path "DIR/NAME" (NAME cut to longest_base bytes); false
// when it does not fit.
bool temp_prefix(const char* path, char* out) {
    const char* slash = std::strrchr(path, '/');
    const std::size_t dir_length = slash ? static_cast<std::size_t>(slash - path + 1) : 0;
    std::size_t base_length = std::strlen(path + dir_length);
    if (base_length > longest_base) base_length = longest_base;
    if (dir_length + base_length + 9 > temp_capacity) return false;
    std::memcpy(out, path, dir_length);
    out[dir_length] = '.';
    std::memcpy(out + dir_length + 1, path + dir_length, base_length);
    std::strcpy(out + dir_length + 1 + base_length, ".");
    return true;
}

// The name must be free, a regular file or a symlink (replaced itself, never
// its target): a folder cannot be replaced, and a device or pipe is not
// turned into a file.
bool name_replaceable(const char* path, char* why, std::size_t why_size) {
    struct stat info {};
    if (lstat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return true;
    if (S_ISDIR(info.st_mode)) std::snprintf(why, why_size, "cannot create %s: %s", path, std::strerror(EISDIR));
    else std::snprintf(why, why_size, "cannot create %s: not a regular file", path);
    return false;
}

// Whether a file may be made now; an encoder thread is counted in making
// until keep_made.
bool may_make() {
    if (on_encoder_thread) making.fetch_add(1);
    return !abandoned.load();
}

// After the open: a file made is marked live, and one that an encoder
// thread made after capture_abandon began (which may have looked before it
// was marked) is removed here. False when it was.
bool keep_made(int slot, int fd) {
    if (fd >= 0) slot_state[slot].store(slot_live);
    if (!on_encoder_thread) return true;
    const bool keep = !abandoned.load();
    if (!keep && fd >= 0) {
        close(fd);
        unlink(temp_names[slot]);
    }
    making.fetch_sub(1);
    return keep;
}

// Creates a fresh temporary name at temp and marks its slot live. No signal
// comes in between on this thread: one that arrived while the file was made
// would find it unmarked, and it would stay.
int create_marked(char* temp, int slot) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const std::size_t prefix = std::strlen(temp);
    int fd = -1;
    int error = EINTR;  // a capture abandoned makes no file
    for (int attempt = 0; attempt < attempts && fd < 0; ++attempt) {
        put_suffix(temp + prefix);
        if (may_make()) {
            fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = fd < 0 ? errno : 0;
        }
        if (!keep_made(slot, fd)) {
            fd = -1;
            error = EINTR;
            break;
        }
        if (fd < 0 && error != EEXIST) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return fd;
}

}  // namespace

// Else only the rename at the very end would find out, and the capture
// would be lost.
bool capture_name_fits(const char* path, char* why, std::size_t why_size) {
    const char* slash = std::strrchr(path, '/');
    const std::size_t base_length = std::strlen(slash ? slash + 1 : path);
    char folder[temp_capacity] = ".";
    if (slash) {
        const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length < sizeof folder) {
            std::memcpy(folder, path, length);
            folder[length] = '\0';
        }
    }
    const long folder_limit = pathconf(folder, _PC_NAME_MAX);
    const std::size_t name_limit = folder_limit > 0 ? static_cast<std::size_t>(folder_limit) : NAME_MAX;
    if (base_length <= name_limit && std::strlen(path) < PATH_MAX) return true;
    std::snprintf(why, why_size, "cannot create %s: %s", path, std::strerror(ENAMETOOLONG));
    return false;
}

namespace {

int claim_slot() {
    for (int slot = 0; slot < slot_count; ++slot) {
        int state = slot_free;
        if (slot_state[slot].compare_exchange_strong(state, slot_claimed)) return slot;
    }
    return -1;
}

}  // namespace

void mark_encoder_thread() { on_encoder_thread = true; }

// Created exclusively, never through an existing file or link; 0666 leaves
// the permissions to the umask.
bool stage_temporary(const char* path, StagedFile& file, char* why, std::size_t why_size) {
    file = StagedFile{-1, -1};
    if (!capture_name_fits(path, why, why_size)) return false;
    const int slot = claim_slot();
    const int reason = slot < 0 ? EMFILE : temp_prefix(path, temp_names[slot]) ? 0 : ENAMETOOLONG;
    if (reason) {
        if (slot >= 0) slot_state[slot].store(slot_free);
        std::snprintf(why, why_size, "cannot create %s: %s", path, std::strerror(reason));
        return false;
    }
    const int fd = create_marked(temp_names[slot], slot);
    if (fd < 0) {
        const int error = errno;
        slot_state[slot].store(slot_free);
        std::snprintf(why, why_size, "cannot create %s: %s", path, std::strerror(error));
        return false;
    }
    file = StagedFile{fd, slot};
    return true;
}

bool stage_file(const char* path, StagedFile& file, char* why, std::size_t why_size) {
    file = StagedFile{-1, -1};
    return name_replaceable(path, why, why_size) && stage_temporary(path, file, why, why_size);
}

// rename() replaces the name itself: a symlink there is replaced, its target
// left alone, and a reader sees the old file or the new one, never a part.
bool commit_file(StagedFile& file, const char* path, char* why, std::size_t why_size) {
    if (file.slot < 0) return false;
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (rename(temp_names[file.slot], path) != 0) {
        std::snprintf(why, why_size, "cannot write %s: %s", path, std::strerror(errno));
        discard_file(file);
        return false;
    }
    slot_state[file.slot].store(slot_free);
    file.slot = -1;
    return true;
}

// renameat2 with RENAME_NOREPLACE puts the file in place only where the name
// is free, in one step; where the file system cannot do that, a hard link
// does the same, and the temporary name is then removed. Either way the name
// holds nothing until it holds the whole file.
int claim_file(StagedFile& file, const char* path, char* why, std::size_t why_size) {
    if (file.slot < 0) return -1;
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    const char* temp = temp_names[file.slot];
#ifdef RENAME_NOREPLACE
    int done = renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE);
#else
    int done = -1;  // a C library without renameat2 (the web page's)
    errno = ENOSYS;
#endif
    if (done != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        done = link(temp, path);
        if (done == 0) unlink(temp);
    }
    if (done != 0 && errno == EEXIST) return 0;
    if (done != 0) {
        std::snprintf(why, why_size, "cannot write %s: %s", path, std::strerror(errno));
        discard_file(file);
        return -1;
    }
    slot_state[file.slot].store(slot_free);
    file.slot = -1;
    return 1;
}

void discard_file(StagedFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (file.slot < 0) return;
    unlink(temp_names[file.slot]);
    slot_state[file.slot].store(slot_free);
    file.slot = -1;
}

// unlink(), clock_gettime() and lock-free atomics only, which a signal
// handler may call.
void capture_abandon() {
    abandoned.store(true);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t start = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    std::int64_t waited = 0;
    while (making.load() > 0 && waited < abandon_wait_nanoseconds) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        waited = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - start;
    }
    for (int slot = 0; slot < slot_count; ++slot)
        if (slot_state[slot].load() == slot_live) unlink(temp_names[slot]);
}
