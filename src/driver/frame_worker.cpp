// The worker processes' side of the frames drawn ahead: each draws the
// frames planned for it, on its own copy of the model and its own buffers.
#include <atomic>
#include <cstdint>
#include <limits>
#include <cstring>

#include "frame_loop.h"
#include "frames_ahead.h"
#include "params/params.h"
#include "parts/parts.h"
#include "raster/raster.h"
#include "render/render.h"

namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

// The first of this worker's frames at or after frame from.
std::uint32_t own_worker_frame_from(std::uint32_t from, int index) {
    const auto workers = static_cast<std::uint32_t>(ahead_run.workers);
    std::uint32_t n = worker_frame_of(from);
    n = n - n % workers + static_cast<std::uint32_t>(index);
    while (frame_of_worker_frame(n) < from) n += workers;
    return n;
}

// A plan is copied before it is used, and used only when its frame was not
// yet on the screen once the copy was made: the program writes a frame's
// place in the ring again only after that frame is shown (it may have drawn
// it itself, not waiting for a late worker).
bool copy_plan_in_time(std::uint32_t frame, FramePlan& plan) {
    AheadShared& shared = *ahead_run.shared;
    plan = shared.plans[frame % plan_ring];
    std::atomic_thread_fence(std::memory_order_acquire);
    return shared.composed.value.load(std::memory_order_relaxed) <= frame;
}

// The rows of box from one viewport buffer to another.
void copy_box_rows(std::uint8_t* to, const std::uint8_t* from, const ScreenBox& box) {
    const int width = box.x_max - box.x_min + 1;
    if (width <= 0) return;
    for (int y = box.y_min; y <= box.y_max; ++y) {
        const int at = y * viewport_width + box.x_min;
        std::memcpy(to + at, from + at, static_cast<std::size_t>(width));
    }
}

}  // namespace

void take_plan(const FramePlan& plan) {
    params = plan.params;
    color_scale = plan.color_scale;
    x_scale = plan.x_scale;
    y_scale = plan.y_scale;
    light_vec = plan.light_vec;
    view_vec = plan.view_vec;
    set_light_state(plan.light);
}

ScreenBox united_box(const ScreenBox& a, const ScreenBox& b) {
    return {a.x_min < b.x_min ? a.x_min : b.x_min, a.y_min < b.y_min ? a.y_min : b.y_min,
            a.x_max > b.x_max ? a.x_max : b.x_max, a.y_max > b.y_max ? a.y_max : b.y_max};
}

// The frame clears what the buffers held and its own box, so what it leaves
// there is what the run one by one leaves in its clear_box: background and
// this frame's faces.
void draw_planned_frame(const FramePlan& plan, const ScreenBox& held) {
    take_plan(plan);
    ready_frame_out_of_order(ahead_run.points_lit_by);
    prev_box = held;
    render_frame_unshown(params.theta, params.phi, set_clear_box);
    frame_drawn_out_of_order(ahead_run.points_lit_by);
}

// The depth buffer and the colour buffer hold the last frame drawn (in
// depth_held), each slot the frame drawn there (in its box): background
// elsewhere.
void frame_worker(int index, void*) {
    AheadShared& shared = *ahead_run.shared;
    const auto workers = static_cast<std::uint32_t>(ahead_run.workers);
    ScreenBox depth_held = empty_box;
    std::uint32_t shown_before[slots_per_worker] = {};  // frame drawn in each slot, plus one
    FramePlan plan;
    for (std::uint32_t n = static_cast<std::uint32_t>(index);; n += workers) {
        wait_for_count(shared.planned, frame_of_worker_frame(n) + 1, never);
        const std::uint32_t from = shared.ahead_from.load(std::memory_order_acquire);
        if (frame_of_worker_frame(n) < from) n = own_worker_frame_from(from, index);
        const std::uint32_t frame = frame_of_worker_frame(n);
        wait_for_count(shared.planned, frame + 1, never);
        const std::uint32_t turn = n / workers % slots_per_worker;
        wait_for_count(shared.composed, shown_before[turn], never);
        if (!copy_plan_in_time(frame, plan)) continue;
        FrameSlot& slot = slot_of_worker_frame(n);
        draw_planned_frame(plan, depth_held);
        copy_box_rows(slot.pixels, color_buffer, united_box(slot.box, frame_box));
        slot.box = depth_held = frame_box;
        shown_before[turn] = frame + 1;
        raise_count(slot.drawn, frame + 1);
    }
}
