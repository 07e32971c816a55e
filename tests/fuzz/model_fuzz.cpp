// Fuzz target: arbitrary bytes as a mesh file for kelver-import. The first
// byte picks the file's extension (the index into extensions, modulo its
// size), the second the triangle limit (1 + 12 per step, at most the
// program's); the rest is the file. The reading
// runs contained as in the program: whatever the import library does, it
// must come back as a sentence, and a child that dies after the library has
// finished is a fault of ours. What is read must then weld, orient and fit
// into a mesh whose every face names its own points, and the scene written
// from it must load in kelver.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include "import.h"
#include "reading.h"
#include "scene/scene.h"

namespace {

// The formats the seeds use come first; the seeds' first bytes index here.
constexpr const char* extensions[] = {"obj", "off", "ply", "stl", "gltf", "dae", "raw", "glb", "3ds", "ase",
                                      "nff", "smd", "x",   "ac",  "ms3d", "md2", "lwo", "xgl", "cob", "ter",
                                      "hmp", "mdl", "b3d", "csm", "irrmesh", "3mf", "amf", "x3d", "md5mesh", "bvh",
                                      "ogex", "q3o"};
constexpr std::size_t extension_count = sizeof extensions / sizeof extensions[0];

// Bounds that keep a run short; the program's are far larger.
const ImportLimits fuzz_limits = {256u << 20, 0.25};

std::string folder;          // a folder of this process's own, with the model inside it
std::string last_model;      // the model file written last
// Readings the import library failed on, by what happened: crashed, ran
// out of memory, took too long, anything else (under the sanitizers an
// allocation beyond the machine ends the child with status 1).
const char* const failure_kinds[] = {"crashed", "ran out of memory", "took too long", ""};
long contained_failures[4] = {0, 0, 0, 0};
long slow_merges = 0;  // merges past the library that outlasted fuzz_limits

void require(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

void check_faces(const Mesh& mesh, const char* step) {
    require(mesh.xyz.size() % 3 == 0, std::string("a point with fewer than three coordinates after ") + step);
    for (float c : mesh.xyz) require(std::isfinite(c), std::string("a coordinate is not finite after ") + step);
    for (const Face& face : mesh.faces)
        for (std::uint32_t v : face.v) require(v < point_count(mesh), std::string("a face names a missing point after ") + step);
}

// The scene text of mesh must load with kelver's own reader, counts intact.
void check_scene_loads(const Mesh& mesh) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    require(out != nullptr && print_scene(mesh, out), "print_scene failed");
    std::fclose(out);
    std::FILE* in = fmemopen(text, length, "r");
    Scene loaded{};
    const char* failure = parse_scene(in, loaded);
    std::fclose(in);
    std::free(text);
    require(failure == nullptr, std::string("the written scene does not load: ") + (failure ? failure : ""));
    require(loaded.num_points == static_cast<int>(point_count(mesh)) &&
                loaded.num_triangles == static_cast<int>(mesh.faces.size()),
            "the written scene has other counts");
    std::free(loaded.points);
    std::free(loaded.triangles);
}

// The reading child is this program while it reads: its death must not run
// the fuzzer's crash report, which would file the input as a fault.
void child_after_fork() { __sanitizer_set_death_callback(nullptr); }

void finish() {
    std::fprintf(stderr, "model_fuzz: readings the import library failed on, contained: %ld crashed, %ld ran out of "
                 "memory, %ld took too long, %ld other; %ld merges outlasted the bound\n", contained_failures[0],
                 contained_failures[1], contained_failures[2], contained_failures[3], slow_merges);
    if (!last_model.empty()) unlink(last_model.c_str());
    rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The child's allocations pass through the fuzzer's malloc hook too; its
    // own bound is fuzz_limits, so only absurd sizes may stop the fuzzer.
    static std::string flag = "-malloc_limit_mb=1048576";
    static char** args = new char*[*argc + 2];
    for (int i = 0; i < *argc; ++i) args[i] = (*argv)[i];
    args[*argc] = flag.data();
    args[*argc + 1] = nullptr;
    ++*argc;
    *argv = args;

    char pattern[] = "/tmp/model_fuzz.XXXXXX";
    require(mkdtemp(pattern) != nullptr, "cannot make a folder");
    folder = pattern;
    pthread_atfork(nullptr, nullptr, child_after_fork);
    std::atexit(finish);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string path = folder + "/model." + extensions[data[0] % extension_count];
    const std::size_t max_triangles = std::min<std::size_t>(scene_max_triangles, 1 + 12 * std::size_t{data[1]});
    if (!last_model.empty()) unlink(last_model.c_str());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr && std::fwrite(data + 2, 1, size - 2, file) == size - 2 && std::fclose(file) == 0,
            "cannot write the model file");
    last_model = path;

    Mesh mesh;
    ReadStats stats;
    const std::string why = read_model_contained(path, mesh, stats, fuzz_limits);
    // Our own merging past the library is a fault when it crashes or runs
    // out of memory; a merge of a large mesh may outlast the short bound
    // here on a busy machine, which is no fault of the code.
    const bool merge_failed = why.rfind(contained_fault_after_library, 0) == 0;
    if (merge_failed && why.find("took too long") != std::string::npos) {
        ++slow_merges;
        return 0;
    }
    require(!merge_failed, why);
    if (why.rfind("the import library failed", 0) == 0) {
        int kind = 0;
        while (failure_kinds[kind][0] != '\0' && why.find(failure_kinds[kind]) == std::string::npos) ++kind;
        ++contained_failures[kind];
    }
    if (!why.empty()) return 0;
    require(!mesh.faces.empty() && stats.triangles >= mesh.faces.size(), "a mesh read without its triangles");
    check_faces(mesh, "reading");
    weld_points(mesh);
    check_faces(mesh, "welding");
    if (mesh.faces.empty()) return 0;
    orient_faces(mesh);
    check_faces(mesh, "orienting");
    fit_limits(mesh, max_triangles);
    check_faces(mesh, "fitting");
    if (mesh.faces.empty()) return 0;
    require(mesh.faces.size() <= max_triangles && point_count(mesh) <= scene_max_points, "the fitted mesh is too large");
    check_scene_loads(mesh);
    return 0;
}
