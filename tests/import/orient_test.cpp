// Orientation: consistent winding across edges, each part turned so its
// outside shows with culling on, and the report of open and twisted surfaces.
#include <map>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "import.h"

namespace {

// Every directed edge at most once: neighbours run their edge oppositely.
bool consistent(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Face& face : mesh.faces)
        for (int k = 0; k < 3; ++k)
            if (++directed[{face.v[k], face.v[(k + 1) % 3]}] > 1) return false;
    return true;
}

// The cube of the fixtures in scene axes, with the winding kelver needs.
Mesh scene_cube(float ox = 0.0f) { return fixtures::flip_y(fixtures::file_cube(ox, 0, 0)); }

// Two meshes side by side in one.
Mesh joined(Mesh a, const Mesh& b) {
    const std::uint32_t base = static_cast<std::uint32_t>(point_count(a));
    a.xyz.insert(a.xyz.end(), b.xyz.begin(), b.xyz.end());
    for (Face f : b.faces) {
        for (std::uint32_t& v : f.v) v += base;
        a.faces.push_back(f);
    }
    return a;
}

Mesh with_faces_turned(Mesh mesh, std::vector<std::size_t> which) {
    for (std::size_t f : which) std::swap(mesh.faces[f].v[1], mesh.faces[f].v[2]);
    return mesh;
}

TEST(OrientFacesTest, ClosedSolidsEndWithNegativeVolumeAndConsistentWinding) {
    struct Row {
        const char* name;
        Mesh mesh;
        std::size_t parts;
        std::size_t flipped;
        double volume;
    };
    const Row rows[] = {
        {"already right", scene_cube(), 1, 0, -1.0},
        {"wholly inverted", fixtures::inverted(scene_cube()), 1, 12, -1.0},
        {"one face inverted", with_faces_turned(scene_cube(), {5}), 1, 1, -1.0},
        // Seven of twelve turned: the walk from face 0 winds the part the
        // wrong way round, and the volume turns it all back.
        {"most faces inverted", with_faces_turned(scene_cube(), {0, 2, 4, 6, 7, 9, 11}), 1, 7, -1.0},
        {"two cubes, one inverted", joined(scene_cube(), fixtures::inverted(scene_cube(3))), 2, 12, -2.0},
        {"a sphere inverted", fixtures::inverted(fixtures::flip_y(fixtures::file_sphere(8, 12))), 1, 2 * 12 * 7, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mesh mesh = row.mesh;
        OrientStats stats = orient_faces(mesh);
        EXPECT_TRUE(is_closed(stats));
        EXPECT_EQ(stats.parts, row.parts);
        EXPECT_EQ(stats.twisted_parts, 0u);
        EXPECT_EQ(stats.flipped_faces, row.flipped);
        EXPECT_TRUE(consistent(mesh));
        if (row.volume != 0.0)
            EXPECT_DOUBLE_EQ(signed_volume(mesh), row.volume);
        else
            EXPECT_LT(signed_volume(mesh), 0.0);
    }
}

TEST(OrientFacesTest, OpenBoxShowsItsOutsideAndIsReported) {
    // The cube without its top (file y = 1): the faces that remain must all
    // face into the box, as those of the closed cube do.
    for (bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "inverted" : "as wound");
        Mesh mesh = scene_cube();
        mesh.faces.erase(mesh.faces.begin() + 6, mesh.faces.begin() + 8);  // quad {2, 3, 7, 6}
        if (invert) mesh = fixtures::inverted(mesh);
        OrientStats stats = orient_faces(mesh);
        EXPECT_FALSE(is_closed(stats));
        EXPECT_EQ(stats.open_edges, 4u);
        EXPECT_EQ(stats.crowded_edges, 0u);
        EXPECT_EQ(stats.flipped_faces, invert ? 10u : 0u);
        for (const Face& face : mesh.faces) {
            double n[3], towards_centre[3];
            fixtures::face_cross(mesh, face, n);
            for (int r = 0; r < 3; ++r) {
                double centre_of_face = (mesh.xyz[3 * face.v[0] + r] + mesh.xyz[3 * face.v[1] + r] + mesh.xyz[3 * face.v[2] + r]) / 3.0;
                towards_centre[r] = (r == 1 ? -0.5 : 0.5) - centre_of_face;
            }
            EXPECT_GT(n[0] * towards_centre[0] + n[1] * towards_centre[1] + n[2] * towards_centre[2], 0.0);
        }
    }
}

TEST(OrientFacesTest, FlatSheetKeepsTheFilesWinding) {
    for (bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "inverted" : "as wound");
        Mesh sheet{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{{0, 1, 2}, 1.0f}, {{0, 2, 3}, 1.0f}}};
        if (invert) sheet = fixtures::inverted(sheet);
        const Mesh before = sheet;
        OrientStats stats = orient_faces(sheet);
        EXPECT_EQ(stats.flipped_faces, 0u);
        EXPECT_EQ(stats.open_edges, 4u);
        for (std::size_t f = 0; f < sheet.faces.size(); ++f)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(sheet.faces[f].v[k], before.faces[f].v[k]);
    }
}

TEST(OrientFacesTest, CountsCrowdedEdgesAndTwistedParts) {
    // Three fins on one edge: the edge (0, 1) has three faces.
    Mesh fins{{0, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0, 0, 0, 1, 0}, {{{0, 1, 2}, 1.0f}, {{0, 1, 3}, 1.0f}, {{0, 1, 4}, 1.0f}}};
    OrientStats crowded = orient_faces(fins);
    EXPECT_EQ(crowded.crowded_edges, 1u);
    EXPECT_FALSE(is_closed(crowded));
    EXPECT_EQ(crowded.parts, 3u);  // no winding is carried across a crowded edge

    // A Moebius band of six quads: top point 2i, bottom 2i + 1, and the last
    // quad joins top to bottom.
    const double pi = std::acos(-1.0);
    Mesh band;
    for (int i = 0; i < 6; ++i) {
        double a = 2 * pi * i / 6, t = a / 2;
        for (double s : {0.3, -0.3})
            band.xyz.insert(band.xyz.end(), {static_cast<float>((2 + s * std::cos(t)) * std::cos(a)),
                                             static_cast<float>(s * std::sin(t)),
                                             static_cast<float>((2 + s * std::cos(t)) * std::sin(a))});
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        std::uint32_t a = 2 * i, b = 2 * i + 1;
        std::uint32_t c = i < 5 ? 2 * i + 2 : 1, d = i < 5 ? 2 * i + 3 : 0;
        band.faces.push_back({{a, b, d}, 1.0f});
        band.faces.push_back({{a, d, c}, 1.0f});
    }
    OrientStats twisted = orient_faces(band);
    EXPECT_EQ(twisted.parts, 1u);
    EXPECT_EQ(twisted.twisted_parts, 1u);
}

}  // namespace
