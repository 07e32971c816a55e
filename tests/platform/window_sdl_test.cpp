// What the window shows: the screen through the DAC, 4:3 and letterboxed at
// any window size, the default size, and a palette change reaching every
// pixel at the next presentation, on each way of drawing; the way chosen on
// a machine without a GPU, and a window that presents only what changed.
// Runs on a private Xvfb; the X server's own dump of the window is what is
// checked.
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

// The renderer SDL_RENDER_DRIVER names: "" for the machine's own choice,
// which on Xvfb (Mesa's OpenGL on the processor) is kelver's enlargement
// into the window's surface; a renderer the user names keeps the texture
// path.
class WindowPictureTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
        std::string missing = missing_window_tools();
        if (!missing.empty()) GTEST_SKIP() << missing;
        choose_window_backend("picture.scene");
        setenv("SDL_RENDER_DRIVER", GetParam(), 1);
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
        unsetenv("SDL_RENDER_DRIVER");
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

TEST_P(WindowPictureTest, ShowsTheScreenFourByThreeAtAnySize) {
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

TEST_P(WindowPictureTest, APaletteChangeReachesEveryPixelAtTheNextFrame) {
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

// Only a frame that differs from the one shown, or a window that needs
// drawing again, is handed to the desktop.
TEST_P(WindowPictureTest, PresentsOnlyWhatChanged) {
    Rgb colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
    load_entry(1, {{63, 0, 0}, colours[1]});
    load_entry(2, {{0, 0, 63}, colours[2]});
    load_entry(3, {{63, 63, 63}, colours[3]});
    ASSERT_EQ(shows(640, 480, colours), "");
    // Paced, as the fixture runs, every frame comes at a refresh of its own.
    auto frames = [](int count) {
        for (int i = 0; i < count; ++i) video_frame_done({0, 0, screen_width - 1, screen_height - 1});
    };
    const long shown = window_presentations();
    frames(10);
    EXPECT_EQ(window_presentations(), shown) << "a still screen was presented again";
    video_memory()[100 * screen_width + 160] = 0;
    frames(10);
    EXPECT_EQ(window_presentations(), shown + 1);
    colours[1] = {0, 255, 0};
    load_entry(1, {{0, 63, 0}, colours[1]});
    frames(10);
    EXPECT_EQ(window_presentations(), shown + 2);
    window_redraw();  // as an exposure or a new size does
    EXPECT_EQ(window_presentations(), shown + 3);
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowPictureTest, ::testing::Values("", "opengl", "software"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? info.param : "machines_choice");
                         });

// Xvfb has no GPU: its OpenGL is Mesa's, drawn on the processor, so the
// window enlarges the screen itself into its surface; a renderer named by
// the user is kept.
TEST(WindowPathTest, WithoutAGpuKelverEnlargesIntoTheSurface) {
    if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
    std::string missing = missing_window_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Row {
        const char* render_driver;
        const char* path;
    };
    const Row rows[] = {{"", "surface"}, {"opengl", "texture"}, {"software", "texture"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.render_driver);
        choose_window_backend("path.scene");
        setenv("SDL_RENDER_DRIVER", row.render_driver, 1);
        set_video_mode(mode_graphics);
        EXPECT_STREQ(window_presentation_path(), row.path);
        set_video_mode(mode_text);
    }
    unsetenv("SDL_RENDER_DRIVER");
    EXPECT_STREQ(window_presentation_path(), "");
}

}  // namespace
