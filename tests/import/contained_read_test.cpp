// Hostile model files end to end through run_import: what the import library
// crashes, aborts, hangs or runs out of memory on, references that leave the
// model's folder, files that are not regular, an output that is the input.
// Each is refused with one line and no output, or read without harm.
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "import.h"

namespace {

namespace fs = std::filesystem;

// Under the sanitizers there is no address-space limit (their shadow memory
// needs terabytes of it): a runaway allocation is stopped by the watch on
// the child's resident memory, or by the sanitizer's own allocator, which
// ends the child with a status of its own. Only "failed" is certain there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

const std::string& folder() {
    static const std::string dir = [] {
        fs::create_directories(temp_dir() + "/hostile/model/sub");
        fs::create_directories(temp_dir() + "/hostile/secret");
        return temp_dir() + "/hostile/model";
    }();
    return dir;
}

std::string put(const std::string& name, const std::string& bytes) {
    folder();
    return write_temp_file("hostile/" + name, bytes);
}

std::string fifo(const std::string& name) {
    const std::string path = folder() + "/" + name;
    unlink(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

// One triangle (0,0,0) (1,0,0) (0,1,0) as 36 bytes of float32.
std::string triangle_bytes() {
    std::string data;
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) fixtures::put_f32(data, f);
    return data;
}

// A glTF whose one triangle comes from the buffer file uri.
std::string gltf_buffer(const std::string& uri) {
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"buffers":[{"byteLength":36,"uri":")" +
           uri + R"("}],"bufferViews":[{"buffer":0,"byteLength":36}],"accessors":[{"bufferView":0,)"
                 R"("componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})";
}

// A chain of count glTF nodes, each the parent of the next, the last holding the mesh.
std::string nested_gltf(int count) {
    std::string nodes = "[";
    for (int i = 0; i + 1 < count; ++i) nodes += "{\"children\":[" + std::to_string(i + 1) + "]},";
    nodes += "{\"mesh\":0}]";
    Mesh tri;
    tri.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    tri.faces = {{{0, 1, 2}, 1.0f}};
    return fixtures::gltf_text(tri, nodes);
}

std::string nested_collada(int count) {
    std::string text = R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" )"
                       R"(version="1.4.1"><library_visual_scenes><visual_scene id="s">)";
    for (int i = 0; i < count; ++i) text += "<node>";
    for (int i = 0; i < count; ++i) text += "</node>";
    return text + R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
}

// Two tetrahedra wound outward that share the edge from (0,0,0) to (1,0,0)
// and nothing else: every edge has two faces but that one, which has four.
std::string edge_sharing_tetrahedra() {
    return "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 0 -1 0\nv 0 0 -1\n"
           "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
           "f 1 5 2\nf 1 2 6\nf 1 6 5\nf 2 5 6\n";
}

struct Paths {
    std::string input;
    std::string output;  // "" for the folder's out.scene
};

struct Row {
    const char* name;
    std::function<Paths()> make;  // writes the fixture
    int status;
    std::string message;          // a part of standard error
    double seconds = 0.0;         // the reading's time bound; 0 for the default
    std::size_t memory = 0;       // its memory bound; 0 for the default
    bool run_in_folder = false;   // the input named relative to the model's folder
};

// The rows whose message depends on an address-space limit.
std::string memory_message() {
    return sanitized ? "the import library failed on this file (" : "the import library failed on this file (ran out of memory, over 256 MB)";
}

std::vector<Row> rows() {
    const std::string ply_head = "ply\nformat ascii 1.0\n";
    const std::string ply_faces = "property float x\nproperty float y\nproperty float z\nelement face 1\n"
                                  "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    const std::string fail = "the import library failed on this file (";
    std::string cube_points;
    for (int i = 0; i < 8; ++i) cube_points += std::to_string(i >> 2 & 1) + " " + std::to_string(i >> 1 & 1) + " " + std::to_string(i & 1) + "\n";
    return {
        {"RAW with two groups (a null child node)", [] { return Paths{put("model/two.raw", "a\n0 0 0 1 0 0 0 1 0\n\nb\n0 0 1 1 0 1 0 1 1\n"), ""}; }, 0, ""},
        {"10,000 nested glTF nodes", [] { return Paths{put("model/deep.gltf", nested_gltf(10000)), ""}; }, 0, ""},
        {"OFF counting two faces with one", [] { return Paths{put("model/short.off", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"), ""}; },
         1, fail + "crashed with signal 6, Aborted)"},
        {"binary PLY header of 42 bytes", [] { return Paths{put("model/head.ply", std::string("ply\nformat binary_littlelem\0\0\0\200999999999en", 42)), ""}; },
         1, fail + "crashed with signal 11, Segmentation fault)"},
        {"Collada with 7,000 nested nodes", [] { return Paths{put("model/deep.dae", nested_collada(7000)), ""}; }, 1,
         fail + "crashed with signal 11, Segmentation fault)"},
        {"PLY without end_header", [=] { return Paths{put("model/endless.ply", ply_head), ""}; }, 1, fail + "took too long, over 0.5 s)", 0.5},
        {"PLY of 2,000,000,000 points", [=] { return Paths{put("model/huge.ply", ply_head + "element vertex 2000000000\n" + ply_faces), ""}; },
         1, memory_message(), 0.0, 256u << 20},
        {"OFF of 353,535,235,358 points", [=] { return Paths{put("model/huge.off", "OFF\n353535235358 6 0\n" + cube_points + "4 0 1 3 2\n"), ""}; },
         1, memory_message(), 0.0, 256u << 20},
        {"a FIFO as the model", [] { return Paths{fifo("pipe.obj"), ""}; }, 1, "pipe.obj: is not a regular file (a FIFO)\n"},
        {"a directory as the model", [] {
             fs::create_directories(folder() + "/x.obj");
             return Paths{folder() + "/x.obj", ""};
         }, 1, "x.obj: is a directory\n"},
        {"a glTF buffer in the folder", [] {
             put("model/tri.bin", triangle_bytes());
             return Paths{put("model/inside.gltf", gltf_buffer("tri.bin")), ""};
         }, 0, ""},
        {"a glTF buffer in a subfolder", [] {
             put("model/sub/tri.bin", triangle_bytes());
             return Paths{put("model/below.gltf", gltf_buffer("sub/tri.bin")), ""};
         }, 0, ""},
        {"a glTF buffer outside the folder", [] {
             put("secret/key.bin", triangle_bytes());
             return Paths{put("model/up.gltf", gltf_buffer("../secret/key.bin")), ""};
         }, 1, "up.gltf: refers to ../secret/key.bin, which is outside the model's folder\n"},
        {"a glTF buffer at an absolute path", [] {
             put("secret/key.bin", triangle_bytes());
             return Paths{put("model/absolute.gltf", gltf_buffer(temp_dir() + "/hostile/secret/key.bin")), "../out.scene"};
         }, 1, "refers to " + temp_dir() + "/hostile/secret/key.bin, which is outside the model's folder\n", 0.0, 0, true},
        {"a glTF buffer through a symlink that leaves the folder", [] {
             put("secret/key.bin", triangle_bytes());
             fs::remove(folder() + "/link.bin");
             fs::create_symlink("../secret/key.bin", folder() + "/link.bin");
             return Paths{put("model/linked.gltf", gltf_buffer("link.bin")), ""};
         }, 1, "linked.gltf: refers to link.bin, which is outside the model's folder\n"},
        {"a glTF buffer that is a FIFO", [] {
             fifo("buffer.bin");
             return Paths{put("model/piped.gltf", gltf_buffer("buffer.bin")), ""};
         }, 1, "piped.gltf: refers to buffer.bin, which is not a regular file\n"},
        {"an OBJ material library outside the folder", [] {
             put("secret/colours.mtl", "newmtl red\nKd 1 0 0\n");
             return Paths{put("model/up.obj", "mtllib ../secret/colours.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), ""};
         }, 1, "up.obj: refers to ../secret/colours.mtl, which is outside the model's folder\n"},
        {"an OBJ material library that is a FIFO", [] {
             fifo("colours.mtl");
             return Paths{put("model/piped.obj", "mtllib colours.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), ""};
         }, 1, "piped.obj: refers to colours.mtl, which is not a regular file\n"},
        {"the output is the input", [] {
             const std::string path = put("model/same.obj", fixtures::obj_text(fixtures::file_cube()));
             return Paths{path, path};
         }, 1, "same.obj: is the input file\n"},
        {"the output is a symlink to the input", [] {
             const std::string path = put("model/target.obj", fixtures::obj_text(fixtures::file_cube()));
             fs::remove(folder() + "/target.scene");
             fs::create_symlink("target.obj", folder() + "/target.scene");
             return Paths{path, folder() + "/target.scene"};
         }, 1, "target.scene: is the input file\n"},
        {"the output is a hard link to the input", [] {
             const std::string path = put("model/linked.obj", fixtures::obj_text(fixtures::file_cube()));
             fs::remove(folder() + "/linked.scene");
             fs::create_hard_link(path, folder() + "/linked.scene");
             return Paths{path, folder() + "/linked.scene"};
         }, 1, "linked.scene: is the input file\n"},
        {"no open edges, one edge of four faces", [] { return Paths{put("model/pair.obj", edge_sharing_tetrahedra()), ""}; }, 0,
         "pair.obj is non-manifold (1 edge shared by more than two faces): which side is outside is a guess from the "
         "enclosed volume\n"},
    };
}

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// Runs run_import on the row's files; the working folder is the model's
// folder for the run when the row asks for it.
int import(const Row& row, const Paths& paths, std::string& out, std::string& err) {
    ImportOptions options;
    options.input = paths.input;
    options.output = paths.output;
    options.limits.seconds = row.seconds;
    options.limits.memory = row.memory;
    const fs::path before = fs::current_path();
    if (row.run_in_folder) {
        fs::current_path(folder());
        options.input = fs::path(paths.input).filename();
    }
    std::FILE* out_file = std::tmpfile();
    std::FILE* err_file = std::tmpfile();
    int status = run_import(options, out_file, err_file);
    fs::current_path(before);
    out = contents(out_file);
    err = contents(err_file);
    std::fclose(out_file);
    std::fclose(err_file);
    return status;
}

TEST(ContainedReadTest, HostileFilesAreRefusedInOneLineOrReadWithoutHarm) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Paths paths = row.make();
        if (paths.output.empty()) paths.output = temp_dir() + "/hostile/out.scene";
        fs::remove(temp_dir() + "/hostile/out.scene");
        const std::string output_path = row.run_in_folder ? folder() + "/" + paths.output : paths.output;
        const bool output_existed = fs::exists(fs::symlink_status(output_path));
        const std::string output_before = output_existed ? read_file(output_path) : "";
        const std::string input_before = fs::is_regular_file(paths.input) ? read_file(paths.input) : "";

        std::string out, err;
        EXPECT_EQ(import(row, paths, out, err), row.status) << err;
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
        if (row.status != 0) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(err.rfind("kelver-import: ", 0), 0u) << err;
        }
        // Nothing written but a successful scene; the input never touched.
        if (fs::is_regular_file(paths.input)) {
            EXPECT_EQ(read_file(paths.input), input_before);
        }
        if (row.status == 0)
            EXPECT_NE(out.find("wrote"), std::string::npos);
        else if (output_existed)
            EXPECT_EQ(read_file(output_path), output_before);
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(output_path)));
    }
}


// The children of process pid ("" while it has none).
std::string children_of(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    return read_file(task);
}

TEST(ContainedReadTest, ASignalToTheCallerAloneEndsTheReadingChildToo) {
    // The reading child of a killed kelver-import becomes this process's
    // child, so that its end can be awaited here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string endless = put("model/stuck.ply", "ply\nformat ascii 1.0\n");
    const pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        freopen("/dev/null", "w", stderr);
        execl(KELVER_IMPORT_BINARY, KELVER_IMPORT_BINARY, endless.c_str(), (temp_dir() + "/stuck.scene").c_str(), nullptr);
        _exit(127);
    }
    std::string reader;
    for (int tries = 0; tries < 10000 && reader.empty(); ++tries) {
        reader = children_of(tool);
        if (reader.empty()) usleep(1000);
    }
    ASSERT_FALSE(reader.empty()) << "kelver-import started no reading child";
    const pid_t child = std::stoi(reader);
    kill(tool, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // The child spins for ever unless it dies with its caller.
    pid_t gone = 0;
    for (int tries = 0; tries < 5000 && gone == 0; ++tries) {
        gone = waitpid(child, &status, WNOHANG);
        if (gone == 0) usleep(1000);
    }
    EXPECT_EQ(gone, child) << "the reading child outlived kelver-import";
    if (gone == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

namespace {

// A caller that survives a break at the terminal (kelver handles SIGINT)
// hears that the reading was interrupted, not that the library failed.
TEST(ContainedReadTest, AChildEndedByABreakIsReportedAsInterrupted) {
    const std::string endless = put("model/interrupted.ply", "ply\nformat ascii 1.0\n");
    // The break reaches the child alone: a thread here sends it once the
    // reading child exists.
    const pid_t self = getpid();
    std::thread breaker([self] {
        std::string reader;
        for (int tries = 0; tries < 10000 && reader.empty(); ++tries) {
            reader = children_of(self);
            if (reader.empty()) usleep(1000);
        }
        if (!reader.empty()) kill(std::stoi(reader), SIGINT);
    });
    Mesh mesh;
    ReadStats stats;
    const std::string why = read_model_contained(endless, mesh, stats, {0, 20.0});
    breaker.join();
    EXPECT_EQ(why, "the reading was interrupted (signal 2, Interrupt)");
    EXPECT_TRUE(mesh.faces.empty());
}

}  // namespace

namespace {

// A caller that holds much memory already (kelver with its buffers, the
// fuzzer with its corpus) still has the whole bound for the reading: the
// child starts with every page of the caller counted as its own.
TEST(ContainedReadTest, TheMemoryBoundIsOnWhatTheReadingAdds) {
    constexpr std::size_t bound = 64u << 20;
    std::vector<char> held(2 * bound);
    for (std::size_t i = 0; i < held.size(); i += 4096) held[i] = 1;  // resident, not just reserved
    Mesh mesh;
    ReadStats stats;
    const std::string cube = put("model/held.obj", fixtures::obj_text(fixtures::file_cube()));
    EXPECT_EQ(read_model_contained(cube, mesh, stats, {bound, 0.0}), "");
    EXPECT_EQ(mesh.faces.size(), 12u);
    EXPECT_EQ(held[4096], 1);
}

}  // namespace

namespace {

// The bounds grow with the file, but stop below what the machine has and at
// a fixed time: a 400 MB file may not take 27 minutes and 25.6 GB.
TEST(ContainedReadTest, TheBoundsGrowWithTheFileUpToACeiling) {
    const double half_memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) / 2.0 * static_cast<double>(sysconf(_SC_PAGESIZE));
    const double gib = 1024.0 * 1024.0 * 1024.0;
    struct Row {
        std::uintmax_t size;
        double memory;   // bytes, before the ceiling of half the machine's memory
        double seconds;
    };
    const Row rows[] = {
        {0, gib, 10.0},
        {1000000, gib, 10.0},
        {5000000, gib, 20.0},
        {20000000, 64.0 * 20000000, 80.0},
        {400000000, 64.0 * 400000000, 120.0},
        {UINTMAX_C(1) << 40, 64.0 * static_cast<double>(UINTMAX_C(1) << 40), 120.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        const ImportLimits limits = import_limits_for(row.size);
        EXPECT_NEAR(static_cast<double>(limits.memory), std::min(row.memory, half_memory), 4096.0);
        EXPECT_DOUBLE_EQ(limits.seconds, row.seconds);
    }
}

}  // namespace
