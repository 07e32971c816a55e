// Turning and projecting points: the viewport figures, truncation toward
// zero, the output range at radius 0.99 and the frame's bounding box.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

std::vector<Point> points;

void use_points(const std::vector<Vec3>& coordinates) {
    points.assign(coordinates.size(), Point {});
    for (std::size_t i = 0; i < coordinates.size(); ++i) {
        points[i].x = coordinates[i].x;
        points[i].y = coordinates[i].y;
        points[i].z = coordinates[i].z;
    }
    scene = Scene {points.data(), static_cast<std::int16_t>(points.size()), nullptr, 0};
}

void set_zoom(float scale) {
    x_scale = static_cast<float>(static_cast<double>(scale) * 109.0);
    y_scale = static_cast<float>(static_cast<double>(scale) * 91.0);
}

TEST(ProjectionTest, MapsPointsToColumnRowAndDepth) {
    struct Row {
        const char* name;
        float theta, phi;
        Vec3 point;
        int sx, sy, sz;
    };
    const Row rows[] = {
        // 82.75 and 137.5 truncate, they do not round.
        {"straight on", 0.0f, 0.0f, {-0.25f, 0.5f, 0.25f}, 82, 137, -12500},
        // -11234.6 goes toward zero, not to -11235.
        {"depth toward zero", 0.0f, 0.0f, {0.0f, 0.0f, 0.12346f}, 110, 92, -11234},
        // theta turns +x toward +y, which is down the screen.
        {"theta turns x down", 0.5f, 0.0f, {0.5f, 0.0f, 0.0f}, 157, 113, -10000},
        // phi tilts +z toward +y.
        {"phi tilts z down", 0.0f, 0.5f, {0.0f, 0.0f, 0.5f}, 110, 113, -14387},
        {"phi tilts y back", 0.0f, 0.5f, {0.0f, 0.5f, 0.0f}, 110, 131, -7602},
        {"right edge", 0.0f, 0.0f, {0.99f, 0.0f, 0.0f}, 217, 92, -10000},
        {"left edge", 0.0f, 0.0f, {-0.99f, 0.0f, 0.0f}, 2, 92, -10000},
        {"bottom edge", 0.0f, 0.0f, {0.0f, 0.99f, 0.0f}, 110, 182, -10000},
        {"top edge", 0.0f, 0.0f, {0.0f, -0.99f, 0.0f}, 110, 1, -10000},
        {"farthest", 0.0f, 0.0f, {0.0f, 0.0f, -0.99f}, 110, 92, -99},
        {"nearest", 0.0f, 0.0f, {0.0f, 0.0f, 0.99f}, 110, 92, -19900},
    };
    set_zoom(1.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        use_points({row.point});
        project_points(row.theta, row.phi);
        EXPECT_EQ(points[0].sx, row.sx);
        EXPECT_EQ(points[0].sy, row.sy);
        EXPECT_EQ(points[0].sz, row.sz);
    }
}

TEST(ProjectionTest, BoxHoldsEveryPoint) {
    set_zoom(1.0f);
    use_points({{0.5f, -0.25f, 0.0f}, {-0.5f, 0.25f, 0.0f}, {0.0f, 0.0f, 0.9f}});
    project_points(0.0f, 0.0f);
    // Columns 110 +- 54.5 and rows 92 -+ 22.75, truncated.
    EXPECT_EQ(frame_box.x_min, 55);
    EXPECT_EQ(frame_box.x_max, 164);
    EXPECT_EQ(frame_box.y_min, 69);
    EXPECT_EQ(frame_box.y_max, 114);

    use_points({{0.3f, 0.6f, -0.2f}});
    project_points(0.0f, 0.0f);
    EXPECT_EQ(frame_box.x_min, points[0].sx);
    EXPECT_EQ(frame_box.x_max, points[0].sx);
    EXPECT_EQ(frame_box.y_min, points[0].sy);
    EXPECT_EQ(frame_box.y_max, points[0].sy);

    use_points({});
    project_points(1.0f, 2.0f);
    EXPECT_EQ(frame_box.x_min, 1000);
    EXPECT_EQ(frame_box.y_min, 1000);
    EXPECT_EQ(frame_box.x_max, -1000);
    EXPECT_EQ(frame_box.y_max, -1000);
}

TEST(ProjectionTest, ZeroScaleGathersTheModelInOnePixel) {
    set_zoom(0.0f);
    use_points({{0.99f, 0.0f, 0.0f}, {0.0f, -0.99f, 0.5f}, {-0.7f, 0.7f, 0.0f}});
    project_points(0.3f, 1.1f);
    for (const Point& point : points) {
        EXPECT_EQ(point.sx, 110);
        EXPECT_EQ(point.sy, 92);
    }
    EXPECT_EQ(frame_box.x_min, 110);
    EXPECT_EQ(frame_box.x_max, 110);
    EXPECT_EQ(frame_box.y_min, 92);
    EXPECT_EQ(frame_box.y_max, 92);
}

// Points on the sphere of radius 0.99, turned every which way, stay inside the
// columns, rows and depths the frame buffers are sized for.
TEST(ProjectionTest, RadiusOfTheModelBoundsTheOutput) {
    set_zoom(1.0f);
    std::vector<Vec3> sphere;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j <= 12; ++j) {
            double a = i * 0.2617993877991494, b = j * 0.2617993877991494;
            sphere.push_back({static_cast<float>(0.99 * std::sin(b) * std::cos(a)),
                              static_cast<float>(0.99 * std::sin(b) * std::sin(a)),
                              static_cast<float>(0.99 * std::cos(b))});
        }
    use_points(sphere);
    for (float theta : {0.0f, 0.7f, 2.9f, 5.5f, -40.0f})
        for (float phi : {0.0f, 1.3f, 3.14159274f, 4.4f, 100.0f}) {
            project_points(theta, phi);
            for (const Point& point : points) {
                ASSERT_GE(point.sx, 2);
                ASSERT_LE(point.sx, 217);
                ASSERT_GE(point.sy, 1);
                ASSERT_LE(point.sy, 182);
                ASSERT_GE(point.sz, -19900);
                ASSERT_LE(point.sz, -99);
            }
        }
}

// A broken model (a huge or not-a-number coordinate) still yields defined
// 16-bit values rather than an undefined conversion.
TEST(ProjectionTest, OutOfRangeCoordinatesGiveDefinedValues) {
    set_zoom(1.0f);
    use_points({{NAN, 0.0f, 0.0f}, {3.0e38f, 0.0f, 0.0f}, {601.0f, 0.0f, 0.0f}});
    project_points(0.0f, 0.0f);
    EXPECT_EQ(points[0].sx, 0);
    EXPECT_EQ(points[0].sy, 0);  // the turn spreads the NaN to every axis
    EXPECT_EQ(points[0].sz, 0);
    EXPECT_EQ(points[1].sy, 92);
    // 601 * 109 + 110 = 65619, whose low 16 bits are 83.
    EXPECT_EQ(points[2].sx, 83);
}

}  // namespace
