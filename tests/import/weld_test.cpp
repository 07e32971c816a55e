// Joining identical points: numbering by first use, faces without area and
// points no face names.
#include <cmath>

#include <gtest/gtest.h>

#include "import.h"

namespace {

// Runs weld_points on small hand-made meshes and compares the points, faces and counts it leaves
// with worked results. Each row holds an input and its outcome; the loop builds a new mesh from
// the row, welds it in place and passes the faces to expect_faces. A separate test covers two
// points that are almost equal and must stay apart.
struct WeldRow {
    const char* name;
    std::vector<float> xyz;
    std::vector<Face> faces;
    std::vector<float> expected_xyz;
    std::vector<Face> expected_faces;
    WeldStats expected_stats;
};

// Compares corners in order, so a face with the same points but a rotated start fails. The size
// check leaves this helper before the loop could index past the shorter list; the calling test
// carries on.
void expect_faces(const std::vector<Face>& actual, const std::vector<Face>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t f = 0; f < actual.size(); ++f) {
        SCOPED_TRACE(f);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(actual[f].v[k], expected[f].v[k]);
        EXPECT_EQ(actual[f].reflectance, expected[f].reflectance);
    }
}

TEST(WeldPointsTest, JoinsEqualCoordinatesAndDropsWhatCannotShow) {
    // A (0 0 0), B (1 0 0), C (0 1 0), A again, D (0 0 1), E (9 9 9).
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 9, 9, 9};
    // In the second row, face 0 1 3 turns into A B A and is dropped. A then has no face left, so A
    // and E are the two unused points, and the remaining face 4 1 2 numbers D, B and C as 0, 1 and
    // 2.
    const WeldRow rows[] = {
        {"a copy of a point becomes that point",
         points,
         {{{0, 1, 2}, 0.5f}, {{3, 2, 4}, 0.25f}},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
         {{{0, 1, 2}, 0.5f}, {{0, 2, 3}, 0.25f}},
         {1, 0, 1}},
        {"a face that names a point and its copy goes",
         points,
         {{{0, 1, 3}, 1.0f}, {{4, 1, 2}, 1.0f}},
         {0, 0, 1, 1, 0, 0, 0, 1, 0},
         {{{0, 1, 2}, 1.0f}},
         {1, 1, 2}},
        {"points are numbered by first use",
         points,
         {{{5, 4, 1}, 1.0f}},
         {9, 9, 9, 0, 0, 1, 1, 0, 0},
         {{{0, 1, 2}, 1.0f}},
         {1, 0, 2}},
        {"a face naming one point three times goes",
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {{{1, 1, 1}, 1.0f}, {{0, 1, 2}, 1.0f}},
         {0, 0, 0, 1, 0, 0, 0, 1, 0},
         {{{0, 1, 2}, 1.0f}},
         {0, 1, 0}},
    };
    for (const WeldRow& row : rows) {
        SCOPED_TRACE(row.name);
        Mesh mesh{row.xyz, row.faces};
        WeldStats stats = weld_points(mesh);
        EXPECT_EQ(mesh.xyz, row.expected_xyz);
        expect_faces(mesh.faces, row.expected_faces);
        EXPECT_EQ(stats.joined, row.expected_stats.joined);
        EXPECT_EQ(stats.degenerate, row.expected_stats.degenerate);
        EXPECT_EQ(stats.unused, row.expected_stats.unused);
    }
}

TEST(WeldPointsTest, KeepsPointsThatDifferInTheLastBit) {
    const float a = 0.1f;
    // The closest float above 0.1. Joining by a tolerance would merge the first two points, and
    // the mesh's one face would lose its area and go.
    const float b = std::nextafter(a, 1.0f);
    Mesh mesh{{a, 0, 0, b, 0, 0, 0, 1, 0}, {{{0, 1, 2}, 1.0f}}};
    WeldStats stats = weld_points(mesh);
    EXPECT_EQ(stats.joined, 0u);
    EXPECT_EQ(point_count(mesh), 3u);
    EXPECT_EQ(mesh.faces.size(), 1u);
}

}  // namespace
