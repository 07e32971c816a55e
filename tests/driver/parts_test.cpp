// Frames run in-process with their work cut into 1 to 8 parts: every frame's
// screen and depths must be the same bytes whatever the number of parts and
// of bands and whichever part draws which, for every example solid in the
// drawing modes, large triangles and small, near views and far. And a run after others starts from what a fresh
// program starts from, whatever those runs left behind.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "params/params.h"
#include "parts/parts.h"
#include "platform/backend.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"
#include "support/run_program.h"
#include "loaded_model.h"

namespace {

constexpr int frames_compared = 12;

// 64-bit FNV-1a, continued over more bytes.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The screen and the depth buffer after a frame.
std::uint64_t frame_hash() {
    std::uint64_t hash = fnv1a(14695981039346656037ull, video_memory(), screen_bytes);
    for (int y = 0; y < viewport_height; ++y)
        hash = fnv1a(hash, depth_buffer[y], viewport_width * sizeof(std::int16_t));
    return hash;
}

// Each run starts as the program does, from the model as loaded.
void start_run(const Scene& model, const RenderParams& settings) {
    scene = model;
    params = settings;
    prepare_run();
}

// The hashes of the run's first frames, leaving the screen in text mode.
std::vector<std::uint64_t> hashes_of_run(const Scene& model, const RenderParams& settings) {
    start_run(model, settings);
    std::vector<std::uint64_t> hashes;
    for (int i = 0; i < frames_compared; ++i) {
        run_frame();
        hashes.push_back(frame_hash());
    }
    set_video_mode(mode_text);
    return hashes;
}

std::vector<std::uint64_t> run_with_parts(const Scene& model, const RenderParams& settings, int parts) {
    set_part_count(parts);
    return hashes_of_run(model, settings);
}

struct Mode {
    const char* name;
    std::int16_t render_mode, culling, sun_synch;
    float scale, theta_step, phi_step;
};

const Mode modes[] = {
    {"flat", 0, 1, 0, 1.0f, 0.1f, 0.02f},
    {"smooth", 1, 1, 0, 1.0f, 0.1f, 0.02f},
    {"flat, culling off", 0, 0, 0, 1.0f, 0.1f, 0.02f},
    {"smooth, culling off", 1, 0, 0, 1.0f, 0.1f, 0.02f},
    {"flat, sun_synch", 0, 1, 1, 1.0f, 0.1f, 0.02f},
    {"smooth, small, fast turn", 1, 1, 0, 0.2f, 0.61f, 0.37f},
};

// The defaults with the mode's settings.
RenderParams settings_of(const Mode& mode) {
    RenderParams settings = default_params;
    settings.render_mode = mode.render_mode;
    settings.culling = mode.culling;
    settings.sun_synch = mode.sun_synch;
    settings.scale = mode.scale;
    settings.theta_step = mode.theta_step;
    settings.phi_step = mode.phi_step;
    return settings;
}

TEST(PartsTest, FramesAreTheSameBytesWhateverThePartCount) {
    // Standard input is the key source while frames run: none are waiting.
    FILE* saved = stdin;
    stdin = std::fopen("/dev/null", "r");
    ASSERT_NE(stdin, nullptr);
    const int wanted = part_count();
    for (const char* solid : {"tetrahedron", "cube", "sphere", "torus", "bunny", "spider"}) {
        const Scene& model = loaded(solid);
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(solid) + ", " + mode.name);
            RenderParams settings = settings_of(mode);
            settings.max_frames = frames_compared;
            const std::vector<std::uint64_t> whole = run_with_parts(model, settings, 1);
            for (int parts : {2, 3, 5, 8}) {
                SCOPED_TRACE(std::to_string(parts) + " parts");
                EXPECT_EQ(run_with_parts(model, settings, parts), whole);
            }
        }
    }
    set_part_count(wanted);
    std::fclose(stdin);
    stdin = saved;
}

