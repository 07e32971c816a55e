// Private to the platform layer: what a presentation back-end provides, and the
// capture hooks. The core never includes this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

// ---- What every back-end and capture agrees on, byte for byte ---------------

// Mode 13h's vertical refresh: paced runs show a frame at this rate, on
// every back-end.
constexpr int display_refresh_hz = 70;
constexpr std::int64_t display_refresh_nanoseconds = 1000000000 / display_refresh_hz;  // 14285714

// A 6-bit DAC component (0..63) as an 8-bit one (0..255): round(v * 255 / 63).
// v * 255 / 63 never ends in exactly .5, so adding half the divisor and
// truncating is the rounding. The window, the PNG and the GIF all widen so,
// and the page's script (web/page.js) does the same.
constexpr int dac_component_max = 63;
constexpr std::uint8_t widen_dac_component(std::uint8_t v) {
    return static_cast<std::uint8_t>((v * 255 + dac_component_max / 2) / dac_component_max);
}

// One presentation back-end. The platform owns the screen memory and the DAC;
// a back-end only shows them and supplies keys.
struct Backend {
    const char* name;
    // True when this back-end can run here (a display, a terminal). No visible
    // side effects. Used to pick a default. When it cannot, the reason (at
    // most why_size bytes, "standard output is not a terminal") is in why.
    bool (*available)(char* why, std::size_t why_size);
    // Mode 13h entered: open the presentation. On failure writes a reason of at
    // most why_size bytes into why and returns false.
    bool (*open)(const char* title, char* why, std::size_t why_size);
    // Mode 3 entered: close the presentation and give the console back.
    // Runs in a break handler, but never inside a signal handler: where a
    // break runs from the signal (outside graphics mode) nothing is open.
    void (*close)();
    // Show a frame. screen is 320x200 palette indices, dac 256 x (r, g, b)
    // 6-bit values. paced: wait for the 70 Hz refresh; otherwise never wait
    // and present only when the display is ready.
    void (*present)(const std::uint8_t* screen, const std::uint8_t* dac, bool paced);
    // Keys, as the platform's key-waiting test and read-key operation.
    bool (*key_waiting)();
    std::uint8_t (*read_key)();
    // What the pointer did since the last call (read after key_waiting has
    // gathered the events); null for a back-end without a pointer.
    PointerInput (*take_pointer)();
    // Shows a new title (the file shown, or why it could not be loaded);
    // null for a back-end without one.
    void (*set_title)(const char* title);
};

// The back-ends compiled in, looked up by name; backends.cpp holds the table.
const Backend* find_backend(const char* name);
// The default: window when a display is reachable, else terminal when standard
// output is a terminal that can show the picture, else none.
const Backend* default_backend();
// The back-end platform_init chose, for video_in_window.
void note_chosen_backend(const Backend* chosen);

extern const Backend headless_backend;
extern const Backend terminal_backend;
extern const Backend window_backend;
extern const Backend web_backend;

// The web build's console: waits (giving the page back meanwhile) until the
// page has a whole line for standard input. web.cpp.
void web_wait_for_line();

// ---- Signals ----------------------------------------------------------------

// While some output is held that no way out may leave behind (the terminal
// back-end from open to close), the signals besides the break that have
// their default action get handlers: a fatal signal gives the output back
// (abandon_output) and then takes its default action; SIGTSTP gives the
// terminal back and stops, and the continue takes it again. Calls nest; the
// last release gives every signal its default action back.
void hold_signals();
void release_signals();

// The terminal back-end's part of it, safe in a signal handler; each does
// nothing while the terminal is not open. Giving back leaves the picture
// for the main screen and restores the modes found at open; taking back
// makes the modes raw again, returns to the picture's screen and has the
// next frame redraw it whole.
void terminal_give_back_now();
void terminal_take_back_now();

// Keys from standard input through its stdio stream, after whatever the
// command interpreter read. The headless back-end uses these.
bool stdin_key_waiting();
std::uint8_t stdin_read_key();
// Makes standard input unbuffered before anything reads it, so the command
// interpreter's reading leaves the bytes after its last line in the file,
// not in stdio's buffer, where no portable call could tell that a key
// waits. Called by platform_init.
void stdin_unbuffered();

// ---- The shown file (file_watch.cpp) -----------------------------------------

// Watches path's folder for saves of path, in place of any file watched
// before.
void watch_model_file(const char* path);
// F5: the file shown, loaded again at the next frame.
void request_model_reload();
// A file dropped on the window: followed from now on, and loaded at the
// next frame.
void request_model_open(const char* path);

// ---- The converter's progress (mesh_progress.cpp) ---------------------------

// What the converter last said of its progress, and where it is shown.
struct ConversionProgress {
    const char* path = "";      // the mesh file, as named
    std::int64_t started = 0;   // clock_nanoseconds at the start
    std::string partial;        // a line not yet ended
    std::string stage;          // the last stage named ("reading", ...)
    int percent = -1;           // its percentage; -1 before the first line
    std::string drawn;          // what is shown now
    bool line_shown = false;    // a line on standard error to clear
    bool title_shown = false;   // a title to give back
};

