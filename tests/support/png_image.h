// Reading the program's PNG captures back in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PaletteColor {
    std::uint8_t red, green, blue;
};

struct PngImage {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0;  // as libpng names them
    std::vector<PaletteColor> palette;  // the PLTE entries, if any
    std::vector<std::uint8_t> indices;  // row by row; filled only for 8-bit indexed images
};

// Decodes a PNG's header and palette, and its pixels when it is 8-bit
// indexed. False when the file cannot be read as a PNG.
bool read_png(const std::string& path, PngImage& image);

// The palette indices of a 320x200 8-bit indexed PNG, row by row; empty when
// the file is not one.
std::vector<std::uint8_t> read_screen_indices(const std::string& path);
