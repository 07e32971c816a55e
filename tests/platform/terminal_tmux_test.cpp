// The whole program on the terminal back-end, in a private tmux server: the
// pane shows the model in half blocks in its 4:3 shape, keys change it, and
// every ending leaves the shell's terminal as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>

#include <poll.h>
#include <unistd.h>

#include "support/png_image.h"
#include "support/run_program.h"
#include "support/tmux_pane.h"

namespace {

// ---- Reading the pane ------------------------------------------------------

// One cell of the pane: its two halves lit or not (anything but black or
// the terminal's own colour).
struct PaneCell {
    bool upper_lit, lower_lit;
};

struct Pane {
    int columns, rows;
    std::vector<PaneCell> cells;
    int half_blocks;
};

bool is_dark(const std::string& colour) {
    return colour.empty() || colour == "5;16" || colour == "5;0" || colour == "2;0;0;0";
}

// Keeps the colour of an SGR like 38;5;n or 48;2;r;g;b as "5;n" or "2;r;g;b".
void apply_sgr(const std::string& parameters, std::string& foreground, std::string& background) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = parameters.find(';', start);
        parts.push_back(parameters.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p.empty() || p == "0") foreground = background = "";
        else if (p == "39") foreground = "";
        else if (p == "49") background = "";
        else if ((p == "38" || p == "48") && i + 1 < parts.size()) {
            std::size_t count = parts[i + 1] == "2" ? 4 : 2;
            std::string colour;
            for (std::size_t k = 1; k <= count && i + k < parts.size(); ++k) colour += (k > 1 ? ";" : "") + parts[i + k];
            (p == "38" ? foreground : background) = colour;
            i += count;
        }
    }
}

