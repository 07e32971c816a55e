// Joining identical points: numbering by first use, faces without area and
// points no face names.
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "import.h"

namespace {

// Checks weld_points, which changes a mesh in place and returns counts, against answers reached
// without it. Small meshes carry hand-worked results in a table, one mesh holds two floats a
// single step apart, and a large shuffled one is compared with what a plain map-based weld gives.
// The table and the shuffled mesh demand the exact order of points and corners, so they pin the
// numbering as well as the shape.
struct WeldRow {
    const char* name;
    std::vector<float> xyz;
    std::vector<Face> faces;
    std::vector<float> expected_xyz;
    std::vector<Face> expected_faces;
    WeldStats expected_stats;
};

// A size mismatch returns from this helper alone, which keeps the loop in range; the calling test
// goes on. Corners are compared in order, so 1 2 0 does not pass for 0 1 2.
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
    // A copy counts as joined even if no face names it, and unused is counted after joining: in
    // the third row A's copy joins A, then A and C are unused, giving 1, 0, 2.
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

// Joining these two would make the face name one point twice, so the face would go as well.
TEST(WeldPointsTest, KeepsPointsThatDifferInTheLastBit) {
    const float a = 0.1f;
    const float b = std::nextafter(a, 1.0f);
    Mesh mesh{{a, 0, 0, b, 0, 0, 0, 1, 0}, {{{0, 1, 2}, 1.0f}}};
    WeldStats stats = weld_points(mesh);
    EXPECT_EQ(stats.joined, 0u);
    EXPECT_EQ(point_count(mesh), 3u);
    EXPECT_EQ(mesh.faces.size(), 1u);
}

// The mesh welded the plain way: a map from coordinates to the first point
// that has them, then faces renumbered by first use.
Mesh welded_by_map(const Mesh& mesh) {
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> first_of;
    std::map<std::uint32_t, std::uint32_t> number;
    Mesh out;
    for (Face f : mesh.faces) {
        for (std::uint32_t& v : f.v) {
            std::uint32_t bits[3];
            std::memcpy(bits, &mesh.xyz[3 * v], sizeof bits);
            // emplace leaves an existing entry alone, so a later copy takes the number of the
            // first one met in face order.
            v = first_of.emplace(std::make_tuple(bits[0], bits[1], bits[2]), v).first->second;
        }
        // Skipped before numbering, so a point named only by such faces never reaches out.
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) continue;
        for (std::uint32_t& v : f.v) {
            // The point count before the insert is the next free number: corners 5 4 1 of a first
            // face become 0 1 2.
            auto [it, added] = number.emplace(v, static_cast<std::uint32_t>(point_count(out)));
            if (added) out.xyz.insert(out.xyz.end(), &mesh.xyz[3 * v], &mesh.xyz[3 * v] + 3);
            v = it->second;
        }
        out.faces.push_back(f);
    }
    return out;
}

TEST(WeldPointsTest, ManyCopiesAndNearMissesJoinAsByAMap) {
    // 60 places, a third of them one float step from another, each copied up
    // to 40 times (long runs of one point) and strewn over the numbers.
    Mesh mesh;
    std::uint32_t random = 12345;
    auto next = [&random](std::uint32_t below) {
        random = random * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        return (random >> 8) % below;
    };
    std::vector<std::array<float, 3>> places;
    for (int i = 0; i < 60; ++i) {
        std::array<float, 3> p = {static_cast<float>(i % 7), static_cast<float>(i / 7), 0.5f};
        // The place before has i % 3 == 1 and so is unshifted: place 2 is place 1 with x one step
        // above 1.
        if (i % 3 == 2) p = {std::nextafter(places.back()[0], 100.0f), places.back()[1], places.back()[2]};
        places.push_back(p);
    }
    std::vector<std::uint32_t> copies_of;
    for (std::uint32_t i = 0; i < places.size(); ++i)
        for (std::uint32_t c = 0; c < 1 + i % 40; ++c) copies_of.push_back(i);
    for (std::size_t i = copies_of.size(); i > 1; --i) std::swap(copies_of[i - 1], copies_of[next(static_cast<std::uint32_t>(i))]);
    for (std::uint32_t place : copies_of) mesh.xyz.insert(mesh.xyz.end(), places[place].begin(), places[place].end());
    const std::uint32_t count = static_cast<std::uint32_t>(copies_of.size());
    // Braced initialisers are evaluated left to right, so the fixed seed gives the same faces each
    // run.
    for (int f = 0; f < 3000; ++f) mesh.faces.push_back({{next(count), next(count), next(count)}, 1.0f});
    // Taken first, because weld_points overwrites the mesh.
    const Mesh expected = welded_by_map(mesh);
    WeldStats stats = weld_points(mesh);
    EXPECT_EQ(mesh.xyz, expected.xyz);
    expect_faces(mesh.faces, expected.faces);
    // Holds only while every place is in some face that stays, even places 0 and 40 with their
    // single copy.
    EXPECT_EQ(point_count(mesh), places.size());
    // 1030 copies of 60 places leave 970 joined.
    EXPECT_EQ(stats.joined, copies_of.size() - places.size());
}

}  // namespace
