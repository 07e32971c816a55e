// The thumbnail's one view of the model, drawn by kelver's own frame.
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include "driver/driver.h"
#include "params/params.h"
#include "parts/parts.h"
#include "scene/scene.h"
#include "thumbnail.h"

namespace {

// The view, in kelver's model coordinates as kelver-import writes them
// (x to the right, y down, z toward the viewer; a file's up is -y): the
// model turned about its vertical axis (34 degrees) so that the side on the
// viewer's right shows beside its front, then tipped toward the viewer (26
// degrees) so that its top shows too: a three-quarter view from a little
// above, as models are photographed. kelver's light, from the upper left
// and the viewer's side, then falls on the front and the top.
constexpr double turn_about_vertical = -0.6;  // radians; +x comes toward the viewer
constexpr double tip_toward_viewer = 0.45;     // radians; -y (up) comes toward the viewer

// Turns every point of the model, in place, to the view above: kelver then
// draws it with both of its own angles at 0.
void turn_model_to_view() {
    const double ca = std::cos(turn_about_vertical), sa = std::sin(turn_about_vertical);
    const double cb = std::cos(tip_toward_viewer), sb = std::sin(tip_toward_viewer);
    for (int i = 0; i < scene.num_points; ++i) {
        Point& p = scene.points[i];
        const double x = static_cast<double>(p.x) * ca + static_cast<double>(p.z) * sa;
        const double z = static_cast<double>(p.z) * ca - static_cast<double>(p.x) * sa;
        const double y = p.y;
        p.x = static_cast<float>(x);
        p.y = static_cast<float>(y * cb + z * sb);
        p.z = static_cast<float>(z * cb - y * sb);
    }
}

// kelver's defaults (its light from the upper left and the viewer's side,
// its intensity, ambient and zoom) in smooth mode, the angles held at 0.
// Culling is off so that the inside of an open model shows where its
// outside is turned away; a closed model looks the same either way.
void set_view_params() {
    params = default_params;
    params.render_mode = 1;
    params.culling = 0;
    params.theta = params.phi = 0.0f;
    params.theta_auto = params.phi_auto = 0;
    params.max_frames = 1;
}

// The frame reads keys from standard input as a headless run does; a
// thumbnailer's input is nobody's keyboard.
void give_frame_no_keys() {
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0 && nothing != STDIN_FILENO) {
        dup2(nothing, STDIN_FILENO);
        close(nothing);
    } else if (nothing < 0) {
        close(STDIN_FILENO);
    }
}

}  // namespace

void draw_thumbnail_view() {
    turn_model_to_view();
    normalize_model();
    compute_normals();
    set_view_params();
    give_frame_no_keys();
    set_part_count(1);  // one frame: worker threads would cost more than they save
    prepare_run();
    run_frame();
}
