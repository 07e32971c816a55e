// The command line's two questions: --help (and -h) and --version.
#include <cstdio>
#include <cstring>

#include "driver.h"

namespace {

// A row of a section: the names as typed (commas between them), then what
// they do. A thing the program learns gets a row here; the man page and the
// README list the same names, and a test holds the three together.
struct HelpRow {
    // An empty name marks a row that carries on the text of the row above. It may be empty but not
    // null, since print_help hands it to strcmp-free "%s" printing as it stands.
    const char* names;
    const char* text;
};

// These rows are text only: the keywords are matched against the commands table in commands.cpp,
// so a row added here makes no command work.
const HelpRow command_rows[] = {
    {"go", "start rendering (the end of the input does the same)"},
    {"show", "list every parameter"},
    {"help, ?", "list the commands"},
    {"quit, exit", "end the program, status 1"},
    {"render_mode", "flat | smooth: one colour per face, or interpolated"},
    {"culling", "on | off: skip the faces turned away from the viewer"},
    {"sun_synch", "on | off: on fixes the light to the model"},
    {"theta, phi", "auto | radians: turn by itself, or set the angle"},
    {"theta_step, phi_step", "radians: the automatic step per frame"},
    {"lx, ly, lz", "real: the light vector (0.5 0.5 -1: upper left, front)"},
    {"intensity, ambient", "0..1: light intensity, ambient share"},
    {"scale", "0..1: zoom"},
    {"max_frames", "frames to draw, then print the rate; 0 (default): no end"},
};

// The 0.1 and 0.01 written out here are bounded_step and angle_step_change in keys.cpp; a change
// of either must be made in both places.
const HelpRow key_rows[] = {
    {"Esc, q, Ctrl+S", "end the run (status 0)"},
    {"Ctrl+C", "end the run at once (status 0)"},
    {"f", "flat / smooth"},
    {"c", "culling on / off"},
    {"s", "light fixed to the model (sun_synch) on / off"},
    {"t, p", "automatic turning of theta / phi on / off"},
    {"+, -", "zoom in / out by 0.1"},
    {"Left, Right", "theta step down / up by 0.01, or turn theta (manual)"},
    {"Up, Down", "the same for phi"},
    {"Home, End", "ambient up / down by 0.1"},
    {"Page Up, Page Down", "intensity up / down by 0.1"},
    {"Alt+Enter", "in a window: full screen on / off"},
    {"F1, F12", "help panel on / off; save the screen as kelver-NNNN.png"},
    {"F5", "load the file again (a window or the terminal also follow its saves)"},
};

const HelpRow mouse_rows[] = {
    {"left-button drag", "turn: across theta, down phi, and stop that turning"},
    {"wheel", "zoom in / out, as + and -"},
    {"double-click", "both angles turning automatically again"},
    {"middle button", "the same"},
};

// The percent sign in f%04d.png comes out as typed because the rows are printed as arguments;
// inside a format string it would be taken as a conversion.
const HelpRow environment_rows[] = {
    {"KELVER_VIDEO", "window | terminal | none (headless); unset: a window"},
    {"", "when a display is reachable, else the terminal, or none"},
    {"KELVER_CAPTURE", "save the screen: out.png the last one, f%04d.png each"},
    {"", "frame, out.gif every frame as one animated GIF"},
};

const HelpRow status_rows[] = {
    {"0", "a quit key, Ctrl+C (or SIGTERM, SIGHUP), a bounded run"},
    {"1", "no FILE, a bad file, a refused"},
    {"", "KELVER_VIDEO or KELVER_CAPTURE, no memory, or quit;"},
    {"", "also any end above when a capture or the output was lost"},
};

// The rows are borrowed from the constant tables above, and count travels with them because a bare
// pointer no longer knows its array's length.
struct HelpSection {
    const char* title;
    const HelpRow* rows;
    std::size_t count;
};

// Takes the array by reference so that n is deduced from its type: command_rows gives 13, and a
// row added there is counted without a further edit.
template <std::size_t n>
constexpr HelpSection section(const char* title, const HelpRow (&rows)[n]) {
    return {title, rows, n};
}

// The sections are printed in this order, and a table of rows appears in the help only once it is
// listed here.
const HelpSection sections[] = {
    section("Commands, one an argument or a line (any case; '=' or blanks, then a value):", command_rows),
    section("Keys while rendering:", key_rows),
    section("Mouse in a window:", mouse_rows),
    section("Environment (how the screen is shown and saved, never what is drawn):", environment_rows),
    section("Exit status:", status_rows),
};

const char* const help_head =
    "Usage: kelver FILE [COMMAND]...     (kelver model.stl go: the model at once)\n"
    "       kelver --help | -h | --version\n"
    "Shows the scene or mesh file FILE (.scene .obj .stl .ply .gltf .glb .off .dae\n"
    ".3ds .fbx ...) as a lit, turning solid on a 320x200, 256-colour screen. Each\n"
    "COMMAND is one command line (render_mode=smooth, \"lx 0.3\"), run as if typed;\n"
    "then commands are read from standard input until go or its end; then it draws.\n";

// The doubled backslashes print as \n in two characters, which the shell's own printf in the
// example turns into line ends.
const char* const help_tail =
    "Example (headless, 100 frames saved as an animated GIF):\n"
    "  printf 'render_mode smooth\\nmax_frames 100\\ngo\\n' |\n"
    "    KELVER_VIDEO=none KELVER_CAPTURE=torus.gif kelver examples/torus.scene\n";

void print_help() {
    std::fputs(help_head, stdout);
    for (const HelpSection& s : sections) {
        std::printf("\n%s\n", s.title);
        // The width pads a short name but cuts no long one: "theta_step, phi_step" fills the 20
        // columns exactly, and a longer name would push its text out of line.
        for (std::size_t i = 0; i < s.count; ++i) std::printf("  %-20s  %s\n", s.rows[i].names, s.rows[i].text);
    }
    std::printf("\n%s", help_tail);
}

}  // namespace

// True means the word was one of the questions and its answer is already on stdout; ending the
// program is left to the caller. The match is exact, so --HELP gives false, unlike the commands,
// which take any case.
bool answer_option(const char* word) {
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
        print_help();
        return true;
    }
    if (std::strcmp(word, "--version") == 0) {
        std::printf("kelver %s\n", KELVER_VERSION);
        return true;
    }
    return false;
}
