// How big a terminal frame may be, from the round trips of the frames before.
#include <algorithm>

#include "backend.h"
#include "terminal.h"

namespace {

constexpr std::size_t whole_frame_bytes = 1 << 20;  // a budget this big no longer cuts frames
// A round trip this short keeps up: with a second frame on its way meanwhile
// the link still carries a frame each refresh. Answers are counted as they
// come, so a longer threshold would take the least frames of a slow link
// (4 KB at 100 KB/s, about 36 ms) for keeping up and double them.
constexpr long long keeping_up_ns = display_refresh_nanoseconds * 2;
// How much longer than the link's own delay still keeps up: the carrying of
// a frame that keeps up, and half a refresh to spare.
constexpr long long delay_slack_ns = display_refresh_nanoseconds * 3 / 2;

// The link's own delay, which no smaller frame shortens. A round trip grows
// with the frame's bytes by the time the link takes to carry them: the line
// through the shortest round trip of a small frame and that of the biggest
// frame meets no bytes at the delay. Without a bigger frame to tell, a small
// frame's round trip is taken as all delay; the first big frame corrects it.
long long link_delay(const FramePace& pace) {
    if (pace.small_answer == 0) return 0;
    // A "bigger" frame no bigger than the small one (frames of no bytes)
    // tells nothing of how fast the link carries bytes.
    if (pace.big_bytes <= pace.small_bytes || pace.big_bytes < 2 * pace.small_bytes ||
        pace.big_answer <= pace.small_answer)
        return pace.small_answer;
    const long long carrying = (pace.big_answer - pace.small_answer) * static_cast<long long>(pace.small_bytes) /
                               static_cast<long long>(pace.big_bytes - pace.small_bytes);
    return std::max(0LL, pace.small_answer - carrying);
}

void remember_round_trip(FramePace& pace, std::size_t frame_bytes, long long round_trip) {
    const bool small = frame_bytes <= least_frame_bytes * 5 / 4;  // cut frames end a cell past their budget
    if (small && (pace.small_answer == 0 || round_trip < pace.small_answer)) {
        pace.small_answer = round_trip;
        pace.small_bytes = frame_bytes;
    }
    if (frame_bytes >= pace.big_bytes) {
        pace.big_bytes = frame_bytes;
        pace.big_answer = round_trip;
    }
}

}  // namespace

void reset_frame_pace(FramePace& pace) { pace = {unlimited_output, 0, 0, 0, 0, false}; }

void pace_after_silence(FramePace& pace) {
    pace.budget = least_frame_bytes;
    pace.keeping_up = false;
}

// Short is a few refreshes, or a little more than the link's own delay, so a
// distant but fast link is not taken for a slow one. A longer round trip
// cuts the frames to what the terminal showed in the time a short one takes.
void pace_by_round_trip(FramePace& pace, std::size_t frame_bytes, long long round_trip_ns) {
    const long long round_trip = std::max(round_trip_ns, 1LL);
    remember_round_trip(pace, frame_bytes, round_trip);
    const long long keeping_up = std::max(keeping_up_ns, link_delay(pace) + delay_slack_ns);
    pace.keeping_up = round_trip <= keeping_up;
    if (pace.keeping_up) {
        pace.budget = pace.budget >= whole_frame_bytes / 2 ? unlimited_output : pace.budget * 2;
        return;
    }
    const unsigned long long shown = static_cast<unsigned long long>(frame_bytes) *
                                     static_cast<unsigned long long>(keeping_up) /
                                     static_cast<unsigned long long>(round_trip);
    pace.budget = std::max(least_frame_bytes, static_cast<std::size_t>(shown));
}