Pane read_pane(const std::string& capture, int columns, int rows) {
    Pane pane {columns, rows, std::vector<PaneCell>(static_cast<std::size_t>(columns) * rows, {false, false}), 0};
    std::string foreground, background;
    int row = 0, column = 0;
    for (std::size_t i = 0; i < capture.size() && row < rows;) {
        if (capture[i] == '\n') {
            ++row, column = 0, ++i;
        } else if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            std::size_t end = capture.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
            if (end == std::string::npos) break;
            if (capture[end] == 'm') apply_sgr(capture.substr(i + 2, end - i - 2), foreground, background);
            i = end + 1;
        } else {
            bool block = capture.compare(i, 3, "\xE2\x96\x80") == 0;
            if (column < columns) {
                PaneCell& cell = pane.cells[static_cast<std::size_t>(row) * columns + column];
                cell.upper_lit = !is_dark(block ? foreground : background);
                cell.lower_lit = !is_dark(background);
            }
            pane.half_blocks += block;
            ++column;
            i += block ? 3 : 1;
            while (i < capture.size() && (static_cast<unsigned char>(capture[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return pane;
}

// The box of lit halves: columns, and rows counted in halves (two per cell).
struct LitBox {
    int column_min = 1 << 30, column_max = -1, half_min = 1 << 30, half_max = -1;
    int width() const { return column_max - column_min + 1; }
    int height() const { return half_max - half_min + 1; }
};

LitBox lit_box(const Pane& pane) {
    LitBox box;
    for (int row = 0; row < pane.rows; ++row)
        for (int column = 0; column < pane.columns; ++column) {
            const PaneCell& cell = pane.cells[static_cast<std::size_t>(row) * pane.columns + column];
            for (int half = 0; half < 2; ++half) {
                if (!(half ? cell.lower_lit : cell.upper_lit)) continue;
                box.column_min = std::min(box.column_min, column);
                box.column_max = std::max(box.column_max, column);
                box.half_min = std::min(box.half_min, row * 2 + half);
                box.half_max = std::max(box.half_max, row * 2 + half);
            }
        }
    return box;
}

// Polls the pane until test holds for its capture; the last capture.
std::string wait_for_pane(const TmuxPane& tmux, const std::function<bool(const std::string&)>& test,
                          bool with_colours = true) {
    std::string shown;
    for (int attempt = 0; attempt < poll_attempts; ++attempt) {
        shown = with_colours ? tmux.capture() : tmux.text();
        if (test(shown)) return shown;
        pause_between_polls();
    }
    ADD_FAILURE() << "the pane never showed what was awaited; it shows:\n" << tmux.text();
    return shown;
}

std::string wait_for_text(const TmuxPane& tmux, const std::string& text) {
    return wait_for_pane(tmux, [&](const std::string& s) { return s.find(text) != std::string::npos; }, false);
}

// The model once it has been drawn at least min_width columns wide and
// stands still: the same capture four times in a row, so a frame tmux is
// still taking in is not mistaken for the picture.
std::string wait_for_still_model(const TmuxPane& tmux, int columns, int rows, int min_width = 10) {
    std::string last;
    int same = 0;
    return wait_for_pane(tmux, [&](const std::string& s) {
        same = s == last ? same + 1 : 0;
        last = s;
        return same >= 3 && lit_box(read_pane(s, columns, rows)).width() >= min_width;
    });
}

// The sphere (radius 0.99 at full zoom: 216 of 320 pixels wide, 180 of 200
// tall) is round on a 4:3 picture, where the screen puts it, inside the
// picture's cells.
void expect_round_sphere(const std::string& capture, int columns, int rows) {
    Pane pane = read_pane(capture, columns, rows);
    LitBox box = lit_box(pane);
    int picture_rows = std::min(rows, columns * 3 / 8);
    int picture_columns = (picture_rows * 8 + 1) / 3;
    double expected_width = 216.0 / 320.0 * picture_columns;
    double expected_height = 180.0 / 200.0 * picture_rows * 2;
    EXPECT_NEAR(box.width(), expected_width, 2.5) << capture;
    EXPECT_NEAR(box.height(), expected_height, 2.5);
    // The model's centre is screen pixel (160, 92): the viewport's middle
    // column, and 8 rows above the middle.
    int picture_left = (columns - picture_columns) / 2, picture_top = (rows - picture_rows) / 2;
    EXPECT_NEAR((box.column_min + box.column_max) / 2.0, picture_left + 160.0 / 320.0 * picture_columns - 0.5, 1.5);
    EXPECT_NEAR((box.half_min + box.half_max) / 2.0, picture_top * 2 + 92.0 / 200.0 * picture_rows * 2 - 0.5, 1.5);
    EXPECT_NEAR(static_cast<double>(box.width()) / box.height(), 1.0, 0.08) << "not round: " << box.width()
                                                                              << " by " << box.height() << " halves";
}

// The markers the shell prints are quoted in the command line, so the line
// as typed never matches them.
std::string kelver_command(const std::string& scene, const std::string& rest,
                           const std::string& video = "KELVER_VIDEO=terminal") {
    return std::string("stty -g > ") + temp_dir() + "/modes-before; env " + video + " " + KELVER_BINARY + " " +
           source_path(scene) + rest + "; echo \"status\"=$?";
}

// After kelver ended: the normal screen with no picture left, the modes the
// shell had, and typed text echoing again.
void expect_shell_back(const TmuxPane& tmux) {
    std::string after = wait_for_text(tmux, "status=");
    EXPECT_NE(after.find("status=0"), std::string::npos) << after;
    EXPECT_EQ(after.find("\xE2\x96\x80"), std::string::npos) << "picture left on the screen:\n" << after;
    tmux.type("stty -g | cmp -s - " + temp_dir() + "/modes-before && echo mode\"s-same\" || echo mode\"s-changed\"");
    std::string modes = wait_for_pane(tmux, [](const std::string& s) {
        return s.find("modes-same\n") != std::string::npos || s.find("modes-changed\n") != std::string::npos;
    }, false);
    EXPECT_NE(modes.find("modes-same\n"), std::string::npos);
    tmux.type("echo typed-and-echoed", false);
    wait_for_text(tmux, "echo typed-and-echoed");
    tmux.key("Enter");
}

#define REQUIRE_TMUX(tmux) \
    if ((tmux).tmux.empty()) GTEST_SKIP() << "tmux is not installed"

TEST(TerminalTmux, ModelInHalfBlocksFollowsKeysAndQuitGivesTheShellBack) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    // Commands typed at the terminal; the keys then come the same way.
    tmux.type(kelver_command("examples/sphere.scene", ""));
    wait_for_text(tmux, ")");
    tmux.type("theta 0.5");
    tmux.type("phi 0.3");
    tmux.type("go");
    std::string first = wait_for_still_model(tmux, 80, 24);
    expect_round_sphere(first, 80, 24);

    tmux.key("f");
    std::string smooth = wait_for_pane(tmux, [&](const std::string& s) { return s != first; });
    smooth = wait_for_still_model(tmux, 80, 24);
    tmux.key("Right");
    std::string turned = wait_for_pane(tmux, [&](const std::string& s) { return s != smooth; });
    EXPECT_NE(turned, first);

    tmux.key("q");
    expect_shell_back(tmux);
}

TEST(TerminalTmux, BothSizesShowTheWholePictureAndAScriptLeavesKeysToTheTerminal) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    std::string script = write_temp_file("still.txt", "theta 0.5\nphi 0.3\nrender_mode smooth\ngo\n");
    tmux.type("export COLORTERM=truecolor");
    tmux.type(kelver_command("examples/sphere.scene", " < " + script));
    std::string small = wait_for_still_model(tmux, 80, 24);
    EXPECT_NE(small.find("38;2;"), std::string::npos) << "true colour was announced";
    expect_round_sphere(small, 80, 24);
    // A run shown at the display's pace draws on one thread: workers would
    // only spin through its waits.
    const std::string shell = tmux.run({"display-message", "-p", "-t", "kelver", "#{pane_pid}"}).out;
    const std::string program = read_file("/proc/" + std::to_string(std::atoi(shell.c_str())) + "/task/" +
                                          std::to_string(std::atoi(shell.c_str())) + "/children");
    EXPECT_EQ(read_file("/proc/" + std::to_string(std::atoi(program.c_str())) + "/status").find("\nThreads:\t1\n") !=
                  std::string::npos,
              true)
        << "kelver " << program;

    tmux.run({"resize-window", "-t", "kelver", "-x", "200", "-y", "60"});
    std::string large = wait_for_still_model(tmux, 200, 60, 100);
    expect_round_sphere(large, 200, 60);

    tmux.key("Escape");
    expect_shell_back(tmux);
}

// F1 shows the help panel over the picture and hides it again, the picture
// then as before; the screen itself, and so the capture, never shows it.
TEST(TerminalTmux, TheHelpPanelShowsOverThePictureAndNeverInTheCapture) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    const std::string script = "theta 0.5\nphi 0.3\ngo\n";
    const std::string png = temp_dir() + "/help-terminal.png";
    tmux.type(kelver_command("examples/sphere.scene", " < " + write_temp_file("help.txt", script),
                             "KELVER_VIDEO=terminal KELVER_CAPTURE=" + png));
    std::string still = wait_for_still_model(tmux, 80, 24);
    tmux.key("F1");
    std::string panel = wait_for_text(tmux, "frames / second");
    EXPECT_NE(panel.find("render_mode = flat"), std::string::npos) << panel;
    EXPECT_NE(panel.find("esc q quit"), std::string::npos) << panel;
    // The cells' halves lit as before: the text and the pen it left are gone.
    auto lit = [](const std::string& capture) {
        std::vector<bool> halves;
        for (const PaneCell& cell : read_pane(capture, 80, 24).cells) halves.insert(halves.end(), {cell.upper_lit, cell.lower_lit});
        return halves;
    };
    tmux.key("F1");
    std::string again = wait_for_pane(tmux, [&](const std::string& s) { return lit(s) == lit(still); });
    EXPECT_EQ(tmux.text().find("frames / second"), std::string::npos) << "the panel stayed";
    EXPECT_EQ(lit(again), lit(still));
    tmux.key("q");
    expect_shell_back(tmux);

    const std::string headless = temp_dir() + "/help-headless.png";
    ProgramResult run = run_kelver({source_path("examples/sphere.scene")}, "max_frames 3\n" + script,
                                   {"KELVER_VIDEO=none", "KELVER_CAPTURE=" + headless});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::uint8_t> shown = read_screen_indices(png);
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(320 * 200));
    EXPECT_EQ(shown, read_screen_indices(headless)) << "the capture shows more than the screen";
}

// The bars beside the 4:3 picture are black, as its own background is, not
// the terminal's default background: no row of the pane starts with cells
// of the default colours, and the terminal's own is back after the run.
TEST(TerminalTmux, BarsBesideThePictureAreBlack) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    tmux.type(kelver_command("examples/sphere.scene", " < " + write_temp_file("bars.txt", "theta 0.5\nphi 0.3\ngo\n")));
    std::string shown = wait_for_still_model(tmux, 80, 24);
    int default_rows = 0;
    for (std::size_t start = 0; start < shown.size();) {
        std::size_t end = shown.find('\n', start);
        if (end == std::string::npos) end = shown.size();
        if (end > start && shown[start] == ' ') ++default_rows;
        start = end + 1;
    }
    EXPECT_EQ(default_rows, 0) << shown;
    EXPECT_NE(shown.find("\x1b[48;5;16m"), std::string::npos);
    tmux.key("q");
    expect_shell_back(tmux);
}

