// Turning the model and projecting it to viewport columns, rows and depths.
#include <cmath>

#include "render_internal.h"
#include "raster/raster.h"
#include "render.h"
#include "scene/scene.h"

float x_scale = 0.0f;
float y_scale = 0.0f;

namespace {

constexpr double centre_column = 110.0;  // middle of the 220 columns
constexpr double centre_row = 92.0;      // 8 rows above the middle of 200
constexpr double depth_factor = -10000.0;  // depth of view z: (z + 1) * -10000, all negative

// The low 16 bits of the truncated value, as a cast to int and a 16-bit store.
std::int16_t to_int16(double value) { return static_cast<std::int16_t>(truncate_quickly(value)); }

// The four box tests are independent, so the first point sets both ends.
// The box is kept apart from the points while they are written.
void widen_box(ScreenBox& box, std::int16_t sx, std::int16_t sy) {
    box.x_max = sx > box.x_max ? sx : box.x_max;
    box.x_min = sx < box.x_min ? sx : box.x_min;
    box.y_max = sy > box.y_max ? sy : box.y_max;
    box.y_min = sy < box.y_min ? sy : box.y_min;
}

// This frame's turn and zoom, read by every part of the projection, and
// what each part finds: the box of its points.
struct Turn {
    double ct, st, cp, sp;  // cosines and sines of theta and phi, rounded to float32
    double column_scale, row_scale;
};

struct alignas(64) PartFindings {
    ScreenBox box;
};

// Each turned coordinate is rounded to float32; the mapping to the viewport
// runs in double. A lit projection also sets each point's level, while the
// point is at hand: one pass over the points instead of two.
template <bool lit>
void project_part(const Turn& t, const LightPass& light, PartFindings& found, int part, int parts) {
    const double k = level_factor(light);
    ScreenBox box = empty_box;
    Point* const points = scene.points;
    const int count = scene.num_points;
    const int end = part_share_start(count, part + 1, parts);
    for (int i = part_share_start(count, part, parts); i < end; ++i) {
        Point& point = points[i];
        const double x = point.x;
        const double y = point.y;
        const double z = point.z;
        const double xr = static_cast<float>(x * t.ct - y * t.st);
        const double u = static_cast<float>(x * t.st + y * t.ct);
        const double yr = static_cast<float>(u * t.cp + z * t.sp);
        const double zr = static_cast<float>(z * t.cp - u * t.sp);
        const std::int16_t sx = to_int16(xr * t.column_scale + centre_column);
        const std::int16_t sy = to_int16(yr * t.row_scale + centre_row);
        const std::int16_t sz = to_int16((zr + 1.0) * depth_factor);
        widen_box(box, sx, sy);
        point.sx = sx;
        point.sy = sy;
        point.sz = sz;
        if constexpr (lit) point.level = vertex_level(point, light, k);
    }
    found.box = box;
}

// The smallest box holding both; an empty box (the empty_box of a part
// without points) drops out.
ScreenBox united(const ScreenBox& a, const ScreenBox& b) {
    return {a.x_min < b.x_min ? a.x_min : b.x_min, a.y_min < b.y_min ? a.y_min : b.y_min,
            a.x_max > b.x_max ? a.x_max : b.x_max, a.y_max > b.y_max ? a.y_max : b.y_max};
}

// First a turn about the model's z axis by theta (+x toward +y), then a tilt
// about the horizontal axis by phi (+z toward +y).
template <bool lit>
void project_in_parts(float theta, float phi, const LightPass& light) {
    Turn turn;
    turn.ct = static_cast<float>(std::cos(static_cast<double>(theta)));
    turn.st = static_cast<float>(std::sin(static_cast<double>(theta)));
    turn.cp = static_cast<float>(std::cos(static_cast<double>(phi)));
    turn.sp = static_cast<float>(std::sin(static_cast<double>(phi)));
    turn.column_scale = x_scale;
    turn.row_scale = y_scale;
    PartFindings findings[max_parts];
    run_pass(scene.num_points,
             [&](int part, int parts) { project_part<lit>(turn, light, findings[part], part, parts); });
    ScreenBox box = empty_box;
    for (int part = 0; part < part_count(); ++part) box = united(box, findings[part].box);
    frame_box = box;
}

}  // namespace

void project_points(float theta, float phi) { project_in_parts<false>(theta, phi, last_light_pass); }

void project_and_light_points(float theta, float phi, const LightPass& light) {
    project_in_parts<true>(theta, phi, light);
}
