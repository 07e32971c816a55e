// The screen as a 320x200 8-bit indexed PNG whose palette is the DAC: the
// one writer behind screen capture and the window's screenshots.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "backend.h"

namespace {

// A 4:3 monitor spread the 320 columns over 4 units and the 200 rows over 3:
// 80 pixels a unit across and 66.7 down, 6 to 5, so each pixel showed 5 wide
// to 6 tall. The pHYs chunk gives that ratio with no unit named, so a viewer
// that honours it shows the picture 4:3.
constexpr png_uint_32 pixels_per_unit_across = 6;
constexpr png_uint_32 pixels_per_unit_down = 5;

// libpng reports a fatal error here: the reason is kept for the caller and
// control goes back to the setjmp in write_png.
struct PngFailure {
    char* why;
    std::size_t why_size;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->why, failure->why_size, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The bytes go through stdio, and a failed write is told by its errno
// ("No space left on device"), where libpng's own writer says only "Write Error".
void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, file) != length) png_error(png, errno ? std::strerror(errno) : "write error");
}

void on_png_flush(png_structp png) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(file) != 0) png_error(png, errno ? std::strerror(errno) : "write error");
}

void fill_palette(png_color* palette, const std::uint8_t* dac) {
    for (int e = 0; e < dac_entries; ++e) {
        palette[e].red = widen_dac_component(dac[e * 3]);
        palette[e].green = widen_dac_component(dac[e * 3 + 1]);
        palette[e].blue = widen_dac_component(dac[e * 3 + 2]);
    }
}

// Everything that libpng may leave by longjmp lives in plain C types set up
// before the setjmp, so no destructor is skipped.
bool write_png(std::FILE* file, const std::uint8_t* screen, const std::uint8_t* dac, PngFailure* failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(failure->why, failure->why_size, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        std::snprintf(failure->why, failure->why_size, "out of memory");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_color palette[dac_entries];
    fill_palette(palette, dac);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, on_png_write, on_png_flush);
    png_set_IHDR(png, info, screen_width, screen_height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, dac_entries);
    png_set_pHYs(png, info, pixels_per_unit_across, pixels_per_unit_down, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (int y = 0; y < screen_height; ++y) png_write_row(png, screen + y * screen_width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png_file(StagedFile& staged, const char* path, const std::uint8_t* screen, const std::uint8_t* dac,
                    char* why, std::size_t why_size) {
    std::FILE* file = staged.fd >= 0 ? fdopen(staged.fd, "wb") : nullptr;
    if (!file) {
        std::snprintf(why, why_size, "cannot write %s: %s", path, std::strerror(staged.fd >= 0 ? errno : EBADF));
        return false;
    }
    staged.fd = -1;  // the stream owns it now
    char reason[200] = "";
    PngFailure failure{reason, sizeof reason};
    const bool written = write_png(file, screen, dac, &failure);
    // A full disk may only show when the last bytes leave the stream.
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        std::snprintf(why, why_size, "cannot write %s: %s", path, reason);
        return false;
    }
    if (!closed) {
        std::snprintf(why, why_size, "cannot write %s: %s", path, errno ? std::strerror(errno) : "write error");
        return false;
    }
    return true;
}

bool write_screen_png(const char* path, const std::uint8_t* screen, const std::uint8_t* dac, char* why,
                      std::size_t why_size) {
    StagedFile staged{};
    if (!stage_file(path, staged, why, why_size)) return false;
    if (write_png_file(staged, path, screen, dac, why, why_size)) return commit_file(staged, path, why, why_size);
    discard_file(staged);
    return false;
}
