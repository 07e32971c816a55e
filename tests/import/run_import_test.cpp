// The built kelver-import end to end: its report, what kelver then shows of a
// converted solid, the limits and options, real models, and every error path.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "import.h"
#include "scene/scene.h"
#include "screen.h"

namespace {

namespace fs = std::filesystem;

// A scene file read with the program's own loader; empty on failure.
Scene load(const std::string& path) {
    // Starts out zeroed, so a file that cannot be opened gives counts of 0, which the callers'
    // checks on the counts then reject. The caller owns the arrays of a loaded scene and hands
    // them to release.
    Scene loaded{};
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return loaded;
    const char* failure = parse_scene(file, loaded);
    std::fclose(file);
    // The message is streamed only on failure, but the conditional keeps a null pointer out of the
    // string in any case.
    EXPECT_EQ(failure, nullptr) << path << ": " << (failure ? failure : "");
    return loaded;
}

// Also fits a scene that failed to load, as free accepts null. Resetting the scene leaves no
// dangling pointers, so a second call does no harm.
void release(Scene& s) {
    std::free(s.points);
    std::free(s.triangles);
    s = Scene{};
}

// The counts in the last report line.
std::pair<int, int> written_counts(const std::string& out) {
    // Without a match both counts are -1, which fails the equality or the lower bound that each
    // caller checks.
    std::smatch m;
    static const std::regex wrote("wrote .*: ([0-9]+) points, ([0-9]+) triangles\n$");
    if (!std::regex_search(out, m, wrote)) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

TEST(RunImportTest, ReportsEachStepOfACubeConversion) {
    const std::string in = write_temp_file("report/cube.obj", fixtures::obj_text(fixtures::file_cube()));
    const std::string out = temp_dir() + "/report/cube.scene";
    ProgramResult run = screen::run_import_tool({in, out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The OBJ reader gives every corner a point of its own; they are joined.
    EXPECT_EQ(run.out, "read " + in + ": 1 mesh, 36 points, 12 triangles\n"
                       "joined 28 identical points; dropped 0 triangles without area and 0 unused points\n"
                       "closed surface in 1 part; turned 0 faces to show the outside\n"
                       "wrote " + out + ": 8 points, 12 triangles\n");
    // Loading the scene checks that the file really holds what the report claims.
    Scene s = load(out);
    EXPECT_EQ(s.num_points, 8);
    EXPECT_EQ(s.num_triangles, 12);
    release(s);
}

// The cube with its +z face (toward the viewer at the start) at half
// reflectance, as OBJ with materials; optionally wound inside out.
std::string marked_cube(const std::string& name, bool inside_out) {
    // The material file goes into the same folder as the model, since the mtllib line names it
    // without a path.
    write_temp_file("marked/marks.mtl", "newmtl full\nKd 1 1 1\nnewmtl half\nKd 0.5 0.5 0.5\n");
    Mesh cube = fixtures::file_cube();
    if (inside_out) cube = fixtures::inverted(cube);
    // One entry for each triangle, in face order. The two marked entries pick the right quad of
    // the inverted cube as well, provided the inversion keeps the order of the faces.
    std::vector<std::string> materials(12, "full");
    materials[10] = materials[11] = "half";  // quad {1, 5, 7, 3}, the face z = 1
    return write_temp_file("marked/" + name + ".obj", fixtures::obj_text(cube, "mtllib marks.mtl\n", materials));
}

TEST(RunImportTest, ConvertedCubeShowsItsNearFacesAndNoBackFaces) {
    // Both windings must give the same result, because the conversion settles the winding itself
    // and does not rely on the file's.
    for (bool inside_out : {false, true}) {
        SCOPED_TRACE(inside_out ? "inside out in the file" : "wound outward in the file");
        const std::string name = inside_out ? "inverted" : "outward";
        const std::string scene_file = temp_dir() + "/marked/" + name + ".scene";
        ASSERT_EQ(screen::run_import_tool({marked_cube(name, inside_out), scene_file}).status, 0);

        // kelver's own normals: with the view along z, the faces drawn with
        // culling on (normal z below 0) are exactly those of the near face.
        scene = load(scene_file);
        ASSERT_EQ(scene.num_triangles, 12);
        // These two functions take no arguments and work on the program's global scene, which is
        // why the loaded scene goes there and not into a local variable.
        normalize_model();
        compute_normals();
        for (int t = 0; t < scene.num_triangles; ++t) {
            const Triangle& tri = scene.triangles[t];
            // After normalizing, the cube lies around the origin. A side triangle has corners at
            // both ends of z, so its smallest z is negative; only a triangle wholly on the near
            // face has all three above 0.
            const float z = std::min({scene.points[tri.pt0].z, scene.points[tri.pt1].z, scene.points[tri.pt2].z});
            SCOPED_TRACE(t);
            if (z > 0.0f) {
                EXPECT_LT(tri.nz, 0.0f);  // near face: drawn
                // Half of 255 is 127.5, and the fraction is cut off.
                EXPECT_EQ(tri.reflectance, 127);
            } else {
                // The sides are seen edge on, so their normal z can be exactly 0, which must count
                // as culled.
                EXPECT_GE(tri.nz, 0.0f);  // far face and sides: culled
            }
        }
        // Frees the global scene before the next round loads over it. The renders below get the
        // file's name, not this copy.
        release(scene);

        // And on the screen: face on, the centre shows the half-bright near
        // face with culling on as with it off; turned half round, the far
        // face at full brightness.
        const std::string face_on = "render_mode flat\ntheta 0\nphi 0\nmax_frames 1\n";
        // phi is kept below pi, so 3 radians: nearly half round.
        const std::string turned = "render_mode flat\ntheta 0\nphi 3\nmax_frames 1\n";
        // The picture is stored row by row, so a pixel's index is y times the width plus x.
        const int at = screen::viewport_centre_y * screen::width + screen::viewport_centre_x;
        const int near_culled = screen::render(scene_file, face_on + "culling on\ngo\n")[at];
        const int near_drawn_all = screen::render(scene_file, face_on + "culling off\ngo\n")[at];
        const int far_culled = screen::render(scene_file, turned + "culling on\ngo\n")[at];
        // Comes before the comparison because two black pixels would be equal as well.
        EXPECT_GT(near_culled, 0);
        EXPECT_EQ(near_culled, near_drawn_all);
        // Reflectance 255 against 127; the tilt changes the light a little.
        EXPECT_GT(far_culled, 3 * near_culled / 2);
    }
}

TEST(RunImportTest, FlipsUpright) {
    // A wedge whose top (file y = 1) is a single edge: after the flip that
    // edge holds the smallest y, the top of the screen.
    Mesh wedge;
    // Points 0 to 3 are the base at y = 0, and 4 and 5 the ridge at x = 0.5. No base corner has
    // that x, so the check below can tell them apart in whatever order the points are written.
    wedge.xyz = {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0.5f, 1, 0, 0.5f, 1, 1};
    wedge.faces = {{{0, 4, 1}, 1}, {{2, 3, 5}, 1}, {{0, 1, 3}, 1}, {{0, 3, 2}, 1},
                   {{0, 2, 5}, 1}, {{0, 5, 4}, 1}, {{1, 4, 5}, 1}, {{1, 5, 3}, 1}};
    const std::string out = temp_dir() + "/wedge.scene";
    ASSERT_EQ(screen::run_import_tool({write_temp_file("wedge.obj", fixtures::obj_text(wedge)), out}).status, 0);
    Scene s = load(out);
    // Stops here if loading failed, as the loop over no points would otherwise pass.
    ASSERT_EQ(s.num_points, 6);
    for (int p = 0; p < s.num_points; ++p) {
        SCOPED_TRACE(p);
        // The ridge goes from 1 to -1. The base may come out as negative zero, which compares
        // equal to 0.
        EXPECT_EQ(s.points[p].y, s.points[p].x == 0.5f ? -1.0f : 0.0f);
    }
    release(s);
}

TEST(RunImportTest, OpenMeshIsConvertedWithAWarning) {
    Mesh box = fixtures::file_cube();
    // Takes out both triangles of one quad, so the rim of the hole gives the 4 open edges in the
    // warning.
    box.faces.erase(box.faces.begin() + 6, box.faces.begin() + 8);  // no top
    const std::string in = write_temp_file("open.obj", fixtures::obj_text(box));
    ProgramResult run = screen::run_import_tool({in, temp_dir() + "/open.scene"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "kelver-import: warning: " + in +
                           " is not closed (4 open edges, 0 edges shared by more than two faces): which side is "
                           "outside is a guess from the enclosed volume\n");
    EXPECT_NE(run.out.find("open surface in 1 part"), std::string::npos);
    // 10 of the 12 triangles remain, but still all 8 points, since the sides use the corners of
    // the missing top.
    EXPECT_EQ(written_counts(run.out), std::make_pair(8, 10));
}

TEST(RunImportTest, MeshAboveTheLimitsIsSimplifiedToFit) {
    const std::string in = write_temp_file("dense.obj", fixtures::obj_text(fixtures::file_sphere(64, 64)));
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::size_t max_triangles;
    };
    const Row rows[] = {
        {"the program's limits", {}, scene_max_triangles},
        {"fewer on request", {"--max-triangles", "500"}, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = temp_dir() + "/dense.scene";
        std::vector<std::string> args = row.options;
        // Options are put before the two file names.
        args.insert(args.end(), {in, out});
        ProgramResult run = screen::run_import_tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // A sphere of 64 by 64 has 2 * 64 * 63 = 8064 triangles, and three separate corners for
        // each make 24192 points.
        EXPECT_NE(run.out.find("read " + in + ": 1 mesh, 24192 points, 8064 triangles\n"), std::string::npos) << run.out;
        // The pattern wants a 0 before the decimal point, so the largest error must stay below 1%
        // of the model's size.
        EXPECT_TRUE(std::regex_search(run.out, std::regex("\nsimplified to [0-9]+ triangles, [0-9]+ points: largest "
                                                          "error 0\\.[0-9]+% of the model's size \\(")))
            << run.out;
        auto [points, triangles] = written_counts(run.out);
        EXPECT_LE(triangles, static_cast<int>(row.max_triangles));
        // The result must also come close to the limit, so that detail is not thrown away
        // needlessly: a limit of 500 allows 450 to 500 triangles.
        EXPECT_GE(triangles, static_cast<int>(row.max_triangles * 9 / 10));
        EXPECT_LE(points, static_cast<int>(scene_max_points));
        Scene s = load(out);
        EXPECT_EQ(s.num_triangles, triangles);
        release(s);
        EXPECT_GT(screen::lit_pixels(screen::render(out, "render_mode smooth\nculling on\nmax_frames 2\ngo\n")), 1000);
    }
}

TEST(RunImportTest, SmallPartsLeftOutAreReported) {
    // A sphere among 400 cubes a tenth of its size, which at their simplest
    // would take all of 1000 faces.
    Mesh mesh = fixtures::file_sphere(64, 64);
    // The cubes stand in a grid of 20 by 20. They are 0.2 wide and 0.5 apart, so no two touch and
    // each stays a part of its own. A closed part needs at least 4 faces, and 400 * 4 = 1600 is
    // more than the 1000 allowed.
    for (int i = 0; i < 400; ++i) {
        Mesh cube = fixtures::file_cube();
        const float offset[3] = {2.0f + 0.5f * static_cast<float>(i % 20), 0.0f, 0.5f * static_cast<float>(i / 20)};
        // Coordinates lie flat as x, y, z in turn, so c % 3 is the axis.
        for (std::size_t c = 0; c < cube.xyz.size(); ++c) cube.xyz[c] = 0.2f * cube.xyz[c] + offset[c % 3];
        // Must be taken before the cube's points are appended, since it is the index its first
        // point will get.
        const auto base = static_cast<std::uint32_t>(point_count(mesh));
        mesh.xyz.insert(mesh.xyz.end(), cube.xyz.begin(), cube.xyz.end());
        for (Face face : cube.faces) {
            for (std::uint32_t& v : face.v) v += base;
            mesh.faces.push_back(face);
        }
    }
    const std::string in = write_temp_file("crowd.obj", fixtures::obj_text(mesh));
    ProgramResult run = screen::run_import_tool({"--max-triangles", "1000", in, temp_dir() + "/crowd.scene"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The two lines must follow each other directly, the parts left out being reported before the
    // simplified counts.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nleft out the [0-9]+ smallest parts to keep the shape of "
                                                      "the rest\nsimplified to [0-9]+ triangles")))
        << run.out;
    EXPECT_EQ(run.out.find("loosely"), std::string::npos) << run.out;
}

TEST(RunImportTest, ReflectanceOptionSetsEveryFace) {
    const std::string out = temp_dir() + "/grey.scene";
    const std::string in = write_temp_file("grey.obj", fixtures::obj_text(fixtures::file_cube()));
    ASSERT_EQ(screen::run_import_tool({"--reflectance", "0.3", in, out}).status, 0);
    Scene s = load(out);
    ASSERT_EQ(s.num_triangles, 12);
    // The fraction is cut off, not rounded; rounding up would give 77.
    for (int t = 0; t < s.num_triangles; ++t) EXPECT_EQ(s.triangles[t].reflectance, 76);  // 0.3 * 255 = 76.5
    release(s);
}

// A directory is read in no particular order, so the names are sorted to be compared with a fixed
// list. Hidden files are included.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RunImportTest, ErrorsSayWhichFileAndWhyAndLeaveNoOutput) {
    const std::string dir = temp_dir() + "/errors";
    // Makes the errors folder as well. The folder inside "taken" lets the test see that a failed
    // conversion leaves the contents of that folder alone.
    fs::create_directories(dir + "/taken/inside");
    const std::string cube = write_temp_file("errors/cube.obj", fixtures::obj_text(fixtures::file_cube()));
    const std::string lines = write_temp_file("errors/lines.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n");
    const std::string notes = write_temp_file("errors/notes.txt", "nothing here is a mesh\n");
    // The first and third points coincide, so the file does hold a triangle, but one without area.
    // That is why its message differs from the one for a file with only lines.
    const std::string flat = write_temp_file("errors/flat.obj", "v 0 0 0\nv 1 0 0\nv 0 0 0\nf 1 2 3\n");
    const std::string out = dir + "/out.scene";
    struct Row {
        const char* name;
        std::string input, output;
        std::string message;  // a regular expression for all of standard error
    };
    // Where the exact reason is left open, the pattern accepts any text that stays on one line.
    const Row rows[] = {
        {"missing input", dir + "/none.obj", out, "kelver-import: " + dir + "/none.obj: No such file or directory\n"},
        {"unknown format", notes, out, "kelver-import: " + notes + ": [^\n]+\n"},
        {"no triangles", lines, out, "kelver-import: " + lines + ": the file holds no triangles\n"},
        {"only faces without area", flat, out, "kelver-import: " + flat + ": the file holds no triangles with area\n"},
        {"output folder missing", cube, dir + "/none/out.scene",
         "kelver-import: " + dir + "/none/out.scene: No such file or directory\n"},
        {"output is a folder", cube, dir + "/taken", "kelver-import: " + dir + "/taken: [^\n]+\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult run = screen::run_import_tool({row.input, row.output});
        EXPECT_EQ(run.status, 1);
        // regex_match has to cover all of standard error, so a second message or the usage text
        // after the first would fail.
        EXPECT_TRUE(std::regex_match(run.err, std::regex(row.message))) << run.err;
        EXPECT_EQ(run.out.find("wrote"), std::string::npos);
        // Apart from the inputs nothing may be left: neither out.scene nor a hidden temporary
        // file, which this listing would show.
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"cube.obj", "flat.obj", "lines.obj", "notes.txt", "taken"}));
        EXPECT_EQ(listing(dir + "/taken"), std::vector<std::string>{"inside"});
    }
}

TEST(RunImportTest, OutputThatCannotBeWrittenIsAFailure) {
    const std::string in = write_temp_file("full/cube.obj", fixtures::obj_text(fixtures::file_cube()));
    const std::string out = temp_dir() + "/full/cube.scene";
    const std::vector<std::string> runs[] = {{in, out}, {"--help"}, {"--version"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        // Writes to /dev/full fail with "No space left on device". Here $0 is kelver-import and
        // "$@" its arguments, and exec passes its status through unchanged.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", KELVER_IMPORT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramResult run = run_program(argv, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kelver-import: standard output: No space left on device\n");
        // Matters for the conversion: if its report cannot be written, the scene must not appear
        // either.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(RunImportTest, CommandLineErrorsPrintTheUsage) {
    // In turn: no arguments, one file name too few, a limit that is too high, a reflectance above
    // 1 and an unknown option. No files a and b are made, as the arguments alone must cause the
    // refusal.
    const std::vector<std::vector<std::string>> cases = {{}, {"only.obj"}, {"--max-triangles", "3000", "a", "b"},
                                                         {"--reflectance", "2", "a", "b"}, {"--verbose", "a", "b"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        ProgramResult run = screen::run_import_tool(args);
        EXPECT_EQ(run.status, 1);
        const std::string usage = usage_text;
        EXPECT_EQ(run.err.rfind("kelver-import: ", 0), 0u) << run.err;
        // Has to stop the test, because with a shorter text the unsigned subtraction below would
        // wrap and substr would throw.
        ASSERT_GT(run.err.size(), usage.size());
        EXPECT_EQ(run.err.substr(run.err.size() - usage.size()), usage);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1 + std::count(usage.begin(), usage.end(), '\n'))
            << "one line of error before the usage";
        EXPECT_EQ(run.out, "");
    }
}

TEST(RunImportTest, RealModelsOfEachFormatLoadAndRender) {
    const std::string models = "/usr/share/assimp/models/";
    // Missing models fail the test rather than skip it, so the check cannot drop out unnoticed.
    ASSERT_TRUE(fs::exists(models)) << "Debian's assimp-testmodels is missing: scripts/deps test installs it";
    const char* files[] = {"STL/Spider_ascii.stl", "STL/Spider_binary.stl", "STL/sphereWithHole.stl", "OBJ/spider.obj",
                           "OBJ/WusonOBJ.obj",     "PLY/Wuson.ply",         "PLY/cube.ply",           "OFF/Wuson.off",
                           "OFF/Cube.off"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string out = temp_dir() + "/model.scene";
        ProgramResult run = screen::run_import_tool({models + file, out});
        // Every model is written to the same name, so after a failure the render below could show
        // the scene of the model before.
        ASSERT_EQ(run.status, 0) << run.err;
        auto [points, triangles] = written_counts(run.out);
        EXPECT_GT(triangles, 0);
        EXPECT_LE(triangles, static_cast<int>(scene_max_triangles));
        EXPECT_LE(points, static_cast<int>(scene_max_points));
        // Counting lit pixels instead of comparing pictures lets one check serve models of quite
        // different shapes.
        EXPECT_GT(screen::lit_pixels(screen::render(out, "render_mode smooth\nculling on\ntheta 0.5\nphi 0.3\nmax_frames 2\ngo\n")), 100);
    }
}

}  // namespace
