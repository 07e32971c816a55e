// The projection and vertex lighting in lanes against the plain code, one
// point at a time: random points, normals, turns, lights and zooms, with
// the values where a rounding or a truncation shows (negative columns,
// 16-bit wrap, zero normals, light at the clamp, NaN and huge coordinates).
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "raster/raster.h"
#include "render/render.h"
#include "render/render_internal.h"
#include "scene/scene.h"

namespace {

std::mt19937 random_bits(20261224);

float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random_bits); }

// Mostly the model's own range, with now and then a value from a list where
// faults show: zeros of both signs, far outside the model (negative
// columns, wrapped 16-bit values), values that a 32-bit cast does not take
// (beyond 2^31 but inside 2^32, far beyond, NaN).
float coordinate() {
    static const float odd[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -2.75f, 601.0f, -601.0f, 3.0e7f, 3.0e38f, NAN};
    const int pick = std::uniform_int_distribution<int>(0, 40)(random_bits);
    if (pick < 11) return odd[pick];
    return pick < 31 ? uniform(-1.0f, 1.0f) : uniform(-4.0f, 4.0f);
}

// Unit normals, the zero normal of a point without area, and normals
// turned away from or square to the light (the clamp at 0).
Vec3 normal(const Vec3& light) {
    const int pick = std::uniform_int_distribution<int>(0, 9)(random_bits);
    if (pick == 0) return {0.0f, 0.0f, 0.0f};
    if (pick == 1) return {-light.x, -light.y, -light.z};
    if (pick == 2) return {light.y, -light.x, 0.0f};
    const Vec3 n = {uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f), uniform(-1.0f, 1.0f)};
    const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
    if (length == 0.0) return n;
    return {float(n.x / length), float(n.y / length), float(n.z / length)};
}

std::vector<Point> random_points(int count, const Vec3& light) {
    std::vector<Point> points(count, Point {});
    for (Point& point : points) {
        point.x = coordinate();
        point.y = coordinate();
        point.z = coordinate();
        const Vec3 n = normal(light);
        point.nx = n.x;
        point.ny = n.y;
        point.nz = n.z;
        point.face_count = 6;
        point.level = 77;  // kept by an unlit projection
    }
    return points;
}

LightPass random_light() {
    static const Vec3 fixed[] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {-0.57735f, -0.57735f, -0.57735f}};
    const int pick = std::uniform_int_distribution<int>(0, 5)(random_bits);
    const Vec3 light = pick < 3 ? fixed[pick] : normal({0.0f, 0.0f, 1.0f});
    static const float levels[] = {0.0f, 1.0f, 0.3f};
    const float intensity = pick == 4 ? levels[pick % 3] : uniform(0.0f, 1.0f);
    const float ambient = pick == 5 ? levels[pick % 3] : uniform(0.0f, 1.0f);
    return {light, intensity, ambient, static_cast<float>(double(intensity) * 200.0), true, false, true};
}

void expect_same_points(const std::vector<Point>& lanes, const std::vector<Point>& plain) {
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lanes[i].sx, plain[i].sx);
        ASSERT_EQ(lanes[i].sy, plain[i].sy);
        ASSERT_EQ(lanes[i].sz, plain[i].sz);
        ASSERT_EQ(lanes[i].level, plain[i].level);
        ASSERT_EQ(lanes[i].face_count, plain[i].face_count);
    }
}

void expect_same_box(const ScreenBox& lanes, const ScreenBox& plain) {
    EXPECT_EQ(lanes.x_min, plain.x_min);
    EXPECT_EQ(lanes.y_min, plain.y_min);
    EXPECT_EQ(lanes.x_max, plain.x_max);
    EXPECT_EQ(lanes.y_max, plain.y_max);
}

// Odd and even counts, so that pairs, groups of four and the points left
// over all run; the count small enough that the calling thread does the
// whole pass, and large enough for the parts.
TEST(PointLanesTest, ProjectionAndLevelsAreThoseOfThePlainCode) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const LightPass light = random_light();
        const int count = std::uniform_int_distribution<int>(0, 700)(random_bits);
        std::vector<Point> plain = random_points(count, light.light);
        std::vector<Point> lanes = plain;
        const float theta = round % 7 == 0 ? 0.0f : uniform(-7.0f, 7.0f);
        const float phi = round % 11 == 0 ? 0.0f : uniform(-7.0f, 7.0f);
        const float zoom = round % 13 == 0 ? 0.0f : uniform(0.0f, 1.0f);
        x_scale = static_cast<float>(double(zoom) * 109.0);
        y_scale = static_cast<float>(double(zoom) * 91.0);
        const bool lit = round % 2 == 0;

        scene = Scene {plain.data(), static_cast<std::int16_t>(count), nullptr, 0};
        project_points_one_by_one(theta, phi, lit ? &light : nullptr);
        const ScreenBox plain_box = frame_box;
        scene = Scene {lanes.data(), static_cast<std::int16_t>(count), nullptr, 0};
        if (lit)
            project_and_light_points(theta, phi, light);
        else
            project_points(theta, phi);
        expect_same_points(lanes, plain);
        expect_same_box(frame_box, plain_box);
    }
}

}  // namespace
