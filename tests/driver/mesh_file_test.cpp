// Which names on the command line are mesh files, converted on the way in,
// and which are scene files, loaded as they always were.
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "support/run_program.h"

namespace {

TEST(MeshFileTest, NamesEndingInAnImportedFormatAreMeshFiles) {
    struct Row {
        const char* name;
        bool mesh;
    };
    const Row rows[] = {
        {"model.obj", true},          {"MODEL.STL", true},        {"dir.scene/model.Gltf", true},
        {"model.glb", true},          {"model.ply", true},        {"model.off", true},
        {"model.mesh.xml", true},     {"model.x", true},          {".obj", true},
        {"model.scene", false},       {"torus.scene", false},     {"model.obj.scene", false},
        {"obj", false},               {"modelobj", false},        {"model.objx", false},
        {"model.", false},            {"", false},                {"dir.obj/model", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_mesh_file_name(row.name), row.mesh);
    }
}

// A scene file whose name is not a mesh format's goes to the scene loader and
// keeps its messages, whatever it holds.
TEST(MeshFileTest, OtherNamesKeepTheSceneLoadersMessages) {
    std::string odd = write_temp_file("mesh.txt", "o cube\nv 0 0 0\n");
    ProgramResult run = run_kelver({odd}, "go\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "malloc failed...");
    EXPECT_EQ(run.out, "");
}

// Without kelver-import beside it, kelver says so and ends before the
// command phase; scene files still load.
TEST(MeshFileTest, NoConverterBesideTheProgram) {
    std::string lone = temp_dir() + "/lone/kelver";
    write_temp_file("lone/kelver", read_file(KELVER_BINARY));
    ASSERT_EQ(chmod(lone.c_str(), 0755), 0);
    std::string model = write_temp_file("model.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ProgramResult run = run_program({lone, model}, "go\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelver: " + model + ": cannot convert it: kelver-import is not installed beside kelver\n");
    EXPECT_EQ(run.out, "");
    ProgramResult scene = run_program({lone, source_path("examples/tetrahedron.scene")}, "max_frames 1\ngo\n");
    EXPECT_EQ(scene.status, 0) << scene.err;
}

}  // namespace
