// Reading through Assimp: formats, the y flip, node transforms, materials and
// files that give no mesh.
#include <algorithm>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "import.h"

namespace {

using Corner = std::tuple<float, float, float>;

std::set<Corner> corners_of(const Mesh& mesh) {
    std::set<Corner> out;
    for (std::size_t p = 0; p < point_count(mesh); ++p) out.insert({mesh.xyz[3 * p], mesh.xyz[3 * p + 1], mesh.xyz[3 * p + 2]});
    return out;
}

// The corners of the unit cube moved by (ox, oy, oz), in scene axes.
std::set<Corner> scene_cube_corners(float ox, float oy, float oz) {
    std::set<Corner> out;
    for (int i = 0; i < 8; ++i)
        out.insert({static_cast<float>(i >> 2 & 1) + ox, -(static_cast<float>(i >> 1 & 1) + oy), static_cast<float>(i & 1) + oz});
    return out;
}

// The fixtures' own convention, which the tests below build on.
TEST(ReadModelTest, FixtureSolidsAreWoundOutwardInFileAxes) {
    EXPECT_DOUBLE_EQ(signed_volume(fixtures::file_cube()), 1.0);
    EXPECT_NEAR(signed_volume(fixtures::file_sphere(24, 32)), 4.0 * std::acos(-1.0) / 3.0, 0.05);
}

TEST(ReadModelTest, CubeFromObjAndBinaryStlIsTheSameSolidUpsideDown) {
    const Mesh cube = fixtures::file_cube(2, 10, 20);
    const std::pair<const char*, std::string> files[] = {
        {"cube.obj", fixtures::obj_text(cube)},
        {"cube.stl", fixtures::stl_binary(cube)},
    };
    for (const auto& [name, contents] : files) {
        SCOPED_TRACE(name);
        Mesh mesh;
        ReadStats stats;
        ASSERT_EQ(read_model(write_temp_file(name, contents), mesh, stats), "");
        EXPECT_EQ(stats.meshes, 1u);
        EXPECT_EQ(stats.triangles, 12u);
        weld_points(mesh);
        EXPECT_EQ(point_count(mesh), 8u);
        EXPECT_EQ(mesh.faces.size(), 12u);
        // y is negated; x and z are as in the file.
        EXPECT_EQ(corners_of(mesh), scene_cube_corners(2, 10, 20));
        // The flip mirrors the solid, which turns the file's outward winding
        // into the one kelver shows from outside.
        EXPECT_DOUBLE_EQ(signed_volume(mesh), -1.0);
        for (const Face& face : mesh.faces) EXPECT_EQ(face.reflectance, 1.0f);
    }
}

TEST(ReadModelTest, EveryNodePlacesItsMeshWithItsWholeTransform) {
    // A tetrahedron, wound outward, used by two nodes under one parent: one
    // moved, one mirrored in x (which must not turn its faces inside out).
    Mesh tetra;
    tetra.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    tetra.faces = {{{0, 2, 1}, 1.0f}, {{0, 1, 3}, 1.0f}, {{0, 3, 2}, 1.0f}, {{1, 2, 3}, 1.0f}};
    ASSERT_DOUBLE_EQ(signed_volume(tetra), 1.0 / 6.0);
    const std::string nodes = R"([{"children":[1],"translation":[0,100,0]},)"
                              R"({"children":[2,3],"scale":[2,2,2]},)"
                              R"({"mesh":0,"translation":[10,0,0]},)"
                              R"({"mesh":0,"scale":[-1,1,1]}])";
    Mesh mesh;
    ReadStats stats;
    ASSERT_EQ(read_model(write_temp_file("two.gltf", fixtures::gltf_text(tetra, nodes)), mesh, stats), "");
    EXPECT_EQ(stats.meshes, 2u);
    EXPECT_EQ(stats.points, 8u);
    EXPECT_EQ(stats.triangles, 8u);
    // Parent first: p -> 2 * (p + (10, 0, 0)) + (0, 100, 0), and 2 * (-x, y, z) + (0, 100, 0); then y negated.
    const std::set<Corner> expected = {{20, -100, 0}, {22, -100, 0}, {20, -102, 0}, {20, -100, 2},
                                       {0, -100, 0},  {-2, -100, 0}, {0, -102, 0},  {0, -100, 2}};
    EXPECT_EQ(corners_of(mesh), expected);
    // Both copies enclose 8/6 with kelver's winding; an unhandled mirror
    // would cancel one against the other.
    EXPECT_DOUBLE_EQ(signed_volume(mesh), -2.0 * 8.0 / 6.0);
}

TEST(ReadModelTest, ReflectanceIsTheLuminanceOfEachFacesMaterial) {
    write_temp_file("colours.mtl", "newmtl red\nKd 1 0 0\nnewmtl grey\nKd 0.5 0.5 0.5\nnewmtl white\nKd 1 1 1\n");
    // Four separate triangles: one before any material, then one of each.
    std::string obj = "mtllib colours.mtl\n";
    for (int t = 0; t < 4; ++t) {
        const std::string x = std::to_string(3 * t);
        obj += "v " + x + " 0 0\nv " + x + " 1 0\nv " + x + " 0 1\n";
    }
    obj += "f 1 2 3\nusemtl red\nf 4 5 6\nusemtl grey\nf 7 8 9\nusemtl white\nf 10 11 12\n";
    Mesh mesh;
    ReadStats stats;
    ASSERT_EQ(read_model(write_temp_file("colours.obj", obj), mesh, stats), "");
    ASSERT_EQ(mesh.faces.size(), 4u);
    // Assimp groups faces by material, so match them by their x.
    for (const Face& face : mesh.faces) {
        const float x = mesh.xyz[3 * face.v[0]];
        const float expected = x == 3 ? 0.2126f : x == 6 ? 0.5f : 1.0f;
        SCOPED_TRACE(x);
        EXPECT_FLOAT_EQ(face.reflectance, expected);
    }
}

TEST(ReadModelTest, FilesWithoutTrianglesSayWhy) {
    struct Row {
        const char* name;
        std::string file;
        std::string contents;
        std::string reason;  // "" for any non-empty reason from Assimp
    };
    const Row rows[] = {
        {"points and lines only", "lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\np 1\n", "the file holds no triangles"},
        {"not a mesh format", "notes.txt", "these are not the triangles you are looking for\n", ""},
        {"truncated binary STL", "short.stl", std::string("binary") + std::string(80, '\0') + "\x05", ""},
        {"a face naming a point the file lacks", "bad.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 9\n",
         "a face names a point the mesh does not have"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mesh mesh;
        ReadStats stats;
        std::string why = read_model(write_temp_file(row.file, row.contents), mesh, stats);
        if (row.reason.empty())
            EXPECT_NE(why, "");
        else
            EXPECT_EQ(why, row.reason);
    }
    Mesh mesh;
    ReadStats stats;
    EXPECT_EQ(read_model(temp_dir() + "/missing.obj", mesh, stats), "No such file or directory");
}

TEST(ReadModelTest, RefusesCoordinatesBeyondFloat) {
    Mesh mesh;
    ReadStats stats;
    // A node scale takes a finite point past the largest float.
    Mesh tri;
    tri.xyz = {0, 0, 0, 3e38f, 0, 0, 0, 1, 0};
    tri.faces = {{{0, 1, 2}, 1.0f}};
    std::string path = write_temp_file("huge.gltf", fixtures::gltf_text(tri, R"([{"mesh":0,"scale":[10,1,1]}])"));
    EXPECT_EQ(read_model(path, mesh, stats), "a point has a coordinate that is not a finite number");
}

}  // namespace
