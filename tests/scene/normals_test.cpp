// Face normals and their direction, faces without area, vertex normals as the mean of corners.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "scene/scene.h"

namespace {

struct Xyz {
    float x, y, z;
};

struct Corners {
    std::int16_t a, b, c;
};

// A small model in the global scene; the vectors own its arrays.
struct Model {
    std::vector<Point> points;
    std::vector<Triangle> triangles;

    Model(const std::vector<Xyz>& xyz, const std::vector<Corners>& faces) {
        for (const Xyz& p : xyz) {
            Point point{};
            point.x = p.x;
            point.y = p.y;
            point.z = p.z;
            points.push_back(point);
        }
        for (const Corners& f : faces) {
            Triangle t{};
            t.pt0 = f.a;
            t.pt1 = f.b;
            t.pt2 = f.c;
            triangles.push_back(t);
        }
        scene = Scene{points.data(), static_cast<std::int16_t>(points.size()), triangles.data(),
                      static_cast<std::int16_t>(triangles.size())};
    }
    ~Model() { scene = Scene{}; }
};

void expect_normal(float nx, float ny, float nz, const Xyz& expected) {
    EXPECT_NEAR(nx, expected.x, 1e-6);
    EXPECT_NEAR(ny, expected.y, 1e-6);
    EXPECT_NEAR(nz, expected.z, 1e-6);
}

TEST(NormalsTest, FaceNormalIsTheUnitCrossProductOfItsEdges) {
    struct Row {
        const char* name;
        std::vector<Xyz> points;
        Xyz expected;
    };
    const float third = 0.57735027f;  // 1 / sqrt(3)
    const Row rows[] = {
        {"counter-clockwise in xy", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
        {"clockwise in xy", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 0, -1}},
        {"in the yz plane", {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 0, 0}},
        {"in the xz plane", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, -1, 0}},
        {"short edges still give unit length", {{0, 0, 0}, {0, 0, 0.5f}, {0.25f, 0, 0}}, {0, 1, 0}},
        {"diagonal", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {third, third, third}},
        // The cross product is (0, -1, 2) smallest denormals (1.4e-45), whose
        // length would round to 2 of them: still (0, -1, 2) / sqrt(5).
        {"cross product of a few denormals", {{0, 0, 0}, {1e-22f, 0, 0}, {0, 2.8e-23f, 1.4e-23f}},
         {0, -0.4472136f, 0.8944272f}},
        {"points on one line", {{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, 0}}, {0, 0, 0}},
        {"all three the same", {{0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}}, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Model model(row.points, {{0, 1, 2}});
        compute_normals();
        const Triangle& t = model.triangles[0];
        expect_normal(t.nx, t.ny, t.nz, row.expected);
        for (const Point& p : model.points) EXPECT_EQ(p.face_count, 1) << "a face without area still counts";
    }
}

TEST(NormalsTest, EveryStepIsRoundedToFloat32) {
    // Each cross product component is rounded to float32 before the length
    // is taken. With edges of 0.1 along x and z the one non-zero component
    // is -(0.1f * 0.1f) rounded, whose length is exactly its magnitude, so
    // the quotient is exactly -1; along y and z as well, the two components
    // are the same rounded value and stay equal. Left in double, the
    // quotients come out a step off. The last row is the same rounding
    // worked in float32 steps by hand (a script of single roundings).
    struct Row {
        const char* name;
        std::vector<Xyz> points;
        Xyz expected;
    };
    const Row rows[] = {
        {"one component", {{0, 0, 0}, {0.1f, 0, 0}, {0, 0, 0.1f}}, {0, -1, 0}},
        {"two equal components", {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0.1f}}, {0, -0.707106769f, 0.707106769f}},
        {"two components", {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0.2f}}, {0, -0.89442724f, 0.44721362f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Model model(row.points, {{0, 1, 2}});
        compute_normals();
        const Triangle& t = model.triangles[0];
        EXPECT_EQ(t.nx, row.expected.x);
        EXPECT_EQ(t.ny, row.expected.y);
        EXPECT_EQ(t.nz, row.expected.z);
    }
}

TEST(NormalsTest, VertexNormalIsTheMeanOfItsCornersNormals) {
    // Face 0 has normal (0,0,1), face 1 (1,0,0); points 0 and 2 are shared,
    // point 4 is named by no face, face 2 names point 5 twice.
    Model model({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0}, {0.7f, 0.1f, 0}},
                {{0, 1, 2}, {0, 2, 3}, {5, 6, 5}});
    model.points[4].level = 9;
    model.points[4].nx = 0.75f;     // stale values are cleared first
    model.points[4].face_count = 3;
    compute_normals();
    const Point& shared = model.points[0];
    expect_normal(shared.nx, shared.ny, shared.nz, {0.5f, 0, 0.5f});
    EXPECT_EQ(shared.face_count, 2);
    EXPECT_NEAR(std::sqrt(shared.nx * shared.nx + shared.nz * shared.nz), 0.7071068, 1e-6);
    expect_normal(model.points[1].nx, model.points[1].ny, model.points[1].nz, {0, 0, 1});
    expect_normal(model.points[3].nx, model.points[3].ny, model.points[3].nz, {1, 0, 0});
    const Point& unused = model.points[4];
    expect_normal(unused.nx, unused.ny, unused.nz, {0, 0, 0});
    EXPECT_EQ(unused.face_count, 0);
    EXPECT_EQ(unused.level, 9) << "light levels are not the normals' business";
    const Triangle& doubled = model.triangles[2];
    expect_normal(doubled.nx, doubled.ny, doubled.nz, {0, 0, 0});
    EXPECT_EQ(model.points[5].face_count, 2);
    EXPECT_EQ(model.points[6].face_count, 1);
}

TEST(NormalsTest, ZeroNormalFacesShortenTheVertexNormal) {
    // Point 0 is used by a flat face with normal (0,0,1) and by a face whose
    // points lie on a line, so its mean is (0,0,0.5).
    Model model({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {0, 1, 3}});
    compute_normals();
    expect_normal(model.points[0].nx, model.points[0].ny, model.points[0].nz, {0, 0, 0.5f});
    expect_normal(model.points[2].nx, model.points[2].ny, model.points[2].nz, {0, 0, 1});
    expect_normal(model.points[3].nx, model.points[3].ny, model.points[3].nz, {0, 0, 0});
    EXPECT_EQ(model.points[3].face_count, 1);
}

}  // namespace
