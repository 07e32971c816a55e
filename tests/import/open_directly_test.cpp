// kelver FILE on a mesh file: the same conversion as kelver-import's, the
// same notes and warnings (on standard error), the same failures, and the
// same frames as the scene kelver-import writes.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <assimp/Importer.hpp>
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "import.h"
#include "screen.h"

namespace {

const std::string models = "/usr/share/assimp/models/";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The notes and warnings of a conversion, but for the line that names where
// the scene went.
std::multiset<std::string> notes(const std::string& text) {
    std::multiset<std::string> kept;
    for (const std::string& line : lines_of(text))
        if (line.rfind("wrote ", 0) != 0) kept.insert(line);
    return kept;
}

// A headless run of kelver on file with the commands; returns the run, the
// last screen captured at png.
ProgramResult shown(const std::string& file, const std::string& png) {
    return run_kelver({file}, "render_mode smooth\ntheta 0.5\nphi 0.3\nmax_frames 3\ngo\nf",
                      {"KELVER_CAPTURE=" + png});
}

std::string without_rate(const std::string& out) { return out.substr(0, out.rfind(')')); }

TEST(OpenDirectlyTest, MeshFilesShowAsTheirConvertedScenes) {
    const char* files[] = {"glTF/CesiumMilkTruck/CesiumMilkTruck.gltf", "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                           "OBJ/spider.obj", "PLY/Wuson.ply", "STL/Spider_binary.stl"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string scene = temp_dir() + "/converted.scene";
        ProgramResult converted = screen::run_import_tool({models + file, scene});
        ASSERT_EQ(converted.status, 0) << converted.err;
        ProgramResult from_scene = shown(scene, temp_dir() + "/from-scene.png");
        ProgramResult direct = shown(models + file, temp_dir() + "/direct.png");
        EXPECT_EQ(direct.status, 0);
        EXPECT_EQ(without_rate(direct.out), without_rate(from_scene.out));
        EXPECT_EQ(notes(direct.err), notes(converted.out + converted.err));
        std::string frame = read_file(temp_dir() + "/direct.png");
        EXPECT_FALSE(frame.empty());
        EXPECT_EQ(frame, read_file(temp_dir() + "/from-scene.png")) << "the same bytes";
        EXPECT_GT(screen::lit_pixels(screen::read_png(temp_dir() + "/direct.png")), 100);
    }
}

// kelver-import's "-": the scene on standard output, the report with the
// warnings on standard error; nothing on standard output when it fails.
TEST(OpenDirectlyTest, ImporterWritesTheSceneToStandardOutput) {
    const std::string model = models + "OBJ/spider.obj";
    const std::string scene = temp_dir() + "/spider.scene";
    ProgramResult to_file = screen::run_import_tool({model, scene});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    ProgramResult to_out = screen::run_import_tool({model, "-"});
    EXPECT_EQ(to_out.status, 0);
    EXPECT_EQ(to_out.out, read_file(scene));
    EXPECT_EQ(notes(to_out.err), notes(to_file.out + to_file.err));
    EXPECT_EQ(lines_of(to_out.err).back(), lines_of(to_file.out).back().replace(6, scene.size(), "standard output"));

    ProgramResult failed = screen::run_import_tool({write_temp_file("no-area.obj", "v 0 0 0\nv 1 0 0\nf 1 1 2\n"), "-"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
}

// A failed conversion prints what kelver-import prints, ends with status 1
// and never reaches the command phase.
TEST(OpenDirectlyTest, FailuresAreTheImportersBeforeTheCommandPhase) {
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        {"missing", temp_dir() + "/no-such.obj"},
        {"empty", write_temp_file("empty.stl", "")},
        {"garbage", write_temp_file("garbage.ply", "ply\nformat nonsense\n\x01\x02")},
        {"a folder", [] { write_temp_file("folder.obj/inside", ""); return temp_dir() + "/folder.obj"; }()},
        {"a name that looks like an option", "-no-such.OBJ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramResult importer = screen::run_import_tool({"--", row.path, temp_dir() + "/out.scene"});
        ASSERT_EQ(importer.status, 1);
        ASSERT_EQ(importer.err.rfind("kelver-import: " + row.path + ": ", 0), 0u) << importer.err;
        ProgramResult run = run_kelver({row.path}, "max_frames 1\ngo\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, importer.err);
        EXPECT_EQ(run.out, "");
    }
}

// A grid of n x n points, folded so that it must be simplified: big enough
// that its conversion takes a while.
std::string big_grid_obj(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) text += "v " + std::to_string(i) + " " + std::to_string(j) + " " + std::to_string((i * j) % 7) + "\n";
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            int a = i * n + j + 1, b = a + 1, c = a + n, d = c + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + "\nf " +
                    std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(c) + "\n";
        }
    return text;
}

// Whether any process runs with text in its command line.
bool running_with(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline = read_file(entry.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) return true;
    }
    return false;
}

// The first child of process pid ("" while it has none).
std::string first_child(pid_t pid) {
    std::istringstream children(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::string first;
    children >> first;
    return first;
}

// A break while the converter works ends kelver as at any other time, and
// the converter with it.
TEST(OpenDirectlyTest, ABreakDuringTheConversionEndsBoth) {
    const std::string model = write_temp_file("big-grid.obj", big_grid_obj(500));
    // The converter's notes are held until the banner, so its progress is
    // seen in the processes: the signal goes once the converter's reading
    // child has come and gone, while the converter works on.
    bool reader_seen = false;
    ProgramResult run = run_kelver_watched(
        {model}, "max_frames 1\ngo\n", {},
        [&reader_seen](pid_t kelver, const ProgramResult&) {
            const std::string converter = first_child(kelver);
            if (converter.empty()) return false;
            const bool reading = !first_child(static_cast<pid_t>(std::stol(converter))).empty();
            reader_seen = reader_seen || reading;
            return reader_seen && !reading;
        },
        SIGTERM);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "") << "ended before the command phase";
    ASSERT_GE(run.err.size(), 17u);
    EXPECT_EQ(run.err.substr(run.err.size() - 17), "^C - aborting...\n") << run.err;
    // The converter is killed as kelver ends, and takes a moment to go.
    for (int look = 0; look < 1000 && running_with(model); ++look) usleep(10000);
    EXPECT_FALSE(running_with(model)) << "the converter lives on";
}

// kelver takes a name for a mesh file exactly when the import library reads
// its format.
TEST(OpenDirectlyTest, MeshEndingsAreTheImportLibrarysFormats) {
    std::string listed;
    Assimp::Importer().GetExtensionList(listed);  // "*.3d;*.3ds;..."
    std::set<std::string> library;
    for (std::size_t start = 0; start < listed.size();) {
        std::size_t end = std::min(listed.find(';', start), listed.size());
        library.insert(listed.substr(start + 2, end - start - 2));
        start = end + 1;
    }
    std::set<std::string> ours(mesh_file_extensions, mesh_file_extensions + mesh_file_extension_count);
    EXPECT_EQ(ours, library);
    for (const char* ending : {"obj", "stl", "ply", "off", "gltf", "glb", "dae", "3ds", "fbx", "x", "lwo", "ms3d", "blend"})
        EXPECT_EQ(ours.count(ending), 1u) << ending;
}

}  // namespace
