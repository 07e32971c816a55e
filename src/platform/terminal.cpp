// The terminal back-end "terminal": mode 13h is the terminal's alternate
// screen with the picture in half blocks, keys come raw from the terminal,
// and mode 3 gives the terminal back exactly as it was found.
//
// Output goes through a descriptor of our own on standard output's terminal,
// opened non-blocking, so a bounded run never waits on a slow terminal while
// the shell's descriptor keeps its flags. Nothing waits for the terminal
// while the picture shows: a frame that comes while the terminal has not yet
// taken the last one is skipped (its changes go out with the next frame that
// does). Taken is not shown: over ssh the pty is emptied at once and the
// backlog builds in buffers we cannot see. So each frame ends with a status
// query, and the next frame waits for the terminal's answer, which comes
// back among the keys once the terminal has shown everything before it (a
// link that keeps up may carry one frame more meanwhile). How
// long that took sets how big a frame may be, so a key's effect is never
// queued behind more than about a frame that the link carries in a few
// refreshes. A terminal that does not answer is waited for only briefly, and
// after a few silences no longer asked; then frames are cut to a few
// kilobytes while the pty itself backs up.
// Every normal way out (mode 3, exit, a break) ends in restore_terminal, which
// runs once per open. A fatal signal or a stop cannot wait for it: the signal
// handlers give the terminal back with plain writes and the saved modes
// (terminal_give_back_now), and after a stop take it again, but only in the
// foreground: continued in the background the program stops again, as any
// program that touches the terminal there does, until the shell's fg.
// A terminal that stopped taking output (a link that stalled) is not waited
// for on the way out: what it has not taken of the picture is discarded, so
// the way back fits and the end comes at once.
// What is written is what the terminal understands (terminal_kind.cpp): its
// colours, half blocks only in a UTF-8 locale, and the alternate screen only
// where it has one.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "backend.h"
#include "pc_keys.h"
#include "terminal.h"

