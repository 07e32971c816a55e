// Whole runs of kelver in a window on a private Xvfb: the lit model 4:3 on
// the X screen, keys typed into the window, the mouse, the ways out (Esc, the
// close button, Ctrl+C), the screenshot key, the 70 Hz pacing of an unbounded run
// against a bounded run's own rate, and the choice of back-end with and
// without a display.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "window_display.h"

namespace {

constexpr double run_limit = 90.0;  // seconds a run may take before it counts as hung

// A still picture: both angles set by number, so nothing turns by itself.
const std::string still_script = "theta 0.6\nphi 0.4\nrender_mode flat\ngo\n";

std::string scene() { return source_path("examples/torus.scene"); }

std::string fresh_folder(const std::string& name) {
    std::string folder = temp_dir() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// The files of a per-frame capture, in frame order.
std::vector<std::string> frame_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("f", 0) == 0 && name.size() == 10 && name.ends_with(".png")) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class WindowRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
        std::string missing = missing_window_tools();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    void TearDown() override {
        if (run.pid > 0) wait_child(run.pid, 0.0);  // kills a run a failed test left behind
    }

    // Starts kelver on the torus in folder and waits for its window.
    void start(const std::string& input, const std::vector<std::string>& env, const std::string& folder) {
        run_folder = folder;
        run = start_kelver({scene()}, input, env, folder);
        window = find_window("^kelver - .*torus\\.scene$");
        ASSERT_FALSE(window.empty()) << "no window appeared; stderr: " << read_file(run.err_path);
        xdotool({"mousemove", "--window", window, "20", "20"});  // keys follow the pointer without a window manager
    }

    void press(const std::string& key) { xdotool({"key", key}); }

    // The window's dump once it shows something other than black and other
    // than previous: the program draws while we look.
    Image next_picture(const Image& previous) {
        Image shot;
        wait_until([&] {
            shot = screenshot_window(window, "run");
            bool drawn = std::any_of(shot.rgb.begin(), shot.rgb.end(), [](std::uint8_t v) { return v > 0; });
            return drawn && shot.rgb != previous.rgb;
        });
        return shot;
    }

    // Whether a frame captured from now on (KELVER_CAPTURE into the run's
    // folder) is expected, within the waiting limit. The newest file may be
    // half written and is then simply not equal yet.
    bool captures_soon(const Image& expected) {
        return wait_until([&] {
            std::vector<std::string> frames = frame_files(run_folder);
            for (std::size_t i = frames.size() > 3 ? frames.size() - 3 : 0; i < frames.size(); ++i)
                if (read_png(frames[i]).rgb == expected.rgb) return true;
            return false;
        });
    }

    int finish() {
        int status = wait_child(run.pid, run_limit);
        run.pid = -1;
        return status;
    }

    BackgroundRun run {-1, "", ""};
    std::string window;
    std::string run_folder;
};

// The screen of a headless run of the script (commands, go, keys), as the
// window's capture would hold it.
Image headless_screen(const std::string& script) {
    static int runs = 0;
    std::string png = temp_dir() + "/equivalent" + std::to_string(++runs) + ".png";
    ProgramResult run = run_kelver({scene()}, script, {"KELVER_VIDEO=none", "KELVER_CAPTURE=" + png});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_png(png);
}

std::string float_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
    return text;
}

