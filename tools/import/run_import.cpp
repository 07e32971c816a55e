// The whole conversion with its report: read, join, orient, fit, write.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "import.h"

namespace {

const char* plural(std::size_t count, const char* one, const char* many) { return count == 1 ? one : many; }

// "1 point", "2 points".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + plural(count, one, many);
}

void report_read(const ImportOptions& options, const ReadStats& read, std::FILE* out) {
    std::fprintf(out, "read %s: %s, %s, %s", options.input.c_str(), counted(read.meshes, "mesh", "meshes").c_str(),
                 counted(read.points, "point", "points").c_str(), counted(read.triangles, "triangle", "triangles").c_str());
    if (read.skipped > 0) std::fprintf(out, " (%zu points and lines left out)", read.skipped);
    std::fputc('\n', out);
}

void report_weld(const WeldStats& weld, std::FILE* out) {
    std::fprintf(out, "joined %s; dropped %s without area and %s\n",
                 counted(weld.joined, "identical point", "identical points").c_str(),
                 counted(weld.degenerate, "triangle", "triangles").c_str(),
                 counted(weld.unused, "unused point", "unused points").c_str());
}

// "closed", "open" (some edge has a face on one side only) or "non-manifold"
// (no such edge, but some edge is shared by more than two faces).
const char* surface_kind(const OrientStats& orient) {
    if (is_closed(orient)) return "closed";
    return orient.open_edges > 0 ? "open" : "non-manifold";
}

void report_orient(const ImportOptions& options, const OrientStats& orient, std::FILE* out, std::FILE* err) {
    std::fprintf(out, "%s surface in %s; turned %s to show the outside\n", surface_kind(orient),
                 counted(orient.parts, "part", "parts").c_str(), counted(orient.flipped_faces, "face", "faces").c_str());
    std::fflush(out);  // the warnings follow the report line they belong to
    const char* guess = "which side is outside is a guess from the enclosed volume";
    if (orient.open_edges > 0)
        std::fprintf(err, "kelver-import: warning: %s is not closed (%zu open edges, %zu edges shared by more than two faces): %s\n",
                     options.input.c_str(), orient.open_edges, orient.crowded_edges, guess);
    else if (orient.crowded_edges > 0)
        std::fprintf(err, "kelver-import: warning: %s is non-manifold (%s shared by more than two faces): %s\n",
                     options.input.c_str(), counted(orient.crowded_edges, "edge", "edges").c_str(), guess);
    if (orient.twisted_parts > 0)
        std::fprintf(err, "kelver-import: warning: %s has %s whose faces cannot all be wound one way\n",
                     options.input.c_str(), counted(orient.twisted_parts, "part", "parts").c_str());
}

void report_fit(const Mesh& mesh, const SimplifyStats& fit, std::FILE* out) {
    if (!fit.simplified) return;
    if (fit.dropped_parts > 0)
        std::fprintf(out, "left out the %s to keep the shape of the rest\n",
                     counted(fit.dropped_parts, "smallest part", "smallest parts").c_str());
    std::fprintf(out, "simplified%s to %s, %s: largest error %.3g%% of the model's size (%.3g units)\n",
                 fit.sloppy ? " (loosely, the surface could not keep its shape at this count)" : "",
                 counted(mesh.faces.size(), "triangle", "triangles").c_str(),
                 counted(point_count(mesh), "point", "points").c_str(), 100.0 * static_cast<double>(fit.error),
                 static_cast<double>(fit.error) * static_cast<double>(fit.scale));
}

int fail(std::FILE* err, const std::string& file, const std::string& why) {
    progress_clear();
    std::fflush(nullptr);  // the report so far comes before the error
    std::fprintf(err, "kelver-import: %s: %s\n", file.c_str(), why.c_str());
    return 1;
}

// True when output names the input file itself (the same file through a
// symlink or a hard link too): writing it would destroy the model.
bool is_the_input(const ImportOptions& options) {
    struct stat in {}, out {};
    if (options.output == standard_output_name) return false;
    return stat(options.input.c_str(), &in) == 0 && stat(options.output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

// "" while everything reported so far has reached out, else why not.
std::string report_failure(std::FILE* out) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return "";
    return errno != 0 ? std::strerror(errno) : "write error";
}

// The scene on standard output. It is written once every step has gone
// well, so a failed conversion writes none of it.
std::string write_scene_out(const Mesh& mesh, std::FILE* out) {
    errno = 0;
    if (print_scene(mesh, out) && std::fflush(out) == 0) return "";
    return errno != 0 ? std::strerror(errno) : "write error";
}

// The joining and the orienting, each a stage of the progress shown.
WeldStats joined(Mesh& mesh) {
    progress_stage("joining");
    const WeldStats stats = weld_points(mesh);
    progress_stage_done();
    return stats;
}

OrientStats oriented(Mesh& mesh) {
    progress_stage("orienting");
    const OrientStats stats = orient_faces(mesh);
    progress_stage_done();
    return stats;
}

}  // namespace

int run_import(const ImportOptions& options, std::FILE* out, std::FILE* err) {
    if (is_the_input(options)) return fail(err, options.output, "is the input file");
    // With the scene on standard output, the report goes with the warnings.
    const bool scene_out = options.output == standard_output_name;
    std::FILE* report = scene_out ? err : out;
    progress_start(options.progress_fd, err);
    Mesh mesh;
    ReadStats read;
    progress_stage("reading");
    std::string why = read_model_contained(options.input, mesh, read, options.limits);
    if (!why.empty()) return fail(err, options.input, why);
    progress_stage_done();
    report_read(options, read, report);
    report_weld(joined(mesh), report);
    if (mesh.faces.empty()) return fail(err, options.input, "the file holds no triangles with area");
    report_orient(options, oriented(mesh), report, err);
    progress_stage("simplifying");
    SimplifyStats fit = fit_limits(mesh, options.max_triangles);
    if (mesh.faces.empty()) return fail(err, options.input, "the mesh cannot be simplified to fit");
    // The outside was settled on the whole surface; the simplifier keeps
    // each face's winding, so what is left is not guessed at again.
    progress_stage_done();
    report_fit(mesh, fit, report);
    if (options.fixed_reflectance)
        for (Face& face : mesh.faces) face.reflectance = options.reflectance;
    // A report that cannot be written is a failure, found before the scene
    // is; on standard error it is not (the scene is what the run is for).
    why = scene_out ? "" : report_failure(report);
    if (!why.empty()) return fail(err, "standard output", why);
    progress_stage("writing");
    why = scene_out ? write_scene_out(mesh, out) : write_scene(mesh, options.output);
    if (!why.empty()) return fail(err, scene_out ? "standard output" : options.output, why);
    progress_stage_done();
    std::fprintf(report, "wrote %s: %s, %s\n", scene_out ? "standard output" : options.output.c_str(), counted(point_count(mesh), "point", "points").c_str(),
                 counted(mesh.faces.size(), "triangle", "triangles").c_str());
    return 0;
}
