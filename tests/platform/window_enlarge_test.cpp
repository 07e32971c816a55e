// kelver's own enlargement into a window surface against the picture a
// texture path gives (whole factors with nearest sampling, then a linear
// scale, worked out here naively in double), and the update of only the rows
// a change reaches.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/window.h"

namespace {

struct Screen {
    std::vector<std::uint8_t> indices = std::vector<std::uint8_t>(screen_bytes);
    std::uint32_t palette[dac_entries];
};

// Random indices through a random palette of 8-bit channels (and a byte the
// enlargement must carry along like the others).
Screen random_screen(unsigned seed) {
    Screen screen;
    std::mt19937 random(seed);
    for (std::uint32_t& colour : screen.palette) colour = static_cast<std::uint32_t>(random());
    for (std::uint8_t& index : screen.indices) index = static_cast<std::uint8_t>(random());
    return screen;
}

// Where a linear scale of the whole-factor enlargement samples one side:
// the two screen pixels and the share of the second.
struct Sample {
    int first, second;
    double share;
};

Sample sample(int i, int size, int source) {
    const int factor = whole_factor_covering(size, source, 1 << 15);
    const int enlarged = factor * source;
    double at = (i + 0.5) * enlarged / size - 0.5;
    at = std::fmin(std::fmax(at, 0.0), enlarged - 1.0);
    const int near = static_cast<int>(std::floor(at));
    const int next = near + 1 < enlarged ? near + 1 : near;
    return {near / factor, next / factor, at - near};
}

double channel(std::uint32_t colour, int byte) { return static_cast<double>((colour >> (8 * byte)) & 255); }

double reference(const Screen& screen, int x, int y, int w, int h, int byte) {
    const Sample across = sample(x, w, screen_width);
    const Sample down = sample(y, h, screen_height);
    auto at = [&](int column, int row) {
        return channel(screen.palette[screen.indices[row * screen_width + column]], byte);
    };
    const double upper = at(across.first, down.first) * (1 - across.share) + at(across.second, down.first) * across.share;
    const double lower = at(across.first, down.second) * (1 - across.share) + at(across.second, down.second) * across.share;
    return upper * (1 - down.share) + lower * down.share;
}

std::vector<std::uint32_t> enlarge_all(Enlargement& plan, const Screen& screen) {
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(plan.w) * plan.h, 0);
    widen_rows(plan, screen.indices.data(), screen.palette, 0, screen_height - 1);
    enlarge_rows(plan, 0, screen_height - 1, reinterpret_cast<std::uint8_t*>(picture.data()), plan.w * 4);
    return picture;
}

TEST(WindowEnlargeTest, MatchesWholeFactorsThenALinearScale) {
    struct Size {
        const char* name;
        int w, h;
    };
    const Size sizes[] = {
        {"1280x960: columns by 4 exactly, rows 5 then down", 1280, 960},
        {"640x480", 640, 480},
        {"320x240, the smallest picture", 320, 240},
        {"1000x750: neither side a multiple", 1000, 750},
        {"odd sizes", 777, 583},
        {"1920x1440", 1920, 1440},
    };
    const Screen screen = random_screen(19);
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        Enlargement plan {};
        plan_enlargement(plan, size.w, size.h);
        std::vector<std::uint32_t> picture = enlarge_all(plan, screen);
        double worst = 0.0;
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                for (int byte = 0; byte < 4; ++byte) {
                    double want = reference(screen, x, y, size.w, size.h, byte);
                    worst = std::fmax(worst, std::fabs(channel(picture[static_cast<std::size_t>(y) * size.w + x], byte) - want));
                }
        EXPECT_LE(worst, 1.5);  // weights in 256ths, each pass rounding
    }
}

// Screen pixels that are all alike around them show as themselves: the
// enlargement blends only across the edges between screen pixels.
TEST(WindowEnlargeTest, KeepsPixelsSharp) {
    Screen screen = random_screen(7);
    for (int i = 0; i < screen_bytes; ++i) screen.indices[i] = static_cast<std::uint8_t>((i % screen_width) / 8 % 2);
    Enlargement plan {};
    plan_enlargement(plan, 1280, 960);
    std::vector<std::uint32_t> picture = enlarge_all(plan, screen);
    int pure = 0;
    for (int x = 0; x < 1280; ++x) pure += picture[500 * 1280 + x] == screen.palette[0] || picture[500 * 1280 + x] == screen.palette[1];
    EXPECT_EQ(pure, 1280);  // four picture columns a screen column: no blend at all across
}

// Changed screen rows are spread and enlarged again alone; the picture is
// then as if all of it had been drawn, and only the rows they reach were
// written.
TEST(WindowEnlargeTest, RedrawsOnlyTheRowsAChangeReaches) {
    struct Change {
        const char* name;
        int first, last;
    };
    const Change changes[] = {{"one row", 57, 57}, {"the top row", 0, 0}, {"the bottom rows", 190, 199}, {"a band", 60, 120}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        Screen screen = random_screen(3);
        Enlargement plan {};
        plan_enlargement(plan, 1000, 750);
        std::vector<std::uint32_t> picture = enlarge_all(plan, screen);
        const std::vector<std::uint32_t> before = picture;
        for (int y = change.first; y <= change.last; ++y)
            for (int x = 0; x < screen_width; ++x) screen.indices[y * screen_width + x] ^= 0x5A;
        widen_rows(plan, screen.indices.data(), screen.palette, change.first, change.last);
        PictureRows written = enlarge_rows(plan, change.first, change.last,
                                           reinterpret_cast<std::uint8_t*>(picture.data()), plan.w * 4);
        Enlargement fresh {};
        plan_enlargement(fresh, 1000, 750);
        EXPECT_EQ(picture, enlarge_all(fresh, screen));
        // 3.75 picture rows a screen row, and one more where a row blends into its neighbour.
        int rows_reached = written.last - written.first + 1;
        EXPECT_LE(rows_reached, static_cast<int>((change.last - change.first + 1) * 3.75) + 3);
        for (int y = 0; y < 750; ++y) {
            if (y >= written.first && y <= written.last) continue;
            for (int x = 0; x < 1000; x += 37)
                ASSERT_EQ(picture[static_cast<std::size_t>(y) * 1000 + x], before[static_cast<std::size_t>(y) * 1000 + x])
                    << "row " << y;
        }
    }
}

}  // namespace
