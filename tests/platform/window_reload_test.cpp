// The window follows the file it shows: a save in place, a file renamed
// over it, F5, and a save that cannot be read (the last model stays, the
// title and standard error say why) followed by a good one; every
// parameter and angle stays. What the run shows is checked through its
// capture against headless runs of each scene with the same commands.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "window_display.h"

namespace fs = std::filesystem;

namespace {

const std::string commands = "theta 0.6\nphi 0.4\nrender_mode smooth\nscale 0.7\n";

std::string example(const std::string& name) { return read_file(source_path("examples/" + name)); }

// The screen a headless run of this scene text draws with the commands.
std::string headless_png(const std::string& scene_text) {
    static int runs = 0;
    const std::string scene = write_temp_file("headless" + std::to_string(++runs) + ".scene", scene_text);
    const std::string png = temp_dir() + "/headless" + std::to_string(runs) + ".png";
    ProgramResult run = run_kelver({scene}, commands + "max_frames 1\ngo\n", {"KELVER_CAPTURE=" + png});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(png);
}

// Replaces what path holds without a new file: the same inode, truncated.
void write_in_place(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), 0), 0);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// As most editors save: a new file beside it, renamed over it.
void rename_over(const std::string& path, const std::string& text) {
    const std::string beside = path + ".new";
    write_temp_file(fs::relative(beside, temp_dir()).string(), text);
    fs::rename(beside, path);
}

class WindowReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
        std::string missing = missing_window_tools();
        if (!missing.empty()) GTEST_SKIP() << missing;
        folder = temp_dir() + "/reload";
        fs::remove_all(folder);
        fs::create_directories(folder + "/frames");
        model = folder + "/model.scene";
    }
    void TearDown() override {
        if (run.pid > 0) wait_child(run.pid, 0.0);
    }

    void start(const std::string& scene_text) {
        write_temp_file("reload/model.scene", scene_text);
        run = start_kelver({model}, commands + "go\n", {"KELVER_VIDEO=window", "KELVER_CAPTURE=" + folder + "/frames/f%05d.png"},
                           folder);
        window = find_window("^kelver - .*model\\.scene$");
        ASSERT_FALSE(window.empty()) << read_file(run.err_path);
        xdotool({"mousemove", "--window", window, "20", "20"});
    }

    // Whether the newest whole frame (the one before the newest file, which
    // may be half written) comes to be the expected screen.
    bool shows_soon(const std::string& png, double limit_seconds = 30.0) {
        return wait_until([&] {
            std::vector<std::string> frames;
            for (const auto& entry : fs::directory_iterator(folder + "/frames")) frames.push_back(entry.path());
            std::sort(frames.begin(), frames.end());
            return frames.size() >= 2 && read_file(frames[frames.size() - 2]) == png;
        }, limit_seconds);
    }

    std::string title() { return xdotool({"getwindowname", window}); }

    std::string folder, model, window;
    BackgroundRun run {-1, "", ""};
};

TEST_F(WindowReloadTest, FollowsSavesInPlaceAndRenamedOverKeepingTheParameters) {
    const std::string tetrahedron = example("tetrahedron.scene"), cube = example("cube.scene");
    const std::string tetrahedron_png = headless_png(tetrahedron), cube_png = headless_png(cube);
    ASSERT_NE(tetrahedron_png, cube_png);
    start(tetrahedron);
    EXPECT_TRUE(shows_soon(tetrahedron_png));
    write_in_place(model, cube);
    EXPECT_TRUE(shows_soon(cube_png)) << "a save in place was not shown";
    rename_over(model, tetrahedron);
    EXPECT_TRUE(shows_soon(tetrahedron_png)) << "a file renamed over it was not shown";
    xdotool({"key", "Escape"});
    EXPECT_EQ(wait_child(run.pid, 60.0), 0);
    run.pid = -1;
    EXPECT_EQ(read_file(run.err_path), "");
}

TEST_F(WindowReloadTest, ABrokenSaveKeepsTheModelAndSaysWhyUntilAGoodOne) {
    const std::string tetrahedron = example("tetrahedron.scene"), cube = example("cube.scene");
    const std::string tetrahedron_png = headless_png(tetrahedron), cube_png = headless_png(cube);
    start(tetrahedron);
    const std::string own_title = title();
    ASSERT_TRUE(shows_soon(tetrahedron_png));
    write_in_place(model, "4\n0 0 0  1 0 0\n");  // cut short inside the points
    const std::string told = "kelver: " + model + ": error in input file...\n";
    EXPECT_TRUE(wait_until([&] { return read_file(run.err_path) == told; })) << read_file(run.err_path);
    EXPECT_EQ(title(), "kelver - " + model + ": error in input file...\n");
    EXPECT_TRUE(shows_soon(tetrahedron_png)) << "the last good model did not stay";
    write_in_place(model, cube);
    EXPECT_TRUE(shows_soon(cube_png)) << "the next good save was not shown";
    EXPECT_TRUE(wait_until([&] { return title() == own_title; })) << title();
    xdotool({"key", "Escape"});
    EXPECT_EQ(wait_child(run.pid, 60.0), 0);
    run.pid = -1;
}

// A change the watch cannot see (made through a hard link in another
// folder) is shown by F5.
TEST_F(WindowReloadTest, F5LoadsTheFileAgain) {
    const std::string tetrahedron = example("tetrahedron.scene"), cube = example("cube.scene");
    const std::string tetrahedron_png = headless_png(tetrahedron), cube_png = headless_png(cube);
    start(tetrahedron);
    ASSERT_TRUE(shows_soon(tetrahedron_png));
    fs::create_directories(folder + "/elsewhere");
    const std::string other_name = folder + "/elsewhere/same.scene";
    fs::create_hard_link(model, other_name);
    write_in_place(other_name, cube);
    EXPECT_FALSE(shows_soon(cube_png, 1.0)) << "the watch saw a change it cannot see: the test proves nothing";
    xdotool({"key", "F5"});
    EXPECT_TRUE(shows_soon(cube_png)) << "F5 did not load the file again";
    xdotool({"key", "Escape"});
    EXPECT_EQ(wait_child(run.pid, 60.0), 0);
    run.pid = -1;
}

}  // namespace
