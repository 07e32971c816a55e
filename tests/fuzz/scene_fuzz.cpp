// Fuzz target: arbitrary bytes as a scene file. The loader must refuse them
// with one of its messages or load a model that normalises into radius 0.99
// with finite normals, and that model must draw inside the viewport in both
// lighting modes, with and without culling.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "driver/driver.h"
#include "harness.h"
#include "params/params.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

constexpr const char* messages[] = {
    "num_points must be less than 1900...\n",
    "num_triangles must be less than 2900...\n",
    "malloc failed...",
    "error in input file...\n",
    "error in input file - invalid point reference...\n",
};

// Rounding of the factor and of each coordinate may put a point a few float
// steps beyond 0.99.
constexpr double radius_limit = 0.99 * (1.0 + 1e-6);

bool known_message(const char* failure) {
    for (const char* message : messages)
        if (std::strcmp(failure, message) == 0) return true;
    return false;
}

void check_loaded(const Scene& s) {
    require(s.num_points >= 1 && s.num_points <= max_points, "point count outside 1..1899");
    require(s.num_triangles >= 1 && s.num_triangles <= max_triangles, "triangle count outside 1..2899");
    for (int i = 0; i < s.num_points; ++i) {
        const Point& p = s.points[i];
        require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z), "a coordinate is not finite");
    }
    for (int i = 0; i < s.num_triangles; ++i) {
        const Triangle& t = s.triangles[i];
        for (std::int16_t corner : {t.pt0, t.pt1, t.pt2})
            require(corner >= 0 && corner < s.num_points, "a point reference outside the model");
    }
}

void check_normalised() {
    for (int i = 0; i < scene.num_points; ++i) {
        const Point& p = scene.points[i];
        const double x = p.x, y = p.y, z = p.z;
        require(std::isfinite(x) && std::isfinite(y) && std::isfinite(z), "a normalised coordinate is not finite");
        require(std::sqrt(x * x + y * y + z * z) <= radius_limit, "a point lies beyond radius 0.99");
    }
}

// Face normals have length 1 or are zero; vertex normals are means of them,
// so no longer than 1; the corners add up to three per face.
void check_normals() {
    for (int i = 0; i < scene.num_triangles; ++i) {
        const Triangle& t = scene.triangles[i];
        const double length = std::sqrt(static_cast<double>(t.nx) * t.nx + static_cast<double>(t.ny) * t.ny +
                                         static_cast<double>(t.nz) * t.nz);
        require(length == 0.0 || std::fabs(length - 1.0) < 1e-5, "a face normal is neither unit nor zero");
    }
    long corners = 0;
    for (int i = 0; i < scene.num_points; ++i) {
        const Point& p = scene.points[i];
        const double length = std::sqrt(static_cast<double>(p.nx) * p.nx + static_cast<double>(p.ny) * p.ny +
                                         static_cast<double>(p.nz) * p.nz);
        require(std::isfinite(length) && length <= 1.0 + 1e-5, "a vertex normal is longer than 1");
        corners += p.face_count;
    }
    require(corners == 3L * scene.num_triangles, "face counts do not add up to three per face");
}

// Nothing may reach the screen outside the viewport's columns.
void check_screen_margins() {
    const std::uint8_t* screen = video_memory();
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            if (x < viewport_left || x >= viewport_left + viewport_width)
                require(screen[y * screen_width + x] == 0, "a pixel was drawn outside the viewport");
}

void check_clear_box() {
    require(clear_box.x_min >= 0 && clear_box.x_max < viewport_width && clear_box.y_min >= 0 &&
                clear_box.y_max < viewport_height,
            "the clear region leaves the viewport");
}

// Two frames in each mode: the first from an empty previous box, the second
// merging with it. No key is waiting (stdin is empty).
void draw_frames(std::int16_t mode, std::int16_t culling) {
    params = default_params;
    params.render_mode = mode;
    params.culling = culling;
    prepare_run();
    for (int frame = 0; frame < 2; ++frame) {
        run_frame();
        check_clear_box();
    }
    check_screen_margins();
}

FILE* no_keys = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_console();
    no_keys = open_bytes(nullptr, 0);
    stdin = no_keys;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* file = open_bytes(data, size);
    Scene loaded;
    const char* failure = parse_scene(file, loaded);
    std::fclose(file);
    if (failure) {
        require(known_message(failure), "a refusal without one of the loader's messages");
        require(!loaded.points && !loaded.triangles && !loaded.num_points && !loaded.num_triangles,
                "a refused file left a partial model");
        return 0;
    }
    check_loaded(loaded);
    scene = loaded;
    normalize_model();
    check_normalised();
    compute_normals();
    check_normals();
    for (std::int16_t mode : {0, 1})
        for (std::int16_t culling : {1, 0}) draw_frames(mode, culling);
    std::free(scene.points);
    std::free(scene.triangles);
    scene = Scene{};
    return 0;
}
