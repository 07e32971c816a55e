// Turning the model and projecting it to viewport columns, rows and depths.
#include <cmath>

#include "face_tests.h"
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

}  // namespace

// First a turn about the model's z axis by theta (+x toward +y), then a tilt
// about the horizontal axis by phi (+z toward +y). Each turned coordinate is
// rounded to float32; the mapping to the viewport runs in double.
void project_points(float theta, float phi) {
    const double ct = static_cast<float>(std::cos(static_cast<double>(theta)));
    const double st = static_cast<float>(std::sin(static_cast<double>(theta)));
    const double cp = static_cast<float>(std::cos(static_cast<double>(phi)));
    const double sp = static_cast<float>(std::sin(static_cast<double>(phi)));
    const double column_scale = x_scale;
    const double row_scale = y_scale;
    ScreenBox box = empty_box;
    Point* const points = scene.points;
    const int count = scene.num_points;
    for (int i = 0; i < count; ++i) {
        Point& point = points[i];
        const double x = point.x;
        const double y = point.y;
        const double z = point.z;
        const double xr = static_cast<float>(x * ct - y * st);
        const double u = static_cast<float>(x * st + y * ct);
        const double yr = static_cast<float>(u * cp + z * sp);
        const double zr = static_cast<float>(z * cp - u * sp);
        const std::int16_t sx = to_int16(xr * column_scale + centre_column);
        const std::int16_t sy = to_int16(yr * row_scale + centre_row);
        const std::int16_t sz = to_int16((zr + 1.0) * depth_factor);
        widen_box(box, sx, sy);
        point.sx = sx;
        point.sy = sy;
        point.sz = sz;
    }
    frame_box = box;
}
