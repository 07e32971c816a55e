// Tests of the frame buffers: allocation and its failures, the region clear
// and copy for boxes of every shape, and a whole drawn screen read back from
// its PNG.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "raster/raster.h"
#include "support/png_image.h"
#include "support/run_program.h"

namespace {

void allocate_buffers() {
    if (depth_buffer) return;
    depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
    color_buffer = alloc_color_buffer();
}

TEST(AllocDepthRows, SeparateWritableRows) {
    DepthBuffer rows = alloc_depth_rows(viewport_height, viewport_width);
    ASSERT_NE(rows, nullptr);
    for (int y = 0; y < viewport_height; ++y) {
        ASSERT_NE(rows[y], nullptr);
        std::fill_n(rows[y], viewport_width, static_cast<std::int16_t>(-y));
    }
    // Each row kept its own values: no two rows share memory.
    for (int y = 0; y < viewport_height; ++y)
        ASSERT_EQ(std::count(rows[y], rows[y] + viewport_width, -y), viewport_width) << "row " << y;
    for (int y = 0; y < viewport_height; ++y) std::free(rows[y]);  // the program keeps its one set for ever
    std::free(rows);
}

TEST(AllocColorBuffer, OneBlockOfTheWholeViewport) {
    ColorBuffer buffer = alloc_color_buffer();
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 0x5A, color_buffer_bytes);
    EXPECT_EQ(buffer[color_buffer_bytes - 1], 0x5A);
    std::free(buffer);
}

// The death tests take the address space away in the child, so that every
// allocation that needs new memory fails; the sanitizers cannot run so.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool can_starve = false;
#else
constexpr bool can_starve = true;
#endif

// Forbids new mappings, then uses up what the heap has free. A kept block,
// freed afterwards, leaves room for a few allocations before the next fails.
void starve_memory(bool keep_some) {
    void* kept = keep_some ? std::malloc(8000) : nullptr;
    rlimit none{0, 0};
    setrlimit(RLIMIT_AS, &none);
    while (std::malloc(16)) {
    }
    std::free(kept);
}

TEST(AllocDepthRowsDeathTest, FailureEndsWithStatusOneAndNoMessage) {
    if (!can_starve) GTEST_SKIP() << "needs an address-space limit, which the sanitizers do not allow";
    EXPECT_EXIT((starve_memory(false), alloc_depth_rows(viewport_height, viewport_width)),
                testing::ExitedWithCode(1), testing::IsEmpty())
        << "the row table";
    EXPECT_EXIT((starve_memory(true), alloc_depth_rows(viewport_height, viewport_width)),
                testing::ExitedWithCode(1), testing::IsEmpty())
        << "a row after the table";
}

TEST(AllocColorBufferDeathTest, FailureSaysMallocFailed) {
    if (!can_starve) GTEST_SKIP() << "needs an address-space limit, which the sanitizers do not allow";
    EXPECT_EXIT((starve_memory(false), alloc_color_buffer()), testing::ExitedWithCode(1),
                testing::Eq("malloc failed...\n"));
}

bool inside(const ScreenBox& box, int x, int y) {
    return x >= box.x_min && x <= box.x_max && y >= box.y_min && y <= box.y_max;
}

// A non-zero colour that differs from pixel to pixel.
std::uint8_t pattern(int x, int y) { return static_cast<std::uint8_t>((x * 3 + y * 7) % 251 + 1); }

struct BoxCase {
    const char* name;
    ScreenBox box;
};

const BoxCase box_cases[] = {
    {"one column", {5, 3, 5, 9}},
    {"one row at the bottom", {0, 199, 219, 199}},
    {"the whole viewport", {0, 0, 219, 199}},
    {"inside", {17, 40, 123, 61}},
    {"one pixel at the corner", {219, 0, 219, 0}},
    {"empty: y_min above y_max", {999, 999, -999, -999}},
    {"the empty start box", empty_box},
    {"rows but no column", {10, 5, 9, 8}},
};

