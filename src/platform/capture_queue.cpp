// The frames of a capture of every frame, encoded beside the frame loop: the
// loop copies each finished screen and palette into a queue and goes on;
// encoder threads take the frames in turn and encode them at the same time,
// and the thread that finishes the oldest frame waiting puts every frame
// that is ready into its file, in frame order. What each frame stores is
// chosen on the loop's thread before it is queued, so the files are the
// bytes one thread would write. With no encoder threads (one core) each
// frame goes through the same steps at once on the loop's thread.
//
// Frames drawn as fast as they go come every few tens of microseconds,
// less than waking a sleeping thread takes, so an encoder out of work spins
// a while before it sleeps, and the loop, once the queue is full, sleeps
// until half of it is free, not for each frame.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "backend.h"

namespace {

// With the frame loop's own thread, eight cores.
constexpr int most_encoders = 7;
// An encoder out of work spins this long for the next frame before it
// sleeps: longer than the gaps between frames drawn as fast as they go,
// far shorter than a paced frame's wait for the display.
constexpr std::int64_t spin_nanoseconds = 200000;

// The queue is a ring of frames_in_flight frames: frame n (counted from 0
// over all captures) has place n % frames_in_flight, free again once it is
// retired. The loop hands frames in and encoders take them without the
// lock; the lock guards what follows an encoding.
struct FrameQueue {
    const FrameEncoder* encoder = nullptr;  // the running capture's steps
    CapturedFrame* frames = nullptr;        // the ring, made with the first encoder threads
    CapturedFrame* own = nullptr;           // the frame encoded at once on the loop's thread
    EncoderScratch own_scratch{};           // the loop's thread's, for those
    long alone = 0;                         // frames encoded at once since the capture began
    long first = 0;                         // the number of the capture's first frame in the ring
    std::atomic<long> handed{0};            // frames handed to the encoders: the loop's count
    std::atomic<long> taken{0};             // frames an encoder has begun
    std::atomic<long> retired{0};           // frames retired or let go, changed under the lock
    std::atomic<int> sleepers{0};           // encoders asleep on work, or about to be
    std::atomic<bool> ended{false};         // a frame could not be retired: the later ones are let go
    std::atomic<bool> untold{false};        // the end's message waits in told for the loop's thread
    std::mutex lock;                        // guards ready, retiring, loop_waiting and told
    bool ready[frames_in_flight] = {};      // the frame in this place is encoded, waiting to be retired
    bool retiring = false;                  // a thread is retiring frames; the others leave it to it
    bool loop_waiting = false;              // the loop sleeps on room: for half the queue, or for the last frame
    char told[capture_why_capacity] = "";
    std::condition_variable work;  // encoders sleep here for a frame
    std::condition_variable room;  // the loop sleeps here for room, or for the last frame
    int encoders = 0;   // threads encoding this capture's frames; 0: the loop's own
    int running = 0;    // encoder threads started; they stay, asleep, between captures
    int wanted = 0;     // what capture_share_cores gave
    int forced = -1;    // what force_capture_encoders gave; -1 none
};

// Never destroyed: the encoder threads still wait on its condition
// variables when the program exits.
FrameQueue& queue = *new FrameQueue;

// The frame loop's thread tells an end, once: what was printed before it
// stays before it.
void tell(const char* message) {
    std::fprintf(stderr, "kelver: KELVER_CAPTURE: %s\n", message);
    note_capture_failure();
}

// The end's message, if it waits, told on the frame loop's thread.
void tell_untold() {
    if (!queue.untold.load(std::memory_order_acquire)) return;
    char message[capture_why_capacity];
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        std::strcpy(message, queue.told);
        queue.untold.store(false);
    }
    tell(message);
}

// What the sleeping loop waits for: half the queue free.
bool room_enough() { return queue.handed.load() - queue.retired.load() <= frames_in_flight / 2; }

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The next frame not yet begun, now this encoder's; -1 when there is none.
long claim_frame() {
    long next = queue.taken.load();
    while (next < queue.handed.load())
        if (queue.taken.compare_exchange_weak(next, next + 1)) return next;
    return -1;
}

// Spins until a frame waits to be begun, for spin_nanoseconds at most;
// yields now and then, so that on a machine with more busy threads than
// cores the threads with work get one. True when a frame waits.
bool spin_for_frame() {
    const std::int64_t give_up = clock_nanoseconds() + spin_nanoseconds;
    for (int spins = 1;; ++spins) {
        if (queue.taken.load(std::memory_order_relaxed) < queue.handed.load(std::memory_order_relaxed)) return true;
        spin_pause();
        if (spins % 256 == 0) {
            if (clock_nanoseconds() > give_up) return false;
            sched_yield();
        }
    }
}

// Sleeps until a frame waits to be begun. An encoder counts itself among
// the sleepers before it looks, and the loop looks at the sleepers after it
// hands a frame in, so one of the two sees the other.
void sleep_for_frame() {
    std::unique_lock<std::mutex> hold(queue.lock);
    queue.sleepers.fetch_add(1);
    queue.work.wait(hold, [] { return queue.taken.load() < queue.handed.load(); });
    queue.sleepers.fetch_sub(1);
}

