// Private to the terminal back-end: the pieces that need no terminal, so they
// can be tested in-process. What the terminal understands, fitting the
// picture to the terminal, turning the screen into cell colours, the escape
// output for the cells that changed, and decoding the bytes a terminal sends
// for keys, and how big a frame may be for the link to the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- What the terminal understands ----------------------------------------

// The colours a cell may have: 8 or 16 (the greys black, white and, with 16,
// their bright forms, in an ordered dither), the 256-colour palette's greys,
// or true colour.
enum CellColours : int { colours_8, colours_16, colours_256, colours_true };

// How cells are written. With half blocks (a UTF-8 locale) a cell shows two
// picture pixels, one above the other; without, a cell is a plain blank in
// one colour, the average of both.
struct CellStyle {
    CellColours colours;
    bool half_blocks;
};
constexpr CellStyle true_colour_cells {colours_true, true};
constexpr CellStyle palette_cells {colours_256, true};

// What the back-end writes to this terminal: its cells, and whether the
// picture has a screen of its own (the alternate screen, which gives the
// text back as it was) or is drawn over the text and cleared at the end.
struct TerminalKind {
    CellStyle style;
    bool alternate_screen;
};

// What a compiled terminfo entry says of the terminal.
struct TerminfoEntry {
    bool found;
    int colours;             // max_colors; -1 when absent
    bool cursor_addressing;  // cursor_address: cells can be placed
    bool alternate_screen;   // enter_ca_mode
};

// Reads a compiled terminfo entry (either number format); false when the
// bytes are not one.
bool parse_terminfo(const std::string& bytes, TerminfoEntry& entry);

// Looks the terminal's entry up where the terminfo library does: TERMINFO,
// ~/.terminfo, TERMINFO_DIRS, then the system's folders. A name with a slash
// or a leading dot names no entry, so TERM never leads outside the folders.
TerminfoEntry find_terminfo(const char* name);

// True when the first of LC_ALL, LC_CTYPE and LANG that is set (not empty)
// names UTF-8; an unset locale is C, which is not.
bool utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);

// What to write for TERM (null when unset), COLORTERM and TERM's entry. A
// terminal that is unknown, cannot place the cursor or shows no colour
// cannot show the picture: false with the reason (at most why_size bytes).
bool choose_terminal_kind(const char* term, const char* colour_term, bool utf8, const TerminfoEntry& entry,
                          TerminalKind& kind, char* why, std::size_t why_size);

// The same from this process's environment.
bool terminal_kind_here(TerminalKind& kind, char* why, std::size_t why_size);

// ---- Cells ----------------------------------------------------------------

// Where the picture lies on the terminal, in character cells. A cell shows two
// picture pixels, one above the other, with an upper half block: its
// foreground is the upper pixel, its background the lower one. Cells are
// taken to be twice as tall as wide, so the halves are square.
struct CellLayout {
    int terminal_columns, terminal_rows;  // whole terminal, cells
    int left, top;                        // first picture cell, 0-based
    int columns, rows;                    // picture size, cells
};

// The largest 4:3 picture that fits, centred. Empty (0 by 0) when the
// terminal has no cells.
CellLayout fit_picture(int terminal_columns, int terminal_rows);

// The same beside a panel of panel_columns at the terminal's left, when the
// picture keeps at least a quarter of the columns; else over the whole
// terminal, as fit_picture.
CellLayout fit_picture_beside(int terminal_columns, int terminal_rows, int panel_columns);

// A cell colour: 0xRRGGBB in true colour, else an index of the 256-colour
// palette (one of its greys; with 8 or 16 colours one of 0, 7, 8 and 15).
constexpr std::uint32_t cell_colour_unknown = 0xFFFFFFFFu;  // never a real colour

// Two colours per picture cell, upper then lower half, cells row by row.
// Each half averages the screen pixels it covers, through the 6-bit DAC;
// without half blocks both are the average of the whole cell. With 8 or 16
// colours the greys are dithered in a 4x4 ordered pattern of the halves.
void screen_to_cells(const std::uint8_t* screen, const std::uint8_t* dac, const CellLayout& layout, CellStyle style,
                     std::vector<std::uint32_t>& cells);

