// The choice between frames drawn ahead and frames drawn alone, from the
// last windows' times.
#include "parts.h"

namespace {

// A window ahead closes once it holds enough frames for the pipeline of
// frames ahead to have filled, and has lasted long enough to have met a time
// slice or two of other processes; a window alone, which only measures what
// a frame costs here, after a few frames.
bool window_closed(const AheadTuning& tuning) {
    if (!tuning.ahead) return tuning.frames >= alone_window_frames;
    return tuning.frames >= ahead_window_frames && tuning.nanoseconds >= ahead_window_nanoseconds;
}

void go_alone(AheadTuning& tuning) {
    tuning.ahead = false;
    tuning.windows_alone = 0;
}

void go_ahead(AheadTuning& tuning) {
    tuning.ahead = true;
    tuning.looking = true;
}

// Ahead is kept while it is no slower than alone; a look that loses waits
// twice as long for the next.
void judge_ahead(AheadTuning& tuning, bool lost) {
    if (tuning.looking) {
        const int longer = tuning.wait_windows * 2;
        if (lost)
            tuning.wait_windows = longer < ahead_longest_wait_windows ? longer : ahead_longest_wait_windows;
        else
            tuning.wait_windows = ahead_first_wait_windows;
        tuning.looking = false;
    }
    if (lost) go_alone(tuning);
}

}  // namespace

void start_ahead_tuning(AheadTuning& tuning) {
    tuning = AheadTuning{};
    tuning.wait_windows = 1;  // the first window alone only measures
}

bool tune_ahead_after_frame(AheadTuning& tuning, std::int64_t frame_nanoseconds) {
    ++tuning.frames;
    tuning.nanoseconds += frame_nanoseconds;
    if (!window_closed(tuning)) return tuning.ahead;
    const double frame = static_cast<double>(tuning.nanoseconds) / static_cast<double>(tuning.frames);
    tuning.frames = 0;
    tuning.nanoseconds = 0;
    if (tuning.ahead) {
        judge_ahead(tuning, frame > tuning.alone_frame);
        return tuning.ahead;
    }
    tuning.alone_frame = frame;
    if (++tuning.windows_alone >= tuning.wait_windows) go_ahead(tuning);
    return tuning.ahead;
}

// The window is judged at once, with the wait in it: a worker that lost its
// core for a moment costs less than the frames ahead gain, one that keeps
// losing it sends the frames alone within a few frames.
void ahead_frame_late(AheadTuning& tuning, std::int64_t waited_nanoseconds) {
    if (!tuning.ahead) return;
    const double frame = static_cast<double>(tuning.nanoseconds + waited_nanoseconds) / (tuning.frames + 1);
    if (frame <= tuning.alone_frame) return;
    tuning.frames = 0;
    tuning.nanoseconds = 0;
    judge_ahead(tuning, true);
}
