// The part count's tuning against made-up machines: jobs whose parts beyond
// the free cores lose a time slice each, fed in frame by frame; the count it
// settles on, and the time the made-up run takes against one part.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "parts/part_tuning.h"

namespace {

constexpr int jobs_per_frame = 4;
constexpr std::int64_t job_work = 50000;  // nanoseconds of one job on one part

// A machine whose free cores change once, at frame `change`. A job cut into
// more parts than there are free cores waits `lost` nanoseconds for a part
// whose thread has no core, and on a shared machine also for the parts that
// had to share the free cores; one that fits takes its work shared out.
// Jobs run alone, or in one part, take their whole work.
struct Machine {
    int free_before, free_after, change;
    std::int64_t lost;
    bool shared = false;
    // One frame at the count: feeds its jobs in and returns its time.
    std::int64_t frame(PartTuning& tuning, int index) const {
        const int parts = tuning.parts;
        const int free_cores = index < change ? free_before : free_after;
        std::int64_t time = 0;
        for (int job = 0; job < jobs_per_frame; ++job) {
            if (parts == 1 || tuning.alone) {
                time += job_work;
                continue;
            }
            const std::int64_t own = job_work / parts;
            const int cores = shared && free_cores < parts ? free_cores : parts;
            const std::int64_t whole = job_work / cores + (parts > free_cores ? lost : 0);
            note_job(tuning, own, whole);
            time += whole;
        }
        return time;
    }
};

struct TunedRun {
    std::vector<int> counts;                // each frame's part count
    std::vector<std::int64_t> frame_times;  // and its time
    std::int64_t nanoseconds = 0;
};

TunedRun run(const Machine& machine, int most, int frames) {
    PartTuning tuning;
    start_tuning(tuning, most);
    TunedRun result;
    for (int index = 0; index < frames; ++index) {
        result.counts.push_back(tuning.parts);
        result.frame_times.push_back(machine.frame(tuning, index));
        result.nanoseconds += result.frame_times.back();
        tune_after_frame(tuning, result.frame_times.back());
    }
    return result;
}

// The frames at which the count went up.
std::vector<int> rises(const TunedRun& run) {
    std::vector<int> at;
    for (std::size_t i = 1; i < run.counts.size(); ++i)
        if (run.counts[i] > run.counts[i - 1]) at.push_back(static_cast<int>(i));
    return at;
}

struct Case {
    const char* name;
    int most;
    Machine machine;
    int final_count;  // the count of the last frame
    int fixed_best;   // the best count held from the start, which the run should be about as fast as
};

const Case cases[] = {
    {"every core free", 8, {8, 8, 0, 0}, 8, 8},
    {"no core free, a time slice lost", 8, {1, 1, 0, 3000000}, 1, 1},
    {"no core free, a little lost", 8, {1, 1, 0, 20000}, 8, 8},
    {"no core free, more lost", 8, {1, 1, 0, 60000}, 1, 1},
    {"four cores free", 8, {4, 4, 0, 40000}, 4, 4},
    {"eight parts sharing four cores", 8, {4, 4, 0, 1000, true}, 4, 4},
    {"two cores free of three", 3, {2, 2, 0, 3000000}, 2, 2},
    {"one hiccup while every core is free", 8, {1, 8, 1, 3000000}, 8, 8},
    {"cores come back", 8, {1, 8, 1000, 3000000}, 8, 1},
    {"cores are taken", 8, {8, 1, 1000, 3000000}, 1, 1},
};

TEST(PartTuningTest, SettlesOnTheCountTheFreeCoresAllow) {
    constexpr int frames = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TunedRun adapted = run(c.machine, c.most, frames);
        EXPECT_EQ(adapted.counts.back(), c.final_count);
        // Never much slower than one part, nor than the count that suits the
        // machine best, held from the start.
        PartTuning fixed;
        start_tuning(fixed, c.fixed_best);
        std::int64_t best = 0;
        for (int index = 0; index < frames; ++index) {
            best += c.machine.frame(fixed, index);
            fixed.whole_nanoseconds = fixed.own_nanoseconds = 0;  // held: never tuned
            fixed.alone = false;
        }
        EXPECT_LE(adapted.nanoseconds, best * 12 / 10);
        EXPECT_LE(adapted.nanoseconds, run(c.machine, 1, frames).nanoseconds * 12 / 10);
    }
}

