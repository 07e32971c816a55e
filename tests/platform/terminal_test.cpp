// The terminal back-end on a real pseudo-terminal: a child process makes the
// terminal its own and runs a scene of platform calls, the test plays the
// terminal's other side: it reads what was written, types keys, resizes, and
// checks the modes it is left with.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "platform/terminal_emulator.h"
#include "support/run_program.h"

namespace {

const std::string enter_screen = "\x1b[?1049h";
const std::string leave_screen = "\x1b[?1049l";
const std::string half_block = "\xE2\x96\x80";

const std::string status_query = "\x1b[5n";
const std::string status_answer = "\x1b[0n";

// What the terminal's side saw of one child run.
struct PtyRun {
    int status;          // exit status, 128 + signal when killed
    std::string output;  // everything the child wrote that reached the terminal
    termios before;      // the modes the child was given
    termios after;       // the modes it left behind
    std::string typed_left;            // input left on the terminal for the shell to read
    std::vector<std::size_t> step_at;  // output's size when each step acted
    std::size_t link_most = 0;         // the most a buffering link held
    long long ended_ms = 0;            // monotonic ms the child was seen to end
};

// Something the terminal's side does once the output so far holds a text
// (after the last step's) and at least after_bytes bytes.
struct PtyStep {
    std::string wait_for;
    std::function<void(int master)> act;  // types, resizes...
    std::size_t after_bytes = 0;
};

// How the child's output reaches the terminal: bytes_per_read every 10 ms.
// Directly, the terminal reads the pty itself. Through a buffering link (as
// over ssh) the pty is read at once into a buffer without bound, and the
// buffer passes the bytes on to the terminal. The terminal answers each
// status query answer_ms after it reaches it (the way back of a distant
// link), unless it is one that never answers.
// A terminal that stops reading reads nothing more once step stops_after
// has acted, until the child has ended.
struct PtyLink {
    std::size_t bytes_per_read = 65536;
    bool buffering = false;
    bool answers = true;
    int answer_ms = 0;
    int stops_after = -1;
};

pid_t pty_child = 0;  // the child of the run in progress, for steps that signal it

long long monotonic_ms() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The terminal's side of the link between turns.
struct TerminalSide {
    std::string in_link;                // read from the pty, not yet shown (a buffering link)
    std::size_t passed = 0;             // bytes the link carried
    std::size_t asked_from = 0;         // where to look for the next query
    std::vector<long long> answers_due; // when the answers on their way back arrive
};

// The terminal shows bytes: they join the output, and each status query
// among them is answered.
void show_on_terminal(PtyRun& run, const char* bytes, std::size_t count, const PtyLink& link, TerminalSide& side) {
    run.output.append(bytes, count);
    for (std::size_t at; (at = run.output.find(status_query, side.asked_from)) != std::string::npos;) {
        side.asked_from = at + status_query.size();
        if (link.answers) side.answers_due.push_back(monotonic_ms() + link.answer_ms);
    }
    side.asked_from =
        std::max(side.asked_from, run.output.size() - std::min(run.output.size(), status_query.size() - 1));
}

// Writes the answers whose time has come; how long until the next one, at
// most 10 ms.
int send_answers_due(int master, TerminalSide& side) {
    const long long now = monotonic_ms();
    while (!side.answers_due.empty() && side.answers_due.front() <= now) {
        EXPECT_EQ(write(master, status_answer.data(), status_answer.size()), 4);
        side.answers_due.erase(side.answers_due.begin());
    }
    return side.answers_due.empty() ? 10 : static_cast<int>(std::min(10LL, side.answers_due.front() - now));
}

// One turn of the terminal's side: takes what the child wrote, as the link
// carries it, waiting up to 10 ms for it. elapsed_ms paces the link.
void carry_output(PtyRun& run, int master, const PtyLink& link, TerminalSide& side, long long elapsed_ms) {
    char buffer[65536];
    pollfd from {master, POLLIN, 0};
    const int wait = send_answers_due(master, side);
    const std::size_t due = static_cast<std::size_t>(elapsed_ms / 10 + 1) * link.bytes_per_read;
    const std::size_t allowed = due > side.passed ? due - side.passed : 0;
    if (!link.buffering) {
        if (allowed == 0 || poll(&from, 1, wait) <= 0) {
            poll(nullptr, 0, std::min(wait, 1));
            return;
        }
        ssize_t n = read(master, buffer, std::min(sizeof buffer, allowed));
        if (n <= 0) return;
        side.passed += static_cast<std::size_t>(n);
        show_on_terminal(run, buffer, static_cast<std::size_t>(n), link, side);
        return;
    }
    for (int slice = wait; poll(&from, 1, slice) > 0; slice = 0) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        side.in_link.append(buffer, static_cast<std::size_t>(n));
    }
    run.link_most = std::max(run.link_most, side.in_link.size());
    const std::size_t count = std::min(side.in_link.size(), allowed);
    show_on_terminal(run, side.in_link.data(), count, link, side);
    side.in_link.erase(0, count);
    side.passed += count;
}

// What waits on the terminal's input once the child has gone: the next
// shell would read it as typed.
std::string input_left(int slave) {
    termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &raw);
    std::string left;
    char buffer[256];
    for (ssize_t n; (n = read(slave, buffer, sizeof buffer)) > 0;) left.append(buffer, static_cast<std::size_t>(n));
    return left;
}