void progress_begin(ConversionProgress& progress, const char* path);
// Bytes from the progress pipe, lines or parts of lines.
void progress_bytes(ConversionProgress& progress, const char* data, std::size_t length);
// Shows the state once the conversion has taken half a second; called
// whenever a line came and a few times a second.
void progress_tick(ConversionProgress& progress);
// Clears the line and gives the title back.
void progress_end(ConversionProgress& progress);

// True while the terminal back-end shows the picture, where standard error
// must not be written to.
bool terminal_shows_picture();
// While a window shows the picture: its title becomes text (null: the
// run's own title again); true when there is a title to show it in.
bool show_in_title(const char* text);

// ---- Screenshot, F12 in the window and the terminal (window_screenshot.cpp)

// Saves screen and dac as folder/kelver-NNNN.png, taking the first number
// from 0000 whose file does not exist yet; never overwrites a file. On success
// the file's path (at most path_size bytes) is in path; on failure a reason of
// at most why_size bytes is in why.
bool save_screenshot(const char* folder, const std::uint8_t* screen, const std::uint8_t* dac, char* path,
                     std::size_t path_size, char* why, std::size_t why_size);

// ---- Messages while the picture shows ---------------------------------------

// Keeps a message (ending in a newline) that would be drawn over the picture
// and lost with it; it is told on standard error once the console is back.
void hold_message(const char* text);

// ---- Help panel ------------------------------------------------------------

// Shows or hides the help panel; a back-end's key (F1) calls it.
void toggle_overlay();
// What the panel shows, the rate line included; null while it is hidden.
const char* overlay_text();

// ---- Capture (KELVER_CAPTURE) ---------------------------------------------

// Frames a capture holds at once, copied and waiting for an encoder or for
// the frames before them to reach their files: the memory a capture takes
// stays bounded, and the frame loop waits while all are taken.
constexpr int frames_in_flight = 32;

// A capture file in the making, open under a temporary name ".NAME.XXXXXX"
// in the folder of its name NAME, which it replaces only when committed.
struct StagedFile {
    int fd;    // open for writing; -1 once closed or handed on
    int slot;  // where its temporary name is kept; -1 when there is none
};

// Creates the temporary file for path, so a folder where no file can be made
// fails here. The name must be free, a file or a symlink, and fit the file
// system's name and path limits. False with "cannot create PATH: reason".
bool stage_file(const char* path, StagedFile& file, char* why, std::size_t why_size);
// The same without looking at what path holds now: for a file that will
// claim a free name (claim_file), never replace one.
bool stage_temporary(const char* path, StagedFile& file, char* why, std::size_t why_size);
// True when path fits the file system's limits: its last part those of its
// folder (255 bytes on most), the whole path PATH_MAX; else false with
// "cannot create PATH: File name too long".
bool capture_name_fits(const char* path, char* why, std::size_t why_size);
// Closes the descriptor if still open and renames the temporary file to path,
// replacing the name itself (a symlink, never its target). On failure the
// temporary file is removed; false with "cannot write PATH: reason".
bool commit_file(StagedFile& file, const char* path, char* why, std::size_t why_size);
// Like commit_file, but never replaces anything: 1 once the file is at path,
// 0 when path exists already (the file stays staged, to be claimed under
// another name), -1 on failure with "cannot write PATH: reason" (the
// temporary file is then removed).
int claim_file(StagedFile& file, const char* path, char* why, std::size_t why_size);
// Closes the descriptor if still open and removes the temporary file.
void discard_file(StagedFile& file);
// Removes every temporary file still staged, with unlink() only, so that a
// handler of a fatal signal may call it: the names keep what they held.
void capture_abandon();

// Writes the screen as a 320x200 8-bit indexed PNG whose palette is the DAC,
// 6-bit components scaled to round(v * 255 / 63), into file's descriptor,
// which it closes. False with "cannot write PATH: reason" on failure; the
// file is left staged either way.
bool write_png_file(StagedFile& file, const char* path, const std::uint8_t* screen, const std::uint8_t* dac,
                    char* why, std::size_t why_size);
// The same PNG as a whole new file at path: staged, written and committed;
// nothing changes at path on failure. Used by the window's screenshot key.
bool write_screen_png(const char* path, const std::uint8_t* screen, const std::uint8_t* dac, char* why,
                      std::size_t why_size);

// Checks the capture setting at start-up; returns false with a reason when it
// is refused. name may be null (no capture).
bool capture_configure(const char* name, char* why, std::size_t why_size);
// Mode 13h entered: create the (first) file. False with a reason on failure.
bool capture_start(char* why, std::size_t why_size);
// A frame was copied to the screen.
void capture_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed);
// Mode 3 entered: write what is still to be written and close.
void capture_finish(const std::uint8_t* screen, const std::uint8_t* dac);
// True once a capture file could not be written whole this run; the run then
// ends with status 1. Reads one flag, so a break handler may call it.
bool capture_failed();

