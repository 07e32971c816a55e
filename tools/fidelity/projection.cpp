// The projection both pictures share.
#include "projection.h"

#include <cmath>

namespace {

// Turns a point by theta about z, tilts it by phi about x, then scales and shifts it to a column,
// row and depth. view_turn works out the sines and cosines once a frame, project_point uses them
// for each point, and widen_extent gathers the results from empty_extent onward.
constexpr double centre_column = 110.0;
constexpr double centre_row = 92.0;
constexpr double depth_factor = -10000.0;

}  // namespace

ViewTurn view_turn(const FrameView& view) {
    return {static_cast<float>(std::cos(static_cast<double>(view.theta))),
            static_cast<float>(std::sin(static_cast<double>(view.theta))),
            static_cast<float>(std::cos(static_cast<double>(view.phi))),
            static_cast<float>(std::sin(static_cast<double>(view.phi))),
            view.x_scale,
            view.y_scale};
}

Projected project_point(const ViewTurn& t, float px, float py, float pz) {
    const double x = px, y = py, z = pz;
    const double xr = static_cast<float>(x * t.ct - y * t.st);
    const double u = static_cast<float>(x * t.st + y * t.ct);
    const double yr = static_cast<float>(u * t.cp + z * t.sp);
    const double zr = static_cast<float>(z * t.cp - u * t.sp);
    // Nearer is more negative: zr of 1 gives -20000, 0 gives -10000 and -1 gives 0.
    return {xr * t.column_scale + centre_column, yr * t.row_scale + centre_row, (zr + 1.0) * depth_factor};
}

// Inverted infinities let the first point set all four bounds.
Extent empty_extent() { return {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL}; }

void widen_extent(Extent& e, const Projected& p) {
    e.x_min = std::fmin(e.x_min, p.column);
    e.y_min = std::fmin(e.y_min, p.row);
    e.x_max = std::fmax(e.x_max, p.column);
    e.y_max = std::fmax(e.y_max, p.row);
}
