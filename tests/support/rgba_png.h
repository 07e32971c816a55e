// Reading a PNG back as straight 8-bit RGBA, whatever its colour type, for
// the tests of the thumbnailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbaPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4: r, g, b, a, row by row
    bool has_alpha_channel = false;  // the file itself stores an alpha channel

    const std::uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// False when the bytes are no whole PNG.
bool read_rgba_png(const std::string& bytes, RgbaPicture& picture);
