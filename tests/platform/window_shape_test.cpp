// The window's picture geometry: default size, 4:3 letterbox, whole factors.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/window.h"

namespace {

// Each side allows nine tenths of its length divided by 320 or 240, rounded down, and the smaller
// result wins but never drops below 1. For 1920x1080 that is 1728 / 320 = 5.4 and 972 / 240 =
// 4.05, so 4; with 1040 rows, 936 / 240 = 3.9 gives 3.
TEST(WindowShapeTest, DefaultSizeIsTheLargestMultipleThatFitsComfortably) {
    struct Row {
        const char* name;
        int desktop_w, desktop_h;
        int scale;
    };
    // Nine tenths of each side must hold scale * 320 by scale * 240.
    const Row rows[] = {
        {"1024x768: 2 (3 would need 1067x800)", 1024, 768, 2},
        {"1920x1080: 4, 1280x960 under 972 rows", 1920, 1080, 4},
        {"1920x1040 after a panel: 3", 1920, 1040, 3},
        {"2560x1440: 5, limited by height", 2560, 1440, 5},
        {"3840x2160: 8", 3840, 2160, 8},
        {"narrow and tall: limited by width", 800, 2000, 2},
        {"smaller than one picture: still 1", 320, 240, 1},
        {"no desktop known: 1", 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(default_window_scale(row.desktop_w, row.desktop_h), row.scale);
    }
}

// One side fills the area, the other follows from 4:3 rounded to the nearest pixel: 641 wide gives
// 480.75, so 481 rows. An odd remainder leaves its extra pixel at the right or bottom: 100 - 75 =
// 25 puts the picture at 12, with 13 below. An area with a side of zero or less gives a rectangle
// of zeros.
TEST(WindowShapeTest, LetterboxIsTheLargestCentredFourByThree) {
    struct Row {
        const char* name;
        int area_w, area_h;
        PictureRect rect;
    };
    const Row rows[] = {
        {"exact 4:3", 640, 480, {0, 0, 640, 480}},
        {"wide: bars left and right", 800, 480, {80, 0, 640, 480}},
        {"tall: bars above and below", 640, 600, {0, 60, 640, 480}},
        {"full HD: 1440 wide", 1920, 1080, {240, 0, 1440, 1080}},
        {"one past 4:3 both ways", 641, 481, {0, 0, 641, 481}},
        {"square: 75 rows rounded from 75", 100, 100, {0, 12, 100, 75}},
        {"a sliver: 13.33 wide rounds to 13", 1000, 10, {493, 0, 13, 10}},
        {"one pixel", 1, 1, {0, 0, 1, 1}},
        {"no width", 0, 100, {0, 0, 0, 0}},
        {"no height", 100, 0, {0, 0, 0, 0}},
        {"negative", -5, 10, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PictureRect got = letterbox_rect(row.area_w, row.area_h);
        EXPECT_EQ(got.x, row.rect.x);
        EXPECT_EQ(got.y, row.rect.y);
        EXPECT_EQ(got.w, row.rect.w);
        EXPECT_EQ(got.h, row.rect.h);
    }
}

// Over many window sizes: inside the area, touching two opposite sides,
// centred to the pixel, and 4:3 to within the rounding of one side.
TEST(WindowShapeTest, LetterboxHoldsForEveryAreaShape) {
    // Steps of 7 and 11 keep the run short yet still reach every remainder of the width by 4 and
    // of the height by 3, the remainders that decide how the other side rounds.
    for (int w = 1; w <= 700; w += 7) {
        for (int h = 1; h <= 700; h += 11) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            PictureRect r = letterbox_rect(w, h);
            ASSERT_GE(r.x, 0);
            ASSERT_GE(r.y, 0);
            ASSERT_LE(r.x + r.w, w);
            ASSERT_LE(r.y + r.h, h);
            // Without this, a picture smaller than the area allows would pass the other checks.
            ASSERT_TRUE(r.w == w || r.h == h);
            // The right margin minus the left: an odd number of spare pixels cannot be split
            // evenly, so a difference of one is allowed.
            ASSERT_LE(std::abs((w - r.w - r.x) - r.x), 1);
            ASSERT_LE(std::abs((h - r.h - r.y) - r.y), 1);
            // w/h against 4/3: the rounded side is off by at most half a pixel.
            if (r.w == w) ASSERT_LE(std::abs(r.h * 4 - r.w * 3), 2);
            else ASSERT_LE(std::abs(r.w * 3 - r.h * 4), 2);
        }
    }
}

// The factor is target / source rounded up, so that the enlargement is only ever scaled down
// afterwards: 480 / 200 = 2.4 gives 3. The limit caps it at limit / source rounded down, 4096 /
// 320 = 12.8 giving 12 where 63 would be needed. The minimum of 1 outranks the limit, as the last
// row shows with 200 rows against a limit of 100.
TEST(WindowShapeTest, WholeFactorCoversTheTargetWithinTheTextureLimit) {
    struct Row {
        const char* name;
        int target, source, limit;
        int factor;
    };
    const Row rows[] = {
        {"exact double", 640, 320, 4096, 2},
        {"one more pixel needs a third", 641, 320, 4096, 3},
        {"240-row picture from 200 rows: 3", 480, 200, 4096, 3},
        {"1200 rows from 200: exactly 6", 1200, 200, 4096, 6},
        {"smaller than the screen: 1", 100, 320, 4096, 1},
        {"nothing to cover: 1", 0, 320, 4096, 1},
        {"held to 4096 / 320", 20000, 320, 4096, 12},
        {"limit below one screen: still 1", 1200, 200, 100, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(whole_factor_covering(row.target, row.source, row.limit), row.factor);
    }
}

}  // namespace
