// Keys typed into the window, through X and SDL, as the bytes the platform's
// read-key operation returns; the break keys; held keys. Runs on a private
// Xvfb, with xdotool typing.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/platform.h"
#include "window_display.h"

namespace {

constexpr std::uint8_t sentinel = '.';  // typed after each row; no row's bytes hold it as a key

int breaks_seen = 0;

// Counts breaks and lets the run go on.
int count_break() {
    ++breaks_seen;
    return 1;
}

// The whole platform as the driver uses it, with the window back-end on the
// test display: mode 13h opens the window, mode 3 closes it.
class WindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!find_backend("window")) GTEST_SKIP() << "built without SDL2";
        std::string missing = missing_window_tools();
        if (!missing.empty()) GTEST_SKIP() << missing;
        choose_window_backend("keys.scene");
        set_break_handler(count_break);
        breaks_seen = 0;
        set_video_mode(mode_graphics);
        opened = true;
        window = find_window("^kelver - keys.scene$");
        ASSERT_FALSE(window.empty()) << "the window never appeared";
        // Without a window manager the keyboard follows the pointer.
        xdotool({"mousemove", "--window", window, "10", "10"});
        drain();
    }

    void TearDown() override {
        if (opened) set_video_mode(mode_text);
    }

    // Reads bytes until the sentinel arrives as a plain key, and returns what
    // came before it.
    std::vector<std::uint8_t> keys_before_sentinel() {
        std::vector<std::uint8_t> bytes;
        bool extended_next = false;
        bool done = wait_until([&] {
            while (key_waiting()) {
                std::uint8_t byte = read_key();
                if (byte == sentinel && !extended_next) return true;
                extended_next = byte == 0 && !extended_next;
                bytes.push_back(byte);
            }
            return false;
        });
        EXPECT_TRUE(done) << "the sentinel key never arrived";
        return bytes;
    }

    std::vector<std::uint8_t> type_keys(const std::vector<std::string>& key_names) {
        std::vector<std::string> args = {"key", "--delay", "5"};
        args.insert(args.end(), key_names.begin(), key_names.end());
        args.push_back("period");
        int status = -1;
        xdotool(args, &status);
        EXPECT_EQ(status, 0);
        return keys_before_sentinel();
    }

    // Lets the window settle and throws away whatever it queued.
    void drain() {
        while (key_waiting()) read_key();
    }

    bool opened = false;
    std::string window;
};

TEST_F(WindowKeysTest, KeysBecomeTheBytesOfAPcKeyboard) {
    struct Row {
        const char* name;
        std::vector<std::string> keys;
        std::vector<std::uint8_t> bytes;
    };
    const Row rows[] = {
        {"letters in the case typed", {"f", "F", "shift+s", "q"}, {'f', 'F', 'S', 'q'}},
        {"plus and minus from both keyboards", {"plus", "minus", "KP_Add", "KP_Subtract"}, {'+', '-', '+', '-'}},
        {"Esc", {"Escape"}, {27}},
        {"Ctrl with a letter", {"ctrl+s", "ctrl+a", "ctrl+z"}, {19, 1, 26}},
        {"space, Enter, Tab, Backspace", {"space", "Return", "Tab", "BackSpace"}, {' ', 13, 9, 8}},
        {"cursor keys",
         {"Home", "Up", "Prior", "Left", "Right", "End", "Down", "Next"},
         {0, 71, 0, 72, 0, 73, 0, 75, 0, 77, 0, 79, 0, 80, 0, 81}},
        {"keypad with Num Lock off",
         {"KP_Home", "KP_Up", "KP_Prior", "KP_Left", "KP_Begin", "KP_Right", "KP_End", "KP_Down", "KP_Next"},
         {0, 71, 0, 72, 0, 73, 0, 75, 0, 76, 0, 77, 0, 79, 0, 80, 0, 81}},
        {"Alt+Enter is the window's own (full screen)", {"alt+Return"}, {}},
        {"F1 is the window's own (the help panel, shown and hidden)", {"F1", "F1"}, {}},
        {"function and editing keys",
         {"F2", "F10", "F11", "Insert", "Delete"},
         {0, 60, 0, 68, 0, 133, 0, 82, 0, 83}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(type_keys(row.keys), row.bytes);
    }
    EXPECT_EQ(breaks_seen, 0);
}

TEST_F(WindowKeysTest, KeypadTypesDigitsWithNumLockOn) {
    std::vector<std::uint8_t> digits = type_keys({"Num_Lock", "KP_7", "KP_8", "KP_5", "KP_0", "Num_Lock"});
    EXPECT_EQ(digits, (std::vector<std::uint8_t> {'7', '8', '5', '0'}));
}

TEST_F(WindowKeysTest, CtrlCAndCtrlBreakAreTheBreakNotKeys) {
    EXPECT_EQ(type_keys({"ctrl+c"}), std::vector<std::uint8_t> {});
    EXPECT_EQ(breaks_seen, 1);
    EXPECT_EQ(type_keys({"ctrl+Pause", "f"}), std::vector<std::uint8_t> {'f'});
    EXPECT_EQ(breaks_seen, 2);
}

TEST_F(WindowKeysTest, AHeldKeyRepeats) {
    xdotool({"keydown", "Right"});
    int pairs = 0;
    bool repeated = wait_until([&] {
        while (key_waiting()) {
            std::uint8_t first = read_key();
            std::uint8_t second = read_key();
            EXPECT_EQ(first, 0);
            EXPECT_EQ(second, 77);
            ++pairs;
        }
        return pairs >= 3;
    });
    xdotool({"keyup", "Right"});
    EXPECT_TRUE(repeated) << "only " << pairs << " presses of a held key";
}

TEST_F(WindowKeysTest, TheCloseButtonIsEsc) {
    ASSERT_TRUE(press_close_button(window));
    std::vector<std::uint8_t> bytes;
    wait_until([&] {
        while (key_waiting()) bytes.push_back(read_key());
        return !bytes.empty();
    });
    EXPECT_EQ(bytes, std::vector<std::uint8_t> {27});
}

}  // namespace
