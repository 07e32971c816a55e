// The command interpreter: a keyword and an optional value a line, until go or end of input.
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "params.h"
#include "platform/platform.h"

namespace {

// One read takes at most 299 characters; a longer line arrives in pieces,
// each handled as a line of its own.
constexpr int line_size = 300;
constexpr const char* delimiters = " = \t\r\n";
constexpr unsigned char sharp_s = 0xE1;  // code page 437

enum class Next { more, go };

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole words compared with a..z equal to A..Z; every other character must
// match exactly, whatever the locale says.
bool same_word(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (to_lower(*a) != to_lower(*b)) return false;
    }
    return *a == *b;
}

// Beyond the float32 range a value is kept at the largest finite float of its
// sign, so no infinity reaches the renderer.
float to_float32(double value) {
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

// White space, an optional sign, digits with an optional point, an optional
// exponent; reading stops at the first character that does not fit and text
// without a number gives 0. Only decimal text counts: "inf", "nan" and the
// "x" of "0x10" end the number as any other letter does.
float read_real(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    for (; is_digit(*p); ++p) ++digits;
    if (*p == '.') {
        for (++p; is_digit(*p); ++p) ++digits;
    }
    if (digits == 0) return 0.0f;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q)) {
            while (is_digit(*q)) ++q;
            p = q;
        }
    }
    std::string number(start, p);
    return to_float32(std::strtod(number.c_str(), nullptr));
}