// Runs scene in a child whose controlling terminal (and standard streams)
// is a new pseudo-terminal of the given size, its output carried as link
// says. The child ends with exit() on scene's result, so exit-time restores
// run. Gives up after 60 s.
PtyRun run_in_pty(const std::function<int()>& scene, int columns, int rows, const std::vector<PtyStep>& steps = {},
                  const std::vector<std::string>& env = {}, const PtyLink& link = {}) {
    PtyRun run {-1, "", {}, {}, "", {}};
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    std::string slave_name = ptsname(master);
    winsize size {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ioctl(master, TIOCSWINSZ, &size);
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(slave, &run.before);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int tty = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
        for (int fd : {tty, slave, master}) close(fd);
        // Colours are the palette's greys unless a test announces true colour,
        // or names another terminal or locale.
        setenv("COLORTERM", "", 1);
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        for (const std::string& entry : env) {
            std::size_t equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        std::exit(scene());
    }
    pty_child = child;
    std::size_t step = 0, searched = 0;
    TerminalSide side;
    int status = 0;
    bool ended = false;
    const long long start = monotonic_ms();
    while (!ended && monotonic_ms() - start < 60000) {
        if (link.stops_after >= 0 && static_cast<int>(step) > link.stops_after) poll(nullptr, 0, 1);
        else carry_output(run, master, link, side, monotonic_ms() - start);
        if (step < steps.size() && run.output.size() >= steps[step].after_bytes) {
            std::size_t at = run.output.find(steps[step].wait_for, searched);
            if (at != std::string::npos) {
                searched = at + steps[step].wait_for.size();
                run.step_at.push_back(run.output.size());
                steps[step++].act(master);
            }
        }
        if (waitpid(child, &status, WNOHANG) == child) ended = true;
    }
    run.ended_ms = monotonic_ms();
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    for (;;) {
        pollfd from {master, POLLIN, 0};
        char buffer[65536];
        ssize_t n = poll(&from, 1, 0) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        side.in_link.append(buffer, static_cast<std::size_t>(n));
    }
    run.output += side.in_link;
    tcgetattr(slave, &run.after);
    run.typed_left = input_left(slave);
    close(slave);
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void expect_same_modes(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "the shell must see its typing again";
    EXPECT_TRUE(after.c_lflag & ICANON);
}

// The terminal is back on its main screen with its cursor, after the picture.
void expect_restored(const PtyRun& run) {
    std::size_t entered = run.output.find(enter_screen);
    std::size_t left = run.output.rfind(leave_screen);
    ASSERT_NE(entered, std::string::npos) << "never opened";
    ASSERT_NE(left, std::string::npos) << "main screen never restored";
    EXPECT_LT(entered, left);
    EXPECT_NE(run.output.find("\x1b[?25h", entered), std::string::npos) << "cursor left hidden";
    EXPECT_NE(run.output.find("\x1b[?7h", entered), std::string::npos) << "wrap left off";
    EXPECT_EQ(run.output.find(enter_screen, left), std::string::npos) << "entered again after leaving";
    expect_same_modes(run.before, run.after);
    EXPECT_EQ(run.typed_left, "") << "the shell would read this as typed";
}

// A recognisable picture: diagonal bands in a grey ramp, shifted by phase.
void draw_bands(int phase) {
    dac_write_index(0);
    for (int e = 0; e < dac_entries; ++e)
        for (int c = 0; c < 3; ++c) dac_write_data(static_cast<std::uint8_t>(e * 63 / 255));
    std::uint8_t* screen = video_memory();
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            screen[y * screen_width + x] = static_cast<std::uint8_t>(((x + y + phase) / 16 % 4) * 60);
}

constexpr ScreenRect whole_screen {0, 0, screen_width - 1, screen_height - 1};

// The platform with the terminal back-end in graphics mode, as a run has it.
void enter_terminal_graphics() {
    setenv("KELVER_VIDEO", "terminal", 1);
    platform_init("test.scene");
    set_video_mode(mode_graphics);
}

int break_to_text_mode() {
    set_video_mode(mode_text);
    return 0;
}

// Draws paced frames until q arrives; other keys are dropped.
int frames_until_q() {
    for (int frame = 0;; ++frame) {
        draw_bands(0);
        video_frame_done(whole_screen);
        while (key_waiting())
            if (read_key() == 'q') return 0;
    }
}

// The banner's clear reaches only a terminal that takes it: a dumb or
// unknown one would print the sequence as text.
TEST(TerminalBackend, TheConsoleIsClearedOnlyWhereTheTerminalTakesIt) {
    struct Row {
        const char* term;
        std::string written;
    };
    const Row rows[] = {{"TERM=xterm-256color", "\x1b[H\x1b[2Jtext"}, {"TERM=linux", "\x1b[H\x1b[2Jtext"},
                        {"TERM=dumb", "text"}, {"TERM=no-such-terminal", "text"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.term);
        PtyRun run = run_in_pty(
            [] {
                clear_console();
                std::printf("text");
                std::fflush(stdout);
                return 0;
            },
            80, 24, {}, {row.term});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, row.written);
    }
}

TEST(TerminalBackend, TextModeGivesTheTerminalBackAsItWas) {
    PtyRun run = run_in_pty(
        [] {
            enter_terminal_graphics();
            termios raw {};
            tcgetattr(STDIN_FILENO, &raw);
            if (raw.c_lflag & (ICANON | ECHO)) return 10;  // still cooked
            if (!(raw.c_lflag & ISIG)) return 11;          // Ctrl-C would be lost
            video_set_paced(true);
            draw_bands(0);
            video_frame_done(whole_screen);
            set_video_mode(mode_text);
            std::printf("after\n");
            return 0;
        },
        80, 24, {}, {"COLORTERM=truecolor"});
    EXPECT_EQ(run.status, 0);
    expect_restored(run);
    std::size_t left = run.output.rfind(leave_screen);
    EXPECT_LT(run.output.rfind(half_block), left) << "the picture is drawn on the alternate screen only";
    EXPECT_NE(run.output.find("38;2;"), std::string::npos) << "true colour was announced";
    // The main screen comes back as the command phase left it: no clear;
    // the text after it follows there, on a line of its own below the
    // command phase's last prompt.
    EXPECT_EQ(run.output.substr(left + leave_screen.size()), "\r\nafter\r\n");
}

TEST(TerminalBackend, EveryWayOutRestoresTheTerminal) {
    struct Row {
        const char* name;
        std::function<void()> leave;
        std::vector<PtyStep> steps;
        int status;
    };
    auto type = [](const char* bytes) {
        return [bytes](int master) { ASSERT_GT(write(master, bytes, std::strlen(bytes)), 0); };
    };
    const Row cases[] = {
        {"failure exit while open", [] { std::exit(1); }, {}, 1},
        {"terminate", [] { raise(SIGTERM); key_waiting(); }, {}, 0},
        {"hang up", [] { raise(SIGHUP); key_waiting(); }, {}, 0},
        {"ctrl-c typed", [] { frames_until_q(); }, {{half_block, type("\x03")}}, 0},
        {"quit key", [] { frames_until_q(); }, {{half_block, type("xq")}}, 0},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        auto leave = row.leave;
        PtyRun run = run_in_pty(
            [leave] {
                set_break_handler(break_to_text_mode);
                enter_terminal_graphics();
                video_set_paced(true);
                leave();
                set_video_mode(mode_text);
                return 0;
            },
            80, 24, row.steps);
        EXPECT_EQ(run.status, row.status);
        expect_restored(run);
    }
}

// Signals the sanitizers' runtime handles itself (it reports and ends the
// process its own way) keep their handler, so the terminal is not ours to
// give back there.
bool has_default_action(int number) {
    struct sigaction current {};
    sigaction(number, nullptr, &current);
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
}

TEST(TerminalBackend, AFatalSignalGivesTheTerminalBackAndEndsAsThatSignal) {
    struct Row {
        const char* name;
        int number;
    };
    const Row rows[] = {
        {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE}, {"SIGABRT", SIGABRT}, {"SIGSEGV", SIGSEGV},
        {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},   {"SIGILL", SIGILL},   {"SIGUSR1", SIGUSR1},
        {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU}, {"SIGTRAP", SIGTRAP},
        {"SIGSYS", SIGSYS},   {"SIGVTALRM", SIGVTALRM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!has_default_action(row.number)) {
            std::printf("%s skipped: the sanitizer runtime handles it\n", row.name);
            continue;
        }
        const int number = row.number;
        PtyRun run = run_in_pty(
            [number] {
                const rlimit no_core {0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                enter_terminal_graphics();
                video_set_paced(true);
                draw_bands(0);
                video_frame_done(whole_screen);
                kill(getpid(), number);  // as another process would send it
                frames_until_q();
                return 0;
            },
            80, 24);
        EXPECT_EQ(run.status, 128 + number);
        expect_restored(run);
    }
}

// A shell's job control in miniature, in the terminal's session: runs job
// in a process group of its own in the foreground; each time the job stops,
// takes the terminal back, says whether the job left it cooked, puts its own
// modes back (as shells do), and continues the job in the foreground.
int shell_with_job(const std::function<int()>& job) {
    termios shell_modes {};
    tcgetattr(STDIN_FILENO, &shell_modes);
    std::signal(SIGTTOU, SIG_IGN);  // so the shell may hand the terminal around
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGTTOU, SIG_DFL);
        setpgid(0, 0);
        while (tcgetpgrp(STDIN_FILENO) != getpgrp()) poll(nullptr, 0, 1);  // until the shell hands over
        std::exit(job());
    }
    setpgid(pid, pid);
    tcsetpgrp(STDIN_FILENO, pid);
    int status = 0;
    while (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        termios left {};
        tcgetattr(STDIN_FILENO, &left);
        const bool cooked = (left.c_lflag & ICANON) && (left.c_lflag & ECHO);
        tcsetattr(STDIN_FILENO, TCSADRAIN, &shell_modes);
        std::printf("[stopped, %s]\n", cooked ? "cooked" : "raw");
        std::fflush(stdout);
        tcsetpgrp(STDIN_FILENO, pid);
        kill(-pid, SIGCONT);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TerminalBackend, AStopGivesTheTerminalBackAndTheContinueTakesItAgain) {
    struct Row {
        const char* name;
        int number;
        std::string stopped;  // what the shell finds
    };
    // SIGSTOP cannot be caught: the terminal stays raw while stopped, but the
    // continue still takes it back from the shell's modes.
    const Row rows[] = {
        {"SIGTSTP", SIGTSTP, "[stopped, cooked]"},
        {"SIGSTOP", SIGSTOP, "[stopped, raw]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int number = row.number;
        auto quit = [](int master) { ASSERT_EQ(write(master, "q", 1), 1); };  // no Enter
        PtyRun run = run_in_pty(
            [number] {
                return shell_with_job([number] {
                    enter_terminal_graphics();
                    video_set_paced(true);
                    draw_bands(0);
                    video_frame_done(whole_screen);
                    kill(getpid(), number);
                    frames_until_q();
                    set_video_mode(mode_text);
                    return 0;
                });
            },
            80, 24, {{row.stopped, [](int) {}}, {half_block, quit}});
        EXPECT_EQ(run.status, 0);
        expect_restored(run);
        std::size_t stopped = run.output.find(row.stopped);
        if (stopped == std::string::npos) {
            ADD_FAILURE() << "the shell did not find the job stopped so";
            continue;
        }
        if (number == SIGTSTP) {
            EXPECT_LT(run.output.find(leave_screen), stopped) << "the picture's screen was left before the stop";
        }
        EXPECT_NE(run.output.find(enter_screen, stopped), std::string::npos) << "the picture's screen never came back";
        EXPECT_NE(run.output.find(half_block, stopped), std::string::npos) << "the picture was not drawn again";
    }
}

// Waits up to 5 s for the job to stop or end: true when it stopped.
bool job_stopped(pid_t pid, int& status) {
    for (int waited = 0; waited < 5000; ++waited) {
        const pid_t changed = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (changed == pid) return WIFSTOPPED(status);
        poll(nullptr, 0, 1);
    }
    return false;
}

// A shell with job control answering each stop of its job in turn: bg
// continues it in the background (the shell keeps the terminal and its own
// modes), fg gives it the terminal and continues it. After a bg it waits for
// the job to stop again, and says whether the job left its modes and its
// input alone meanwhile.
int shell_with_answers(const std::function<int()>& job, const std::vector<std::string>& answers) {
    termios shell_modes {};
    tcgetattr(STDIN_FILENO, &shell_modes);
    std::signal(SIGTTOU, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGTTOU, SIG_DFL);
        setpgid(0, 0);
        while (tcgetpgrp(STDIN_FILENO) != getpgrp()) poll(nullptr, 0, 1);
        std::exit(job());
    }
    setpgid(pid, pid);
    tcsetpgrp(STDIN_FILENO, pid);
    int status = 0;
    bool in_background = false;
    for (const std::string& answer : answers) {
        const bool stopped = job_stopped(pid, status);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        if (in_background) {
            termios now {};
            tcgetattr(STDIN_FILENO, &now);
            const bool kept = now.c_lflag == shell_modes.c_lflag && now.c_iflag == shell_modes.c_iflag;
            int waiting = 0;
            ioctl(STDIN_FILENO, FIONREAD, &waiting);
            std::printf("[%s again, modes %s, %d bytes of input]\n", stopped ? "stopped" : "not stopped",
                        kept ? "kept" : "changed", waiting);
        }
        tcsetattr(STDIN_FILENO, TCSADRAIN, &shell_modes);
        std::printf("[%s]\n", answer.c_str());
        std::fflush(stdout);
        in_background = answer == "bg";
        if (!in_background) tcsetpgrp(STDIN_FILENO, pid);
        kill(-pid, SIGCONT);
    }
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TerminalBackend, ContinuedInTheBackgroundItWaitsForTheForegroundWithoutTouchingTheTerminal) {
    // Stopped (by Ctrl-Z or SIGSTOP), then continued in the background: the
    // program must stop again at once, leaving the shell's screen, modes and
    // input alone (no picture, no status query whose answer the shell would
    // read as typed), and come back whole with fg.
    struct Row {
        const char* name;
        int number;
    };
    const Row rows[] = {{"SIGTSTP, bg, fg", SIGTSTP}, {"SIGSTOP, SIGCONT in the background, fg", SIGSTOP}};
    // A terminal that never answers: an answer to a query sent before a
    // SIGSTOP (which nothing can catch to read it off) would wait in the
    // shell's input through no fault of the background. What the program
    // writes in the background, queries among it, is seen all the same.
    PtyLink silent;
    silent.answers = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int number = row.number;
        auto quit = [](int master) { ASSERT_EQ(write(master, "q", 1), 1); };
        PtyRun run = run_in_pty(
            [number] {
                return shell_with_answers(
                    [number] {
                        enter_terminal_graphics();
                        video_set_paced(true);
                        draw_bands(0);
                        video_frame_done(whole_screen);
                        kill(getpid(), number);
                        frames_until_q();
                        set_video_mode(mode_text);
                        return 0;
                    },
                    {"bg", "fg"});
            },
            80, 24, {{"[fg]", [](int) {}}, {half_block, quit}}, {}, silent);
        EXPECT_EQ(run.status, 0);
        expect_restored(run);
        const std::size_t background = run.output.find("[bg]\r\n");
        const std::size_t again = run.output.find("[stopped again, modes kept, 0 bytes of input]\r\n");
        ASSERT_NE(background, std::string::npos);
        EXPECT_NE(again, std::string::npos) << run.output.substr(background);
        if (again != std::string::npos) {
            EXPECT_EQ(again, background + 6)
                << "written in the background: " << run.output.substr(background, again - background);
        }
        const std::size_t foreground = run.output.find("[fg]");
        ASSERT_NE(foreground, std::string::npos);
        EXPECT_NE(run.output.find(enter_screen, foreground), std::string::npos)
            << "the picture's screen never came back";
        EXPECT_NE(run.output.find(half_block, foreground), std::string::npos) << "the picture was not drawn again";
    }
}

