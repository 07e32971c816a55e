// How many parts the next frame's jobs are cut into, chosen from how long
// the last frames took: fewer while the parts lose more time waiting for
// each other than they save (workers that lost their core to another
// process hold up every job), and now and then another count, to see
// whether it is faster. Plain arithmetic on measured times, so that it can
// be tested by feeding it times; parts.cpp measures and applies it. The
// count never changes a byte of a frame, only how fast it comes.
#pragma once

#include <cstdint>

// A window closes at the end of the frame that brings it to this many
// frames or this much time: a few milliseconds, so that a machine that has
// no core to spare costs a frame or two before the count drops.
constexpr int tuning_window_frames = 16;
constexpr std::int64_t tuning_window_nanoseconds = 2000000;
// A job whose parts lost more than this waiting for each other, and more
// than twice what one part would take, sends the rest of its frame to the
// calling thread alone: longer than waking a sleeping worker takes, far
// shorter than the time slice a worker that lost its core waits for.
constexpr std::int64_t alone_after_nanoseconds = 200000;
// Windows at a count before the first look at another count; each look
// that loses doubles the wait, up to the longest.
constexpr int first_probe_windows = 4;
constexpr int longest_probe_windows = 256;

struct PartTuning {
    int most = 1;   // the count set, which the tuning never goes above
    int parts = 1;  // the count of the frames now running
    // The window of frames being measured: the frames' time, and of their
    // jobs cut into parts the whole time from hand-out to the last part's
    // end and the calling thread's own part of it.
    int frames = 0;
    std::int64_t frame_nanoseconds = 0;
    std::int64_t whole_nanoseconds = 0;
    std::int64_t own_nanoseconds = 0;
    // Set by a job that ran slower than on one part: the rest of the frame's
    // jobs run all their parts on the calling thread.
    bool alone = false;
    int windows_at_count = 0;                 // windows closed since the count last changed
    int probe_windows = first_probe_windows;  // windows at a count before a look at another
    int probe_from = 0;                       // the count a look came from; 0 when none
    double probe_from_frame = 0.0;            // nanoseconds a frame took there, against which the look is judged
};

// Starts the tuning at most parts.
void start_tuning(PartTuning& tuning, int most);

// Adds one job cut into parts: nanoseconds from its hand-out to the calling
// thread's own part's end, and to the last part's end. A job that lost
// more than alone_after_nanoseconds and took more than twice its one-part
// estimate sets alone.
void note_job(PartTuning& tuning, std::int64_t own_nanoseconds, std::int64_t whole_nanoseconds);

// Ends a frame that took the nanoseconds given; returns the part count of
// the next one, and clears alone.
int tune_after_frame(PartTuning& tuning, std::int64_t frame_nanoseconds);

// About how many times faster than one part a window's jobs in parts ran:
// one part would take about parts times the calling thread's own part.
// Shares are not all alike, so this is only good for telling parts that
// lose from parts that gain.
double window_speedup(const PartTuning& tuning);