// White space, one optional sign, decimal digits. The digits build up in 32
// bits, wrapping, and the low 16 bits are the count: 70000 gives 4464.
std::int16_t read_frame_count(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::uint32_t value = 0;
    for (; is_digit(*p); ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

// The stored value is clamped, so the comparisons see the float32.
void set_unit(float& field, const char* value) {
    field = read_real(value);
    if (static_cast<double>(field) > 1.0) field = 1.0f;
    if (static_cast<double>(field) < 0.0) field = 0.0f;
}

// "on" and "off" set the flag; any other word leaves it as it is.
void set_switch(std::int16_t& flag, const char* value) {
    if (same_word(value, "on")) flag = 1;
    if (same_word(value, "off")) flag = 0;
}

const char* on_off(std::int16_t flag) { return flag ? "on" : "off"; }

void print_real(const char* name, float value) { std::printf("%s = %8.5f\n", name, static_cast<double>(value)); }

// "auto" lets the angle advance by itself and keeps its value; a number
// stops it there, wrapped.
void set_angle(const char* name, float& angle, std::int16_t& automatic, float (*wrap)(float), const char* value) {
    if (same_word(value, "auto")) {
        automatic = 1;
        std::printf("%s = auto\n", name);
        return;
    }
    automatic = 0;
    angle = wrap(read_real(value));
    print_real(name, angle);
}

Next do_go(const char*, bool) { return Next::go; }

Next do_max_frames(const char* value, bool) {
    params.max_frames = read_frame_count(value);
    std::printf("max_frames = %d\n", params.max_frames);
    return Next::more;
}

Next do_theta(const char* value, bool) {
    set_angle("theta", params.theta, params.theta_auto, wrap_angle_2pi, value);
    return Next::more;
}

Next do_theta_step(const char* value, bool) {
    params.theta_step = wrap_angle_2pi(read_real(value));
    return Next::more;
}

Next do_phi(const char* value, bool) {
    set_angle("phi", params.phi, params.phi_auto, wrap_angle_pi, value);
    return Next::more;
}

Next do_phi_step(const char* value, bool) {
    params.phi_step = wrap_angle_pi(read_real(value));
    return Next::more;
}

Next do_lx(const char* value, bool) {
    params.lx = read_real(value);
    print_real("lx", params.lx);
    return Next::more;
}

Next do_ly(const char* value, bool) {
    params.ly = read_real(value);
    print_real("ly", params.ly);
    return Next::more;
}

Next do_lz(const char* value, bool) {
    params.lz = read_real(value);
    print_real("lz", params.lz);
    return Next::more;
}

Next do_render_mode(const char* value, bool) {
    if (same_word(value, "flat")) params.render_mode = 0;
    if (same_word(value, "smooth")) params.render_mode = 1;
    std::printf("render_mode = %s\n", params.render_mode ? "smooth" : "flat");
    return Next::more;
}

Next do_culling(const char* value, bool) {
    set_switch(params.culling, value);
    std::printf("culling = %s\n", on_off(params.culling));
    return Next::more;
}

Next do_intensity(const char* value, bool) {
    set_unit(params.intensity, value);
    print_real("intensity", params.intensity);
    return Next::more;
}

Next do_ambient(const char* value, bool) {
    set_unit(params.ambient, value);
    print_real("ambient", params.ambient);
    return Next::more;
}

Next do_scale(const char* value, bool) {
    set_unit(params.scale, value);
    print_real("scale", params.scale);
    return Next::more;
}

Next do_sun_synch(const char* value, bool) {
    set_switch(params.sun_synch, value);
    std::printf("sun_synch = %s\n", on_off(params.sun_synch));
    return Next::more;
}

Next do_show(const char*, bool) {
    show_parameters();
    return Next::more;
}

// Help is for a person at the console; a script gets nothing.
Next do_help(const char*, bool interactive) {
    if (!interactive) return Next::more;
    std::printf("\ntry typing :\n");
    std::printf("show                    : shows parameters and current values\n");
    std::printf("go                      : begins rendering\n");
    std::printf("quit                    : aborts, returns to dos\n");
    std::printf("<parameter> = <value>   : sets parameters\n");
    std::printf("help                    : gives this message (you've already figured that out)\n\n");
    return Next::more;
}

// The screen is still in text mode, so nothing needs restoring.
[[noreturn]] Next do_quit(const char*, bool interactive) {
    if (interactive) std::printf("kelver aborted...\n");
    flush_stdout();
    std::exit(exit_status(1));
}

using Handler = Next (*)(const char* value, bool interactive);

struct Command {
    const char* keyword;
    Handler handler;
};

constexpr Command commands[] = {
    {"go", do_go},
    {"max_frames", do_max_frames},
    {"theta", do_theta},
    {"theta_step", do_theta_step},
    {"phi", do_phi},
    {"phi_step", do_phi_step},
    {"lx", do_lx},
    {"ly", do_ly},
    {"lz", do_lz},
    {"render_mode", do_render_mode},
    {"culling", do_culling},
    {"intensity", do_intensity},
    {"ambient", do_ambient},
    {"scale", do_scale},
    {"sun_synch", do_sun_synch},
    {"show", do_show},
    {"help", do_help},
    {"?", do_help},
    {"quit", do_quit},
    {"exit", do_quit},
};

// Only the keyword and the value count; further tokens are ignored. A line
// without a keyword does nothing, and a missing value reads as empty text:
// 0 for a number, no known word for a switch.
Next handle_line(char* line, bool interactive) {
    const char* keyword = std::strtok(line, delimiters);
    if (!keyword) return Next::more;
    const char* value = std::strtok(nullptr, delimiters);
    if (!value) value = "";
    for (const Command& command : commands) {
        if (same_word(keyword, command.keyword)) return command.handler(value, interactive);
    }
    std::printf("unknown keyword \"%s\"\n", keyword);
    return Next::more;
}

void print_banner() {
    clear_console();
    std::printf("Kelve 0.8 ");
    console_put_cp437(stdout, sharp_s);
    std::printf("\nsee the file kelve.doc for more information\n\n");
    // What the converter said before the clear stands under the banner.
    tell_start_up_notes();
}

// One command given as text, as if typed: each line of it (a newline ends
// one) is taken in the pieces a read of the console would give, each after
// its prompt, so the output is what the same lines on standard input give.
Next run_command_text(const char* text) {
    char line[line_size];
    do {
        std::size_t length = 0;
        while (text[length] && text[length] != '\n' && length < line_size - 1) ++length;
        if (text[length] == '\n' && length < line_size - 1) ++length;
        std::memcpy(line, text, length);
        line[length] = '\0';
        text += length;
        std::printf(")");
        poll_break();
        if (handle_line(line, true) == Next::go) return Next::go;
    } while (*text);
    return Next::more;
}

}  // namespace

// A last line without a newline sets the end-of-file mark as it is read, so
// the loop ends after it without another prompt.
void run_commands(FILE* stream) { run_commands(stream, nullptr, 0); }

void run_commands(FILE* stream, const char* const* lines, int line_count) {
    bool interactive = stream == stdin;
    if (interactive) print_banner();
    for (int i = 0; i < line_count; ++i) {
        if (run_command_text(lines[i]) == Next::go) {
            flush_stdout();  // no read of the console will do it
            return;
        }
    }
    // The banner alone does not say that the picture waits for go.
    if (interactive) console_hint("(type go to start, help for the commands)\n");
    char line[line_size];
    while (!std::feof(stream)) {
        if (interactive) std::printf(")");
        if (!console_read_line(line, line_size, stream)) return;
        if (handle_line(line, interactive) == Next::go) return;
    }
}
