// Whole frames drawn ahead on every core: with all keys known, this thread
// works the frames out in order (keys, factors, angles, vectors and the
// light state, by the frame loop's own code), hands the plans to worker
// processes that draw whole frames at once, each on its own copy of the
// model and its own buffers, and puts the frames on the screen in order,
// each as the run one by one would: the screen after frame k is the screen
// after frame k - 1 with frame k's clear_box copied from frame k's drawing.
// A frame drawn by itself on cleared buffers has the same pixels in its
// clear_box as in the run one by one, since nothing is drawn outside its box.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

#include "driver.h"
#include "frame_loop.h"
#include "frames_ahead.h"
#include "params/params.h"
#include "parts/parts.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

AheadRun ahead_run;

namespace {

// A worker this late with the frame the screen waits for has lost its core
// (or its life): this thread draws the frame itself. Three frames drawn
// here, and never under 0.1 ms: far shorter than a time slice of another
// process.
constexpr std::int64_t late_after_nanoseconds = 100000;
constexpr double late_after_frames_alone = 3.0;

int forced_workers = -1;  // the tests' choice; -1 for the program's own

// This thread's side: frames planned and shown so far, the widened box of
// the last frame shown (the run one by one's prev_box), what this process's
// own buffers hold, and whether the frames now planned go to the workers.
struct Loop {
    std::uint32_t planned = 0;
    std::uint32_t shown = 0;
    ScreenBox shown_box = empty_box;
    ScreenBox own_held = empty_box;
    bool handing_out = false;  // the plans of this stretch go out
    bool workers_lost = false;
    bool late_worker[max_worker_processes] = {};  // late with its last frame
    AheadTuning tuning;
    std::int64_t last_shown_at = 0;
};
Loop loop;

// What the planning carries from frame to frame is the state a plan holds;
// it is kept aside while this thread draws a frame of its own.
FramePlan planning_now() {
    return {params, color_scale, x_scale, y_scale, light_vec, view_vec, light_state()};
}

// Frame k's steps before its drawing, as run_frame takes them; then the
// light state its drawing would leave. A quit key or a break in its keys
// ends the run here, through finish_frames_ahead.
void plan_frame(std::uint32_t frame) {
    begin_frame();
    const FramePlan now = planning_now();
    std::atomic_thread_fence(std::memory_order_release);
    ahead_run.shared->plans[frame % plan_ring] = now;
    advance_light_state(params.theta, params.phi);
    loop.planned = frame + 1;
}

void hand_out(std::uint32_t frame) {
    AheadShared& shared = *ahead_run.shared;
    if (!loop.handing_out) {
        shared.ahead_from.store(frame, std::memory_order_release);
        loop.handing_out = true;
    }
    raise_count(shared.planned, frame + 1);
}

bool handed_out(std::uint32_t frame) {
    const AheadShared& shared = *ahead_run.shared;
    return !own_frame(frame) && frame < shared.planned.value.load(std::memory_order_relaxed) &&
           frame >= shared.ahead_from.load(std::memory_order_relaxed);
}

// The frame is on the screen and clear_box set: the capture and the
// back-end get it, and the next frame's prev_box is its box.
void frame_shown() {
    video_frame_done(clear_box_on_screen());
    prev_box = loop.shown_box = frame_box;
    ++loop.shown;
    raise_count(ahead_run.shared->composed, loop.shown);
    const std::int64_t now = clock_nanoseconds();
    const bool ahead = tune_ahead_after_frame(loop.tuning, now - loop.last_shown_at);
    loop.last_shown_at = now;
    if (!ahead && loop.handing_out) loop.handing_out = false;
}

// The frame in pixels, whose box is frame_box, copied to the screen over its
// clear_box as the run one by one would have it.
void show_from(ColorBuffer pixels) {
    clear_box = united_box(frame_box, loop.shown_box);
    const ColorBuffer own = color_buffer;
    color_buffer = pixels;
    copy_region_to_screen();
    color_buffer = own;
    frame_shown();
}

void show_from_slot(FrameSlot& slot) {
    frame_box = slot.box;
    show_from(slot.pixels);
}

// Drawn here on this process's buffers, which hold background but in the
// box of the last frame drawn here.
void draw_here(std::uint32_t frame) {
    const FramePlan kept = planning_now();
    draw_planned_frame(ahead_run.shared->plans[frame % plan_ring], loop.own_held);
    loop.own_held = frame_box;
    take_plan(kept);
    show_from(color_buffer);
}

std::int64_t late_after() {
    const double alone = loop.tuning.alone_frame * late_after_frames_alone;
    return alone > late_after_nanoseconds ? static_cast<std::int64_t>(alone) : late_after_nanoseconds;
}

// The next frame in order onto the screen: from its worker's slot when it
// went out and comes in time, else drawn here.
// A worker that was late once is not waited for again until a frame of its
// own has come in time: it has lost its core, and the frames it was given
// are drawn here as their turn comes.
void show_next() {
    const std::uint32_t frame = loop.shown;
    if (!loop.workers_lost && handed_out(frame)) {
        FrameSlot& slot = slot_of(frame);
        const int worker = static_cast<int>(worker_frame_of(frame) % static_cast<std::uint32_t>(ahead_run.workers));
        const std::int64_t start = clock_nanoseconds();
        const std::int64_t deadline = loop.late_worker[worker] ? start : start + late_after();
        if (wait_for_count(slot.drawn, frame + 1, deadline)) {
            loop.late_worker[worker] = false;
            show_from_slot(slot);
            return;
        }
        if (!loop.late_worker[worker]) ahead_frame_late(loop.tuning, clock_nanoseconds() - start);
        loop.late_worker[worker] = true;
        if (!worker_processes_running()) loop.workers_lost = true;
    }
    draw_here(frame);
}

// A frame the workers drew that has come; the program's own frames are
// drawn when their turn comes.
bool ready_to_show(std::uint32_t frame) {
    return !own_frame(frame) && slot_of(frame).drawn.value.load(std::memory_order_acquire) > frame;
}

// The program draws one frame in own_every itself, so that it and the
// workers are done with their shares at once: a worker's frame costs it
// about 1.15 frames alone (the copy into its slot), showing a frame costs
// the program about a sixteenth of one. One worker and the program take
// every second frame each, seven workers leave it one in eleven, and from
// eighteen workers on it only shows them.
std::uint32_t own_every_for(int workers) {
    constexpr double worker_frame = 1.15, showing = 0.0625;
    const double program_share = worker_frame / workers - showing;  // of a frame, per worker frame shown
    if (program_share < 0.01) return 1u << 30;
    return 1 + static_cast<std::uint32_t>(std::lround(1.0 / program_share));
}

bool start_ahead(int workers) {
    ahead_run.workers = workers;
    ahead_run.own_every = own_every_for(workers);
    ahead_run.bytes = sizeof(AheadShared) + sizeof(FrameSlot) * static_cast<std::size_t>(workers * slots_per_worker);
    void* memory = make_shared_memory(ahead_run.bytes);
    if (!memory) return false;
    ahead_run.shared = new (memory) AheadShared;
    ahead_run.slots = reinterpret_cast<FrameSlot*>(static_cast<char*>(memory) + sizeof(AheadShared));
    for (int i = 0; i < workers * slots_per_worker; ++i) new (&ahead_run.slots[i]) FrameSlot{{}, empty_box, {}};
    const LightState light = light_state();
    ahead_run.points_lit_by = light.last.levels_lit ? light.levels : LightPass{};
    ahead_run.points_lit_by.levels_lit = light.last.levels_lit;
    loop = Loop{};
    loop.shown_box = prev_box;
    ahead_run.workers = start_worker_processes(workers, frame_worker, nullptr);
    if (ahead_run.workers == 0) loop.workers_lost = true;
    ahead_run.active = true;
    start_ahead_tuning(loop.tuning);
    loop.last_shown_at = clock_nanoseconds();
    return true;
}

void end_ahead() {
    end_worker_processes();
    free_shared_memory(ahead_run.shared, ahead_run.bytes);
    ahead_run = AheadRun{};
}

}  // namespace

