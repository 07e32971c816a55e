// How big terminal frames may be after round trips of known bytes and times.
#include <gtest/gtest.h>

#include <vector>

#include "platform/terminal.h"

namespace {

struct RoundTrip {
    std::size_t bytes;
    int milliseconds;
};

// Round trips as the back-end measures them: from a frame's queueing to its
// answer's arrival.
std::size_t budget_after(const std::vector<RoundTrip>& trips) {
    FramePace pace {};
    reset_frame_pace(pace);
    for (const RoundTrip& trip : trips) pace_by_round_trip(pace, trip.bytes, trip.milliseconds * 1000000LL);
    return pace.budget;
}

TEST(TerminalPace, FramesFollowHowFastTheLinkShowsThemNotHowFarAwayItIs) {
    struct Row {
        const char* name;
        std::vector<RoundTrip> trips;
        std::size_t least, most;  // the budget after them
    };
    const std::vector<RoundTrip> slow_start = {{40000, 413}, {4100, 42}};
    std::vector<RoundTrip> slow_link = slow_start;
    for (int frame = 0; frame < 20; ++frame) slow_link.push_back({4100, 42});
    // 100 KB/s: a least frame's answer comes 35 ms after it, between two
    // refreshes and three.
    std::vector<RoundTrip> slow_least_frames = {{40000, 413}};
    for (int frame = 0; frame < 20; ++frame) slow_least_frames.push_back({4100, 35});
    const Row rows[] = {
        {"nothing known yet", {}, unlimited_output, unlimited_output},
        {"a fast local terminal", {{40000, 14}, {12000, 14}, {60000, 28}}, unlimited_output, unlimited_output},
        // 300 KB through a 20 KB pty, a refresh's worth at a time: no lag,
        // the next frames stay far above the least.
        {"a big redraw on a fast terminal", {{8000, 14}, {300000, 70}}, 100000, 200000},
        // 100 KB/s: a whole picture takes 0.4 s, a cut one a tenth of that.
        {"a slow link", slow_start, least_frame_bytes, least_frame_bytes},
        {"a slow link stays slow", slow_link, least_frame_bytes, 2 * least_frame_bytes},
        {"a slow link's least frames stay least", slow_least_frames, least_frame_bytes, 2 * least_frame_bytes},
        // 10 MB/s, 100 ms away: frames take the delay, not their bytes.
        {"a distant fast link",
         {{34000, 141}, {8600, 113}, {4100, 113}, {8200, 113}, {16400, 114}, {32800, 116}, {65600, 120},
          {131000, 127}},
         262000, unlimited_output},
        {"a distant slow link", {{34000, 441}, {8600, 185}, {4100, 141}, {8200, 185}, {6000, 170}},
         least_frame_bytes, 2 * least_frame_bytes},
        // Frames that wrote nothing (a still picture) carry no bytes to
        // measure the link by; they must not be taken for a bigger frame.
        {"frames of no bytes", {{0, 14}, {0, 30}}, least_frame_bytes, unlimited_output},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t budget = budget_after(row.trips);
        EXPECT_GE(budget, row.least);
        EXPECT_LE(budget, row.most);
    }
}

}  // namespace