// Each part's rows cut into more bands, and the parts run one after another
// (as on a machine without a free core), so that a part takes over the
// bands of the others one at a time and draws them apart: a face crossing
// their edges is drawn in pieces by one part.
TEST(PartsTest, FramesAreTheSameBytesWhateverTheBandsAndWhoDrawsThem) {
    FILE* saved = stdin;
    stdin = std::fopen("/dev/null", "r");
    ASSERT_NE(stdin, nullptr);
    const int wanted = part_count();
    for (const char* solid : {"cube", "torus", "bunny"}) {
        const Scene& model = loaded(solid);
        for (const Mode& mode : {modes[0], modes[1], modes[3], modes[4]}) {
            SCOPED_TRACE(std::string(solid) + ", " + mode.name);
            RenderParams settings = default_params;
            settings.render_mode = mode.render_mode;
            settings.culling = mode.culling;
            settings.sun_synch = mode.sun_synch;
            settings.max_frames = frames_compared;
            const std::vector<std::uint64_t> whole = run_with_parts(model, settings, 1);
            for (bool in_turn : {false, true}) {
                set_parts_in_turn(in_turn);
                for (int parts : {3, 8}) {
                    for (int bands : {1, 2, 5, 8}) {
                        SCOPED_TRACE(std::to_string(parts) + " parts, " + std::to_string(bands) + " bands each" +
                                     (in_turn ? ", in turn" : ""));
                        set_bands_per_part(bands);
                        EXPECT_EQ(run_with_parts(model, settings, parts), whole);
                    }
                }
            }
        }
    }
    set_parts_in_turn(false);
    set_bands_per_part(0);
    set_part_count(wanted);
    std::fclose(stdin);
    stdin = saved;
}

// Each frame's capture of a whole run through the frame loop, drawn ahead
// by this many worker processes (0: one by one, in one part).
std::vector<std::string> captured_frames(const Scene& model, const RenderParams& settings, int workers) {
    const std::string folder = temp_dir() + "/parts_ahead";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    char why[256] = "";
    EXPECT_TRUE(capture_configure((folder + "/f%d.png").c_str(), why, sizeof why)) << why;
    force_frames_ahead(workers);
    set_part_count(1);
    start_run(model, settings);
    EXPECT_EQ(run_frames(), settings.max_frames);
    set_video_mode(mode_text);
    force_frames_ahead(-1);
    capture_configure(nullptr, why, sizeof why);
    std::vector<std::string> frames;
    for (int frame = 1; frame <= settings.max_frames; ++frame)
        frames.push_back(read_file(folder + "/f" + std::to_string(frame) + ".png"));
    return frames;
}

// The whole runs of the first test, drawn ahead: whole frames at once, each
// on a worker's own model and buffers, put on the screen in order.
TEST(PartsTest, FramesDrawnAheadAreTheSameBytesAsInOnePart) {
    FILE* saved = stdin;
    stdin = std::fopen("/dev/null", "r");
    ASSERT_NE(stdin, nullptr);
    const int wanted = part_count();
    for (const char* solid : {"tetrahedron", "cube", "torus", "bunny", "spider"}) {
        const Scene& model = loaded(solid);
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(solid) + ", " + mode.name);
            RenderParams settings = settings_of(mode);
            settings.max_frames = 3 * frames_compared;
            const std::vector<std::string> one_by_one = captured_frames(model, settings, 0);
            EXPECT_FALSE(one_by_one.front().empty());
            EXPECT_TRUE(captured_frames(model, settings, 3) == one_by_one);
        }
    }
    set_part_count(wanted);
    std::fclose(stdin);
    stdin = saved;
}

// The hashes of a run whose keys are the given bytes.
std::vector<std::uint64_t> run_with_keys(const Scene& model, const RenderParams& settings, const char* keys) {
    FILE* saved = stdin;
    stdin = fmemopen(const_cast<char*>(keys), std::strlen(keys), "r");
    std::vector<std::uint64_t> hashes = hashes_of_run(model, settings);
    std::fclose(stdin);
    stdin = saved;
    return hashes;
}

// s in the first frame fixes the light to the model before any lighting
// pass of the run: the light kept is the run's own first light, never the
// last one of a run before it.
TEST(RunSeam, ARunStartsFromNothingTheRunBeforeLeft) {
    const Scene& model = loaded("torus");
    RenderParams dim = default_params;
    dim.render_mode = 1;
    dim.intensity = 0.3f;
    dim.lx = -1.0f;
    RenderParams bright = dim;
    bright.intensity = 0.9f;
    bright.lx = 1.0f;
    RenderParams plain = default_params;
    run_with_keys(model, dim, "");
    const std::vector<std::uint64_t> after_dim = run_with_keys(model, plain, "s");
    run_with_keys(model, bright, "");
    EXPECT_EQ(run_with_keys(model, plain, "s"), after_dim);
}

}  // namespace