// ---- Frames encoded beside the frame loop (capture_queue.cpp) --------------

constexpr int capture_dac_bytes = dac_entries * 3;
// A frame's file name, and a message about it.
constexpr std::size_t capture_path_capacity = 4096 + 128;
constexpr std::size_t capture_why_capacity = capture_path_capacity + 200;
// The most bytes a GIF frame takes: the file's header, the frame's blocks
// and colour table, and the whole screen at one 12-bit code a pixel (with
// the clear codes and the end), in blocks of 255 bytes.
constexpr std::size_t gif_code_bytes = (screen_bytes + screen_bytes / 3838 + 3) * 12 / 8 + 1;
constexpr std::size_t gif_frame_capacity = 1024 + 2 * capture_dac_bytes + gif_code_bytes + gif_code_bytes / 255 + 2;

// One frame of a capture of every frame, from the frame loop to its file:
// what was shown, what was chosen for it in frame order, what it became.
struct CapturedFrame {
    const std::uint8_t* screen;  // what is encoded: the copies below, or the screen itself when encoded at once
    const std::uint8_t* dac;
    std::uint8_t screen_copy[screen_bytes];
    std::uint8_t dac_copy[capture_dac_bytes];
    ScreenRect changed;  // the rectangle the frame loop gave
    long number;         // 1 for the capture's first frame
    // Chosen in frame order. The GIF: the rectangle stored, whether the
    // file's header comes first, and whether the frame has its own table.
    int left, top, width, height;
    bool first, local_table;
    // The PNG: the file's name, and its temporary file (made ahead for the
    // first frame, so that a folder without room fails before rendering).
    char path[capture_path_capacity];
    StagedFile staged;
    // Encoded: false with the message to tell when it could not be; the
    // GIF's bytes (the PNG is written to its temporary file).
    bool encoded;
    char why[capture_why_capacity];
    std::size_t length;
    std::uint8_t bytes[gif_frame_capacity];
};

// What a thread that encodes needs of its own, made on its first frame: the
// GIF's code table.
struct EncoderScratch {
    std::uint32_t* lzw_table;  // null until needed
    std::uint32_t lzw_stamp;   // the table's entries of other stamps are empty
};

// Gives back what a scratch holds (the threads that encode keep theirs for
// good; tests let theirs go).
void release_encoder_scratch(EncoderScratch& scratch);

// A capture of every frame in four steps. choose runs in frame order on
// the frame loop's thread (what a frame stores may depend on the frame
// before); encode on any thread, beside other frames; retire in frame order,
// one frame at a time, puts the frame in its file, or returns false with the
// message in frame.why, which ends the capture; drop lets go of a frame
// encoded after the end.
struct FrameEncoder {
    void (*choose)(CapturedFrame& frame);
    void (*encode)(CapturedFrame& frame, EncoderScratch& scratch);
    bool (*retire)(CapturedFrame& frame);
    void (*drop)(CapturedFrame& frame);
};

// The LZW image data of a GIF frame (the code size, then the codes in
// blocks, then the empty block) for width x height pixels whose rows lie
// stride bytes apart, written at out; returns where it ends. At most
// gif_code_bytes plus a byte for each 255 and three more. gif_lzw.cpp.
std::uint8_t* put_gif_image_data(const std::uint8_t* pixels, int width, int height, int stride,
                                 EncoderScratch& scratch, std::uint8_t* out);

// How many encoder threads the next capture of every frame should have
// (capture_share_cores); force_capture_encoders overrides it.
void want_frame_encoders(int count);
// A capture of every frame begins: its frames go through these steps.
void start_frame_queue(const FrameEncoder* encoder);
// A frame for the capture: encoded at once on this thread where no encoder
// threads run, else copied into the queue (waiting for room) and handed on.
// A failure is told on standard error (and turns the status to 1) by the
// frame loop's thread, at the next frame or at the drain; from then on
// frames are let go.
void queue_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed);
// Waits until every frame handed in has been retired or let go, and tells a
// failure still untold. True when the capture did not end early.
bool drain_frame_queue();
// Encoder threads call this first: the files they make are removed by
// capture_abandon even while they make them (capture_file.cpp).
void mark_encoder_thread();

// Animated GIF capture of every frame into one file, for a name ending in
// ".gif": the same four hooks, defined in capture_gif.cpp (built where
// KELVER_HAVE_GIF is set: every build but the web page's). capture.cpp hands
// such names over; the GIF side tells it of a failure with
// note_capture_failure.
bool gif_capture_configure(const char* name, char* why, std::size_t why_size);
bool gif_capture_start(char* why, std::size_t why_size);
void gif_capture_frame(const std::uint8_t* screen, const std::uint8_t* dac, ScreenRect changed);
void gif_capture_finish(const std::uint8_t* screen, const std::uint8_t* dac);
void note_capture_failure();
