// In-process set-up for the benchmarks, in the program's own start-up order.
#include "bench_scene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/driver.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

// Generates or reads a model, gets it into the shared scene arrays, and exposes the settings and
// counts that a frame benchmark needs. Both loaders end alike: normalise, compute normals, make
// the buffers. The torus is written out as scene text and sent through parse_scene instead of
// filling the arrays directly. A benchmark then takes settings from bench_params, hands them to
// bench_start_rendering and counts pixels after a frame; loading comes first because it also makes
// the depth rows that are counted.
constexpr double torus_big = 1.0;     // radius of the ring's centre line
constexpr double torus_small = 0.42;  // radius of the tube

// parse_scene reads from a FILE, so the string is opened as one in memory; read mode leaves its
// characters unchanged despite the const_cast. A non-null result is the failure message and ends
// the process, so no benchmark runs on a half-read model.
void load_text(const std::string& text) {
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const char* failure = file ? parse_scene(file, scene) : "fmemopen failed\n";
    if (file) std::fclose(file);
    if (failure) {
        std::fputs(failure, stderr);
        std::exit(1);
    }
    normalize_model();
    compute_normals();
    bench_make_buffers();
}

struct Face {
    int a, b, c;
};

// Six times the signed volume the faces enclose; negative when every face's
// (P1 - P0) x (P2 - P0) points into the solid, as culling wants.
double signed_volume(const std::vector<double>& p, const std::vector<Face>& faces) {
    // Each term is a . (b x c), six times the signed volume of the tetrahedron from the origin to
    // one face. Over a closed surface the parts outside the solid cancel.
    double total = 0.0;
    for (const Face& f : faces) {
        const double* a = &p[3 * f.a];
        const double* b = &p[3 * f.b];
        const double* c = &p[3 * f.c];
        total += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                 a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return total;
}

}  // namespace

// The scene arrays of earlier models are simply left behind, as the program
// never frees its own either.
void bench_make_buffers() {
    if (!depth_buffer) depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
    if (!color_buffer) color_buffer = alloc_color_buffer();
}

void bench_clear_buffers() {
    bench_make_buffers();
    std::memset(color_buffer, 0, color_buffer_bytes);
    for (int y = 0; y < viewport_height; ++y) std::memset(depth_buffer[y], 0, viewport_width * sizeof(std::int16_t));
}

void bench_load_example(const std::string& name) {
    std::string path = std::string(KELVER_SOURCE_DIR) + "/examples/" + name + ".scene";
    load_scene(path.c_str());
    normalize_model();
    compute_normals();
    bench_make_buffers();
}

void bench_load_torus(int major, int minor) {
    std::vector<double> points;
    for (int i = 0; i < major; ++i) {
        const double u = 2.0 * M_PI * i / major;
        for (int j = 0; j < minor; ++j) {
            const double v = 2.0 * M_PI * j / minor;
            const double r = torus_big + torus_small * std::cos(v);
            points.insert(points.end(), {r * std::cos(u), torus_small * std::sin(v), r * std::sin(u)});
        }
    }
    // The modulo closes the grid both ways, so the last cells share the first points. For 10 x 5,
    // index(9, 4) is 49 and index(10, 5) is 0.
    auto index = [&](int i, int j) { return (i % major) * minor + (j % minor); };
    std::vector<Face> faces;
    for (int i = 0; i < major; ++i)
        for (int j = 0; j < minor; ++j) {
            const int a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1), d = index(i, j + 1);
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
        }
    // Both triangles of a cell run the same way round, so one sign decides for the whole mesh, and
    // swapping two corners reverses a face.
    if (signed_volume(points, faces) > 0.0)
        for (Face& f : faces) std::swap(f.b, f.c);
    // A coordinate lies within 1.42 of zero, so a point line takes at most 30 characters of the
    // 96.
    std::string text = std::to_string(points.size() / 3) + "\n";
    char line[96];
    for (std::size_t i = 0; i < points.size(); i += 3) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", points[i], points[i + 1], points[i + 2]);
        text += line;
    }
    text += std::to_string(faces.size()) + "\n";
    for (const Face& f : faces) {
        std::snprintf(line, sizeof line, "%d %d %d 1.0\n", f.a + 1, f.b + 1, f.c + 1);
        text += line;
    }
    load_text(text);
}

// A mode missing from a test takes its other branch: flat_sun_synch gives render_mode 0, culling 1
// and sun_synch 1.
RenderParams bench_params(BenchMode mode, float scale) {
    RenderParams settings = default_params;
    settings.scale = scale;
    settings.render_mode = mode == BenchMode::smooth || mode == BenchMode::smooth_no_culling ||
                                   mode == BenchMode::smooth_sun_synch
                               ? 1
                               : 0;
    settings.culling = mode == BenchMode::flat_no_culling || mode == BenchMode::smooth_no_culling ? 0 : 1;
    settings.sun_synch = mode == BenchMode::flat_sun_synch || mode == BenchMode::smooth_sun_synch ? 1 : 0;
    return settings;
}

void bench_start_rendering(const RenderParams& settings) {
    // prepare_run takes no arguments, so the settings must be in params before the call.
    params = settings;
    prepare_run();
}

long bench_covered_pixels() {
    long covered = 0;
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) covered += depth_buffer[y][x] != depth_clear;
    return covered;
}
