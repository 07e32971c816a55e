// Reading the program's PNG captures back in tests.
#include "support/png_image.h"

#include <cstdio>

#include <png.h>

namespace {

// Everything that outlives a long jump is sized before setjmp, so the jump
// skips no constructor or destructor.
bool decode(std::FILE* file, PngImage& image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // setjmp returns 0 on the direct call. When libpng meets an error in the calls below it jumps
    // back here with a nonzero value, the block is skipped and ok stays false.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        image.width = png_get_image_width(png, info);
        image.height = png_get_image_height(png, info);
        image.bit_depth = png_get_bit_depth(png, info);
        image.color_type = png_get_color_type(png, info);
        png_colorp entries = nullptr;
        int count = 0;
        // A PLTE chunk holds at most 256 entries, the room read_png reserves, so push_back does
        // not reallocate here.
        if (png_get_PLTE(png, info, &entries, &count))
            for (int e = 0; e < count; ++e) image.palette.push_back({entries[e].red, entries[e].green, entries[e].blue});
        if (image.bit_depth == 8 && image.color_type == PNG_COLOR_TYPE_PALETTE) {
            // Widened before multiplying, since the product of two 32-bit sizes could wrap.
            image.indices.resize(static_cast<std::size_t>(image.width) * image.height);
            for (std::uint32_t y = 0; y < image.height; ++y)
                png_read_row(png, image.indices.data() + static_cast<std::size_t>(y) * image.width, nullptr);
        }
        ok = true;
    }
    // Reached after success and after a jump alike, so the structs are released either way.
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

}  // namespace

bool read_png(const std::string& path, PngImage& image) {
    // Clears what an earlier read left, as decode appends to the palette.
    image = PngImage {};
    image.palette.reserve(256);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = decode(file, image);
    std::fclose(file);
    return ok;
}

std::vector<std::uint8_t> read_screen_indices(const std::string& path) {
    PngImage image;
    // Indices are filled only for 8-bit palette images, so their presence proves the format; a
    // match yields 320 * 200 = 64000 bytes.
    bool screen = read_png(path, image) && image.width == 320 && image.height == 200 && !image.indices.empty();
    return screen ? image.indices : std::vector<std::uint8_t> {};
}
