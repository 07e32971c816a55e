// A run whose picture is not in the terminal (a window, or headless) leaves
// the terminal's text as the command phase left it, and keys typed at the
// terminal meanwhile never reach the shell that reads it next.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/tmux_pane.h"
#include "window_display.h"

namespace {

bool pane_shows(const TmuxPane& pane, const std::string& text) {
    return wait_until([&] { return pane.text().find(text) != std::string::npos; });
}

// The markers are quoted as typed ("ran"-"ahead"), so only what a command
// printed matches them, never the echo of the line typed.
std::string command_line(const std::string& video, const std::string& commands = "") {
    return "env KELVER_VIDEO=" + video + " " + KELVER_BINARY + " " + source_path("examples/sphere.scene") + commands +
           "; echo \"status\"=$?";
}

TEST(TerminalKept, AWindowRunKeepsTheCommandPhaseAndDropsTypedKeys) {
    const Xvfb& display = test_display();
    if (display.pid <= 0) GTEST_SKIP() << display.why;
    TmuxPane pane(80, 24, {"DISPLAY=" + display.display});
    if (pane.tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    pane.type(command_line("window"));
    ASSERT_TRUE(pane_shows(pane, ")"));
    pane.type("theta 0.5");
    ASSERT_TRUE(pane_shows(pane, "theta =  0.50000"));
    pane.type("go");
    const std::string window = find_window("^kelver - .*sphere\\.scene$");
    ASSERT_FALSE(window.empty()) << pane.text();
    // Typed at the terminal while the window shows the model.
    pane.type("echo ran\"-\"ahead");
    ASSERT_TRUE(pane_shows(pane, "echo ran\"-\"ahead"));
    xdotool({"mousemove", "--window", window, "20", "20"});
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pane_shows(pane, "status=0")) << pane.text();
    pane.type("echo done\"-\"here");
    ASSERT_TRUE(pane_shows(pane, "done-here"));
    const std::string shown = pane.text();
    EXPECT_NE(shown.find("theta =  0.50000"), std::string::npos) << "the command phase was cleared:\n" << shown;
    EXPECT_EQ(shown.find("ran-ahead"), std::string::npos) << "typed keys reached the shell:\n" << shown;
}

// With go among the arguments the window opens while the terminal, a pty
// that nobody types at, has given nothing.
TEST(TerminalKept, GoAmongTheArgumentsOpensTheWindowWithoutInput) {
    const Xvfb& display = test_display();
    if (display.pid <= 0) GTEST_SKIP() << display.why;
    TmuxPane pane(80, 24, {"DISPLAY=" + display.display});
    if (pane.tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    pane.type(command_line("window", " render_mode=smooth go"));
    const std::string window = find_window("^kelver - .*sphere\\.scene$");
    ASSERT_FALSE(window.empty()) << pane.text();
    EXPECT_TRUE(pane_shows(pane, ")render_mode = smooth")) << pane.text();
    xdotool({"mousemove", "--window", window, "20", "20"});
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pane_shows(pane, "status=0")) << pane.text();
}

// At a terminal the command phase says what it waits for, below the
// banner, and says it again after commands given as arguments without go.
TEST(TerminalKept, ThePromptSaysThatGoIsAwaited) {
    TmuxPane pane(80, 24);
    if (pane.tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    pane.type(command_line("none", " 'lx 0.3'"));
    ASSERT_TRUE(pane_shows(pane, "(type go to start, help for the commands)")) << pane.text();
    const std::string shown = pane.text();
    EXPECT_LT(shown.find("Kelve 0.8"), shown.find("(type go")) << shown;
    EXPECT_LT(shown.find("lx =  0.30000"), shown.find("(type go")) << shown;
    pane.type("quit");
    ASSERT_TRUE(pane_shows(pane, "status=1")) << pane.text();
}

TEST(TerminalKept, AHeadlessRunKeepsTheCommandPhase) {
    TmuxPane pane(80, 24);
    if (pane.tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    pane.type(command_line("none"));
    ASSERT_TRUE(pane_shows(pane, ")"));
    pane.type("lx 0.25");
    ASSERT_TRUE(pane_shows(pane, "lx =  0.25000"));
    pane.type("go");
    pane.type("q");  // the keys come from the terminal, a line at a time
    ASSERT_TRUE(pane_shows(pane, "status=0")) << pane.text();
    EXPECT_NE(pane.text().find("lx =  0.25000"), std::string::npos) << "the command phase was cleared:\n"
                                                                      << pane.text();
}

}  // namespace