// F12 saves the screen in the current folder as the window's F12 does.
TEST(TerminalTmux, F12SavesTheScreen) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    const std::string folder = temp_dir() + "/terminal-shot";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string script = "theta 0.5\nphi 0.3\ngo\n";
    tmux.type("cd " + folder);
    tmux.type(kelver_command("examples/sphere.scene", " < " + write_temp_file("shot.txt", script)));
    wait_for_still_model(tmux, 80, 24);
    tmux.key("F12");
    const std::string shot = folder + "/kelver-0000.png";
    for (int attempt = 0; attempt < poll_attempts && read_screen_indices(shot).empty(); ++attempt) pause_between_polls();
    tmux.key("q");
    expect_shell_back(tmux);
    const std::string headless = temp_dir() + "/shot-headless.png";
    ProgramResult run = run_kelver({source_path("examples/sphere.scene")}, "max_frames 3\n" + script,
                                   {"KELVER_VIDEO=none", "KELVER_CAPTURE=" + headless});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::uint8_t> saved = read_screen_indices(shot);
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(320 * 200)) << "no screenshot";
    EXPECT_EQ(saved, read_screen_indices(headless));
    EXPECT_FALSE(std::filesystem::exists(folder + "/kelver-0001.png"));
}

// A screenshot that fails while the terminal shows the picture is told in
// full on the normal screen once the run has given the terminal back, not
// written over the picture and lost with it. The current folder here is
// gone, so the file cannot be made.
TEST(TerminalTmux, AFailedScreenshotIsToldAfterTheTerminalIsGivenBack) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    const std::string folder = temp_dir() + "/terminal-gone";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    tmux.type("cd " + folder + " && rmdir " + folder);
    tmux.type(kelver_command("examples/sphere.scene", " < " + write_temp_file("gone.txt", "theta 0.5\nphi 0.3\ngo\n")));
    wait_for_still_model(tmux, 80, 24);
    tmux.key("F12");
    tmux.key("q");
    const std::string after = wait_for_text(tmux, "status=");
    EXPECT_NE(after.find("kelver: screenshot: ./kelver-0000.png: No such file or directory\n"), std::string::npos)
        << after;
    expect_shell_back(tmux);
}

