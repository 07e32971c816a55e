// Jobs cut into parts: every part runs exactly once per job, with the job's
// part count, and what the parts wrote is seen when run_parts returns;
// jobs follow each other straight away (workers still spinning) or after a
// pause (workers asleep), and the count can change between jobs; an adapting
// count gives up the parts after a job that lost a time slice waiting.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "parts/parts.h"

namespace {

int runs[max_parts];        // how often each part ran in the current round
int counts_seen[max_parts]; // the part count each part was given

void count_part(int part, int parts) {
    ++runs[part];
    counts_seen[part] = parts;
}

std::thread::id ran_on[max_parts];  // the thread each part last ran on

void start_round() {
    for (int part = 0; part < max_parts; ++part) {
        runs[part] = counts_seen[part] = 0;
        ran_on[part] = std::thread::id();
    }
}

void count_part_and_thread(int part, int parts) {
    count_part(part, parts);
    ran_on[part] = std::this_thread::get_id();
}

// Part 1 holds the job up far longer than the whole job would take on one
// part, as a worker that lost its core to another process does.
void held_up_by_part_one(int part, int parts) {
    count_part_and_thread(part, parts);
    if (part == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Each part ran `jobs` times with the count, and no part beyond it ran.
void expect_round(int parts, int jobs) {
    for (int part = 0; part < max_parts; ++part) {
        EXPECT_EQ(runs[part], part < parts ? jobs : 0) << "part " << part << " of " << parts;
        if (part < parts) {
            EXPECT_EQ(counts_seen[part], parts) << "part " << part;
        }
    }
}

TEST(RunPartsTest, EveryPartRunsOncePerJob) {
    const int wanted = part_count();
    for (int parts : {1, 2, 3, 8, 5}) {
        set_part_count(parts);
        ASSERT_EQ(part_count(), parts);
        start_round();
        for (int job = 0; job < 20000; ++job) run_parts(count_part);
        expect_round(parts, 20000);
    }
    set_part_count(wanted);
}

TEST(RunPartsTest, SleepingWorkersWakeForTheNextJob) {
    const int wanted = part_count();
    set_part_count(4);
    start_round();
    for (int job = 0; job < 5; ++job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // far past the workers' spin
        run_parts(count_part);
    }
    expect_round(4, 5);
    set_part_count(wanted);
}

// The rest of that frame runs every part on the calling thread, with the
// same count, and the next frame comes in one part.
TEST(RunPartsTest, AJobHeldUpByAPartSendsTheRestOfTheFrameToTheCaller) {
    const int wanted = part_count();
    set_part_count(4);
    ASSERT_EQ(part_count(), 4);
    adapt_part_count();
    start_round();
    run_parts(held_up_by_part_one);
    EXPECT_NE(ran_on[1], std::this_thread::get_id());
    run_parts(count_part_and_thread);
    expect_round(4, 2);
    for (int part = 0; part < 4; ++part) EXPECT_EQ(ran_on[part], std::this_thread::get_id()) << "part " << part;
    part_count_frame_done();
    EXPECT_EQ(part_count(), 1);
    set_part_count(wanted);
    EXPECT_EQ(part_count(), wanted);
}

TEST(RunPartsTest, CountsAreKeptInRange) {
    const int wanted = part_count();
    EXPECT_GE(wanted, 1);
    EXPECT_LE(wanted, max_parts);
    set_part_count(0);
    EXPECT_EQ(part_count(), 1);
    set_part_count(max_parts + 5);
    EXPECT_EQ(part_count(), max_parts);
    set_part_count(wanted);
}

TEST(RunPartsTest, SharesCoverEveryItemOnce) {
    for (int count : {0, 1, 7, 255, 1449, 2898})
        for (int parts = 1; parts <= max_parts; ++parts) {
            EXPECT_EQ(part_share_start(count, 0, parts), 0);
            EXPECT_EQ(part_share_start(count, parts, parts), count);
            for (int part = 0; part < parts; ++part)
                EXPECT_LE(part_share_start(count, part, parts), part_share_start(count, part + 1, parts));
        }
}

}  // namespace