TEST(TerminalBackend, AFailedAllocationGivesTheTerminalBackAndSaysSo) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's allocator cannot run under an address-space limit";
#endif
    // A terminal that says it has 65535 x 65535 cells asks for more memory
    // than the program may have for the picture's cells.
    auto go = [](int master) { ASSERT_EQ(write(master, "go\n", 3), 3); };
    PtyRun run = run_in_pty(
        [] {
            const rlimit four_gigabytes {4ul << 30, 4ul << 30};
            setrlimit(RLIMIT_AS, &four_gigabytes);
            setenv("KELVER_VIDEO", "terminal", 1);
            const std::string scene = source_path("examples/tetrahedron.scene");
            execl(KELVER_BINARY, KELVER_BINARY, scene.c_str(), static_cast<char*>(nullptr));
            return 127;
        },
        65535, 65535, {{")", go}});
    // The picture's screen was asked for but never reached the terminal;
    // the way back is written all the same.
    EXPECT_EQ(run.status, 1);
    expect_same_modes(run.before, run.after);
    std::size_t left = run.output.rfind("\x1b[?25h\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(left), "\x1b[?25h\x1b[?1049lmalloc failed...\r\n");
}

// A terminal that stopped reading is one that takes nothing more.
bool stopped_taking(int fd) {
    pollfd out {fd, POLLOUT, 0};
    return poll(&out, 1, 0) == 0;
}

TEST(TerminalBackend, ABreakEndsARunWhoseTerminalHasStoppedReading) {
    PtyRun run = run_in_pty(
        [] {
            // A terminal of its own that nobody reads: changing frames fill it
            // until it takes nothing more; the break comes after that.
            int unread = posix_openpt(O_RDWR | O_NOCTTY);
            if (unread < 0 || grantpt(unread) != 0 || unlockpt(unread) != 0) return 10;
            int slave = open(ptsname(unread), O_RDWR | O_NOCTTY);
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            const pid_t scene = getpid();
            if (fork() == 0) {
                while (!stopped_taking(slave)) poll(nullptr, 0, 1);
                kill(scene, SIGTERM);
                _exit(0);
            }
            set_break_handler(break_to_text_mode);
            enter_terminal_graphics();
            video_set_paced(true);
            for (int frame = 0;; ++frame) {
                draw_bands(frame % 2 * 16);
                video_frame_done(whole_screen);
                key_waiting();
            }
        },
        80, 24);
    EXPECT_EQ(run.status, 0) << "the break was held back";
}

TEST(TerminalBackend, KeysComeRawFromTheTerminalInOrder) {
    // Cursor keys in both forms, Ctrl+S and Ctrl+Z as bytes (neither pauses
    // nor stops the program), Enter as 13, and a lone Esc last.
    const std::string typed = "f\x1b[A\x1bOD\x13\x1a\r\x1b[6~\x1b";
    const std::string nul(1, '\0');
    const std::string expected = "f" + nul + "H" + nul + "K\x13\x1a\r" + nul + "Q\x1b";  // 72, 75, 81
    PtyRun run = run_in_pty(
        [expected] {
            enter_terminal_graphics();
            std::string keys;
            while (keys.size() < expected.size()) keys += static_cast<char>(read_key());
            set_video_mode(mode_text);
            if (keys == expected) return 0;
            for (char c : keys) std::printf("%02x ", static_cast<unsigned char>(c));
            return 1;
        },
        80, 24, {{enter_screen, [typed](int master) { ASSERT_GT(write(master, typed.data(), typed.size()), 0); }}});
    EXPECT_EQ(run.status, 0) << run.output.substr(run.output.rfind(leave_screen) + 1);
    expect_restored(run);
}

// The expected cell colours of the bands picture on a terminal of that size.
std::vector<std::uint32_t> bands_cells(const CellLayout& layout, CellStyle style) {
    std::vector<std::uint8_t> screen(screen_bytes);
    std::uint8_t dac[dac_entries * 3];
    for (int e = 0; e < dac_entries; ++e)
        for (int c = 0; c < 3; ++c) dac[e * 3 + c] = static_cast<std::uint8_t>(e * 63 / 255);
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            screen[y * screen_width + x] = static_cast<std::uint8_t>(((x + y) / 16 % 4) * 60);
    std::vector<std::uint32_t> cells;
    screen_to_cells(screen.data(), dac, layout, style, cells);
    return cells;
}

TEST(TerminalBackend, FollowsAResizeWithTheWholePictureInItsShape) {
    auto resize = [](int master) {
        winsize size {60, 200, 0, 0};
        ioctl(master, TIOCSWINSZ, &size);  // the terminal signals the change itself
    };
    auto quit = [](int master) { ASSERT_EQ(write(master, "q", 1), 1); };
    PtyRun run = run_in_pty(
        [] {
            enter_terminal_graphics();
            video_set_paced(true);
            frames_until_q();
            // The redraw of the larger terminal outgrows the pty's buffer, so
            // it goes out over several frames; two seconds of them finish it
            // even when the reader is slow.
            for (int frame = 0; frame < 2 * 70; ++frame) {
                draw_bands(0);
                video_frame_done(whole_screen);
            }
            set_video_mode(mode_text);
            return 0;
        },
        80, 24, {{half_block, resize}, {"\x1b[2J", quit}});
    EXPECT_EQ(run.status, 0);
    expect_restored(run);
    std::string shown = run.output.substr(0, run.output.rfind(leave_screen));
    EmulatedTerminal t = make_emulated_terminal(200, 60);
    ASSERT_TRUE(emulate(t, shown.substr(shown.find(enter_screen) + enter_screen.size())));
    CellLayout layout = fit_picture(200, 60);
    EXPECT_EQ(emulated_picture(t, layout), bands_cells(layout, palette_cells));
}

TEST(TerminalBackend, UnchangedFramesWriteNothing) {
    // 40 paced frames of one picture and a last one with a small change: the
    // whole output is the switch, one full picture, the change and the way
    // back, and a status query after each of the two frames that wrote.
    PtyRun run = run_in_pty(
        [] {
            enter_terminal_graphics();
            video_set_paced(true);
            draw_bands(0);
            for (int frame = 0; frame < 40; ++frame) video_frame_done(whole_screen);
            video_memory()[100 * screen_width + 160] = 255;
            video_frame_done(whole_screen);
            set_video_mode(mode_text);
            return 0;
        },
        80, 24);
    EXPECT_EQ(run.status, 0);
    CellScreen cells {};
    reset_cell_screen(cells, fit_picture(80, 24), palette_cells);
    std::vector<std::uint32_t> picture = bands_cells(cells.layout, palette_cells);
    std::string full;
    write_cell_changes(cells, picture, full);
    std::size_t entered = run.output.find(enter_screen);
    std::size_t left = run.output.rfind(leave_screen);
    ASSERT_NE(entered, std::string::npos);
    ASSERT_NE(left, std::string::npos);
    int queries = 0;
    for (std::size_t at = entered; (at = run.output.find(status_query, at)) < left; at += status_query.size())
        ++queries;
    EXPECT_EQ(queries, 2) << "a frame that writes nothing asks nothing";
    std::size_t frames_bytes = left - entered - queries * status_query.size();
    // The switch itself is under 40 bytes (its blank in black included); the
    // change one cell with its place and colours (under 50).
    EXPECT_GT(frames_bytes, full.size());
    EXPECT_LT(frames_bytes, full.size() + 90) << "full picture " << full.size() << " bytes";
}

TEST(TerminalBackend, AnUnpacedRunPresentsOnlyWhatTheRefreshShows) {
    // 300 frames, each different everywhere, come much faster than 70 Hz
    // presentations: most are never written.
    PtyRun run = run_in_pty(
        [] {
            enter_terminal_graphics();
            video_set_paced(false);
            for (int frame = 0; frame < 300; ++frame) {
                draw_bands(frame % 2 * 16);
                video_frame_done(whole_screen);
            }
            set_video_mode(mode_text);
            return 0;
        },
        80, 24);
    EXPECT_EQ(run.status, 0);
    expect_restored(run);
    EmulatedTerminal t = make_emulated_terminal(80, 24);
    std::size_t entered = run.output.find(enter_screen) + enter_screen.size();
    ASSERT_TRUE(emulate(t, run.output.substr(entered, run.output.rfind(leave_screen) - entered)));
    int cells_per_frame = 64 * 24;
    EXPECT_GE(t.glyphs, cells_per_frame) << "the first frame shows";
    EXPECT_LT(t.glyphs, 150 * cells_per_frame);
}

// How much a pseudo-terminal nobody reads takes before writes fail: what
// lies between a program and a slow reader whatever the program does.
std::size_t pty_buffer_bytes() {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 0;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::size_t taken = 0;
    const std::string chunk(1024, 'x');
    for (ssize_t n; (n = write(slave, chunk.data(), chunk.size())) > 0;) taken += static_cast<std::size_t>(n);
    close(slave);
    close(master);
    return taken;
}

// Truecolour frames that change everywhere until q; w turns the picture
// white, a colour the bands never have.
int changing_frames_until_q() {
    enter_terminal_graphics();
    video_set_paced(true);
    bool white = false;
    for (int frame = 0;; ++frame) {
        draw_bands(frame % 2 * 16);
        if (white) std::memset(video_memory(), 255, screen_width * screen_height);
        video_frame_done(whole_screen);
        while (key_waiting()) {
            const std::uint8_t key = read_key();
            if (key == 'q') return 0;
            white = white || key == 'w';
        }
    }
}

const std::string white_cell = "255;255;255";

TEST(TerminalBackend, ASlowTerminalShowsAKeysEffectBehindNoMoreThanAFewKilobytes) {
    // A terminal that reads 100 KB/s, truecolour frames that change
    // everywhere (each far bigger than what such a terminal takes in 100 ms),
    // and a key that turns the picture white: the white must come soon after
    // the key, not behind frames queued while the terminal was behind.
    PtyRun run = run_in_pty(
        changing_frames_until_q, 80, 24,
        {{"\x1b[24;", [](int) {}}, {"\x1b[24;", [](int) {}}, {"\x1b[24;", [](int) {}},
         {"\x1b[24;", [](int m) { EXPECT_EQ(write(m, "w", 1), 1); }},
         {white_cell, [](int m) { EXPECT_EQ(write(m, "q", 1), 1); }}},
        {"COLORTERM=truecolor"}, {1000});
    EXPECT_EQ(run.status, 0);
    expect_restored(run);
    std::size_t typed = 0;
    for (int step = 0; step < 4; ++step) typed = run.output.find("\x1b[24;", typed) + 1;
    const std::size_t shown = run.output.find("255;255;255");
    ASSERT_NE(shown, std::string::npos) << "the key's effect never showed";
    ASSERT_GT(shown, typed);
    // What the terminal had of ours when the key came: the pseudo-terminal's
    // own buffer, one cut frame, and what the reader had read ahead (1000).
    EXPECT_LE(shown - typed, pty_buffer_bytes() + 4096 + 2048);
}

// The bytes of one whole truecolour picture of bands on an 80 x 24 terminal.
std::size_t whole_picture_bytes() {
    CellScreen cells {};
    reset_cell_screen(cells, fit_picture(80, 24), true_colour_cells);
    std::string full;
    write_cell_changes(cells, bands_cells(cells.layout, true_colour_cells), full);
    return full.size();
}

TEST(TerminalBackend, ALinkThatBuffersShowsAKeysEffectBehindAboutAFrameAndHoldsLittle) {
    // As over ssh: the pty is emptied at once into a buffer without bound,
    // which carries 100 KB/s to the terminal; the program cannot see it back
    // up. The key comes after a second and a half of pictures that each take
    // longer than that to carry; its effect must follow within a few
    // kilobytes, and the buffer must never hold much more than a picture.
    PtyLink through_ssh;
    through_ssh.bytes_per_read = 1000;
    through_ssh.buffering = true;
    PtyRun run = run_in_pty(changing_frames_until_q, 80, 24,
                            {{"", [](int m) { EXPECT_EQ(write(m, "w", 1), 1); }, 150000},
                             {white_cell, [](int m) { EXPECT_EQ(write(m, "q", 1), 1); }}},
                            {"COLORTERM=truecolor"}, through_ssh);
    EXPECT_EQ(run.status, 0);
    expect_restored(run);
    ASSERT_EQ(run.step_at.size(), 2u) << "the key's effect never showed";
    const std::size_t typed = run.step_at[0];
    const std::size_t shown = run.output.find(white_cell, typed);
    ASSERT_NE(shown, std::string::npos);
    // Ahead of the effect: the frame on its way when the key came, a few
    // kilobytes once the program has seen how slow the link is, and what the
    // link had passed on at once (1000); in all a tenth of a second of this
    // link.
    EXPECT_LE(shown - typed, 10000u);
    // The first picture, sent whole before the link's speed is known, and
    // one cut frame behind it while its answer is late.
    EXPECT_LE(run.link_most, whole_picture_bytes() + 2 * 4096);
}

TEST(TerminalBackend, ATerminalThatNeverAnswersStillShowsFrames) {
    // Frames that change everywhere; the terminal shows them but never
    // answers a status query. Each frame's wait for the answer ends, so the
    // pictures keep coming and the quit key is read.
    PtyLink silent;
    silent.answers = false;
    const PtyStep frame_shown {"\x1b[24;", [](int) {}};
    PtyRun run = run_in_pty(changing_frames_until_q, 80, 24,
                            {frame_shown, frame_shown, frame_shown, frame_shown, frame_shown,
                             {"\x1b[24;", [](int m) { EXPECT_EQ(write(m, "q", 1), 1); }}},
                            {"COLORTERM=truecolor"}, silent);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.step_at.size(), 6u) << "the pictures stopped";
    expect_restored(run);
}

// 140 paced frames, each with a small change, or each changing everywhere
// (a truecolour picture of several pty buffers).
int paced_frames(bool change_everywhere) {
    enter_terminal_graphics();
    video_set_paced(true);
    for (int frame = 0; frame < 140; ++frame) {
        draw_bands(change_everywhere ? frame % 2 * 16 : 0);
        if (!change_everywhere)
            for (int y = 0; y < 16; ++y) std::memset(video_memory() + y * screen_width + frame * 2, 255, 16);
        video_frame_done(whole_screen);
    }
    set_video_mode(mode_text);
    return 0;
}

TEST(TerminalBackend, AFastLinkShowsAFrameEachRefresh) {
    // A frame that waits a refresh more than it must shows every other
    // refresh: a frame bigger than the pty takes at once must not leave its
    // rest, and its query, for the next refresh. The answers of a distant
    // link take longer than a refresh to come back, and the frame after may
    // go out meanwhile.
    // Either fault shows about every other frame (52-54 of 140 were seen); a
    // machine busy with other tests shows fewer than all, so a row passes on
    // the best of three runs.
    struct Row {
        const char* name;
        int answer_ms;
        bool buffering;
        bool change_everywhere;
    };
    const Row rows[] = {
        {"answers a refresh late", 18, false, false},
        {"frames bigger than the pty holds", 0, false, true},
        {"frames bigger than the pty holds, through a buffering link", 0, true, true},
    };
    const int least = 100;  // frames of 140 shown
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PtyLink link;
        link.answer_ms = row.answer_ms;
        link.buffering = row.buffering;
        const bool everywhere = row.change_everywhere;
        int best = 0;
        for (int attempt = 0; attempt < 3 && best < least; ++attempt) {
            PtyRun run = run_in_pty([everywhere] { return paced_frames(everywhere); }, 80, 24, {},
                                    {everywhere ? "COLORTERM=truecolor" : "COLORTERM="}, link);
            EXPECT_EQ(run.status, 0);
            expect_restored(run);
            int frames = 0;
            for (std::size_t at = 0; (at = run.output.find(status_query, at)) != std::string::npos; at += 4)
                ++frames;
            best = std::max(best, frames);
        }
        EXPECT_GE(best, least) << "of 140";
    }
}

