// Animated GIF capture: every frame of a run in one looping file, the first
// frame whole and each later one as the rectangle that changed, coloured by
// the DAC. Lossless: decoded, every frame is the screen as it was drawn.
//
// The frames go through the capture's queue: what each stores is chosen in
// frame order (it depends on the DAC of the frame before), each frame's
// bytes are made on their own, on any thread, and they reach the file in
// frame order, so the file is the same whichever thread made them.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "backend.h"

namespace {

// GIF delays are whole centiseconds, so 70 Hz cannot be written; 3 cs plays
// at about 33 frames a second, and browsers slow any delay under 2 cs to 10 cs.
constexpr int frame_delay_cs = 3;
constexpr int loop_for_ever = 0;   // NETSCAPE2.0 repeat count
constexpr int dac_resolution = 6;  // bits per primary the DAC holds
constexpr std::size_t name_capacity = 4096;
// The block bytes of the format.
constexpr std::uint8_t extension_introducer = 0x21;
constexpr std::uint8_t graphic_control_label = 0xF9;
constexpr std::uint8_t application_label = 0xFF;
constexpr std::uint8_t image_separator = 0x2C;
constexpr std::uint8_t trailer = 0x3B;
constexpr std::uint8_t full_table = 0x80 | 7;  // a table is present, of 2^(7+1) entries
constexpr std::uint8_t do_not_dispose = 1 << 2;

struct GifCapture {
    char name[name_capacity];  // the file, as given
    StagedFile staged;         // its temporary file, renamed to name when closed whole
    bool writing;              // false once a write failed: the temporary file is gone
    long frames;               // frames in the file so far
    long chosen;               // frames whose rectangle was chosen so far
    std::uint8_t global_dac[capture_dac_bytes];  // the DAC at the first frame: the global colour table
    std::uint8_t last_dac[capture_dac_bytes];    // the DAC of the frame chosen before
};

GifCapture gif{{}, {-1, -1}, false, 0, 0, {}, {}};

std::uint8_t* put_word(std::uint8_t* out, int value) {
    *out++ = static_cast<std::uint8_t>(value & 0xFF);
    *out++ = static_cast<std::uint8_t>(value >> 8);
    return out;
}

// A 256-entry colour table from the DAC.
std::uint8_t* put_colour_table(std::uint8_t* out, const std::uint8_t* dac) {
    for (int i = 0; i < capture_dac_bytes; ++i) *out++ = widen_dac_component(dac[i]);
    return out;
}

// "GIF89a" (the extensions need it), the screen descriptor with the global
// colour table, then the loop extension.
std::uint8_t* put_header(std::uint8_t* out, const std::uint8_t* dac) {
    std::memcpy(out, "GIF89a", 6);
    out = put_word(put_word(out + 6, screen_width), screen_height);
    *out++ = static_cast<std::uint8_t>(full_table | (dac_resolution - 1) << 4);
    *out++ = 0;  // background colour
    *out++ = 0;  // pixel aspect ratio: none given
    out = put_colour_table(out, dac);
    static const char application[] = "NETSCAPE2.0";
    *out++ = extension_introducer;
    *out++ = application_label;
    *out++ = sizeof application - 1;
    std::memcpy(out, application, sizeof application - 1);
    out += sizeof application - 1;
    *out++ = 3;
    *out++ = 1;
    out = put_word(out, loop_for_ever);
    *out++ = 0;
    return out;
}

// The delay, and "do not dispose": each frame stays as the canvas the next
// one's rectangle is drawn over. No colour is transparent.
std::uint8_t* put_frame_control(std::uint8_t* out) {
    *out++ = extension_introducer;
    *out++ = graphic_control_label;
    *out++ = 4;
    *out++ = do_not_dispose;
    out = put_word(out, frame_delay_cs);
    *out++ = 0;  // transparent colour, unused
    *out++ = 0;
    return out;
}

// The image descriptor, with a local colour table when the DAC is not the
// global one, then the pixels.
std::uint8_t* put_image(std::uint8_t* out, const CapturedFrame& frame, EncoderScratch& scratch) {
    *out++ = image_separator;
    out = put_word(put_word(out, frame.left), frame.top);
    out = put_word(put_word(out, frame.width), frame.height);
    *out++ = frame.local_table ? full_table : 0;
    if (frame.local_table) out = put_colour_table(out, frame.dac);
    const std::uint8_t* pixels = frame.screen + frame.top * screen_width + frame.left;
    return put_gif_image_data(pixels, frame.width, frame.height, screen_width, scratch, out);
}

// The changed rectangle kept inside the screen. A frame must hold at least
// one pixel, so an empty rectangle becomes the top-left pixel: written again
// with its own value it changes nothing.
void clip_rect(CapturedFrame& frame) {
    const ScreenRect changed = frame.changed;
    const int x_min = changed.x_min < 0 ? 0 : changed.x_min;
    const int y_min = changed.y_min < 0 ? 0 : changed.y_min;
    const int x_max = changed.x_max >= screen_width ? screen_width - 1 : changed.x_max;
    const int y_max = changed.y_max >= screen_height ? screen_height - 1 : changed.y_max;
    if (x_min > x_max || y_min > y_max) {
        frame.left = frame.top = 0;
        frame.width = frame.height = 1;
        return;
    }
    frame.left = x_min, frame.top = y_min;
    frame.width = x_max - x_min + 1, frame.height = y_max - y_min + 1;
}

// A new palette recolours the pixels outside the rectangle too, so the first
// frame and any frame whose DAC differs from the one before are stored whole.
void choose_gif_frame(CapturedFrame& frame) {
    frame.first = gif.chosen == 0;
    if (frame.first) std::memcpy(gif.global_dac, frame.dac, capture_dac_bytes);
    const bool whole = frame.first || std::memcmp(frame.dac, gif.last_dac, capture_dac_bytes) != 0;
    if (whole) {
        frame.left = frame.top = 0;
        frame.width = screen_width, frame.height = screen_height;
    } else {
        clip_rect(frame);
    }
    frame.local_table = std::memcmp(frame.dac, gif.global_dac, capture_dac_bytes) != 0;
    std::memcpy(gif.last_dac, frame.dac, capture_dac_bytes);
    ++gif.chosen;
}

void encode_gif_frame(CapturedFrame& frame, EncoderScratch& scratch) {
    std::uint8_t* out = frame.bytes;
    if (frame.first) out = put_header(out, frame.dac);
    out = put_image(put_frame_control(out), frame, scratch);
    frame.length = static_cast<std::size_t>(out - frame.bytes);
    frame.encoded = true;
}

// False with errno when not every byte could be written.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        errno = 0;
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// The capture is given up: the temporary file goes and the name keeps what
// it held.
void give_up(char* why, std::size_t why_size, int error, const char* after) {
    std::snprintf(why, why_size, "cannot write %s: %s%s", gif.name, error ? std::strerror(error) : "write error",
                  after);
    discard_file(gif.staged);
    gif.writing = false;
}

// A file that cannot be written is told once; capturing then stops and the
// run goes on, to end with status 1.
bool retire_gif_frame(CapturedFrame& frame) {
    if (write_all(gif.staged.fd, frame.bytes, frame.length)) {
        ++gif.frames;
        return true;
    }
    give_up(frame.why, sizeof frame.why, errno, "; the GIF is not saved");
    return false;
}

void drop_gif_frame(CapturedFrame&) {}

const FrameEncoder gif_frames = {choose_gif_frame, encode_gif_frame, retire_gif_frame, drop_gif_frame};

// The trailer makes the file complete; false with the reason in why.
bool close_file(char* why, std::size_t why_size) {
    const bool written = write_all(gif.staged.fd, &trailer, 1);
    const int write_error = errno;
    errno = 0;
    const bool closed = close(gif.staged.fd) == 0;
    const int close_error = errno;
    gif.staged.fd = -1;
    if (written && closed) return true;
    give_up(why, why_size, written ? close_error : write_error, "");
    return false;
}

}  // namespace

bool gif_capture_configure(const char* name, char* why, std::size_t why_size) {
    discard_file(gif.staged);
    gif = GifCapture{{}, {-1, -1}, false, 0, 0, {}, {}};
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
    gif.writing = true;
    gif.frames = gif.chosen = 0;
    start_frame_queue(&gif_frames);
    return true;
}

void gif_capture_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    queue_frame(screen, dac, changed);
}

// Only a whole file takes the name; every way out of graphics mode comes
// here, a break included, once the frames handed in are in the file. A run
// that drew no frame leaves the name as it was, since a GIF without an image
// shows nothing.
void gif_capture_finish(const std::uint8_t*, const std::uint8_t*) {
    drain_frame_queue();
    if (!gif.writing) return;
    gif.writing = false;
    char why[name_capacity + 200];
    if (gif.frames == 0) {
        discard_file(gif.staged);
    } else if (!close_file(why, sizeof why) || !commit_file(gif.staged, gif.name, why, sizeof why)) {
        std::fprintf(stderr, "kelver: KELVER_CAPTURE: %s\n", why);
        note_capture_failure();
    }
}
