// The switch to the 320x200 graphics mode and the grey ramp of palette
// entries 0..251.
#include "platform/platform.h"
#include "raster.h"

namespace {

constexpr int grey_levels = 63;  // entries 4i..4i+3 for i = 0..62: 252 entries

}  // namespace

// Each grey level i is followed by three tinted sub-steps that raise red, then
// green, then green and blue by one, so the ramp has four steps per level.
// Entries 252..255 are never written and keep what the mode switch left.
// The components are 6-bit: the largest, 63, is the DAC's maximum.
void init_video() {
    set_video_mode(mode_graphics);
    dac_write_index(0);
    for (int i = 0; i < grey_levels; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        const auto up = static_cast<std::uint8_t>(i + 1);
        const std::uint8_t entries[4][3] = {
            {level, level, level},
            {up, level, level},
            {level, up, level},
            {level, up, up},
        };
        for (const auto& entry : entries)
            for (std::uint8_t component : entry) dac_write_data(component);
    }
}