// How long the run took to end after the signal, in ms, as the step saw it.
long long signalled_at_ms = 0;

TEST(TerminalBackend, ASignalEndsARunAtOnceWhenTheTerminalStallsAndLeavesItsScreen) {
    // Truecolour frames that change everywhere, on a terminal that stops
    // reading once the picture shows (the pty fills and takes nothing more),
    // or on a slow one (100 KB/s) that answers its queries. The signal must
    // end the run at once: no wait for the picture the terminal does not
    // take, nor for answers to queries it never got; and once the terminal
    // reads again it finds the way back after what it had taken.
    struct Signal {
        const char* name;
        int number;
        bool breaks;  // a break (status 0), else the signal's own end
    };
    const Signal signals[] = {{"SIGTERM", SIGTERM, true}, {"SIGHUP", SIGHUP, true}, {"SIGINT", SIGINT, true},
                              {"SIGQUIT", SIGQUIT, false}, {"SIGUSR1", SIGUSR1, false},
                              {"SIGPIPE", SIGPIPE, false}};
    struct Link {
        const char* name;
        bool stalls;
        std::size_t bytes_per_read;
        int columns, rows;
    };
    // A big fast terminal takes frames several times what the pty holds, so
    // the signal mostly comes while the rest of a frame and its query wait
    // unsent.
    const Link links[] = {{"stalled", true, 65536, 80, 24}, {"slow and answering", false, 1000, 80, 24},
                          {"big, fast and answering", false, 65536, 200, 60}};
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        for (const Signal& signal : signals) {
            SCOPED_TRACE(signal.name);
            if (!has_default_action(signal.number)) continue;  // the sanitizer's own
            const int number = signal.number;
            const bool stalls = link.stalls;
            // Once the terminal no longer takes anything (or has shown a few
            // frames, on the slow link), the signal comes.
            auto send = [number, stalls](int master) {
                int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
                while (stalls && !stopped_taking(slave)) poll(nullptr, 0, 1);
                close(slave);
                signalled_at_ms = monotonic_ms();
                kill(pty_child, number);
            };
            PtyLink terminal;
            if (stalls) terminal.stops_after = 1;
            terminal.bytes_per_read = link.bytes_per_read;
            PtyRun run = run_in_pty(
                [] {
                    const rlimit no_core {0, 0};
                    setrlimit(RLIMIT_CORE, &no_core);
                    set_break_handler(break_to_text_mode);
                    return changing_frames_until_q();
                },
                link.columns, link.rows, {{"\x1b[24;", [](int) {}}, {"\x1b[24;", send, 20000}},
                {"COLORTERM=truecolor"}, terminal);
            EXPECT_EQ(run.status, signal.breaks ? 0 : 128 + number);
            const long long took = run.ended_ms - signalled_at_ms;
            std::printf("%s, %s: ended %lld ms after the signal\n", link.name, signal.name, took);
            // The run itself gives up on the terminal after 50 ms; the rest
            // leaves a slow machine room.
            EXPECT_LT(took, 400) << "the end waited for the terminal";
            expect_restored(run);
            ASSERT_EQ(run.step_at.size(), 2u);
            const std::size_t stalled_at = run.step_at[1];
            EXPECT_NE(run.output.find("\x1b[?25h\x1b[?1049l", stalled_at), std::string::npos)
                << "the way back never reached the terminal";
        }
    }
}

