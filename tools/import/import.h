// kelver-import: turns a mesh file of any format Assimp reads into a scene
// file kelver shows upright, from outside and within its limits.
//
// The steps, in the order run_import calls them:
//   read_model    Assimp reads and triangulates; every node's meshes are merged
//                 with the node's transform applied, and y is flipped. It runs
//                 in a child process (read_model_contained), so that whatever
//                 the library does with a hostile file, this program lives.
//   weld_points   identical points become one; faces without three distinct
//                 points go; points no face uses go.
//   orient_faces  winding made consistent across shared edges, then each
//                 connected part turned so its enclosed volume is negative.
//   fit_limits    meshoptimizer simplifies until the counts fit.
//   write_scene   numbers that read back to the same floats, written to a
//                 temporary file beside the output and renamed over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The largest scene kelver loads: 1900 points or 2900 triangles are refused.
constexpr std::size_t scene_max_points = 1899;
constexpr std::size_t scene_max_triangles = 2899;

// Reflectance of a face whose file gives it no diffuse colour.
constexpr float default_reflectance = 1.0f;

struct Face {
    std::uint32_t v[3];  // point numbers from 0; the scene file counts from 1
    float reflectance;   // 0..1
};

// One merged triangle mesh in scene axes: x right, y down, z toward the viewer.
struct Mesh {
    std::vector<float> xyz;   // x y z of each point, in the file's units
    std::vector<Face> faces;
};

// Bounds on one contained reading. A zero takes the bound that
// import_limits_for gives for the input's size.
struct ImportLimits {
    std::size_t memory = 0;  // bytes the reading may take beyond what the program holds already
    double seconds = 0.0;    // wall-clock seconds the reading may take
};

struct ImportOptions {
    std::string input;                               // the mesh file
    std::string output;                              // the scene file to write
    std::size_t max_triangles = scene_max_triangles; // --max-triangles, 1..2899
    bool fixed_reflectance = false;                  // --reflectance given
    float reflectance = default_reflectance;         // its value, 0..1
    ImportLimits limits;                             // the command line keeps the defaults
    int progress_fd = -1;                            // --progress-fd, -1 without it
};

// What read_model found in the file, before any joining.
struct ReadStats {
    std::size_t meshes = 0;     // mesh instances merged (a mesh used by two nodes counts twice)
    std::size_t points = 0;     // points of those instances
    std::size_t triangles = 0;  // triangles of those instances
    std::size_t skipped = 0;    // point and line primitives left out
};

struct WeldStats {
    std::size_t joined = 0;      // points merged into an identical one
    std::size_t degenerate = 0;  // faces dropped for naming one point twice
    std::size_t unused = 0;      // points dropped because no face names them
};

struct OrientStats {
    std::size_t parts = 0;           // edge-connected groups of faces
    std::size_t open_edges = 0;      // edges with a face on one side only
    std::size_t crowded_edges = 0;   // edges shared by three or more faces
    std::size_t twisted_parts = 0;   // parts no winding makes consistent (Moebius-like)
    std::size_t flipped_faces = 0;   // faces whose winding was reversed
};

// A closed mesh has every edge shared by exactly two faces.
inline bool is_closed(const OrientStats& stats) { return stats.open_edges == 0 && stats.crowded_edges == 0; }

struct SimplifyStats {
    bool simplified = false;  // false when the mesh already fitted
    bool sloppy = false;      // the topology-keeping pass stalled; the sloppy one finished
    std::size_t dropped_parts = 0;  // smallest parts left out so that the rest could keep their topology
    float error = 0.0f;       // largest deviation, relative to the mesh's extent
    float scale = 0.0f;       // the extent that error is relative to, in file units
};

// Number of points of mesh.
inline std::size_t point_count(const Mesh& mesh) { return mesh.xyz.size() / 3; }

// Reads the command line into options; after "--" every word is a file
// name. Returns "" or what is wrong with it.
// Called by main.
std::string parse_options(int argc, char** argv, ImportOptions& options);

// The usage line printed with a command-line error.
extern const char* const usage_text;

// What --help prints.
extern const char* const help_text;

// The reflectance of a diffuse colour: its luminance, clamped to 0..1.
float diffuse_luminance(float red, float green, float blue);

// Reads path into mesh (scene axes) in this process. Returns "" or the reason
// it cannot be read. The file and everything it refers to must be regular
// files, the references inside the model's folder. A crash, hang or runaway
// allocation of the import library takes this process with it: programs call
// read_model_contained. Called by read_model_contained's child and the tests.
std::string read_model(const std::string& path, Mesh& mesh, ReadStats& stats);

