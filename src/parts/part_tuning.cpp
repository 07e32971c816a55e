// The choice of the next frame's part count from the last frames' times.
#include "part_tuning.h"

namespace {

bool window_closed(const PartTuning& tuning) {
    return tuning.frames >= tuning_window_frames || tuning.frame_nanoseconds >= tuning_window_nanoseconds;
}

void change_count(PartTuning& tuning, int parts) {
    tuning.parts = parts;
    tuning.windows_at_count = 0;
}

void start_probe(PartTuning& tuning, double frame, int parts) {
    tuning.probe_from = tuning.parts;
    tuning.probe_from_frame = frame;
    change_count(tuning, parts);
}

// A look at more parts keeps them only when their frames came clearly
// faster than at the count it came from, a look at fewer unless theirs came
// clearly slower: of two counts about as fast, the smaller leaves more of
// the machine to others. A look that loses goes back, and the next look
// waits twice as long, so that a machine without cores to spare pays for
// few looks.
void end_probe(PartTuning& tuning, double frame) {
    const bool more = tuning.parts > tuning.probe_from;
    const bool kept = more ? frame * 1.1 <= tuning.probe_from_frame : frame <= tuning.probe_from_frame * 1.1;
    if (kept) {
        tuning.probe_windows = first_probe_windows;
        change_count(tuning, tuning.parts);
    } else {
        const int longer = tuning.probe_windows * 2;
        tuning.probe_windows = longer < longest_probe_windows ? longer : longest_probe_windows;
        change_count(tuning, tuning.probe_from);
    }
    tuning.probe_from = 0;
}

// Jobs slower than one part would be drop to one part at once. Otherwise a
// count that held for a while looks at half as many parts when its jobs ran
// at less than half the parts' worth, else at twice as many.
void judge_window(PartTuning& tuning, double speedup, double frame) {
    if (tuning.parts > 1 && speedup < 1.0) {
        change_count(tuning, 1);
        return;
    }
    if (tuning.windows_at_count < tuning.probe_windows) ++tuning.windows_at_count;
    if (tuning.windows_at_count < tuning.probe_windows) return;
    if (tuning.parts > 1 && speedup < tuning.parts / 2.0) {
        start_probe(tuning, frame, tuning.parts / 2);
    } else if (tuning.parts < tuning.most) {
        const int twice = tuning.parts * 2;
        start_probe(tuning, frame, twice < tuning.most ? twice : tuning.most);
    }
}

}  // namespace

void start_tuning(PartTuning& tuning, int most) {
    tuning = PartTuning{};
    tuning.most = most < 1 ? 1 : most;
    tuning.parts = tuning.most;
}

void note_job(PartTuning& tuning, std::int64_t own_nanoseconds, std::int64_t whole_nanoseconds) {
    tuning.own_nanoseconds += own_nanoseconds;
    tuning.whole_nanoseconds += whole_nanoseconds;
    const std::int64_t lost = whole_nanoseconds - own_nanoseconds;
    if (lost > alone_after_nanoseconds && whole_nanoseconds > 2 * tuning.parts * own_nanoseconds) tuning.alone = true;
}

// A window without jobs in parts (one part, or passes too small to share)
// counts as running at its full count: nothing was lost waiting.
double window_speedup(const PartTuning& tuning) {
    if (tuning.parts == 1 || tuning.whole_nanoseconds <= 0) return tuning.parts;
    return static_cast<double>(tuning.parts) * static_cast<double>(tuning.own_nanoseconds) /
           static_cast<double>(tuning.whole_nanoseconds);
}

int tune_after_frame(PartTuning& tuning, std::int64_t frame_nanoseconds) {
    tuning.alone = false;
    ++tuning.frames;
    tuning.frame_nanoseconds += frame_nanoseconds;
    if (!window_closed(tuning)) return tuning.parts;
    const double speedup = window_speedup(tuning);
    const double frame = static_cast<double>(tuning.frame_nanoseconds) / static_cast<double>(tuning.frames);
    tuning.frames = 0;
    tuning.frame_nanoseconds = tuning.whole_nanoseconds = tuning.own_nanoseconds = 0;
    if (tuning.probe_from != 0)
        end_probe(tuning, frame);
    else
        judge_window(tuning, speedup, frame);
    return tuning.parts;
}
