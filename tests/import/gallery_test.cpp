// The bundled examples: each loads, shows with culling on, and is wound so
// that its outside faces the viewer.
#include <filesystem>

#include <gtest/gtest.h>

#include "import.h"
#include "scene/scene.h"
#include "screen.h"

namespace {

// The loaded scene as the importer's mesh record.
Mesh mesh_of(const Scene& s) {
    Mesh mesh;
    for (int p = 0; p < s.num_points; ++p) mesh.xyz.insert(mesh.xyz.end(), {s.points[p].x, s.points[p].y, s.points[p].z});
    for (int t = 0; t < s.num_triangles; ++t) {
        const Triangle& tri = s.triangles[t];
        mesh.faces.push_back({{static_cast<std::uint32_t>(tri.pt0), static_cast<std::uint32_t>(tri.pt1),
                               static_cast<std::uint32_t>(tri.pt2)},
                              tri.reflectance / 255.0f});
    }
    return mesh;
}

TEST(GalleryTest, EveryExampleLoadsShowsAndFacesOutward) {
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(source_path("examples"))) {
        if (entry.path().extension() != ".scene") continue;
        ++examples;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        Scene loaded{};
        std::FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        const char* failure = parse_scene(file, loaded);
        std::fclose(file);
        ASSERT_EQ(failure, nullptr) << failure;
        Mesh mesh = mesh_of(loaded);
        std::free(loaded.points);
        std::free(loaded.triangles);

        // Winding already consistent and outward: orienting changes nothing.
        OrientStats stats = orient_faces(mesh);
        EXPECT_EQ(stats.flipped_faces, 0u);
        EXPECT_EQ(stats.twisted_parts, 0u);
        if (is_closed(stats)) {
            EXPECT_LT(signed_volume(mesh), 0.0);
        }
        EXPECT_GT(screen::lit_pixels(screen::render(path, "culling on\ntheta 0.5\nphi 0.35\nmax_frames 1\ngo\n")), 500);
    }
    EXPECT_GE(examples, 4);
}

}  // namespace
