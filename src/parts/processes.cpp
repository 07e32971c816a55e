// Worker processes: copies of the program made by fork, which share with it
// only memory mapped before they start, and counts in that memory on which
// either side waits with the kernel's futex (not the private kind, as the
// waiters are in other processes).
#ifdef __EMSCRIPTEN__
// A web page has no processes to start: no memory is shared, so the frames
// are drawn one by one.
#include "parts.h"

void* make_shared_memory(std::size_t) { return nullptr; }
void free_shared_memory(void*, std::size_t) {}
int start_worker_processes(int, void (*)(int, void*), void*) { return 0; }
void end_worker_processes() {}
bool worker_processes_running() { return false; }
void raise_count(SharedCount& count, std::uint32_t value) { count.value.store(value); }
bool wait_for_count(SharedCount& count, std::uint32_t value, std::int64_t, bool) { return count.value.load() >= value; }
#else
#include <linux/futex.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "parts.h"
#include "platform/platform.h"

namespace {

// A waiter spins this long before it sleeps: a few frames' worth, so that
// frames that come steadily are taken without a system call.
constexpr std::int64_t spin_nanoseconds = 100000;
// A sleeper wakes at least this often to look at its deadline.
constexpr long sleep_slice_nanoseconds = 2000000;

pid_t worker_pids[max_worker_processes];
int worker_total = 0;

std::uint32_t* futex_word(SharedCount& count) { return reinterpret_cast<std::uint32_t*>(&count.value); }

void sleep_on(SharedCount& count, std::uint32_t seen) {
    timespec slice {0, sleep_slice_nanoseconds};
    syscall(SYS_futex, futex_word(count), FUTEX_WAIT, seen, &slice, nullptr, 0);
}

// A worker takes no signal: a break is the program's, which ends its
// workers as it ends. One whose program ended before it could ask to end
// with it ends at once.
[[noreturn]] void run_worker(pid_t program, int index, void (*work)(int, void*), void* context) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program) _exit(0);
    work(index, context);
    _exit(0);
}

}  // namespace

void* make_shared_memory(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void free_shared_memory(void* memory, std::size_t bytes) {
    if (memory) munmap(memory, bytes);
}

// The workers end with _exit, so nothing of the program's (its buffered
// output, its exit handlers) runs twice.
int start_worker_processes(int count, void (*work)(int index, void* context), void* context) {
    if (count > max_worker_processes) count = max_worker_processes;
    const pid_t program = getpid();
    while (worker_total < count) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) run_worker(program, worker_total, work, context);
        worker_pids[worker_total++] = pid;
    }
    return worker_total;
}

void end_worker_processes() {
    for (int i = 0; i < worker_total; ++i) kill(worker_pids[i], SIGKILL);
    for (int i = 0; i < worker_total; ++i)
        while (waitpid(worker_pids[i], nullptr, 0) < 0 && errno == EINTR) {
        }
    worker_total = 0;
}

bool worker_processes_running() {
    for (int i = 0; i < worker_total; ++i)
        if (waitpid(worker_pids[i], nullptr, WNOHANG) != 0) return false;
    return true;
}

void raise_count(SharedCount& count, std::uint32_t value) {
    count.value.store(value, std::memory_order_seq_cst);
    if (count.sleepers.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, futex_word(count), FUTEX_WAKE, 0x7fffffff, nullptr, nullptr, 0);
}

// The sleeper counts itself in before it looks at the value again, and the
// raiser looks at the sleepers after storing it, so one of the two always
// sees the other; the futex itself refuses to sleep on a value that moved.
bool wait_for_count(SharedCount& count, std::uint32_t value, std::int64_t deadline, bool spin) {
    const std::int64_t spin_end = spin ? clock_nanoseconds() + spin_nanoseconds : 0;
    for (int spins = 1; count.value.load(std::memory_order_acquire) < value; ++spins) {
        cpu_pause();
        if (spins % 256 != 0) continue;
        sched_yield();
        const std::int64_t now = clock_nanoseconds();
        if (now > deadline) return false;
        if (now < spin_end) continue;
        count.sleepers.fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t seen = count.value.load(std::memory_order_seq_cst);
        if (seen < value) sleep_on(count, seen);
        count.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
    return true;
}
#endif
