// Arithmetic that the per-point and per-face passes repeat thousands of times
// a frame, inline where they use it: the real-to-integer truncation and the
// culling test. Private to the render files.
#pragma once

#include <cmath>
#include <cstdint>

#include "render.h"
#include "scene/scene.h"

// truncate_to_int, with the values a cast can take directly (all that the
// projection and lighting make) handled here and only the rest handed on.
inline std::int32_t truncate_quickly(double value) {
    if (std::fabs(value) < 2147483648.0) [[likely]]
        return static_cast<std::int32_t>(value);
    return truncate_to_int(value);
}

// The view direction in double, read once for a whole pass.
struct ViewDirection {
    double x, y, z;
};

inline ViewDirection view_direction() {
    return {static_cast<double>(view_vec.x), static_cast<double>(view_vec.y), static_cast<double>(view_vec.z)};
}

// True when the face turns toward the viewer: the dot product of its normal
// with the view direction, formed in double and never stored, is below 0.
inline bool faces(const Triangle& face, const ViewDirection& view) {
    const double dot = static_cast<double>(face.nx) * view.x + static_cast<double>(face.ny) * view.y +
                       static_cast<double>(face.nz) * view.z;
    return dot < 0.0;
}
