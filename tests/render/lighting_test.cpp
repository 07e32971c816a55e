// Lighting: the light's normalisation, flat colours and smooth levels from
// the light term, and which faces flat lighting marks for drawing.
#include <cfloat>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "params/params.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

std::vector<Point> points;
std::vector<Triangle> faces;

// One face per normal, each over the same three points; every point gets
// the first normal as its vertex normal.
void use_faces(const std::vector<Vec3>& normals, std::uint8_t reflectance) {
    points.assign(3, Point {});
    faces.assign(normals.size(), Triangle {});
    for (Point& point : points) {
        point.nx = normals[0].x;
        point.ny = normals[0].y;
        point.nz = normals[0].z;
    }
    for (std::size_t i = 0; i < normals.size(); ++i) {
        faces[i] = Triangle {0, 1, 2, 0, reflectance, normals[i].x, normals[i].y, normals[i].z, 0};
    }
    scene = Scene {points.data(), 3, faces.data(), static_cast<std::int16_t>(faces.size())};
}

void set_light(float intensity, float ambient) {
    params = default_params;
    params.intensity = intensity;
    params.ambient = ambient;
    color_scale = static_cast<float>(static_cast<double>(intensity) * 200.0);
}

TEST(LightingTest, NormalizeLightGivesAUnitVector) {
    params = default_params;
    normalize_light();
    // sqrt(1.5) = 1.2247449 in float32; the quotients by it, rounded.
    EXPECT_EQ(params.lx, 0.40824828f);
    EXPECT_EQ(params.ly, 0.40824828f);
    EXPECT_EQ(params.lz, -0.81649655f);
    EXPECT_NEAR(params.lx, 0.4082483, 1e-7);
    EXPECT_NEAR(params.lz, -0.8164966, 1e-7);

    params.lx = 0.0f;
    params.ly = 3.0f;
    params.lz = -4.0f;
    normalize_light();
    EXPECT_EQ(params.lx, 0.0f);
    EXPECT_EQ(params.ly, 0.6f);
    EXPECT_EQ(params.lz, -0.8f);
}