// The bounds of a reading of size bytes: 64 bytes of memory per byte of the
// file but at least 1 GiB, and 4 s per MB but at least 10 s; never more than
// half the machine's memory, nor more than 120 s.
ImportLimits import_limits_for(std::uintmax_t size);

// The entry point for any program that opens mesh files. Reads path into
// mesh as read_model does, but in a child process that sends the mesh back
// through a pipe, within limits (zero fields scaled to the file's size).
// Returns "" or the reason, and then mesh is empty; a fault of the import
// library gives "the import library failed on this file (crashed with signal
// 11, Segmentation fault)", "(ran out of memory, over 1024 MB)" or "(took too
// long, over 10 s)"; a child ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT
// gives "the reading was interrupted (signal 2, Interrupt)". A FIFO,
// directory or device is refused before anything is opened.
//
// Whoever calls it: nothing buffered in a stdio stream is written twice
// (all streams are flushed before the fork and the child never flushes);
// the child restores every signal to its default and dies with the caller
// (a Ctrl-C reaches both; a signal to the caller alone kills the child
// through PR_SET_PDEATHSIG); it is always reaped before this returns. The
// caller must not ignore SIGCHLD. In a program with threads, call it from
// the thread that lives longest, as the child dies when that thread ends.
std::string read_model_contained(const std::string& path, Mesh& mesh, ReadStats& stats, ImportLimits limits = {});

// Joins points with identical coordinates, drops faces that name a point
// twice and points no face names; keeps the order of first use otherwise.
WeldStats weld_points(Mesh& mesh);

// Gives the faces' points the numbers renumber gives (each point to one that
// renumber keeps as it is; an empty renumber keeps every number), drops the
// faces that then name a point twice, and numbers the points of xyz anew in
// the order the faces first name them into kept_xyz, leaving out the points
// no face names. Returns the number of faces dropped. Called by weld_points,
// and by fit_limits on the simplified faces.
std::size_t compact_points(std::vector<Face>& faces, const std::vector<float>& xyz,
                           const std::vector<std::uint32_t>& renumber, std::vector<float>& kept_xyz);

// Signed volume enclosed by the faces (negative for a closed mesh wound the
// way kelver draws it from outside), in cubic file units.
double signed_volume(const Mesh& mesh);

// Makes the winding agree across shared edges and turns every connected part
// so that its enclosed volume is negative; a flat open part keeps the file's
// winding.
OrientStats orient_faces(Mesh& mesh);

// Simplifies mesh, whose points are all different (as weld_points leaves
// them), until it has at most max_triangles faces and at most
// scene_max_points points; a face the simplifier left keeps its
// reflectance, a new one takes it by majority of its corners. A mesh that
// fits is left as it is.
SimplifyStats fit_limits(Mesh& mesh, std::size_t max_triangles);

// Writes mesh as scene text to file. Returns false on a write error.
bool print_scene(const Mesh& mesh, std::FILE* file);

// Writes mesh to path through a temporary file renamed over it, so a failure
// leaves no partial file. Returns "" or the reason.
std::string write_scene(const Mesh& mesh, const std::string& path);

// Progress, for a conversion long enough to want it. With fd >= 0, a line
// "STAGE PERCENT\n" goes to fd at each stage's start and whenever its
// percentage changes; otherwise, when err is a terminal, one line on it is
// rewritten in place from half a second into the run and erased at each
// stage's end (and by a break); else nothing is shown. Stages are lower-case
// words: reading, joining, orienting, simplifying, writing.
// Called by run_import before anything else is shown.
void progress_start(int fd, std::FILE* err);

// A stage begins, at 0%.
void progress_stage(const char* stage);

// The running stage is fraction (0..1) done; cheap when nothing changes.
void progress_at(double fraction);

// The running stage is done: 100%, and the terminal line erased so that the
// report's next line starts clean.
void progress_stage_done();

// Erases the terminal line before other text goes to the terminal.
void progress_clear();

// The output name that sends the scene to standard output.
constexpr const char* standard_output_name = "-";

// The whole tool: read, join, orient, fit, write, with the report on out and
// warnings and errors on err. With the output "-" the scene text goes to out,
// once it is complete, and the report to err. Returns the exit status, 0 or 1.
int run_import(const ImportOptions& options, std::FILE* out, std::FILE* err);

// The temporary name write_scene writes path under: ".NAME.XXXXXX" in
// path's folder, NAME cut to 200 bytes so that it fits the file system.
std::string hidden_temporary_pattern(const std::string& path);

// Makes the temporary file from pattern (mkstemp) and has a break (SIGINT,
// SIGTERM, SIGHUP, where they have their default action) remove it until
// end_guard; returns its descriptor, or -1 with errno set. Called by
// write_scene, which calls end_guard once the file is renamed or removed.
int make_guarded_temporary(std::string& pattern);
void end_guard();
