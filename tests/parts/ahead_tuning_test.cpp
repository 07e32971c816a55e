// The choice between frames drawn ahead and alone, fed with times: a window
// alone first, then ahead while ahead is no slower; a look ahead that loses
// waits twice as long for the next, up to the longest wait.
#include <cstdint>

#include <gtest/gtest.h>

#include "parts/parts.h"

namespace {

// Feeds frames of the given time until their window closes; returns
// whether the frames after it go ahead.
bool window(AheadTuning& tuning, std::int64_t frame_nanoseconds) {
    bool ahead = tune_ahead_after_frame(tuning, frame_nanoseconds);
    while (tuning.frames != 0) ahead = tune_ahead_after_frame(tuning, frame_nanoseconds);
    return ahead;
}

constexpr std::int64_t alone_frame = 40000;
constexpr std::int64_t fast_frame = 7000;    // ahead on free cores
constexpr std::int64_t slow_frame = 90000;   // ahead with the cores taken

TEST(AheadTuningTest, MeasuresAloneThenGoesAheadAndStaysWhileItGains) {
    AheadTuning tuning;
    start_ahead_tuning(tuning);
    EXPECT_FALSE(tuning.ahead);
    EXPECT_FALSE(tune_ahead_after_frame(tuning, alone_frame));
    EXPECT_TRUE(window(tuning, alone_frame));
    EXPECT_DOUBLE_EQ(tuning.alone_frame, static_cast<double>(alone_frame));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(window(tuning, fast_frame));
}

TEST(AheadTuningTest, AWindowAheadSlowerThanAloneGoesAloneAndLooksAgainLater) {
    AheadTuning tuning;
    start_ahead_tuning(tuning);
    window(tuning, alone_frame);
    EXPECT_FALSE(window(tuning, slow_frame));
    // The first look lost: two windows alone before the next, then four.
    int waits[3] = {};
    for (int look = 0; look < 3; ++look) {
        while (!window(tuning, alone_frame)) ++waits[look];
        EXPECT_FALSE(window(tuning, slow_frame));
    }
    EXPECT_EQ(waits[0], 1);  // the window that ended the first look's wait is not counted
    EXPECT_EQ(waits[1], 3);
    EXPECT_EQ(waits[2], 7);
}

TEST(AheadTuningTest, LooksThatLoseWaitNoLongerThanTheLongestWait) {
    AheadTuning tuning;
    start_ahead_tuning(tuning);
    window(tuning, alone_frame);
    for (int look = 0; look < 12; ++look) {
        window(tuning, slow_frame);
        while (!window(tuning, alone_frame)) {
        }
    }
    EXPECT_EQ(tuning.wait_windows, ahead_longest_wait_windows);
    // A look that gains keeps the frames ahead and makes the next wait short.
    EXPECT_TRUE(window(tuning, fast_frame));
    EXPECT_EQ(tuning.wait_windows, ahead_first_wait_windows);
    EXPECT_TRUE(window(tuning, fast_frame));
}

// A late frame that makes the window so far slower than alone ends the
// frames ahead at once, and counts as a look lost; one in a window of fast
// frames does not.
TEST(AheadTuningTest, ALateFrameGoesAloneWhenItCostsMoreThanTheWindowGains) {
    AheadTuning tuning;
    start_ahead_tuning(tuning);
    window(tuning, alone_frame);
    for (int i = 0; i < 30; ++i) tune_ahead_after_frame(tuning, fast_frame);
    ahead_frame_late(tuning, 3 * alone_frame);
    EXPECT_TRUE(tuning.ahead);
    ahead_frame_late(tuning, 60 * alone_frame);
    EXPECT_FALSE(tuning.ahead);
    EXPECT_EQ(tuning.wait_windows, 2);
    EXPECT_FALSE(window(tuning, alone_frame));
    EXPECT_TRUE(window(tuning, alone_frame));
    ahead_frame_late(tuning, 2 * alone_frame);
    EXPECT_FALSE(tuning.ahead);
    EXPECT_EQ(tuning.wait_windows, 4);
}

// A window closes on its frame count and, ahead, not before its time has
// passed: frames that come faster than that stay in one window.
TEST(AheadTuningTest, AWindowAheadLastsItsTime) {
    AheadTuning tuning;
    start_ahead_tuning(tuning);
    window(tuning, alone_frame);
    const std::int64_t quick = 100;  // 64 of them are far shorter than a window's time
    for (int i = 0; i < 4 * ahead_window_frames; ++i) tune_ahead_after_frame(tuning, quick);
    EXPECT_EQ(tuning.frames, 4 * ahead_window_frames);
    EXPECT_TRUE(tuning.ahead);
}

}  // namespace
