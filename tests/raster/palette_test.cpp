// Tests of the grey ramp: its entries, the mode switch before it, and the four
// entries it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "raster/raster.h"

namespace {

std::vector<int> entry(int e) {
    const std::uint8_t* dac = dac_table();
    return {dac[e * 3], dac[e * 3 + 1], dac[e * 3 + 2]};
}

struct EntryCase {
    int entry;
    std::vector<int> rgb;
};

TEST(InitVideo, LoadsTheRampWithItsTintedSubSteps) {
    set_video_mode(mode_text);
    std::memset(video_memory(), 0x77, screen_bytes);
    init_video();
    // The switch to mode 13h cleared the screen.
    const std::uint8_t* screen = video_memory();
    EXPECT_EQ(std::count(screen, screen + screen_bytes, 0), screen_bytes);
    const EntryCase cases[] = {
        {0, {0, 0, 0}},     {1, {1, 0, 0}},     {2, {0, 1, 0}},      {3, {0, 1, 1}},
        {4, {1, 1, 1}},     {5, {2, 1, 1}},     {6, {1, 2, 1}},      {7, {1, 2, 2}},
        {200, {50, 50, 50}}, {248, {62, 62, 62}}, {249, {63, 62, 62}}, {250, {62, 63, 62}},
        {251, {62, 63, 63}},
    };
    for (const EntryCase& c : cases) EXPECT_EQ(entry(c.entry), c.rgb) << "entry " << c.entry;
    set_video_mode(mode_text);
}

// Entries 252..255 keep whatever was in them after the switch: exactly 756
// data bytes are written, from entry 0.
TEST(InitVideo, LeavesEntries252To255Untouched) {
    set_video_mode(mode_text);
    set_video_mode(mode_graphics);
    for (int e = 252; e < 256; ++e) EXPECT_EQ(entry(e), (std::vector<int>{0, 0, 0})) << "after the switch, " << e;
    dac_write_index(252);
    for (int i = 0; i < 12; ++i) dac_write_data(static_cast<std::uint8_t>(40 + i));
    dac_write_index(17);  // init_video must set the index itself
    init_video();
    EXPECT_EQ(entry(0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(entry(17), (std::vector<int>{5, 4, 4}));
    EXPECT_EQ(entry(252), (std::vector<int>{40, 41, 42}));
    EXPECT_EQ(entry(255), (std::vector<int>{49, 50, 51}));
    set_video_mode(mode_text);
}

}  // namespace
