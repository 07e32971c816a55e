// What the window shows: the screen through the DAC, 4:3 and letterboxed at
// any window size, the default size, and a palette change reaching every
// pixel at the next presentation. Runs on a private Xvfb; the X server's own
// dump of the window is what is checked.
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

// The screen as it must look with the given colours.
Image expected_screen(const Rgb (&colours)[4]) {
    Image image;
    image.width = screen_width;
    image.height = screen_height;
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) {
            const Rgb& c = colours[pattern(x, y)];
            image.rgb.insert(image.rgb.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                               static_cast<std::uint8_t>(c.b)});
        }
    return image;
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
        Image expected = expected_screen(colours);
        std::string difference;
        wait_until([&] {
            key_waiting();
            video_frame_done({0, 0, screen_width - 1, screen_height - 1});
            difference = picture_differs(screenshot_window(window, "picture"), expected, width, height);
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
    // The test screen is 1024x768: twice 320x240 fits in nine tenths of it,
    // three times would not.
    EXPECT_EQ(shows(640, 480, colours), "");
    struct Size {
        const char* name;
        int width, height;
    };
    const Size sizes[] = {
        {"wide, bars left and right", 1000, 500},
        {"tall, bars above and below", 500, 700},
        {"as large as the X screen", 1024, 768},
        {"odd sizes", 777, 555},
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
    ASSERT_EQ(shows(640, 480, colours), "");
    // Only the DAC changes; the screen's bytes stay as they are.
    colours[1] = {0, 255, 0};
    load_entry(1, {{0, 63, 0}, colours[1]});
    EXPECT_EQ(shows(640, 480, colours), "");
}

}  // namespace
