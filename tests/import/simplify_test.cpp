// Fitting the limits: dense and loose meshes, --max-triangles, the shape kept
// and the reflectance carried over.
#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "import.h"

namespace {

// A closed sphere in scene axes above both limits: 4034 points, 8064 triangles.
Mesh dense_sphere() { return fixtures::flip_y(fixtures::file_sphere(64, 64)); }

// Gives the size of the mesh's bounding box along x, y and z. It reads the points directly and not
// through the faces, so a point that no face names would widen the box too.
std::vector<float> extent(const Mesh& mesh) {
    // The bounds start reversed, so the first point replaces both of them. Coordinates have to lie
    // within ±1e30, and a mesh without points would come out with a negative size.
    std::vector<float> lo(3, 1e30f), hi(3, -1e30f), size(3);
    for (std::size_t p = 0; p < point_count(mesh); ++p)
        for (int r = 0; r < 3; ++r) {
            lo[r] = std::min(lo[r], mesh.xyz[3 * p + r]);
            hi[r] = std::max(hi[r], mesh.xyz[3 * p + r]);
        }
    for (int r = 0; r < 3; ++r) size[r] = hi[r] - lo[r];
    return size;
}

TEST(FitLimitsTest, MeshThatFitsIsLeftAsItIs) {
    Mesh mesh = fixtures::flip_y(fixtures::file_sphere(40, 36));  // 1406 points, 2808 triangles
    // fit_limits works on the mesh in place, so the comparison needs a copy taken before the call.
    const Mesh before = mesh;
    SimplifyStats stats = fit_limits(mesh, scene_max_triangles);
    EXPECT_FALSE(stats.simplified);
    EXPECT_EQ(mesh.xyz, before.xyz);
    ASSERT_EQ(mesh.faces.size(), before.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.faces[f].v[k], before.faces[f].v[k]);
}

TEST(FitLimitsTest, DenseClosedMeshFitsAndKeepsItsShapeAndWinding) {
    Mesh mesh = dense_sphere();
    ASSERT_GT(point_count(mesh), scene_max_points);
    ASSERT_GT(mesh.faces.size(), scene_max_triangles);
    // Taken before fit_limits changes the mesh. The volume is signed, so the ratio checked further
    // down would come out near -1, not 1, if the surface were turned inside out.
    const double volume = signed_volume(mesh);
    SimplifyStats stats = fit_limits(mesh, scene_max_triangles);
    EXPECT_TRUE(stats.simplified);
    EXPECT_FALSE(stats.sloppy);
    EXPECT_LE(mesh.faces.size(), scene_max_triangles);
    EXPECT_GE(mesh.faces.size(), scene_max_triangles * 9 / 10);  // uses the room it has
    EXPECT_LE(point_count(mesh), scene_max_points);
    EXPECT_GT(stats.error, 0.0f);
    EXPECT_LT(stats.error, 0.01f);
    EXPECT_NEAR(stats.scale, 2.0f, 0.01f);  // the sphere's extent
    // Still a closed surface wound as before, of nearly the same volume and
    // outline.
    OrientStats orient = orient_faces(mesh);
    EXPECT_TRUE(is_closed(orient));
    // orient_faces may turn faces itself. A count of zero shows that the simplified mesh already
    // had a consistent winding before this call.
    EXPECT_EQ(orient.flipped_faces, 0u);
    EXPECT_NEAR(signed_volume(mesh) / volume, 1.0, 0.02);
    for (float size : extent(mesh)) EXPECT_NEAR(size, 2.0f, 0.02f);
}

TEST(FitLimitsTest, FewerTrianglesOnRequest) {
    for (std::size_t wanted : {std::size_t{1000}, std::size_t{100}}) {
        SCOPED_TRACE(wanted);
        Mesh mesh = dense_sphere();
        fit_limits(mesh, wanted);
        EXPECT_LE(mesh.faces.size(), wanted);
        // The floor is looser than in the test above: a request for 100 has to leave 80 to 100
        // triangles.
        EXPECT_GE(mesh.faces.size(), wanted * 8 / 10);
        EXPECT_TRUE(is_closed(orient_faces(mesh)));
    }
}

TEST(FitLimitsTest, TooManyLoosePointsCostFaces) {
    // 700 separate triangles: few enough faces, but 2100 points.
    Mesh mesh;
    for (std::uint32_t t = 0; t < 700; ++t) {
        // Lays the triangles out on a grid 30 wide with spacing 1. Their legs are 0.5 long, so
        // neighbours never touch: t = 31 lands at x = 1, z = 1 and uses points 93, 94 and 95.
        const float x = static_cast<float>(t % 30), z = static_cast<float>(t / 30);
        mesh.xyz.insert(mesh.xyz.end(), {x, 0, z, x + 0.5f, 0, z, x, 0, z + 0.5f});
        mesh.faces.push_back({{3 * t, 3 * t + 1, 3 * t + 2}, 1.0f});
    }
    SimplifyStats stats = fit_limits(mesh, scene_max_triangles);
    EXPECT_TRUE(stats.simplified);
    EXPECT_LE(point_count(mesh), scene_max_points);
    EXPECT_GT(mesh.faces.size(), 0u);
    // With no shared corners, each face that stays costs three points, so the point limit decides
    // how many can stay.
    EXPECT_LE(mesh.faces.size(), scene_max_points / 3);
}

TEST(FitLimitsTest, FacesKeepTheReflectanceOfTheirSide) {
    // Upper half (scene y < 0) 0.25, lower half 0.75.
    Mesh mesh = dense_sphere();
    for (Face& face : mesh.faces) {
        // The sum of the three heights has the same sign as their mean, so it is not divided by 3.
        // A sum of exactly zero counts as the lower half.
        double y = 0;
        for (std::uint32_t v : face.v) y += mesh.xyz[3 * v + 1];
        face.reflectance = y < 0 ? 0.25f : 0.75f;
    }
    fit_limits(mesh, 500);
    ASSERT_GT(mesh.faces.size(), 0u);
    for (const Face& face : mesh.faces) {
        float lo = 1, hi = -1;
        for (std::uint32_t v : face.v) {
            lo = std::min(lo, mesh.xyz[3 * v + 1]);
            hi = std::max(hi, mesh.xyz[3 * v + 1]);
        }
        // Both values are exact in binary, so they can be compared with ==. A blend of the two
        // sides, such as 0.5, fails here.
        EXPECT_TRUE(face.reflectance == 0.25f || face.reflectance == 0.75f);
        // A large face near the equator may reach across it, and there either value passes. Faces
        // that lie wholly more than 0.2 to one side must carry that side's value.
        if (hi < -0.2f) {
            EXPECT_EQ(face.reflectance, 0.25f);
        }
        if (lo > 0.2f) {
            EXPECT_EQ(face.reflectance, 0.75f);
        }
    }
}

// mesh with other's points and faces added after its own.
Mesh joined(Mesh mesh, const Mesh& other) {
    const auto base = static_cast<std::uint32_t>(point_count(mesh));
    mesh.xyz.insert(mesh.xyz.end(), other.xyz.begin(), other.xyz.end());
    for (Face face : other.faces) {
        for (std::uint32_t& v : face.v) v += base;
        mesh.faces.push_back(face);
    }
    return mesh;
}

// A closed box from (x0, y0, z0) to (x1, y1, z1), wound as the converter
// winds: the unit cube in file axes, stretched, then turned to scene axes.
Mesh box(float x0, float y0, float z0, float x1, float y1, float z1) {
    Mesh cube = fixtures::file_cube();
    for (std::size_t p = 0; p < point_count(cube); ++p) {
        float* xyz = &cube.xyz[3 * p];
        xyz[0] = xyz[0] > 0.5f ? x1 : x0;
        xyz[1] = xyz[1] > 0.5f ? y1 : y0;
        xyz[2] = xyz[2] > 0.5f ? z1 : z0;
    }
    return fixtures::flip_y(cube);
}

// Faces whose corners all lie at x above the given value.
std::size_t faces_beyond(const Mesh& mesh, float x) {
    std::size_t count = 0;
    for (const Face& face : mesh.faces)
        count += mesh.xyz[3 * face.v[0]] > x && mesh.xyz[3 * face.v[1]] > x && mesh.xyz[3 * face.v[2]] > x;
    return count;
}

TEST(FitLimitsTest, ThinPartBesideADenseOneIsKept) {
    // A rod three times the sphere's radius long and a hundredth as thick
    // deviates from a line by less than the sphere cut to 200 faces
    // deviates from a sphere: simplified whole, it vanished.
    Mesh mesh = joined(dense_sphere(), box(1.5f, -0.01f, -0.01f, 4.5f, 0.01f, 0.01f));
    SimplifyStats stats = fit_limits(mesh, 200);
    EXPECT_LE(mesh.faces.size(), 200u);
    EXPECT_FALSE(stats.sloppy);
    EXPECT_GE(faces_beyond(mesh, 1.4f), 4u);
    for (float size : extent(mesh)) EXPECT_GT(size, 1.9f);
    EXPECT_NEAR(extent(mesh)[0], 5.5f, 0.05f);
}

TEST(FitLimitsTest, ManySmallPartsLeaveOutTheSmallestAndKeepTheRest) {
    // 300 cubes of a fifth of the sphere's radius, and 100 larger ones:
    // at their simplest they take more faces than the count, so simplified
    // whole they stalled and the whole went loose.
    Mesh mesh = dense_sphere();
    for (int i = 0; i < 400; ++i) {
        const float x = 2.0f + 0.5f * static_cast<float>(i % 20), z = 0.5f * static_cast<float>(i / 20);
        const float size = i % 4 == 0 ? 0.4f : 0.2f;
        mesh = joined(mesh, box(x, 0.0f, z, x + size, size, z + size));
    }
    SimplifyStats stats = fit_limits(mesh, 1000);
    EXPECT_LE(mesh.faces.size(), 1000u);
    EXPECT_LE(point_count(mesh), scene_max_points);
    EXPECT_FALSE(stats.sloppy);
    EXPECT_GT(stats.dropped_parts, 0u);
    EXPECT_GE(mesh.faces.size() - faces_beyond(mesh, 1.9f), 200u);  // the sphere keeps its detail
    // Every part left is closed and wound outward.
    OrientStats orient = orient_faces(mesh);
    EXPECT_TRUE(is_closed(orient));
    EXPECT_EQ(orient.flipped_faces, 0u);
}

// A face's corners as coordinates, in ascending order: the same face in two
// meshes whatever their point numbers.
std::vector<float> corners_of(const Mesh& mesh, const Face& face) {
    std::vector<std::vector<float>> corners;
    for (std::uint32_t v : face.v) corners.push_back({mesh.xyz[3 * v], mesh.xyz[3 * v + 1], mesh.xyz[3 * v + 2]});
    std::sort(corners.begin(), corners.end());
    std::vector<float> flat;
    for (const auto& c : corners) flat.insert(flat.end(), c.begin(), c.end());
    return flat;
}

TEST(FitLimitsTest, FacesLeftAsTheyWereKeepTheirOwnReflectance) {
    // Three materials in stripes one face wide: a point's first face
    // rarely tells its other faces' material.
    Mesh mesh = dense_sphere();
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        mesh.faces[f].reflectance = 0.25f * static_cast<float>(1 + f % 3);
    std::map<std::vector<float>, float> before;
    for (const Face& face : mesh.faces) before[corners_of(mesh, face)] = face.reflectance;
    fit_limits(mesh, scene_max_triangles);
    std::size_t unchanged = 0;
    for (const Face& face : mesh.faces) {
        const auto it = before.find(corners_of(mesh, face));
        if (it == before.end()) continue;
        ++unchanged;
        EXPECT_EQ(face.reflectance, it->second);
    }
    EXPECT_GT(unchanged, 100u);
}

TEST(FitLimitsTest, SliversThatJoiningWouldEraseStillGiveAScene) {
    // 1000 separate slivers a unit long and a millionth wide: too many
    // points, so the simplifier collapses them, losing parts; joined at a
    // ten-thousandth of the extent no face would be left at all.
    Mesh mesh;
    for (std::uint32_t t = 0; t < 1000; ++t) {
        const float x = static_cast<float>(t % 40) / 40.0f, z = static_cast<float>(t / 40) / 40.0f;
        mesh.xyz.insert(mesh.xyz.end(), {x, 0, z, x + 1e-6f, 0, z, x, 1, z});
        mesh.faces.push_back({{3 * t, 3 * t + 1, 3 * t + 2}, 1.0f});
    }
    fit_limits(mesh, scene_max_triangles);
    EXPECT_GT(mesh.faces.size(), 0u);
    EXPECT_LE(point_count(mesh), scene_max_points);
}

}  // namespace