// What one terminal understands of what the back-end writes.
struct Vocabulary {
    std::vector<std::string> colour_forms;  // "38;5", "48;2", "30".."37"...: the SGR codes taken
    bool alternate_screen;                  // ?1049
    bool utf8;                              // the half block; no other byte outside ASCII ever
};

// The SGR codes of one m sequence as forms: 0, 38;5 (its index left out), 97.
std::vector<std::string> sgr_forms(const std::string& parameters) {
    std::vector<int> n = emulated_numbers(parameters);
    std::vector<std::string> forms;
    for (std::size_t i = 0; i < n.size(); ++i) {
        if ((n[i] == 38 || n[i] == 48) && i + 1 < n.size()) {
            forms.push_back(std::to_string(n[i]) + ";" + std::to_string(n[i + 1]));
            i += n[i + 1] == 2 ? 4 : 2;
        } else {
            forms.push_back(std::to_string(n[i]));
        }
    }
    return forms;
}

// Everything in output the terminal would not understand, one per line.
std::string not_understood(const std::string& output, const Vocabulary& v) {
    std::string wrong;
    for (std::size_t i = 0; i < output.size();) {
        const unsigned char c = static_cast<unsigned char>(output[i]);
        if (c == 0x1b && i + 1 < output.size() && output[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < output.size() && !(output[end] >= 0x40 && output[end] <= 0x7e) && output[end] != 0x18) ++end;
            if (end < output.size() && output[end] == 0x18) {  // a cancel ends a sequence cut short
                i = end + 1;
                continue;
            }
            const std::string parameters = output.substr(i + 2, end - i - 2);
            const char final = end < output.size() ? output[end] : '?';
            if (final == 'm') {
                for (const std::string& form : sgr_forms(parameters)) {
                    const bool known = std::find(v.colour_forms.begin(), v.colour_forms.end(), form) != v.colour_forms.end();
                    if (form != "0" && !known) wrong += "colour " + form + "\n";
                }
            } else if (final == 'h' || final == 'l') {
                if (parameters != "?25" && parameters != "?7" && !(parameters == "?1049" && v.alternate_screen))
                    wrong += "mode " + parameters + "\n";
            } else if (std::string("HCJn").find(final) == std::string::npos) {
                wrong += "sequence " + parameters + final + "\n";
            }
            i = end + 1;
        } else if (v.utf8 && output.compare(i, 3, half_block) == 0) {
            i += 3;
        } else if (c == 0x18 || c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7f)) {
            ++i;
        } else {
            wrong += "byte " + std::to_string(c) + "\n";
            ++i;
        }
    }
    return wrong;
}