TEST(LightingTest, LightsBeyondTheNormalFloatRangeKeepTheirDirection) {
    // The length of (3e38, -3e38, 0) is beyond FLT_MAX and that of three
    // smallest denormals (1.4e-45) far below FLT_MIN; both must still give
    // a unit vector along the light.
    struct Row {
        const char* name;
        Vec3 light, expected;
    };
    const Row rows[] = {
        {"largest floats", {3e38f, -3e38f, 0.0f}, {0.70710677f, -0.70710677f, 0.0f}},
        {"largest float on each axis", {FLT_MAX, FLT_MAX, -FLT_MAX}, {0.57735026f, 0.57735026f, -0.57735026f}},
        {"smallest denormals", {1.4e-45f, 1.4e-45f, -1.4e-45f}, {0.57735026f, 0.57735026f, -0.57735026f}},
        {"a denormal on one axis", {0.0f, 1e-40f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        params = default_params;
        params.lx = row.light.x;
        params.ly = row.light.y;
        params.lz = row.light.z;
        normalize_light();
        EXPECT_NEAR(params.lx, row.expected.x, 1e-7);
        EXPECT_NEAR(params.ly, row.expected.y, 1e-7);
        EXPECT_NEAR(params.lz, row.expected.z, 1e-7);
    }
}

TEST(LightingTest, ZeroLightStaysZeroAndLeavesTheAmbientShare) {
    params = default_params;
    params.lx = params.ly = params.lz = 0.0f;
    normalize_light();
    EXPECT_EQ(params.lx, 0.0f);
    EXPECT_EQ(params.ly, 0.0f);
    EXPECT_EQ(params.lz, 0.0f);
    EXPECT_FALSE(std::isnan(params.lx));

    set_light(1.0f, 0.25f);
    params.culling = 0;
    use_faces({{0.0f, 0.0f, -1.0f}}, 255);
    light_faces(0.0f, 0.0f, 0.0f);
    light_vertices(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(faces[0].color, 49);  // trunc(200 * 0.25 * 255) / 256
    EXPECT_EQ(points[0].level, 50);
}

// Light (0, 0, -1), culling off. Colour is trunc(color_scale * L *
// reflectance) / 256; level is trunc(L * trunc(color_scale)), low 8 bits.
TEST(LightingTest, FlatColourAndSmoothLevel) {
    struct Row {
        const char* name;
        float intensity, ambient;
        Vec3 normal;
        std::uint8_t reflectance;
        int color, level;
    };
    const Row rows[] = {
        {"facing the light", 1.0f, 0.25f, {0.0f, 0.0f, -1.0f}, 255, 199, 200},
        {"half reflectance", 1.0f, 0.25f, {0.0f, 0.0f, -1.0f}, 128, 100, 200},
        {"turned away", 1.0f, 0.25f, {0.0f, 0.0f, 1.0f}, 255, 49, 50},
        {"no normal", 1.0f, 0.25f, {0.0f, 0.0f, 0.0f}, 255, 49, 50},
        {"edge on", 1.0f, 0.25f, {1.0f, 0.0f, 0.0f}, 255, 49, 50},
        // d = 0.6, L = 0.75 * 0.6 + 0.25 = 0.7, which float32 holds as
        // 0.70000005: 28000.001 / 256 gives 109, and 140.00001 the level 140.
        {"at an angle", 1.0f, 0.25f, {0.0f, 0.8f, -0.6f}, 200, 109, 140},
        {"no intensity", 0.0f, 0.25f, {0.0f, 0.0f, -1.0f}, 255, 0, 0},
        {"no intensity, all ambient", 0.0f, 1.0f, {0.0f, 0.0f, -1.0f}, 255, 0, 0},
        {"no ambient, turned away", 1.0f, 0.0f, {0.0f, 0.0f, 1.0f}, 255, 0, 0},
        // 100 * 0.625 * 255 = 15937.5 gives 62; the level is 62 too, but the
        // corner colour (255 * 62) >> 8 is 61.
        {"flat and smooth round apart", 0.5f, 0.25f, {0.0f, 0.0f, -1.0f}, 255, 62, 62},
        // color_scale 300: the colour 410 and K = 300 keep their low 8 bits.
        {"beyond the ramp", 1.5f, 0.25f, {0.0f, 0.0f, -1.0f}, 255, 154, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_light(row.intensity, row.ambient);
        params.culling = 0;
        use_faces({row.normal}, row.reflectance);
        light_faces(0.0f, 0.0f, -1.0f);
        light_vertices(0.0f, 0.0f, -1.0f);
        EXPECT_EQ(faces[0].color, row.color);
        EXPECT_EQ(faces[0].visible, 1);
        for (const Point& point : points) EXPECT_EQ(point.level, row.level);
    }
}

// Lighting follows the light it is given, not the parameters.
TEST(LightingTest, UsesTheLightItIsGiven) {
    set_light(1.0f, 0.25f);
    params.culling = 0;
    use_faces({{1.0f, 0.0f, 0.0f}}, 255);
    light_faces(1.0f, 0.0f, 0.0f);
    light_vertices(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(faces[0].color, 199);
    EXPECT_EQ(points[0].level, 200);
}

// View (0, 0, 1): kept exactly when the normal has a negative z. A culled
// face keeps its old colour.
TEST(LightingTest, CullingMarksOnlyFacesTurnedToTheViewer) {
    const std::vector<Vec3> normals = {{0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    struct Row {
        const char* name;
        std::int16_t culling;
        std::vector<int> visible;
        std::vector<int> color;
    };
    const Row rows[] = {
        {"culling on", 1, {1, 0, 0, 0}, {199, 77, 77, 77}},
        {"culling off", 0, {1, 1, 1, 1}, {199, 49, 49, 49}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_light(1.0f, 0.25f);
        params.culling = row.culling;
        view_vec = {0.0f, 0.0f, 1.0f};
        use_faces(normals, 255);
        for (Triangle& face : faces) {
            face.color = 77;
            face.visible = 1;
        }
        light_faces(0.0f, 0.0f, -1.0f);
        for (std::size_t i = 0; i < faces.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(faces[i].visible, row.visible[i]);
            EXPECT_EQ(faces[i].color, row.color[i]);
        }
    }
}

// Before any frame the view vector is still (0, 0, 0): with culling on every
// face is marked 0 and none is coloured.
TEST(LightingTest, InitialLightingUsesTheModelFixedLight) {
    params = default_params;
    params.intensity = 0.5f;
    params.ambient = 0.25f;
    params.lx = 0.0f;
    params.ly = 0.0f;
    params.lz = -1.0f;
    color_scale = 0.0f;
    view_vec = {0.0f, 0.0f, 0.0f};

    use_faces({{0.0f, 0.0f, -1.0f}}, 255);
    params.render_mode = 1;
    initial_lighting();
    EXPECT_EQ(color_scale, 100.0f);
    EXPECT_EQ(points[0].level, 62);
    EXPECT_EQ(faces[0].visible, 0);

    use_faces({{0.0f, 0.0f, -1.0f}}, 255);
    params.render_mode = 0;
    params.culling = 0;
    initial_lighting();
    EXPECT_EQ(faces[0].color, 62);
    EXPECT_EQ(faces[0].visible, 1);
    EXPECT_EQ(points[0].level, 0);

    params.culling = 1;
    faces[0].color = 5;
    initial_lighting();
    EXPECT_EQ(faces[0].visible, 0);
    EXPECT_EQ(faces[0].color, 5);
}

// Not-a-number normals (a broken model) still give defined colours.
TEST(LightingTest, NanNormalsGiveDefinedColours) {
    set_light(1.0f, 0.25f);
    params.culling = 0;
    use_faces({{NAN, 0.0f, 0.0f}}, 255);
    light_faces(0.0f, 0.0f, -1.0f);
    light_vertices(0.0f, 0.0f, -1.0f);
    EXPECT_EQ(faces[0].color, 0);
    EXPECT_EQ(points[0].level, 0);
}

}  // namespace
