// The machine services the core relies on: console, keys, clock, break, video
// mode, DAC palette and the mode 13h screen. The core sees nothing else of the
// machine; how the screen is shown (window, terminal, nothing) is chosen at run
// time behind this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int screen_width = 320;   // mode 13h pixels per row
constexpr int screen_height = 200;  // mode 13h rows
constexpr int screen_bytes = screen_width * screen_height;
constexpr int dac_entries = 256;
constexpr int mode_graphics = 0x13;  // 320x200, 256 colours, linear
constexpr int mode_text = 3;         // 80x25 colour text

// ---- Process start -------------------------------------------------------

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so
// that no file or pipe the program opens later takes a standard number.
// Called by the driver first thing, before anything is opened.
void open_standard_streams();

// Reads KELVER_VIDEO and KELVER_CAPTURE and checks them; nothing is opened yet.
// A refused setting is reported on stderr and ends the process with status 1.
// Called by the driver right after its argument check; the scene name is used
// in the window title.
void platform_init(const char* scene_name);

// The frames the run will draw at most (max_frames; 0 for no limit), so that
// a per-frame capture checks the names of those frames at start (of the
// first 10,000 without a limit, or when this is not called). Called by the
// driver after the command phase, before mode 13h.
void capture_set_frame_limit(long max_frames);

// ---- Mesh files (beyond the original machine) ----------------------------

// Converts the mesh file at path into scene text with kelver-import, the
// converter installed beside this program (or built below its folder), run as
// a child process: the scene into scene_text, its notes and warnings held
// (hold_start_up_note) to be told after the banner. Returns false when the
// conversion failed; the converter's words, and this function's when the
// converter could not run, said nothing, or wrote past the few megabytes
// any conversion needs, have then been written to standard error. A break
// while it waits ends the program, and the converter, as always. Called by
// the driver at start-up, before the command phase and any thread.
bool convert_mesh_file(const char* path, std::string& scene_text);

// ---- Start-up notes (beyond the original machine) ------------------------

// Keeps text for standard error that would be erased by the banner's clear
// of the console (a mesh file's conversion report and its warnings), to be
// told right after the banner. Called by the converter before the command
// phase.
void hold_start_up_note(const char* text, std::size_t length);

// Writes what is held to standard error, after flushing standard output so
// the two arrive in order, and forgets it. Called by the banner, and before
// a fatal end that comes before the banner. The lines that warn stay for
// the help panel.
void tell_start_up_notes();

// Writes text to standard error now, or holds it while the terminal shows
// the picture (it would be drawn over and lost), to be told once the
// console is back. The converter's messages go this way, as a file shown
// may be converted again while the picture shows.
void tell_error_text(const char* text, std::size_t length);

// The held notes' warning lines ("warning: ..."), for the help panel; empty
// when there were none.
const char* start_up_warnings();

// ---- The shown file (beyond the original machine) ------------------------

// Follows the file at path while a window or the terminal shows it: a save
// (in place, or a file renamed over it), F5, or a file dropped on the window
// makes model_file_due name the file to load. A headless run follows
// nothing, so its frames stay reproducible. Called by the driver once the
// picture shows.
void follow_model_file(const char* path);

// The file to load now, or null; each ask is handed out once. The name
// stays valid until the next call. Called by the driver in every frame.
const char* model_file_due();

// Tells how loading path went: on success (failure null) the title names
// it; otherwise "kelver: PATH: failure" goes to standard error (held while
// the terminal shows the picture) and the title and the help panel say why,
// until a load succeeds. Called by the driver after each load it was asked
// for.
void model_file_loaded(const char* path, const char* failure);

// ---- Break ---------------------------------------------------------------

// A break handler returns 0 to have the process end at once with status 0
// (1 when exit_status says so), without flushing streams.
using BreakHandler = int (*)();

// Registers the handler for Ctrl-C (SIGINT, and SIGTERM and SIGHUP, which end a
// run the same way). Outside graphics mode it runs at once, from the signal,
// wherever the program is (loading the scene, reading or writing the console),
// so it may use only calls that are safe there; in graphics mode it runs at
// the next key-waiting test. Of the three, one that was ignored when the
// program started (nohup) stays ignored. Called once by the driver at
// start-up.
void set_break_handler(BreakHandler handler);

// Runs the break handler now if a break has arrived since the last look.
// Console operations call it; the driver needs not.
void poll_break();

// Writes text to standard error at once; safe inside a break handler.
void write_error_now(const char* text);

// Gives back at once what no way out may leave behind: the terminal's own
// screen, cursor and modes, and a capture's temporary file. Allocates nothing and uses only calls that are
// safe in a signal handler, for ends that cannot go the normal way (a fatal
// signal, a failed allocation); the process is to end right after. Used by
// the platform's signal handlers and the driver's allocation failure.
void abandon_output();

// ---- Exit (beyond the original machine) --------------------------------------

// Flushes standard output; when it could not be written, remembers that and
// why, once, and returns false. The console's line reading calls it, and the
// driver before it ends the process.
bool flush_stdout();

// The status a run that would end with status ends with: 1 instead when
// standard output was lost (told on standard error here) or a capture file
// could not be written whole (told when it happened). Writes with write()
// only, so a break handler may call it.
int exit_status(int status);

// ---- Console -------------------------------------------------------------

// Reads one line of at most size - 1 characters, as fgets does, from stream.
// Pending standard output is flushed first so a prompt shows. A break while it
// waits runs the break handler; it is never taken as end of input. Used by the
// command interpreter.
char* console_read_line(char* buffer, int size, FILE* stream);