// Retires every frame that is ready, oldest first, without the lock while a
// frame is written; one thread at a time does it.
void retire_ready(std::unique_lock<std::mutex>& hold) {
    queue.retiring = true;
    for (long next = queue.retired.load(); next < queue.handed.load() && queue.ready[next % frames_in_flight];
         next = queue.retired.load()) {
        const int place = static_cast<int>(next % frames_in_flight);
        CapturedFrame& frame = queue.frames[place];
        const bool ended = queue.ended.load();
        hold.unlock();
        const bool kept = !ended && queue.encoder->retire(frame);
        if (ended) queue.encoder->drop(frame);
        hold.lock();
        if (!ended && !kept) {
            std::strcpy(queue.told, frame.why);
            queue.ended.store(true);
            queue.untold.store(true, std::memory_order_release);
        }
        queue.ready[place] = false;
        queue.retired.store(next + 1, std::memory_order_release);
        if (queue.loop_waiting && (room_enough() || next + 1 == queue.handed.load())) queue.room.notify_one();
    }
    queue.retiring = false;
}

// Encodes the frame claimed unless the capture has ended, and retires what
// is ready unless another thread is at it.
void encode_claimed(long number, EncoderScratch& scratch) {
    const int place = static_cast<int>(number % frames_in_flight);
    if (!queue.ended.load()) queue.encoder->encode(queue.frames[place], scratch);
    std::unique_lock<std::mutex> hold(queue.lock);
    queue.ready[place] = true;
    if (!queue.retiring) retire_ready(hold);
}

// An encoder thread: begins the next frame, or waits for one.
void* encoder_main(void*) {
    mark_encoder_thread();
    EncoderScratch scratch{};
    for (;;) {
        const long number = claim_frame();
        if (number >= 0) encode_claimed(number, scratch);
        else if (!spin_for_frame()) sleep_for_frame();
    }
    return nullptr;
}

// Encoders take no signals: a break or a fatal signal is handled by the
// thread that runs the frame loop. A thread that cannot be made leaves
// fewer encoders.
void start_encoders(int count) {
    while (queue.running < count && start_quiet_thread(encoder_main, nullptr)) ++queue.running;
}

// One frame through all its steps on this thread.
void encode_at_once(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    CapturedFrame& frame = *queue.own;
    frame.screen = screen;
    frame.dac = dac;
    frame.changed = changed;
    frame.number = ++queue.alone;
    queue.encoder->choose(frame);
    queue.encoder->encode(frame, queue.own_scratch);
    if (queue.encoder->retire(frame)) return;
    queue.ended.store(true);
    tell(frame.why);
}

// While the queue is full the loop encodes frames itself, as an encoder
// does (with fewer encoders than the frames need, the loop's core is theirs
// too), and sleeps only once every frame waiting is begun, until half of
// the queue is free.
void wait_for_room() {
    while (queue.handed.load() - queue.retired.load(std::memory_order_acquire) >= frames_in_flight) {
        const long number = claim_frame();
        if (number >= 0) {
            encode_claimed(number, queue.own_scratch);
            continue;
        }
        std::unique_lock<std::mutex> hold(queue.lock);
        queue.loop_waiting = true;
        queue.room.wait(hold, room_enough);
        queue.loop_waiting = false;
    }
}

}  // namespace

void want_frame_encoders(int count) { queue.wanted = count; }

void force_capture_encoders(int count) { queue.forced = count; }

// Every encoder is idle here (the queue was drained), and the counts go on
// from where the last capture left them.
void start_frame_queue(const FrameEncoder* encoder) {
    drain_frame_queue();
    int count = queue.forced >= 0 ? queue.forced : queue.wanted;
    if (count > most_encoders) count = most_encoders;
    if (count > 0 && !queue.frames) queue.frames = new CapturedFrame[frames_in_flight];
    if (count > queue.running) start_encoders(count);
    if (!queue.own) queue.own = new CapturedFrame;
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.encoder = encoder;
    queue.encoders = count < queue.running ? count : queue.running;
    queue.alone = 0;
    queue.first = queue.handed.load();
    queue.ended.store(false);
    queue.untold.store(false);
}

void queue_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    if (queue.encoders == 0) {
        if (!queue.ended.load()) encode_at_once(screen, dac, changed);
        return;
    }
    tell_untold();
    if (queue.ended.load()) return;
    wait_for_room();
    // The place is free, and no other thread looks at it until it is handed.
    const long number = queue.handed.load();
    CapturedFrame& frame = queue.frames[number % frames_in_flight];
    std::memcpy(frame.screen_copy, screen, screen_bytes);
    std::memcpy(frame.dac_copy, dac, capture_dac_bytes);
    frame.screen = frame.screen_copy;
    frame.dac = frame.dac_copy;
    frame.changed = changed;
    frame.number = number - queue.first + 1;
    queue.encoder->choose(frame);
    queue.handed.store(number + 1);
    if (queue.sleepers.load() == 0) return;
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.work.notify_one();
}

bool drain_frame_queue() {
    {
        std::unique_lock<std::mutex> hold(queue.lock);
        queue.loop_waiting = true;
        queue.room.wait(hold, [] { return queue.retired.load() == queue.handed.load(); });
        queue.loop_waiting = false;
    }
    tell_untold();
    return !queue.ended.load();
}