TEST(ClearRegion, ClearsExactlyTheBoxInBothBuffers) {
    allocate_buffers();
    for (const BoxCase& c : box_cases) {
        SCOPED_TRACE(c.name);
        std::memset(color_buffer, 0xAB, color_buffer_bytes);
        for (int y = 0; y < viewport_height; ++y) std::fill_n(depth_buffer[y], viewport_width, -1234);
        clear_box = c.box;
        clear_color_region();
        clear_depth_region();
        int wrong = 0;
        for (int y = 0; y < viewport_height; ++y)
            for (int x = 0; x < viewport_width; ++x) {
                const bool in = inside(c.box, x, y);
                wrong += color_buffer[y * viewport_width + x] != (in ? 0 : 0xAB);
                wrong += depth_buffer[y][x] != (in ? depth_clear : -1234);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(CopyRegion, CopiesExactlyTheBoxToViewportColumnsOnScreen) {
    allocate_buffers();
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) color_buffer[y * viewport_width + x] = pattern(x, y);
    for (const BoxCase& c : box_cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t* screen = video_memory();
        std::memset(screen, 0xEE, screen_bytes);
        clear_box = c.box;
        copy_region_to_screen();
        int wrong = 0;
        for (int y = 0; y < screen_height; ++y)
            for (int x = 0; x < screen_width; ++x) {
                const int vx = x - viewport_left;
                const bool in = inside(c.box, vx, y);
                wrong += screen[y * screen_width + x] != (in ? pattern(vx, y) : 0xEE);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// ---- A drawn screen through the PNG writer --------------------------------

void fill_screen_run(std::vector<std::uint8_t>& screen, int row, int first, int last, std::uint8_t color) {
    for (int x = first; x <= last; ++x) screen[row * screen_width + x + viewport_left] = color;
}

// Two triangles inside one box and a full-width span in another, drawn over
// buffers full of leftovers: only what was drawn in a cleared box reaches the
// screen, at viewport column + 50.
TEST(FrameToScreen, DrawnTrianglesReadBackFromThePng) {
    allocate_buffers();
    std::memset(color_buffer, 0xAB, color_buffer_bytes);
    for (int y = 0; y < viewport_height; ++y) std::fill_n(depth_buffer[y], viewport_width, -30000);
    init_video();

    clear_box = {8, 9, 20, 16};
    clear_color_region();
    clear_depth_region();
    fill_triangle_flat(10, 10, -50, 14, 12, -50, 10, 14, -50, 5);
    fill_triangle_smooth(15, 12, -50, 9, 19, 12, -50, 9, 17, 12, -50, 9);  // zero height
    copy_region_to_screen();
    clear_box = {0, 199, 219, 199};
    clear_color_region();
    clear_depth_region();
    span_flat(0, -5, 219, -5, 200, 199);
    copy_region_to_screen();

    std::vector<std::uint8_t> expected(screen_bytes, 0);
    fill_screen_run(expected, 10, 10, 10, 5);
    fill_screen_run(expected, 11, 10, 12, 5);
    fill_screen_run(expected, 12, 10, 14, 5);
    fill_screen_run(expected, 13, 10, 12, 5);
    fill_screen_run(expected, 14, 10, 10, 5);
    fill_screen_run(expected, 12, 17, 17, 9);
    fill_screen_run(expected, 13, 15, 17, 9);
    fill_screen_run(expected, 199, 0, 219, 200);

    const std::string path = temp_dir() + "/frame.png";
    char why[300] = "";
    ASSERT_TRUE(write_screen_png(path.c_str(), video_memory(), dac_table(), why, sizeof why)) << why;
    PngImage image;
    ASSERT_TRUE(read_png(path, image));
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 200u);
    EXPECT_EQ(image.bit_depth, 8);
    EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(image.palette.size(), 256u);
    EXPECT_EQ(image.indices, expected);
    for (int y = 0; y < screen_height; ++y)
        for (int x : {0, 49, 270, 319}) ASSERT_EQ(image.indices[y * screen_width + x], 0) << x << ", " << y;

    // Entry 5 is (2, 1, 1), entry 200 grey level 50, entry 251 (62, 63, 63),
    // each component scaled as round(v * 255 / 63).
    const PaletteColor entry5 = image.palette[5], entry200 = image.palette[200], entry251 = image.palette[251];
    EXPECT_EQ((std::vector<int>{entry5.red, entry5.green, entry5.blue}), (std::vector<int>{8, 4, 4}));
    EXPECT_EQ((std::vector<int>{entry200.red, entry200.green, entry200.blue}), (std::vector<int>{202, 202, 202}));
    EXPECT_EQ((std::vector<int>{entry251.red, entry251.green, entry251.blue}), (std::vector<int>{251, 255, 255}));
    set_video_mode(mode_text);
}

}  // namespace
