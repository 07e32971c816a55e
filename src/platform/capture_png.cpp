// The screen as a 320x200 8-bit indexed PNG whose palette is the DAC: the
// one writer behind screen capture and the window's screenshots. It runs on
// the capture's encoder threads too, so it keeps nothing of its own between
// files.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include "backend.h"

namespace {

// A 4:3 monitor spread the 320 columns over 4 units and the 200 rows over 3:
// 80 pixels a unit across and 66.7 down, 6 to 5, so each pixel showed 5 wide
// to 6 tall. The pHYs chunk gives that ratio with no unit named, so a viewer
// that honours it shows the picture 4:3.
constexpr png_uint_32 pixels_per_unit_across = 6;
constexpr png_uint_32 pixels_per_unit_down = 5;

// Each row is stored as its difference from the row above ("up"), which
// turns the background and the parts of the picture that the rows share into
// runs of zeros, and deflate looks only for runs of a byte (Z_RLE; the level
// then does not matter). On smooth frames of the examples that is 12% to 18%
// smaller than rows as they are at zlib's default level and half the time;
// on flat frames 5% to 20% larger, still in half the time, where no level
// and strategy is both smaller and faster than the default.
constexpr int row_filter = PNG_FILTER_UP;
constexpr int deflate_strategy = Z_RLE;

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

// The bytes gather here and leave in one write() when the file is done (or
// the buffer full), and a failed write is told by its errno ("No space left
// on device"), where libpng's own writer says only "Write Error".
struct PngSink {
    int fd;
    std::size_t used;
    png_byte buffer[1 << 16];  // most files of the screen fit
};

void flush_sink(png_structp png, PngSink& sink) {
    std::size_t done = 0;
    while (done < sink.used) {
        errno = 0;
        const ssize_t written = write(sink.fd, sink.buffer + done, sink.used - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) png_error(png, errno ? std::strerror(errno) : "write error");
        done += static_cast<std::size_t>(written);
    }
    sink.used = 0;
}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto& sink = *static_cast<PngSink*>(png_get_io_ptr(png));
    while (length > 0) {
        if (sink.used == sizeof sink.buffer) flush_sink(png, sink);
        const std::size_t room = sizeof sink.buffer - sink.used;
        const std::size_t part = length < room ? length : room;
        std::memcpy(sink.buffer + sink.used, data, part);
        sink.used += part;
        data += part;
        length -= part;
    }
}

void on_png_flush(png_structp png) { flush_sink(png, *static_cast<PngSink*>(png_get_io_ptr(png))); }

// What libpng and zlib ask for while one file is written (about 300 KB,
// most of it deflate's window and tables) comes from a block each writing
// thread keeps, used again for every file. Given back to the C library at
// every file, memory that size is returned to the kernel and taken again,
// and each return makes every core that runs the process flush its address
// cache: with a capture encoded on eight cores that cost a tenth of their
// time.
constexpr std::size_t png_memory_size = 512 * 1024;

struct PngMemory {
    unsigned char* block;  // png_memory_size bytes, made at the thread's first file
    std::size_t used;      // bytes handed out for the file being written
};

thread_local PngMemory png_memory{nullptr, 0};

png_voidp on_png_alloc(png_structp, png_alloc_size_t size) {
    PngMemory& memory = png_memory;
    const std::size_t rounded = (size + 15) & ~std::size_t{15};
    if (memory.block && rounded <= png_memory_size - memory.used) {
        void* given = memory.block + memory.used;
        memory.used += rounded;
        return given;
    }
    return std::malloc(size);  // beyond the block: libpng reports a null as out of memory
}

void on_png_free(png_structp, png_voidp pointer) {
    const auto* at = static_cast<unsigned char*>(pointer);
    const PngMemory& memory = png_memory;
    if (memory.block && at >= memory.block && at < memory.block + png_memory_size) return;  // freed with the file
    std::free(pointer);
}

// The block, emptied for the next file.
void start_png_memory() {
    if (!png_memory.block) png_memory.block = static_cast<unsigned char*>(std::malloc(png_memory_size));
    png_memory.used = 0;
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
bool write_png(PngSink* sink, const std::uint8_t* screen, const std::uint8_t* dac, PngFailure* failure) {
    start_png_memory();
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning,
                                                nullptr, on_png_alloc, on_png_free);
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
    png_set_write_fn(png, sink, on_png_write, on_png_flush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, row_filter);
    png_set_compression_strategy(png, deflate_strategy);
    png_set_IHDR(png, info, screen_width, screen_height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, dac_entries);
    png_set_pHYs(png, info, pixels_per_unit_across, pixels_per_unit_down, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (int y = 0; y < screen_height; ++y) png_write_row(png, screen + y * screen_width);
    png_write_end(png, nullptr);
    flush_sink(png, *sink);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png_file(StagedFile& staged, const char* path, const std::uint8_t* screen, const std::uint8_t* dac,
                    char* why, std::size_t why_size) {
    if (staged.fd < 0) {
        std::snprintf(why, why_size, "cannot write %s: %s", path, std::strerror(EBADF));
        return false;
    }
    char reason[200] = "";
    PngFailure failure{reason, sizeof reason};
    static_assert(sizeof(PngSink) < 100000, "the sink lives on the stack of the thread that writes");
    PngSink sink;
    sink.fd = staged.fd;
    sink.used = 0;
    const bool written = write_png(&sink, screen, dac, &failure);
    // A full disk may only show when the file is closed.
    errno = 0;
    const bool closed = close(staged.fd) == 0;
    const int close_error = errno;
    staged.fd = -1;
    if (!written) {
        std::snprintf(why, why_size, "cannot write %s: %s", path, reason);
        return false;
    }
    if (!closed) {
        const char* reason = close_error ? std::strerror(close_error) : "write error";
        std::snprintf(why, why_size, "cannot write %s: %s", path, reason);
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