// The grey of 8 or 16 colours for an 8-bit luminance at half (x, y) of the
// picture: black 0, white 7 and, with 16, bright black 8 and bright white 15.
std::uint32_t dithered_grey(int luminance, int x, int y, CellColours colours);

// The nearest grey of the 256-colour palette (its grey ramp and the cube's
// diagonal) to an 8-bit luminance.
std::uint32_t nearest_palette_grey(int luminance);

// What the terminal shows and where its pen is, as far as our output made it.
struct CellScreen {
    CellLayout layout;
    CellStyle style;
    std::vector<std::uint32_t> shown;  // like screen_to_cells; unknown after a clear
    std::uint32_t foreground;          // current pen colours, or unknown
    std::uint32_t background;
    std::size_t resume;                // the cell a frame cut short stopped at
};

// Forgets what is shown (after a clear or a resize): the next output redraws
// every cell.
void reset_cell_screen(CellScreen& state, const CellLayout& layout, CellStyle style);

// The colour code (between Esc [ and m) that sets the pen's foreground or
// background to colour, as a terminal of those colours takes it.
std::string colour_code(bool foreground, std::uint32_t colour, CellColours colours);

// Appends to out the escape output that turns what state shows into cells:
// only the cells that changed, a colour code only where the pen changes.
// state then records the new picture. Once out has grown by limit bytes the
// frame stops at the next changed cell; the next limited frame starts there.
constexpr std::size_t unlimited_output = static_cast<std::size_t>(-1);
void write_cell_changes(CellScreen& state, const std::vector<std::uint32_t>& cells, std::string& out,
                        std::size_t limit = unlimited_output);

// ---- Keys -----------------------------------------------------------------

// The bytes of an escape sequence that is still being received, and the
// terminal's answers to a status query (Esc [ 5 n) that came among the keys.
struct KeyDecoder {
    std::uint8_t pending[16];
    int length;          // 0: not inside a sequence
    int status_answers;  // Esc [ 0 n (or 3 n) received; the reader takes them
};

// Takes one byte from the terminal and appends the key bytes it completes to
// out: cursor and editing keys as 0 and their PC scan code, other bytes as
// typed. An answer to a status query is no key: it is counted instead.
void decode_key_byte(KeyDecoder& decoder, std::uint8_t byte, std::string& out);

// No further byte came in time: what was received of a sequence was typed as
// it stands, so a lone Esc is 27.
void decode_key_pause(KeyDecoder& decoder, std::string& out);

// True while a sequence has started and not ended.
inline bool decoder_in_sequence(const KeyDecoder& decoder) { return decoder.length > 0; }

// ---- Pace -----------------------------------------------------------------

// How big a frame may be. Each frame's round trip (from its output to the
// terminal's answer that it has shown it) tells how fast the link to the
// terminal carries bytes and how long its own delay is.
constexpr std::size_t least_frame_bytes = 4096;  // frames are never cut smaller
struct FramePace {
    std::size_t budget;       // a frame's most bytes; unlimited_output for whole frames
    long long small_answer;   // the shortest round trip of a small frame, ns; 0 before one
    std::size_t small_bytes;  // that frame's bytes
    long long big_answer;     // the round trip of the biggest frame, ns
    std::size_t big_bytes;    // its bytes; 0 before one
    bool keeping_up;          // the last round trip was short
};

// Whole frames, nothing known of the link.
void reset_frame_pace(FramePace& pace);

// A frame of frame_bytes was answered round_trip_ns after it was written:
// a short round trip lets the next frames grow, a longer one cuts them.
void pace_by_round_trip(FramePace& pace, std::size_t frame_bytes, long long round_trip_ns);

// No answer came in time: nothing is known but that the link is slow.
void pace_after_silence(FramePace& pace);
