// The frames of a capture of every frame, encoded beside the frame loop: the
// loop copies each finished screen and palette into a queue and goes on;
// encoder threads take the frames in turn and encode them at the same time,
// and the thread that finishes the oldest frame waiting puts every frame
// that is ready into its file, in frame order. What each frame stores is
// chosen on the loop's thread before it is queued, so the files are the
// bytes one thread would write. With no encoder threads (one core) each
// frame goes through the same steps at once on the loop's thread.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "backend.h"

namespace {

// With the frame loop's own thread, eight cores.
constexpr int most_encoders = 7;

// The queue is a ring of frames_in_flight frames: frame n (from 0) of the
// capture has place n % frames_in_flight, free again once it is retired.
struct FrameQueue {
    const FrameEncoder* encoder = nullptr;  // the running capture's steps
    CapturedFrame* frames = nullptr;        // the ring, made with the first encoder threads
    CapturedFrame* own = nullptr;           // the frame encoded at once on the loop's thread
    EncoderScratch own_scratch{};           // the loop's thread's, for those
    bool ready[frames_in_flight] = {};      // the frame in this place is encoded, waiting to be retired
    long alone = 0;                         // frames encoded at once since the capture began
    long handed = 0;                        // frames handed to the encoders since the capture began
    long taken = 0;                         // frames an encoder has begun
    long retired = 0;                       // frames retired or let go
    bool retiring = false;                  // a thread is retiring frames; the others leave it to it
    bool ended = false;                     // a frame could not be retired: the later ones are let go
    bool untold = false;                    // the end's message waits in told for the loop's thread
    char told[capture_why_capacity] = "";
    int encoders = 0;   // threads encoding this capture's frames; 0: the loop's own
    int running = 0;    // encoder threads started; they stay, asleep, between captures
    int wanted = 0;     // what capture_share_cores gave
    int forced = -1;    // what force_capture_encoders gave; -1 none
    std::mutex lock;    // guards the counts, ready, the flags and told
    std::condition_variable work;  // encoders wait here for a frame
    std::condition_variable room;  // the loop waits here for a free place, or for the last frame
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

// Called with the lock held; the message is copied out and told after.
bool take_untold(char* message) {
    if (!queue.untold) return false;
    std::strcpy(message, queue.told);
    queue.untold = false;
    return true;
}

// Retires every frame that is ready, oldest first, without the lock while a
// frame is written; one thread at a time does it.
void retire_ready(std::unique_lock<std::mutex>& hold) {
    queue.retiring = true;
    while (queue.retired < queue.handed && queue.ready[queue.retired % frames_in_flight]) {
        const int place = static_cast<int>(queue.retired % frames_in_flight);
        CapturedFrame& frame = queue.frames[place];
        const bool ended = queue.ended;
        hold.unlock();
        const bool kept = !ended && queue.encoder->retire(frame);
        if (ended) queue.encoder->drop(frame);
        hold.lock();
        if (!ended && !kept) {
            queue.ended = queue.untold = true;
            std::strcpy(queue.told, frame.why);
        }
        queue.ready[place] = false;
        ++queue.retired;
        queue.room.notify_one();
    }
    queue.retiring = false;
}

// An encoder thread: takes the next frame, encodes it unless the capture
// has ended, and retires what is ready unless another thread is at it.
void* encoder_main(void*) {
    mark_encoder_thread();
    EncoderScratch scratch{};
    std::unique_lock<std::mutex> hold(queue.lock);
    for (;;) {
        queue.work.wait(hold, [] { return queue.taken < queue.handed; });
        const int place = static_cast<int>(queue.taken++ % frames_in_flight);
        const bool wanted = !queue.ended;
        hold.unlock();
        if (wanted) queue.encoder->encode(queue.frames[place], scratch);
        hold.lock();
        queue.ready[place] = true;
        if (!queue.retiring) retire_ready(hold);
    }
    return nullptr;
}

// Encoders take no signals: a break or a fatal signal is handled by the
// thread that runs the frame loop. A thread that cannot be made leaves
// fewer encoders.
void start_encoders(int count) {
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    while (queue.running < count) {
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, 1 << 20);
        const int failed = pthread_create(&thread, &attributes, encoder_main, nullptr);
        pthread_attr_destroy(&attributes);
        if (failed) break;
        ++queue.running;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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
    queue.ended = true;
    tell(frame.why);
}

}  // namespace

void want_frame_encoders(int count) { queue.wanted = count; }

void force_capture_encoders(int count) { queue.forced = count; }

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
    queue.alone = queue.handed = queue.taken = queue.retired = 0;
    queue.ended = queue.untold = false;
}

void queue_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    if (queue.encoders == 0) {
        if (!queue.ended) encode_at_once(screen, dac, changed);
        return;
    }
    char message[capture_why_capacity];
    std::unique_lock<std::mutex> hold(queue.lock);
    const bool untold = take_untold(message);
    const bool ended = queue.ended;
    if (!ended) queue.room.wait(hold, [] { return queue.handed - queue.retired < frames_in_flight; });
    hold.unlock();
    if (untold) tell(message);
    if (ended) return;
    // The place is free and no other thread looks at it until it is handed.
    CapturedFrame& frame = queue.frames[queue.handed % frames_in_flight];
    std::memcpy(frame.screen_copy, screen, screen_bytes);
    std::memcpy(frame.dac_copy, dac, capture_dac_bytes);
    frame.screen = frame.screen_copy;
    frame.dac = frame.dac_copy;
    frame.changed = changed;
    frame.number = queue.handed + 1;
    queue.encoder->choose(frame);
    hold.lock();
    ++queue.handed;
    queue.work.notify_one();
}

bool drain_frame_queue() {
    char message[capture_why_capacity];
    std::unique_lock<std::mutex> hold(queue.lock);
    queue.room.wait(hold, [] { return queue.retired == queue.handed || queue.encoders == 0; });
    const bool untold = take_untold(message);
    const bool ended = queue.ended;
    hold.unlock();
    if (untold) tell(message);
    return !ended;
}