namespace {

constexpr long long nanoseconds_per_second = 1000000000LL;
constexpr int escape_wait_ms = 30;       // a lone Esc is one with nothing after it this soon
constexpr int leave_wait_ms = 50;        // how long the way back waits for a terminal that takes nothing
constexpr int background_look_ms = 50;  // how often a program in the background looks for the foreground
constexpr std::size_t most_keys_per_test = 65536;  // what one key test takes of an endless stream
constexpr std::size_t key_block_bytes = 4096;      // what one read takes
constexpr int break_look_ms = 20;        // how often a wait for a stalled terminal looks for a break
constexpr long long answer_timeout_ns = 500000000LL;  // how long a frame waits for a status answer
constexpr int silences_before_giving_up = 3;       // unanswered queries in a row, then no more are sent
// Closing waits for an answer on its way, so that it never reaches the shell:
// twice the last round trip, at least least_answer_wait_ms; as long as a
// frame waits for one before a round trip is known. A terminal that stalled
// answers no more, and its last round trip was short, so it holds no end
// back for long.
constexpr int leave_answer_wait_ms = static_cast<int>(answer_timeout_ns / 1000000);
constexpr int least_answer_wait_ms = 50;
constexpr int fallback_columns = 80;     // when the terminal does not tell its size
constexpr int fallback_rows = 24;

// Enter: alternate screen, hidden cursor, no automatic wrap (so the last
// column can be drawn without scrolling), plain colours on black, blank
// screen. The blank is black (the 256-colour palette's 16, #000000, or
// colour 0 of 8 or 16), not the terminal's own background, so the bars
// beside the picture are the black of the picture's own background.
constexpr char alternate_on[] = "\x1b[?1049h";
constexpr char enter_modes[] = "\x1b[?25l\x1b[?7l";
constexpr char palette_black[] = "48;5;16";
constexpr char basic_black[] = "40";
// Leave: plain colours, wrap and cursor back, main screen and its cursor; a
// terminal without one has the picture cleared instead. It opens with a
// cancel (CAN), which ends any escape sequence that was cut short (by a
// stalled terminal, or the output the break flushes away).
constexpr char leave_modes[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char alternate_off[] = "\x1b[?1049l";
constexpr char clear_picture[] = "\x1b[H\x1b[2J";
// Device status query: the terminal answers Esc [ 0 n once it gets here.
constexpr char status_query[] = "\x1b[5n";

struct Terminal {
    bool is_open;
    int out_fd;              // our own descriptor on standard output's terminal
    int key_fd;              // standard input, or /dev/tty when input is redirected
    bool key_fd_ours;        // opened here, so closed here
    termios saved_modes;     // the key terminal's modes before we changed them
    termios raw_set;         // the modes we set
    struct sigaction saved_winch;
    bool output_dead;        // the terminal is gone; nothing more is written
    std::string pending;     // output the terminal has not taken yet
    std::size_t pending_sent;
    FramePace pace;          // how big a frame may be
    int kept_up;             // unasked: frames in a row the terminal took in the write that sent them
    // Round trips. Answers come in the order of the queries, so a frame's
    // answer is the one that leaves none owed, or one owed when an older
    // frame is still on its way; an answer given up on is still owed, and
    // absorbed when it comes late.
    bool asking;             // frames end with a status query
    bool awaiting_answer;    // the last query's answer has not come, nor been given up on
    int answers_owed;        // queries sent and not answered
    int silences;            // queries given up on in a row
    long long frame_began;   // monotonic ns the last asking frame was queued
    long long query_written; // monotonic ns its query had all gone out, 0 before
    std::size_t frame_bytes; // the last asking frame's bytes
    bool older_live;         // the frame before it is on its way too, its answer awaited
    long long older_began;   // when that one was queued
    std::size_t older_bytes; // and its bytes
    CellScreen cells;
    std::vector<std::uint32_t> frame;  // this frame's cell colours
    TerminalKind kind;                 // what the terminal understands
    // The sequences for this terminal, made before it becomes ours, so a
    // signal handler can write them as they stand.
    char enter_sequence[64];
    char blank_sequence[32];
    char leave_sequence[48];
    int panel_columns;       // the help panel's width at the left; 0 while none shows
    long long next_tick;     // monotonic ns of the next refresh
    KeyDecoder decoder;
    std::string keys;        // decoded key bytes not yet read
    std::size_t keys_read;
    bool keys_ended;         // the terminal gave end of input or an error
    bool batch_taken;        // this key test has gathered its keys
    std::string overlay_drawn;  // the help panel's text on the terminal; empty while none shows
};

Terminal term {};
volatile std::sig_atomic_t resized = 0;  // also asks for a whole redraw after a stop
// The answers a handler giving the terminal back waits for: those owed by a
// terminal that answers, for queries that have gone out.
volatile std::sig_atomic_t answers_coming = 0;
// Answers a stop took: read off by its handler, or gone to the shell.
volatile std::sig_atomic_t answers_gone = 0;
volatile std::sig_atomic_t answer_wait_ms = leave_answer_wait_ms;  // see leave_answer_wait_ms

void note_round_trip(long long round_trip_ns) {
    const long long twice_ms = 2 * round_trip_ns / 1000000;
    answer_wait_ms = static_cast<int>(std::clamp<long long>(twice_ms, least_answer_wait_ms, leave_answer_wait_ms));
}
bool restore_registered = false;

// What a signal handler may do with the terminal, read by it without locks.
// The descriptors and both sets of modes are set before the terminal becomes
// ours and stay as they are until it is closed.
enum SignalHold : int {
    hold_none,        // not open: nothing to give back
    hold_ours,        // raw, showing the picture
    hold_given_back,  // given back by a handler (stopped, or ending)
    hold_closing,     // being restored the normal way: may be given back, never taken again
};
volatile std::sig_atomic_t signal_hold = hold_none;

void set_signal_hold(SignalHold hold) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    signal_hold = hold;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void on_window_change(int) { resized = 1; }

long long now_ns() { return clock_nanoseconds(); }

// Waits until the terminal takes output again, for at most wait_ms (for
// ever when negative): 1 when it does, 0 when it stalled that long, -1 on an
// error. A terminal that stopped reading must not hold a break back, and a
// break that arrived just before the wait began wakes no poll, so the break
// is looked for between short slices of the wait.
int wait_writable(int wait_ms) {
    for (int waited = 0; wait_ms < 0 || waited < wait_ms; waited += break_look_ms) {
        const int slice = wait_ms < 0 ? break_look_ms : std::min(break_look_ms, wait_ms - waited);
        pollfd out {term.out_fd, POLLOUT, 0};
        const int ready = poll(&out, 1, slice);
        if (ready > 0) return 1;
        if (ready < 0 && errno != EINTR) return -1;
        poll_break();
    }
    return 0;
}

// Writes pending output. Without wait it stops when the terminal is full;
// with wait it waits for the terminal, for at most wait_ms without progress
// when wait_ms >= 0. True when nothing is left.
bool drain_output(bool wait, int wait_ms) {
    if (signal_hold == hold_given_back) return false;  // not ours now: kept for when it is again
    while (term.pending_sent < term.pending.size() && !term.output_dead) {
        ssize_t written = write(term.out_fd, term.pending.data() + term.pending_sent,
                                term.pending.size() - term.pending_sent);
        if (written > 0) {
            term.pending_sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) return false;
            int ready = wait_writable(wait_ms);
            if (ready == 0) return false;  // stalled for wait_ms
            if (ready > 0) continue;
        }
        term.output_dead = true;  // hung up or closed: nobody reads any more
    }
    term.pending.clear();
    term.pending_sent = 0;
    return true;
}

// What the terminal has not taken of the picture goes unsent: ours, and what
// the terminal's own queue holds, so the way back fits behind what it shows.
void discard_unsent() {
    tcflush(term.out_fd, TCOFLUSH);
    term.pending.clear();
    term.pending_sent = 0;
}

// Signals the process group gets from the terminal's keys and job control
// go to the foreground group; a process in another group may not change the
// terminal. Not the controlling terminal (no job control): foreground.
bool in_foreground() {
    const pid_t foreground = tcgetpgrp(term.key_fd);
    return foreground < 0 || foreground == getpgrp();
}

void queue_output(const char* text) {
    if (!term.output_dead) term.pending += text;
}

// A descriptor of its own on the terminal, so O_NONBLOCK stays ours; a
// duplicate of standard output (blocking) when the device cannot be opened.
int open_output() {
    const char* device = ttyname(STDOUT_FILENO);
    int fd = device ? ::open(device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    return fd >= 0 ? fd : fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
}

// Standard input when it is the terminal, else the controlling terminal.
int open_keys(bool& ours) {
    ours = !isatty(STDIN_FILENO);
    return ours ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : STDIN_FILENO;
}

// No echo, no line editing, bytes as typed (Enter is 13, Ctrl+S is 19 rather
// than a pause). The break keeps working through ISIG, without flushing the
// output (NOFLSH) so no sequence is cut short. Suspend (Ctrl-Z) and quit
// (Ctrl-backslash) arrive as plain bytes instead, keys like the others.
termios raw_modes(termios modes) {
    modes.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    modes.c_lflag |= ISIG | NOFLSH;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    modes.c_cc[VQUIT] = _POSIX_VDISABLE;
    return modes;
}

void close_descriptors() {
    if (term.key_fd_ours && term.key_fd >= 0) ::close(term.key_fd);
    if (term.out_fd >= 0) ::close(term.out_fd);
    term.key_fd = term.out_fd = -1;
    term.key_fd_ours = false;
}

std::size_t read_terminal(int timeout_ms);

// An answer still on its way would reach the shell as typed text once the
// modes are back, so closing waits a little for it. Keys that come with it
// were typed at the picture and go with it.
void await_owed_answers() {
    const long long until = now_ns() + answer_wait_ms * (nanoseconds_per_second / 1000);
    while (term.asking && term.answers_owed > 0 && !term.keys_ended) {
        const long long left = until - now_ns();
        if (left <= 0) return;
        read_terminal(static_cast<int>((left + 999999) / 1000000));
    }
}

// The way back to the text, after the rest of the last frame and the
// answers on their way. A terminal that takes nothing more for a moment has
// stalled: what it has not taken is discarded, the way back written in its
// place, and no answer is waited for.
void leave_picture() {
    if (drain_output(true, leave_wait_ms)) {
        queue_output(term.leave_sequence);
        if (drain_output(true, leave_wait_ms)) {
            await_owed_answers();
            return;
        }
    }
    discard_unsent();
    queue_output(term.leave_sequence);
    drain_output(true, leave_wait_ms);
}

// Gives the terminal back: the main screen and cursor, the input modes, the
// resize handler. Does nothing when nothing is open, so every exit path may
// call it.
void restore_terminal() {
    if (!term.is_open) return;
    term.is_open = false;
    const bool given_back = signal_hold == hold_given_back;
    set_signal_hold(hold_closing);
    // Given back and in the background: a handler left it as it was found.
    if (!given_back || in_foreground()) {
        leave_picture();
        tcsetattr(term.key_fd, TCSANOW, &term.saved_modes);
    }
    sigaction(SIGWINCH, &term.saved_winch, nullptr);
    set_signal_hold(hold_none);
    release_signals();
    close_descriptors();
}

// Writes all of text to fd from a signal handler: no stdio, no allocation,
// and at most leave_wait_ms of waiting for a stalled terminal at a time.
// True when all of it went.
bool write_now(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written > 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out {fd, POLLOUT, 0};
            if (poll(&out, 1, leave_wait_ms) > 0) continue;
        }
        return false;  // stalled, hung up or closed
    }
    return true;
}

