// Centres the model on the mean of its points and sizes it to radius 0.99.
#include <cfloat>
#include <cmath>

#include "scene.h"

namespace {

constexpr double target_radius = 0.99;

struct Centre {
    double x, y, z;
};

// The mean of the points, not the middle of their bounding box: a point
// listed twice counts twice. The sums are exact for equal points, so a model
// whose points all coincide has its centre exactly on them.
Centre mean_of_points() {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int i = 0; i < scene.num_points; ++i) {
        sx += static_cast<double>(scene.points[i].x);
        sy += static_cast<double>(scene.points[i].y);
        sz += static_cast<double>(scene.points[i].z);
    }
    double n = static_cast<double>(scene.num_points);
    return {sx / n, sy / n, sz / n};
}

// A value as a float32 where a float32 holds it to full precision. Outside
// the normal float range rounding would lose it: a square beyond FLT_MAX
// would become infinite and collapse a huge model, and one below FLT_MIN (a
// model a few float steps across) would keep only a bit or two and size the
// model well past 0.99, off the viewport. Such a value is kept in double.
double to_float_when_normal(double value) {
    if (value > FLT_MAX || value < FLT_MIN) return value;
    return static_cast<double>(static_cast<float>(value));
}

double squared_distance(const Point& p, const Centre& c) {
    double dx = static_cast<double>(p.x) - c.x;
    double dy = static_cast<double>(p.y) - c.y;
    double dz = static_cast<double>(p.z) - c.z;
    return to_float_when_normal(dx * dx + dy * dy + dz * dz);
}

// The largest squared distance, kept only when strictly greater.
double largest_squared_distance(const Centre& c) {
    double largest = 0.0;
    for (int i = 0; i < scene.num_points; ++i) {
        double d2 = squared_distance(scene.points[i], c);
        if (d2 > largest) largest = d2;
    }
    return largest;
}

}  // namespace

void normalize_model() {
    Centre c = mean_of_points();
    double largest = largest_squared_distance(c);
    // Points that all coincide have no radius to scale to; they are only
    // centred (factor 1).
    double factor = 1.0;
    if (largest > 0.0) factor = to_float_when_normal(target_radius / std::sqrt(largest));
    for (int i = 0; i < scene.num_points; ++i) {
        Point& p = scene.points[i];
        p.x = static_cast<float>(factor * (static_cast<double>(p.x) - c.x));
        p.y = static_cast<float>(factor * (static_cast<double>(p.y) - c.y));
        p.z = static_cast<float>(factor * (static_cast<double>(p.z) - c.z));
    }
}