// Writes text on standard error when a person is at the console (standard
// input and standard error both terminals); otherwise nothing, so scripts
// and their logs see the program's own output only. Used by the command
// interpreter to say what it awaits.
void console_hint(const char* text);

// Blanks the text console and homes the cursor, when standard output is a
// terminal; otherwise writes nothing. Used by the parameter listing and the
// command interpreter's banner.
void clear_console();

// Writes one code page 437 character to out: as UTF-8 on a UTF-8 terminal,
// else as the byte itself. Used for the banner's 0xE1.
void console_put_cp437(FILE* out, unsigned char c);

// ---- Keys ----------------------------------------------------------------

// True when at least one byte of keyboard input is waiting; never blocks.
// Looks for a break first.
bool key_waiting();

// The next byte of keyboard input, without echo; waits for one. A key without
// a character code gives 0, then its scan code on the next call.
std::uint8_t read_key();

// True when every key the run will get is known now: the headless back-end
// takes its keys from standard input, and that is a file, a stream in
// memory or at its end (a pipe whose writer has closed), so nothing can
// come that is not there already. The driver may then work frames out
// ahead. Called once, after the command phase.
bool keys_known_ahead();

// ---- Threads (beyond the original machine) ----------------------------------

// Starts a detached thread running body(argument) with every signal blocked
// (a break, a resize or a terminal stop is always handled by the thread that
// runs the program, so its waits see them) and a stack of 1 MiB. False when
// the thread cannot be made. Used by the worker pool and the capture's
// encoders.
bool start_quiet_thread(void* (*body)(void*), void* argument);

// ---- Clock ---------------------------------------------------------------

// A monotonic clock in seconds with sub-microsecond resolution: two readings
// differ by the time elapsed between them, whatever the time of day does.
// The frame-rate report divides by such a span.
double clock_fine_seconds();
// The same clock in whole nanoseconds: the back-ends pace their frames by
// it, and the worker pool times its jobs by it.
std::int64_t clock_nanoseconds();

// ---- Video ---------------------------------------------------------------

// Switches the display. Mode 13h opens the presentation (window, terminal
// screen or nothing) and clears the screen to colour 0; a presentation or
// capture that cannot be opened is reported and ends the process with status 1
// before the switch. Mode 3 saves a pending capture, closes the presentation and
// leaves the text console as the command phase left it (a switch to mode 3
// made in text mode clears it). Safe to call from a break handler.
void set_video_mode(int mode);

// The DAC's write index: the entry that the next data bytes load.
void dac_write_index(std::uint8_t entry);

// The next 6-bit component (red, green, blue) of the current entry; after the
// third the DAC moves on to the next entry.
void dac_write_data(std::uint8_t component);

// The 64000-byte mode 13h screen; pixel (x, y) is byte y * 320 + x.
std::uint8_t* video_memory();

// The display status port; the value means nothing and nobody waits on it.
std::uint8_t read_status_port();

// ---- Presentation (beyond the original machine) ---------------------------

// A rectangle of screen pixels, both ends included; y_min > y_max is empty.
struct ScreenRect {
    int x_min, y_min, x_max, y_max;
};

// Whether frames are paced to the 70 Hz display (an unbounded run) or drawn as
// fast as they come (a bounded run, a benchmark). Set by the driver before
// the first frame.
void video_set_paced(bool paced);

// True when frames wait for the display: a paced run on a back-end that shows
// them. The headless back-end never waits.
bool video_frames_wait();

// Called by the driver after each frame's copy to the screen, with the
// rectangle that changed: captures the frame and presents it.
void video_frame_done(ScreenRect changed);

// A capture of every frame (KELVER_CAPTURE) is encoded on other threads,
// so that the frame loop goes on while frames are compressed and written.
// Given the cores the frames may use, the capture takes all but one of them
// (all but two from four cores on) for its encoders and returns the cores
// it leaves the frames, or takes none and returns cores (no such capture,
// or a single core). Called
// by the driver before the first frame, when it sets the part count.
int capture_share_cores(int cores);
// For tests: encode every captured frame on this many threads whatever the
// cores (0: on the frame loop's thread, as on one core), or as the cores
// say again (-1). Takes effect when a capture starts.
void force_capture_encoders(int count);

// Read-only views of the DAC for tests and capture: entry e holds its red,
// green and blue 6-bit values at 3e, 3e+1, 3e+2.
const std::uint8_t* dac_table();

// ---- Pointer (beyond the original machine) ---------------------------------

// What the pointer did over the shown picture since the last look. Distances
// are in widths of the picture as shown, so a drag means the same whatever
// the window's size.
struct PointerInput {
    double drag_across;  // left-button drag to the right (negative: left), picture widths
    double drag_down;    // left-button drag downward (negative: up), picture widths
    int wheel;           // wheel notches rolled away from the user (negative: towards)
    bool resume;         // a double-click or the middle button came
};

// Takes what the pointer did and forgets it; all zero where the back-end has
// no pointer. Called by the driver's key handling in every frame, after the
// keys.
PointerInput take_pointer_input();

// ---- Help panel (beyond the original machine) ------------------------------

// True when the picture shows in the desktop window, whose pointer and full
// screen the help panel lists; elsewhere (a terminal) they do not work.
bool video_in_window();

// True while the back-end shows its help panel (F1 toggles it). The panel is
// drawn by the back-end over the picture it presents, never into the
// screen, so captures and screenshots never show it.
bool video_overlay_wanted();

// The panel's lines (the keys, the mouse, the parameters), given by the
// driver in every frame while the panel is wanted; the platform adds the
// frames a second measured over the last second.
void video_set_overlay_text(const char* text);
