// Jobs split into parts that run at once on the machine's cores. The caller
// runs part 0; worker threads, started once, run the others. A frame hands
// out a few such jobs of tens of microseconds each, so the hand-over has to
// cost well under a microsecond: between jobs a worker spins on the job
// counter for a while before it sleeps, and a sleeping worker is woken only
// when one is known to sleep.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform.h"

namespace {

// A worker spins this long for the next job before it sleeps: longer than
// the gaps between the jobs of running frames, far shorter than a paced
// frame's wait for the display.
constexpr std::int64_t spin_nanoseconds = 100000;

struct Workers {
    std::atomic<std::uint32_t> job_number{0};  // grows by one with every job handed out
    std::atomic<int> unfinished{0};            // workers still busy with the current job
    std::atomic<int> sleepers{0};              // workers asleep on job_number
    PartJob job = nullptr;                     // the current job, with its part count
    int parts = 1;
    int started = 0;  // worker threads running; they run parts 1..started
    int wanted = 0;   // parts of a job; 0 until first asked
};

Workers workers;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

std::int64_t now_nanoseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Spins until the job number moves past seen, then sleeps on it. The spin
// yields now and then, so that on a machine with more busy threads than
// cores the threads that have work to do get one. The sleeper count goes up
// before the number is read again, and the caller reads the count after
// moving the number, so one of the two always sees the other.
std::uint32_t wait_for_job(std::uint32_t seen) {
    const std::int64_t give_up = now_nanoseconds() + spin_nanoseconds;
    for (int spins = 1;; ++spins) {
        const std::uint32_t number = workers.job_number.load(std::memory_order_acquire);
        if (number != seen) return number;
        cpu_pause();
        if (spins % 256 == 0) {
            if (now_nanoseconds() > give_up) break;
            sched_yield();
        }
    }
    workers.sleepers.fetch_add(1);
    workers.job_number.wait(seen);
    workers.sleepers.fetch_sub(1);
    return workers.job_number.load(std::memory_order_acquire);
}

// The job number when each worker was made, set before the thread starts:
// a worker made after some jobs neither takes the last one for a new one nor
// misses the next.
std::uint32_t first_seen[max_parts];

void* worker_main(void* argument) {
    const int part = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    std::uint32_t seen = first_seen[part];
    for (;;) {
        seen = wait_for_job(seen);
        if (part < workers.parts) workers.job(part, workers.parts);
        workers.unfinished.fetch_sub(1, std::memory_order_release);
    }
    return nullptr;
}

// The cores' worth of time a container's CPU quota allows ("quota period"
// in microseconds, or "max quota" when there is none), rounded up; 0 when
// there is no quota.
int quota_cores() {
    std::FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "r");
    if (!file) return 0;
    long quota = 0, period = 0;
    const bool limited = std::fscanf(file, "%ld %ld", &quota, &period) == 2 && quota > 0 && period > 0;
    std::fclose(file);
    return limited ? static_cast<int>((quota + period - 1) / period) : 0;
}

// The cores this process may run on, and no more than its quota gives time
// for: workers that wait for a core of their own would hold up every job.
int usable_cores() {
    cpu_set_t set;
    int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    const int quota = quota_cores();
    if (quota > 0 && quota < count) count = quota;
    return count > 0 ? count : 1;
}

// Workers take no signals: a break, a resize or a terminal stop is always
// handled by the thread that runs the program, so its waits see them. A
// thread that cannot be made leaves the jobs with fewer parts.
void start_workers(int count) {
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    while (workers.started < count) {
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, 1 << 20);
        const int part = workers.started + 1;
        first_seen[part] = workers.job_number.load();
        void* argument = reinterpret_cast<void*>(static_cast<std::intptr_t>(part));
        const int failed = pthread_create(&thread, &attributes, worker_main, argument);
        pthread_attr_destroy(&attributes);
        if (failed) break;
        ++workers.started;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

int part_count() {
    if (workers.wanted == 0) set_part_count(usable_cores());
    return workers.wanted;
}

void set_part_count(int parts) {
    parts = parts < 1 ? 1 : parts > max_parts ? max_parts : parts;
    if (parts - 1 > workers.started) start_workers(parts - 1);
    workers.wanted = workers.started + 1 < parts ? workers.started + 1 : parts;
}

void run_parts(PartJob job) {
    const int parts = part_count();
    if (parts == 1) {
        job(0, 1);
        return;
    }
    workers.job = job;
    workers.parts = parts;
    workers.unfinished.store(workers.started, std::memory_order_relaxed);
    workers.job_number.fetch_add(1);
    if (workers.sleepers.load() > 0) workers.job_number.notify_all();
    job(0, parts);
    for (int spins = 1; workers.unfinished.load(std::memory_order_acquire) != 0; ++spins) {
        cpu_pause();
        if (spins % 256 == 0) sched_yield();
    }
}
