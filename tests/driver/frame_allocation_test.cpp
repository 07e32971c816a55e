// Frames run in-process on the largest example, with every heap allocation
// of this test program counted: once rendering has started, no frame may
// allocate, in any drawing mode, with or without keys waiting.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "params/params.h"
#include "parts/parts.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "render/render.h"
#include "scene/scene.h"
#include "support/alloc_count.h"
#include "support/run_program.h"

namespace {

constexpr int frames_per_mode = 40;

// The program's start-up between loading and the first frame, done once per
// test program: the model's arrays and the buffers are never freed.
void start_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    load_scene(source_path("examples/torus.scene").c_str());
    normalize_model();
    compute_normals();
    set_part_count(part_count());
    adapt_part_count();
}

// Standard input replaced by the given key bytes for the object's life. The
// stream reads its first byte at once, so its buffer exists before any
// frame runs.
struct KeyInput {
    explicit KeyInput(const std::string& keys) : bytes(keys), saved(stdin) {
        stdin = bytes.empty() ? std::fopen("/dev/null", "r") : fmemopen(bytes.data(), bytes.size(), "r");
        int first = std::getc(stdin);
        if (first != EOF) std::ungetc(first, stdin);
    }
    ~KeyInput() {
        std::fclose(stdin);
        stdin = saved;
    }
    std::string bytes;
    FILE* saved;
};

// Allocations made by frames run in the given mode from its start.
long allocations_in_frames(const char* commands_name, RenderParams settings, const std::string& keys) {
    SCOPED_TRACE(commands_name);
    KeyInput input(keys);
    params = settings;
    prepare_run();
    const long before = allocations_so_far();
    for (int i = 0; i < frames_per_mode; ++i) run_frame();
    const long made = allocations_so_far() - before;
    set_video_mode(mode_text);
    return made;
}

// A literal's bytes, the zero bytes of extended keys included.
template <std::size_t size>
std::string with_zeros(const char (&text)[size]) {
    return std::string(text, size - 1);
}

TEST(FrameAllocationTest, FramesAllocateNothing) {
    start_up_once();
    struct Row {
        const char* name;
        std::int16_t render_mode, culling, sun_synch;
        std::string keys;  // waiting when the first frame begins
    };
    const Row rows[] = {
        {"flat", 0, 1, 0, ""},
        {"smooth", 1, 1, 0, ""},
        {"flat, culling off", 0, 0, 0, ""},
        {"smooth, culling off", 1, 0, 0, ""},
        {"flat, sun_synch", 0, 1, 1, ""},
        {"smooth, sun_synch", 1, 1, 1, ""},
        {"keys: mode, culling, light, zoom, steps", 0, 1, 0, with_zeros("fcs--\0\x49\0\x47\0\x4d\0\x48tpSF")},
    };
    for (const Row& row : rows) {
        RenderParams settings = default_params;
        settings.render_mode = row.render_mode;
        settings.culling = row.culling;
        settings.sun_synch = row.sun_synch;
        EXPECT_EQ(allocations_in_frames(row.name, settings, row.keys), 0) << row.name;
    }
    params = default_params;
}

// The counting itself works: a plain allocation through new and one through
// malloc are both seen, so a zero above is a real zero.
// The blocks pass through a volatile so the compiler keeps both allocations.
TEST(FrameAllocationTest, CountingSeesAllocations) {
    [[maybe_unused]] static void* volatile kept;
    const long before = allocations_so_far();
    auto* value = new int(7);
    kept = value;
    void* block = std::malloc(16);
    kept = block;
    const long seen = allocations_so_far() - before;
    std::free(block);
    delete value;
#ifdef KELVER_COUNT_MALLOC
    EXPECT_EQ(seen, 2);
#else
    EXPECT_GE(seen, 1);
#endif
}

}  // namespace