std::vector<std::string> codes(int first, int last) {
    std::vector<std::string> list;
    for (int code = first; code <= last; ++code) list.push_back(std::to_string(code));
    return list;
}

// A terminfo entry of 16 colours compiled into a folder of its own (not the
// test's folder, which the children's exit removes); "" when tic is missing.
std::string sixteen_colour_terminfo() {
    char folder[] = "/tmp/kelver-terminfo-XXXXXX";
    if (!mkdtemp(folder)) return "";
    const std::string source = std::string(folder) + "/sixteen.ti";
    FILE* file = std::fopen(source.c_str(), "w");
    if (!file) return "";
    std::fputs("kelver-16color|a terminal of 16 colours,\n"
               "\tcolors#16, cup=\\E[%i%p1%d;%p2%dH,\n"
               "\tsmcup=\\E[?1049h, rmcup=\\E[?1049l,\n",
               file);
    std::fclose(file);
    const std::string command = std::string("tic -o ") + folder + " " + source + " 2>/dev/null";
    return std::system(command.c_str()) == 0 ? folder : "";
}

// Frames of bands, then the help panel over them, then text mode.
int bands_then_panel() {
    enter_terminal_graphics();
    video_set_paced(true);
    for (int frame = 0; frame < 3; ++frame) {
        draw_bands(0);
        video_frame_done(whole_screen);
    }
    toggle_overlay();
    for (int frame = 0; frame < 10; ++frame) {  // the panel's frame, and time for it to go out
        video_set_overlay_text("f1 this help\n");
        video_frame_done(whole_screen);
    }
    set_video_mode(mode_text);
    return 0;
}

