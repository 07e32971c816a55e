// The defaults to the bit, the angle wraps with their worked figures, the listing byte for byte.
#include <bit>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "params/params.h"

namespace {

// Checks the default render parameters, the two angle wraps and the text printed by
// show_parameters. The listing tests change the global params directly and capture the output
// through listing(), with a fixture that restores the defaults around each of them. The defaults
// are tested without that fixture, so params is not overwritten with default_params just before
// the two are checked.
std::string listing() {
    testing::internal::CaptureStdout();
    show_parameters();
    return testing::internal::GetCapturedStdout();
}

// The tests write to params without going through the interpreter, so nothing else would undo
// their changes before the next test.
class RenderParamsTest : public testing::Test {
protected:
    void SetUp() override { params = default_params; }
    void TearDown() override { params = default_params; }
};

TEST(RenderParamsDefaultsTest, HoldTheExactDefaults) {
    // Both list elements need the same type for the loop to compile; the cast makes the pointer to
    // the modifiable params a pointer to const.
    for (const RenderParams* p : {static_cast<const RenderParams*>(&params), &default_params}) {
        SCOPED_TRACE(p == &params ? "params" : "default_params");
        EXPECT_EQ(p->theta, 0.0f);
        // This is one step below the float nearest to 0.1, which ends in CD, so comparing with
        // 0.1f would fail. The listing cannot show the difference: at five decimals both print
        // 0.10000. The ambient value below stands in the same relation to 0.2f.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(p->theta_step), 0x3DCCCCCCu);
        EXPECT_EQ(p->phi, 0.0f);
        EXPECT_EQ(p->phi_step, 0.02f);
        EXPECT_EQ(p->lx, 0.5f);
        EXPECT_EQ(p->ly, 0.5f);
        EXPECT_EQ(p->lz, -1.0f);
        EXPECT_EQ(p->intensity, 1.0f);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(p->ambient), 0x3E4CCCCCu);
        EXPECT_EQ(p->scale, 1.0f);
        EXPECT_EQ(p->render_mode, 0);
        EXPECT_EQ(p->culling, 1);
        EXPECT_EQ(p->sun_synch, 0);
        EXPECT_EQ(p->theta_auto, 1);
        EXPECT_EQ(p->phi_auto, 1);
        EXPECT_EQ(p->max_frames, 0);
    }
}

TEST(RenderParamsDefaultsTest, WrapsFollowTheWorkedFigures) {
    struct Row {
        const char* name;
        // Holding the function in the row lets one loop cover both ranges.
        float (*wrap)(float);
        float angle;
        double expected;
    };
    const double two_pi = 6.28318530718, pi = 3.14159265359;
    // For the half-turn range, -0.02 goes up by pi to 3.12159, and 10 loses three times pi and
    // ends at 0.57522. A wrap that subtracted pi just once would pass the row for 4 and fail the
    // one for 10.
    const Row rows[] = {
        {"7 into [0, 2pi)", wrap_angle_2pi, 7.0f, 7.0 - two_pi},
        {"-0.1 into [0, 2pi)", wrap_angle_2pi, -0.1f, two_pi - 0.1},
        {"-700 is below -200 pi and stays negative", wrap_angle_2pi, -700.0f, -700.0 + 111 * two_pi},
        {"0 stays", wrap_angle_2pi, 0.0f, 0.0},
        {"4 into [0, pi)", wrap_angle_pi, 4.0f, 4.0 - pi},
        {"-0.02 into [0, pi)", wrap_angle_pi, -0.02f, pi - 0.02},
        {"10 into [0, pi)", wrap_angle_pi, 10.0f, 10.0 - 3 * pi},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(row.wrap(row.angle), row.expected, 2e-6);
    }
    // These figures are rounded to five decimals and so may be off by up to 5e-6 themselves, which
    // the wider tolerance allows for.
    EXPECT_NEAR(wrap_angle_2pi(-700.0f), -2.56643, 5e-6);
    EXPECT_NEAR(wrap_angle_2pi(7.0f), 0.71681, 5e-6);
    EXPECT_NEAR(wrap_angle_pi(4.0f), 0.85841, 5e-6);
}

TEST_F(RenderParamsTest, ListsTheDefaultsByteForByte) {
    // Both angles read auto because their flags are set; the zeros stored beside them do not
    // appear.
    EXPECT_EQ(listing(),
              "Kelver Parameters:\n\n"
              "render_mode = flat\n"
              "max_frames  = 0\n"
              "culling     = on\n"
              "sun_synch   = off\n"
              "lx          =  0.50000\n"
              "ly          =  0.50000\n"
              "lz          = -1.00000\n"
              "intensity   =  1.00000\n"
              "ambient     =  0.20000\n"
              "scale       =  1.00000\n"
              "theta_step  =  0.10000\n"
              "theta       = auto\n"
              "phi_step    =  0.02000\n"
              "phi         = auto\n"
              "\n\n");
}

TEST_F(RenderParamsTest, ListsSetAnglesWideValuesAndNegativeCounts) {
    // Writing the fields directly avoids the clamping and wrapping of the commands, so the listing
    // alone is under test.
    params.render_mode = 1;
    // The value that 40000 turns into in 16 bits; it has to be listed with its sign.
    params.max_frames = -25536;
    params.culling = 0;
    params.sun_synch = 1;
    // With five decimals this needs nine characters, one more than the padding provides, so the
    // line must grow and keep its digits. The same goes for -10 in ly.
    params.lx = 123.456f;
    params.ly = -10.0f;
    params.lz = -0.5f;
    params.theta_auto = 0;
    params.theta = 1.5f;
    params.phi_auto = 0;
    // Zero with the flag cleared must be printed as a number: the flag, not the value, decides
    // when the word auto appears.
    params.phi = 0.0f;
    params.phi_step = 3.12159f;
    EXPECT_EQ(listing(),
              "Kelver Parameters:\n\n"
              "render_mode = smooth\n"
              "max_frames  = -25536\n"
              "culling     = off\n"
              "sun_synch   = on\n"
              "lx          = 123.45600\n"
              "ly          = -10.00000\n"
              "lz          = -0.50000\n"
              "intensity   =  1.00000\n"
              "ambient     =  0.20000\n"
              "scale       =  1.00000\n"
              "theta_step  =  0.10000\n"
              "theta       =  1.50000\n"
              "phi_step    =  3.12159\n"
              "phi         =  0.00000\n"
              "\n\n");
}

}  // namespace