// The capture of the same run is what the screen held; the window must show
// it at 4:3 in its default size, lit with many greys.
TEST_F(WindowRunTest, ShowsTheLitModelFourByThreeAndKeysChangeIt) {
    std::string folder = fresh_folder("still");
    // Bytes after "go" would be keys if keys came from standard input: q ends a run.
    start(still_script + "qqqq", {"KELVER_VIDEO=window", "KELVER_CAPTURE=" + folder + "/f%05d.png"}, folder);
    Image still = next_picture(Image {});
    // The newest file may still be being written; the one before is whole.
    std::vector<std::string> frames;
    ASSERT_TRUE(wait_until([&] { return (frames = frame_files(folder)).size() >= 2; }));
    Image captured = read_png(frames[frames.size() - 2]);
    ASSERT_EQ(captured.width, screen_width);
    std::set<int> greys;
    for (std::size_t i = 0; i < captured.rgb.size(); i += 3)
        if (captured.rgb[i] > 0) greys.insert(captured.rgb[i]);
    EXPECT_GT(greys.size(), 10u) << "the model is not lit";
    EXPECT_EQ(picture_differs(still, captured, 640, 480), "");

    press("f");
    Image smooth = next_picture(still);
    EXPECT_NE(smooth.rgb, still.rgb) << "f did not change the picture";
    press("Right");
    Image turned = next_picture(smooth);
    EXPECT_NE(turned.rgb, smooth.rgb) << "the right arrow did not turn the model";

    press("Escape");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(run.err_path), "");
    EXPECT_EQ(read_file(run.out_path).find("frames / second"), std::string::npos);
}

// A left-button drag turns the model as setting the angles by command does:
// half a turn per width of the picture (640 points in the default window),
// across for theta, down for phi. The wheel zooms as + and - do; the middle
// button starts the turning again.
TEST_F(WindowRunTest, TheMouseTurnsAndZoomsAsTheEquivalentCommands) {
    const double pi = 3.14159265358979323846;
    std::string folder = fresh_folder("mouse");
    start("scale 0.5\n" + still_script, {"KELVER_VIDEO=window", "KELVER_CAPTURE=" + folder + "/f%05d.png"}, folder);
    Image still = next_picture(Image {});
    xdotool({"mousemove", "--window", window, "100", "100"});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", "--window", window, "260", "220"});  // 160 across, 120 down
    xdotool({"mouseup", "1"});
    const std::string turned = "theta " + float_text(static_cast<double>(0.6f) + 160.0 / 640.0 * pi) + "\nphi " +
                               float_text(static_cast<double>(0.4f) + 120.0 / 640.0 * pi) +
                               "\nrender_mode flat\nscale 0.5\nmax_frames 1\n";
    EXPECT_TRUE(captures_soon(headless_screen(turned + "go\n"))) << "the drag did not turn the model as commanded";

    xdotool({"click", "4"});
    xdotool({"click", "4"});
    EXPECT_TRUE(captures_soon(headless_screen(turned + "go\n++"))) << "the wheel did not zoom in as ++";
    xdotool({"click", "5"});
    xdotool({"click", "5"});
    xdotool({"click", "5"});
    EXPECT_TRUE(captures_soon(headless_screen(turned + "go\n++---"))) << "the wheel did not zoom out as ---";

    xdotool({"click", "2"});
    Image moving = next_picture(still);
    EXPECT_NE(next_picture(moving).rgb, moving.rgb) << "the middle button did not start the turning";
    press("Escape");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(run.err_path), "");

    start(still_script, {"KELVER_VIDEO=window"}, fresh_folder("double-click"));
    still = next_picture(Image {});
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    EXPECT_NE(next_picture(still).rgb, still.rgb) << "a double-click did not start the turning";
    press("Escape");
    EXPECT_EQ(finish(), 0);
}

// Chosen by default when a display is there; the close button ends the run
// as Esc does.
TEST_F(WindowRunTest, TheCloseButtonEndsTheRunAsAQuitKey) {
    std::string folder = fresh_folder("close");
    start("go\n", {}, folder);
    // SDL may make the window again while it sets up its renderer; once a
    // frame shows, the window found then is the one that stays.
    next_picture(Image {});
    ASSERT_TRUE(wait_until([&] { return press_close_button(find_window("^kelver - .*torus\\.scene$")); }));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(run.err_path), "");
}