TEST(TerminalBackend, WritesOnlyWhatEachTerminalUnderstands) {
    struct Row {
        const char* name;
        std::vector<std::string> env;
        Vocabulary vocabulary;
        CellStyle style;  // the picture the terminal must show
    };
    const std::vector<std::string> palette = {"38;5", "48;5"};
    const std::vector<std::string> truecolour = {"38;5", "48;5", "38;2", "48;2"};
    std::vector<std::string> eight = codes(30, 37), sixteen = codes(30, 37);
    for (const std::string& code : codes(40, 47)) eight.push_back(code), sixteen.push_back(code);
    for (const std::string& code : codes(90, 97)) sixteen.push_back(code);
    for (const std::string& code : codes(100, 107)) sixteen.push_back(code);
    const std::string terminfo = sixteen_colour_terminfo();
    std::vector<Row> rows = {
        {"xterm-256color", {"TERM=xterm-256color"}, {palette, true, true}, {colours_256, true}},
        {"truecolour", {"TERM=xterm-256color", "COLORTERM=truecolor"}, {truecolour, true, true}, {colours_true, true}},
        {"linux console: 8 colours, no alternate screen", {"TERM=linux"}, {eight, false, true}, {colours_8, true}},
        {"xterm: 8 colours", {"TERM=xterm"}, {eight, true, true}, {colours_8, true}},
        {"C locale: no half blocks", {"TERM=xterm-256color", "LC_ALL=C"}, {palette, true, false}, {colours_256, false}},
        {"LANG without UTF-8", {"TERM=xterm-256color", "LC_ALL=", "LANG=en_GB.ISO-8859-1"}, {palette, true, false},
         {colours_256, false}},
    };
    if (!terminfo.empty())
        rows.push_back({"16 colours", {"TERM=kelver-16color", "TERMINFO=" + terminfo}, {sixteen, true, true},
                        {colours_16, true}});
    else
        std::printf("16 colours skipped: no tic to compile the entry\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PtyRun run = run_in_pty(bands_then_panel, 80, 24, {}, row.env);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(not_understood(run.output, row.vocabulary), "");
        expect_same_modes(run.before, run.after);
        EXPECT_EQ(run.typed_left, "");
        const std::string leave_modes = "\x1b[?7h\x1b[?25h";
        const std::size_t left = run.output.rfind(leave_modes);
        ASSERT_NE(left, std::string::npos) << "the cursor never came back";
        const bool main_screen = run.output.compare(left + leave_modes.size(), 8, "\x1b[?1049l") == 0;
        EXPECT_EQ(main_screen, row.vocabulary.alternate_screen);
        // The picture, as the terminal shows it before the panel comes.
        const std::size_t panel = run.output.find("f1 this help");
        ASSERT_NE(panel, std::string::npos) << "the panel never showed";
        // The panel moves the picture aside: the screen is blanked first.
        const std::size_t blank = run.output.find("m\x1b[2J");
        ASSERT_LT(blank, panel);
        const std::string picture = run.output.substr(0, run.output.rfind("\x1b[0;", blank));
        EmulatedTerminal t = make_emulated_terminal(80, 24);
        ASSERT_TRUE(emulate(t, picture.substr(picture.find("\x1b[?25l"))));
        const CellLayout layout = fit_picture(80, 24);
        EXPECT_EQ(emulated_picture(t, layout), bands_cells(layout, row.style));
    }
    if (!terminfo.empty()) std::filesystem::remove_all(terminfo);
}

// The program itself on the pty, its scene and environment given.
int run_kelver_here(const char* scene, const std::vector<std::string>& env) {
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    const std::string path = source_path(scene);
    execl(KELVER_BINARY, KELVER_BINARY, path.c_str(), static_cast<char*>(nullptr));
    return 127;
}

TEST(TerminalBackend, TheHelpPanelListsOnlyTheTerminalsKeysBesideTheWholePicture) {
    // F1 on an 80x24 terminal: no mouse, no Alt+Enter; the panel and the
    // parameters fit in 24 rows, and the picture moves aside, whole.
    auto type = [](const char* bytes) {
        return [bytes](int master) { ASSERT_GT(write(master, bytes, std::strlen(bytes)), 0); };
    };
    PtyRun run = run_in_pty([] { return run_kelver_here("examples/sphere.scene", {"KELVER_VIDEO=terminal"}); }, 80,
                            24, {{")", type("go\n")}, {half_block, type("\x1bOP")}, {"frames / second", type("q")}});
    EXPECT_EQ(run.status, 0);
    expect_restored(run);
    const std::size_t shown = run.output.find("frames / second");
    ASSERT_NE(shown, std::string::npos);
    // The panel: its lines, each placed at the left edge in white on black.
    const std::string pen = "\x1b[38;5;231;48;5;16m";
    std::vector<std::string> lines;
    std::size_t width = 0;
    for (std::size_t at = run.output.find(";1H" + pen); at != std::string::npos && at < shown + 100;
         at = run.output.find(";1H" + pen, at + 1)) {
        const std::size_t text = at + 3 + pen.size();
        const std::string line = run.output.substr(text, run.output.find('\x1b', text) - text);
        if (line.find("frames / second") != std::string::npos) {
            lines.push_back(line);
            break;
        }
        lines.push_back(line);
        width = std::max(width, line.size());
    }
    std::string panel;
    for (const std::string& line : lines) panel += line + "\n";
    EXPECT_NE(panel.find("f1 help"), std::string::npos) << panel;
    EXPECT_NE(panel.find("render_mode"), std::string::npos) << panel;
    EXPECT_EQ(panel.find("mouse"), std::string::npos) << panel;
    EXPECT_EQ(panel.find("alt+enter"), std::string::npos) << panel;
    EXPECT_LE(lines.size(), 24u) << panel;
    EXPECT_LE(width, 40u) << panel;
    // After the blank that moved it, every picture cell lies right of the
    // panel, and the picture is the largest that fits there.
    const std::size_t blank = run.output.rfind("m\x1b[2J", run.output.find(";1H" + pen));
    ASSERT_NE(blank, std::string::npos);
    const CellLayout beside = fit_picture_beside(80, 24, static_cast<int>(width));
    EXPECT_GT(beside.left, static_cast<int>(width) - 1);
    EXPECT_EQ(beside.rows * 8 / 3 >= 40, true) << "the picture keeps half the terminal";
    int moves = 0;
    for (std::size_t at = run.output.find("\x1b[", blank); at < shown; at = run.output.find("\x1b[", at + 1)) {
        int row = 0, column = 0;
        char final = 0;
        if (std::sscanf(run.output.c_str() + at, "\x1b[%d;%d%c", &row, &column, &final) != 3 || final != 'H') continue;
        if (column == 1) continue;  // a panel line
        ++moves;
        EXPECT_GT(column, beside.left) << "a cell under the panel";
        EXPECT_LE(column, beside.left + beside.columns);
    }
    EXPECT_GT(moves, 0) << "the picture was not drawn beside the panel";
}