void force_frames_ahead(int workers) { forced_workers = workers; }

int frame_workers_for_run(int chosen) { return forced_workers >= 0 ? forced_workers : chosen; }

int frame_workers_wanted(int cores) {
    if (forced_workers >= 0) return forced_workers;
    if (params.max_frames <= 0 || cores < 2 || !keys_known_ahead()) return 0;
    return cores - 1 < max_worker_processes ? cores - 1 : max_worker_processes;
}

// Plans run at most a ring ahead of the screen; the workers' frames are
// taken as they come, and never more than two for each worker wait.
int run_frames_ahead(int workers) {
    const int frames = params.max_frames;
    if (frames <= 0) return 0;
    if (!start_ahead(workers)) return -1;
    const std::uint32_t in_worker_slots = static_cast<std::uint32_t>(ahead_run.workers * slots_per_worker);
    const std::uint32_t in_flight = in_worker_slots + in_worker_slots / (ahead_run.own_every - 1);
    for (std::uint32_t frame = 0; frame < static_cast<std::uint32_t>(frames); ++frame) {
        while (frame >= loop.shown + plan_ring) show_next();
        plan_frame(frame);
        if (!loop.tuning.ahead || loop.workers_lost) {
            while (loop.shown < loop.planned) show_next();
            continue;
        }
        hand_out(frame);
        while (loop.planned - loop.shown >= in_flight) show_next();
        while (loop.shown < loop.planned && ready_to_show(loop.shown)) show_next();
    }
    finish_frames_ahead();
    return frames;
}

void finish_frames_ahead() {
    if (!ahead_run.active) return;
    while (loop.shown < loop.planned) show_next();
    end_ahead();
}
