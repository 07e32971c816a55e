// Tests of triangle scan conversion: the rows and columns each variant covers
// for top-flat, bottom-flat, zero-height and reordered triangles, and depths
// and colours stepped along the edges, worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "raster/raster.h"
#include "raster/test_buffers.h"

namespace {

bool drawn(int x, int y) { return color_at(x, y) != 0 || depth_buffer[y][x] != 0; }

// The first and last column drawn on one row; gaps show as an extra run.
struct Run {
    int row, first, last;
    bool operator==(const Run&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Run& run) {
    return out << "row " << run.row << ": " << run.first << ".." << run.last;
}

std::vector<Run> runs() {
    std::vector<Run> found;
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) {
            if (!drawn(x, y)) continue;
            if (!found.empty() && found.back().row == y && found.back().last == x - 1) found.back().last = x;
            else found.push_back({y, x, x});
        }
    return found;
}

enum class Variant { flat, smooth };

struct RunCase {
    const char* name;
    Variant variant;
    std::int16_t v[3][2];  // column, row of the vertices in argument order
    std::vector<Run> expected;
};

// All depths equal; every pixel drawn gets colour 7.
void draw(const RunCase& c) {
    const std::int16_t z = -50;
    if (c.variant == Variant::flat)
        fill_triangle_flat(c.v[0][0], c.v[0][1], z, c.v[1][0], c.v[1][1], z, c.v[2][0], c.v[2][1], z, 7);
    else
        fill_triangle_smooth(c.v[0][0], c.v[0][1], z, 7, c.v[1][0], c.v[1][1], z, 7, c.v[2][0], c.v[2][1], z, 7);
}

TEST(FillTriangle, RowsAndColumnsCovered) {
    const RunCase cases[] = {
        {"distinct rows, flat draws the bottom row", Variant::flat, {{10, 10}, {14, 12}, {10, 14}},
         {{10, 10, 10}, {11, 10, 12}, {12, 10, 14}, {13, 10, 12}, {14, 10, 10}}},
        {"distinct rows, smooth stops above the bottom row", Variant::smooth, {{10, 10}, {14, 12}, {10, 14}},
         {{10, 10, 10}, {11, 10, 12}, {12, 10, 14}, {13, 10, 12}}},
        {"distinct rows in another argument order", Variant::flat, {{10, 14}, {10, 10}, {14, 12}},
         {{10, 10, 10}, {11, 10, 12}, {12, 10, 14}, {13, 10, 12}, {14, 10, 10}}},
        {"top on one row, flat: the third vertex given is not the top", Variant::flat, {{10, 10}, {14, 10}, {12, 13}},
         {{10, 14, 14}, {11, 10, 13}, {12, 11, 13}, {13, 11, 12}}},
        {"top on one row, smooth", Variant::smooth, {{10, 10}, {14, 10}, {12, 13}},
         {{10, 14, 14}, {11, 10, 14}, {12, 10, 13}}},
        {"top on one row given the other way, flat", Variant::flat, {{14, 10}, {10, 10}, {12, 13}},
         {{10, 10, 10}, {11, 11, 14}, {12, 11, 13}, {13, 12, 13}}},
        {"top on one row given the other way, smooth", Variant::smooth, {{14, 10}, {10, 10}, {12, 13}},
         {{10, 10, 10}, {11, 10, 14}, {12, 11, 14}}},
        {"bottom on one row, flat", Variant::flat, {{12, 10}, {10, 13}, {14, 13}},
         {{10, 12, 12}, {11, 11, 13}, {12, 11, 13}, {13, 10, 14}}},
        {"bottom on one row, smooth", Variant::smooth, {{12, 10}, {10, 13}, {14, 13}},
         {{10, 12, 12}, {11, 12, 12}, {12, 11, 13}, {13, 10, 14}}},
        {"zero height, flat: one row below, nothing at 14", Variant::flat, {{10, 10}, {14, 10}, {12, 10}},
         {{10, 12, 12}, {11, 10, 12}}},
        {"zero height, smooth", Variant::smooth, {{10, 10}, {14, 10}, {12, 10}}, {{10, 12, 12}, {11, 10, 12}}},
        {"top on one row, one row high, flat", Variant::flat, {{10, 10}, {14, 10}, {12, 11}},
         {{10, 14, 14}, {11, 10, 12}}},
        {"top on one row, one row high, smooth", Variant::smooth, {{10, 10}, {14, 10}, {12, 11}},
         {{10, 14, 14}, {11, 10, 12}}},
        {"one column, flat", Variant::flat, {{5, 10}, {5, 12}, {5, 15}},
         {{10, 5, 5}, {11, 5, 5}, {12, 5, 5}, {13, 5, 5}, {14, 5, 5}, {15, 5, 5}}},
        {"one column, smooth", Variant::smooth, {{5, 15}, {5, 10}, {5, 12}},
         {{10, 5, 5}, {11, 5, 5}, {12, 5, 5}, {13, 5, 5}, {14, 5, 5}}},
        {"a single point", Variant::flat, {{219, 198}, {219, 198}, {219, 198}}, {{198, 219, 219}, {199, 219, 219}}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        clear_buffers();
        draw(c);
        EXPECT_EQ(runs(), c.expected);
    }
}

struct Pixel {
    int x, y, z, c;
};

void expect_exactly(const std::vector<Pixel>& pixels) {
    int drawn_count = 0;
    for (int y = 0; y < viewport_height; ++y)
        for (int x = 0; x < viewport_width; ++x) drawn_count += drawn(x, y);
    EXPECT_EQ(drawn_count, static_cast<int>(pixels.size()));
    for (const Pixel& p : pixels) {
        EXPECT_EQ(depth_buffer[p.y][p.x], p.z) << "depth at " << p.x << ", " << p.y;
        EXPECT_EQ(color_at(p.x, p.y), p.c) << "colour at " << p.x << ", " << p.y;
    }
}

// T (10, 10) z -100 c 20, M (10, 12) z -120 c 60, B (12, 12) z -110 c 40:
// the long edge steps its colour by 10 a row and the short one by 20, and the
// bottom row restarts from M's values.
const std::vector<Pixel> smooth_pixels = {
    {10, 10, -100, 20},
    {10, 11, -110, 40}, {11, 11, -105, 30},
    {10, 12, -120, 60}, {11, 12, -115, 50}, {12, 12, -110, 40},
};

TEST(FillTriangleSmooth, DepthsAndColoursAlongEdgesAndSpans) {
    clear_buffers();
    fill_triangle_smooth(10, 10, -100, 20, 12, 12, -110, 40, 10, 12, -120, 60);
    expect_exactly(smooth_pixels);
}

// The top vertex's lone pixel passes or fails the depth test like any other.
TEST(FillTriangleSmooth, TopPixelTakesTheDepthTest) {
    for (int stored : {-101, -100}) {
        SCOPED_TRACE(stored);
        clear_buffers();
        depth_buffer[10][10] = static_cast<std::int16_t>(stored);
        color_buffer[10 * viewport_width + 10] = 99;
        fill_triangle_smooth(10, 10, -100, 20, 12, 12, -110, 40, 10, 12, -120, 60);
        std::vector<Pixel> expected = smooth_pixels;
        if (stored < -100) expected[0] = {10, 10, stored, 99};  // nearer: kept
        expect_exactly(expected);
    }
}

// T (14, 10) z -100, M (10, 10) z -130, B (12, 13) z -70: the long edge keeps
// its column's error term from row 10 into the lower half, and the flat
// edges carry by the inclusive rule while each span steps strictly.
TEST(FillTriangleFlat, DepthsAlongEdgesAndSpans) {
    clear_buffers();
    fill_triangle_flat(10, 10, -130, 14, 10, -100, 12, 13, -70, 201);
    expect_exactly({
        {14, 10, -100, 201},
        {10, 11, -130, 201}, {11, 11, -117, 201}, {12, 11, -104, 201}, {13, 11, -91, 201},
        {11, 12, -110, 201}, {12, 12, -95, 201}, {13, 12, -80, 201},
        {11, 13, -90, 201}, {12, 13, -70, 201},
    });
}

// A nearer triangle drawn first keeps its pixels where the two overlap; one
// at equal depth drawn later replaces them.
TEST(FillTriangle, DepthTestBetweenTriangles) {
    clear_buffers();
    fill_triangle_flat(10, 10, -60, 14, 12, -60, 10, 14, -60, 5);
    fill_triangle_flat(10, 10, -40, 14, 10, -40, 12, 13, -40, 6);
    EXPECT_EQ(color_at(12, 12), 5);  // inside both: the nearer stays
    EXPECT_EQ(color_at(14, 10), 6);  // only the second covers it
    EXPECT_EQ(depth_buffer[12][12], -60);
    fill_triangle_smooth(10, 10, -60, 8, 14, 12, -60, 8, 10, 14, -60, 8);
    EXPECT_EQ(color_at(12, 12), 8);
    EXPECT_EQ(color_at(10, 14), 5);  // the smooth variant leaves the bottom row
}

}  // namespace
