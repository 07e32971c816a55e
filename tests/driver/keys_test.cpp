// The keys read while rendering, fed in-process through standard input as the
// headless back-end reads them: toggles, bounded and unbounded steps, dropped
// codes and the quit keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "params/params.h"
#include "platform/platform.h"

namespace {

// Points stdin at the given bytes for the life of the object. The first byte
// is read and put back so the whole script sits in the stream's buffer, where
// the key-waiting test finds it without looking at the real descriptor.
class KeyScript {
public:
    explicit KeyScript(const std::string& bytes) : bytes_(bytes) {
        saved_ = stdin;
        stdin = bytes_.empty() ? std::fopen("/dev/null", "r") : fmemopen(bytes_.data(), bytes_.size(), "r");
        int first = std::getc(stdin);
        if (first != EOF) std::ungetc(first, stdin);
    }
    ~KeyScript() {
        std::fclose(stdin);
        stdin = saved_;
    }
    // True when every byte of the script has been read.
    bool all_read() { return std::getc(stdin) == EOF; }

private:
    std::string bytes_;
    FILE* saved_;
};

void press(const std::string& keys) {
    KeyScript script(keys);
    handle_keys();
    EXPECT_TRUE(script.all_read());
}

std::string repeat(const std::string& key, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += key;
    return result;
}

const std::string home("\0\x47", 2), end("\0\x4f", 2), page_up("\0\x49", 2), page_down("\0\x51", 2);
const std::string up("\0\x48", 2), down("\0\x50", 2), left("\0\x4b", 2), right("\0\x4d", 2);

TEST(KeysTest, TogglesFlipTheirFlag) {
    struct Row {
        const char* keys;
        std::int16_t RenderParams::*field;
    };
    const Row rows[] = {
        {"F", &RenderParams::render_mode}, {"f", &RenderParams::render_mode}, {"C", &RenderParams::culling},
        {"c", &RenderParams::culling},     {"S", &RenderParams::sun_synch},   {"s", &RenderParams::sun_synch},
        {"T", &RenderParams::theta_auto},  {"t", &RenderParams::theta_auto},  {"P", &RenderParams::phi_auto},
        {"p", &RenderParams::phi_auto},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        params = default_params;
        const std::int16_t before = params.*row.field;
        press(row.keys);
        EXPECT_EQ(params.*row.field, before ^ 1);
        press(std::string(row.keys) + row.keys);
        EXPECT_EQ(params.*row.field, before ^ 1);  // twice in one frame: back and forth again
        RenderParams expected = default_params;
        expected.*row.field = static_cast<std::int16_t>(before ^ 1);
        EXPECT_EQ(std::memcmp(&params, &expected, sizeof params), 0);
    }
}

TEST(KeysTest, EveryWaitingKeyIsHandledInOrder) {
    params = default_params;
    press("fc" + up + "+" + "-" + "F");
    EXPECT_EQ(params.render_mode, 0);
    EXPECT_EQ(params.culling, 0);
    EXPECT_EQ(params.phi_step, static_cast<float>(static_cast<double>(0.02f) + 0.01));
    // + at 1.0 does nothing, then - gives 0.9; the other order would end at 1.0.
    EXPECT_EQ(params.scale, 0.9f);
}

// From 1.0 the decreases pass 0.9 ... 0.2 to 0.09999993, just below 0.1,
// and stop there; the increases come back to exactly 1.0 and stop.
TEST(KeysTest, ZoomAndIntensityStepWithinZeroToOne) {
    struct Row {
        const char* name;
        float RenderParams::*field;
        std::string down, up;
    };
    const Row rows[] = {{"scale", &RenderParams::scale, "-", "+"},
                        {"intensity", &RenderParams::intensity, page_down, page_up}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        params = default_params;
        press(row.down);
        EXPECT_EQ(params.*row.field, 0.9f);
        press(repeat(row.down, 8));
        EXPECT_EQ(params.*row.field, 0.09999993f);
        press(repeat(row.down, 3));
        EXPECT_EQ(params.*row.field, 0.09999993f);
        press(repeat(row.up, 9));
        EXPECT_EQ(params.*row.field, 1.0f);
        press(row.up);
        EXPECT_EQ(params.*row.field, 1.0f);
    }
}

// The default ambient is one step below 0.2, so the keys reach neither 1.0
// nor 0 from it.
TEST(KeysTest, AmbientStepsStopShortOfBothEnds) {
    params = default_params;
    press(repeat(home, 6));
    EXPECT_NEAR(params.ambient, 0.8, 1e-6);
    press(home);
    EXPECT_GT(params.ambient, 0.9);
    EXPECT_NEAR(params.ambient, 0.9, 1e-7);
    const float top = params.ambient;
    press(repeat(home, 3));
    EXPECT_EQ(params.ambient, top);

    params = default_params;
    press(end);
    EXPECT_EQ(params.ambient, 0.099999987f);
    press(repeat(end, 2));
    EXPECT_EQ(params.ambient, 0.099999987f);
}

// While an angle turns by itself its arrows change the step by 0.01 with no
// bound, so the step passes zero and the turn reverses.
TEST(KeysTest, ArrowsChangeTheAutomaticStepWithoutBound) {
    params = default_params;
    press(repeat(left, 9));
    EXPECT_GT(params.theta_step, 0.0f);
    EXPECT_NEAR(params.theta_step, 0.01, 1e-8);
    press(left);
    EXPECT_LT(params.theta_step, 0.0f);
    EXPECT_NEAR(params.theta_step, 0.0, 1e-8);
    press(repeat(left, 20));
    EXPECT_NEAR(params.theta_step, -0.2, 1e-6);
    EXPECT_EQ(params.theta, 0.0f);

    press(repeat(up, 3) + down);
    EXPECT_NEAR(params.phi_step, 0.04, 1e-8);
    press(right);
    EXPECT_NEAR(params.theta_step, -0.19, 1e-6);
    EXPECT_EQ(params.phi, 0.0f);
}

// With the automatic turn off the arrows move the angle by the step, with no
// wrapping; a step of 0 moves nothing.
TEST(KeysTest, ArrowsMoveAStillAngleByItsStep) {
    params = default_params;
    params.theta_auto = 0;
    params.phi_auto = 0;
    params.theta = 6.0f;
    params.theta_step = 0.5f;
    params.phi = 0.25f;
    params.phi_step = 0.125f;
    press(right + right + right);
    EXPECT_EQ(params.theta, 7.5f);
    press(left);
    EXPECT_EQ(params.theta, 7.0f);
    press(down + down + down);
    EXPECT_EQ(params.phi, -0.125f);
    press(up);
    EXPECT_EQ(params.phi, 0.0f);
    EXPECT_EQ(params.theta_step, 0.5f);
    EXPECT_EQ(params.phi_step, 0.125f);

    params.theta_step = 0.0f;
    press(right + left + right);
    EXPECT_EQ(params.theta, 7.0f);
}

TEST(KeysTest, UnlistedCodesAreReadAndDropped) {
    struct Row {
        const char* name;
        std::string keys;
    };
    const Row rows[] = {
        {"capital Q", "Q"},
        {"other letters", "xXaz1 "},
        {"ctrl letters", "\x01\x03\x11\x1a"},
        {"keypad minus, 5 and plus", std::string("\0\x4a\0\x4c\0\x4e", 6)},
        {"F1, Insert, Delete", std::string("\0\x3b\0\x52\0\x53", 6)},
        {"escape code as scan code", std::string("\0\x1b", 2)},
        {"high bytes", "\xff\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        params = default_params;
        press(row.keys);
        EXPECT_EQ(std::memcmp(&params, &default_params, sizeof params), 0);
    }
}

TEST(KeysTest, NoKeyWaitingChangesNothing) {
    params = default_params;
    press("");
    EXPECT_EQ(std::memcmp(&params, &default_params, sizeof params), 0);
}

// The pointer maps onto the same parameters: a drag sets its angle as the
// command would, half a turn per picture width, wrapped into [0, 2 pi) and
// with that angle's turn stopped; the other angle goes on turning.
TEST(PointerTest, ADragSetsItsAngleAndStopsItsTurn) {
    struct Row {
        const char* name;
        double across, down;
        float theta, phi;
        std::int16_t theta_auto, phi_auto;
    };
    const double pi = 3.14159265358979323846;
    const float from = 0.6f;  // both angles start here
    const float quarter_on = static_cast<float>(static_cast<double>(from) + pi / 4.0);
    const Row rows[] = {
        {"a quarter width right", 0.25, 0.0, quarter_on, from, 0, 1},
        {"a quarter width down", 0.0, 0.25, from, quarter_on, 1, 0},
        {"both at once", 0.25, 0.25, quarter_on, quarter_on, 0, 0},
        {"left past 0 wraps", -0.5, 0.0, wrap_angle_2pi(static_cast<float>(static_cast<double>(from) - pi / 2.0)),
         from, 0, 1},
        {"down past a half turn goes on", 0.0, 1.0, from, static_cast<float>(static_cast<double>(from) + pi), 1, 0},
        {"no motion", 0.0, 0.0, from, from, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        params = default_params;
        params.theta = params.phi = from;
        apply_pointer(PointerInput {row.across, row.down, 0, false});
        EXPECT_EQ(params.theta, wrap_angle_2pi(row.theta));
        EXPECT_EQ(params.phi, wrap_angle_2pi(row.phi));
        EXPECT_EQ(params.theta_auto, row.theta_auto);
        EXPECT_EQ(params.phi_auto, row.phi_auto);
        EXPECT_GE(params.theta, 0.0f);
        EXPECT_LT(params.theta, 6.2831855f);
    }
    // The same angle as the command gives it.
    params = default_params;
    params.theta = from;
    apply_pointer(PointerInput {0.25, 0.0, 0, false});
    const float dragged = params.theta;
    char command[64];
    std::snprintf(command, sizeof command, "theta %.9g\ngo\n", static_cast<double>(quarter_on));
    FILE* script = fmemopen(command, std::strlen(command), "r");
    params = default_params;
    run_commands(script);
    std::fclose(script);
    EXPECT_EQ(params.theta, dragged);
    EXPECT_EQ(params.theta_auto, 0);
}

// Each notch is a + (away from the user) or - (towards) key, bounds and all;
// a resume starts both turns again.
TEST(PointerTest, TheWheelZoomsAsThePlusAndMinusKeys) {
    struct Row {
        const char* name;
        float scale;
        int wheel;
        std::string keys;
    };
    const Row rows[] = {
        {"two away", 0.5f, 2, "++"},  {"three towards", 0.5f, -3, "---"}, {"away at the top", 1.0f, 1, "+"},
        {"far towards", 1.0f, -20, repeat("-", 20)}, {"far away", 0.0f, 15, repeat("+", 15)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        params = default_params;
        params.scale = row.scale;
        press(row.keys);
        const RenderParams by_keys = params;
        params = default_params;
        params.scale = row.scale;
        apply_pointer(PointerInput {0.0, 0.0, row.wheel, false});
        EXPECT_EQ(std::memcmp(&params, &by_keys, sizeof params), 0);
    }
    params = default_params;
    params.theta_auto = params.phi_auto = 0;
    apply_pointer(PointerInput {0.0, 0.0, 0, true});
    EXPECT_EQ(std::memcmp(&params, &default_params, sizeof params), 0);
}

// What was still waiting once the program had left, written at exit so the
// death test's output shows it.
void report_at_exit() {
    int next = std::getc(stdin);
    std::fprintf(stderr, "render_mode %d next %d\n", params.render_mode, next);
}

// A quit key ends the program at once with status 0; keys after it are never
// handled.
TEST(KeysDeathTest, QuitKeysLeaveAtOnce) {
    for (const char* quit : {"\x1b", "q", "\x13"}) {
        SCOPED_TRACE(static_cast<int>(quit[0]));
        params = default_params;
        EXPECT_EXIT(
            {
                KeyScript script(std::string("f") + quit + "fc");
                std::atexit(report_at_exit);
                handle_keys();
            },
            testing::ExitedWithCode(0), "render_mode 1 next 102\n");
    }
}

}  // namespace