// A mesh file opened directly is titled with its name as given, not with
// the converted scene's.
TEST_F(WindowRunTest, AMeshFileIsTitledWithItsNameAsGiven) {
    const std::string model = "/usr/share/assimp/models/STL/Spider_binary.stl";
    if (access(model.c_str(), R_OK) != 0) GTEST_SKIP() << "Debian's assimp-testmodels is missing";
    run = start_kelver({model}, "go\n", {}, fresh_folder("mesh"));
    window = find_window("^kelver - /usr/share/assimp/models/STL/Spider_binary\\.stl$");
    ASSERT_FALSE(window.empty()) << "no window of that title; stderr: " << read_file(run.err_path);
    xdotool({"mousemove", "--window", window, "20", "20"});
    press("Escape");
    EXPECT_EQ(finish(), 0);
}

TEST_F(WindowRunTest, CtrlCInTheWindowIsTheBreak) {
    std::string folder = fresh_folder("break");
    start("go\n", {"KELVER_VIDEO=window"}, folder);
    press("ctrl+c");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(run.err_path), "^C - aborting...\n");
}

// F12 saves what the screen shows, as a capture would, under the first free
// number in the current folder, and says so in the title.
TEST_F(WindowRunTest, F12SavesTheScreenWithoutOverwriting) {
    std::string folder = fresh_folder("shots");
    write_temp_file("shots/kelver-0000.png", "earlier");
    start(still_script, {"KELVER_VIDEO=window", "KELVER_CAPTURE=" + folder + "/f%05d.png"}, folder);
    next_picture(Image {});
    const std::string title = xdotool({"getwindowname", window});
    press("F12");
    press("F12");
    std::string first = folder + "/kelver-0001.png";
    std::string second = folder + "/kelver-0002.png";
    EXPECT_TRUE(wait_until([&] { return read_png(second).width == screen_width; })) << "no second screenshot";
    // The title tells of the newest file for two seconds, then is the run's again.
    std::string shown;
    EXPECT_TRUE(wait_until([&] { return (shown = xdotool({"getwindowname", window})) == "saved kelver-0002.png\n"; }))
        << shown;
    EXPECT_TRUE(wait_until([&] { return (shown = xdotool({"getwindowname", window})) == title; })) << shown;
    press("Escape");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(folder + "/kelver-0000.png"), "earlier");
    Image captured = read_png(frame_files(folder).back());
    EXPECT_EQ(read_png(first).rgb, captured.rgb);
    EXPECT_EQ(read_png(second).rgb, captured.rgb);
    EXPECT_FALSE(std::filesystem::exists(folder + "/kelver-0003.png"));
}

// A screenshot that cannot be saved (here: every number is taken, which
// even root cannot get round) is told in the title as well as on standard
// error, and the run goes on.
TEST_F(WindowRunTest, AFailedF12IsToldInTheTitle) {
    std::string folder = fresh_folder("full");
    const std::string taken = write_temp_file("full/taken", "");
    char name[32];
    for (int number = 0; number < 10000; ++number) {
        std::snprintf(name, sizeof name, "/kelver-%04d.png", number);
        ASSERT_EQ(link(taken.c_str(), (folder + name).c_str()), 0);
    }
    start(still_script, {"KELVER_VIDEO=window"}, folder);
    next_picture(Image {});
    const std::string title = xdotool({"getwindowname", window});
    press("F12");
    std::string shown;
    EXPECT_TRUE(wait_until([&] { return (shown = xdotool({"getwindowname", window})).rfind("screenshot failed: ", 0) == 0; }))
        << shown;
    EXPECT_NE(shown.find("all exist"), std::string::npos) << shown;
    EXPECT_TRUE(wait_until([&] { return (shown = xdotool({"getwindowname", window})) == title; })) << shown;
    press("Escape");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(run.err_path).rfind("kelver: screenshot: ", 0), 0u) << read_file(run.err_path);
}

