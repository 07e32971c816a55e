// The worker pool: a job cut into parts that run at the same time on the
// machine's cores, each part given the job's input and a share of its work.
#pragma once

#include <atomic>
#include <cstdint>

// One turn of a spinning wait, telling the core that it waits (the pool's
// threads and the frame workers' processes spin so before they sleep).
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// A job cut into parts: part runs from 0 to parts - 1, and parts are given
// disjoint shares of the work. The results may not depend on how many parts
// there are. context is the job's input (and where its parts put what they
// find), the same for every part; run_parts(job) below makes it from a
// callable.
using PartJob = void (*)(const void* context, int part, int parts);
constexpr int max_parts = 8;

// The cores this process may run on, and no more than a container's CPU
// quota gives time for.
int usable_core_count();
// The parts a job is cut into: the cores this process may use, at most
// max_parts, until set. Beyond eight, bands of a frame grow so thin that more
// faces are set up twice, in two bands, than the extra part saves.
int part_count();
// Sets the part count (1..max_parts), starting the worker threads it needs;
// fewer when a thread cannot be made, and holds it there. The driver sets it
// before the first frame, so that no frame starts a thread; tests compare
// counts.
void set_part_count(int parts);
// Lets the count follow how the jobs run, from the count set down to one
// part: fewer parts while jobs lose more time waiting for parts whose
// threads have no core than the parts save, and now and then more again.
// The driver turns it on for frames drawn as fast as they go.
void adapt_part_count();
// Ends a frame for the part count: an adapting count changes only here,
// between frames, so that every job of a frame has the same count.
void part_count_frame_done();
// For tests: every job runs its parts one after another on the calling
// thread, in order, as a frame on a machine without a free core runs them
// (parts that take over the work of others then take all of it).
void set_parts_in_turn(bool in_turn);
// Runs job(context, part, parts) for every part, part 0 on the calling
// thread, and returns when all have finished; what the parts wrote is then
// seen here.
void run_parts(PartJob job, const void* context);

// Runs job(part, parts) for every part as above: a function, or a lambda
// that holds (or refers to) the job's input. The parts share the one copy
// made here and call it at the same time, so it must not change itself.
template <class Job>
void run_parts(Job job) {
    run_parts([](const void* context, int part, int parts) { (*static_cast<const Job*>(context))(part, parts); },
              &job);
}

// A job in phases: every part runs phase 0, then phase 1, up to phases - 1,
// and no part begins a phase before every part has finished the one before,
// so a phase may read what any part wrote in the earlier ones. The job is
// handed out once for all its phases, and the parts wait for each other
// between phases without going back to the calling thread. Where run_parts
// would run the parts one after another, they run so phase by phase.
// A phase whose bit is set in begun_at_once (bit 1 for phase 1, and so on)
// is begun by each part as soon as it has finished the one before: its parts
// wait (wait_for_mark) only for the pieces of the earlier phases they read.
using PhasedJob = void (*)(const void* context, int phase, int part, int parts);
void run_parts_in_phases(PhasedJob job, const void* context, int phases, unsigned begun_at_once = 0);

// Runs job(phase, part, parts) as above, as run_parts(job) runs a callable.
template <class Job>
void run_parts_in_phases(int phases, unsigned begun_at_once, Job job) {
    run_parts_in_phases(
        [](const void* context, int phase, int part, int parts) {
            (*static_cast<const Job*>(context))(phase, part, parts);
        },
        &job, phases, begun_at_once);
}

// Waits until mark holds value (stored with release order by the part that
// finished the piece it marks), as the parts wait for each other between
// phases; what that part wrote before the store is then seen here.
void wait_for_mark(const std::atomic<std::uint32_t>& mark, std::uint32_t value);

// ---- Worker processes -------------------------------------------------------
// Copies of this process that work beside it, each with all its memory as it
// stood when it started and its own from then on, meeting this process only
// in memory shared before the start: nothing one writes elsewhere is seen by
// another, so each holds a model and buffers of its own.

constexpr int max_worker_processes = 16;

// A count in shared memory that one side raises and the other waits for.
struct alignas(64) SharedCount {
    std::atomic<std::uint32_t> value;
    std::atomic<std::uint32_t> sleepers;  // waiters asleep on value
};

// Zeroed memory shared with the worker processes started after; null when
// the system gives none.
void* make_shared_memory(std::size_t bytes);
void free_shared_memory(void* memory, std::size_t bytes);
// Starts up to count workers (at most max_worker_processes), each running
// work(index, context) and then ending, with every signal blocked; a worker
// ends with this process however it ends. No worker thread may be running a
// job. Returns how many started.
int start_worker_processes(int count, void (*work)(int index, void* context), void* context);
// Ends the workers at once and waits for their ends.
void end_worker_processes();
// False once a worker has ended of itself (a fault, a kill).
bool worker_processes_running();
// Raises count to value (what was written before is then seen by whoever
// sees value) and wakes its sleepers.
void raise_count(SharedCount& count, std::uint32_t value);
// Waits until count holds at least value: spins a little (unless told not
// to), then sleeps. False when the monotonic clock passed deadline
// (nanoseconds) first.
bool wait_for_count(SharedCount& count, std::uint32_t value, std::int64_t deadline, bool spin = true);

// ---- Frames ahead or alone ---------------------------------------------------
// Frames drawn ahead by worker processes come faster than the program's own
// thread draws them only while the workers have cores: on a machine busy
// with other processes a worker that lost its core holds up every frame
// after its own. So the frames run in windows, ahead or alone (drawn by the
// program's thread), and a window ahead that came slower than the last
// window alone sends the next ones alone; after a while alone the frames go
// ahead again to see, each look that loses waiting twice as long for the
// next. Plain arithmetic on measured times, fed by the driver.
constexpr int ahead_window_frames = 64;
constexpr int alone_window_frames = 8;
constexpr std::int64_t ahead_window_nanoseconds = 1000000;
constexpr int ahead_first_wait_windows = 4;
constexpr int ahead_longest_wait_windows = 256;

struct AheadTuning {
    bool ahead = false;  // how the frames of this window are drawn
    int frames = 0;      // of this window
    std::int64_t nanoseconds = 0;
    double alone_frame = 0.0;  // nanoseconds a frame took alone, last measured
    bool looking = false;      // this window ahead is a look after a while alone
    int windows_alone = 0;
    int wait_windows = ahead_first_wait_windows;
};

// Starts with a window alone, which measures the frame alone.
void start_ahead_tuning(AheadTuning& tuning);
// Ends a frame that took the nanoseconds given (from the last frame's end);
// returns whether the next frame is drawn ahead.
bool tune_ahead_after_frame(AheadTuning& tuning, std::int64_t frame_nanoseconds);
// A frame ahead came so late, after waiting the nanoseconds given, that the
// program draws it itself: a worker has lost its core. When that makes the
// window so far slower than alone, the frames go alone at once, as after a
// window that lost.
void ahead_frame_late(AheadTuning& tuning, std::int64_t waited_nanoseconds);

// Where part `part` of `parts` begins in a job over count items; part p
// takes the items from its start to the next part's.
inline int part_share_start(int count, int part, int parts) { return count * part / parts; }