TEST(TerminalBackend, ATerminalThatCannotShowThePictureIsRefusedOrLeftAlone) {
    // Forced, the terminal back-end is refused before the command phase;
    // chosen by default, the run falls back to none, writes no picture to
    // the terminal and still ends on q.
    struct Row {
        const char* name;
        std::vector<std::string> env;
        int status;
        std::string says;  // on the terminal
    };
    const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="};
    auto with = [&no_display](std::vector<std::string> env) {
        env.insert(env.end(), no_display.begin(), no_display.end());
        return env;
    };
    const Row rows[] = {
        {"forced on a dumb terminal", with({"KELVER_VIDEO=terminal", "TERM=dumb"}), 1,
         "kelver: KELVER_VIDEO=terminal: not available here: TERM=dumb cannot show the picture\r\n"},
        {"forced on an unknown terminal", with({"KELVER_VIDEO=terminal", "TERM=kelver-nonesuch"}), 1,
         "kelver: KELVER_VIDEO=terminal: not available here: TERM=kelver-nonesuch is an unknown terminal (no "
         "terminfo entry)\r\n"},
        {"a dumb terminal by default", with({"KELVER_VIDEO=", "TERM=dumb"}), 0, "Kelve 0.8"},
    };
    auto type = [](const char* bytes) {
        return [bytes](int master) { ASSERT_GT(write(master, bytes, std::strlen(bytes)), 0); };
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> env = row.env;
        PtyRun run = run_in_pty([env] { return run_kelver_here("examples/tetrahedron.scene", env); }, 80, 24,
                                {{")", type("go\nq\n")}});
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        expect_same_modes(run.before, run.after);
        EXPECT_EQ(run.output.find(enter_screen), std::string::npos) << "a picture's screen";
        EXPECT_EQ(run.output.find(half_block), std::string::npos) << "a picture";
        EXPECT_EQ(run.output.find("\x1b[38;"), std::string::npos) << "a colour";
        if (row.status == 1) {
            EXPECT_EQ(run.output.find("Kelve 0.8"), std::string::npos) << "refused only after the banner";
        }
    }
}

TEST(TerminalBackend, AnEndlessStreamOfKeysLetsEveryFrameBeDrawn) {
    // Once the picture shows, keys pour in without pause (a paste that never
    // ends). Each frame's key test takes at most 64 KiB of them, so all 40
    // frames are drawn and the run ends; a test that read while more came
    // would never end.
    // The flood fills the terminal's input, so the terminal's side sends
    // nothing else: it never answers.
    PtyLink silent;
    silent.answers = false;
    std::thread flood;
    std::atomic<bool> over {false};
    auto pour = [&flood, &over](int master) {
        const int fd = dup(master);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        flood = std::thread([fd, &over] {
            const std::string keys(4096, 'x');  // 'x' is no key of the scene's
            while (!over) {
                pollfd out {fd, POLLOUT, 0};
                if (poll(&out, 1, 10) > 0 && write(fd, keys.data(), keys.size()) < 0 && errno != EAGAIN) break;
            }
            close(fd);
        });
    };
    PtyRun run = run_in_pty(
        [] {
            enter_terminal_graphics();
            video_set_paced(true);
            std::size_t most = 0, all = 0;
            for (int frame = 0; frame < 40; ++frame) {
                draw_bands(frame % 2 * 16);
                video_frame_done(whole_screen);
                std::size_t keys = 0;
                while (key_waiting()) {
                    read_key();
                    ++keys;
                }
                most = std::max(most, keys);
                all += keys;
            }
            set_video_mode(mode_text);
            std::printf("%zu keys, at most %zu a frame\n", all, most);
            return all > 0 && most <= 65536 ? 0 : 1;
        },
        80, 24, {{half_block, pour}}, {}, silent);
    over = true;
    if (flood.joinable()) flood.join();
    EXPECT_EQ(run.status, 0) << "the run did not end, or a frame took too many keys: "
                             << run.output.substr(run.output.rfind("\x1b[2J") + 4);
    EXPECT_NE(run.output.find(" keys, at most "), std::string::npos);
    expect_same_modes(run.before, run.after);
}

TEST(TerminalBackend, AvailableOnlyWithATerminalForPictureAndKeys) {
    struct Row {
        const char* name;
        bool stdin_null, stdout_null;
        bool detached;       // in a session of its own, without a controlling terminal
        const char* term;    // TERM, null for unset
        std::string why;     // empty: available
    };
    const Row cases[] = {
        {"both on the terminal", false, false, false, "xterm-256color", ""},
        {"script on standard input", true, false, false, "xterm-256color", ""},
        {"output redirected", false, true, false, "xterm-256color", "standard output is not a terminal"},
        {"script and no controlling terminal", true, false, true, "xterm-256color",
         "no terminal for the keys: standard input is not one, and /dev/tty: No such device or address"},
        {"a dumb terminal", false, false, false, "dumb", "TERM=dumb cannot show the picture"},
        {"an unknown terminal", false, false, false, "kelver-nonesuch",
         "TERM=kelver-nonesuch is an unknown terminal (no terminfo entry)"},
        {"a name that would lead out of the folders", false, false, false, "../x/xterm",
         "TERM=../x/xterm is an unknown terminal (no terminfo entry)"},
        {"no TERM", false, false, false, nullptr, "TERM is not set, so the terminal is unknown"},
        {"a terminal without colours", false, false, false, "vt100", "TERM=vt100 shows no colours"},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        Row r = row;
        int reason[2];
        ASSERT_EQ(pipe(reason), 0);
        // The child writes the reason into the pipe, so the terminal shows nothing.
        auto probe = [r, reason] {
            char why[256] = "";
            const bool available = terminal_backend.available(why, sizeof why);
            EXPECT_GT(write(reason[1], why, std::strlen(why)), -1);
            return available ? 1 : 0;
        };
        PtyRun run = run_in_pty(
            [r, probe] {
                int null_fd = open("/dev/null", O_RDWR);
                if (r.term) setenv("TERM", r.term, 1);
                else unsetenv("TERM");
                if (r.stdin_null) dup2(null_fd, STDIN_FILENO);
                if (r.stdout_null) dup2(null_fd, STDOUT_FILENO);
                if (!r.detached) return probe();
                pid_t grandchild = fork();
                if (grandchild == 0) {
                    setsid();
                    _exit(probe());
                }
                int status = 0;
                waitpid(grandchild, &status, 0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
            },
            80, 24);
        close(reason[1]);
        char why[256] = "";
        const ssize_t length = read(reason[0], why, sizeof why - 1);
        close(reason[0]);
        EXPECT_EQ(run.status, row.why.empty() ? 1 : 0);
        EXPECT_EQ(std::string(why, static_cast<std::size_t>(std::max<ssize_t>(length, 0))), row.why);
        EXPECT_EQ(run.output, "") << "probing shows nothing";
    }
}

}  // namespace