// F1 shows the help panel over the presented picture and hides it again;
// the screen itself, and so every capture, never shows it.
TEST_F(WindowRunTest, TheHelpPanelShowsOverThePictureAndNeverInTheCapture) {
    std::string folder = fresh_folder("help");
    start(still_script, {"KELVER_VIDEO=window", "KELVER_CAPTURE=" + folder + "/f%05d.png"}, folder);
    Image still = next_picture(Image {});
    std::vector<std::string> frames;
    ASSERT_TRUE(wait_until([&] { return (frames = frame_files(folder)).size() >= 2; }));
    Image captured = read_png(frames[frames.size() - 2]);
    ASSERT_EQ(picture_differs(still, captured, 640, 480), "");
    press("F1");
    Image with_panel = next_picture(still);
    EXPECT_NE(picture_differs(with_panel, captured, 640, 480), "") << "no help panel";
    const std::size_t pressed_at = frame_files(folder).size();
    ASSERT_TRUE(wait_until([&] { return (frames = frame_files(folder)).size() >= pressed_at + 10; }));
    for (std::size_t i = pressed_at; i + 1 < frames.size(); ++i)
        ASSERT_EQ(read_png(frames[i]).rgb, captured.rgb) << frames[i] << " shows the panel";
    press("F1");
    EXPECT_EQ(picture_differs(next_picture(with_panel), captured, 640, 480), "") << "the panel stayed";
    press("Escape");
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(run.err_path), "");
}

// The test display has no window manager, so nobody acts on a request for
// full screen: Alt+Enter makes the window cover the X screen itself, the
// whole picture centred in it, and a second Alt+Enter gives the window its
// place and size back. On both ways of drawing.
TEST_F(WindowRunTest, AltEnterWithoutAWindowManagerKeepsThePictureWholeAndCentred) {
    for (const char* renderer : {"", "opengl"}) {
        SCOPED_TRACE(testing::Message() << "SDL_RENDER_DRIVER=" << renderer);
        std::string folder = fresh_folder(std::string("fullscreen") + renderer);
        start(still_script, {"KELVER_VIDEO=window", std::string("SDL_RENDER_DRIVER=") + renderer,
                             "KELVER_CAPTURE=" + folder + "/f%05d.png"},
              folder);
        next_picture(Image {});
        std::vector<std::string> frames;
        ASSERT_TRUE(wait_until([&] { return (frames = frame_files(folder)).size() >= 2; }));
        Image captured = read_png(frames[frames.size() - 2]);
        const std::string placed = xdotool({"getwindowgeometry", window});
        press("alt+Return");
        std::string difference;
        EXPECT_TRUE(wait_until([&] {
            difference = picture_differs(screenshot_window(window, "full"), captured, 1024, 768);
            return difference.empty();
        })) << difference;
        EXPECT_NE(xdotool({"getwindowgeometry", window}).find("Position: 0,0"), std::string::npos);
        press("alt+Return");
        EXPECT_TRUE(wait_until([&] {
            difference = picture_differs(screenshot_window(window, "back"), captured, 640, 480);
            return difference.empty();
        })) << difference;
        EXPECT_EQ(xdotool({"getwindowgeometry", window}), placed);
        press("Escape");
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(read_file(run.err_path), "");
    }
}

