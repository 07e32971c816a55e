// The screenshot key's files: numbered from kelver-0000.png, never over an
// existing file, holding the screen through the DAC.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/window.h"
#include "window_display.h"

namespace {

struct Screen {
    std::uint8_t pixels[screen_bytes];
    std::uint8_t dac[dac_entries * 3];
};

// Column x in colour x % 4; entries 0..3 black, full red, half green
// (32 -> round(32 * 255 / 63) = 130), full white.
const Screen& test_screen() {
    static Screen screen = [] {
        Screen s {};
        for (int i = 0; i < screen_bytes; ++i) s.pixels[i] = static_cast<std::uint8_t>(i % screen_width % 4);
        const std::uint8_t entries[] = {0, 0, 0, 63, 0, 0, 0, 32, 0, 63, 63, 63};
        std::copy(std::begin(entries), std::end(entries), s.dac);
        return s;
    }();
    return screen;
}

std::string fresh_folder(const std::string& name) {
    std::string folder = temp_dir() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

bool save(const std::string& folder, std::string& path, std::string& why) {
    char path_buffer[256] = "";
    char why_buffer[256] = "";
    bool saved = save_screenshot(folder.c_str(), test_screen().pixels, test_screen().dac, path_buffer,
                                 sizeof path_buffer, why_buffer, sizeof why_buffer);
    path = path_buffer;
    why = why_buffer;
    return saved;
}

TEST(WindowScreenshotTest, SavesTheScreenThroughTheDac) {
    std::string folder = fresh_folder("shot-first");
    std::string path, why;
    ASSERT_TRUE(save(folder, path, why)) << why;
    EXPECT_EQ(path, folder + "/kelver-0000.png");
    Image image = read_png(path);
    ASSERT_EQ(image.width, screen_width);
    ASSERT_EQ(image.height, screen_height);
    const std::uint8_t expected[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 130, 0}, {255, 255, 255}};
    for (int x : {0, 1, 2, 3, 317, 318, 319}) {
        for (int y : {0, 199}) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const std::uint8_t* got = image.at(x, y);
            EXPECT_EQ(got[0], expected[x % 4][0]);
            EXPECT_EQ(got[1], expected[x % 4][1]);
            EXPECT_EQ(got[2], expected[x % 4][2]);
        }
    }
}

TEST(WindowScreenshotTest, TakesTheNextFreeNumberAndLeavesOthersAlone) {
    std::string folder = fresh_folder("shot-numbers");
    write_temp_file("shot-numbers/kelver-0000.png", "earlier 0");
    write_temp_file("shot-numbers/kelver-0002.png", "earlier 2");
    std::string first, second, why;
    ASSERT_TRUE(save(folder, first, why)) << why;
    ASSERT_TRUE(save(folder, second, why)) << why;
    EXPECT_EQ(first, folder + "/kelver-0001.png");
    EXPECT_EQ(second, folder + "/kelver-0003.png");
    EXPECT_EQ(read_file(folder + "/kelver-0000.png"), "earlier 0");
    EXPECT_EQ(read_file(folder + "/kelver-0002.png"), "earlier 2");
    EXPECT_EQ(read_png(second).width, screen_width);
}

TEST(WindowScreenshotTest, FailuresGiveAReasonAndLeaveNoFile) {
    std::string missing = temp_dir() + "/no-such-folder";
    std::string path, why;
    EXPECT_FALSE(save(missing, path, why));
    EXPECT_NE(why.find("no-such-folder/kelver-0000.png"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(missing));

    std::string long_name(300, 'x');
    EXPECT_FALSE(save(long_name, path, why));
    EXPECT_NE(why.find("too long"), std::string::npos) << why;
}

}  // namespace
