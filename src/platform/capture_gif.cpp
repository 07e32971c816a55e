// Animated GIF capture: every frame of a run in one looping file, the first
// frame whole and each later one as the rectangle that changed, coloured by
// the DAC. Lossless: decoded, every frame is the screen as it was drawn.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>

#include "backend.h"

namespace {

// GIF delays are whole centiseconds, so 70 Hz cannot be written; 3 cs plays
// at about 33 frames a second, and browsers slow any delay under 2 cs to 10 cs.
constexpr int frame_delay_cs = 3;
constexpr int loop_for_ever = 0;       // NETSCAPE2.0 repeat count
constexpr int dac_resolution = 6;      // bits per primary the DAC holds
constexpr int dac_bytes = dac_entries * 3;
constexpr std::size_t name_capacity = 4096;

struct GifCapture {
    char name[name_capacity];             // the file, as given
    StagedFile staged;                    // its temporary file, renamed to name when closed whole
    GifFileType* file;                    // open from start to finish; null after a failure
    long frames;                          // frames written so far
    std::uint8_t global_dac[dac_bytes];   // the DAC at the first frame: the global colour table
    std::uint8_t last_dac[dac_bytes];     // the DAC of the frame before
};

GifCapture gif{{}, {-1, -1}, nullptr, 0, {}, {}};

// A frame's rectangle in GIF terms: left, top, width, height.
struct GifRect {
    int left, top, width, height;
};


// A 256-entry colour table from the DAC; null when out of memory.
ColorMapObject* make_colour_map(const std::uint8_t* dac) {
    ColorMapObject* map = GifMakeMapObject(dac_entries, nullptr);
    if (!map) return nullptr;
    for (int e = 0; e < dac_entries; ++e) {
        map->Colors[e].Red = widen_dac_component(dac[e * 3]);
        map->Colors[e].Green = widen_dac_component(dac[e * 3 + 1]);
        map->Colors[e].Blue = widen_dac_component(dac[e * 3 + 2]);
    }
    return map;
}

// The changed rectangle kept inside the screen. A frame must hold at least
// one pixel, so an empty rectangle becomes the top-left pixel: written again
// with its own value it changes nothing.
GifRect frame_rect(ScreenRect changed) {
    const int x_min = changed.x_min < 0 ? 0 : changed.x_min;
    const int y_min = changed.y_min < 0 ? 0 : changed.y_min;
    const int x_max = changed.x_max >= screen_width ? screen_width - 1 : changed.x_max;
    const int y_max = changed.y_max >= screen_height ? screen_height - 1 : changed.y_max;
    if (x_min > x_max || y_min > y_max) return {0, 0, 1, 1};
    return {x_min, y_min, x_max - x_min + 1, y_max - y_min + 1};
}

// Screen descriptor with the global colour table, then the loop extension.
// GIF89a, which the extensions need, must be asked for before the descriptor.
bool put_header(const std::uint8_t* dac) {
    ColorMapObject* map = make_colour_map(dac);
    if (!map) return false;
    EGifSetGifVersion(gif.file, true);
    const bool described = EGifPutScreenDesc(gif.file, screen_width, screen_height, dac_resolution, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!described) return false;
    static const char application[] = "NETSCAPE2.0";
    const GifByteType repeat[3] = {1, loop_for_ever & 0xFF, loop_for_ever >> 8};
    return EGifPutExtensionLeader(gif.file, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif.file, sizeof application - 1, application) == GIF_OK &&
           EGifPutExtensionBlock(gif.file, sizeof repeat, repeat) == GIF_OK &&
           EGifPutExtensionTrailer(gif.file) == GIF_OK;
}

// The delay, and "do not dispose": each frame stays as the canvas the next
// one's rectangle is drawn over.
bool put_frame_control() {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = frame_delay_cs;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    return EGifPutExtension(gif.file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
}

// The image descriptor, with a local colour table when the DAC is no longer
// the global one. giflib keeps a copy of the last local table and would drop
// it unfreed when the next frame has none, so it is freed here first.
bool put_image_desc(GifRect rect, const std::uint8_t* dac) {
    ColorMapObject* local = nullptr;
    if (std::memcmp(dac, gif.global_dac, dac_bytes) != 0 && !(local = make_colour_map(dac))) return false;
    if (gif.file->Image.ColorMap) {
        GifFreeMapObject(gif.file->Image.ColorMap);
        gif.file->Image.ColorMap = nullptr;
    }
    const bool described =
        EGifPutImageDesc(gif.file, rect.left, rect.top, rect.width, rect.height, false, local) == GIF_OK;
    if (local) GifFreeMapObject(local);
    return described;
}

// giflib masks the pixels of a line in place, so each row goes through a copy
// and the screen is never written.
bool put_rows(const std::uint8_t* screen, GifRect rect) {
    GifPixelType row[screen_width];
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        std::memcpy(row, screen + y * screen_width + rect.left, static_cast<std::size_t>(rect.width));
        if (EGifPutLine(gif.file, row, rect.width) != GIF_OK) return false;
    }
    return true;
}

// A new palette recolours the pixels outside the rectangle too, so the first
// frame and any frame whose DAC differs from the one before are stored whole.
bool put_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    const bool first = gif.frames == 0;
    if (first) {
        std::memcpy(gif.global_dac, dac, dac_bytes);
        if (!put_header(dac)) return false;
    }
    const bool whole = first || std::memcmp(dac, gif.last_dac, dac_bytes) != 0;
    const GifRect rect = whole ? GifRect{0, 0, screen_width, screen_height} : frame_rect(changed);
    if (!put_frame_control() || !put_image_desc(rect, dac) || !put_rows(screen, rect)) return false;
    std::memcpy(gif.last_dac, dac, dac_bytes);
    ++gif.frames;
    return true;
}

