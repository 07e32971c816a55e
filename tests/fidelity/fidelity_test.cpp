// The converter's scenes against their source models, measured by the
// fidelity tool as kelver draws them; and the measurement itself, which
// must tell a faithful scene from a wrong one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fidelity.h"

namespace {

const std::string models = "/usr/share/assimp/models/";

// The model as read and joined, the way the tool reads its source.
Mesh source_of(const std::string& path) {
    Mesh mesh;
    ReadStats read;
    EXPECT_EQ(read_model_contained(path, mesh, read), "");
    weld_points(mesh);
    return mesh;
}

std::string scene_text(const Mesh& mesh) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_TRUE(out && print_scene(mesh, out));
    if (out) std::fclose(out);
    std::string scene(text ? text : "", size);
    std::free(text);
    return scene;
}

Fidelity measure(const Mesh& source, const std::string& scene) {
    Fidelity result;
    EXPECT_EQ(measure_fidelity(source, scene, result), "");
    EXPECT_EQ(result.frames.size(), static_cast<std::size_t>(fidelity_frames));
    return result;
}

struct Case {
    const char* model;
    double overlap, blocks;  // the least each must reach
    double turned;           // the most of the scene's pixels where a face turned away is in front
};

// Models with nothing to simplify show as their sources do, but for the
// rims that culling leaves off; the simplified ones keep within the bounds
// of a faithful conversion. The house is many small parts and thin slabs,
// which simplifying the mesh whole once broke into patches.
TEST(FidelityTest, ConvertedModelsShowAsTheirSources) {
    const Case cases[] = {
        {"Collada/sphere.dae", 0.99, 0.99, 0.001},
        {"3DS/fels.3ds", 0.99, 0.99, 0.001},
        {"STL/Spider_binary.stl", 0.97, 0.95, 0.01},
        {"Collada/duck.dae", faithful_overlap, faithful_blocks, 0.005},
        {"Collada/teapots.DAE", faithful_overlap, faithful_blocks, 0.005},
        {"OBJ/WusonOBJ.obj", faithful_overlap, faithful_blocks, 0.01},
        {"IFC/AC14-FZK-Haus.ifc", faithful_overlap, faithful_blocks, 0.025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string path = models + c.model;
        std::string why;
        const std::string scene = convert_to_text(path, why);
        ASSERT_EQ(why, "");
        const Fidelity result = measure(source_of(path), scene);
        EXPECT_GE(overlap(result.total), c.overlap);
        EXPECT_GE(block_share(result.total), c.blocks);
        EXPECT_LE(turned_share(result.total), c.turned);
    }
}

// The duck's scene turned inside out, and cut to a few dozen faces: both
// fall below the bounds, the first in its greys (the silhouette stays) and
// with faces turned away in front of most of what it shows, the second in
// overlap and greys.
TEST(FidelityTest, WrongScenesFallBelowTheBounds) {
    const Mesh source = source_of(models + "Collada/duck.dae");
    Mesh inside_out = source;
    orient_faces(inside_out);
    fit_limits(inside_out, scene_max_triangles);
    for (Face& face : inside_out.faces) std::swap(face.v[1], face.v[2]);
    const Fidelity turned = measure(source, scene_text(inside_out));
    EXPECT_LT(block_share(turned.total), 0.5);
    EXPECT_GT(turned_share(turned.total), 0.3);

    Mesh coarse = source;
    orient_faces(coarse);
    fit_limits(coarse, 40);
    const Fidelity cut = measure(source, scene_text(coarse));
    EXPECT_LT(overlap(cut.total), faithful_overlap);
    EXPECT_LT(block_share(cut.total), faithful_blocks);
}

// The very scene the source makes when nothing is simplified matches it
// pixel for pixel in every block and all but the rims of its silhouette.
TEST(FidelityTest, PicturesOfOneMeshAgree) {
    Mesh sphere = source_of(models + "Collada/sphere.dae");
    orient_faces(sphere);
    const Fidelity result = measure(sphere, scene_text(sphere));
    EXPECT_GE(overlap(result.total), 0.99);
    EXPECT_EQ(result.total.same_blocks, result.total.blocks);
    EXPECT_GT(result.total.blocks, 1000);
}

}  // namespace
