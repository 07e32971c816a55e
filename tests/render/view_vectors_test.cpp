// The light and view vectors in model coordinates, and the culling test they
// feed, checked against the winding of projected faces on the screen.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "params/params.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

constexpr float half_pi = 1.57079637f;

// The projection's turn (theta about z, then phi about the horizontal axis)
// applied in double, to take a model vector back to view coordinates.
Vec3 to_view(const Vec3& v, double theta, double phi) {
    double xr = v.x * std::cos(theta) - v.y * std::sin(theta);
    double u = v.x * std::sin(theta) + v.y * std::cos(theta);
    double yr = u * std::cos(phi) + v.z * std::sin(phi);
    double zr = v.z * std::cos(phi) - u * std::sin(phi);
    return {static_cast<float>(xr), static_cast<float>(yr), static_cast<float>(zr)};
}

void set_view(float theta, float phi, Vec3 light) {
    params = default_params;
    params.theta = theta;
    params.phi = phi;
    params.lx = light.x;
    params.ly = light.y;
    params.lz = light.z;
}

TEST(ViewVectorsTest, QuarterTiltTurnsLightAndViewOntoTheYAxis) {
    set_view(0.0f, half_pi, {0.0f, 0.0f, -1.0f});
    compute_light_vec();
    compute_view_vec();
    EXPECT_NEAR(light_vec.x, 0.0f, 1e-7);
    EXPECT_EQ(light_vec.y, 1.0f);
    EXPECT_NEAR(light_vec.z, 0.0f, 1e-7);
    EXPECT_NEAR(view_vec.x, 0.0f, 1e-7);
    EXPECT_EQ(view_vec.y, -1.0f);
    EXPECT_NEAR(view_vec.z, 0.0f, 1e-7);

    // The face whose normal is +y now points away from the viewer (view_vec
    // is -y) and along the light: a front face, and lit.
    Triangle face {0, 0, 0, 0, 255, 0.0f, 1.0f, 0.0f, 0};
    EXPECT_TRUE(faces_viewer(face));
}

TEST(ViewVectorsTest, StraightOnTheVectorsAreTheViewersOwn) {
    set_view(0.0f, 0.0f, {0.5f, 0.5f, -1.0f});
    compute_light_vec();
    compute_view_vec();
    EXPECT_EQ(light_vec.x, 0.5f);
    EXPECT_EQ(light_vec.y, 0.5f);
    EXPECT_EQ(light_vec.z, -1.0f);
    EXPECT_EQ(view_vec.x, 0.0f);
    EXPECT_EQ(view_vec.y, 0.0f);
    EXPECT_EQ(view_vec.z, 1.0f);
}

// Turned back by the projection's own turn, the model-space vectors give the
// viewer's light and (0, 0, 1) again, for angles in and out of [0, 2 pi).
TEST(ViewVectorsTest, VectorsAreTheInverseOfTheProjectionsTurn) {
    const Vec3 light = {0.40824828f, 0.40824828f, -0.81649655f};
    const float angles[][2] = {{0.5f, 0.0f}, {0.0f, 0.5f}, {1.2f, 2.5f}, {4.0f, 5.9f}, {-3.0f, 7.5f}};
    for (const auto& angle : angles) {
        SCOPED_TRACE(testing::Message() << angle[0] << " " << angle[1]);
        set_view(angle[0], angle[1], light);
        compute_light_vec();
        compute_view_vec();
        Vec3 seen_light = to_view(light_vec, angle[0], angle[1]);
        Vec3 seen_view = to_view(view_vec, angle[0], angle[1]);
        EXPECT_NEAR(seen_light.x, light.x, 1e-6);
        EXPECT_NEAR(seen_light.y, light.y, 1e-6);
        EXPECT_NEAR(seen_light.z, light.z, 1e-6);
        EXPECT_NEAR(seen_view.x, 0.0f, 1e-6);
        EXPECT_NEAR(seen_view.y, 0.0f, 1e-6);
        EXPECT_NEAR(seen_view.z, 1.0f, 1e-6);
    }
}

// With the light fixed to the model its vector is the parameters as they are.
TEST(ViewVectorsTest, ModelFixedLightIsNotTurned) {
    set_view(1.0f, 2.0f, {0.6f, 0.0f, -0.8f});
    params.sun_synch = 1;
    compute_light_vec();
    EXPECT_EQ(light_vec.x, 0.6f);
    EXPECT_EQ(light_vec.y, 0.0f);
    EXPECT_EQ(light_vec.z, -0.8f);
}

// Culling keeps a face exactly when its corners pt0, pt1, pt2 run
// counter-clockwise on the screen (columns right, rows down): a negative
// cross product of the projected edges.
TEST(ViewVectorsTest, KeptFacesRunCounterClockwiseOnTheScreen) {
    std::vector<Point> corners(3);
    const Vec3 model[3] = {{0.6f, -0.2f, 0.1f}, {-0.3f, 0.5f, 0.4f}, {-0.1f, -0.4f, -0.5f}};
    for (int i = 0; i < 3; ++i) {
        corners[i].x = model[i].x;
        corners[i].y = model[i].y;
        corners[i].z = model[i].z;
    }
    scene = Scene {corners.data(), 3, nullptr, 0};
    // The face normal (P1 - P0) x (P2 - P0), as the model's normals are formed.
    Vec3 e1 = {model[1].x - model[0].x, model[1].y - model[0].y, model[1].z - model[0].z};
    Vec3 e2 = {model[2].x - model[0].x, model[2].y - model[0].y, model[2].z - model[0].z};
    Triangle face {0, 1, 2, 0, 255, e1.y * e2.z - e2.y * e1.z, e1.z * e2.x - e1.x * e2.z,
                   e1.x * e2.y - e1.y * e2.x, 0};
    x_scale = 109.0f;
    y_scale = 91.0f;
    int kept = 0, dropped = 0;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 20; ++j) {
            float theta = static_cast<float>(i * 0.157), phi = static_cast<float>(j * 0.314);
            set_view(theta, phi, {0.0f, 0.0f, -1.0f});
            compute_view_vec();
            project_points(theta, phi);
            int cross = (corners[1].sx - corners[0].sx) * (corners[2].sy - corners[0].sy) -
                        (corners[2].sx - corners[0].sx) * (corners[1].sy - corners[0].sy);
            if (std::abs(cross) < 400) continue;  // nearly edge-on: pixels decide nothing
            SCOPED_TRACE(testing::Message() << theta << " " << phi);
            EXPECT_EQ(faces_viewer(face), cross < 0);
            ++(cross < 0 ? kept : dropped);
        }
    }
    EXPECT_GT(kept, 100);
    EXPECT_GT(dropped, 100);
}

}  // namespace