// giflib's reason for a failure: for a failed write, the errno it left
// ("No space left on device"); out of memory when giflib set no code.
const char* failure_reason(int code, int error_number) {
    const bool write_failed =
        code == E_GIF_ERR_WRITE_FAILED || code == E_GIF_ERR_DISK_IS_FULL || code == E_GIF_ERR_CLOSE_FAILED;
    if (write_failed && error_number)
        return std::strerror(error_number);
    const char* reason = code ? GifErrorString(code) : nullptr;
    return reason ? reason : "out of memory";
}

// Closes the file, writing the trailer: null, or the reason when the last
// bytes could not be written.
const char* close_file() {
    int error = 0;
    errno = 0;
    const bool closed = EGifCloseFile(gif.file, &error) == GIF_OK;
    const int error_number = errno;
    gif.file = nullptr;
    gif.staged.fd = -1;  // closed with the file
    if (closed) return nullptr;
    return failure_reason(error ? error : E_GIF_ERR_CLOSE_FAILED, error_number);
}

// The capture is given up: the temporary file goes, the name keeps what it
// held, and the run will end with status 1.
void give_up(const char* reason, const char* after) {
    std::fprintf(stderr, "kelver: KELVER_CAPTURE: cannot write %s: %s%s\n", gif.name, reason, after);
    discard_file(gif.staged);
    note_capture_failure();
}

}  // namespace

bool gif_capture_configure(const char* name, char* why, std::size_t why_size) {
    if (gif.file) EGifCloseFile(gif.file, nullptr);
    discard_file(gif.staged);
    gif = GifCapture{{}, {-1, -1}, nullptr, 0, {}, {}};
    if (std::strlen(name) >= name_capacity) {
        std::snprintf(why, why_size, "the name is too long");
        return false;
    }
    std::strcpy(gif.name, name);
    return true;
}

// The temporary file is made here, so a folder where the file cannot be made
// fails before rendering, and the name is not touched until the GIF is whole.
bool gif_capture_start(char* why, std::size_t why_size) {
    if (!stage_file(gif.name, gif.staged, why, why_size)) return false;
    int error = 0;
    gif.file = EGifOpenFileHandle(gif.staged.fd, &error);
    if (!gif.file) {
        const char* reason = GifErrorString(error);
        std::snprintf(why, why_size, "cannot create %s: %s", gif.name, reason ? reason : "out of memory");
        discard_file(gif.staged);
        return false;
    }
    gif.frames = 0;
    return true;
}

// A file that cannot be written is reported once; capturing then stops and
// the run goes on, to end with status 1.
void gif_capture_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    if (!gif.file) return;
    errno = 0;
    if (put_frame(screen, dac, changed)) return;
    const char* reason = failure_reason(gif.file->Error, errno);
    char told[200];
    std::snprintf(told, sizeof told, "%s", reason);
    close_file();
    give_up(told, "; the GIF is not saved");
}

// The trailer makes the file complete, and only then does it take the name;
// every way out of graphics mode comes here, a break included. A run that
// drew no frame leaves the name as it was, since a GIF without an image shows
// nothing.
void gif_capture_finish(const std::uint8_t*, const std::uint8_t*) {
    if (!gif.file) return;
    const bool empty = gif.frames == 0;
    const char* reason = close_file();
    char why[name_capacity + 200];
    if (empty) discard_file(gif.staged);
    else if (reason) give_up(reason, "");
    else if (!commit_file(gif.staged, gif.name, why, sizeof why)) {
        std::fprintf(stderr, "kelver: KELVER_CAPTURE: %s\n", why);
        note_capture_failure();
    }
}
