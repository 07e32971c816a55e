// The source mesh at full detail, drawn by the reference rasteriser of the
// tests (tests/raster/plain_raster.h, included as it stands): the pixels
// kelver's raster would draw for the same corners, with no limit on points
// or faces.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fidelity.h"
#include "projection.h"
#include "raster/plain_raster.h"

namespace {

constexpr double target_radius = 0.99;

// As kelver keeps a value in float32 where that loses nothing.
double to_float_when_normal(double value) {
    if (value > FLT_MAX || value < FLT_MIN) return value;
    return static_cast<double>(static_cast<float>(value));
}

// Centred on the mean of the points and sized to radius 0.99, as kelver
// sizes the model it loads.
std::vector<float> sized_points(const Mesh& mesh) {
    const std::size_t n = point_count(mesh);
    double centre[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r) centre[r] += static_cast<double>(mesh.xyz[3 * i + r]);
    for (double& c : centre) c /= static_cast<double>(n);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double d2 = 0.0;
        for (int r = 0; r < 3; ++r) {
            const double d = static_cast<double>(mesh.xyz[3 * i + r]) - centre[r];
            d2 += d * d;
        }
        largest = std::max(largest, to_float_when_normal(d2));
    }
    const double factor = largest > 0.0 ? to_float_when_normal(target_radius / std::sqrt(largest)) : 1.0;
    std::vector<float> xyz(mesh.xyz.size());
    for (std::size_t i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r)
            xyz[3 * i + r] = static_cast<float>(factor * (static_cast<double>(mesh.xyz[3 * i + r]) - centre[r]));
    return xyz;
}

// (P1 - P0) x (P2 - P0) made unit, rounded as kelver rounds its face normals.
void face_normal(const std::vector<float>& xyz, const Face& face, float* n) {
    const float* p0 = &xyz[3 * static_cast<std::size_t>(face.v[0])];
    const float* p1 = &xyz[3 * static_cast<std::size_t>(face.v[1])];
    const float* p2 = &xyz[3 * static_cast<std::size_t>(face.v[2])];
    double a[3], b[3];
    for (int r = 0; r < 3; ++r) {
        a[r] = static_cast<double>(p1[r]) - static_cast<double>(p0[r]);
        b[r] = static_cast<double>(p2[r]) - static_cast<double>(p0[r]);
    }
    n[0] = static_cast<float>(a[1] * b[2] - b[1] * a[2]);
    n[1] = static_cast<float>(a[2] * b[0] - a[0] * b[2]);
    n[2] = static_cast<float>(a[0] * b[1] - a[1] * b[0]);
    double length = std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                              static_cast<double>(n[2]) * n[2]);
    if (length >= FLT_MIN && length <= FLT_MAX) length = static_cast<float>(length);
    if (length != 0.0)
        for (int r = 0; r < 3; ++r) n[r] = static_cast<float>(static_cast<double>(n[r]) / length);
}

// kelver's flat colour of a face whose normal points away from the viewer.
int face_grey(const float* n, double sign, const FrameView& view, std::uint8_t shade) {
    const double dot = sign * (static_cast<double>(n[0]) * view.light.x + static_cast<double>(n[1]) * view.light.y +
                               static_cast<double>(n[2]) * view.light.z);
    float d = static_cast<float>(dot * static_cast<double>(view.intensity));
    if (d < 0.0f) d = 0.0f;
    const double ambient = view.ambient;
    const float level = static_cast<float>((1.0 - ambient) * static_cast<double>(d) + ambient);
    const double product = static_cast<double>(view.color_scale) * static_cast<double>(level) * shade;
    return static_cast<int>(product) >> 8;
}

// Maps the source's extent onto target, axis by axis; equal extents map
// every point onto itself exactly.
struct Stretch {
    double from_x, from_y, to_x, to_y, kx, ky;
};

Stretch stretch_of(const Extent& from, const Extent& to) {
    const double wx = from.x_max - from.x_min, wy = from.y_max - from.y_min;
    return {from.x_min, from.y_min, to.x_min, to.y_min, wx > 0.0 ? (to.x_max - to.x_min) / wx : 1.0,
            wy > 0.0 ? (to.y_max - to.y_min) / wy : 1.0};
}

int to_pixel(double value, double from, double to, double k, int size) {
    const double mapped = from == to && k == 1.0 ? value : to + (value - from) * k;
    return std::clamp(static_cast<int>(mapped), 0, size - 1);
}

std::vector<Projected> project_all(const SourceModel& model, const FrameView& view, Extent& extent) {
    const ViewTurn turn = view_turn(view);
    const std::size_t n = model.xyz.size() / 3;
    std::vector<Projected> projected(n);
    extent = empty_extent();
    for (std::size_t i = 0; i < n; ++i) {
        projected[i] = project_point(turn, model.xyz[3 * i], model.xyz[3 * i + 1], model.xyz[3 * i + 2]);
        widen_extent(extent, projected[i]);
    }
    return projected;
}

std::vector<Corner> place_points(const SourceModel& model, const FrameView& view, const Extent& target) {
    Extent extent;
    const std::vector<Projected> projected = project_all(model, view, extent);
    const std::size_t n = projected.size();
    const Stretch s = stretch_of(extent, target);
    std::vector<Corner> corners(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Projected& p = projected[i];
        corners[i] = {to_pixel(p.column, s.from_x, s.to_x, s.kx, viewport_width),
                      to_pixel(p.row, s.from_y, s.to_y, s.ky, viewport_height),
                      std::clamp(static_cast<int>(p.depth), -32768, -1), 0};
    }
    return corners;
}

}  // namespace

Picture blank_picture() {
    return {std::vector<std::uint8_t>(color_buffer_bytes), std::vector<std::int16_t>(color_buffer_bytes)};
}

SourceModel ready_source(const Mesh& mesh) {
    SourceModel model;
    model.xyz = sized_points(mesh);
    model.faces = mesh.faces;
    model.normals.resize(3 * mesh.faces.size());
    model.shades.resize(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        face_normal(model.xyz, mesh.faces[f], &model.normals[3 * f]);
        const double reflectance = mesh.faces[f].reflectance;
        model.shades[f] = static_cast<std::uint8_t>(static_cast<int>(reflectance * 255.0));
    }
    return model;
}

// Faces the file winds away from the viewer go first, so that where two
// faces meet at one depth (along the silhouette) the one the file shows
// from this side is drawn last and wins, as kelver's culling would have it.
Extent source_extent(const SourceModel& model, const FrameView& view) {
    Extent extent;
    project_all(model, view, extent);
    return extent;
}

Picture draw_source(const SourceModel& model, const FrameView& view, const Extent& target, bool culled) {
    const std::vector<Corner> corners = place_points(model, view, target);
    Buffers buffers;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t f = 0; f < model.faces.size(); ++f) {
            const float* n = &model.normals[3 * f];
            const double toward = static_cast<double>(n[0]) * view.view.x + static_cast<double>(n[1]) * view.view.y +
                                  static_cast<double>(n[2]) * view.view.z;
            const bool front = toward < 0.0;
            if (front != (pass == 1) || (culled && !front)) continue;
            const int grey = face_grey(n, front ? 1.0 : -1.0, view, model.shades[f]);
            Corner c[3];
            for (int k = 0; k < 3; ++k) {
                c[k] = corners[model.faces[f].v[k]];
                c[k].c = grey;
            }
            plain_triangle(buffers, c[0], c[1], c[2], false);
        }
    return {std::move(buffers.color), std::move(buffers.depth)};
}
