// Screen capture (KELVER_CAPTURE): the last screen of a run as one PNG, one
// PNG per frame when the name holds a frame-number field, or an animated GIF
// for a name ending in ".gif", each a format of the table below. A capture
// of every frame is encoded through the queue of capture_queue.cpp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "backend.h"

namespace {

// What the PNG writer saves.
enum class CaptureMode {
    none,
    last_screen,  // one PNG, written when the display returns to text mode
    every_frame,  // one PNG per frame, named by the pattern, numbered from 1
};

// A format a capture is written in: each step of a run handed to its writer.
struct CaptureFormat {
    bool (*configure)(const char* name, char* why, std::size_t why_size);
    bool (*start)(char* why, std::size_t why_size);
    void (*frame)(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed);
    void (*finish)(const std::uint8_t* screen, const std::uint8_t* dac);
};

constexpr std::size_t name_capacity = 4096;
constexpr int max_field_width = 99;  // %0Nd with N of one or two digits

// The frame-number field of a per-frame name: name[at..end) is "%d" or
// "%0Nd", replaced by the number, zero-padded to width digits (0: unpadded).
struct NumberField {
    std::size_t at, end;
    int width;
};

struct Capture {
    const CaptureFormat* format;  // null when there is no capture
    CaptureMode mode;             // the PNG writer's
    char name[name_capacity];  // as given
    NumberField field;         // every_frame only
    long frames_written;       // every_frame: files written so far
    StagedFile next;           // the next PNG's temporary file, made ahead; fd -1 when none
};

Capture capture{nullptr, {}, {}, {}, 0, {-1, -1}};
// Set by capture_start, cleared by capture_finish. capture_finish may run in
// a signal handler only while this is clear, and then touches nothing else.
volatile std::sig_atomic_t started = 0;
// Set when a file could not be written whole; read by the exits.
volatile std::sig_atomic_t failed = 0;

bool ends_with(const char* name, const char* suffix) {
    const std::size_t length = std::strlen(name);
    const std::size_t tail = std::strlen(suffix);
    return length >= tail && strcasecmp(name + length - tail, suffix) == 0;
}

// Reads one field at name[at] == '%': "%d" or "%0Nd" with N from 1 to 99.
// Everything else a printf format could hold ("%%", "%s", "%5d", "%-3d") is
// refused; the name never reaches a printf-family function as a format.
bool read_field(const char* name, std::size_t at, NumberField& field) {
    std::size_t next = at + 1;
    int width = 0;
    if (name[next] == '0') {
        ++next;
        if (name[next] < '1' || name[next] > '9') return false;
        while (name[next] >= '0' && name[next] <= '9' && width <= max_field_width)
            width = width * 10 + (name[next++] - '0');
        if (width > max_field_width) return false;
    }
    if (name[next] != 'd') return false;
    field = {at, next + 1, width};
    return true;
}

// Finds at most one field; false with a reason for anything else.
bool find_field(const char* name, bool& found, NumberField& field, char* why, std::size_t why_size) {
    found = false;
    for (const char* percent = std::strchr(name, '%'); percent; percent = std::strchr(percent + 1, '%')) {
        if (found) {
            std::snprintf(why, why_size, "the name may hold only one %%d field");
            return false;
        }
        if (!read_field(name, static_cast<std::size_t>(percent - name), field)) {
            std::snprintf(why, why_size, "only %%d or %%0Nd (N from 1 to 99) may stand in the name");
            return false;
        }
        found = true;
    }
    return true;
}

// The decimal digits of number, zero-padded to width, written at out.
std::size_t put_number(long number, int width, char* out) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    std::size_t length = 0;
    for (int pad = count; pad < width; ++pad) out[length++] = '0';
    while (count > 0) out[length++] = digits[--count];
    return length;
}

// The file name of frame number (from 1) of a per-frame capture.
void frame_name(long number, char* out) {
    const NumberField& field = capture.field;
    std::memcpy(out, capture.name, field.at);
    std::size_t length = field.at + put_number(number, field.width, out + field.at);
    std::strcpy(out + length, capture.name + field.end);
}

// The PNG staged in capture.next (made now when none is), written and put
// in place at path. False with a reason; the temporary file is then gone.
bool put_png(const char* path, const std::uint8_t* screen, const std::uint8_t* dac, char* why,
             std::size_t why_size) {
    if (capture.next.slot < 0 && !stage_file(path, capture.next, why, why_size)) return false;
    if (write_png_file(capture.next, path, screen, dac, why, why_size))
        return commit_file(capture.next, path, why, why_size);
    discard_file(capture.next);
    return false;
}

// Room for the name with its field widened to the longest number.
char frame_path[name_capacity + max_field_width + 24];
static_assert(sizeof frame_path <= capture_path_capacity, "a frame's record holds its name");

// ---- One PNG per frame, through the queue ------------------------------------

// The name comes from the frame's number; the first frame takes the file
// made ahead at the start.
void choose_png_frame(CapturedFrame& frame) {
    frame_name(frame.number, frame.path);
    frame.staged = capture.next;
    capture.next = StagedFile{-1, -1};
}

// Each file on its own, under its temporary name; it takes its name in
// frame order, when retired.
void encode_png_frame(CapturedFrame& frame, EncoderScratch&) {
    frame.encoded = (frame.staged.slot >= 0 || stage_file(frame.path, frame.staged, frame.why, sizeof frame.why)) &&
                    write_png_file(frame.staged, frame.path, frame.screen, frame.dac, frame.why, sizeof frame.why);
    if (!frame.encoded) discard_file(frame.staged);
}

