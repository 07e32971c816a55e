// What the window shows: the screen through the DAC, 4:3 and letterboxed at
// any window size, the default size, and a palette change reaching every
// pixel at the next presentation. Runs on a private Xvfb; the X server's own
// dump of the window is what is checked.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "window_display.h"

namespace {

constexpr int border = 3;  // pixels of colour 3 around the edge of the screen

// A 4x4 checker of colours 1 and 2 inside a border of colour 3.
std::uint8_t pattern(int x, int y) {
    if (x < border || y < border || x >= screen_width - border || y >= screen_height - border) return 3;
    return static_cast<std::uint8_t>(1 + ((x / 4 + y / 4) & 1));
}

struct Rgb {
    int r, g, b;
};

// 6-bit DAC values and the 8-bit colours they must show as, round(v * 255 / 63).
struct Entry {
    std::uint8_t dac[3];
    Rgb shown;
};

void load_entry(int index, const Entry& entry) {
    dac_write_index(static_cast<std::uint8_t>(index));
    for (std::uint8_t component : entry.dac) dac_write_data(component);
}

bool near(const std::uint8_t* got, const Rgb& want) {
    constexpr int tolerance = 2;
    return std::abs(got[0] - want.r) <= tolerance && std::abs(got[1] - want.g) <= tolerance &&
           std::abs(got[2] - want.b) <= tolerance;
}

// A screen pixel is checked at its centre where all eight neighbours share
// its colour, so the smooth last scaling step cannot blend it; the bars must
// be black. "" when everything matches, else the first difference.
std::string compare(const Image& shot, int width, int height, const Rgb (&colours)[4]) {
    if (shot.width != width || shot.height != height)
        return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
    PictureRect rect = letterbox_rect(width, height);
    for (int y = 1; y < screen_height - 1; ++y) {
        for (int x = 1; x < screen_width - 1; ++x) {
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) uniform = uniform && pattern(x + dx, y + dy) == pattern(x, y);
            if (!uniform) continue;
            int sx = rect.x + (2 * x + 1) * rect.w / (2 * screen_width);
            int sy = rect.y + (2 * y + 1) * rect.h / (2 * screen_height);
            if (!near(shot.at(sx, sy), colours[pattern(x, y)]))
                return "screen pixel " + std::to_string(x) + "," + std::to_string(y) + " at " + std::to_string(sx) +
                       "," + std::to_string(sy);
        }
    }
    const Rgb black {0, 0, 0};
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; x += 7) {
            bool inside = x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
            if (!inside && !near(shot.at(x, y), black)) return "bar at " + std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

class WindowPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
        std::string missing = missing_window_tools();
        if (!missing.empty()) GTEST_SKIP() << missing;
        choose_window_backend("picture.scene");
        set_video_mode(mode_graphics);
        opened = true;
        window = find_window("^kelver - picture.scene$");
        ASSERT_FALSE(window.empty()) << "the window never appeared";
        for (int y = 0; y < screen_height; ++y)
            for (int x = 0; x < screen_width; ++x) video_memory()[y * screen_width + x] = pattern(x, y);
        video_set_paced(true);
    }

    void TearDown() override {
        if (opened) set_video_mode(mode_text);
    }

    // Presents until the window's dump matches (the window may take a moment
    // to learn its new size); the last difference when it never does.
    std::string shows(int width, int height, const Rgb (&colours)[4]) {
        std::string difference;
        wait_until([&] {
            key_waiting();
            video_frame_done({0, 0, screen_width - 1, screen_height - 1});
            difference = compare(screenshot_window(window, "picture"), width, height, colours);
            return difference.empty();
        });
        return difference;
    }

    bool opened = false;
    std::string window;
};

TEST_F(WindowPictureTest, ShowsTheScreenFourByThreeAtAnySize) {
    const Entry entries[4] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{63, 0, 0}, {255, 0, 0}},
        {{0, 21, 40}, {0, 85, 162}},  // 21 * 255 / 63 = 85, 40 * 255 / 63 = 161.9
        {{63, 63, 1}, {255, 255, 4}},
    };
    Rgb colours[4];
    for (int i = 0; i < 4; ++i) {
        load_entry(i, entries[i]);
        colours[i] = entries[i].shown;
    }
    // The test screen is 1280x1024: three times 320x240 fits in nine tenths.
    EXPECT_EQ(shows(960, 720, colours), "");
    struct Size {
        const char* name;
        int width, height;
    };
    const Size sizes[] = {
        {"wide, bars left and right", 1000, 500},
        {"tall, bars above and below", 500, 700},
        {"four times across, as wide as the X screen", 1280, 960},
    };
    // From the top left corner every size fits on the X screen, which xwd
    // needs to see all of the window.
    xdotool({"windowmove", window, "0", "0"});
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        xdotool({"windowsize", window, std::to_string(size.width), std::to_string(size.height)});
        EXPECT_EQ(shows(size.width, size.height, colours), "");
    }
}

TEST_F(WindowPictureTest, APaletteChangeReachesEveryPixelAtTheNextFrame) {
    Rgb colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
    load_entry(0, {{0, 0, 0}, colours[0]});
    load_entry(1, {{63, 0, 0}, colours[1]});
    load_entry(2, {{0, 0, 63}, colours[2]});
    load_entry(3, {{63, 63, 63}, colours[3]});
    ASSERT_EQ(shows(960, 720, colours), "");
    // Only the DAC changes; the screen's bytes stay as they are.
    colours[1] = {0, 255, 0};
    load_entry(1, {{0, 63, 0}, colours[1]});
    EXPECT_EQ(shows(960, 720, colours), "");
}

}  // namespace
