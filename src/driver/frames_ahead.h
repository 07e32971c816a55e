// What the frames drawn ahead share between the program and its worker
// processes: the plans of the frames, the slots the workers draw into, and
// the counts both sides wait on; and what each process keeps of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "params/params.h"
#include "parts/parts.h"
#include "raster/raster.h"
#include "render/render.h"

// Everything a frame is drawn from, as it stood when its drawing began: the
// parameters after its keys and its angles' advance, its per-frame values
// and the light state the frames before left.
struct FramePlan {
    RenderParams params;
    float color_scale, x_scale, y_scale;
    Vec3 light_vec, view_vec;
    LightState light;
};

// Plans in flight at most: frame k's plan lies at k % plan_ring until frame
// k is on the screen.
constexpr std::uint32_t plan_ring = 128;
// Each worker draws into four slots in turn, so it can draw on while the
// frames it drew wait to be shown (behind one the program draws itself).
constexpr int slots_per_worker = 4;

// A frame as a worker drew it: its colours in a buffer of the viewport's
// size, background outside box.
struct alignas(64) FrameSlot {
    SharedCount drawn;  // the number of the frame held here, plus one
    ScreenBox box;      // its widened frame_box
    alignas(64) std::uint8_t pixels[color_buffer_bytes];
};

struct alignas(64) AheadShared {
    SharedCount planned;   // frames whose plans are out for the workers
    SharedCount composed;  // frames on the screen
    // The first frame of the latest stretch handed to the workers: frames
    // before it that are not out were drawn by the program itself.
    alignas(64) std::atomic<std::uint32_t> ahead_from;
    FramePlan plans[plan_ring];
};

// The run of frames ahead as this process knows it; the workers start with
// the program's copy.
struct AheadRun {
    AheadShared* shared = nullptr;
    FrameSlot* slots = nullptr;  // workers * slots_per_worker
    std::size_t bytes = 0;
    int workers = 0;
    std::uint32_t own_every = 1u << 30;  // 2 or more
    bool active = false;
    // What this process's points' levels hold (levels_lit false: unknown).
    LightPass points_lit_by{};
};
extern AheadRun ahead_run;

// Every own_every-th frame (the last of each run of own_every) is the
// program's own: it draws it while the workers draw the others, which it
// would otherwise spend waiting for them. The workers' frames are counted
// apart: the n-th of them goes to worker n % workers.
inline bool own_frame(std::uint32_t frame) { return frame % ahead_run.own_every == ahead_run.own_every - 1; }
inline std::uint32_t worker_frame_of(std::uint32_t frame) { return frame - frame / ahead_run.own_every; }
inline std::uint32_t frame_of_worker_frame(std::uint32_t n) { return n + n / (ahead_run.own_every - 1); }
inline FrameSlot& slot_of_worker_frame(std::uint32_t n) {
    const auto workers = static_cast<std::uint32_t>(ahead_run.workers);
    return ahead_run.slots[n % workers * slots_per_worker + n / workers % slots_per_worker];
}
inline FrameSlot& slot_of(std::uint32_t frame) { return slot_of_worker_frame(worker_frame_of(frame)); }

// The union of two boxes.
ScreenBox united_box(const ScreenBox& a, const ScreenBox& b);

// Draws the planned frame on this process's model into its buffers, whose
// background stands everywhere but in held; on return frame_box is the
// frame's widened box, outside which the buffers are background again. The
// screen is not touched.
void draw_planned_frame(const FramePlan& plan, const ScreenBox& held);

// Puts the plan's parameters, factors, vectors and light state in place as
// this process's own (a frame drawn by it, or the planning's state given
// back after one).
void take_plan(const FramePlan& plan);

// A worker's life: the frames index, index + workers, ... as their plans
// come out, each drawn into its slot once the frame drawn there before is
// on the screen.
void frame_worker(int index, void* context);