TEST(TerminalTmux, ChosenByDefaultABoundedRunEndsWithItsRateOnTheNormalScreen) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    // Everything the pane's programs write, in order.
    std::string recording = temp_dir() + "/pane-output";
    tmux.run({"pipe-pane", "-o", "-t", "kelver", "cat > " + recording});
    std::string script = write_temp_file("bounded.txt", "max_frames 300\ngo\n");
    // No back-end asked for, and no display for a window.
    tmux.type(kelver_command("examples/torus.scene", " < " + script,
                             "-u KELVER_VIDEO -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11"));
    std::string after = wait_for_text(tmux, "status=");
    EXPECT_NE(after.find(" frames / second\n"), std::string::npos) << after;
    expect_shell_back(tmux);
    tmux.run({"pipe-pane", "-t", "kelver"});
    std::string output = read_file(recording);
    std::size_t entered = output.find("\x1b[?1049h");
    std::size_t drawn = output.find("\xE2\x96\x80", entered);
    std::size_t left = output.find("\x1b[?1049l", entered);
    std::size_t rate = output.find(" frames / second", entered);
    ASSERT_NE(entered, std::string::npos) << "the terminal back-end was not chosen";
    EXPECT_LT(drawn, left);
    EXPECT_LT(left, rate) << "the rate belongs on the main screen";
}

// The process of that name whose parent is parent, or 0.
pid_t child_named(pid_t parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = read_file(entry.path().string() + "/stat");
        std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int parent_of = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent_of) != 1) continue;
        if (parent_of == parent && stat.substr(open + 1, close - open - 1) == name)
            return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    }
    return 0;
}

TEST(TerminalTmux, TerminateRestoresTheTerminal) {
    TmuxPane tmux(80, 24);
    REQUIRE_TMUX(tmux);
    std::string script = write_temp_file("endless.txt", "go\n");
    tmux.type(kelver_command("examples/cube.scene", " < " + script));
    wait_for_pane(tmux, [](const std::string& s) { return lit_box(read_pane(s, 80, 24)).width() >= 10; });
    pid_t shell = std::atoi(tmux.run({"display-message", "-p", "-t", "kelver", "#{pane_pid}"}).out.c_str());
    pid_t kelver = child_named(shell, "kelver");
    ASSERT_GT(kelver, 0) << "kelver is not the pane shell's child";
    ASSERT_EQ(kill(kelver, SIGTERM), 0);
    expect_shell_back(tmux);
    EXPECT_NE(tmux.text().find("^C - aborting..."), std::string::npos);
}

TEST(TerminalTmux, ForcedWithoutATerminalIsRefused) {
    ProgramResult run = run_kelver({source_path("examples/cube.scene")}, "go\n", {"KELVER_VIDEO=terminal"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelver: KELVER_VIDEO=terminal: not available here: standard output is not a terminal\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