// A machine that never has a core to spare costs one frame at the start and
// then is looked at less and less often: each look waits twice as long as
// the one before, up to the longest wait, and lasts one frame, of which
// only the first job is lost: the rest run on one part.
TEST(PartTuningTest, LooksAtMorePartsLessOftenWhileTheyLose) {
    const Machine busy{1, 1, 0, 3000000};
    const TunedRun adapted = run(busy, 8, 40000);
    ASSERT_EQ(adapted.counts[0], 8);
    ASSERT_EQ(adapted.counts[1], 1);
    const std::vector<int> at = rises(adapted);
    ASSERT_GE(at.size(), 4u);
    // Windows at one part close on their time or their frames.
    constexpr std::int64_t one_part_frame = jobs_per_frame * job_work;
    constexpr int frames_by_time = (tuning_window_nanoseconds + one_part_frame - 1) / one_part_frame;
    constexpr int window = frames_by_time < tuning_window_frames ? frames_by_time : tuning_window_frames;
    const int longest_gap = longest_probe_windows * window;
    int expected_gap = first_probe_windows * window;
    int back_at_one = 1;
    for (std::size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE("look " + std::to_string(i));
        EXPECT_EQ(at[i] - back_at_one, expected_gap);
        EXPECT_EQ(adapted.counts[at[i]], 2);
        EXPECT_LE(adapted.frame_times[at[i]], busy.lost + jobs_per_frame * job_work);
        if (at[i] + 1 < static_cast<int>(adapted.counts.size())) {
            EXPECT_EQ(adapted.counts[at[i] + 1], 1);
        }
        back_at_one = at[i] + 1;
        expected_gap = expected_gap * 2 < longest_gap ? expected_gap * 2 : longest_gap;
    }
    EXPECT_EQ(at.back() - at[at.size() - 2] - 1, longest_gap);
}

TEST(PartTuningTest, SpeedupIsPartsTimesTheOwnPartOverTheWhole) {
    struct Row {
        const char* name;
        int parts;
        std::int64_t own, whole;
        double expected;
    };
    const Row rows[] = {
        {"no time lost", 8, 1000, 1000, 8.0},
        {"half the time waiting", 4, 1000, 2000, 2.0},
        {"far slower than one part", 8, 1000, 80000, 0.1},
        {"no job timed", 8, 0, 0, 8.0},
        {"one part", 1, 0, 0, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PartTuning tuning;
        start_tuning(tuning, row.parts);
        note_job(tuning, row.own, row.whole);
        EXPECT_DOUBLE_EQ(window_speedup(tuning), row.expected);
    }
}

// Only a job that lost about a time slice sends the rest of its frame to
// the calling thread: waking a sleeping worker, or parts a little uneven,
// do not.
TEST(PartTuningTest, AJobThatLostATimeSliceLeavesTheRestOfTheFrameAlone) {
    struct Row {
        const char* name;
        int parts;
        std::int64_t own, whole;
        bool alone;
    };
    const Row rows[] = {
        {"parts even", 8, 6000, 7000, false},
        {"a sleeping worker woken", 2, 5000, 60000, false},
        {"a time slice lost on a short job", 4, 5000, 3000000, true},
        {"a time slice lost on a long job", 2, 400000, 1800000, true},
        {"a long job, slower but not by half", 2, 400000, 1500000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PartTuning tuning;
        start_tuning(tuning, row.parts);
        note_job(tuning, row.own, row.whole);
        EXPECT_EQ(tuning.alone, row.alone);
        tune_after_frame(tuning, row.whole);
        EXPECT_FALSE(tuning.alone);
    }
}

}  // namespace