extern "C" void restore_at_exit() { restore_terminal(); }

void install_resize_handler() {
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &term.saved_winch);
}

// The sequences in and out for this terminal.
void make_sequences(const TerminalKind& kind) {
    const bool basic = kind.style.colours == colours_8 || kind.style.colours == colours_16;
    const char* black = basic ? basic_black : palette_black;
    std::snprintf(term.enter_sequence, sizeof term.enter_sequence, "%s%s\x1b[0;%sm\x1b[H\x1b[2J",
                  kind.alternate_screen ? alternate_on : "", enter_modes, black);
    std::snprintf(term.blank_sequence, sizeof term.blank_sequence, "\x1b[0;%sm\x1b[2J", black);
    std::snprintf(term.leave_sequence, sizeof term.leave_sequence, "%s%s", leave_modes,
                  kind.alternate_screen ? alternate_off : clear_picture);
}

// Takes the terminal's size and starts the picture afresh; after a resize the
// screen is blanked first, since the old picture lies elsewhere.
void follow_size(bool blank) {
    winsize size {};
    int columns = fallback_columns, rows = fallback_rows;
    if (ioctl(term.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
    if (blank) queue_output(term.blank_sequence);
    reset_cell_screen(term.cells, fit_picture_beside(columns, rows, term.panel_columns), term.kind.style);
}

bool fail_open(char* why, std::size_t why_size, const char* reason) {
    std::snprintf(why, why_size, "%s: %s", reason, std::strerror(errno));
    if (signal_hold != hold_none) {
        set_signal_hold(hold_none);
        release_signals();
    }
    close_descriptors();
    return false;
}

bool open_terminal(const char*, char* why, std::size_t why_size) {
    if (term.is_open) return true;
    if (!terminal_kind_here(term.kind, why, why_size)) return false;
    make_sequences(term.kind);
    term.panel_columns = 0;
    std::fflush(stdout);  // text written before the switch belongs to the main screen
    term.out_fd = open_output();
    if (term.out_fd < 0) return fail_open(why, why_size, "cannot write to the terminal");
    term.key_fd = open_keys(term.key_fd_ours);
    if (term.key_fd < 0) return fail_open(why, why_size, "cannot read keys from the terminal");
    if (tcgetattr(term.key_fd, &term.saved_modes) != 0) return fail_open(why, why_size, "cannot read terminal modes");
    term.raw_set = raw_modes(term.saved_modes);
    // From here on a signal handler can give the terminal back.
    set_signal_hold(hold_ours);
    hold_signals();
    if (tcsetattr(term.key_fd, TCSANOW, &term.raw_set) != 0) return fail_open(why, why_size, "cannot set terminal modes");
    if (!restore_registered) restore_registered = std::atexit(restore_at_exit) == 0;
    install_resize_handler();
    term.is_open = true;
    term.output_dead = false;
    reset_frame_pace(term.pace);
    term.kept_up = 0;
    term.asking = true;
    term.awaiting_answer = term.older_live = false;
    term.answers_owed = term.silences = 0;
    answers_coming = 0;
    answers_gone = 0;
    answer_wait_ms = leave_answer_wait_ms;
    term.decoder.length = term.decoder.status_answers = 0;
    term.keys.clear();
    term.keys_read = 0;
    term.keys_ended = false;
    term.batch_taken = false;
    resized = 0;
    queue_output(term.enter_sequence);
    follow_size(false);
    drain_output(true, -1);
    term.next_tick = now_ns();
    return true;
}

void close_terminal() { restore_terminal(); }

bool send_pending();
void read_waiting_input();

// Until the monotonic time until (at most break_look_ms away): the rest of
// the last frame goes out as the terminal takes it, and what the terminal
// sends is read as it comes, so an answer counts when it arrives rather than
// at the next refresh. A terminal that is gone is left out of the wait.
// Waits on the descriptors for at most ns nanoseconds. ppoll keeps the
// pace to the nanosecond; the web build's C library has only poll, and no
// terminal to pace there.
int poll_for(pollfd* watched, nfds_t count, long long ns) {
#ifdef __EMSCRIPTEN__
    return poll(watched, count, static_cast<int>((ns + 999999) / 1000000));
#else
    const timespec timeout {static_cast<time_t>(ns / nanoseconds_per_second),
                            static_cast<long>(ns % nanoseconds_per_second)};
    return ppoll(watched, count, &timeout, nullptr);
#endif
}

void tend_terminal_until(long long until) {
    pollfd watched[2];
    nfds_t count = 0;
    const bool output_left = !term.output_dead && term.pending_sent < term.pending.size();
    if (output_left) watched[count++] = {term.out_fd, POLLOUT, 0};
    if (!term.keys_ended) watched[count++] = {term.key_fd, POLLIN, 0};
    if (poll_for(watched, count, std::max(0LL, until - now_ns())) <= 0) return;
    if (output_left && watched[0].revents != 0) send_pending();
    if (count > (output_left ? 1u : 0u) && watched[count - 1].revents != 0) read_waiting_input();
}

// Waits for the next 70 Hz tick, tending the terminal meanwhile. A frame
// later than a whole tick starts the ticks afresh instead of rushing to
// catch up.
void wait_for_tick() {
    const long long period = display_refresh_nanoseconds;
    const long long look_ns = break_look_ms * (nanoseconds_per_second / 1000);
    long long now = now_ns();
    if (now >= term.next_tick) {
        term.next_tick = now - term.next_tick > period ? now + period : term.next_tick + period;
        return;
    }
    for (; now < term.next_tick; now = now_ns()) tend_terminal_until(std::min(term.next_tick, now + look_ns));
    term.next_tick += period;
}

// A query still in pending output has not gone out, so no answer comes for it.
void note_answers_coming() {
    const bool unsent = term.awaiting_answer && term.query_written == 0;
    answers_coming = term.asking ? term.answers_owed - (unsent ? 1 : 0) : 0;
}

// Writes what the terminal takes now; true when all is out. The time the
// last frame's query went out starts its wait for the answer.
bool send_pending() {
    if (!drain_output(false, 0)) return false;
    if (term.awaiting_answer && term.query_written == 0) {
        term.query_written = now_ns();
        note_answers_coming();
    }
    return true;
}

// An unpaced frame shows only when the terminal has taken the last one and a
// refresh has come; otherwise it is skipped, and a later frame shows instead.
bool ready_unpaced() {
    if (!send_pending()) return false;
    long long now = now_ns();
    if (now < term.next_tick) return false;
    term.next_tick = now + display_refresh_nanoseconds;
    return true;
}

// The help panel's lines.
std::vector<std::string> panel_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The panel's width: its longest line and a blank column each side, at most
// half the terminal (longer lines are cut); 0 for no panel.
int panel_width(const std::string& text, int terminal_columns) {
    if (text.empty()) return 0;
    std::size_t longest = 0;
    for (const std::string& line : panel_lines(text)) longest = std::max(longest, line.size());
    const std::size_t most = static_cast<std::size_t>(std::max(terminal_columns / 2, 1));
    return static_cast<int>(std::min(longest + 2, most));
}

// White on black in each terminal's colours, by CellColours.
constexpr const char* panel_pens[] = {"\x1b[37;40m", "\x1b[97;40m", "\x1b[38;5;231;48;5;16m",
                                      "\x1b[38;2;255;255;255;48;2;0;0;0m"};

// The panel's lines in white on black at the terminal's top left, each
// padded to the panel's width so the panel is a box; the picture lies beside
// it where there is room (else under it). The pen is left unknown, so the
// cells drawn next set their colours.
void write_overlay(const std::string& text) {
    const CellLayout& layout = term.cells.layout;
    const std::vector<std::string> lines = panel_lines(text);
    const std::size_t width = static_cast<std::size_t>(panel_width(text, layout.terminal_columns));
    const char* pen = panel_pens[term.kind.style.colours];
    for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < layout.terminal_rows; ++i) {
        char place[32];
        std::snprintf(place, sizeof place, "\x1b[%d;1H", static_cast<int>(i) + 1);
        std::string line = " " + lines[i];
        line.resize(width, ' ');
        term.pending += place;
        term.pending += pen;
        term.pending += line;
    }
    term.cells.foreground = term.cells.background = cell_colour_unknown;
}

// The picture moves aside for the panel, and back when it is hidden: the
// screen is blanked and the whole picture drawn again in its new place.
void follow_panel_width() {
    const char* shown = overlay_text();
    const int width = panel_width(shown ? shown : "", term.cells.layout.terminal_columns);
    if (width == term.panel_columns) return;
    term.panel_columns = width;
    term.overlay_drawn.clear();
    follow_size(true);
}

// The panel is written again whenever its text changes or cells were drawn
// (they may lie under it).
void follow_overlay(std::size_t before) {
    const char* shown = overlay_text();
    std::string text = shown ? shown : "";
    if (text.empty()) return;
    if (text == term.overlay_drawn && term.pending.size() == before) return;
    write_overlay(text);
    term.overlay_drawn = text;
}

// A terminal that is not asked lags once a frame had to be skipped, and
// keeps up again once it has taken a second's frames each in the write that
// sent it. One that answers is judged by its answers instead: a full pty
// that empties fast (a big redraw on a fast terminal) is no lag.
void fall_behind() {
    if (term.asking) return;
    term.pace.budget = least_frame_bytes;
    term.kept_up = 0;
}

// Ends a frame that wrote anything with a status query; a still picture
// writes nothing, and asks nothing.
void ask_after_frame(std::size_t frame_start) {
    if (!term.asking || term.pending.size() == frame_start) return;
    term.older_live = term.awaiting_answer;
    term.older_began = term.frame_began;
    term.older_bytes = term.frame_bytes;
    term.frame_bytes = term.pending.size() - frame_start;
    term.pending += status_query;
    term.awaiting_answer = true;
    ++term.answers_owed;
    term.frame_began = now_ns();
    term.query_written = 0;
    note_answers_coming();  // the new query is unsent: not one to wait for yet
}

// Answers that came among the keys. One that comes when none is owed was
// not ours (typed, or after a stop) and tells nothing.
void take_answers() {
    int answers = term.decoder.status_answers;
    term.decoder.status_answers = 0;
    const long long now = now_ns();
    for (; answers > 0 && term.answers_owed > 0; --answers) {
        term.asking = true;
        term.silences = 0;
        --term.answers_owed;
        if (term.older_live && term.answers_owed == 1) {
            term.older_live = false;
            pace_by_round_trip(term.pace, term.older_bytes, now - term.older_began);
            note_round_trip(now - term.older_began);
        } else if (term.answers_owed == 0 && term.awaiting_answer) {
            term.awaiting_answer = false;
            pace_by_round_trip(term.pace, term.frame_bytes, now - term.frame_began);
            note_round_trip(now - term.frame_began);
        }
    }
    note_answers_coming();
}

// Answers a stop took are owed no more. A query still unsent at the stop is
// answered as usual.
void forget_gone_answers() {
    if (answers_gone == 0) return;
    term.answers_owed = std::max(0, term.answers_owed - static_cast<int>(answers_gone));
    answers_gone = 0;
    if (term.query_written != 0) term.awaiting_answer = false;
    term.older_live = false;
    note_answers_coming();
}

// True while the last frame's answer is still to come. A link that keeps up
// with whole frames may carry a second frame while the first one's answer is
// on its way, so a link whose own delay is longer than a refresh still shows
// a frame each refresh. Frames that are still cut go one at a time: one short
// round trip on a slow link (an answer that came quickly after a lull) must
// not put a second, doubled frame ahead of the next key's effect. An answer is given up on after a while, so a terminal that never
// answers still shows frames (and is taken to lag), and after a few
// silences in a row it is asked no more.
bool waiting_for_answer() {
    if (!term.awaiting_answer) return false;
    const bool second_frame = term.pace.keeping_up && term.pace.budget == unlimited_output;
    if (second_frame && !term.older_live && term.answers_owed == 1 && term.query_written != 0) return false;
    if (term.query_written == 0 || now_ns() - term.query_written < answer_timeout_ns) return true;
    term.awaiting_answer = term.older_live = false;
    pace_after_silence(term.pace);
    term.kept_up = 0;
    if (++term.silences >= silences_before_giving_up) term.asking = false;
    note_answers_coming();
    return false;
}

// Given back and continued in the background, the program stops as any
// program that touches the terminal there does, and the shell's fg takes it
// back (the continue's handler). Where nothing stops it (SIGTTOU ignored, no
// shell left to continue it) it looks again a little later; a break is
// taken meanwhile.
void wait_for_foreground() {
    while (term.is_open && signal_hold == hold_given_back) {
        if (in_foreground()) {
            terminal_take_back_now();
            return;
        }
        kill(0, SIGTTOU);
        if (signal_hold == hold_given_back) poll(nullptr, 0, background_look_ms);
        poll_break();
    }
}

// A frame is skipped while the terminal has not taken the last one, or has
// not answered for it; its changes go out with the next frame shown.
void present_terminal(const std::uint8_t* screen, const std::uint8_t* dac, bool paced) {
    if (!term.is_open) return;
    wait_for_foreground();
    if (term.output_dead) return;
    if (paced) wait_for_tick();
    else if (!ready_unpaced()) {
        if (term.pending_sent < term.pending.size()) fall_behind();
        return;
    }
    forget_gone_answers();
    read_waiting_input();
    if (!send_pending()) {
        fall_behind();
        return;
    }
    if (waiting_for_answer()) return;
    const std::size_t frame_start = term.pending.size();
    if (resized) {
        resized = 0;
        follow_size(true);
    }
    follow_panel_width();
    screen_to_cells(screen, dac, term.cells.layout, term.kind.style, term.frame);
    const std::size_t before = term.pending.size();
    write_cell_changes(term.cells, term.frame, term.pending, term.pace.budget);
    follow_overlay(before);
    ask_after_frame(frame_start);
    if (!send_pending()) term.kept_up = 0;
    else if (!term.asking && ++term.kept_up >= display_refresh_hz) term.pace.budget = unlimited_output;
}

// Reads a block of what the terminal has sent, waiting up to timeout_ms (-1:
// for ever) for the first byte: how many bytes came. Nothing is read while
// the terminal is not ours (in the background a read would stop the program).
std::size_t read_terminal(int timeout_ms) {
    pollfd input {term.key_fd, POLLIN, 0};
    const bool ours = signal_hold == hold_ours || signal_hold == hold_closing;
    if (term.keys_ended || !ours || poll(&input, 1, timeout_ms) <= 0) return 0;
    std::uint8_t bytes[key_block_bytes];
    ssize_t count = read(term.key_fd, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (count <= 0) {
        term.keys_ended = true;
        return 0;
    }
    for (ssize_t i = 0; i < count; ++i) decode_key_byte(term.decoder, bytes[i], term.keys);
    take_answers();
    return static_cast<std::size_t>(count);
}

// Takes everything waiting; a sequence cut off at the end gets a short wait
// for its rest, after which it counts as typed (a lone Esc).
// F12 saves the screen as the window's F12 does. Success is silent, as the
// picture must not be disturbed; a failure is held and told on standard
// error once the terminal is given back, where it can be read.
void terminal_screenshot() {
    char path[64];
    char why[256];
    if (save_screenshot(".", video_memory(), dac_table(), path, sizeof path, why, sizeof why)) return;
    char message[320];
    std::snprintf(message, sizeof message, "kelver: screenshot: %s\n", why);
    hold_message(message);
}

// F1, F5 and F12 (0 and their scan codes) are the terminal's own keys: the
// help panel, loading the file again and the screenshot; they never reach
// the program.
void take_own_keys(std::size_t from) {
    constexpr char f1_scan = scan_f1;
    constexpr char f5_scan = scan_f1 + 4;
    constexpr char f12_scan = static_cast<char>(scan_f12);
    for (std::size_t i = from; i + 1 < term.keys.size();) {
        const char scan = term.keys[i + 1];
        if (term.keys[i] != '\0') {
            ++i;
        } else if (scan == f1_scan || scan == f5_scan || scan == f12_scan) {
            term.keys.erase(i, 2);
            if (scan == f1_scan) toggle_overlay();
            else if (scan == f5_scan) request_model_reload();
            else terminal_screenshot();
        } else {
            i += 2;
        }
    }
}

// Reads blocks while more waits, until most_keys_per_test bytes were read
// or wait to be taken, so that an endless stream of keys still leaves the
// frames their turn; the rest is the next test's.
void read_blocks(std::size_t taken) {
    while (taken < most_keys_per_test && term.keys.size() - term.keys_read + key_block_bytes <= most_keys_per_test) {
        const std::size_t count = read_terminal(0);
        if (count == 0) return;
        taken += count;
    }
}

void gather_keys(int first_wait_ms) {
    const std::size_t from = term.keys.size();
    const std::size_t first = read_terminal(first_wait_ms);
    if (first > 0) read_blocks(first);
    while (decoder_in_sequence(term.decoder) && signal_hold == hold_ours) {
        if (read_terminal(escape_wait_ms) == 0) decode_key_pause(term.decoder, term.keys);
    }
    take_own_keys(from);
}

// What has come, without waiting: a sequence cut off at the end is finished
// when keys are next read.
void read_waiting_input() {
    const std::size_t from = term.keys.size();
    read_blocks(0);
    take_own_keys(from);
}

bool keys_queued() { return term.keys_read < term.keys.size(); }

// A key test takes one batch of what stood waiting when it began; once that
// is used up it says no key, even if more has come meanwhile, and the next
// test reads anew. So a stream that never ends still lets the frame go on.
bool terminal_key_waiting() {
    if (!term.is_open) return stdin_key_waiting();
    wait_for_foreground();
    if (keys_queued()) {
        term.batch_taken = true;  // read while the frame waited, or this test's own
        return true;
    }
    term.keys.clear();
    term.keys_read = 0;
    if (term.batch_taken) {
        term.batch_taken = false;
        return false;
    }
    gather_keys(0);
    term.batch_taken = keys_queued();
    return term.batch_taken;
}

// At the end of input there is nothing to wait for; 0 is a key the tables
// drop once its second byte is 0 too.
std::uint8_t terminal_read_key() {
    if (!term.is_open) return stdin_read_key();
    while (!keys_queued() && !term.keys_ended) {
        wait_for_foreground();
        gather_keys(-1);
    }
    if (!keys_queued()) return 0;
    return static_cast<std::uint8_t>(term.keys[term.keys_read++]);
}

// Standard output must be a terminal that can show the picture, and some
// terminal must give the keys.
bool terminal_available(char* why, std::size_t why_size) {
    if (!isatty(STDOUT_FILENO)) {
        std::snprintf(why, why_size, "standard output is not a terminal");
        return false;
    }
    if (!isatty(STDIN_FILENO)) {
        int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::snprintf(why, why_size, "no terminal for the keys: standard input is not one, and /dev/tty: %s",
                          std::strerror(errno));
            return false;
        }
        ::close(fd);
    }
    TerminalKind kind {};
    return terminal_kind_here(kind, why, why_size);
}

}  // namespace

