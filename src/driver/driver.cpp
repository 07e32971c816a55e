// Start-up, the frame loop, the exits and the frame-rate report.
#include "driver.h"
#include "frame_loop.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "params/params.h"
#include "parts/parts.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

// Each factor is a float32 parameter times a constant, stored as float32.
void form_factors() {
    color_scale = static_cast<float>(static_cast<double>(params.intensity) * 200.0);
    x_scale = static_cast<float>(static_cast<double>(params.scale) * 109.0);
    y_scale = static_cast<float>(static_cast<double>(params.scale) * 91.0);
}

// The sum is rounded to float32 before it is wrapped.
float advance(float angle, float step) {
    return wrap_angle_2pi(static_cast<float>(static_cast<double>(angle) + static_cast<double>(step)));
}

int frame_workers = 0;  // worker processes drawing the frames ahead; 0 for none

}  // namespace

// Widens frame_box by a pixel on each side (16-bit, as the box is) and makes
// clear_box the union with the previous frame's box, so what the last frame
// drew and this one does not is erased.
void set_clear_box() {
    frame_box.x_min = static_cast<std::int16_t>(frame_box.x_min - 1);
    frame_box.y_min = static_cast<std::int16_t>(frame_box.y_min - 1);
    frame_box.x_max = static_cast<std::int16_t>(frame_box.x_max + 1);
    frame_box.y_max = static_cast<std::int16_t>(frame_box.y_max + 1);
    clear_box.x_min = frame_box.x_min < prev_box.x_min ? frame_box.x_min : prev_box.x_min;
    clear_box.y_min = frame_box.y_min < prev_box.y_min ? frame_box.y_min : prev_box.y_min;
    clear_box.x_max = frame_box.x_max > prev_box.x_max ? frame_box.x_max : prev_box.x_max;
    clear_box.y_max = frame_box.y_max > prev_box.y_max ? frame_box.y_max : prev_box.y_max;
}

ScreenRect clear_box_on_screen() {
    return {clear_box.x_min + viewport_left, clear_box.y_min, clear_box.x_max + viewport_left, clear_box.y_max};
}

namespace {

// The help panel, while the back-end shows it: the keys, the mouse and the
// parameters as show lists them, as they stand for this frame.
void describe_for_help_panel() {
    if (!video_overlay_wanted()) return;
    char text[1024 + parameter_listing_size];  // the controls take under 400
    std::snprintf(text, sizeof text, "%s", controls_help());
    const std::size_t used = std::strlen(text);
    list_parameters(text + used, sizeof text - used);
    video_set_overlay_text(text);
}

void start_up(int argc, char** argv) {
    open_standard_streams();
    std::set_new_handler(on_allocation_failure);
    set_break_handler(on_ctrl_break);
    // The file, then any number of command lines to run before standard
    // input's.
    if (argc < 2) {
        std::fputs("kelver scenefile\n", stderr);
        std::exit(1);
    }
    if (answer_option(argv[1])) std::exit(0);
    platform_init(argv[1]);
    if (is_mesh_file_name(argv[1])) load_mesh_file(argv[1]);
    else load_scene(argv[1]);
    normalize_model();
    compute_normals();
    depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
    color_buffer = alloc_color_buffer();
    run_commands(stdin, argv + 2, argc - 2);
    capture_set_frame_limit(params.max_frames);
    video_set_paced(params.max_frames == 0);
    // Frames drawn as fast as they go share their work out among the cores;
    // their worker threads start here, so that no frame makes a thread. A
    // frame shown at the display's pace is drawn in well under a millisecond
    // of its 14, on this thread alone: workers would only spin through the
    // waits. On cores busy with other processes the parts lose more than
    // they save, so the count follows how the frames' jobs run. A capture
    // of every frame takes all cores but one for its encoders, which then
    // cost the frames more than the parts would save them.
    // A bounded headless run whose keys are all known draws whole frames
    // ahead in worker processes instead, each on a core of its own, with
    // this thread alone planning and showing them.
    const int cores = usable_core_count();
    const int frame_cores = capture_share_cores(cores < max_parts ? cores : max_parts);
    frame_workers = frame_workers_wanted(frame_cores);
    set_part_count(video_frames_wait() || frame_workers > 0 ? 1 : frame_cores);
    adapt_part_count();
    prepare_run();
    follow_model_file(argv[1]);
}

}  // namespace

// The frame count is a 16-bit counter that wraps, so an unbounded run can go
// on for ever; only a positive limit ends the loop. Frames that cannot go
// ahead (no shared memory) go one by one.
int run_frames() {
    const int workers = frame_workers_for_run(frame_workers);
    if (workers > 0 && params.max_frames > 0) {
        const int drawn = run_frames_ahead(workers);
        if (drawn >= 0) return drawn;
    }
    int frames_drawn = 0;
    std::int16_t counter = 0;
    for (;;) {
        std::int16_t taken = counter;
        counter = static_cast<std::int16_t>(counter + 1);
        if (!(taken < params.max_frames || params.max_frames == 0)) break;
        run_frame();
        ++frames_drawn;
    }
    return frames_drawn;
}

namespace {

// Every end that is not an error: what was printed must have reached
// standard output, and every capture file must be whole, or the status is 1.
[[noreturn]] void end_program(int status) {
    flush_stdout();
    std::exit(exit_status(status));
}

}  // namespace

// Over the monotonic clock, so a run of 1.9 s reports what it drew in 1.9 s
// (a span of whole seconds would call 50 frames in 1.9 s 50 a second). A run
// that drew nothing, or within one tick of the clock, reports 0.
double frame_rate(int frames, double start_seconds, double end_seconds) {
    double seconds = end_seconds - start_seconds;
    if (frames <= 0 || !(seconds > 0.0)) return 0.0;
    return static_cast<double>(frames) / seconds;
}

void begin_frame() {
    handle_keys();
    follow_file_shown();
    form_factors();
    if (params.theta_auto) params.theta = advance(params.theta, params.theta_step);
    if (params.phi_auto) params.phi = advance(params.phi, params.phi_step);
    compute_light_vec();
    if (params.culling) compute_view_vec();
}

void run_frame() {
    begin_frame();
    (void)read_status_port();  // once before the frame's copy, as copy_region_to_screen reads it
    // Projects (lighting a smooth frame's points too), sets the boxes, then
    // clears, lights, draws and copies to the screen.
    render_frame(params.theta, params.phi, set_clear_box);
    describe_for_help_panel();
    video_frame_done(clear_box_on_screen());
    prev_box = frame_box;
    part_count_frame_done();
}

int on_ctrl_break() {
    finish_frames_ahead();
    set_video_mode(mode_text);
    write_error_now("^C - aborting...\n");
    return 0;
}

void on_allocation_failure() {
    abandon_output();
    write_error_now("malloc failed...\n");
    std::fflush(stdout);
    std::_Exit(1);
}

void leave_to_dos() {
    finish_frames_ahead();
    set_video_mode(mode_text);
    end_program(0);
}

int kelver_main(int argc, char** argv) {
    start_up(argc, argv);
    double start = clock_fine_seconds();
    int frames = run_frames();
    double end = clock_fine_seconds();
    set_video_mode(mode_text);
    std::printf("%f frames / second\n", frame_rate(frames, start, end));
    end_program(0);
}
