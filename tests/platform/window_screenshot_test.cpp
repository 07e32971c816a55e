// The screenshot key's files: numbered from kelver-0000.png, never over an
// existing file, holding the screen through the DAC, and marked to be shown
// 4:3.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/window.h"
#include "window_display.h"

namespace {

// One byte per pixel, row after row, each an index into the DAC; an entry is three bytes in the
// order red, green, blue, each from 0 to 63.
struct Screen {
    std::uint8_t pixels[screen_bytes];
    std::uint8_t dac[dac_entries * 3];
};

// Column x in colour x % 4; entries 0..3 black, full red, half green
// (32 -> round(32 * 255 / 63) = 130), full white.
const Screen& test_screen() {
    // Built once, on the first call, so the two calls made for each save give pointers into the
    // same object. The empty braces zero it, which leaves every DAC entry from 4 up black.
    static Screen screen = [] {
        Screen s {};
        for (int i = 0; i < screen_bytes; ++i) s.pixels[i] = static_cast<std::uint8_t>(i % screen_width % 4);
        const std::uint8_t entries[] = {0, 0, 0, 63, 0, 0, 0, 32, 0, 63, 63, 63};
        std::copy(std::begin(entries), std::end(entries), s.dac);
        return s;
    }();
    return screen;
}

// Removing the folder first discards pictures left by an earlier run; one of those would hold
// number 0000 and shift the names the tests expect.
std::string fresh_folder(const std::string& name) {
    std::string folder = temp_dir() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Both buffers start as empty strings, so a text that is not filled in comes back empty. Both
// results are replaced on each call, and a path can have at most 255 characters before its
// terminator.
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
    // The first four columns show each colour once; 317 to 319 are colours 1, 2 and 3 (317 % 4 =
    // 1) and, with rows 0 and 199, catch a picture shifted or cut short at its edges.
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

// The file's pHYs chunk: pixels a unit across and down and the unit; all 0
// when it has none.
struct PixelShape {
    png_uint_32 across, down;
    int unit;
};

// Reading stops after the chunks ahead of the image data, where pHYs has to stand, so no pixel is
// decoded. A file that can't be opened gives the same zeros as one without the chunk.
PixelShape pixel_shape(const std::string& path) {
    PixelShape shape {0, 0, 0};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return shape;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handler given, libpng reports an error by jumping back here with a nonzero
    // value, which skips the block and goes on to the clean-up. Testing info first keeps
    // png_jmpbuf away from a null png.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        // Without a pHYs chunk this call writes nothing, and the zeros set above remain.
        png_get_pHYs(png, info, &shape.across, &shape.down, &shape.unit);
    }
    // Reached on success and failure alike; libpng accepts null pointers here, so a failed
    // creation needs no branch of its own.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return shape;
}

// Shown 4:3, the 320 columns span 4 units and the 200 rows 3: 80 and 66.7
// pixels a unit, 6 to 5, pixels 5 wide to 6 tall. A viewer that honours the
// chunk then shows 320 / 6 by 200 / 5 units, 4:3.
TEST(WindowScreenshotTest, MarksItsPixelsFiveWideToSixTall) {
    std::string folder = fresh_folder("shot-shape");
    std::string path, why;
    ASSERT_TRUE(save(folder, path, why)) << why;
    PixelShape shape = pixel_shape(path);
    EXPECT_EQ(shape.across, 6u);
    EXPECT_EQ(shape.down, 5u);
    EXPECT_EQ(shape.unit, PNG_RESOLUTION_UNKNOWN);
    ASSERT_GT(shape.down, 0u);
    // 53.33 units by 40. The casts matter: whole-number division would make 320 / 6 into 53 and
    // the ratio 1.325.
    EXPECT_DOUBLE_EQ((screen_width / static_cast<double>(shape.across)) / (screen_height / static_cast<double>(shape.down)),
                     4.0 / 3.0);
}

// With 0 and 2 occupied, the first save fills the gap at 1. The second must pass both that new
// file and number 2, so it gets 3: the search takes the lowest free number, not one past the
// highest.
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

    // 300 letters cannot fit the 256-byte path buffer in save, so this fails on length, whether or
    // not such a folder exists.
    std::string long_name(300, 'x');
    EXPECT_FALSE(save(long_name, path, why));
    EXPECT_NE(why.find("too long"), std::string::npos) << why;
}

// A screenshot killed at any moment leaves no empty or partial kelver-NNNN.png:
// a number is claimed only by the whole file. A fatal signal that is caught
// (as while the terminal shows the picture) removes the hidden temporary file
// too; SIGKILL may leave it, hidden. A child saves one screenshot after
// another and is killed in the middle of one, several times over.
TEST(WindowScreenshotTest, KilledWhileSavingLeavesOnlyWholeFiles) {
    struct Row {
        const char* name;
        int signal_number;
        bool caught;  // the signals are held, as the terminal holds them
    };
    const Row rows[] = {{"SIGKILL", SIGKILL, false}, {"SIGUSR1, caught", SIGUSR1, true}, {"SIGALRM, caught", SIGALRM, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int round = 0; round < 5; ++round) {
            const std::string folder = fresh_folder("shot-killed");
            int saved[2];
            ASSERT_EQ(pipe(saved), 0);
            const pid_t child = fork();
            if (child == 0) {
                if (row.caught) hold_signals();
                for (;;) {
                    std::string path, why;
                    if (!save(folder, path, why)) _exit(3);
                    if (write(saved[1], "s", 1) != 1) _exit(4);
                }
            }
            close(saved[1]);
            char byte;
            for (int n = 0; n < 3; ++n) ASSERT_EQ(read(saved[0], &byte, 1), 1);
            kill(child, row.signal_number);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            close(saved[0]);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal_number);
            int whole = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name[0] == '.') {
                    EXPECT_FALSE(row.caught) << name << " left behind";
                    continue;
                }
                Image image = read_png(entry.path().string());
                EXPECT_EQ(image.width, screen_width) << name << " is not a whole PNG";
                ++whole;
            }
            EXPECT_GE(whole, 3);
        }
    }
}

}  // namespace