namespace {

// Reads the answers on their way off the terminal, for a moment at most, as
// closing does; a handler can do no more. Keys that come with them are lost.
void drop_answers_now() {
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int matched = 0;
    while (answers_coming > 0) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        pollfd input {term.key_fd, POLLIN, 0};
        const int wait_ms = answer_wait_ms;
        if (waited_ms >= wait_ms || poll(&input, 1, static_cast<int>(wait_ms - waited_ms)) <= 0)
            return;
        std::uint8_t bytes[64];
        const ssize_t count = read(term.key_fd, bytes, sizeof bytes);
        if (count <= 0) return;
        for (ssize_t i = 0; i < count && answers_coming > 0; ++i) {
            // Esc [ 0 n or Esc [ 3 n
            const std::uint8_t byte = bytes[i];
            const bool next = matched == 2 ? byte == '0' || byte == '3' : byte == "\x1b[?n"[matched];
            matched = next ? matched + 1 : byte == 0x1b;
            if (matched == 4) {
                answers_coming = answers_coming - 1;
                answers_gone = answers_gone + 1;
                matched = 0;
            }
        }
    }
}

}  // namespace

// The rest of a frame may be cut short; the cancel that opens the leave
// sequence ends a sequence cut in two.
// In the background nothing is touched. A terminal that does not take the
// way back in a moment has the picture it has not taken discarded, and the
// answers to its queries are not waited for: they may never come.
void terminal_give_back_now() {
    const int hold = signal_hold;
    if (hold != hold_ours && hold != hold_closing) return;
    if (in_foreground()) {
        const std::size_t length = std::strlen(term.leave_sequence);
        if (!write_now(term.out_fd, term.leave_sequence, length)) {
            tcflush(term.out_fd, TCOFLUSH);
            answers_gone = answers_gone + answers_coming;
            answers_coming = 0;
            write_now(term.out_fd, term.leave_sequence, length);
        }
        drop_answers_now();
        tcsetattr(term.key_fd, TCSANOW, &term.saved_modes);
    }
    if (hold == hold_ours) signal_hold = hold_given_back;
}