// A file that cannot be written is told once; capturing then stops and the
// run goes on, to end with status 1. The frames saved before stay.
bool retire_png_frame(CapturedFrame& frame) {
    if (frame.encoded && commit_file(frame.staged, frame.path, frame.why, sizeof frame.why)) {
        ++capture.frames_written;
        return true;
    }
    const std::size_t length = std::strlen(frame.why);
    std::snprintf(frame.why + length, sizeof frame.why - length, "; no more frames are saved");
    return false;
}

void drop_png_frame(CapturedFrame& frame) { discard_file(frame.staged); }

const FrameEncoder png_frames = {choose_png_frame, encode_png_frame, retire_png_frame, drop_png_frame};

// The frames whose names a per-frame capture checks at start: the run's
// frame limit, or the first 10,000 of a run without one.
constexpr long frames_checked_unbounded = 10000;
long frames_checked = frames_checked_unbounded;

// The names differ only in their number, so the first name of each count of
// digits stands for all of its length.
bool frame_names_fit(char* why, std::size_t why_size) {
    for (long number = 1; number <= frames_checked; number *= 10) {
        frame_name(number, frame_path);
        if (!capture_name_fits(frame_path, why, why_size)) return false;
    }
    return true;
}

// ---- The PNG writer ----------------------------------------------------------

// A name that is no GIF's must be a PNG's; the field is read first, so that
// its faults are told before the ending.
bool png_configure(const char* name, char* why, std::size_t why_size) {
    bool per_frame = false;
    if (!find_field(name, per_frame, capture.field, why, why_size)) return false;
    if (!ends_with(name, ".png")) {
        std::snprintf(why, why_size, "the name must end in .png or .gif");
        return false;
    }
    std::strcpy(capture.name, name);
    capture.mode = per_frame ? CaptureMode::every_frame : CaptureMode::last_screen;
    return true;
}

bool png_start(char* why, std::size_t why_size) {
    if (capture.mode == CaptureMode::last_screen) return stage_file(capture.name, capture.next, why, why_size);
    if (!frame_names_fit(why, why_size)) return false;
    frame_name(1, frame_path);
    if (!stage_file(frame_path, capture.next, why, why_size)) return false;
    start_frame_queue(&png_frames);
    return true;
}

void png_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    if (capture.mode == CaptureMode::every_frame) queue_frame(screen, dac, changed);
}

// A per-frame run that drew no frame leaves the name as it was.
void png_finish(const std::uint8_t* screen, const std::uint8_t* dac) {
    if (capture.mode == CaptureMode::every_frame) drain_frame_queue();
    if (capture.mode != CaptureMode::last_screen) return;
    char why[sizeof frame_path + 64] = "";  // room for the whole name
    if (!put_png(capture.name, screen, dac, why, sizeof why)) {
        std::fprintf(stderr, "kelver: KELVER_CAPTURE: %s\n", why);
        failed = 1;
    }
}

const CaptureFormat png_format = {png_configure, png_start, png_frame, png_finish};

// The animated GIF writer (capture_gif.cpp), in every build but the web
// page's; the only place that knows whether it was built.
#ifdef KELVER_HAVE_GIF
constexpr bool gif_built = true;
const CaptureFormat gif_format = {gif_capture_configure, gif_capture_start, gif_capture_frame, gif_capture_finish};
#else
constexpr bool gif_built = false;
const CaptureFormat gif_format = {};  // never chosen
#endif

}  // namespace

bool capture_configure(const char* name, char* why, std::size_t why_size) {
    discard_file(capture.next);
    capture = Capture{nullptr, {}, {}, {}, 0, {-1, -1}};
    started = 0;
    failed = 0;
    if (!name) return true;
    if (std::strlen(name) >= name_capacity) {
        std::snprintf(why, why_size, "the name is too long");
        return false;
    }
    const bool gif = ends_with(name, ".gif");
    if (gif && !gif_built) {
        std::snprintf(why, why_size, "GIF capture is not built");
        return false;
    }
    const CaptureFormat* format = gif ? &gif_format : &png_format;
    if (!format->configure(name, why, why_size)) return false;
    capture.format = format;
    return true;
}

bool capture_start(char* why, std::size_t why_size) {
    const bool ready = !capture.format || capture.format->start(why, why_size);
    started = capture.format && ready;
    return ready;
}

void capture_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed) {
    if (started) capture.format->frame(screen, dac, changed);
}

// A last-screen PNG is written once, at the end; the other captures write
// every frame. Encoding a frame costs several times drawing it, so the
// encoders take most cores; from four on, two stay with the frames, which
// then go ahead in a worker beside the loop where they can (a GIF on eight
// cores: 31,000 frames a second against 15,000 with the frames drawn by the
// loop alone, the same bytes; a per-frame PNG, bound by its encoders, the
// same either way).
constexpr int cores_kept_for_frames_from_four = 2;

int capture_share_cores(int cores) {
    const bool every_frame = capture.format == &gif_format || capture.mode == CaptureMode::every_frame;
    const int kept = cores >= 4 ? cores_kept_for_frames_from_four : 1;
    const int encoders = every_frame && cores > 1 ? cores - kept : 0;
    want_frame_encoders(encoders);
    return cores - encoders;
}

// Nothing at all happens unless capture_start ran, so a break in the command
// phase may call this from its signal handler. A temporary file still made
// ahead (a per-frame run's next) is removed.
void capture_finish(const std::uint8_t* screen, const std::uint8_t* dac) {
    if (!started) return;
    started = 0;
    capture.format->finish(screen, dac);
    discard_file(capture.next);
    capture.format = nullptr;
    capture.mode = CaptureMode::none;
}

void capture_set_frame_limit(long max_frames) {
    frames_checked = max_frames > 0 ? max_frames : frames_checked_unbounded;
}

bool capture_failed() { return failed != 0; }

void note_capture_failure() { failed = 1; }
