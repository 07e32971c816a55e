// Jobs split into parts that run at once on the machine's cores. The caller
// runs part 0; worker threads, started once, run the others. A frame hands
// out a few such jobs of tens of microseconds each, so the hand-over has to
// cost well under a microsecond: between jobs a worker spins on its job
// number for a while before it sleeps, and a sleeping worker is woken only
// when it is known to sleep. Spinning pays only while every part has a core
// of its own: on a machine whose cores are busy with other processes a
// worker that lost its core holds up every job for a time slice, so the
// count can follow the jobs' times (part_tuning.cpp) and drop to fewer parts.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "part_tuning.h"
#include "parts.h"
#include "platform/platform.h"

namespace {

// A worker spins this long for the next job before it sleeps: longer than
// the gaps between the jobs of running frames, far shorter than a paced
// frame's wait for the display.
constexpr std::int64_t spin_nanoseconds = 100000;

// A worker's seat: the number of the last job handed to it, which only the
// calling thread moves, and whether the worker sleeps on it. Each on its own
// cache line, so that a worker spins on a line nobody else writes until its
// job comes, and a job goes only to the workers it has parts for: the others
// sleep, and a job never waits for a worker that has nothing to do in it.
struct alignas(64) Seat {
    std::atomic<std::uint32_t> job_number{0};
    std::atomic<bool> asleep{false};
};

struct Workers {
    Seat seats[max_parts];           // seat p belongs to the worker of part p; seat 0 is unused
    std::atomic<int> unfinished{0};  // workers still busy with the current job
    PartJob job = nullptr;           // the current job, with its input and part count
    const void* context = nullptr;
    int parts = 1;
    int started = 0;  // worker threads running; they run parts 1..started
    int wanted = 0;   // the most parts of a job; 0 until first asked
    bool adapting = false;  // whether the count follows the frames (tuning.parts) or stays at wanted
    bool in_turn = false;   // every job's parts run on the calling thread (set_parts_in_turn)
    PartTuning tuning;
    std::int64_t frame_start = 0;  // when the running frame began, on the monotonic clock
    // Parts that have finished a phase of the current job in phases, counted
    // on from 0 through all its phases, on a line of its own as every part
    // writes it; and how long the calling thread waited between phases, which
    // its own part's time then leaves out (with the count adapting).
    alignas(64) std::atomic<int> arrived{0};
    std::int64_t caller_waited = 0;
};

Workers workers;

// Whether this thread is one of the workers; the calling thread's waits
// for them are timed.
thread_local bool on_worker = false;

// Spins until the seat's job number moves past seen, then sleeps on it. The
// spin yields now and then, so that on a machine with more busy threads than
// cores the threads that have work to do get one. The seat is marked asleep
// before its number is read again, and the caller reads the mark after
// moving the number, so one of the two always sees the other.
std::uint32_t wait_for_job(Seat& seat, std::uint32_t seen) {
    const std::int64_t give_up = clock_nanoseconds() + spin_nanoseconds;
    for (int spins = 1;; ++spins) {
        const std::uint32_t number = seat.job_number.load(std::memory_order_acquire);
        if (number != seen) return number;
        cpu_pause();
        if (spins % 256 == 0) {
            if (clock_nanoseconds() > give_up) break;
            sched_yield();
        }
    }
    seat.asleep.store(true);
    seat.job_number.wait(seen);
    seat.asleep.store(false);
    return seat.job_number.load(std::memory_order_acquire);
}

// The number each worker's seat held when the worker was made, read before
// its thread starts: a job handed out before the thread first looks is
// still its next.
std::uint32_t first_seen[max_parts];

void* worker_main(void* argument) {
    const int part = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    Seat& seat = workers.seats[part];
    std::uint32_t seen = first_seen[part];
    on_worker = true;
    for (;;) {
        seen = wait_for_job(seat, seen);
        workers.job(workers.context, part, workers.parts);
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
    while (workers.started < count) {
        const int part = workers.started + 1;
        first_seen[part] = workers.seats[part].job_number.load();
        void* argument = reinterpret_cast<void*>(static_cast<std::intptr_t>(part));
        if (!start_quiet_thread(worker_main, argument)) break;
        ++workers.started;
    }
}

// Hands the job to the workers of parts 1..parts - 1, waking those asleep.
void hand_out(PartJob job, const void* context, int parts) {
    workers.job = job;
    workers.context = context;
    workers.parts = parts;
    workers.unfinished.store(parts - 1, std::memory_order_relaxed);
    workers.arrived.store(0, std::memory_order_relaxed);
    for (int part = 1; part < parts; ++part) {
        Seat& seat = workers.seats[part];
        seat.job_number.store(seat.job_number.load(std::memory_order_relaxed) + 1);
        if (seat.asleep.load()) seat.job_number.notify_one();
    }
}

// Spins until done() holds, yielding now and then as wait_for_parts does.
// With the count adapting, the calling thread's wait is noted.
template <class Done>
void wait_for_others(const Done& done) {
    const bool timed = !on_worker && workers.adapting;
    const std::int64_t start = timed ? clock_nanoseconds() : 0;
    for (int spins = 1; !done(); ++spins) {
        cpu_pause();
        if (spins % 256 == 0) sched_yield();
    }
    if (timed) workers.caller_waited += clock_nanoseconds() - start;
}

// Waits until every part has finished phase `phase`.
void wait_between_phases(int phase, int parts) {
    const int all = (phase + 1) * parts;
    if (workers.arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == all) return;
    wait_for_others([all] { return workers.arrived.load(std::memory_order_acquire) >= all; });
}

// A job in phases as one job of run_parts: each part runs its phases in turn.
struct Phases {
    PhasedJob job;
    const void* context;
    int phases;
    unsigned begun_at_once;
};

void run_phases_of_part(const void* context, int part, int parts) {
    const Phases& phases = *static_cast<const Phases*>(context);
    for (int phase = 0; phase < phases.phases; ++phase) {
        // A part begun at once still counts itself in, so that every
        // phase's end is the same count of arrivals.
        if (phase > 0 && (phases.begun_at_once >> phase & 1u) != 0)
            workers.arrived.fetch_add(1, std::memory_order_relaxed);
        else if (phase > 0)
            wait_between_phases(phase - 1, parts);
        phases.job(phases.context, phase, part, parts);
    }
}

void wait_for_parts() {
    for (int spins = 1; workers.unfinished.load(std::memory_order_acquire) != 0; ++spins) {
        cpu_pause();
        if (spins % 256 == 0) sched_yield();
    }
}

}  // namespace

int usable_core_count() { return usable_cores(); }

int part_count() {
    if (workers.wanted == 0) set_part_count(usable_cores());
    return workers.adapting ? workers.tuning.parts : workers.wanted;
}

void set_part_count(int parts) {
    parts = parts < 1 ? 1 : parts > max_parts ? max_parts : parts;
    if (parts - 1 > workers.started) start_workers(parts - 1);
    workers.wanted = workers.started + 1 < parts ? workers.started + 1 : parts;
    workers.adapting = false;
}

void adapt_part_count() {
    start_tuning(workers.tuning, part_count());
    workers.adapting = true;
    workers.frame_start = clock_nanoseconds();
}

void set_parts_in_turn(bool in_turn) { workers.in_turn = in_turn; }

void part_count_frame_done() {
    if (!workers.adapting) return;
    const std::int64_t now = clock_nanoseconds();
    tune_after_frame(workers.tuning, now - workers.frame_start);
    workers.frame_start = now;
}

// With the count adapting, each job's time is noted: from the hand-out to
// the end of this thread's own part (less what it waited for the others
// between phases), and to the end of the last part. After
// a job that lost more than the parts saved, the rest of the frame runs its
// parts one after another here, laid out as they would be at once.
void run_parts(PartJob job, const void* context) {
    const int parts = part_count();
    if (parts == 1 || workers.in_turn || (workers.adapting && workers.tuning.alone)) {
        for (int part = 0; part < parts; ++part) job(context, part, parts);
        return;
    }
    const std::int64_t start = workers.adapting ? clock_nanoseconds() : 0;
    workers.caller_waited = 0;
    hand_out(job, context, parts);
    job(context, 0, parts);
    if (!workers.adapting) {
        wait_for_parts();
        return;
    }
    const std::int64_t own_end = clock_nanoseconds();
    wait_for_parts();
    note_job(workers.tuning, own_end - start - workers.caller_waited, clock_nanoseconds() - start);
}

void wait_for_mark(const std::atomic<std::uint32_t>& mark, std::uint32_t value) {
    if (mark.load(std::memory_order_acquire) == value) return;
    wait_for_others([&mark, value] { return mark.load(std::memory_order_acquire) == value; });
}

void run_parts_in_phases(PhasedJob job, const void* context, int phases, unsigned begun_at_once) {
    const int parts = part_count();
    if (parts == 1 || workers.in_turn || (workers.adapting && workers.tuning.alone)) {
        for (int phase = 0; phase < phases; ++phase)
            for (int part = 0; part < parts; ++part) job(context, phase, part, parts);
        return;
    }
    const Phases whole = {job, context, phases, begun_at_once};
    run_parts(run_phases_of_part, &whole);
}