// One capture file per frame drawn, and in a paced run each is presented at
// a refresh: their modification times, written by the program as it goes,
// give the rate. Frames from the tenth on are counted, past the start-up. A
// busy machine can only slow a run down, so the typical gap between frames
// says "70 Hz" even when a few frames come late, and the overall rate must
// never be above 70.
TEST_F(WindowRunTest, AnUnboundedRunPresentsSeventyFramesASecond) {
    std::string folder = fresh_folder("paced");
    run = start_kelver({source_path("examples/tetrahedron.scene")}, "go\n",
                       {"KELVER_VIDEO=window", "KELVER_CAPTURE=" + folder + "/f%05d.png"}, folder);
    constexpr std::size_t frames_wanted = 220;
    ASSERT_TRUE(wait_until([&] { return frame_files(folder).size() >= frames_wanted; }));
    window = find_window("^kelver - .*tetrahedron\\.scene$");
    xdotool({"mousemove", "--window", window, "20", "20"});
    press("Escape");
    EXPECT_EQ(finish(), 0);
    std::vector<std::string> files = frame_files(folder);
    auto written = [](const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
    };
    constexpr std::size_t first = 10;
    std::size_t last = files.size() - 1;
    std::vector<double> gaps;
    for (std::size_t i = first + 1; i <= last; ++i) gaps.push_back(written(files[i]) - written(files[i - 1]));
    std::sort(gaps.begin(), gaps.end());
    double median_ms = gaps[gaps.size() / 2] * 1000.0;
    double rate = static_cast<double>(last - first) / (written(files[last]) - written(files[first]));
    // 1000 / 70 = 14.3 ms; 60 Hz would be 16.7 ms, every other refresh 28.6.
    // The mean rate only bounds the run from above: on a busy machine frames
    // that miss their refresh lower it while the median gap stays the pace.
    EXPECT_GT(median_ms, 12.5) << rate << " frames a second";
    EXPECT_LT(median_ms, 16.0) << rate << " frames a second";
    EXPECT_LT(rate, 75.0) << "median gap " << median_ms << " ms";
    EXPECT_GT(rate, 30.0) << "median gap " << median_ms << " ms";
}

// A bounded run is a benchmark: its report is the renderer's rate, not the
// display's.
TEST_F(WindowRunTest, ABoundedRunReportsTheRenderersOwnRate) {
    ProgramResult bounded = run_kelver({source_path("examples/tetrahedron.scene")}, "max_frames 2000\ngo\n",
                                       {"KELVER_VIDEO=window", "DISPLAY=" + test_display().display});
    ASSERT_EQ(bounded.status, 0) << bounded.err;
    std::smatch match;
    std::string out = bounded.out;
    ASSERT_TRUE(std::regex_search(out, match, std::regex("([0-9.]+) frames / second\n$")));
    // Paced to the refresh it could not pass 70; a busy machine can halve
    // the rate of an unpaced run, which still lies well above that.
    EXPECT_GT(std::stod(match[1]), 105.0);
}

// Without a display (none named, or one named that is not there, as after
// a remote login) the same binary falls back quietly; a window demanded there
// is refused before anything runs.
TEST(WindowChoiceTest, WithoutADisplayTheWindowStepsAside) {
    std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="};
    for (const char* display : {"DISPLAY=", "DISPLAY=:31999"}) {
        SCOPED_TRACE(display);
        std::vector<std::string> by_default = {display, "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "KELVER_VIDEO="};
        ProgramResult fallback = run_kelver({scene()}, "max_frames 3\ngo\n", by_default);
        EXPECT_EQ(fallback.status, 0);
        EXPECT_EQ(fallback.err, "");
        EXPECT_NE(fallback.out.find("frames / second\n"), std::string::npos);
    }

    if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
    std::vector<std::string> forced = no_display;
    forced.push_back("KELVER_VIDEO=window");
    ProgramResult refused = run_kelver({scene()}, "go\n", forced);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kelver: KELVER_VIDEO=window: not available here: "
                           "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    EXPECT_EQ(refused.out, "");
}

// SDL2 is loaded only when a window is wanted: the program does not name it
// among the libraries the dynamic loader maps at start, so a headless run
// starts without SDL's dozens of libraries.
TEST(WindowChoiceTest, TheProgramStartsWithoutSdl) {
    ProgramResult libraries = run_program({"/usr/bin/ldd", KELVER_BINARY}, "");
    ASSERT_EQ(libraries.status, 0) << libraries.err;
    EXPECT_NE(libraries.out.find("libc.so"), std::string::npos) << libraries.out;
    EXPECT_EQ(libraries.out.find("libSDL2"), std::string::npos) << libraries.out;
}

}  // namespace
