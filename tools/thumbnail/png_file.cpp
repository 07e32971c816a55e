// The thumbnail as an 8-bit RGBA PNG, made in memory with libpng and then
// written into its file in place.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include "thumbnail.h"

namespace {

// Where libpng's fatal error is kept before it jumps back to the setjmp.
struct PngFailure {
    char why[200];
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->why, sizeof failure->why, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void on_png_flush(png_structp) {}

// Everything libpng may leave by longjmp is set up before the setjmp; the
// vector grows only inside on_png_write, which returns normally.
bool encode(const RgbaImage& image, std::vector<std::uint8_t>& bytes, PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure.why, sizeof failure.why, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &bytes, on_png_write, on_png_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * row_bytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::string encode_rgba_png(const RgbaImage& image, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    PngFailure failure{};
    if (!encode(image, bytes, failure)) return failure.why;
    return "";
}

std::string write_file_in_place(const char* path, const std::vector<std::uint8_t>& bytes) {
    const std::string name = std::string("kelver-thumbnail: ") + path + ": ";
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return name + std::strerror(errno);
    // What was written of a failed write is no PNG: the file is left empty,
    // not cut short. A full disk may show only when the file is closed.
    const bool written = write_all(fd, bytes.data(), bytes.size());
    int error = errno;
    if (!written && ftruncate(fd, 0) != 0) {}
    const bool closed = close(fd) == 0;
    if (written && !closed) {
        error = errno;
        const int again = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (again >= 0) close(again);
    }
    return written && closed ? "" : name + std::strerror(error);
}
