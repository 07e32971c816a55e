// Jobs cut into parts: every part runs exactly once per job, with the job's
// part count, and what the parts wrote is seen when run_parts returns;
// jobs follow each other straight away (workers still spinning) or after a
// pause (workers asleep), and the count can change between jobs; an adapting
// count gives up the parts after a job that lost a time slice waiting; and
// the phases of a job in phases follow each other for every part.
#include <atomic>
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

// A job in phases: each part notes, as it begins a phase, how many parts
// had finished the phase before; every one of them must have.
constexpr int phases_run = 4;
std::atomic<int> phase_finished[phases_run];
int finished_seen[phases_run][max_parts];
int phase_runs[phases_run][max_parts];

void start_phases() {
    for (int phase = 0; phase < phases_run; ++phase) {
        phase_finished[phase] = 0;
        for (int part = 0; part < max_parts; ++part) finished_seen[phase][part] = phase_runs[phase][part] = 0;
    }
}

void note_phase(int phase, int part, int parts) {
    finished_seen[phase][part] = phase > 0 ? phase_finished[phase - 1].load() : parts;
    ++phase_runs[phase][part];
    counts_seen[part] = parts;
    phase_finished[phase].fetch_add(1);
}

TEST(RunPartsTest, EveryPartRunsEveryPhaseAfterAllPartsFinishedTheOneBefore) {
    const int wanted = part_count();
    for (bool in_turn : {false, true})
        for (int parts : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << parts << " parts" << (in_turn ? ", in turn" : ""));
            set_part_count(parts);
            set_parts_in_turn(in_turn);
            for (int job = 0; job < 2000; ++job) {
                start_phases();
                run_parts_in_phases(phases_run, 0, note_phase);
                for (int phase = 0; phase < phases_run; ++phase)
                    for (int part = 0; part < max_parts; ++part) {
                        ASSERT_EQ(phase_runs[phase][part], part < parts ? 1 : 0)
                            << "phase " << phase << " part " << part;
                        if (part < parts) {
                            ASSERT_EQ(finished_seen[phase][part], parts) << "phase " << phase;
                        }
                    }
            }
        }
    set_parts_in_turn(false);
    set_part_count(wanted);
}

// Phase 1 is begun at once: each part reads every part's phase 0 finding
// after waiting for its mark, the later parts finishing phase 0 later; the
// barrier before phase 2 still waits for every part's phase 1.
std::atomic<std::uint32_t> found_marks[max_parts];
std::uint32_t found[max_parts];
std::uint32_t job_number = 0;
bool all_found[max_parts];

void mark_and_read(int phase, int part, int parts) {
    if (phase == 0) {
        for (int spin = 0; spin < part * 2000; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
        found[part] = job_number;
        found_marks[part].store(job_number, std::memory_order_release);
    } else if (phase == 1) {
        bool all = true;
        for (int other = 0; other < parts; ++other) {
            wait_for_mark(found_marks[other], job_number);
            all = all && found[other] == job_number;
        }
        all_found[part] = all;
        phase_finished[1].fetch_add(1);
    } else {
        finished_seen[2][part] = phase_finished[1].load();
    }
}

TEST(RunPartsTest, APhaseBegunAtOnceWaitsForTheMarksOfWhatItReads) {
    const int wanted = part_count();
    for (int parts : {2, 8}) {
        SCOPED_TRACE(testing::Message() << parts << " parts");
        set_part_count(parts);
        for (int job = 0; job < 2000; ++job) {
            start_phases();
            ++job_number;
            run_parts_in_phases(3, 1u << 1, mark_and_read);
            for (int part = 0; part < parts; ++part) {
                ASSERT_TRUE(all_found[part]) << "part " << part;
                ASSERT_EQ(finished_seen[2][part], parts) << "part " << part;
            }
        }
    }
    set_part_count(wanted);
}

// The calling thread waits for part 1 between the phases, and that wait is
// time lost to the parts, not its own part's work: the count gives up.
void phase_held_up_by_part_one(int phase, int part, int) {
    if (phase == 0 && part == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(RunPartsTest, AJobInPhasesHeldUpByAPartGivesUpTheParts) {
    const int wanted = part_count();
    set_part_count(4);
    ASSERT_EQ(part_count(), 4);
    adapt_part_count();
    run_parts_in_phases(3, 0, phase_held_up_by_part_one);
    part_count_frame_done();
    EXPECT_EQ(part_count(), 1);
    set_part_count(wanted);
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
