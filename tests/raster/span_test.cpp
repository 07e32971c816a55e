// Tests of the z-buffered spans: stepped depths and colours, either endpoint
// order, the depth test pixel by pixel, and that nothing outside the run is
// touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "raster/raster.h"
#include "raster/test_buffers.h"

namespace {

std::vector<std::int16_t> depths(int y, int from, int to) {
    return std::vector<std::int16_t>(depth_buffer[y] + from, depth_buffer[y] + to + 1);
}

std::vector<int> colors(int y, int from, int to) {
    std::vector<int> row;
    for (int x = from; x <= to; ++x) row.push_back(color_at(x, y));
    return row;
}

// Counts the pixels of the whole viewport that differ from the clear state.
int drawn_pixels() {
    int drawn = 0;
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) drawn += color_at(x, y) != 0 || depth_buffer[y][x] != 0;
    return drawn;
}

struct FlatCase {
    const char* name;
    std::int16_t x0, z0, x1, z1;
    std::vector<std::int16_t> expected;  // depths from the smaller column on
};

TEST(SpanFlat, DepthsSteppedFromEndToEnd) {
    const FlatCase cases[] = {
        {"five pixels, -100 to -110", 10, -100, 14, -110, {-100, -102, -105, -107, -110}},
        {"two pixels, change equal to count, no carry", 20, -500, 21, -499, {-500, -500}},
        {"three pixels stop one short of -107", 30, -100, 32, -107, {-100, -103, -106}},
        {"equal depths", 0, -77, 5, -77, {-77, -77, -77, -77, -77, -77}},
        {"one pixel takes the first endpoint's depth", 40, -9, 40, -300, {-9}},
        {"given right to left", 14, -110, 10, -100, {-100, -102, -105, -107, -110}},
    };
    for (const FlatCase& c : cases) {
        SCOPED_TRACE(c.name);
        clear_buffers();
        span_flat(c.x0, c.z0, c.x1, c.z1, 9, 50);
        const int left = std::min(c.x0, c.x1);
        const int right = std::max(c.x0, c.x1);
        EXPECT_EQ(depths(50, left, right), c.expected);
        EXPECT_EQ(colors(50, left, right), std::vector<int>(c.expected.size(), 9));
        EXPECT_EQ(drawn_pixels(), right - left + 1);
    }
}

TEST(SpanSmooth, ColoursAndDepthsStepped) {
    clear_buffers();
    span_smooth(0, -40, 10, 3, -40, 13, 199);
    EXPECT_EQ(colors(199, 0, 3), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(depths(199, 0, 3), (std::vector<std::int16_t>{-40, -40, -40, -40}));

    clear_buffers();
    span_smooth(215, -100, 200, 219, -110, 190, 0);
    EXPECT_EQ(depths(0, 215, 219), (std::vector<std::int16_t>{-100, -102, -105, -107, -110}));
    EXPECT_EQ(colors(0, 215, 219), (std::vector<int>{200, 198, 195, 193, 190}));
    EXPECT_EQ(drawn_pixels(), 5);

    clear_buffers();
    span_smooth(7, -3, 33, 7, -100, 99, 8);
    EXPECT_EQ(color_at(7, 8), 33);
    EXPECT_EQ(depth_buffer[8][7], -3);
    EXPECT_EQ(drawn_pixels(), 1);
}

// Only the low 8 bits of a colour reach the buffer.
TEST(SpanSmooth, StoresTheLowByteOfEachColour) {
    clear_buffers();
    span_smooth(0, -5, 254, 3, -5, 257, 1);
    EXPECT_EQ(colors(1, 0, 3), (std::vector<int>{254, 255, 0, 1}));
    clear_buffers();
    span_flat(0, -5, 1, -5, 300, 1);
    EXPECT_EQ(colors(1, 0, 1), (std::vector<int>{44, 44}));
}

struct OrderCase {
    const char* name;
    std::int16_t x0, z0, c0, x1, z1, c1;
};

// The endpoints are exchanged before stepping, so the stepping always runs
// from the left; a right-to-left span is not the mirror of a stepped one.
TEST(Span, EitherEndpointOrderDrawsTheSame) {
    const OrderCase cases[] = {
        {"shallow ramps", 3, -100, 10, 17, -107, 13},
        {"steep ramps", 100, -1000, 0, 104, -20, 250},
        {"falling colour, rising depth", 50, -300, 180, 120, -2, 20},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool smooth : {false, true}) {
            clear_buffers();
            if (smooth) span_smooth(c.x0, c.z0, c.c0, c.x1, c.z1, c.c1, 77);
            else span_flat(c.x0, c.z0, c.x1, c.z1, c.c0, 77);
            const std::vector<std::int16_t> forward_depths = depths(77, 0, viewport_width - 1);
            const std::vector<int> forward_colors = colors(77, 0, viewport_width - 1);
            clear_buffers();
            if (smooth) span_smooth(c.x1, c.z1, c.c1, c.x0, c.z0, c.c0, 77);
            else span_flat(c.x1, c.z1, c.x0, c.z0, c.c0, 77);
            EXPECT_EQ(depths(77, 0, viewport_width - 1), forward_depths);
            EXPECT_EQ(colors(77, 0, viewport_width - 1), forward_colors);
            EXPECT_EQ(drawn_pixels(), c.x1 - c.x0 + 1);
        }
    }
}

// Smaller is nearer: a pixel is written when the stored depth is greater than
// or equal to the new one, each pixel on its own.
TEST(Span, DepthTestPixelByPixel) {
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "flat");
        clear_buffers();
        const int y = 120;
        depth_buffer[y][5] = -50;  // equal to the new depth: overwritten
        depth_buffer[y][6] = -60;  // nearer: kept
        depth_buffer[y][7] = -49;  // farther: overwritten
        color_buffer[y * viewport_width + 5] = 3;
        color_buffer[y * viewport_width + 6] = 3;
        color_buffer[y * viewport_width + 7] = 3;
        if (smooth) span_smooth(4, -50, 9, 8, -50, 9, y);
        else span_flat(4, -50, 8, -50, 9, y);
        EXPECT_EQ(colors(y, 4, 8), (std::vector<int>{9, 9, 3, 9, 9}));
        EXPECT_EQ(depths(y, 4, 8), (std::vector<std::int16_t>{-50, -50, -60, -50, -50}));
    }
}

}  // namespace