namespace {

// Still raw as we set it: nobody took the terminal meanwhile.
bool modes_still_ours() {
    termios now {};
    return tcgetattr(term.key_fd, &now) == 0 && now.c_iflag == term.raw_set.c_iflag &&
           now.c_lflag == term.raw_set.c_lflag && std::memcmp(now.c_cc, term.raw_set.c_cc, sizeof now.c_cc) == 0;
}

}  // namespace

// What the main code still writes of a frame cut short lands on a blanked
// screen that the next frame draws again whole. Answers that were on their
// way while stopped may have gone to the shell: none of them is waited for.
// Only in the foreground: continued in the background (bg, or a continue
// while the shell has the terminal) it is left as the shell has it, and the
// program waits for the foreground. A stop that was not caught (SIGSTOP)
// left it ours, but the shell may have taken it meanwhile.
void terminal_take_back_now() {
    const int hold = signal_hold;
    if (hold != hold_ours && hold != hold_given_back) return;
    if (!in_foreground()) {
        signal_hold = hold_given_back;
        return;
    }
    if (hold == hold_ours && modes_still_ours()) return;
    tcsetattr(term.key_fd, TCSANOW, &term.raw_set);
    write_now(term.out_fd, term.enter_sequence, std::strlen(term.enter_sequence));
    resized = 1;
    answers_gone = answers_gone + answers_coming;
    answers_coming = 0;
    signal_hold = hold_ours;
}

const Backend terminal_backend = {
    "terminal",      terminal_available,   open_terminal,     close_terminal,
    present_terminal, terminal_key_waiting, terminal_read_key, nullptr,
    nullptr,  // no title: the terminal's own is the shell's
};
