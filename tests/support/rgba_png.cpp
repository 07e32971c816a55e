// PNG to RGBA through libpng's simplified reader.
#include "rgba_png.h"

#include <png.h>

// Lets libpng's simplified API parse the header and notes the stored alpha flag before overwriting
// the format with RGBA, which would hide it; a failure while decoding returns false with picture's
// size and flag already set.
bool read_rgba_png(const std::string& bytes, RgbaPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    picture.has_alpha_channel = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}
