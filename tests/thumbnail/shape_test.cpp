// The drawn viewport made into the thumbnail: cut to the drawn pixels (the
// depth buffer says which), scaled with the 5:6 pixel shape, transparent
// where nothing was drawn and the palette's grey where something was.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "raster/raster.h"
#include "thumbnail.h"

namespace {

struct Block {
    int x, y, width, height;  // viewport pixels
    std::uint8_t color;       // palette entry
};

// The viewport with only the blocks drawn, at a depth any drawing has.
void draw_blocks(const std::vector<Block>& blocks) {
    if (!depth_buffer) depth_buffer = alloc_depth_rows(viewport_height, viewport_width);
    if (!color_buffer) color_buffer = alloc_color_buffer();
    init_video();  // the palette the greys come from
    std::memset(color_buffer, 0, color_buffer_bytes);
    for (int y = 0; y < viewport_height; ++y) std::memset(depth_buffer[y], 0, viewport_width * sizeof(std::int16_t));
    for (const Block& b : blocks)
        for (int y = b.y; y < b.y + b.height; ++y)
            for (int x = b.x; x < b.x + b.width; ++x) {
                depth_buffer[y][x] = -10000;
                color_buffer[y * viewport_width + x] = b.color;
            }
}

const std::uint8_t* pixel(const RgbaImage& image, int x, int y) {
    return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

TEST(ShapeThumbnailTest, CutsToTheDrawnPixelsWithTheScreensPixelShape) {
    struct Row {
        const char* name;
        std::vector<Block> blocks;
        int size, width, height;
    };
    const Row rows[] = {
        // 50 x 50 pixels show 50 wide and 60 tall.
        {"a square block reduced", {{30, 40, 50, 50, 100}}, 120, 100, 120},
        {"a square block enlarged", {{30, 40, 50, 50, 100}}, 1024, 853, 1024},
        {"a wide block", {{0, 0, 100, 10, 100}}, 200, 200, 24},
        {"a block in the far corner", {{210, 190, 10, 10, 100}}, 12, 10, 12},
        {"one pixel", {{219, 0, 1, 1, 100}}, 128, 107, 128},
        // Two blocks 50 columns apart: one box over both and the gap.
        {"two blocks", {{10, 20, 10, 50, 40}, {70, 60, 10, 50, 200}}, 180, 117, 180},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        draw_blocks(row.blocks);
        RgbaImage image;
        ASSERT_TRUE(shape_thumbnail(row.size, image));
        EXPECT_EQ(image.width, row.width);
        EXPECT_EQ(image.height, row.height);
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
        // The middle of the first block is its grey, opaque.
        const Block& first = row.blocks[0];
        const int x_min = row.blocks.size() == 1 ? first.x : 10, y_min = row.blocks.size() == 1 ? first.y : 20;
        const double across = static_cast<double>(image.width) / (row.blocks.size() == 1 ? first.width : 70);
        const double down = static_cast<double>(image.height) / (row.blocks.size() == 1 ? first.height : 90);
        const int mx = static_cast<int>((first.x - x_min + first.width / 2.0) * across);
        const int my = static_cast<int>((first.y - y_min + first.height / 2.0) * down);
        const std::uint8_t grey = grey_of_palette_entry(first.color);
        EXPECT_EQ(pixel(image, mx, my)[3], 255);
        EXPECT_EQ(pixel(image, mx, my)[0], grey);
        EXPECT_EQ(pixel(image, mx, my)[1], grey);
        EXPECT_EQ(pixel(image, mx, my)[2], grey);
    }
}

TEST(ShapeThumbnailTest, NothingDrawnIsTransparentAndEdgesFadeWithoutDarkening) {
    draw_blocks({{10, 20, 10, 50, 40}, {70, 60, 10, 50, 200}});
    RgbaImage image;
    // 70 x 90 viewport pixels shown 70 x 108, as 110 x 170: 1.57 output
    // pixels a column, 1.89 a row, so the edges fall inside output pixels.
    ASSERT_TRUE(shape_thumbnail(170, image));
    ASSERT_EQ(image.width, 110);
    ASSERT_EQ(image.height, 170);
    // The gap between the blocks (columns 20..69 of the box) and the corners
    // beside them: nothing drawn.
    for (int y = 0; y < image.height; ++y)
        for (int x = 16; x < 94; ++x) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            ASSERT_EQ(pixel(image, x, y)[3], 0);
            ASSERT_EQ(pixel(image, x, y)[0], 0);
        }
    EXPECT_EQ(pixel(image, 109, 0)[3], 0);
    EXPECT_EQ(pixel(image, 0, 169)[3], 0);
    // The second block's top edge is its grey at any opacity: the
    // background is not mixed into the colour.
    const std::uint8_t grey = grey_of_palette_entry(200);
    bool partly = false;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = pixel(image, 102, y);
        if (p[3] == 0) continue;
        EXPECT_EQ(p[0], grey) << y;
        partly = partly || p[3] < 255;
    }
    EXPECT_TRUE(partly) << "a row covering the block's edge in part";
}

TEST(ShapeThumbnailTest, NothingDrawnGivesNoPicture) {
    draw_blocks({});
    RgbaImage image;
    EXPECT_FALSE(shape_thumbnail(256, image));
}

TEST(ShapeThumbnailTest, GreysRiseWithThePaletteFromBlackToWhite) {
    draw_blocks({});
    EXPECT_EQ(grey_of_palette_entry(0), 0);
    EXPECT_GE(grey_of_palette_entry(251), 252);
    for (int entry = 1; entry < 252; ++entry)
        EXPECT_GE(grey_of_palette_entry(static_cast<std::uint8_t>(entry)),
                  grey_of_palette_entry(static_cast<std::uint8_t>(entry - 1))) << entry;
}

}  // namespace
